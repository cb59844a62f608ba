// The block model of a page: the records every subsystem exchanges (editor,
// site renderer, Word import, writer), their JSON form, the Markdown reader
// and the writer. Pure functions only; no state, no locks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace velkin::blocks {

using json = nlohmann::ordered_json;

// How deep callouts and item chunks nest. The reader keeps a deeper group
// whole as one raw block (the one block of that list), and the JSON form
// reads block lists deeper than such a list as empty, so that every walk
// over the model (the writer, the renderer, the JSON form, destruction
// itself) stays within a small stack whatever a hostile page or request
// holds; no page a person writes nests this far. One bound for both, or a
// model from JSON could not read back as itself.
inline constexpr int MAX_NESTING = 32;

// ---------------------------------------------------------------- inline tokens

enum class InlineType { text, strong, em, code, link, image, var };

struct Inline {
    InlineType type = InlineType::text;
    std::string text;               // text, code; var: the name
    std::string href;               // link
    std::string alt;                // image
    std::string src;                // image
    std::vector<Inline> children;   // strong, em, link
    std::string form;               // var: the form asked for, "" for the first
    bool operator==(const Inline&) const = default;
};

// How long a variable's name and a form's name may be, in characters: the
// token is recognised by a look this far ahead, never further.
inline constexpr std::size_t MAX_VAR_NAME = 64;

// ---------------------------------------------------------------- blocks

// One enum and one name table for the block kinds: the renderer, the writer
// and the validator switch on this, never on strings.
enum class BlockType { heading, paragraph, figure, code, table, callout, list, raw, details, fragment };

std::string_view block_type_name(BlockType t);
// Returns the kind named `name`, or nothing for a name that is no kind.
std::optional<BlockType> block_type_of(std::string_view name);

struct Image {
    std::string src;
    std::string alt;
    bool operator==(const Image&) const = default;
};

struct Item;

struct Block {
    BlockType type = BlockType::paragraph;
    int level = 0;                                  // heading
    std::string text;                               // heading, paragraph, code, raw
    std::string lang;                               // code
    std::vector<Image> images;                      // figure
    std::vector<std::string> head;                  // table
    std::vector<std::vector<std::string>> rows;     // table
    std::optional<std::vector<std::string>> align;  // table, present only when some entry is set
    std::string kind;                               // callout: note, warning, tip
    std::vector<Block> blocks;                      // callout, details
    std::string summary;                            // details: the line shown while closed
    std::string name;                               // fragment: the file name of the fragment it includes
    bool ordered = false;                           // list
    std::vector<Item> items;                        // list
    bool operator==(const Block&) const;
};

struct Item {
    std::string text;
    int level = 0;                  // 0 top level, 1 nested
    std::optional<bool> ordered;    // only when it differs from the list's
    std::vector<Block> blocks;      // only when not empty
    bool operator==(const Item&) const = default;
};

// Front matter: key to value in page order. Values are strings, except `order`
// whose decimal text reads as a number (integer or fraction).
using Meta = json;  // always an object

struct Page {
    Meta meta = json::object();
    std::vector<Block> blocks;
    bool operator==(const Page&) const = default;
};

// A fragment's name as the line `::fragment {name}` holds it: letters a-z,
// digits and hyphens, at least one.
bool fragment_name_ok(std::string_view name);

// ---------------------------------------------------------------- inline tokens (inlines.cpp)

std::vector<Inline> tokenize_inline(std::string_view src);

struct LinkAt {
    std::string text;   // bracket text, unescaped
    std::string href;
    std::size_t next;   // byte index just after the closing parenthesis
};
// Returns the link starting with the `[` at byte `start`, or nothing.
std::optional<LinkAt> read_link_at(std::string_view src, std::size_t start);
// Returns the byte index of the character closing emphasis opened at byte `i`, or -1.
std::ptrdiff_t find_em_close(std::string_view src, std::size_t i);
bool is_word(char32_t ch);
bool is_word(std::string_view ch);  // false for the empty string
std::string unescape_brackets(std::string_view text);
std::string plain_text(const std::vector<Inline>& tokens);

