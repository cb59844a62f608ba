// The writer: page records to exact page text, and the guards that keep a
// model from outside from writing text that reads back as something else.
#include <gtest/gtest.h>

#include "velkin/blocks/blocks.h"

namespace velkin::blocks {
namespace {

// Goes through page_from_json rather than building a Page by hand, so a mismatch in WRITE_CASES
// can come from reading the record as well as from writing it. Metadata and blocks are handed to
// serialize separately, as the round-trip test does.
std::string write_json(const std::string& page_json) {
    Page p = page_from_json(json::parse(page_json));
    return serialize(p.meta, p.blocks);
}

// One row of the writer table. The text is compared whole, so blank lines, trailing spaces and the
// final LF belong to the expectation.
struct WriteCase {
    const char* name;
    // Given as a raw string literal: a \n in it reaches json::parse as a JSON escape and is
    // decoded there. In the text field below, the C++ compiler has already turned \n into an LF.
    const char* page;  // page record as JSON
    const char* text;  // exact page text written
};

// Some values here are derived. A code fence is one backtick longer than the longest run in the
// text, and at least three: a run of five gives a fence of six. In the numbering case the bulleted
// c ends the run, so d starts again at 1, while the nested d1 and d2 do not end it, so e is 2. An
// item's blocks go below its nested items, four columns in per level, but stay above them when the
// last nested item has blocks too.
const WriteCase WRITE_CASES[] = {
    {"empty record is one LF", R"({})", "\n"},
    {"meta without blocks", R"({"meta":{"title":"Установка","order":10}})",
     "---\ntitle: Установка\norder: 10\n---\n\n"},
    {"meta quoting", R"({"meta":{"title":"Шаг 1: вход","summary":"\"кавычки\" в начале","a":"'один'","b":""}})",
     "---\ntitle: \"Шаг 1: вход\"\nsummary: \"\\\"кавычки\\\" в начале\"\na: \"'один'\"\nb: \n---\n\n"},
    {"meta folding and fraction", R"({"meta":{"title":"две\r\nстроки ","order":2.5}})",
     "---\ntitle: \"две строки \"\norder: 2.5\n---\n\n"},
    {"meta key with a colon is left out", R"({"meta":{"a:b":"x","title":"t"}})", "---\ntitle: t\n---\n\n"},
    {"block escapes",
     R"({"blocks":[{"type":"paragraph","text":"---"},{"type":"paragraph","text":"key: value"},
        {"type":"paragraph","text":"- пункт"},{"type":"paragraph","text":"12) пункт"},
        {"type":"paragraph","text":"## не заголовок"},{"type":"paragraph","text":"| не таблица"},
        {"type":"paragraph","text":"```не код"},{"type":"paragraph","text":":::"},
        {"type":"paragraph","text":"::: tip"},{"type":"paragraph","text":"\\# уже с чертой"},
        {"type":"paragraph","text":"\\обычный текст"},{"type":"paragraph","text":"#хэштег"}]})",
     "\\---\n\nkey: value\n\n\\- пункт\n\n\\12) пункт\n\n\\## не заголовок\n\n\\| не таблица\n\n"
     "\\```не код\n\n\\:::\n\n\\::: tip\n\n\\\\# уже с чертой\n\n\\обычный текст\n\n#хэштег\n"},
    {"heading levels and folding",
     R"({"blocks":[{"type":"heading","level":1,"text":"a\nb"},{"type":"heading","text":"x"},
        {"type":"heading","level":6,"text":""},{"type":"heading","level":9,"text":"y"}]})",
     "# a b\n\n## x\n\n###### \n\n###### y\n"},
    {"code fence longer than any run inside",
     R"({"blocks":[{"type":"code","lang":"md","text":"```\nx\n```"},{"type":"code","text":""},
        {"type":"code","lang":"`py`","text":"a ````` b"}]})",
     "````md\n```\nx\n```\n````\n\n```\n\n```\n\n`````` `py`\na ````` b\n``````\n"},
    {"figure alt escapes and addresses",
     R"({"blocks":[{"type":"figure","images":[{"src":"img/a.png","alt":"x]y\\z[w"},{"src":"img/b (1).png","alt":""}]},
        {"type":"figure","images":[{"src":"img/c).png","alt":" с полями "}]}]})",
     "![x\\]y\\\\z\\[w](img/a.png) ![](img/b (1).png)\n\n![ с полями ](img/c%29.png)\n"},
    {"table with align and escaped pipes",
     R"({"blocks":[{"type":"table","head":["Код","Смысл"],"rows":[["a|b","c\\"],[],["x\ny"]],"align":["","center"]}]})",
     "| Код | Смысл |\n|---|:---:|\n| a\\|b | c\\ |\n|  |\n| x y |\n"},
    {"table without align, empty head",
     R"({"blocks":[{"type":"table","head":[],"rows":[["1"]]},{"type":"table","head":["a","b"],"align":["",""]}]})",
     "|  |\n|---|\n| 1 |\n\n| a | b |\n|---|---|\n"},
    {"align entries past the head are kept", R"({"blocks":[{"type":"table","head":["a"],"align":["left","","right"]}]})",
     "| a |\n|:---|---|---:|\n"},
    {"callout with unknown kind keeps its blocks",
     R"({"blocks":[{"type":"callout","kind":"danger","blocks":[{"type":"paragraph","text":"осторожно"}]},
        {"type":"callout","kind":"tip"}]})",
     ":::note\nосторожно\n:::\n\n:::tip\n:::\n"},
    {"numbering restarts per run and level",
     R"({"blocks":[{"type":"list","ordered":true,"items":[{"text":"a"},{"text":"b"},{"text":"c","ordered":false},
        {"text":"d"},{"text":"d1","level":1},{"text":"d2","level":1},{"text":"e"},{"text":"e1","level":1}]}]})",
     "1. a\n2. b\n- c\n1. d\n    1. d1\n    2. d2\n2. e\n    1. e1\n"},
    {"item blocks go after the nested items",
     R"({"blocks":[{"type":"list","ordered":false,"items":[
        {"text":"a","blocks":[{"type":"figure","images":[{"src":"img/a.png","alt":""}]}]},
        {"text":"a1","level":1},{"text":"b"}]}]})",
     "- a\n    - a1\n\n    ![](img/a.png)\n\n- b\n"},
    {"nested item blocks are indented eight",
     R"({"blocks":[{"type":"list","items":[{"text":"a"},{"text":"a1","level":1,
        "blocks":[{"type":"code","lang":"sh","text":"ls\n\ncd"}]}]}]})",
     "- a\n    - a1\n\n        ```sh\n        ls\n\n        cd\n        ```\n"},
    {"parent and last child both with blocks: parent's stay above",
     R"({"blocks":[{"type":"list","items":[{"text":"a","blocks":[{"type":"paragraph","text":"pa"}]},
        {"text":"a1","level":1,"blocks":[{"type":"paragraph","text":"p1"}]}]}]})",
     "- a\n\n    pa\n\n    - a1\n\n        p1\n"},
    {"other kind after an item's blocks follows them directly", R"({"blocks":[{"type":"list","items":[
        {"text":"a","blocks":[{"type":"paragraph","text":"p"}]},{"text":"b","ordered":true},
        {"text":"c","blocks":[{"type":"paragraph","text":"q"}]},{"text":"d"}]}]})",
     "- a\n\n    p\n1. b\n- c\n\n    q\n\n- d\n"},
    {"raw is verbatim, CR made LF", R"({"blocks":[{"type":"raw","text":"```js\r\nlet x;\r  y"}]})",
     "```js\nlet x;\n  y\n"},
};

