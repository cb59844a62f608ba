// Titles to addresses. Both slugify and anchor split a title into the same
// words, so a page's file name and its heading ids agree on spelling.
#include "velkin/projects/slug.h"

#include <vector>

#include "velkin/util/html_entities.h"
#include "velkin/util/regex.h"
#include "velkin/util/utf8.h"

namespace velkin::projects {
namespace {

// TRANSLIT: lower-case Cyrillic а..я (U+0430..U+044F) in order, then ё.
// The hard and soft signs vanish: `Объём` → `obem`.
constexpr std::string_view TRANSLIT[32] = {
    "a", "b", "v", "g", "d", "e", "zh", "z",  "i",  "y",   "k", "l", "m", "n", "o",  "p",
    "r", "s", "t", "u", "f", "h", "ts", "ch", "sh", "sch", "",  "y", "",  "e", "yu", "ya",
};
constexpr char32_t CYR_A = 0x0430, CYR_YA = 0x044F, CYR_YO = 0x0451;

// Splits text into words of a-z and 0-9 (`_parts`): lower-cased, Cyrillic
// transliterated, ASCII letters and digits kept, everything else (accented
// Latin, other scripts, punctuation, spaces) a break between words.
std::vector<std::string> parts(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    auto flush = [&] {
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
    };
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = utf8::next(text, i);
        if (c < 0x80) {
            char a = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            if ((a >= 'a' && a <= 'z') || (a >= '0' && a <= '9'))
                word += a;
            else
                flush();
            continue;
        }
        // Russian capitals are by far the most common: lower them without
        // the general table.
        if (c >= 0x0410 && c <= 0x042F) c += 0x20;
        if (c == 0x0401) c = CYR_YO;
        std::string one = utf8::to_lower(utf8::encode(c));
        std::size_t j = 0;
        // Lower-casing may give more than one code point (İ → i + dot above).
        while (j < one.size()) {
            char32_t l = utf8::next(one, j);
            if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9'))
                word += static_cast<char>(l);
            else if (l >= CYR_A && l <= CYR_YA)
                word += TRANSLIT[l - CYR_A];
            else if (l == CYR_YO)
                word += "e";
            else
                flush();
        }
    }
    flush();
    return words;
}

}  // namespace

namespace {

// Names Windows keeps for devices, with or without an extension: a section
// folder "con" or a page "nul.md" cannot be made there, and a project is
// carried between systems.
bool device_name(std::string_view name) {
    static const Regex re("^(?:con|prn|aux|nul|com[0-9]|lpt[0-9])$");
    return re.fully(name);
}

}  // namespace

bool slug_ok(std::string_view name) {
    static const Regex re(SLUG_OK);
    return re.fully(name) && !device_name(name);
}

std::string slugify(std::string_view text, std::string_view fallback) {
    std::string out;
    for (const auto& w : parts(text)) {
        if (!out.empty()) out += '-';
        out += w;
        if (out.size() > MAX_SLUG) break;  // the rest would be cut anyway
    }
    if (out.size() > MAX_SLUG) out.resize(MAX_SLUG);
    std::size_t a = out.find_first_not_of('-');
    if (a == std::string::npos) return std::string(fallback);
    std::size_t b = out.find_last_not_of('-');
    out = out.substr(a, b - a + 1);
    if (device_name(out)) out += "-1";
    return out;
}

std::string anchor(std::string_view text, std::string_view separator) {
    std::string out;
    bool first = true;
    for (const auto& w : parts(decode_html_refs(text))) {
        if (!first) out += separator;
        out += w;
        first = false;
    }
    return first ? std::string("section") : out;
}

}  // namespace velkin::projects
