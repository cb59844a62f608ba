// Fuzz target for the request target as the editor server takes it apart:
// any bytes give valid UTF-8 in the path and in every query key and value,
// no key is kept without a value, and a valid target without "%" keeps its path
// unchanged.
//
// Build: CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVELKIN_FUZZ=ON -DVELKIN_TESTS=OFF
//        ninja -C build-fuzz editor_target_fuzz
// Run:   build-fuzz/editor_target_fuzz -max_total_time=300 fuzz/corpus/editor_target
#include <cstdio>
#include <cstdlib>
#include <string>

#include "velkin/editor/target.h"
#include "velkin/util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    std::string_view raw(reinterpret_cast<const char*>(data), size);
    auto t = velkin::editor::decode_target(raw);
    if (!velkin::utf8::is_valid(t.path)) std::abort();
    for (const auto& [key, values] : t.query) {
        if (!velkin::utf8::is_valid(key) || values.empty()) std::abort();
        for (const auto& v : values)
            if (!velkin::utf8::is_valid(v) || v.empty()) std::abort();
    }
    std::string_view path = raw.substr(0, raw.find('?'));
    if (velkin::utf8::is_valid(raw) && path.find('%') == std::string_view::npos && t.path != path) std::abort();
    auto q = velkin::editor::first_values(t);
    if (q.size() != t.query.size()) std::abort();
    return 0;
}
