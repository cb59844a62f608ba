// The JSON form of the model: exact field names one way, total conversion the
// other way (any JSON value, however wrong, becomes a model the writer can hold).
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

struct FromCase {
    const char* input;  // any JSON value, as sent by a window
    const char* model;  // the model it converts to, as compact JSON
};

const FromCase FROM_CASES[] = {
    {"null", R"({"meta":{},"blocks":[]})"},
    {"[1,2]", R"({"meta":{},"blocks":[]})"},
    {R"({"meta":[1],"blocks":{"type":"paragraph"}})", R"({"meta":{},"blocks":[]})"},
    {R"({"blocks":[5,"x",null,{"text":"без вида"},{"type":"paragraph"}]})",
     R"({"meta":{},"blocks":[{"type":"raw","text":"без вида"},{"type":"paragraph","text":""}]})"},
    {R"({"blocks":[{"type":"heading","level":1e300,"text":42},{"type":"heading","level":-7},
        {"type":"heading","level":"3","text":true},{"type":"heading","level":2.9,"text":[1]}]})",
     R"({"meta":{},"blocks":[{"type":"heading","level":6,"text":"42"},{"type":"heading","level":0,"text":""},)"
     R"({"type":"heading","level":0,"text":"true"},{"type":"heading","level":2,"text":""}]})"},
    {R"({"blocks":[{"type":"table","head":"a","rows":[["x",1,1.5,null,{}],"y"],"align":["center",7,"middle"]}]})",
     R"({"meta":{},"blocks":[{"type":"table","head":[],"rows":[["x","1","1.5","",""]],"align":["center","",""]}]})"},
    {R"({"blocks":[{"type":"table","head":["a"],"align":["","justify"]}]})",
     R"({"meta":{},"blocks":[{"type":"table","head":["a"],"rows":[]}]})"},
    {R"({"blocks":[{"type":"callout","kind":"danger","blocks":"нет"},{"type":"callout","kind":"warning"}]})",
     R"({"meta":{},"blocks":[{"type":"callout","kind":"note","blocks":[]},{"type":"callout","kind":"warning","blocks":[]}]})"},
    {R"({"blocks":[{"type":"figure","images":[{"src":"img/a.png"},"img/b.png",{"alt":"x","src":5}]}]})",
     R"({"meta":{},"blocks":[{"type":"figure","images":[{"src":"img/a.png","alt":""},{"src":"5","alt":"x"}]}]})"},
    // The list takes the kind of its first item; items keep theirs only where it differs.
    {R"({"blocks":[{"type":"list","ordered":false,"items":[{"text":"a","ordered":true},{"text":"b","ordered":"yes"},
        {"text":"c","ordered":true,"level":3},7,{"level":1,"blocks":[]},{"text":"d","blocks":[{"type":"code"}]}]}]})",
     R"({"meta":{},"blocks":[{"type":"list","ordered":true,"items":[{"text":"a","level":0},)"
     R"({"text":"b","level":0,"ordered":false},{"text":"c","level":0},{"text":"","level":1,"ordered":false},)"
     R"({"text":"d","level":0,"ordered":false,"blocks":[{"type":"code","lang":"","text":""}]}]}]})"},
    {R"({"meta":{"title":42,"summary":["x"],"a:b":1," order ":"10","draft":false,"title ":"второй"}})",
     R"({"meta":{"title":"второй","summary":"","order":10,"draft":"false"},"blocks":[]})"},
    {R"({"meta":{"order":"2.50"}})", R"({"meta":{"order":2.5},"blocks":[]})"},
    {R"({"meta":{"order":"1e3"}})", R"({"meta":{"order":"1e3"},"blocks":[]})"},
};

TEST(ModelJson, FromJsonIsTotal) {
    for (const auto& c : FROM_CASES) {
        json in = json::parse(c.input);
        EXPECT_EQ(dump_compact(to_json(page_from_json(in))), c.model) << "input: " << c.input;
    }
}

// The JSON text written straight from the model is the printed tree, on
// every model the total conversion makes and on strings that need escapes.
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
    for (const auto& c : FROM_CASES) {
        Page p = page_from_json(json::parse(c.input));
        EXPECT_EQ(to_json_text(p), dump_compact(to_json(p))) << c.input;
    }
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

}  // namespace
}  // namespace velkin::blocks
