// JSON files of the program: read leniently (missing or broken reads as
// nothing), written whole with two-space indent, non-ASCII as is, final LF.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace velkin {

using json = nlohmann::ordered_json;

// Two-space indent, non-ASCII kept, invalid UTF-8 replaced; no final LF.
std::string dump_json(const json& j, int indent = 2);
// One line, no spaces beyond JSON's own (for compact records and tests).
std::string dump_compact(const json& j);

// Returns the parsed file, or nothing when it is missing or not JSON.
std::optional<json> read_json_file(const std::filesystem::path& p);
// Writes dump_json(j) + "\n" whole (temp file and rename).
void write_json_file(const std::filesystem::path& p, const json& j);

}  // namespace velkin
