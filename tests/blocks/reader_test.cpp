// The Markdown reader beyond its page cases (tests/cases/blocks/read-*.txt):
// the line tests, the front matter and the reader's promise to keep all text.
#include <gtest/gtest.h>

#include <random>

#include "velkin/blocks/blocks.h"

namespace vb = velkin::blocks;

TEST(Reader, Lines) {
    using L = std::vector<std::string>;
    EXPECT_EQ(vb::as_lines(""), L{""});
    EXPECT_EQ(vb::as_lines("a\n"), (L{"a", ""}));
    // CRLF is one break and a lone CR is another; the final break leaves an empty last line.
    EXPECT_EQ(vb::as_lines("a\r\n\rb\r"), (L{"a", "", "b", ""}));
    // The common indent is 4: the blank line does not count towards it and, being shorter, becomes
    // empty. With an unindented line, or with blank lines alone, the input comes back unchanged.
    EXPECT_EQ(vb::dedent({"    a", "  ", "      b"}), (L{"a", "", "  b"}));
    EXPECT_EQ(vb::dedent({"a", "   ", "  b"}), (L{"a", "   ", "  b"}));
    EXPECT_EQ(vb::dedent({"  ", ""}), (L{"  ", ""}));
    EXPECT_EQ(vb::trim_trailing_blank({"a", "", "\u00a0"}), L{"a"});
    // The count stops at the tab, so the space behind it adds nothing.
    EXPECT_EQ(vb::indent_of("  \t x"), 2u);
}

// Each line has two answers: whether it opens a block, and whether it needs a backslash to be
// written as paragraph text. They differ for ---, which opens no block yet needs the escape, and
// for a block start that already has backslashes before it.
TEST(Reader, LineTests) {
    struct {
        std::string line;
        bool starts, escape;
    } cases[] = {
        {"# x", true, true},          {"####### x", false, false}, {"  ```", true, true},      {"::: tip", true, true},
        {":::", true, true},          {"::: danger", false, false}, {"- x", true, true},       {"10) x", true, true},
        {"  | a", true, true},        {"---", false, true},        {"--- \u00a0", false, true}, {" ---", false, false},
        {"----", false, false},       {"\\\\# x", false, true},    {"\\word", false, false},  {"plain", false, false},
        {"\u00a0- x", false, false},  {"-\u00a0x", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vb::starts_block(c.line), c.starts) << "input: " << c.line;
        EXPECT_EQ(vb::needs_escape(c.line), c.escape) << "input: " << c.line;
    }
    // One backslash comes off in front of a block start; before an ordinary word it belongs to the
    // text.
    EXPECT_EQ(vb::unescape_start("\\\\# x"), "\\# x");
    EXPECT_EQ(vb::unescape_start("\\word"), "\\word");
    EXPECT_TRUE(vb::is_blank(" \t\u2003\u3000"));
    EXPECT_FALSE(vb::is_blank(" \u200b"));
}

TEST(Reader, FrontMatterEntryPoints) {
    // The second value is the index of the first body line, 3 here, behind both fences. Without a
    // closing fence it is 0, so the whole text counts as body.
    auto [meta, start] = vb::read_front({"  ---  ", "a: 'x'", "---", "body"});
    EXPECT_EQ(meta.dump(), R"({"a":"x"})");
    EXPECT_EQ(start, 3u);
    EXPECT_EQ(vb::read_front({"---", "a: b"}).second, 0u);
    EXPECT_EQ(vb::read_front({}).second, 0u);

    // Line breaks in the body come out as LF, and the blank line behind the closing fence is kept.
    auto [m2, body] = vb::split_front("---\r\norder: 3\r\n---\r\n\r\nText\r\n");
    EXPECT_EQ(m2.dump(), R"({"order":3})");
    EXPECT_EQ(body, "\nText\n");
    EXPECT_EQ(vb::split_front("---\na: b\n---").second, "");
    EXPECT_EQ(vb::split_front("no front\n").second, "no front\n");
    EXPECT_EQ(vb::read_meta("---\ntitle: \"a: b\"\n---\n").dump(), R"({"title":"a: b"})");

    // In double quotes the escaped quote is undone but the double backslash stays double. In
    // single quotes a backslash is an ordinary character, and a quote without its partner is kept.
    EXPECT_EQ(vb::unquote_meta("\"a\\\"b\\\\\""), "a\"b\\\\");
    EXPECT_EQ(vb::unquote_meta("'a\\'"), "a\\");
    EXPECT_EQ(vb::unquote_meta("\""), "\"");
    EXPECT_EQ(vb::unquote_meta("\"a'"), "\"a'");
}

