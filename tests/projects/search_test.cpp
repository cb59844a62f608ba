// Page search: ranks and excerpts, matching across the pieces a page is read
// in, agreement with the flat text, and flattening against its definition.
#include <gtest/gtest.h>

#include <random>

#include "tests/support/project.h"
#include "velkin/projects/search.h"
#include "velkin/util/regex.h"
#include "velkin/util/utf8.h"

namespace fs = std::filesystem;
using namespace velkin::projects;
using velkin::json;
using velkin::testing::TempProject;

namespace {

// A project with one document opened and no pages; pages are written by the test.
struct Open : TempProject {
    Open() { without_pages(); }
};

// The last `chars` characters of s.
std::string_view utf8_tail(std::string_view s, std::size_t chars) {
    return s.substr(velkin::utf8::offset_of(s, velkin::utf8::length(s) - chars));
}

}  // namespace

// Search: ranks, excerpt choice, character-based windows, link targets unseen.
TEST(Search, RanksAndExcerpts) {
    Open o;
    std::string filler(455, 'x');
    o.write("start", "access",
            "---\ntitle: Настройка доступа\nsummary: Кто что видит\n---\n\nПро настройку прав.\n");
    o.write("start", "summ",
            "---\ntitle: Другое\nsummary: Настройки почты\n---\n\nНастройка тут тоже.\n");
    o.write("start", "body", "---\ntitle: Третье\n---\n\n0123456789настрой " + filler + "\n");
    o.write("start", "link",
            "---\ntitle: Ссылки\n---\n\n[текст](nastroy.md) и ![картинка](img/x.png)\n");
    o.write("start", "onlytitle", "---\ntitle: Настроить\n---\n\nничего\n");
    EXPECT_TRUE(search_pages(" н ").empty());
    json r = search_pages("НаСтРой");
    ASSERT_EQ(r.size(), 3u) << r.dump();
    EXPECT_EQ(r[0]["slug"], "access");
    EXPECT_EQ(r[0]["rank"], 3);
    EXPECT_EQ(r[0]["snippet"]["match"], "настрой");
    EXPECT_EQ(r[0]["snippet"]["before"], "Про ");
    EXPECT_EQ(r[0]["icon"], "start");
    EXPECT_EQ(r[1]["slug"], "summ");
    EXPECT_EQ(r[1]["rank"], 2);
    EXPECT_EQ(r[1]["snippet"], json({{"before", ""}, {"match", "Настрой"}, {"after", "ки почты"}}));
    EXPECT_EQ(r[2]["slug"], "body");
    EXPECT_EQ(r[2]["rank"], 1);
    EXPECT_EQ(r[2]["snippet"]["before"], "0123456789");
    std::string after = r[2]["snippet"]["after"];
    EXPECT_EQ(after.substr(after.size() - 3), "…");
    EXPECT_TRUE(search_pages("nastroy").empty());
    EXPECT_EQ(search_pages("картинка").size(), 1u);
    json t = search_pages("настроить");
    EXPECT_EQ(t[0]["slug"], "onlytitle");
    EXPECT_EQ(t[0]["snippet"], json({{"before", ""}, {"match", ""}, {"after", ""}}));
}

// Pages are matched a couple of kilobytes at a time, stopping at the first
// hit: a needle found across the seam between two pieces, or in the text of
// a link past it, is found wherever it falls.
TEST(Search, FindsWhatFallsAcrossThePiecesOfAPage) {
    Open o;
    for (int shift = 2030; shift < 2060; shift += 3) {
        std::string body = std::string(static_cast<std::size_t>(shift), 'a') +
                           " НуЖнОе **слово** дальше " + std::string(3000, 'b') +
                           " [ссылка на раздел](x.md) ё";
        o.write("start", "p" + std::to_string(shift), "---\ntitle: Страница\n---\n\n" + body + "\n");
    }
    o.write(
        "start", "cyr", "---\ntitle: Кириллица\n---\n\n" + [] {
            std::string t;
            for (int i = 0; i < 1500; ++i) t += "ж";  // two-byte characters right up to the seam
            return t + "Щука";
        }() + "\n");
    EXPECT_EQ(search_pages("нужное слово").size(), 10u);
    EXPECT_EQ(search_pages("ссылка на раздел").size(), 10u);
    EXPECT_EQ(search_pages("жщук").size(), 1u);
    // Not as the phrase, which no page holds: only by its words, each on its own.
    json apart = search_pages("слово ссылка");
    ASSERT_EQ(apart.size(), 10u);
    EXPECT_EQ(apart[0]["snippet"]["match"], "слово");

    // Bytes that are not UTF-8 read as U+FFFD, in the header and in the text.
    o.write("start", "bad", "---\ntitle: Плохой \xff\n---\n\nслово\xffзапрет \xD0\n");
    json r = search_pages("слово\uFFFDзапрет \uFFFD");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["title"], "Плохой \uFFFD");
    EXPECT_EQ(r[0]["snippet"]["match"], "слово\uFFFDзапрет \uFFFD");
}

