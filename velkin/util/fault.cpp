#include "velkin/util/fault.h"

#include <cstdlib>
#include <string>

namespace velkin::fault {

void point(std::string_view name) {
    static const std::string at = [] {
        const char* v = std::getenv("VELKIN_CRASH_AT");
        return std::string(v ? v : "");
    }();
    if (!at.empty() && at == name) std::_Exit(CRASHED);
}

}  // namespace velkin::fault
