/*
 * Ends the process at a chosen point; the first call fixes the choice, so later environment
 * changes have no effect.
 */
#include "velkin/util/fault.h"

#include <cstdlib>
#include <string>

#include "velkin/util/system.h"

namespace velkin::fault {

void point(std::string_view name) {
    static const std::string at = [] {
        const char* v = std::getenv("VELKIN_CRASH_AT");
        return std::string(v ? v : "");
    }();
    if (!at.empty() && at == name) sys::end_now(CRASHED);
}

}  // namespace velkin::fault
