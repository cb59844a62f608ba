#include "velkin/util/utf8.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <random>
#include <string>
#include <vector>

namespace u = velkin::utf8;

namespace {

// Lower-casing one code point at a time, the slow and obvious way.
std::string lower_by_code_point(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = u::next(s, i);
        u::append(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
    return out;
}

}  // namespace

// The fast paths (ASCII, the two-byte table) agree with utf8proc on every
// code point, including the ones whose lower case needs more bytes.
TEST(Utf8, LowerCaseAgreesWithUnicodeOnEveryCodePoint) {
    std::string all;
    for (char32_t c = 1; c <= 0x10FFFF; ++c)
        if (c < 0xD800 || c > 0xDFFF) u::append(all, c);
    EXPECT_EQ(u::to_lower(all), lower_by_code_point(all));
    EXPECT_EQ(u::to_lower("НаСтРоЙ ДОСТУПА Ⱥ İ"), "настрой доступа ⱥ i");
    // Invalid bytes become U+FFFD one byte at a time, truncated sequences too.
    std::string bad = "A\xC3\x80\xC3\xFF\xE2\x82Z\xF0\x9F\x98\x80\xC0\xAF";
    EXPECT_EQ(u::to_lower(bad), lower_by_code_point(bad));
    // Output longer than the input: many two-byte letters whose lower case takes three.
    std::string grow;
    for (int i = 0; i < 1000; ++i) grow += "\xC8\xBA";  // Ⱥ
    EXPECT_EQ(u::to_lower(grow), lower_by_code_point(grow));
}

// Random texts weighted towards the bytes the eight-byte check handles, and
// towards the ways they go wrong, agree with a check one character at a time.
TEST(Utf8, ValidityAgreesWithDecodingCharacterByCharacter) {
    auto by_char = [](std::string_view s) {
        for (std::size_t i = 0; i < s.size();) {
            std::size_t before = i;
            if (u::next(s, i) == u::REPLACEMENT && i == before + 1) return false;
        }
        return true;
    };
    const std::vector<std::string> pieces = {"a", " ", "ж", "Ё", "é", "\xD0", "\x90", "\xC1\x81", "\xC0\x80",
                                             "€", "\xE2\x82", "😀", "\xF0\x9F\x98", "\xFF", "\xDF\xBF"};
    std::mt19937 rng(11);
    int valid = 0;
    for (int n = 0; n < 20000; ++n) {
        std::string t;
        int len = static_cast<int>(rng() % 24);
        // Mostly well-formed pieces, so that long valid runs cross word boundaries.
        for (int k = 0; k < len; ++k) {
            std::size_t pick = rng() % 10 < 8 ? rng() % 5 : rng() % pieces.size();
            t += pieces[pick];
        }
        bool expect = by_char(t);
        valid += expect;
        ASSERT_EQ(u::is_valid(t), expect) << t;
    }
    EXPECT_GT(valid, 2000);
    EXPECT_LT(valid, 18000);
}

TEST(Utf8, ValidityAcrossTheAsciiFastPath) {
    struct Case {
        std::string text;
        bool valid;
    };
    const std::string ascii(13, 'a');
    const Case cases[] = {
        {"", true},
        {ascii, true},
        {ascii + "\xD0\x9F" + ascii, true},
        {ascii + "\xD0" + ascii, false},      // lead byte without continuation
        {ascii + ascii + "\x80", false},      // lone continuation after a long ASCII run
        {"\xE0\x80\xAF" + ascii, false},      // overlong
        {ascii + "\xED\xA0\x80", false},      // surrogate
        {ascii + "\xF4\x90\x80\x80", false},  // past U+10FFFF
        {ascii + "\xF0\x9F\x98\x80" + ascii, true},
        {std::string("1234567\xD0\x9F"), true},  // a character across the 8-byte boundary
        {std::string("1234567\xD0"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(u::is_valid(c.text), c.valid) << c.text;
        EXPECT_EQ(u::is_valid(u::sanitize(c.text)), true) << c.text;
    }
}
