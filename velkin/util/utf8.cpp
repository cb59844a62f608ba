// Decoding follows the strict rules of RFC 3629 (no overlongs, no surrogates,
// nothing past U+10FFFF) so that "valid" means what browsers and JSON mean.
#include "velkin/util/utf8.h"

#include <algorithm>
#include <functional>

#include <utf8proc.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace velkin::utf8 {

// The lead byte settles how many continuation bytes follow, its own payload bits and the smallest
// value that length may carry; each continuation then adds six bits. D0 96 starts as 0x10 and
// becomes 0x10 << 6 | 0x16 = 0x416.
char32_t next(std::string_view s, std::size_t& i) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int need;
    char32_t cp;
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++i;
        return REPLACEMENT;
    }
    // j runs ahead while i stays put, so a failure costs one byte and the rest is decoded afresh:
    // E2 82 41 gives two replacements and then 'A', not one that swallows the letter.
    std::size_t j = i + 1;
    for (int k = 0; k < need; ++k, ++j) {
        if (j >= s.size()) {
            ++i;
            return REPLACEMENT;
        }
        auto b = static_cast<unsigned char>(s[j]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return REPLACEMENT;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Catches what the lead byte ranges let through: E0 80 80 is an overlong zero, ED A0 80 comes
    // to the surrogate 0xD800, and F4 90 80 80 to 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return REPLACEMENT;
    }
    i = j;
    return cp;
}

// Steps back over at most three continuation bytes to a possible lead, then lets next() decode
// forward from there, so both directions share one set of rules.
char32_t prev(std::string_view s, std::size_t& i) {
    std::size_t start = i - 1;
    int back = 0;
    while (start > 0 && back < 3 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
        --start;
        ++back;
    }
    std::size_t j = start;
    char32_t cp = next(s, j);
    // The character must end exactly at i. For 'A' followed by a stray 80, decoding from 'A' stops
    // one byte short, so the stray byte alone becomes the replacement.
    if (j == i) {
        i = start;
        return cp;
    }
    i = i - 1;
    return REPLACEMENT;
}

// The value alone picks the length, which gives the shortest form: 0x20AC falls in the third
// branch and becomes E2 82 AC. Expects cp to be at most 0x10FFFF.
void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string encode(char32_t cp) {
    std::string s;
    append(s, cp);
    return s;
}

namespace {

// Checks one character at a time from s[i]; returns false at an invalid one.
bool valid_char(std::string_view s, std::size_t& i) {
    std::size_t before = i;
    char32_t cp = next(s, i);
    // A genuine U+FFFD in the text takes three bytes, so only a replacement that moved i by one
    // byte marks an error.
    return !(cp == REPLACEMENT && i == before + 1);
}

}  // namespace

// Eight bytes at a time while they hold only ASCII and two-byte characters
// (Latin, Cyrillic, Greek text), which a few mask operations check whole;
// anything else (three- and four-byte characters, the last few bytes) one
// character at a time.
bool is_valid(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    // 0x80 when the byte before s[i] opened a two-byte character that s[i] must continue.
    std::uint64_t carry = 0;
    while (i + 8 <= n) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        // Both valid and invalid are final for this word; carry takes an open two-byte lead at its
        // end over to the next one.
        WordCheck c = check_word(w, carry);
        if (c == WordCheck::invalid) return false;
        if (c == WordCheck::valid) {
            i += 8;
            continue;
        }
        // A longer character in this word: go back to the start of the open
        // two-byte character, if any, and take the word one character at a time.
        if (carry) --i;
        // The step back puts the open lead inside the stretch checked below, so the carry is
        // settled. Left set, it would make the next word demand a continuation that was already
        // consumed.
        carry = 0;
        // A character that starts before stop may end up to three bytes past it; the word loop
        // then resumes from that character boundary with no carry.
        std::size_t stop = i + 8;
        while (i < stop)
            if (!valid_char(s, i)) return false;
    }
    // Seven ASCII bytes and a final D0 pass as a word with carry set and i == n. Stepping back
    // makes the loop below meet the truncated lead and refuse it.
    if (carry) --i;
    while (i < n)
        if (!valid_char(s, i)) return false;
    return true;
}

std::string sanitize(std::string_view s) {
    if (is_valid(s)) return std::string(s);
    std::string out;
    // A replaced byte grows from one to three, so this is only a starting size.
    out.reserve(s.size() + 8);
    std::size_t i = 0;
    while (i < s.size()) append(out, next(s, i));
    return out;
}

std::size_t length(std::string_view s) {
    std::size_t n = 0, i = 0;
    while (i < s.size()) {
        next(s, i);
        ++n;
    }
    return n;
}

// Walks from the start, so the cost grows with chars. For "aЖb" and 2 characters, i goes to 1 and
// then 3.
std::size_t offset_of(std::string_view s, std::size_t chars) {
    std::size_t i = 0;
    while (chars > 0 && i < s.size()) {
        next(s, i);
        --chars;
    }
    return i;
}

