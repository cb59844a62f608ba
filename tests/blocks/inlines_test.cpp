// Inline tokens beyond their cases (tests/cases/blocks/inline-*.txt): the fast
// tokenizer checked against a plain reading of the rules on many texts.
#include <gtest/gtest.h>

#include <random>

#include "tests/blocks/inline_rules.h"
#include "velkin/blocks/blocks.h"

namespace vb = velkin::blocks;
using velkin::testing::reference;
using velkin::testing::show;

// Ensures the cursors and bracket tables give exactly the answers of the
// rules read literally, nested slices and their edges included.
TEST(Inlines, FastTokenizerMatchesRules) {
    const std::vector<std::string> alphabet = {"*", "*", "_", "_", "`", "!", "[", "]", "(", ")", "\\",
                                               " ", "a", "b", "ж", "**", "***", "[x](y)"};
    std::mt19937 rng(7);
    for (int n = 0; n < 20000; ++n) {
        std::string s;
        std::size_t len = rng() % 24;
        for (std::size_t k = 0; k < len; ++k) s += alphabet[rng() % alphabet.size()];
        ASSERT_EQ(show(vb::tokenize_inline(s)), show(reference(s))) << "input: " << s;
    }
    // Texts long enough that bracket walks outgrow the short walk and the
    // tokenizer turns to its bracket table.
    const std::vector<std::string> brackets = {"[", "[", "]", "]", "(", ")", "\\", "\\[", "*", "a", "![", " "};
    for (int n = 0; n < 1500; ++n) {
        std::string s;
        std::size_t len = 200 + rng() % 400;
        for (std::size_t k = 0; k < len; ++k) s += brackets[rng() % brackets.size()];
        ASSERT_EQ(show(vb::tokenize_inline(s)), show(reference(s))) << "input: " << s;
    }
    // Variable tokens among the other constructs, escaped and not.
    const std::vector<std::string> vars = {"{{", "}}", "{{a}}", "{{a:b}}", "\\", "\\", "{", "}", ":", "a", "_",
                                           "*", "`", "[", "](x)", " ", "ж", "-", "1"};
    for (int n = 0; n < 20000; ++n) {
        std::string s;
        std::size_t len = rng() % 16;
        for (std::size_t k = 0; k < len; ++k) s += vars[rng() % vars.size()];
        ASSERT_EQ(show(vb::tokenize_inline(s)), show(reference(s))) << "input: " << s;
    }
}

// Ensures a text written with its token shapes escaped reads back as exactly
// that text, in running text and as a title, and that tokens resolve there.
TEST(Inlines, EscapedVariablesReadBackAsText) {
    const std::vector<std::string> parts = {"{{", "}}", "{{a}}", "{{ж:род}}", "\\", "\\", "{", "}", ":", "a", " ", "-"};
    std::mt19937 rng(11);
    auto none = [](std::string_view, std::string_view) -> std::optional<std::string> { return "!"; };
    for (int n = 0; n < 5000; ++n) {
        std::string s;
        std::size_t len = rng() % 12;
        for (std::size_t k = 0; k < len; ++k) s += parts[rng() % parts.size()];
        std::string written = vb::escape_vars(s);
        auto tokens = vb::tokenize_inline(written);
        ASSERT_EQ(show(tokens), s.empty() ? "" : show({vb::Inline{vb::InlineType::text, s, "", "", "", {}}}))
            << "text: " << s << " written: " << written;
        ASSERT_EQ(vb::resolve_plain(written, none), s) << "text: " << s;
    }
    auto value = [](std::string_view name, std::string_view form) -> std::optional<std::string> {
        if (name == "p" && form.empty()) return "Планер";
        if (name == "p" && form == "род") return "Планера";
        return std::nullopt;
    };
    EXPECT_EQ(vb::resolve_plain("О {{p}}: нет {{p:род}}, {{q}}, \\{{p}}, \\\\{{p}}", value),
              "О Планер: нет Планера, {{q}}, {{p}}, \\Планер");
    EXPECT_EQ(vb::resolve_markup("**{{p}}** `{{p}}` \\{{p}} [{{p:род}}](x.md) {{q}}", value),
              "**Планер** `{{p}}` {{p}} [Планера](x.md) {{q}}");
}

