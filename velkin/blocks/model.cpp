// Block kinds and their names, and what makes two blocks the same block.
// The JSON form lives in model_json.cpp; this file knows no JSON.
#include <array>

#include "velkin/blocks/blocks.h"

namespace velkin::blocks {

namespace {
// The one table of kind names: JSON, the writer and the validator all read it.
constexpr std::array<std::pair<BlockType, std::string_view>, 10> NAMES{{
    {BlockType::heading, "heading"},
    {BlockType::paragraph, "paragraph"},
    {BlockType::figure, "figure"},
    {BlockType::code, "code"},
    {BlockType::table, "table"},
    {BlockType::callout, "callout"},
    {BlockType::list, "list"},
    {BlockType::raw, "raw"},
    {BlockType::details, "details"},
    {BlockType::fragment, "fragment"},
}};
}  // namespace

std::string_view block_type_name(BlockType t) {
    for (const auto& [type, name] : NAMES)
        if (type == t) return name;
    return "paragraph";
}

std::optional<BlockType> block_type_of(std::string_view name) {
    for (const auto& [type, n] : NAMES)
        if (n == name) return type;
    return std::nullopt;
}

// Two blocks are equal when their kinds and the fields that kind defines are
// equal; a field another kind uses (left over from a model built elsewhere)
// does not make a difference, just as it does not appear in the JSON form.
bool Block::operator==(const Block& o) const {
    if (type != o.type) return false;
    switch (type) {
        case BlockType::heading: return level == o.level && text == o.text;
        case BlockType::paragraph:
        case BlockType::raw: return text == o.text;
        case BlockType::figure: return images == o.images;
        case BlockType::code: return lang == o.lang && text == o.text;
        case BlockType::table: return head == o.head && rows == o.rows && align == o.align;
        case BlockType::callout: return kind == o.kind && blocks == o.blocks;
        case BlockType::list: return ordered == o.ordered && items == o.items;
        case BlockType::details: return summary == o.summary && blocks == o.blocks;
        case BlockType::fragment: return name == o.name;
    }
    return false;
}

}  // namespace velkin::blocks
