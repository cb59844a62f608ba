#include "velkin/util/json_io.h"

#include <algorithm>

#include "velkin/util/contained.h"
#include "velkin/util/files.h"

namespace velkin {

std::string dump_json(const json& j, int indent) {
    return j.dump(indent, ' ', false, json::error_handler_t::replace);
}

std::string dump_compact(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

namespace {

// The most containers open at once in a JSON text, counted as the parser
// counts them as far as the text is well formed (brackets inside strings are
// text).
int nesting(std::string_view text) {
    int depth = 0, most = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            most = std::max(most, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return most;
}

}  // namespace

JsonTooDeep::JsonTooDeep()
    : json::exception(0, ("JSON nests deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels").c_str()) {}

json parse_json_or_throw(std::string_view text) {
    // A text that cannot nest too deep is parsed without the per-value check,
    // which costs a page save a good share of its parsing time.
    if (nesting(text) <= MAX_JSON_DEPTH) return json::parse(text);
    // The parser keeps its own stack on the heap: only the walks after it
    // recurse, so stopping it at the limit is enough. It counts the outermost
    // container as depth 0.
    json::parser_callback_t bounded = [](int depth, json::parse_event_t event, json&) {
        bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
        if (opens && depth >= MAX_JSON_DEPTH) throw JsonTooDeep();
        return true;
    };
    return json::parse(text, bounded);
}

std::optional<json> read_json_file(const std::filesystem::path& p, std::size_t limit) {
    auto text = files::read_inside(p, {}, limit).bytes;
    if (!text) return std::nullopt;
    return parse_json(*text);
}

std::optional<nlohmann::json> read_json_file_by_key(const std::filesystem::path& p, std::size_t limit) {
    auto text = files::read_inside(p, {}, limit).bytes;
    if (!text || nesting(*text) > MAX_JSON_DEPTH) return std::nullopt;
    nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

void write_json_file(const std::filesystem::path& p, const json& j) {
    files::write_whole(p, dump_json(j) + "\n");
}

}  // namespace velkin
