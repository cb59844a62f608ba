/*
 * Breaks a moment into local calendar fields through the reentrant localtime_r.
 */
#include "velkin/util/time.h"

namespace velkin::timefmt {

std::tm local(std::time_t t) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return tm;
}

}  // namespace velkin::timefmt
