#include "velkin/util/json_io.h"

#include "velkin/util/files.h"
#include "velkin/util/json_build.h"

namespace velkin {

std::string dump_json(const json& j, int indent) {
    return j.dump(indent, ' ', false, json::error_handler_t::replace);
}

std::string dump_compact(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::optional<json> read_json_file(const std::filesystem::path& p) {
    auto text = files::read_if(p);
    if (!text) return std::nullopt;
    return parse_json(*text);
}

void write_json_file(const std::filesystem::path& p, const json& j) {
    files::write_whole(p, dump_json(j) + "\n");
}

}  // namespace velkin
