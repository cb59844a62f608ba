// Fuzz target for icons added by a writer: checking a body and taking the
// body out of a whole SVG file never crash, and a body that passes holds no
// script, no event handler attribute and no url() pointing outside the icon.
//
// Build: CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVELKIN_FUZZ=ON -DVELKIN_TESTS=OFF
//        ninja -C build-fuzz projects_icons_fuzz
// Run:   build-fuzz/projects_icons_fuzz -max_total_time=300 fuzz/corpus/projects_icons
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "velkin/projects/icons.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& body) {
    std::fprintf(stderr, "%s\ninput: %s\naccepted body: %s\n", what, std::string(input).c_str(), body.c_str());
    std::abort();
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool letter(char c) { return c >= 'a' && c <= 'z'; }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

// What a browser would run or fetch from an inline icon: a script element,
// an attribute "on…=" starting where HTML starts a new attribute name (after
// white space, "/" or a closing quote), or a url() that is no fragment.
const char* danger(std::string_view body) {
    std::string s = ascii_lower(body);
    if (s.find("<script") != std::string::npos) return "script element";
    for (std::size_t i = 0; i + 4 <= s.size(); ++i) {
        char c = s[i];
        if (!(space(c) || c == '/' || c == '"' || c == '\'') || s.compare(i + 1, 2, "on") != 0 || !letter(s[i + 3]))
            continue;
        std::size_t k = i + 4;
        while (k < s.size() && letter(s[k])) ++k;
        while (k < s.size() && space(s[k])) ++k;
        if (k < s.size() && s[k] == '=') return "event handler attribute";
    }
    for (std::size_t at = s.find("url"); at != std::string::npos; at = s.find("url", at + 1)) {
        std::size_t k = at + 3;
        while (k < s.size() && space(s[k])) ++k;
        if (k >= s.size() || s[k] != '(') continue;
        ++k;
        while (k < s.size() && (space(s[k]) || s[k] == '"' || s[k] == '\'')) ++k;
        if (k >= s.size() || s[k] != '#') return "url outside the icon";
    }
    return nullptr;
}

void check(std::string_view input, std::string (*take)(std::string_view)) {
    std::string body;
    try {
        body = take(input);
    } catch (const std::invalid_argument&) {
        return;
    }
    if (const char* what = danger(body)) fail(what, input, body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    check(text, velkin::projects::validate_body);
    check(text, velkin::projects::extract_body);
    return 0;
}