// The cut falls where next() stopped, so a valid character is never split. The view borrows the
// storage of s.
std::string_view prefix(std::string_view s, std::size_t chars) {
    return s.substr(0, offset_of(s, chars));
}

bool is_space(char32_t c) {
    // Unicode files these controls under Cc, not under a separator category, so they have to be
    // named here.
    if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x85) return true;
    if (c < 0x80) return false;
    auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL ||
           cat == UTF8PROC_CATEGORY_ZP;
}

bool is_decimal(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ND;
}

bool is_alnum(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    // Relies on the order of utf8proc's enum, where LU to LO and ND to NO are unbroken runs.
    // Combining marks lie outside both.
    return (cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO) ||
           (cat >= UTF8PROC_CATEGORY_ND && cat <= UTF8PROC_CATEGORY_NO);
}

namespace {
template <typename F>
std::string map_cp(std::string_view s, F f) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out += static_cast<char>(f(b));
            ++i;
            continue;
        }
        append(out, f(next(s, i)));
    }
    return out;
}
}  // namespace

namespace {

// Lower case of every code point below U+0800 (Latin, Greek, Cyrillic and the
// other two-byte scripts), so that lower-casing a page does not ask utf8proc
// character by character.
const char32_t* two_byte_lower_table_() {
    // Built once, on first use, and the initialisation of a local static is thread-safe. The
    // pointer stays good until the program exits.
    static const auto table = [] {
        std::array<char32_t, 0x800> t{};
        for (char32_t c = 0; c < 0x800; ++c)
            t[c] = c < 0x80
                       ? ((c >= 'A' && c <= 'Z') ? c + 32 : c)
                       : static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
        return t;
    }();
    return table.data();
}

}  // namespace

// Hands out the shared table itself; an index must stay below 0x800.
const char32_t* two_byte_lower_table() {
    return two_byte_lower_table_();
}

char32_t lower(char32_t c) {
    if (c < 0x800) return two_byte_lower_table_()[c];
    return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

std::string to_lower(std::string_view s) {
    const char32_t* low = two_byte_lower_table_();
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::string out;
    // The extra 16 keeps the size above zero even for empty input, so one doubling in the loop
    // always makes enough room.
    out.resize(n + 16);
    std::size_t o = 0, i = 0;
    while (i < n) {
        // A code point takes at most four bytes.
        if (out.size() - o < 4) out.resize(out.size() * 2);
        unsigned char b = p[i];
        if (b < 0x80) {
            out[o++] = static_cast<char>((b >= 'A' && b <= 'Z') ? b + 32 : b);
            ++i;
            continue;
        }
        char32_t c;
        // Such a pair cannot be overlong or a surrogate, so it skips next(): D0 96 gives index
        // 0x416, whose entry 0x436 is written as D0 B6. A lead with no continuation falls through
        // to next().
        if (b >= 0xC2 && b <= 0xDF && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
            c = low[((b & 0x1F) << 6) | (p[i + 1] & 0x3F)];
            i += 2;
        } else {
            // Invalid bytes arrive here as U+FFFD and are written that way, so the result is valid
            // UTF-8 even when s is not.
            c = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(next(s, i))));
        }
        char buf[4];
        std::size_t len = 0;
        // The length follows the lowered value, as it can differ from the source: the Kelvin sign
        // shrinks from three bytes to a plain 'k', while U+023A grows from two to three.
        if (c < 0x80) {
            buf[len++] = static_cast<char>(c);
        } else if (c < 0x800) {
            buf[len++] = static_cast<char>(0xC0 | (c >> 6));
            buf[len++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            buf[len++] = static_cast<char>(0xE0 | (c >> 12));
            buf[len++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            buf[len++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            buf[len++] = static_cast<char>(0xF0 | (c >> 18));
            buf[len++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            buf[len++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            buf[len++] = static_cast<char>(0x80 | (c & 0x3F));
        }
        std::memcpy(out.data() + o, buf, len);
        o += len;
    }
    out.resize(o);
    return out;
}

std::string_view trim_left(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // A probe offset, so that i moves only once the character proves to be a space.
        std::size_t j = i;
        if (!is_space(next(s, j))) break;
        i = j;
    }
    return s.substr(i);
}

// The loop condition keeps prev()'s demand that i be above zero. An invalid byte reads as U+FFFD,
// which is no space, and stops the trimming.
std::string_view trim_right(std::string_view s) {
    std::size_t i = s.size();
    while (i > 0) {
        std::size_t j = i;
        if (!is_space(prev(s, j))) break;
        i = j;
    }
    return s.substr(0, i);
}

std::string_view trim(std::string_view s) {
    return trim_right(trim_left(s));
}

// True for empty text as well.
bool is_blank(std::string_view s) {
    return trim_left(s).empty();
}

bool contains(std::string_view text, std::string_view needle) {
    if (needle.empty()) return true;
    // Spares building the searcher's skip table for a needle that cannot fit.
    if (needle.size() > text.size()) return false;
    return std::search(text.begin(), text.end(), std::boyer_moore_horspool_searcher(needle.begin(), needle.end())) !=
           text.end();
}

}  // namespace velkin::utf8
