#include "demo/CrashReport.h"

#include <QMessageBox>
#include <exception>

namespace voralin::demo {

TVoralinApplication::TVoralinApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TVoralinApplication::notify(QObject* receiver, QEvent* event) {
    // Qt itself is not exception-safe: nothing may leave this frame.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ReportCrash(e.what());
    } catch (...) {
        ReportCrash(nullptr);
    }
    return true;
}

void TVoralinApplication::ReportCrash(const char* detail) {
    fCrashed = true;
    if (!fReporting) {
        fReporting = true;
        QMessageBox box(QMessageBox::Critical, applicationDisplayName(), cCrashText,
                        QMessageBox::Close);
        // What went wrong, for the person who reports it; nothing is sent or saved.
        if (detail != nullptr) box.setInformativeText(QString::fromUtf8(detail));
        box.exec();
        fReporting = false;
    }
    // Ends every running event loop, the main one included; main then unwinds normally, so the
    // window stops its calculation and the pool goes down in order.
    exit(1);
}

} // namespace voralin::demo
