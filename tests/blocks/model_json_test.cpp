// The JSON form of the model: exact field names one way, total conversion the
// other way (any JSON value, however wrong, becomes a model the writer can hold:
// the record-*.txt case files).
#include <gtest/gtest.h>

#include <random>

#include "velkin/blocks/blocks.h"
#include "velkin/util/json_io.h"

namespace velkin::blocks {
namespace {

// Field names and optional fields: `align`, item `ordered` and item `blocks`
// appear only when the model has them.
TEST(ModelJson, ToJsonUsesTheModelsFieldNames) {
    Page page;
    page.meta = json{{"title", "Вход"}, {"order", 2.5}};
    page.blocks = {
        {.type = BlockType::heading, .level = 2, .text = "Шаги"},
        {.type = BlockType::figure, .images = {{.src = "img/a.png", .alt = "экран"}}},
        {.type = BlockType::code, .text = "ls", .lang = "sh"},
        {.type = BlockType::table, .head = {"a"}, .rows = {{"1", "2"}}},
        {.type = BlockType::table, .head = {"a"}, .align = std::vector<std::string>{"", "right"}},
        {.type = BlockType::callout,
         .kind = "tip",
         .blocks = {{.type = BlockType::raw, .text = "```"}}},
        {.type = BlockType::list,
         .ordered = true,
         .items = {{.text = "a"},
                   {.text = "b",
                    .level = 1,
                    .ordered = false,
                    .blocks = {{.type = BlockType::paragraph, .text = "p"}}}}},
    };
    const char* want =
        R"({"meta":{"title":"Вход","order":2.5},"blocks":[)"
        R"({"type":"heading","level":2,"text":"Шаги"},)"
        R"({"type":"figure","images":[{"src":"img/a.png","alt":"экран"}]},)"
        R"({"type":"code","lang":"sh","text":"ls"},)"
        R"({"type":"table","head":["a"],"rows":[["1","2"]]},)"
        R"({"type":"table","head":["a"],"rows":[],"align":["","right"]},)"
        R"({"type":"callout","kind":"tip","blocks":[{"type":"raw","text":"```"}]},)"
        R"({"type":"list","ordered":true,"items":[{"text":"a","level":0},)"
        R"({"text":"b","level":1,"ordered":false,"blocks":[{"type":"paragraph","text":"p"}]}]}]})";
    EXPECT_EQ(dump_compact(to_json(page)), want);
    EXPECT_EQ(to_json_text(page), want);
    EXPECT_EQ(page_from_json(to_json(page)), page);
}

TEST(ModelJson, InlineTokens) {
    Inline link{.type = InlineType::link,
                .href = "a.md",
                .children = {{.type = InlineType::text, .text = "x"}}};
    Inline img{.type = InlineType::image, .alt = "a", .src = "img/a.png"};
    Inline strong{.type = InlineType::strong,
                  .children = {{.type = InlineType::em, .children = {}}}};
    EXPECT_EQ(dump_compact(to_json(link)),
              R"({"type":"link","href":"a.md","children":[{"type":"text","text":"x"}]})");
    EXPECT_EQ(dump_compact(to_json(img)), R"({"type":"image","alt":"a","src":"img/a.png"})");
    EXPECT_EQ(dump_compact(to_json(strong)),
              R"({"type":"strong","children":[{"type":"em","children":[]}]})");
}

// The JSON text written straight from the model is the printed tree, on
// strings that need escapes (and on every case file's model).
TEST(ModelJson, TextWrittenDirectlyIsThePrintedTree) {
    std::string odd = std::string("кав\"ычки \\ \b\f\n\r\t \x01\x1f\x7f ", 22) + "\xff\xfe битое";
    Page page{.meta = json{{"title", odd}},
              .blocks = {{.type = BlockType::paragraph, .text = odd},
                         {.type = BlockType::table,
                          .head = {odd},
                          .rows = {{odd, ""}},
                          .align = std::vector<std::string>{odd}},
                         {.type = BlockType::figure, .images = {{.src = odd, .alt = odd}}},
                         {.type = BlockType::list,
                          .items = {{.text = odd, .level = 3, .ordered = true}}}}};
    EXPECT_EQ(to_json_text(page), dump_compact(to_json(page)));
    // Random strings mixing what is checked eight bytes at a time with what
    // is not (escapes, three- and four-byte characters, invalid bytes),
    // across every alignment.
    const std::vector<std::string> pieces = {"a",    " ",    "ж",        "Ё",        "\"",
                                             "\\",   "\n",   "\x01",     "—",        "😀",
                                             "\xD0", "\x90", "\xC1\x81", "\xE2\x82", "\x7f"};
    std::mt19937 rng(5);
    for (int n = 0; n < 5000; ++n) {
        std::string t;
        int len = static_cast<int>(rng() % 30);
        for (int k = 0; k < len; ++k)
            t += pieces[rng() % 10 < 8 ? rng() % 4 : rng() % pieces.size()];
        Page p{.blocks = {{.type = BlockType::paragraph, .text = t}}};
        ASSERT_EQ(to_json_text(p), dump_compact(to_json(p))) << t;
    }
}

// Nesting far past any real page neither overflows the stack nor is written
// deeper than the bound; the innermost lists come back empty.
TEST(ModelJson, DeepNestingIsBounded) {
    const int depth = 2000;
    json inner = json::array({json{{"type", "paragraph"}, {"text", "дно"}}});
    for (int i = 0; i < depth; ++i) {
        json callout = {{"type", "callout"}, {"kind", "note"}, {"blocks", std::move(inner)}};
        inner = json::array({std::move(callout)});
    }
    auto blocks = blocks_from_json(inner);
    int seen = 0;
    for (const std::vector<Block>* level = &blocks; !level->empty(); level = &(*level)[0].blocks)
        ++seen;
    EXPECT_GT(seen, 10);
    EXPECT_LT(seen, 100);
    std::string text = serialize(json::object(), blocks);
    EXPECT_TRUE(parse(text).blocks == blocks) << text;
}

// A page nested past the bound keeps its innermost group as a raw block one
// list deeper than the bound; its JSON form must bring that block back, or
// the text in it would be lost when the window saves the page.
TEST(ModelJson, PageNestedPastTheBoundConvertsBackWhole) {
    std::string text;
    for (int i = 0; i < MAX_NESTING + 8; ++i) text += i % 2 ? ":::details\n" : ":::note\n";
    text += "дно\n";
    for (int i = 0; i < MAX_NESTING + 8; ++i) text += ":::\n";
    Page page = parse(text);
    EXPECT_NE(to_json_text(page).find("дно"), std::string::npos);
    EXPECT_TRUE(page_from_json(to_json(page)) == page) << to_json_text(page_from_json(to_json(page)));
}

}  // namespace
}  // namespace velkin::blocks
