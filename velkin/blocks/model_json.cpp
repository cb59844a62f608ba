// The JSON form of the block model, both ways. Towards JSON it is exact: the
// model's field names, optional fields only when present. From JSON it is
// total: the value comes from a browser window, so any JSON at all converts,
// and the result is a model the writer can put into text that reads back as
// that model (the save route's own refusals live with the editor, not here).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "velkin/blocks/blocks.h"
#include "velkin/util/utf8.h"

namespace velkin::blocks {

namespace {

// The JSON form of a page is made for every page the editor opens and the
// site renders: records are built at their final size and keys appended
// without a lookup, since each key is written once.
json object_of(std::size_t n) {
    json j(json::value_t::object);
    j.get_ref<json::object_t&>().reserve(n);
    return j;
}

void put(json& j, const char* key, json value) {
    j.get_ref<json::object_t&>().emplace_back(key, std::move(value));
}

json array_of(std::size_t n) {
    json a(json::value_t::array);
    a.get_ref<json::array_t&>().reserve(n);
    return a;
}

json strings_json(const std::vector<std::string>& v) {
    json a = array_of(v.size());
    auto& arr = a.get_ref<json::array_t&>();
    for (const auto& s : v) arr.emplace_back(s);
    return a;
}

json item_json(const Item& item) {
    json j = object_of(2 + (item.ordered ? 1 : 0) + (item.blocks.empty() ? 0 : 1));
    put(j, "text", item.text);
    put(j, "level", item.level);
    if (item.ordered) put(j, "ordered", *item.ordered);
    if (!item.blocks.empty()) put(j, "blocks", to_json(item.blocks));
    return j;
}

const json* field(const json& j, const char* name) {
    auto it = j.find(name);
    return it == j.end() ? nullptr : &*it;
}

std::string text_field(const json& j, const char* name) {
    const json* v = field(j, name);
    return v ? text_form(*v) : std::string();
}

// A whole number from any JSON value: numbers are cut toward zero and held
// within [lo, hi]; anything that is not a number is `absent`.
int int_field(const json& j, const char* name, int lo, int hi, int absent) {
    const json* v = field(j, name);
    if (!v || !v->is_number()) return absent;
    double d = v->get<double>();
    if (std::isnan(d)) return absent;
    d = std::trunc(d);
    return static_cast<int>(std::clamp(d, double(lo), double(hi)));
}

std::optional<bool> bool_field(const json& j, const char* name) {
    const json* v = field(j, name);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::vector<std::string> cells(const json& j) {
    std::vector<std::string> out;
    if (!j.is_array()) return out;
    out.reserve(j.size());
    for (const auto& c : j) out.push_back(text_form(c));
    return out;
}

std::vector<Block> blocks_at(const json& j, int depth);

Block block_of(const json& j, int depth) {
    Block b;
    auto type = block_type_of(text_field(j, "type"));
    // A kind the model does not know is held as raw text, as the writer
    // writes any other kind.
    b.type = type.value_or(BlockType::raw);
    switch (b.type) {
        case BlockType::heading:
            b.level = int_field(j, "level", 0, 6 + 1, 0);
            b.level = b.level <= 0 ? 0 : std::min(b.level, 6);
            b.text = text_field(j, "text");
            break;
        case BlockType::paragraph:
        case BlockType::raw:
            b.text = text_field(j, "text");
            break;
        case BlockType::figure:
            if (const json* imgs = field(j, "images"); imgs && imgs->is_array())
                for (const auto& im : *imgs)
                    if (im.is_object())
                        b.images.push_back({text_field(im, "src"), text_field(im, "alt")});
            break;
        case BlockType::code:
            b.lang = text_field(j, "lang");
            b.text = text_field(j, "text");
            break;
        case BlockType::table: {
            if (const json* h = field(j, "head")) b.head = cells(*h);
            if (const json* rows = field(j, "rows"); rows && rows->is_array())
                for (const auto& r : *rows)
                    if (r.is_array()) b.rows.push_back(cells(r));
            if (const json* al = field(j, "align"); al && al->is_array()) {
                std::vector<std::string> align;
                bool any = false;
                for (const auto& a : *al) {
                    std::string s = a.is_string() ? a.get<std::string>() : std::string();
                    if (s != "left" && s != "center" && s != "right") s.clear();
                    any = any || !s.empty();
                    align.push_back(std::move(s));
                }
                if (any) b.align = std::move(align);
            }
            break;
        }
        case BlockType::callout: {
            b.kind = text_field(j, "kind");
            if (b.kind != "note" && b.kind != "warning" && b.kind != "tip") b.kind = "note";
            if (const json* inner = field(j, "blocks")) b.blocks = blocks_at(*inner, depth + 1);
            break;
        }
        case BlockType::details: {
            b.summary = text_field(j, "summary");
            if (const json* inner = field(j, "blocks")) b.blocks = blocks_at(*inner, depth + 1);
            break;
        }
        case BlockType::fragment: {
            // A name the line form cannot hold would read back as a paragraph:
            // it is one from the start, so writing it twice gives one text.
            b.name = text_field(j, "name");
            if (!fragment_name_ok(b.name)) {
                b.type = BlockType::paragraph;
                b.text = "::fragment " + b.name;
                b.name.clear();
            }
            break;
        }
        case BlockType::list: {
            std::vector<std::optional<bool>> kinds;
            if (const json* items = field(j, "items"); items && items->is_array()) {
                for (const auto& it : *items) {
                    if (!it.is_object()) continue;
                    Item item;
                    item.text = text_field(it, "text");
                    item.level = int_field(it, "level", 0, 2, 0) == 1 ? 1 : 0;
                    if (const json* inner = field(it, "blocks"))
                        item.blocks = blocks_at(*inner, depth + 1);
                    kinds.push_back(bool_field(it, "ordered"));
                    b.items.push_back(std::move(item));
                }
            }
            // The list's kind is the kind of its first item, and an item
            // records its own kind only where it differs: the form the reader
            // gives back for the same text.
            bool list_kind = bool_field(j, "ordered").value_or(false);
            if (!b.items.empty()) list_kind = kinds[0].value_or(list_kind);
            for (std::size_t i = 0; i < b.items.size(); ++i) {
                bool k = kinds[i].value_or(bool_field(j, "ordered").value_or(false));
                if (k != list_kind) b.items[i].ordered = k;
            }
            b.ordered = list_kind;
            break;
        }
    }
    return b;
}

std::vector<Block> blocks_at(const json& j, int depth) {
    std::vector<Block> out;
    if (!j.is_array() || depth > MAX_NESTING + 1) return out;
    // One list past the bound holds what the reader puts there, the raw
    // block of a group it kept whole, and nothing that nests.
    const bool past = depth > MAX_NESTING;
    out.reserve(j.size());
    for (const auto& b : j) {
        if (!b.is_object()) continue;
        Block block = block_of(b, depth);
        if (!past || block.type == BlockType::raw) out.push_back(std::move(block));
    }
    return out;
}

// Meta as the reader gives it back for the front matter the writer makes of
// it: text values folded to one line, keys trimmed, keys holding a colon left
// out, a repeated key keeping its first place and its last value, and `order`
// a number when its text is a decimal number. Reading the written form is the
// one way to be sure the two agree.
Meta meta_of(const json& j) {
    if (!j.is_object() || j.empty()) return json::object();
    Meta meta = read_meta(serialize(j, {}));
    return meta.is_object() ? meta : json::object();
}

}  // namespace

json to_json(const Inline& token) {
    json j = object_of(4);
    switch (token.type) {
        case InlineType::text:
            put(j, "type", "text");
            put(j, "text", token.text);
            break;
        case InlineType::code:
            put(j, "type", "code");
            put(j, "text", token.text);
            break;
        case InlineType::strong:
        case InlineType::em: {
            put(j, "type", token.type == InlineType::strong ? "strong" : "em");
            json c = array_of(token.children.size());
            for (const auto& t : token.children) c.push_back(to_json(t));
            put(j, "children", std::move(c));
            break;
        }
        case InlineType::link: {
            put(j, "type", "link");
            put(j, "href", token.href);
            json c = array_of(token.children.size());
            for (const auto& t : token.children) c.push_back(to_json(t));
            put(j, "children", std::move(c));
            break;
        }
        case InlineType::image:
            put(j, "type", "image");
            put(j, "alt", token.alt);
            put(j, "src", token.src);
            break;
        case InlineType::var:
            put(j, "type", "var");
            put(j, "name", token.text);
            if (!token.form.empty()) put(j, "form", token.form);
            break;
    }
    return j;
}

json to_json(const Block& block) {
    json j = object_of(4);
    put(j, "type", block_type_name(block.type));
    switch (block.type) {
        case BlockType::heading:
            put(j, "level", block.level);
            put(j, "text", block.text);
            break;
        case BlockType::paragraph:
        case BlockType::raw:
            put(j, "text", block.text);
            break;
        case BlockType::figure: {
            json imgs = array_of(block.images.size());
            for (const auto& im : block.images) {
                json one = object_of(2);
                put(one, "src", im.src);
                put(one, "alt", im.alt);
                imgs.get_ref<json::array_t&>().push_back(std::move(one));
            }
            put(j, "images", std::move(imgs));
            break;
        }
        case BlockType::code:
            put(j, "lang", block.lang);
            put(j, "text", block.text);
            break;
        case BlockType::table: {
            put(j, "head", strings_json(block.head));
            json rows = array_of(block.rows.size());
            for (const auto& r : block.rows) rows.push_back(strings_json(r));
            put(j, "rows", std::move(rows));
            if (block.align) put(j, "align", strings_json(*block.align));
            break;
        }
        case BlockType::callout:
            put(j, "kind", block.kind);
            put(j, "blocks", to_json(block.blocks));
            break;
        case BlockType::details:
            put(j, "summary", block.summary);
            put(j, "blocks", to_json(block.blocks));
            break;
        case BlockType::fragment:
            put(j, "name", block.name);
            break;
        case BlockType::list: {
            put(j, "ordered", block.ordered);
            json items = array_of(block.items.size());
            for (const auto& it : block.items) items.push_back(item_json(it));
            put(j, "items", std::move(items));
            break;
        }
    }
    return j;
}

json to_json(const std::vector<Block>& blocks) {
    json a = array_of(blocks.size());
    for (const auto& b : blocks) a.get_ref<json::array_t&>().push_back(to_json(b));
    return a;
}

json to_json(const Page& page) {
    json j = object_of(4);
    put(j, "meta", page.meta.is_object() ? page.meta : json::object());
    put(j, "blocks", to_json(page.blocks));
    return j;
}

// ---- JSON text written directly

namespace {

// The text of the page's JSON is what the editor sends for every page it
// opens; writing it straight from the model skips building a tree of
// values only to print it. The result is byte for byte what printing
// to_json(page) compactly gives (dump_compact).
// Whether any of eight bytes is a control character, '"' or '\\'.
constexpr bool needs_escape(std::uint64_t w) {
    constexpr std::uint64_t ONES = 0x0101010101010101ULL, HIGH = 0x8080808080808080ULL;
    std::uint64_t below_space = (w - ONES * 0x20) & ~w & HIGH;
    std::uint64_t q = w ^ (ONES * '"'), b = w ^ (ONES * '\\');
    std::uint64_t quote = (q - ONES) & ~q & HIGH, backslash = (b - ONES) & ~b & HIGH;
    return (below_space | quote | backslash) != 0;
}

class JsonText {
  public:
    explicit JsonText(std::string& out) : out_(out) {}

