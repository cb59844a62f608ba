// A request target taken apart as the editor's routes compare it. The raw
// target comes from outside: whatever its bytes, what comes out is valid
// UTF-8 (the fuzz target editor_target_fuzz holds it to that).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velkin/util/json_io.h"

namespace velkin::editor {

// A request target taken apart: the path percent-decoded as UTF-8, and each
// query key with all its values in order (keys in order of first appearance).
struct Target {
    std::string path;
    std::vector<std::pair<std::string, std::vector<std::string>>> query;
};
// Raw bytes of a target as UTF-8, each byte read as Latin-1 when they are not
// valid UTF-8; then the path decoded and the query parsed as a form query
// ("+" is a blank; keys without a value are left out).
Target decode_target(std::string_view raw);
// Percent-decodes `s`; the decoded bytes are read as UTF-8 with U+FFFD for
// what is not. `plus_as_space` for query keys and values.
std::string percent_decode(std::string_view s, bool plus_as_space);
// key -> first value, for the routes.
json first_values(const Target& t);

}  // namespace velkin::editor
