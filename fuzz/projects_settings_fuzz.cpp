// Fuzz target for the settings files: any bytes read as YAML (and by the
// flat reader alone) give settings without a crash or a hang, and settings
// written back and read again are the settings that were read: every entry
// except the top-level nulls, which the writer leaves out on purpose.
//
// Build: CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVELKIN_FUZZ=ON -DVELKIN_TESTS=OFF
//        ninja -C build-fuzz projects_settings_fuzz
// Run:   build-fuzz/projects_settings_fuzz -max_total_time=300 fuzz/corpus/projects_settings
#include <cstdio>
#include <cstdlib>
#include <string>

#include "velkin/projects/project.h"

using velkin::json;
using namespace velkin::projects;

namespace {

[[noreturn]] void fail(const char* what, std::string_view input, const json& first, const std::string& written,
                       const json& second) {
    std::fprintf(stderr, "%s\ninput: %s\nread: %s\nwritten: %s\nread back: %s\n", what,
                 std::string(input).c_str(), velkin::dump_compact(first).c_str(), written.c_str(),
                 velkin::dump_compact(second).c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    json flat = parse_flat(text);
    for (const auto& [k, v] : flat.items())
        if (!v.is_string()) fail("flat reader gave a value that is no text", text, flat, "", flat);

    json first = parse_yaml(text);
    if (!first.is_object()) fail("settings are not a mapping", text, first, "", first);

    json expected = json::object();
    for (const auto& [k, v] : first.items()) {
        (void)setting_text(v);
        if (!v.is_null()) expected[k] = v;
    }
    std::string written = dump_yaml(first, PROJECT_NOTE);
    json second = parse_yaml(written);
    if (second != expected) fail("settings changed when written and read back", text, first, written, second);
    return 0;
}
