// What the pages module's own files (pages.cpp, history.cpp, links.cpp) share
// and no other module uses. No state, no locking.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "velkin/util/json_io.h"

namespace velkin::projects::detail {

namespace fs = std::filesystem;

// The path with links followed and "." and ".." removed; nothing when that fails.
std::optional<fs::path> resolve(const fs::path& p);
// A header or section value as text: text as it is, null as empty, anything
// else as compact JSON.
std::string text_of(const velkin::json& v);

}  // namespace velkin::projects::detail
