/*
 * Turns an exception's dynamic type into a short readable name by demangling its RTTI name and
 * cutting off the namespaces.
 */
#include "velkin/util/exceptions.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace velkin {

std::string type_name(const std::exception& e) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status),
                                                std::free);
    // A failed demangle falls back to the raw name.
    std::string full = status == 0 && name ? name.get() : typeid(e).name();
    auto colon = full.rfind("::");
    return colon == std::string::npos ? full : full.substr(colon + 2);
}

}  // namespace velkin
