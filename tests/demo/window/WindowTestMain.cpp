// The window tests run inside the program's own application object, on the offscreen platform
// unless another one is asked for.
#include <gtest/gtest.h>

#include <QtGlobal>

#include "demo/CrashReport.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    voralin::demo::TVoralinApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
