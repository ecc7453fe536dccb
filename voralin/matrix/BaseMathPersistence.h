// Base of every persistable object of the library.
#pragma once

#include <string>

#include "voralin/matrix/RefCounted.h"

namespace voralin {

// A reference-counted object that can name itself in a stored object header.
class TBaseMathPersistence : public TRefCountedObject {
public:
    // The identifier written in the object header; by default the unqualified class name of the
    // most derived type.
    virtual std::string ClassIdentifier() const;
};

} // namespace voralin
