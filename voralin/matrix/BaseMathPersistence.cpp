#include "voralin/matrix/BaseMathPersistence.h"

#include <cstdlib>
#include <memory>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define VORALIN_HAS_CXXABI 1
#endif

namespace voralin {

namespace {

std::string DemangledName(const std::type_info& info) {
#ifdef VORALIN_HAS_CXXABI
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(info.name(), nullptr, nullptr, &status), std::free);
    if (status == 0 && name) return name.get();
#endif
    return info.name();
}

// "voralin::TFoo<voralin::TBar>" -> "TFoo<voralin::TBar>": the scope of the class itself only.
std::string WithoutScope(const std::string& qualified) {
    const std::string::size_type templateStart = qualified.find('<');
    const std::string::size_type scopeEnd = qualified.rfind("::", templateStart);
    if (scopeEnd == std::string::npos) return qualified;
    return qualified.substr(scopeEnd + 2);
}

} // namespace

std::string TBaseMathPersistence::ClassIdentifier() const {
    return WithoutScope(DemangledName(typeid(*this)));
}

} // namespace voralin
