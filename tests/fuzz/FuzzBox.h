// The container of the fuzz programs, registered as "FuzzBox", so that the fuzzer reaches nested
// objects and lists.
#pragma once

#include <string>

#include "support/PropertyBox.h"

namespace voralin::fuzz {

class TFuzzBox : public voralin::testing::TPropertyBox {
public:
    std::string ClassIdentifier() const override { return "FuzzBox"; }
};

inline constinit const TPersistentClassFor<TFuzzBox> kFuzzBoxClass("FuzzBox");

} // namespace voralin::fuzz
