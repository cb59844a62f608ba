// Inline tokens: the five constructs, their edge cases, and the fast
// tokenizer checked against a plain reading of the rules on many texts.
#include <gtest/gtest.h>

#include <random>

#include "velkin/blocks/blocks.h"

namespace vb = velkin::blocks;

namespace {

// Tokens in a short notation: "a" text, `x` code, strong[..], em[..],
// link(href)[..], image(alt|src).
std::string show(const std::vector<vb::Inline>& tokens) {
    // Children are rendered by calling show again, so nesting in the token tree appears as nesting
    // of brackets, and an empty list renders as an empty string: "****" comes out as strong[].
    std::string out;
    for (const auto& t : tokens) {
        // A space goes in only after something has been written, so a single token has no padding
        // and the expected strings can be compared exactly.
        if (!out.empty()) out += ' ';
        switch (t.type) {
            case vb::InlineType::text: out += '"' + t.text + '"'; break;
            case vb::InlineType::code: out += '`' + t.text + '`'; break;
            case vb::InlineType::strong: out += "strong[" + show(t.children) + "]"; break;
            case vb::InlineType::em: out += "em[" + show(t.children) + "]"; break;
            case vb::InlineType::link: out += "link(" + t.href + ")[" + show(t.children) + "]"; break;
            case vb::InlineType::image: out += "image(" + t.alt + "|" + t.src + ")"; break;
        }
    }
    return out;
}

// The tokenizing rules read literally: every search runs to the end of the
// text. Slow on hostile input, and the reference the fast tokenizer must match.
std::vector<vb::Inline> reference(std::string_view s) {
    std::vector<vb::Inline> out;
    std::string buf;
    // Plain characters gather in buf until a construct is recognised. Each branch flushes before
    // pushing its own token, otherwise the text in front would land behind it. An empty buffer
    // adds no token, so adjacent constructs have no empty text between them.
    auto flush = [&] {
        if (!buf.empty()) out.push_back(vb::Inline{vb::InlineType::text, buf, "", "", "", {}});
        buf.clear();
    };
    std::size_t i = 0;
    while (i < s.size()) {
        // The longest marker is tried first. Without a closing "***" control falls through to
        // "**": in "***a**" the search from 2 finds the closer at 4, the inner slice is "*a", and
        // the result is strong["*a"]. substr cuts itself short at the end of the text, so no
        // length check is needed.
        if (s.substr(i, 3) == "***") {
            auto q = s.find("***", i + 3);
            if (q != std::string_view::npos) {
                vb::Inline em{vb::InlineType::em, "", "", "", "", reference(s.substr(i + 3, q - i - 3))};
                flush();
                out.push_back(vb::Inline{vb::InlineType::strong, "", "", "", "", {em}});
                i = q + 3;
                continue;
            }
        }
        // The search starts right after the opener, so the closer may touch it: "****" finds it at
        // 2, takes an empty slice and moves i to 4.
        if (s.substr(i, 2) == "**") {
            auto q = s.find("**", i + 2);
            if (q != std::string_view::npos) {
                flush();
                out.push_back(vb::Inline{vb::InlineType::strong, "", "", "", "", reference(s.substr(i + 2, q - i - 2))});
                i = q + 2;
                continue;
            }
        }
        if (s[i] == '*' || s[i] == '_') {
            // The result is signed because -1 means no closer, so it is tested before the casts
            // below. This function and read_link_at come from the library rather than being
            // restated here, which is why each has its own test further down.
            auto j = vb::find_em_close(s, i);
            if (j >= 0) {
                flush();
                out.push_back(vb::Inline{vb::InlineType::em, "", "", "", "",
                                         reference(s.substr(i + 1, static_cast<std::size_t>(j) - i - 1))});
                i = static_cast<std::size_t>(j) + 1;
                continue;
            }
        }
        // Code content is copied as it stands and not tokenized again, so the stars in `a*b*c`
        // stay plain characters.
        if (s[i] == '`') {
            auto q = s.find('`', i + 1);
            if (q != std::string_view::npos) {
                flush();
                out.push_back(vb::Inline{vb::InlineType::code, std::string(s.substr(i + 1, q - i - 1)), "", "", "", {}});
                i = q + 1;
                continue;
            }
        }
        // Images are tried before links. In the other order the "!" would be buffered as text and
        // the rest taken for a link. The alt text stays a plain string, while link text is
        // tokenized again.
        if (s[i] == '!' && i + 1 < s.size() && s[i + 1] == '[') {
            if (auto l = vb::read_link_at(s, i + 1)) {
                flush();
                out.push_back(vb::Inline{vb::InlineType::image, "", "", l->text, l->href, {}});
                i = l->next;
                continue;
            }
        }
        if (s[i] == '[') {
            if (auto l = vb::read_link_at(s, i)) {
                flush();
                out.push_back(vb::Inline{vb::InlineType::link, "", l->href, "", "", reference(l->text)});
                i = l->next;
                continue;
            }
        }
        // A marker that opens nothing is kept as text, and moving on by one byte guarantees the
        // loop ends. Every marker is ASCII, so the bytes of a multi-byte letter pass through here
        // one by one and stay together.
        buf += s[i++];
    }
    flush();
    return out;
}

struct TokenCase {
    std::string src;
    std::string tokens;
};

// The raw strings use the ~ delimiter because the expected notation itself contains a parenthesis
// followed by a quote. In the last case, "*a**b*", emphasis closes at the second star of the pair,
// index 3, so the inner text is "a*" and "b*" is left over.
const TokenCase TOKEN_CASES[] = {
    {"", ""},
    {"plain text", R"~("plain text")~"},
    {"2 * 3 * 4", R"~("2 * 3 * 4")~"},
    {"file_name_here.txt", R"~("file_name_here.txt")~"},
    {"a _word_ b", R"~("a " em["word"] " b")~"},
    {"_a_b", R"~("_a_b")~"},
    {"**bold**", R"~(strong["bold"])~"},
    {"***both***", R"~(strong[em["both"]])~"},
    {"****", R"~(strong[])~"},
    {"**a *b* c**", R"~(strong["a " em["b"] " c"])~"},
    {"*a **b** c*", R"~(em["a *"] "b** c*")~"},
    {"***a**", R"~(strong["*a"])~"},
    {"*a*", R"~(em["a"])~"},
    {"*a *", R"~("*a *")~"},
    {"*a* *", R"~(em["a"] " *")~"},
    {"`a*b*c`", R"~(`a*b*c`)~"},
    {"``", R"~(``)~"},
    {"`open", R"~("`open")~"},
    {"[t](http://x/(a)b)", R"~(link(http://x/(a)b)["t"])~"},
    {"[t] (x)", R"~("[t] (x)")~"},
    {"[t](x", R"~("[t](x")~"},
    {"[a [b] c](x)", R"~(link(x)["a [b] c"])~"},
    {"[**b**](x)", R"~(link(x)[strong["b"]])~"},
    {R"~(![a\]b\\c](p.png))~", R"~(image(a]b\c|p.png))~"},
    {"![a](p.png)![b](q.png)", R"~(image(a|p.png) image(b|q.png))~"},
    {"!x ![a](p)", R"~("!x " image(a|p))~"},
    {R"~(\*a*)~", R"~("\" em["a"])~"},
    {R"~(\[a](x))~", R"~("\" link(x)["a"])~"},
    {R"~([a\](x))~", R"~("[a\](x)")~"},
    {R"~([a\\](x))~", R"~(link(x)["a\"])~"},
    {"[![i](p)](x)", R"~(link(x)[image(i|p)])~"},
    {"_слово_ и_так_", R"~(em["слово"] " и_так_")~"},
    {"*a**b*", R"~(em["a*"] "b*")~"},
};

}  // namespace

// Ensures each construct and each documented edge case tokenizes as written.
TEST(Inlines, TokenizeCases) {
    // Both tokenizers are held to the table, so the random comparisons below rest on a reference
    // that has itself been checked.
    for (const auto& c : TOKEN_CASES) {
        EXPECT_EQ(show(vb::tokenize_inline(c.src)), c.tokens) << "input: " << c.src;
        EXPECT_EQ(show(reference(c.src)), c.tokens) << "reference, input: " << c.src;
    }
}

// Ensures the cursors and bracket tables give exactly the answers of the
// rules read literally, nested slices and their edges included.
TEST(Inlines, FastTokenizerMatchesRules) {
    // Stars and underscores are listed twice to be drawn more often, and the ready-made pairs and
    // link make complete constructs likely even in short texts.
    const std::vector<std::string> alphabet = {"*", "*", "_", "_", "`", "!", "[", "]", "(", ")", "\\",
                                               " ", "a", "b", "ж", "**", "***", "[x](y)"};
    // A fixed seed gives the same texts on each run, so a failing input can be reproduced.
    std::mt19937 rng(7);
    for (int n = 0; n < 20000; ++n) {
        std::string s;
        // The length counts pieces, 0 to 23, not bytes; zero covers the empty text.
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
