// Fuzz target for character reference decoding: any bytes decode without a
// crash; valid UTF-8 stays valid UTF-8; text without an ampersand is returned
// as it is.
//
// Build: CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVELKIN_FUZZ=ON -DVELKIN_TESTS=OFF
//        ninja -C build-fuzz util_entities_fuzz
// Run:   build-fuzz/util_entities_fuzz -max_total_time=300 fuzz/corpus/util_entities
#include <cstdio>
#include <cstdlib>
#include <string>

#include "velkin/util/html_entities.h"
#include "velkin/util/utf8.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& out) {
    std::fprintf(stderr, "%s\ninput: %s\noutput: %s\n", what, std::string(input).c_str(), out.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string out = velkin::decode_html_refs(text);
    if (velkin::utf8::is_valid(text) && !velkin::utf8::is_valid(out)) fail("valid text decoded into invalid UTF-8", text, out);
    if (text.find('&') == std::string_view::npos && out != text) fail("text without references changed", text, out);
    return 0;
}