// Whether a page is found by the words of its text agrees with looking in
// its lower-cased flat text, for one-word needles (found without flattening)
// and longer ones, with letters whose lower case is shared by other code
// points (the Kelvin sign, İ, the Ohm sign) and words that links split.
TEST(Search, FoundExactlyWhenTheFlatTextHoldsTheNeedle) {
    Open o;
    const std::vector<std::string> alphabet = {"k",       "K",  "\u212A", "i",  "İ", "ω", "Ω",
                                               "\u2126",  "ж",  "Ж",      "ё",  "Ё", " ", "[",
                                               "](x.md)", "![", "*",      "\n", "a"};
    std::mt19937 rng(3);
    int found = 0;
    for (int n = 0; n < 300; ++n) {
        std::string body;
        int len = 1 + static_cast<int>(rng() % 12);
        for (int k = 0; k < len; ++k) body += alphabet[rng() % alphabet.size()];
        std::string needle;
        int nlen = 2 + static_cast<int>(rng() % 3);
        std::string flat_low = velkin::utf8::to_lower(flatten(body));
        std::size_t chars = velkin::utf8::length(flat_low);
        if (rng() % 2 && chars >= static_cast<std::size_t>(nlen)) {
            // Half of the needles are taken from the page's own flat text.
            std::size_t at = rng() % (chars - static_cast<std::size_t>(nlen) + 1);
            std::size_t a = velkin::utf8::offset_of(flat_low, at);
            needle = flat_low.substr(
                a, velkin::utf8::offset_of(std::string_view(flat_low).substr(a), nlen));
        } else {
            for (int k = 0; k < nlen; ++k) needle += alphabet[rng() % 12];
        }
        needle = velkin::utf8::to_lower(velkin::utf8::trim(needle));
        if (velkin::utf8::length(needle) < 2) continue;
        o.write("start", "r", "---\ntitle: t\n---\n\n" + body + "\n");
        bool expect = velkin::utf8::to_lower(flatten(body)).find(needle) != std::string::npos;
        found += expect;
        ASSERT_EQ(search_pages(needle).size(), expect ? 1u : 0u)
            << "body: " << body << "\nneedle: " << needle;
    }
    EXPECT_GT(found, 10);
}

// Flattening agrees with its definition written as three replacements, on
// hand-picked and random texts made of the characters that matter.
TEST(Search, FlattenMatchesItsDefinition) {
    using velkin::Regex;
    auto reference = [](std::string_view text) {
        static const Regex link(R"(!?\[([^\]]*)\]\([^)]*\))");
        static const Regex marks(R"([#*`>|]+)");
        static const Regex spaces(R"([\s\x{1C}-\x{1F}]+)");
        std::string s = link.replace(text, [](const Regex::Match& m) { return m.str(1); });
        s = marks.replace(s, [](const Regex::Match&) { return std::string(" "); });
        s = spaces.replace(s, [](const Regex::Match&) { return std::string(" "); });
        return std::string(velkin::utf8::trim(s));
    };
    std::vector<std::string> texts = {
        "",
        "   ",
        "[a](b)",
        "![a](b)",
        "!![a](b)",
        "[a]](b)",
        "[[a](b)",
        "[a] (b)",
        "[a](b",
        "[a](b)[c](d)",
        "x[a](b))y",
        "![",
        "[a]\n(b)",
        "[a\nb](c\nd)",
        "# Заголовок\u00A0и\u2028строка",
        "a\x1C\x1D"
        "b",
        "**[ж](x)**",
        std::string(5000, '[') + "](",
        "[" + std::string(5000, ']') + "(",
        std::string(3000, '!') + "[a](",
    };
    const std::vector<std::string> alphabet = {"[",  "]", "(", ")",    "!",      "#",
                                               "*",  "`", ">", "|",    " ",      "\n",
                                               "\t", "a", "я", "\x1E", "\u00A0", "\u3000"};
    std::mt19937 rng(7);
    for (int n = 0; n < 3000; ++n) {
        std::string t;
        int len = static_cast<int>(rng() % 24);
        for (int k = 0; k < len; ++k) t += alphabet[rng() % alphabet.size()];
        texts.push_back(t);
    }
    for (const auto& t : texts) ASSERT_EQ(flatten(t), reference(t)) << t;
}

TEST(Search, FlattenAndSnippetWindows) {
    EXPECT_EQ(
        flatten("## Заголовок\n\n**жирный** `код` > цитата | ячейка [ссылка](a.md) ![alt](b.png)"),
        "Заголовок жирный код цитата ячейка ссылка alt");
    std::string text = std::string(100, 'a') + "ЁЖ" + std::string(100, 'b');
    json s = snippet(text, "ёж");
    EXPECT_EQ(s["before"], "…" + std::string(45, 'a'));
    EXPECT_EQ(s["match"], "ЁЖ");
    EXPECT_EQ(s["after"], std::string(45, 'b') + "…");
    std::string cyr;
    for (int i = 0; i < 130; ++i) cyr += "ж";
    std::string head;
    for (int i = 0; i < 120; ++i) head += "ж";
    EXPECT_EQ(snippet(cyr, "zz")["before"], head);
    // Letters whose lower case is shorter in bytes (İ, the Kelvin sign) must
    // not shift the excerpt: positions count characters.
    std::string shrink;
    for (int i = 0; i < 50; ++i) shrink += "İ\u212A";
    json k = snippet(shrink + "Ключ" + shrink, "ключ");
    EXPECT_EQ(k["match"], "Ключ") << k.dump();
    EXPECT_EQ(k["before"], "…" + std::string(utf8_tail(shrink, 45))) << k.dump();
    EXPECT_EQ(k["after"], std::string(velkin::utf8::prefix(shrink, 45)) + "…") << k.dump();
}
