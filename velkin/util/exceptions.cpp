#include "velkin/util/exceptions.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace velkin {

namespace {

std::string demangled(const std::type_info& t) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(t.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? name.get() : t.name();
}

}  // namespace

std::string type_name(const std::exception& e) {
    std::string full = demangled(typeid(e));
    auto colon = full.rfind("::");
    return colon == std::string::npos ? full : full.substr(colon + 2);
}

std::string current_exception_type() {
    const std::type_info* t = abi::__cxa_current_exception_type();
    return t ? demangled(*t) : "unknown";
}

}  // namespace velkin
