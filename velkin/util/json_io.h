// JSON files of the program: read leniently (missing or broken reads as
// nothing), written whole with two-space indent, non-ASCII as is, final LF.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velkin {

using json = nlohmann::ordered_json;

// Two-space indent, non-ASCII kept, invalid UTF-8 replaced; no final LF.
std::string dump_json(const json& j, int indent = 2);
// One line, no spaces beyond JSON's own (for compact records and tests).
std::string dump_compact(const json& j);

// How deep any JSON the program reads may nest. Walks over a parsed value
// (copying it, writing it out, comparing two) recurse once per level on the
// reading thread's stack, and a file of 100,000 nested lists took the whole
// stack of a build. The deepest JSON the program writes itself, a page's block
// model (MAX_NESTING lists of four levels each), stays far below it.
inline constexpr int MAX_JSON_DEPTH = 256;

// A text that nests deeper than MAX_JSON_DEPTH. A json::exception, so that a
// reader that takes broken JSON for its default takes this the same way.
struct JsonTooDeep : json::exception {
    JsonTooDeep();
};

// Returns the value of a JSON text, never recursing once per level. Throws
// json::parse_error when the text is not JSON and JsonTooDeep when it nests
// deeper than MAX_JSON_DEPTH.
json parse_json_or_throw(std::string_view text);
// The same in time linear in the text's length (json_build.cpp), or nothing
// when the text is not JSON or nests too deep: for files, where a broken one
// reads as its default.
std::optional<json> parse_json(std::string_view text);

// Largest JSON file the program reads. Its own files stay far below: the
// publication marks of 20,000 pages take a few megabytes. A file of gigabytes
// put in a project would hold the workspace lock for minutes and the memory
// of several copies; past the limit a file reads as a broken one.
inline constexpr std::size_t MAX_JSON_FILE_BYTES = std::size_t{64} << 20;

// Returns the parsed file, or nothing when it is missing, no regular file,
// longer than `limit`, not JSON or nests too deep (a pipe is never waited on).
std::optional<json> read_json_file(const std::filesystem::path& p, std::size_t limit = MAX_JSON_FILE_BYTES);
// As read_json_file, into JSON whose objects are sorted maps: for a large
// object read only by key (the publication marks of thousands of pages),
// where each look-up in a json object would walk its keys one by one.
std::optional<nlohmann::json> read_json_file_by_key(const std::filesystem::path& p,
                                                    std::size_t limit = MAX_JSON_FILE_BYTES);
// Writes dump_json(j) + "\n" whole (temp file and rename).
void write_json_file(const std::filesystem::path& p, const json& j);

}  // namespace velkin