    void str(const std::string& s) {
        std::size_t before = out_.size();
        out_ += '"';
        if (!escaped(s)) {
            // Text that is not UTF-8 is left to the library's own
            // replacement, so that both ways agree on it too.
            out_.resize(before);
            out_ += json(s).dump(-1, ' ', false, json::error_handler_t::replace);
            return;
        }
        out_ += '"';
    }

    void strings(const std::vector<std::string>& v) {
        out_ += '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out_ += ',';
            str(v[i]);
        }
        out_ += ']';
    }

    // Punctuation and keys as one piece each, their length known when compiled.
    void lit(std::string_view piece) { out_.append(piece.data(), piece.size()); }

    void blocks(const std::vector<Block>& list) {
        out_ += '[';
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i) out_ += ',';
            block(list[i]);
        }
        out_ += ']';
    }

    void block(const Block& b) {
        out_ += "{\"type\":\"";
        out_ += block_type_name(b.type);
        out_ += '"';
        switch (b.type) {
            case BlockType::heading:
                lit(",\"level\":");
                out_ += std::to_string(b.level);
                lit(",\"text\":");
                str(b.text);
                break;
            case BlockType::paragraph:
            case BlockType::raw:
                lit(",\"text\":");
                str(b.text);
                break;
            case BlockType::figure:
                lit(",\"images\":");
                out_ += '[';
                for (std::size_t i = 0; i < b.images.size(); ++i) {
                    if (i) out_ += ',';
                    out_ += '{';
                    lit("\"src\":");
                    str(b.images[i].src);
                    lit(",\"alt\":");
                    str(b.images[i].alt);
                    out_ += '}';
                }
                out_ += ']';
                break;
            case BlockType::code:
                lit(",\"lang\":");
                str(b.lang);
                lit(",\"text\":");
                str(b.text);
                break;
            case BlockType::table:
                lit(",\"head\":");
                strings(b.head);
                lit(",\"rows\":");
                out_ += '[';
                for (std::size_t i = 0; i < b.rows.size(); ++i) {
                    if (i) out_ += ',';
                    strings(b.rows[i]);
                }
                out_ += ']';
                if (b.align) {
                    lit(",\"align\":");
                    strings(*b.align);
                }
                break;
            case BlockType::callout:
                lit(",\"kind\":");
                str(b.kind);
                lit(",\"blocks\":");
                blocks(b.blocks);
                break;
            case BlockType::details:
                lit(",\"summary\":");
                str(b.summary);
                lit(",\"blocks\":");
                blocks(b.blocks);
                break;
            case BlockType::fragment:
                lit(",\"name\":");
                str(b.name);
                break;
            case BlockType::list:
                lit(",\"ordered\":");
                out_ += b.ordered ? "true" : "false";
                lit(",\"items\":");
                out_ += '[';
                for (std::size_t i = 0; i < b.items.size(); ++i) {
                    if (i) out_ += ',';
                    item(b.items[i]);
                }
                out_ += ']';
                break;
        }
        out_ += '}';
    }

