// A test with the process-wide pool running: created before the test, destroyed after it.
#pragma once

#include <gtest/gtest.h>

#include "voralin/parallel/MtxThreadPool.h"

namespace voralin::testing {

class TWithPool : public ::testing::Test {
protected:
    void SetUp() override { InitMtxThreadPool(); }
    void TearDown() override { FinalizeMtxThreadPool(); }
};

} // namespace voralin::testing
