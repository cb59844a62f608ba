// The writer beyond its page cases (tests/cases/blocks/write-*.txt): item
// blocks under wide markers and the helpers behind the written text.
#include <gtest/gtest.h>

#include "velkin/blocks/blocks.h"

namespace velkin::blocks {
namespace {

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