    void item(const Item& it) {
        out_ += '{';
        lit("\"text\":");
        str(it.text);
        lit(",\"level\":");
        out_ += std::to_string(it.level);
        if (it.ordered) {
            lit(",\"ordered\":");
            out_ += *it.ordered ? "true" : "false";
        }
        if (!it.blocks.empty()) {
            lit(",\"blocks\":");
            blocks(it.blocks);
        }
        out_ += '}';
    }

  private:
    // Appends s with JSON's escapes and checks that it is UTF-8, in one pass:
    // eight bytes at a time while they hold no escape and only ASCII and
    // two-byte characters (as utf8::is_valid checks them), else one
    // character at a time. False, with part of s appended, when s is not UTF-8.
    bool escaped(std::string_view s) {
        const auto* p = reinterpret_cast<const unsigned char*>(s.data());
        const std::size_t n = s.size();
        std::size_t from = 0, i = 0;
        std::uint64_t carry = 0;  // 0x80 when s[i] must continue a two-byte character
        auto slow = [&](std::size_t stop) {
            while (i < stop) {
                unsigned char c = p[i];
                if (c >= 0x80) {
                    std::size_t at = i;
                    char32_t cp = utf8::next(s, i);
                    if (cp == utf8::REPLACEMENT && i == at + 1) return false;
                    continue;
                }
                ++i;
                if (c >= 0x20 && c != '"' && c != '\\') continue;
                out_.append(s.data() + from, i - 1 - from);
                from = i;
                escape(c);
            }
            return true;
        };
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            if (!needs_escape(w)) {
                utf8::WordCheck c = utf8::check_word(w, carry);
                if (c == utf8::WordCheck::invalid) return false;
                if (c == utf8::WordCheck::valid) {
                    i += 8;
                    continue;
                }
            }
            // Back to the start of an open two-byte character (never an
            // escape), then this word one character at a time.
            if (carry) --i;
            carry = 0;
            if (!slow(i + 8)) return false;
        }
        if (carry) --i;
        if (!slow(n)) return false;
        out_.append(s.data() + from, n - from);
        return true;
    }

    void escape(unsigned char c) {
        static constexpr char HEX[] = "0123456789abcdef";
        switch (c) {
            case '"':
                out_ += "\\\"";
                break;
            case '\\':
                out_ += "\\\\";
                break;
            case '\b':
                out_ += "\\b";
                break;
            case '\f':
                out_ += "\\f";
                break;
            case '\n':
                out_ += "\\n";
                break;
            case '\r':
                out_ += "\\r";
                break;
            case '\t':
                out_ += "\\t";
                break;
            default:
                out_ += "\\u00";
                out_ += HEX[c >> 4];
                out_ += HEX[c & 15];
        }
    }

    std::string& out_;
};

}  // namespace

std::string to_json_text(const Page& page) {
    std::string out;
    out.reserve(8192);
    out += "{\"meta\":";
    out += page.meta.is_object() ? page.meta.dump(-1, ' ', false, json::error_handler_t::replace)
                                 : "{}";
    out += ",\"blocks\":";
    JsonText(out).blocks(page.blocks);
    out += '}';
    return out;
}

std::vector<Block> blocks_from_json(const json& j) {
    return blocks_at(j, 0);
}

Page page_from_json(const json& j) {
    Page page;
    if (!j.is_object()) return page;
    if (const json* m = field(j, "meta")) page.meta = meta_of(*m);
    if (const json* b = field(j, "blocks")) page.blocks = blocks_from_json(*b);
    return page;
}

}  // namespace velkin::blocks
