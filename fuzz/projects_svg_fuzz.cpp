// Fuzz target for uploaded vector pictures: recognising, cleaning and
// measuring any bytes never crashes, and whatever the cleaning lets through
// holds no script element and no event handler attribute.
//
// Build: CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVELKIN_FUZZ=ON -DVELKIN_TESTS=OFF
//        ninja -C build-fuzz projects_svg_fuzz
// Run:   build-fuzz/projects_svg_fuzz -max_total_time=300 fuzz/corpus/projects_svg
#include <cstdio>
#include <cstdlib>
#include <string>

#include "velkin/projects/media.h"
#include "velkin/util/conflict.h"
#include "velkin/util/utf8.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& out) {
    std::fprintf(stderr, "%s\ninput: %s\ncleaned: %s\n", what, std::string(input).c_str(), out.c_str());
    std::abort();
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool letter(char c) { return c >= 'a' && c <= 'z'; }

// A character that may continue an element name ("<scripts>" is no script).
bool name_char(char c) {
    return letter(lower(c)) || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// "<script" in any letter case where the element name ends, anywhere.
bool has_script(const std::string& s) {
    for (std::size_t i = 0; i + 7 <= s.size(); ++i) {
        std::size_t k = 0;
        while (k < 7 && lower(s[i + k]) == "<script"[k]) ++k;
        if (k == 7 && (i + 7 == s.size() || !name_char(s[i + 7]))) return true;
    }
    return false;
}

// White space, "on", one or more letters, optional white space, "=" and a
// value: "onload=" at the end of the text or right before ">" runs nothing.
bool has_event_attribute(const std::string& s) {
    for (std::size_t i = 0; i + 4 <= s.size(); ++i) {
        if (!space(s[i]) || lower(s[i + 1]) != 'o' || lower(s[i + 2]) != 'n' || !letter(lower(s[i + 3])))
            continue;
        std::size_t k = i + 4;
        while (k < s.size() && letter(lower(s[k]))) ++k;
        while (k < s.size() && space(s[k])) ++k;
        if (k >= s.size() || s[k] != '=') continue;
        ++k;
        while (k < s.size() && space(s[k])) ++k;
        if (k < s.size() && s[k] != '>') return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velkin::projects;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)looks_like_svg(bytes);
    (void)svg_size(bytes);
    std::string text = velkin::utf8::sanitize(bytes);
    auto [w, h] = svg_size(text);
    if (w < 0 || h < 0) fail("negative size", bytes, std::to_string(w) + " x " + std::to_string(h));
    std::string cleaned;
    try {
        cleaned = clean_svg(text);
    } catch (const velkin::Conflict&) {
        return 0;
    }
    if (has_script(cleaned)) fail("script left in the cleaned picture", bytes, cleaned);
    if (has_event_attribute(cleaned)) fail("event handler left in the cleaned picture", bytes, cleaned);
    (void)svg_size(cleaned);
    return 0;
}