// Front matter is not recognised in a fragment: the fences and the line between them join into one
// paragraph, with spaces for the line breaks.
TEST(Reader, ParseBlocksOfFragment) {
    auto blocks = vb::parse_blocks({"---", "a: b", "---", "", "# h"});
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].text, "--- a: b ---");
    EXPECT_EQ(blocks[1].type, vb::BlockType::heading);
}

// A list comes back only when images and blanks fill the whole text; empty text gives no value
// rather than an empty list. The expected pairs hold the source first, then the alt text.
TEST(Reader, ImagesOf) {
    auto imgs = vb::images_of(" ![a](x) \u00a0![](y) ");
    ASSERT_TRUE(imgs);
    EXPECT_EQ(*imgs, (std::vector<vb::Image>{{"x", "a"}, {"y", ""}}));
    for (std::string t : {"", "  ", "![a](x) b", "![a](x", "!![a](x)", "*![a](x)*", "[a](x)"})
        EXPECT_FALSE(vb::images_of(t)) << "input: " << t;
}

// Ensures nesting past the bound neither overflows the stack nor loses text:
// the innermost groups are kept as one raw block.
TEST(Reader, DeepNestingBecomesRaw) {
    const int n = 3000;
    std::string text;
    for (int k = 0; k < n; ++k) text += "::: note\n";
    text += "core\n";
    for (int k = 0; k < n; ++k) text += ":::\n";
    auto page = vb::parse(text);
    const vb::Block* b = &page.blocks.at(0);
    int depth = 0;
    // Goes down through the single child of each callout and stops at the first block of another
    // type.
    while (b->type == vb::BlockType::callout) {
        ASSERT_EQ(b->blocks.size(), 1u);
        b = &b->blocks[0];
        ++depth;
    }
    EXPECT_GT(depth, 8);
    EXPECT_LT(depth, 100);
    ASSERT_EQ(b->type, vb::BlockType::raw);
    EXPECT_NE(b->text.find("core"), std::string::npos);
}

// Ensures no text is lost: every non-blank line of a random page carries a
// tag, and every tag shows up somewhere in the model.
TEST(Reader, KeepsEveryLine) {
    // The @ marks where a tag goes; shapes without it are blank or pure syntax, so the test does
    // not look for them in the model.
    const std::vector<std::string> shapes = {
        "",       "  ",     "- @",    "1. @",    "  - @",  "    @",   "@",          "# @",     "### @",
        "| @ |",  "|---|",  "|:-:|",  "```",     "````@",  "::: note", ":::",      "::: tip", "\\# @",
        "  ```",  "--- @",  "![@](x)", "@ ![a](b)", "::: @", "٣. @",    "        * @",
    };
    std::mt19937 rng(11);
    for (int n = 0; n < 3000; ++n) {
        std::string text = "start\n";
        std::vector<std::string> tags;
        std::size_t lines = 1 + rng() % 30;
        for (std::size_t k = 0; k < lines; ++k) {
            std::string line = shapes[rng() % shapes.size()];
            if (auto at = line.find('@'); at != std::string::npos) {
                // The closing x keeps one tag from matching inside another: t1 would be found in
                // t12, but t1x is not found in t12x.
                std::string tag = "t" + std::to_string(k) + "x";
                line.replace(at, 1, tag);
                tags.push_back(tag);
            }
            // About one line in eight ends in CRLF, so a page can mix both kinds of break.
            text += line + (rng() % 8 ? "\n" : "\r\n");
        }
        // Tags are ASCII letters and digits, which JSON escaping leaves unchanged, so a plain
        // search of the dump finds them.
        std::string model = vb::to_json(vb::parse(text)).dump();
        for (const auto& tag : tags) ASSERT_NE(model.find(tag), std::string::npos) << "tag " << tag << "\ninput:\n" << text;
    }
}

// The name of each listed type must lead back to that type; the lookup is case-sensitive and gives
// no value for an empty name.
TEST(Reader, BlockTypeNames) {
    for (auto t : {vb::BlockType::heading, vb::BlockType::paragraph, vb::BlockType::figure, vb::BlockType::code,
                   vb::BlockType::table, vb::BlockType::callout, vb::BlockType::list, vb::BlockType::raw})
        EXPECT_EQ(vb::block_type_of(vb::block_type_name(t)), t);
    EXPECT_FALSE(vb::block_type_of("Heading"));
    EXPECT_FALSE(vb::block_type_of(""));
}
