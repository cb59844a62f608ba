// Decoding of HTML character references the way a browser does in text content.
// The named table is generated (html_entities_table.inc); the numeric rules
// follow the HTML5 tokenizer: Windows-1252 for the C1 range, U+FFFD for what
// cannot be a character.
#include "velkin/util/html_entities.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "velkin/util/utf8.h"

namespace velkin {
namespace {

struct Entity {
    std::string_view name;
    std::string_view text;
};

#include "velkin/util/html_entities_table.inc"

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

const Entity* find_entity(std::string_view name) {
    const Entity* end = ENTITIES + ENTITY_COUNT;
    const Entity* it = std::lower_bound(
        ENTITIES, end, name, [](const Entity& e, std::string_view n) { return e.name < n; });
    return it != end && it->name == name ? it : nullptr;
}

// Browsers read &#128; to &#159; as the Windows-1252 characters that old pages
// meant; the five holes of that code page stay C1 controls.
char32_t c1_replacement(char32_t cp) {
    static constexpr char32_t TABLE[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    return TABLE[cp - 0x80];
}

// Past this a value is out of range whatever digits follow; capping keeps a
// thousand-digit reference from overflowing.
constexpr std::uint32_t NUMERIC_CAP = 0x110000;

// Reads a numeric reference at s[amp] == '&', s[amp+1] == '#'. Returns the
// number of bytes consumed (0 when no digits follow: the text stays as is).
std::size_t numeric_ref(std::string_view s, std::size_t amp, std::string& out) {
    std::size_t i = amp + 2;
    bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
    if (hex) ++i;
    std::size_t digits_start = i;
    std::uint32_t value = 0;
    while (i < s.size()) {
        int d = hex ? hex_value(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
        if (d < 0) break;
        value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d),
                                        NUMERIC_CAP);
        ++i;
    }
    if (i == digits_start) return 0;
    if (i < s.size() && s[i] == ';') ++i;
    char32_t cp = value;
    if (cp == 0 || cp >= NUMERIC_CAP || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = utf8::REPLACEMENT;
    else if (cp >= 0x80 && cp <= 0x9F)
        cp = c1_replacement(cp);
    utf8::append(out, cp);
    return i - amp;
}

// Reads a named reference at s[amp] == '&': the longest name of the table that
// the text continues with. Returns the bytes consumed, 0 when none matches.
std::size_t named_ref(std::string_view s, std::size_t amp, std::string& out) {
    std::size_t start = amp + 1;
    std::size_t end = start;
    while (end < s.size() && end - start < ENTITY_LONGEST && is_ascii_alnum(s[end])) ++end;
    if (end < s.size() && s[end] == ';' && end - start < ENTITY_LONGEST) ++end;
    for (std::size_t n = end - start; n > 0; --n) {
        if (const Entity* e = find_entity(s.substr(start, n))) {
            out += e->text;
            return n + 1;
        }
    }
    return 0;
}

}  // namespace

std::string decode_html_refs(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t amp = s.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(s.substr(i));
            break;
        }
        out.append(s.substr(i, amp - i));
        std::size_t used = 0;
        if (amp + 1 < s.size()) {
            used = s[amp + 1] == '#' ? numeric_ref(s, amp, out) : named_ref(s, amp, out);
        }
        if (used == 0) {
            out += '&';
            i = amp + 1;
        } else {
            i = amp + used;
        }
    }
    return out;
}

}  // namespace velkin
