// UTF-8 text helpers: decoding, validity, Unicode classes (through utf8proc)
// and lower-casing. Strings are UTF-8 std::string everywhere in the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velkin::utf8 {

inline constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes the code point at s[i] and moves i past it. An invalid or truncated
// sequence yields REPLACEMENT and moves i by one byte, so every byte is seen.
// REQUIRES: i < s.size()
char32_t next(std::string_view s, std::size_t& i);

// Returns the code point that ends just before s[i] and moves i to its start.
// REQUIRES: i > 0
char32_t prev(std::string_view s, std::size_t& i);

void append(std::string& out, char32_t cp);
std::string encode(char32_t cp);

bool is_valid(std::string_view s);

// One eight-byte step of validation, for loops that check text a word at a
// time: whether the word `w` (bytes in memory order) is valid UTF-8 made of
// ASCII and two-byte characters, `carry` being 0x80 when the byte before it
// opened a two-byte character (updated for the next word). `longer` when the
// word holds a byte of a longer character: the caller then steps back one
// byte if carry was set and checks that stretch a character at a time.
enum class WordCheck { valid, invalid, longer };
inline WordCheck check_word(std::uint64_t w, std::uint64_t& carry) {
    constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
    constexpr std::uint64_t LOW_BITS = 0x1E1E1E1E1E1E1E1EULL;
    constexpr std::uint64_t SEVEN_F = 0x7F7F7F7F7F7F7F7FULL;
    std::uint64_t b7 = w & HIGH;
    std::uint64_t b6 = (w << 1) & HIGH;
    std::uint64_t b5 = (w << 2) & HIGH;
    if (b7 & b6 & b5) return WordCheck::longer;
    std::uint64_t cont = b7 & ~b6;
    std::uint64_t lead2 = b7 & b6 & ~b5;
    // C0 and C1 would be overlong: a lead of two bytes needs one of bits 1-4.
    std::uint64_t low_nonzero = ((w & LOW_BITS) + SEVEN_F) & HIGH;
    if (lead2 & ~low_nonzero) return WordCheck::invalid;
    // Every continuation byte follows a lead, every lead is followed by one.
    if (cont != ((lead2 << 8) | carry)) return WordCheck::invalid;
    carry = lead2 >> 56;
    return WordCheck::valid;
}
// Returns s with every invalid sequence replaced by U+FFFD.
std::string sanitize(std::string_view s);

// Number of code points (invalid bytes count one each).
std::size_t length(std::string_view s);
// Byte offset of the code point with index `chars` (s.size() when past the end).
std::size_t offset_of(std::string_view s, std::size_t chars);
// The first `chars` code points of s.
std::string_view prefix(std::string_view s, std::size_t chars);

// Unicode classes in the sense of the categories: white space (Zs, Zl, Zp and
// the ASCII/C1 separators), decimal digits (Nd), letters (L*) or numbers (N*).
bool is_space(char32_t c);
bool is_decimal(char32_t c);
bool is_alnum(char32_t c);  // letter or any number

std::string to_lower(std::string_view s);
// The lower case of one code point (Unicode's simple mapping).
char32_t lower(char32_t c);

// Unicode white space removed from both ends / the start / the end.
std::string_view trim(std::string_view s);
std::string_view trim_left(std::string_view s);
std::string_view trim_right(std::string_view s);

bool is_blank(std::string_view s);
// Whether `needle` occurs in `text`, byte for byte (memmem, on every system).
bool contains(std::string_view text, std::string_view needle);

}  // namespace velkin::utf8
