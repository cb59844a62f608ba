// Titles become addresses the same way everywhere, and every address that
// slugify gives is one that slug_ok accepts.
#include "velkin/projects/slug.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using velkin::projects::anchor;
using velkin::projects::MAX_SLUG;
using velkin::projects::slug_ok;
using velkin::projects::slugify;

struct SlugCase {
    std::string in;
    std::string fallback;
    std::string want;
};

TEST(Slugify, Table) {
    // A run of characters with no Latin form becomes one hyphen, and hyphens at the ends are
    // dropped, so "Ünïcödé" leaves "n-c-d". The hard and soft signs vanish without a hyphen:
    // "Объём" gives "obem", and "ъ ь" leaves nothing, so the fallback is used.
    const SlugCase cases[] = {
        {"Руководство пользователя", "page", "rukovodstvo-polzovatelya"},
        {"Мой раздел", "page", "moy-razdel"},
        {"Щука и ёж", "page", "schuka-i-ezh"},
        {"ЩУКА И ЁЖ", "page", "schuka-i-ezh"},
        {"Объём", "page", "obem"},
        {"ъ ь", "page", "page"},
        {"Hello, World! 2.0", "page", "hello-world-2-0"},
        {"Café", "page", "caf"},
        {"!!!", "page", "page"},
        {"!!!", "document", "document"},
        {"", "page", "page"},
        {"  -- a --  ", "page", "a"},
        {"Цыплёнок_жареный", "page", "tsyplenok-zharenyy"},
        {"Эхо  юла\tя\nщи", "page", "eho-yula-ya-schi"},
        {"Ünïcödé ελληνικά 日本語", "page", "n-c-d"},
        {"snake_case-и-kebab", "page", "snake-case-i-kebab"},
        {"\xff\xfe bad utf8 \xc0", "page", "bad-utf8"},
        {"Version 1.2.3", "page", "version-1-2-3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(slugify(c.in, c.fallback), c.want)
            << "input: " << c.in << " fallback: " << c.fallback;
    }
}

TEST(Slugify, CutsToMaxWithoutTrailingHyphen) {
    // 57 letters, then a word: the 58th character is the hyphen between them.
    std::string a57(57, 'a');
    // The full slug would have 59 characters. Cut to MAX_SLUG, which is 58, it ends in the hyphen,
    // so hyphens must be trimmed after the cut as well as before it.
    EXPECT_EQ(slugify(a57 + " b"), a57) << "input: " << a57 << " b";
    std::string a58(58, 'a');
    EXPECT_EQ(slugify(a58 + " b"), a58);
    EXPECT_EQ(slugify(std::string(500, 'x')), std::string(MAX_SLUG, 'x'));
    std::string many;
    for (int i = 0; i < 20000; ++i) many += "Очень длинное название ";
    std::string s = slugify(many);
    // A bound and not an exact length, because a cut that lands on a hyphen leaves a shorter slug.
    EXPECT_LE(s.size(), MAX_SLUG);
    EXPECT_TRUE(slug_ok(s)) << s;
}

TEST(Slugify, ResultAlwaysValid) {
    // Only validity is checked here, not the exact slug. "\xe2\x80" is a three-byte character cut
    // short, and the NULs are built by count because a literal would end at the first one.
    const std::string inputs[] = {
        "-",
        "—",
        "a-",
        "ъ-a-ъ",
        std::string(58, '-') + "a",
        "a" + std::string(100, '!') + "b",
        std::string(57, 'a') + "ъ-b",
        "\t\n",
        "İstanbul",
        "ß",
        "\xe2\x80",
        std::string(3, '\0'),
    };
    for (const auto& in : inputs) {
        std::string s = slugify(in);
        EXPECT_TRUE(slug_ok(s)) << "input: " << in << " slug: " << s;
    }
}

TEST(Anchor, Table) {
    struct Case {
        std::string in, sep, want;
    };
    // Entities are decoded before the letters are converted; otherwise "Шаг&nbsp;1" would give
    // "shag-nbsp-1". An empty separator joins the words, and "section" is the answer when no
    // letter or digit is left.
    const Case cases[] = {
        {"Шаг&nbsp;1", "-", "shag-1"},
        {"A &amp; B", "-", "a-b"},
        {"&lt;b&gt;Жирный&lt;/b&gt;", "-", "b-zhirnyy-b"},
        {"—", "-", "section"},
        {"", "-", "section"},
        {"&amp;", "-", "section"},
        {"Как настроить доступ", "_", "kak_nastroit_dostup"},
        {"Привет мир", "", "privetmir"},
        {"Установка &#x41;PI", "-", "ustanovka-api"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(anchor(c.in, c.sep), c.want) << "input: " << c.in << " separator: " << c.sep;
    }
}

TEST(Anchor, NeverCut) {
    std::string heading;
    for (int i = 0; i < 20; ++i) heading += "слово ";  // 100+ characters of words
    std::string a = anchor(heading);
    // Twenty words of five letters with 19 hyphens make 119 characters. MAX_SLUG + 1 is 59, the
    // longest slug_ok accepts, so an anchor need not be a valid slug.
    EXPECT_GT(a.size(), MAX_SLUG + 1);
    EXPECT_EQ(a.substr(0, 12), "slovo-slovo-");
    EXPECT_NE(a.back(), '-');
}

// Windows' device names never become a folder or file name.
TEST(Slugify, AvoidsWindowsDeviceNames) {
    for (const char* title : {"Con", "NUL", "aux", "Com1", "LPT3"}) {
        std::string s = slugify(title, "page");
        EXPECT_TRUE(slug_ok(s)) << title << " -> " << s;
        // Letter case does not matter: "Con" becomes "con-1", a name that slug_ok accepts where it
        // refuses "con".
        EXPECT_EQ(s.substr(s.size() - 2), "-1") << s;
    }
    EXPECT_EQ(slugify("Консоль", "page"), "konsol");
}

TEST(SlugOk, AcceptsAndRefuses) {
    // The check is wider than what slugify makes: it lets through double hyphens and 59
    // characters, one more than MAX_SLUG.
    const std::string accepted[] = {
        "a", "a-b", "a--b", "0", "start", std::string(59, 'a'), "9-" + std::string(57, 'z'), "console", "com",
        "nul-1"};
    // Line breaks at either end catch a check that looks at a single line. Slashes, backslashes
    // and ".." could lead to another folder once the slug is used in a path. Device names are
    // refused only as the whole slug, since "console" and "com" pass.
    const std::string refused[] = {
        "",    "-a", "a-",  "A",   "a_b", "a\n", "\na", std::string(60, 'a'),
        "a b", "ы",  "a.b", "a/b", "..", "a\\b", "..\\x", "con", "nul", "aux", "prn", "com1", "lpt9"};
    for (const auto& s : accepted) EXPECT_TRUE(slug_ok(s)) << "should accept: " << s;
    for (const auto& s : refused) EXPECT_FALSE(slug_ok(s)) << "should refuse: [" << s << "]";
}

}  // namespace
