// The Markdown reader: page text to the block model, case by case, plus the
// line tests, the front matter and the reader's promise to keep all text.
#include <gtest/gtest.h>

#include <random>

#include "velkin/blocks/blocks.h"

namespace vb = velkin::blocks;

namespace {

// Key order does not matter when comparing with an expected model.
nlohmann::json plain(const vb::json& j) { return nlohmann::json::parse(j.dump()); }

// One page and the model it must give; the name only labels a failure.
struct PageCase {
    std::string name;
    std::string text;
    std::string model;  // compact JSON of the page record
};

// Some results need tracing. Heading levels are held to 2 and 3, so "#" gives 2 and "######" gives
// 3. A fence of four backticks is not closed by three but is by five. In "callout scan ignores
// fences" the first ":::" ends the callout although it stands between backtick lines, leaving an
// unclosed fence inside and another after it, both raw. In the "content indent fits" case "text"
// is indented by 3, which matches the content of "a" but not that of "b" at 5, and "deeper"
// follows in the same chunk.
const PageCase PAGE_CASES[] = {
    // Lines and front matter
    {"empty page", "", R"~({"meta":{},"blocks":[]})~"},
    {"front matter", "---\ntitle: Вход\nsummary: кратко\n---\n\nТекст",
     R"~({"meta":{"title":"Вход","summary":"кратко"},"blocks":[{"type":"paragraph","text":"Текст"}]})~"},
    {"front fence without a closer is body text", "---\ntitle: A\n\nText",
     R"~({"meta":{},"blocks":[{"type":"paragraph","text":"--- title: A"},{"type":"paragraph","text":"Text"}]})~"},
    {"blank first line: no front matter", "\n---\na: b\n---\n",
     R"~({"meta":{},"blocks":[{"type":"paragraph","text":"--- a: b ---"}]})~"},
    {"order numbers", "---\norder: 10\n---\n", R"~({"meta":{"order":10},"blocks":[]})~"},
    {"order fraction", "---\norder: 2.5\n---\n", R"~({"meta":{"order":2.5},"blocks":[]})~"},
    {"order exponent stays text", "---\norder: 1e3\n---\n", R"~({"meta":{"order":"1e3"},"blocks":[]})~"},
    {"order in other digits", "---\norder: -٣.٥\n---\n", R"~({"meta":{"order":-3.5},"blocks":[]})~"},
    {"order past 64 bits stays text", "---\norder: 123456789012345678901234567890\n---\n",
     R"~({"meta":{"order":"123456789012345678901234567890"},"blocks":[]})~"},
    {"numeric title stays text", "---\ntitle: 42\n---\n", R"~({"meta":{"title":"42"},"blocks":[]})~"},
    {"quoting", "---\na: \"x \\\"y\\\": z\"\nb: 'p \\\"q'\nc: \"\n---\n",
     R"~({"meta":{"a":"x \"y\": z","b":"p \\\"q","c":"\""},"blocks":[]})~"},
    {"repeated key keeps first place", "---\na: 1\nno colon here\nb: 2\na: 3\n:\n---\n",
     R"~({"meta":{"a":"3","b":"2","":""},"blocks":[]})~"},
    {"CR LF and lone CR", "---\r\ntitle: T\r\n---\r\na\rb\r\n", R"~({"meta":{"title":"T"},"blocks":[{"type":"paragraph","text":"a b"}]})~"},
    {"Unicode blank line splits paragraphs", "a\n\u00a0\u3000 \nb",
     R"~({"meta":{},"blocks":[{"type":"paragraph","text":"a"},{"type":"paragraph","text":"b"}]})~"},
    // Headings
    {"heading levels", "# one\n## two\n#### four\n###### six\n##",
     R"~({"meta":{},"blocks":[{"type":"heading","level":2,"text":"one"},{"type":"heading","level":2,"text":"two"},{"type":"heading","level":3,"text":"four"},{"type":"heading","level":3,"text":"six"},{"type":"paragraph","text":"##"}]})~"},
    {"empty heading", "## ", R"~({"meta":{},"blocks":[{"type":"heading","level":2,"text":""}]})~"},
    {"no heading without space, with seven, or indented", "#word\n\n####### x\n\n # x",
     R"~({"meta":{},"blocks":[{"type":"paragraph","text":"#word"},{"type":"paragraph","text":"####### x"},{"type":"paragraph","text":"# x"}]})~"},
    // Code
    {"code with lang and verbatim body", "```  js \n  a\n\n\tb\n```",
     R"~({"meta":{},"blocks":[{"type":"code","lang":"js","text":"  a\n\n\tb"}]})~"},
    {"longer fence needs longer closer", "````\n```\n ````` \nafter",
     R"~({"meta":{},"blocks":[{"type":"code","lang":"","text":"```"},{"type":"paragraph","text":"after"}]})~"},
    {"unclosed fence is a raw tail", "para\n\n```py\nx = 1\n\n# h\n\n\n",
     R"~({"meta":{},"blocks":[{"type":"paragraph","text":"para"},{"type":"raw","text":"```py\nx = 1\n\n# h"}]})~"},
    // Callouts
    {"callout", ":::note\nText\n:::",
     R"~({"meta":{},"blocks":[{"type":"callout","kind":"note","blocks":[{"type":"paragraph","text":"Text"}]}]})~"},
    {"callouts nest and dedent", "  ::: warning  \n  ::: tip\n    - a\n  :::\n  :::",
     R"~({"meta":{},"blocks":[{"type":"callout","kind":"warning","blocks":[{"type":"callout","kind":"tip","blocks":[{"type":"list","ordered":false,"items":[{"text":"a","level":0}]}]}]}]})~"},
    {"unclosed callout is a raw tail", "x\n\n::: tip\n::: note\n:::\n\n",
     R"~({"meta":{},"blocks":[{"type":"paragraph","text":"x"},{"type":"raw","text":"::: tip\n::: note\n:::"}]})~"},
    {"callout scan ignores fences", ":::note\n```\n:::\n```\n:::",
     R"~({"meta":{},"blocks":[{"type":"callout","kind":"note","blocks":[{"type":"raw","text":"```"}]},{"type":"raw","text":"```\n:::"}]})~"},
    {"other kind and lone closer are text", "a\n::: danger\nb\n\n:::\nc",
     R"~({"meta":{},"blocks":[{"type":"paragraph","text":"a ::: danger b"},{"type":"paragraph","text":"::: c"}]})~"},
    // Tables
    {"table with alignment", "| a | b |\n|---|:-:|\n| 1 | 2 |\n|3\ntext",
     R"~({"meta":{},"blocks":[{"type":"table","head":["a","b"],"rows":[["1","2"],["3"]],"align":["","center"]},{"type":"paragraph","text":"text"}]})~"},
    {"table alignments of every kind", "|a|b|c|d|\n| :-- | --: | :-: | - |",
     R"~({"meta":{},"blocks":[{"type":"table","head":["a","b","c","d"],"rows":[],"align":["left","right","center",""]}]})~"},
    {"table without alignment and escaped pipes", "| a \\| b | c \\|\n| --- |\n\n",
     R"~({"meta":{},"blocks":[{"type":"table","head":["a | b","c |"],"rows":[]}]})~"},
    {"row without delimiter is a paragraph", "| a | b |\n| c |\nmore",
     R"~({"meta":{},"blocks":[{"type":"paragraph","text":"| a | b |"},{"type":"paragraph","text":"| c | more"}]})~"},
    {"delimiter needs a hyphen before its last pipe", "|a|\n|:|-\n",
     R"~({"meta":{},"blocks":[{"type":"paragraph","text":"|a|"},{"type":"paragraph","text":"|:|-"}]})~"},
    {"empty row yields one cell", "|\n|-|\n||",
     R"~({"meta":{},"blocks":[{"type":"table","head":[""],"rows":[[""]]}]})~"},
    // Lists
    {"adjacent items form one list", "- a\n- b",
     R"~({"meta":{},"blocks":[{"type":"list","ordered":false,"items":[{"text":"a","level":0},{"text":"b","level":0}]}]})~"},
    {"kind change after blank line starts a list", "- a\n\n1. b",
     R"~({"meta":{},"blocks":[{"type":"list","ordered":false,"items":[{"text":"a","level":0}]},{"type":"list","ordered":true,"items":[{"text":"b","level":0}]}]})~"},
    {"kind change without blank line stays", "- a\n2) b\n\n* c",
     R"~({"meta":{},"blocks":[{"type":"list","ordered":false,"items":[{"text":"a","level":0},{"text":"b","level":0,"ordered":true},{"text":"c","level":0}]}]})~"},
    {"nested levels", "1. a\n  - b\n        - c\n 3. d",
     R"~({"meta":{},"blocks":[{"type":"list","ordered":true,"items":[{"text":"a","level":0},{"text":"b","level":1,"ordered":false},{"text":"c","level":1,"ordered":false},{"text":"d","level":0}]}]})~"},
    {"continuation lines", "- a\n  more  \n    still\nout",
     R"~({"meta":{},"blocks":[{"type":"list","ordered":false,"items":[{"text":"a more still","level":0}]},{"type":"paragraph","text":"out"}]})~"},
    {"marker alone takes the next line as text", "- \n  text",
     R"~({"meta":{},"blocks":[{"type":"list","ordered":false,"items":[{"text":"text","level":0}]}]})~"},
    {"figure under an item", "- a\n\n    ![x](img/p.png)\n\n- b",
     R"~({"meta":{},"blocks":[{"type":"list","ordered":false,"items":[{"text":"a","level":0,"blocks":[{"type":"figure","images":[{"src":"img/p.png","alt":"x"}]}]},{"text":"b","level":0}]}]})~"},
    {"chunk goes to the item whose content indent fits", "1. a\n   - b\n\n   text\n\n     deeper",
     R"~({"meta":{},"blocks":[{"type":"list","ordered":true,"items":[{"text":"a","level":0,"blocks":[{"type":"paragraph","text":"text"},{"type":"paragraph","text":"deeper"}]},{"text":"b","level":1,"ordered":false}]}]})~"},
    {"chunk under the nested item", "- a\n  - b\n\n    text",
     R"~({"meta":{},"blocks":[{"type":"list","ordered":false,"items":[{"text":"a","level":0},{"text":"b","level":1,"blocks":[{"type":"paragraph","text":"text"}]}]}]})~"},
    {"chunk shallower than every item goes to the last", "   - a\n     - b\n\n  text",
     R"~({"meta":{},"blocks":[{"type":"list","ordered":false,"items":[{"text":"a","level":0},{"text":"b","level":1,"blocks":[{"type":"paragraph","text":"text"}]}]}]})~"},
    {"unclosed fence in a chunk is the chunk's raw tail", "- a\n\n  ```\n  x\n- b",
     R"~({"meta":{},"blocks":[{"type":"list","ordered":false,"items":[{"text":"a","level":0,"blocks":[{"type":"raw","text":"```\nx"}]},{"text":"b","level":0}]}]})~"},
    {"blank then first-column text ends the list", "- a\n\nb\n\n\n",
     R"~({"meta":{},"blocks":[{"type":"list","ordered":false,"items":[{"text":"a","level":0}]},{"type":"paragraph","text":"b"}]})~"},
    {"first-column text right under an item ends the list", "- a\nb",
     R"~({"meta":{},"blocks":[{"type":"list","ordered":false,"items":[{"text":"a","level":0}]},{"type":"paragraph","text":"b"}]})~"},
    {"markers of other digits are bullets", "٣. a\n1٣) b\n12 c",
     R"~({"meta":{},"blocks":[{"type":"list","ordered":false,"items":[{"text":"a","level":0},{"text":"b","level":0,"ordered":true}]},{"type":"paragraph","text":"12 c"}]})~"},
    {"not items", "-a\n\n+\n\n1.5. x\n\n- ",
     R"~({"meta":{},"blocks":[{"type":"paragraph","text":"-a"},{"type":"paragraph","text":"+"},{"type":"paragraph","text":"1.5. x"},{"type":"list","ordered":false,"items":[{"text":"","level":0}]}]})~"},
    // Paragraphs, escapes, figures
    {"block escapes", "\\# x\n\n\\\\# x\n\n\\word\n\n\\---\n\n\\:::",
     R"~({"meta":{},"blocks":[{"type":"paragraph","text":"# x"},{"type":"paragraph","text":"\\# x"},{"type":"paragraph","text":"\\word"},{"type":"paragraph","text":"---"},{"type":"paragraph","text":":::"}]})~"},
    {"escaped continuation line", "a\n\\- b\n  \\| c  ",
     R"~({"meta":{},"blocks":[{"type":"paragraph","text":"a - b | c"}]})~"},
    {"paragraph ends at a block start", "a\n- b",
     R"~({"meta":{},"blocks":[{"type":"paragraph","text":"a"},{"type":"list","ordered":false,"items":[{"text":"b","level":0}]}]})~"},
    {"figures", "![a](x.png) ![b\\]](y.png)\n\n![a](x.png) words\n\n![a](x.png)\n ![c](z)",
     R"~({"meta":{},"blocks":[{"type":"figure","images":[{"src":"x.png","alt":"a"},{"src":"y.png","alt":"b]"}]},{"type":"paragraph","text":"![a](x.png) words"},{"type":"figure","images":[{"src":"x.png","alt":"a"},{"src":"z","alt":"c"}]}]})~"},
};

}  // namespace

// Ensures every rule of the reader, case by case, gives the documented model.
TEST(Reader, PageCases) {
    for (const auto& c : PAGE_CASES) {
        // The model is turned into JSON, printed and parsed again by plain, so both sides are the
        // same JSON type. Objects then compare by key and value, while the order of blocks, items
        // and cells still counts.
        auto got = plain(vb::to_json(vb::parse(c.text)));
        auto want = nlohmann::json::parse(c.model);
        // A mismatch doesn't stop the loop, so one run reports each failing case with its input
        // and the model it got.
        EXPECT_EQ(got, want) << c.name << "\ninput: " << c.text << "\ngot:  " << got.dump();
    }
}

TEST(Reader, Lines) {
    using L = std::vector<std::string>;
    // Empty text is one empty line, not zero lines.
    EXPECT_EQ(vb::as_lines(""), L{""});
    // A final line break leaves an empty last line, so the number of lines is one more than the
    // number of breaks.
    EXPECT_EQ(vb::as_lines("a\n"), (L{"a", ""}));
    // CR LF counts as one break and a CR alone as another: the breaks after "a", after the empty
    // line and after "b" give four lines.
    EXPECT_EQ(vb::as_lines("a\r\n\rb\r"), (L{"a", "", "b", ""}));
    // The common indent is taken from the non-blank lines, here the smaller of 4 and 6. The blank
    // line is shorter than that and becomes empty instead of lowering the indent to 2.
    EXPECT_EQ(vb::dedent({"    a", "  ", "      b"}), (L{"a", "", "  b"}));
    // One line at the first column makes the common indent 0, so nothing is cut, not even the
    // spaces of the blank line.
    EXPECT_EQ(vb::dedent({"a", "   ", "  b"}), (L{"a", "   ", "  b"}));
    // With blank lines only there is no indent to measure, and the lines come back unchanged.
    EXPECT_EQ(vb::dedent({"  ", ""}), (L{"  ", ""}));
    // A line holding just a no-break space counts as blank too, so both last lines go.
    EXPECT_EQ(vb::trim_trailing_blank({"a", "", "\u00a0"}), L{"a"});
    // Only leading spaces count. The tab ends the run, so the answer is 2 although more whitespace
    // follows.
    EXPECT_EQ(vb::indent_of("  \t x"), 2u);
}

TEST(Reader, LineTests) {
    struct {
        std::string line;
        // starts tells whether the line opens a block, escape whether it needs a backslash to
        // remain paragraph text. In this table a line that starts a block also needs the escape,
        // but not the other way round: "---" opens no block yet could be read as a front matter
        // fence, and a line with backslashes before a block start would lose one of them when
        // read.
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
    // One backslash is taken off, not all of them: two before the "#" become one.
    EXPECT_EQ(vb::unescape_start("\\\\# x"), "\\# x");
    // The backslash stays because "word" would not start a block without it.
    EXPECT_EQ(vb::unescape_start("\\word"), "\\word");
    // Tabs and wide Unicode spaces are blank as well as the ordinary space.
    EXPECT_TRUE(vb::is_blank(" \t\u2003\u3000"));
    // The zero-width space is not whitespace, so a line holding it is treated as having content.
    EXPECT_FALSE(vb::is_blank(" \u200b"));
}

TEST(Reader, FrontMatterEntryPoints) {
    auto [meta, start] = vb::read_front({"  ---  ", "a: 'x'", "---", "body"});
    EXPECT_EQ(meta.dump(), R"({"a":"x"})");
    EXPECT_EQ(start, 3u);
    // Without a closing fence the body starts at 0, so the lines that looked like front matter
    // remain page text.
    EXPECT_EQ(vb::read_front({"---", "a: b"}).second, 0u);
    EXPECT_EQ(vb::read_front({}).second, 0u);

    auto [m2, body] = vb::split_front("---\r\norder: 3\r\n---\r\n\r\nText\r\n");
    EXPECT_EQ(m2.dump(), R"({"order":3})");
    // The body comes back with LF breaks only. The blank line after the closing fence belongs to
    // the body, hence the leading break.
    EXPECT_EQ(body, "\nText\n");
    // The closing fence may be the last line with no break after it; the body is then empty.
    EXPECT_EQ(vb::split_front("---\na: b\n---").second, "");
    EXPECT_EQ(vb::split_front("no front\n").second, "no front\n");
    // Only the first colon divides key from value; the one inside the quotes stays in the title.
    EXPECT_EQ(vb::read_meta("---\ntitle: \"a: b\"\n---\n").dump(), R"({"title":"a: b"})");

    // Inside double quotes an escaped quote loses its backslash, but a pair of backslashes stays a
    // pair.
    EXPECT_EQ(vb::unquote_meta("\"a\\\"b\\\\\""), "a\"b\\\\");
    // Single quotes are just removed, and the backslash before the closing one has no special
    // meaning.
    EXPECT_EQ(vb::unquote_meta("'a\\'"), "a\\");
    // A lone quote can't be both the opening and the closing one, so the value is kept whole.
    EXPECT_EQ(vb::unquote_meta("\""), "\"");
    // The first and last quotes must be of the same kind, otherwise nothing is removed.
    EXPECT_EQ(vb::unquote_meta("\"a'"), "\"a'");
}

TEST(Reader, ParseBlocksOfFragment) {
    // parse_blocks doesn't look for front matter, so the fences and the line between them are
    // joined into one paragraph. Text that may carry front matter has to go through parse.
    auto blocks = vb::parse_blocks({"---", "a: b", "---", "", "# h"});
    // Stops before the indexing below if the number of blocks is wrong.
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].text, "--- a: b ---");
    EXPECT_EQ(blocks[1].type, vb::BlockType::heading);
}

TEST(Reader, ImagesOf) {
    // A no-break space between images counts as whitespace, like the plain spaces at both ends, so
    // the text still consists of images alone.
    auto imgs = vb::images_of(" ![a](x) \u00a0![](y) ");
    ASSERT_TRUE(imgs);
    // Image lists the source first and the alt text second, the reverse of the order in Markdown,
    // so "![a](x)" becomes {"x", "a"}. An empty alt text is allowed.
    EXPECT_EQ(*imgs, (std::vector<vb::Image>{{"x", "a"}, {"y", ""}}));
    // A text qualifies only if it is made of whole images and whitespace. Text without any image
    // gives no value instead of an empty list, and a stray "!", surrounding emphasis or a plain
    // link each rule it out.
    for (std::string t : {"", "  ", "![a](x) b", "![a](x", "!![a](x)", "*![a](x)*", "[a](x)"})
        EXPECT_FALSE(vb::images_of(t)) << "input: " << t;
}

// Ensures nesting past the bound neither overflows the stack nor loses text:
// the innermost groups are kept as one raw block.
TEST(Reader, DeepNestingBecomesRaw) {
    const int n = 3000;
    // The page is 3000 callout openers, one line of text and as many closers, so each callout
    // holds just the next one.
    std::string text;
    for (int k = 0; k < n; ++k) text += "::: note\n";
    text += "core\n";
    for (int k = 0; k < n; ++k) text += ":::\n";
    auto page = vb::parse(text);
    // at() throws on an empty page, which fails the test instead of reading past the end. The
    // pointer goes down into page, which must stay alive for the whole walk.
    const vb::Block* b = &page.blocks.at(0);
    int depth = 0;
    while (b->type == vb::BlockType::callout) {
        // One child per level shows that nothing was split off on the way down, and it makes the
        // index below valid.
        ASSERT_EQ(b->blocks.size(), 1u);
        b = &b->blocks[0];
        ++depth;
    }
    // The exact bound is left open: any depth from 9 to 99 passes, so it can be tuned without
    // touching this test.
    EXPECT_GT(depth, 8);
    EXPECT_LT(depth, 100);
    // The walk ends at the first block that isn't a callout, which must be the raw one holding the
    // rest of the nested text.
    ASSERT_EQ(b->type, vb::BlockType::raw);
    EXPECT_NE(b->text.find("core"), std::string::npos);
}

// Ensures no text is lost: every non-blank line of a random page carries a
// tag, and every tag shows up somewhere in the model.
TEST(Reader, KeepsEveryLine) {
    // The "@" marks where a tag goes. Shapes without it, such as fences, delimiter rows and
    // callout lines, carry no tag and only change how the lines around them are read.
    const std::vector<std::string> shapes = {
        "",       "  ",     "- @",    "1. @",    "  - @",  "    @",   "@",          "# @",     "### @",
        "| @ |",  "|---|",  "|:-:|",  "```",     "````@",  "::: note", ":::",      "::: tip", "\\# @",
        "  ```",  "--- @",  "![@](x)", "@ ![a](b)", "::: @", "٣. @",    "        * @",
    };
    // The seed is fixed, so a failing page comes up again on the next run.
    std::mt19937 rng(11);
    for (int n = 0; n < 3000; ++n) {
        // Ordinary text on the first line means no front matter is read, so each tag has to show
        // up in the blocks.
        std::string text = "start\n";
        std::vector<std::string> tags;
        std::size_t lines = 1 + rng() % 30;
        for (std::size_t k = 0; k < lines; ++k) {
            std::string line = shapes[rng() % shapes.size()];
            if (auto at = line.find('@'); at != std::string::npos) {
                // The closing "x" keeps one tag from being found inside another: without it "t1"
                // would also match in "t12".
                std::string tag = "t" + std::to_string(k) + "x";
                line.replace(at, 1, tag);
                tags.push_back(tag);
            }
            // About one line in eight ends in CR LF, so pages mix both kinds of break.
            text += line + (rng() % 8 ? "\n" : "\r\n");
        }
        // Searching the printed JSON finds a tag wherever it ended up: text, cell, alt text, code
        // language or raw block. Tags are ASCII letters and digits, so JSON escaping can't alter
        // them.
        std::string model = vb::to_json(vb::parse(text)).dump();
        for (const auto& tag : tags) ASSERT_NE(model.find(tag), std::string::npos) << "tag " << tag << "\ninput:\n" << text;
    }
}

TEST(Reader, BlockTypeNames) {
    // Going from type to name and back must give the same type, which also fails if two types
    // share a name. A new block type has to be added to this list by hand.
    for (auto t : {vb::BlockType::heading, vb::BlockType::paragraph, vb::BlockType::figure, vb::BlockType::code,
                   vb::BlockType::table, vb::BlockType::callout, vb::BlockType::list, vb::BlockType::raw})
        EXPECT_EQ(vb::block_type_of(vb::block_type_name(t)), t);
    // Names match by exact case, and an unknown or empty name gives no value instead of a default
    // type.
    EXPECT_FALSE(vb::block_type_of("Heading"));
    EXPECT_FALSE(vb::block_type_of(""));
}