// Ensures the walks behind the tokenizer's tables switch over correctly
// when a link is longer than the short walk.
TEST(Inlines, LongLinksMatchRules) {
    // Three hundred characters in both the text and the target make each half of a link long on
    // its own.
    std::string inner(300, 'x');
    // The inputs are a plain link, one with a nested link and balanced parentheses, one inside
    // emphasis, one whose first "]" is escaped so the text runs on to the second, and one without
    // the final ")", which must not become a link.
    for (std::string s : {"[" + inner + "](" + inner + ")", "[" + inner + "[a](b)](" + inner + "(c))",
                          "*[" + inner + "](" + inner + ")*", "[" + inner + "\\](x)](y)", "[" + inner + "](" + inner}) {
        EXPECT_EQ(show(vb::tokenize_inline(s)), show(reference(s))) << "input: " << s;
    }
}

TEST(Inlines, ReadLinkAt) {
    auto l = vb::read_link_at("see [a \\] b](u(1)) x", 4);
    // Stops the test here on failure, since the lines below dereference the result.
    ASSERT_TRUE(l);
    EXPECT_EQ(l->text, "a ] b");
    EXPECT_EQ(l->href, "u(1)");
    // The opening bracket is at 4, the closing parenthesis at 17, so next is 18, the first byte
    // after the link.
    EXPECT_EQ(l->next, 18u);
    EXPECT_FALSE(vb::read_link_at("[a](b", 0));
    EXPECT_FALSE(vb::read_link_at("[a]b", 0));
    EXPECT_FALSE(vb::read_link_at("x[a](b)", 0));
    // A start offset past the end, 9 in a text of six bytes, is answered with no link.
    EXPECT_FALSE(vb::read_link_at("[a](b)", 9));
}

TEST(Inlines, FindEmClose) {
    struct {
        std::string src;
        std::size_t i;
        // Byte index of the closing marker, or -1. Bytes matter for the Cyrillic letter, which
        // takes two: in "_a_ж_" the underscore at 2 touches a letter on its right and is passed
        // over, and the closer is at 5.
        std::ptrdiff_t close;
    } cases[] = {
        {"*a*", 0, 2},        {"* a*", 0, -1},        {"**a*", 0, -1}, {"*a**b*", 0, 3}, {"*a *b*", 0, 5},
        {"_a_b_", 0, 4},      {"x_a_", 1, -1},        {"ж_a_", 2, -1}, {" _a_", 1, 3},   {"*", 0, -1},
        {"_a_ж_", 0, 5},      {"a", 0, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(vb::find_em_close(c.src, c.i), c.close) << "input: " << c.src << " at " << c.i;
}

TEST(Inlines, WordsAndHelpers) {
    EXPECT_TRUE(vb::is_word(U'ж'));
    EXPECT_TRUE(vb::is_word(U'٣'));
    EXPECT_TRUE(vb::is_word(U'_'));
    EXPECT_FALSE(vb::is_word(U'-'));
    // An empty view holds no character and so counts as no word.
    EXPECT_FALSE(vb::is_word(std::string_view()));
    EXPECT_TRUE(vb::is_word(std::string_view("я")));
    // The backslash goes and the character after it stays, for "d" as well as for a bracket or a
    // backslash. The last backslash has nothing after it and is kept.
    EXPECT_EQ(vb::unescape_brackets(R"(a\]b\\c\d\)"), R"(a]b\cd\)");
    // Text is gathered from inside strong, code, link and emphasis, but an image adds nothing, not
    // even its alt text, so the result ends with the space before it.
    EXPECT_EQ(vb::plain_text(vb::tokenize_inline("**a** `b` [c *d*](x) ![e](f)")), "a b c d ");
    EXPECT_EQ(vb::plain_text(vb::tokenize_inline("[![i](p)](x)")), "");
}

// Ensures hostile nesting neither overflows the stack nor drops text: past
// the depth bound the inner text is kept as plain text.
TEST(Inlines, DeepNestingKeepsText) {
    std::string s;
    const int n = 3000;
    // Each level contributes an opening bracket and an escaped star, and the second loop adds a
    // matching "](x)", so the brackets balance and the whole text is one link.
    for (int k = 0; k < n; ++k) s += "[\\*";
    s += "core";
    for (int k = 0; k < n; ++k) s += "](x)";
    auto tokens = vb::tokenize_inline(s);
    std::string plain = vb::plain_text(tokens);
    // The word sits at the innermost level, so finding it shows that the text beyond the bound was
    // kept.
    EXPECT_NE(plain.find("core"), std::string::npos);
    EXPECT_EQ(tokens.size(), 1u);
}
