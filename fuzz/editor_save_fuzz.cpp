// Fuzz target for the check a page save runs on the window's block model.
// Whatever the bytes, the check either refuses (a Conflict) or gives a model
// that (1) holds no raw tail the earlier text lacks, (2) passes the check
// again unchanged, and (3) the page writer can write. Any other exception,
// a crash or a stack overflow is a finding.
//
// Input: earlier page text, a NUL byte, then the model as JSON; without a
// NUL the earlier text is empty. Bytes that are no JSON are sent as the text
// of one raw block instead.
//
// Build: CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVELKIN_FUZZ=ON -DVELKIN_TESTS=OFF
//        ninja -C build-fuzz editor_save_fuzz
// Run:   build-fuzz/editor_save_fuzz -max_total_time=300 fuzz/corpus/editor_save
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velkin/blocks/blocks.h"
#include "velkin/editor/editor.h"
#include "velkin/editor/internal.h"
#include "velkin/util/conflict.h"
#include "velkin/util/json_io.h"

using velkin::json;

namespace {

[[noreturn]] void fail(const char* what, std::string_view earlier, const json& model, const json& result) {
    std::fprintf(stderr, "%s\nearlier: %s\nmodel: %s\nresult: %s\n", what, std::string(earlier).c_str(),
                 velkin::dump_compact(model).c_str(), velkin::dump_compact(result).c_str());
    std::abort();
}

// Every raw tail in `blocks`, however nested, is text the file already held.
bool tails_held(const json& blocks, std::string_view earlier, int depth) {
    if (!blocks.is_array() || depth > velkin::blocks::MAX_NESTING + 1) return true;
    for (const auto& b : blocks) {
        if (!b.is_object()) continue;
        std::string type = b.contains("type") && b["type"].is_string() ? b["type"].get<std::string>() : "";
        if (type == "raw") {
            std::string text = b.contains("text") ? velkin::blocks::text_form(b["text"]) : "";
            if (earlier.find(text) == std::string_view::npos) return false;
        }
        if (type == "callout" && b.contains("blocks") && !tails_held(b["blocks"], earlier, depth + 1)) return false;
        if (type == "list" && b.contains("items") && b["items"].is_array())
            for (const auto& item : b["items"])
                if (item.is_object() && item.contains("blocks") && !tails_held(item["blocks"], earlier, depth + 1))
                    return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view earlier;
    std::size_t nul = input.find('\0');
    if (nul != std::string_view::npos) {
        earlier = input.substr(0, nul);
        input.remove_prefix(nul + 1);
    }
    json model = json::parse(input.begin(), input.end(), nullptr, false);
    if (model.is_discarded()) model = json::array({{{"type", "raw"}, {"text", std::string(input)}}});

    json result;
    try {
        result = velkin::editor::check_blocks(model, earlier);
    } catch (const velkin::Conflict&) {
        return 0;
    }
    if (!tails_held(result, earlier, 0)) fail("a raw tail the file never held passed", earlier, model, result);
    json again;
    try {
        again = velkin::editor::check_blocks(result, earlier);
    } catch (const velkin::Conflict& c) {
        fail(c.what(), earlier, model, result);
    }
    if (again != result) fail("a checked model changed when checked again", earlier, model, again);
    std::string text = velkin::blocks::serialize(json::object(), velkin::blocks::blocks_from_json(result));
    if (text.empty() || text.back() != '\n') fail("written page without its final line feed", earlier, model, result);
    return 0;
}