// EXPECT rather than ASSERT lets the remaining rows run after a mismatch. The row's name and JSON
// are printed because the line number is the same for the whole table.
TEST(Writer, WritesExactText) {
    for (const auto& c : WRITE_CASES) {
        EXPECT_EQ(write_json(c.page), c.text) << c.name << "\ninput: " << c.page;
    }
}

// A hundred numbered items push the content past four columns: the blocks of
// item 100 must still be indented under item 100, not under item 99.
TEST(Writer, WideMarkersIndentBlocksUnderTheirItem) {
    // Only the list says it is ordered; the items leave their own setting unset and so take the
    // list's kind.
    Block list{.type = BlockType::list, .ordered = true};
    // Texts count from 0 and markers from 1, so the item with text п99 is the one numbered 100.
    for (int i = 0; i < 100; ++i) list.items.push_back({.text = "п" + std::to_string(i)});
    // Only the last item gets a block, so the items before it take one line each and the block's
    // text ends the output.
    list.items.back().blocks.push_back({.type = BlockType::paragraph, .text = "под сотым"});
    auto lines = list_to_lines(list);
    ASSERT_GE(lines.size(), 2u);
    // Ninety-nine single-line items come first, which puts item 100 at index 99.
    EXPECT_EQ(lines[99], "100. п99");
    // The marker "100. " is five columns wide, hence five spaces here where "99. " would need
    // four.
    EXPECT_EQ(lines.back(), "     под сотым");
}

// Small rules the writer is built from. In one_line a run of line breaks becomes one space and the
// spaces around it stay, so a and b end up three spaces apart, while the ends are trimmed,
// no-break spaces included. quote_meta keeps spaces at the edges by quoting the value; a quote or
// backslash in the middle alone does not cause quoting. text_form writes large fractions without
// an exponent and gives an empty string for an array.
TEST(Writer, Helpers) {
    struct {
        // Both sides are plain strings, so helpers with different arguments share one table. A
        // failure shows the two values but not the call, so values that differ between rows make
        // it easier to trace.
        std::string got, want;
    } cases[] = {
        {one_line("\r\n a \n\n\r b \r"), "a   b"},
        {one_line("\u00a0x\u00a0"), "x"},
        {quote_meta("a\"b: c"), "\"a\\\"b: c\""},
        {quote_meta("\n края \r\n"), "\" края \""},
        {quote_meta("без кавычек \\ и \" внутри"), "без кавычек \\ и \" внутри"},
        {escape_cell(" a|b "), "a\\|b"},
        {row_to_line({}), "|  |"},
        {align_to_cell("right"), "---:"},
        {align_to_cell("diagonal"), "---"},
        {text_form(json(10)), "10"},
        {text_form(json(2.0)), "2.0"},
        {text_form(json(1e21)), "1000000000000000000000.0"},
        {text_form(json(-0.25)), "-0.25"},
        {text_form(json::array()), ""},
        {text_form(json(true)), "true"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Writer, OwnerEndSpansNestedItems) {
    // Indexes are a 0, b 1, c 2, d 3, e 4. The result is the index of the last item nested under
    // the given one, or the item itself: a reaches c, while b stops at once because c is its
    // sibling.
    std::vector<Item> items{{.text = "a"}, {.text = "b", .level = 1}, {.text = "c", .level = 1}, {.text = "d"},
                            {.text = "e", .level = 7}};
    EXPECT_EQ(blocks_owner_end(items, 0), 2u);
    EXPECT_EQ(blocks_owner_end(items, 1), 1u);
    EXPECT_EQ(blocks_owner_end(items, 3), 3u);  // a level other than 1 counts as top level
}

}  // namespace
}  // namespace velkin::blocks
