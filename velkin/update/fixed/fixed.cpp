// The feed, the keys and the extra CA this program was built with. Only this
// file differs between a release build and a build for tests, so the two
// share every other object; the values come from the CMake cache variables
// VELKIN_UPDATE_FEED, VELKIN_UPDATE_KEYS and VELKIN_UPDATE_CA.
#include <string>

#include "velkin/update/feed_values.h"

#ifndef VELKIN_UPDATE_FEED
#error "VELKIN_UPDATE_FEED must be set by the build"
#endif
#ifndef VELKIN_UPDATE_KEYS
#error "VELKIN_UPDATE_KEYS must be set by the build"
#endif
#ifndef VELKIN_UPDATE_CA
#error "VELKIN_UPDATE_CA must be set by the build"
#endif

namespace velkin::update {

Feed built_in() {
    Feed f;
    f.url = VELKIN_UPDATE_FEED;
    std::string keys = VELKIN_UPDATE_KEYS;
    std::size_t start = 0;
    while (start <= keys.size()) {
        std::size_t comma = keys.find(',', start);
        std::string k = keys.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!k.empty()) f.keys.push_back(k);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    f.ca = VELKIN_UPDATE_CA;
    return f;
}

std::string manual_url() { return "https://velkin.app/"; }
std::string support_mail() { return "support@velkin.app"; }

}  // namespace velkin::update