// A variable token `{{name}}` or `{{name:form}}` starting at byte `i`
// (within s[.., hi)): the name, the form ("" when none) and the byte index
// just after the closing braces.
struct VarAt {
    std::string_view name;
    std::string_view form;
    std::size_t next;
};
std::optional<VarAt> var_at(std::string_view s, std::size_t i, std::size_t hi);
std::optional<VarAt> var_at(std::string_view s, std::size_t i);
// True when `name` is a valid variable or form name.
bool var_name_ok(std::string_view name);
// The token as the page writes it: `{{name}}` or `{{name:form}}`.
std::string var_source(std::string_view name, std::string_view form);
// Text in which no variable token is to be read (a title or summary keeps
// none as markup, an inline text written afresh none as literal text): every
// token shape gets a backslash in front, and a run of backslashes already
// there is doubled first, so that the reader gives the text back.
std::string escape_vars(std::string_view text);
// The value of variable `name` in form `form` ("" for the first), or nothing
// when it is not defined; called once for every token met, so a caller may
// note the missing ones.
using VarValue = std::function<std::optional<std::string>(std::string_view name, std::string_view form)>;
// A plain text (a page title, a summary: no markup) with its tokens replaced
// by their values; escapes read as the inline reader reads them, and a token
// without a value stays as written. One pass.
std::string resolve_plain(std::string_view text, const VarValue& value);
// Inline markup with every variable token the inline reader finds replaced
// in place by its value (the rest kept byte for byte), for copies of a page
// that are Markdown again.
std::string resolve_markup(std::string_view src, const VarValue& value);

// ---------------------------------------------------------------- reader (reader.cpp)

// The bytes of the text one step of the reader took at the top level: the
// blocks [first, first + count) of the page, read from [begin, end) (first
// line's start to last line's end, blank lines around left out).
struct Span {
    std::size_t begin = 0, end = 0;
    std::size_t first = 0, count = 0;
};
// With `spans`, the steps are noted there in order, unless the text has CR
// line ends or front matter (nothing is noted then: offsets into the
// normalised text would not be the text's own).
Page parse(std::string_view text, std::vector<Span>* spans = nullptr);
std::vector<Block> parse_blocks(const std::vector<std::string>& lines);
// The blocks of a text that has no front matter (a `---` line first is text).
std::vector<Block> read_blocks(std::string_view text);
std::vector<std::string> as_lines(std::string_view text);
// Meta and the index of the first body line.
std::pair<Meta, std::size_t> read_front(const std::vector<std::string>& lines);
// Meta and the body text.
std::pair<Meta, std::string> split_front(std::string_view text);
Meta read_meta(std::string_view text);
std::string unquote_meta(std::string_view value);

bool is_blank(std::string_view line);
std::size_t indent_of(std::string_view line);
bool starts_block(std::string_view line);
// True when the line is a list item's marker line (after any indent).
bool starts_item(std::string_view line);
bool needs_escape(std::string_view line);
std::string unescape_start(std::string_view line);
std::vector<std::string> dedent(const std::vector<std::string>& lines);
std::vector<std::string> trim_trailing_blank(std::vector<std::string> lines);
// The images of a text that holds nothing but images, or nothing.
std::optional<std::vector<Image>> images_of(std::string_view text);

// ---------------------------------------------------------------- writer (writer.cpp)

std::string serialize(const Meta& meta, const std::vector<Block>& blocks);
std::vector<std::string> blocks_to_lines(const std::vector<Block>& blocks);
std::vector<std::string> block_to_lines(const Block& block);
std::vector<std::string> table_to_lines(const Block& block);
std::vector<std::string> list_to_lines(const Block& block);
std::string one_line(std::string_view value);
std::string quote_meta(std::string_view value);
std::string escape_start(std::string_view text);
std::string escape_alt(std::string_view text);
std::string escape_cell(std::string_view text);
std::string row_to_line(const std::vector<std::string>& cells);
std::string align_to_cell(std::string_view kind);
std::string text_of(const Block& block);
std::size_t blocks_owner_end(const std::vector<Item>& items, std::size_t index);
// The text form of a model value: a string as is, a number in plain decimal
// (a fraction keeps its point), true/false as words, anything else "".
std::string text_form(const json& value);

// ---------------------------------------------------------------- JSON form (model_json.cpp)

// Field names exactly as the model defines them; optional fields only when present.
json to_json(const Page& page);
json to_json(const Block& block);
json to_json(const std::vector<Block>& blocks);
json to_json(const Inline& token);
// dump_compact(to_json(page)), written straight from the model.
std::string to_json_text(const Page& page);
// Total conversions for models that come from outside: any JSON value is
// accepted; wrong types and missing fields take the writer's defaults.
Page page_from_json(const json& j);
std::vector<Block> blocks_from_json(const json& j);

}  // namespace velkin::blocks
