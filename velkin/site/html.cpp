// Block model → body HTML. Every renderer appends to one output string; the
// public functions that return lines or strings wrap the appending ones.
#include "velkin/site/html.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "velkin/projects/slug.h"
#include "velkin/site/site.h"
#include "velkin/util/utf8.h"

namespace velkin::site {

using blocks::Block;
using blocks::BlockType;
using blocks::Inline;
using blocks::InlineType;
using blocks::Item;

namespace {

// Kept in lower case and with the colon, because safe_url compares them with a lower-cased scheme
// that includes its colon.
constexpr std::array<std::string_view, 4> SAFE_SCHEMES = {"tel:", "http:", "https:", "mailto:"};

// A heading level outside HTML's six comes only from a hand-made model; it is
// drawn as the nearest real heading rather than as an unknown element.
int heading_level(int level) {
    // Zero and negative levels become 2, not 1, and 9 becomes 6. toc_of uses the same rule for the
    // low end, so the contents box agrees with the heading drawn.
    if (level <= 0) return 2;
    return std::min(level, 6);
}

// The flavour behind the public functions that take none.
const HtmlFlavour PLAIN;

// A plain pointer: a thread that ends, detached or not, has nothing to destroy.
using missing_list = std::vector<std::string>;
// Where append_tokens reports variables without a value on this thread. Null means that they are
// still drawn but not collected; MissingVarsScope sets and restores it.
thread_local missing_list* missing_sink = nullptr;

void append_tokens(std::string& out, const std::vector<Inline>& tokens, const HtmlFlavour& f);

// Draws one source text in one of three ways: without a tape it is tokenized and forgotten, with a
// recording tape its tokens are kept, and with a replaying tape the kept tokens are drawn without
// parsing again. The tape does not check that a text matches its tokens, so a renderer must call
// this for the same texts in the same order whatever the flavour; a call made under only some
// flavours would shift every later text.
void append_inline(std::string& out, std::string_view src, const HtmlFlavour& f) {
    InlineTape* tape = f.tape;
    if (!tape) {
        append_tokens(out, blocks::tokenize_inline(src), f);
    } else if (tape->replaying) {
        // The same blocks meet their texts in the same order on every walk.
        if (tape->next < tape->texts.size()) {
            append_tokens(out, tape->texts[tape->next++], f);
        } else {
            // A tape that has run out is not an error: the text is tokenized afresh and the tape
            // stays as it was.
            append_tokens(out, blocks::tokenize_inline(src), f);
        }
    } else {
        tape->texts.push_back(blocks::tokenize_inline(src));
        // append_tokens goes into child tokens directly, not through append_inline, so one source
        // text makes exactly one entry on the tape.
        append_tokens(out, tape->texts.back(), f);
    }
}

// A URL that safe_url refuses leaves an empty src, and the image's alt text is still written.
void append_img(std::string& out, std::string_view src, std::string_view alt) {
    out += "<img src=\"";
    append_esc_attr(out, safe_url(src));
    out += "\" alt=\"";
    append_esc_attr(out, alt);
    out += "\">";
}

// Recurses through strong, em and link tokens; every piece of text at the leaves is escaped on its
// way out, so markup in the source text is shown rather than obeyed.
void append_tokens(std::string& out, const std::vector<Inline>& tokens, const HtmlFlavour& f) {
    for (const Inline& t : tokens) {
        switch (t.type) {
            case InlineType::strong:
                out += "<strong>";
                append_tokens(out, t.children, f);
                out += "</strong>";
                break;
            case InlineType::em:
                out += "<em>";
                append_tokens(out, t.children, f);
                out += "</em>";
                break;
            case InlineType::code:
                out += "<code>";
                append_esc(out, t.text);
                out += "</code>";
                break;
            case InlineType::link: {
                std::string url = safe_url(t.href);
                // A link with a refused or empty address keeps its words and loses only the <a>
                // around them.
                if (url.empty()) {
                    append_tokens(out, t.children, f);
                } else {
                    out += "<a href=\"";
                    // `f.link` gets the address after the scheme check, and its result is escaped
                    // but not checked again.
                    append_esc_attr(out, f.link ? f.link(url) : url);
                    out += "\">";
                    append_tokens(out, t.children, f);
                    out += "</a>";
                }
                break;
            }
            case InlineType::image:
                append_img(out, t.src, t.alt);
                break;
            case InlineType::text:
                append_esc(out, t.text);
                break;
            case InlineType::var:
                // The value is written as escaped text and not tokenized, so asterisks or tags in
                // a value appear literally.
                if (auto value = projects::variable_value(VARS, t.text, t.form)) {
                    append_esc(out, *value);
                } else {
                    // Shown as written, so that the reader sees what is missing
                    // rather than a gap; the build warns of it.
                    std::string token = blocks::var_source(t.text, t.form);
                    out += "<span class=\"var-missing\">";
                    append_esc(out, token);
                    out += "</span>";
                    // Moved only after it has been drawn. A variable missing in three places is
                    // pushed three times; removing repeats is left to the owner of the list.
                    if (missing_sink) missing_sink->push_back(std::move(token));
                }
                break;
        }
    }
}

// Variable tokens with a value become text tokens; the others stay.
void resolve_tokens(std::vector<Inline>& tokens) {
    // Works in place for `plain`, which needs text without HTML. Clearing `form` leaves an
    // ordinary text token, as if the value had been typed there.
    for (Inline& t : tokens) {
        if (t.type == InlineType::var) {
            if (auto value = projects::variable_value(VARS, t.text, t.form)) {
                t.type = InlineType::text;
                t.text = std::move(*value);
                t.form.clear();
            }
        } else if (!t.children.empty()) {
            resolve_tokens(t.children);
        }
    }
}

void append_block(std::string& out, const Block& b, const HtmlFlavour& f);

void append_table(std::string& out, const Block& b, const HtmlFlavour& f) {
    // Gives "" for a table without alignments, a column past the end of the list or an empty
    // entry. With alignments {"right", ""}, column 0 gets a style and columns 1 and 2 get none.
    auto style = [&](std::size_t i) -> std::string {
        if (!b.align || i >= b.align->size() || (*b.align)[i].empty()) return {};
        std::string s = " style=\"text-align: ";
        append_esc_attr(s, (*b.align)[i]);
        s += ";\"";
        return s;
    };
    out += "<table>\n<thead>\n<tr>\n";
    for (std::size_t i = 0; i < b.head.size(); ++i) {
        out += "<th";
        out += style(i);
        out += '>';
        append_inline(out, b.head[i], f);
        out += "</th>\n";
    }
    out += "</tr>\n</thead>\n<tbody>\n";
    for (const auto& row : b.rows) {
        out += "<tr>\n";
        // Each row is drawn at its own length: it is neither padded nor cut to the number of
        // headings, and cells beyond the alignment list are simply unstyled.
        for (std::size_t i = 0; i < row.size(); ++i) {
            out += "<td";
            out += style(i);
            out += '>';
            append_inline(out, row[i], f);
            out += "</td>\n";
        }
        out += "</tr>\n";
    }
    out += "</tbody>\n</table>";
}

// The lines of one level of items: run openers and closers, and one line per
// entry (an entry's line holds the LFs of its nested list and blocks).
void item_lines(std::vector<std::string>& lines, const std::vector<Item>& items, bool dflt, const HtmlFlavour& f) {
    // Neighbouring items of one kind share a list, and a change of kind closes it and opens
    // another. Ordered "a" with nested "b", then unordered "c", gives the lines `<ol>`, the whole
    // entry of "a", `</ol>`, `<ul>`, the entry of "c" and `</ul>`.
    bool open = false;
    bool run_kind = false;
    std::size_t i = 0;
    while (i < items.size()) {
        const Item& item = items[i];
        if (item.level > 0) {  // a nested item with no parent above it is not drawn
            ++i;
            continue;
        }
        bool kind = kind_of(item, dflt);
        // The closer must follow the kind of the run being closed, not that of the new item, hence
        // the separate `run_kind`.
        if (open && kind != run_kind) {
            lines.emplace_back(run_kind ? "</ol>" : "</ul>");
            open = false;
        }
        if (!open) {
            lines.emplace_back(kind ? "<ol>" : "<ul>");
            open = true;
            run_kind = kind;
        }
        std::string entry = "<li>";
        append_inline(entry, item.text, f);
        // `j` ends at the next item of level 0 or at the end of the list. For levels 0, 1, 2, 0
        // and i = 0 it stops at 3, so items 1 and 2 are nested and the loop goes on from item 3.
        std::size_t j = i + 1;
        while (j < items.size() && items[j].level > 0) ++j;
        if (j > i + 1) {
            std::vector<Item> nested(items.begin() + static_cast<std::ptrdiff_t>(i + 1),
                                     items.begin() + static_cast<std::ptrdiff_t>(j));
            // The nested items are copied because their levels change. All of them become 0, so a
            // level 2 item is drawn beside the level 1 items, not below them, and the recursion
            // goes no deeper than this one step.
            for (Item& n : nested) n.level = 0;
            std::vector<std::string> sub;
            // Nested items without a kind of their own take the default of the whole list, not the
            // kind of the item above them.
            item_lines(sub, nested, dflt, f);
            for (const std::string& l : sub) {
                entry += '\n';
                entry += l;
            }
        }
        // The item's own blocks come after its nested list, inside the same <li>.
        for (const Block& child : item.blocks) {
            entry += '\n';
            append_block(entry, child, f);
        }
        entry += "</li>";
        lines.push_back(std::move(entry));
        i = j;
    }
    if (open) lines.emplace_back(run_kind ? "</ol>" : "</ul>");
}

// Joins the lines with LFs and adds none at the end, as the other renderers do; the caller puts in
// the separator between blocks.
void append_items(std::string& out, const std::vector<Item>& items, bool dflt, const HtmlFlavour& f) {
    std::vector<std::string> lines;
    item_lines(lines, items, dflt, f);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
}

void append_block(std::string& out, const Block& b, const HtmlFlavour& f) {
    switch (b.type) {
        case BlockType::heading: {
            // The level is brought into range first, then shifted, then capped again: level 2 with
            // a shift of 1 is h3, and level 6 with a shift of 2 stays h6.
            std::string lvl = std::to_string(std::min(heading_level(b.level) + f.heading_shift, 6));
            out += "<h";
            out += lvl;
            out += " id=\"";
            // The prefix goes only into the id attribute. heading_id and toc_of leave it out, so
            // links into a page rendered with a prefix have to add it themselves.
            append_esc_attr(out, f.id_prefix);
            append_esc_attr(out, heading_id(b.text));
            out += "\">";
            append_inline(out, b.text, f);
            out += "</h";
            out += lvl;
            out += '>';
            break;
        }
        case BlockType::paragraph:
            out += "<p>";
            append_inline(out, b.text, f);
            out += "</p>";
            break;
        case BlockType::figure:
            out += "<p>";
            for (std::size_t i = 0; i < b.images.size(); ++i) {
                if (i) out += ' ';
                append_img(out, b.images[i].src, b.images[i].alt);
            }
            out += "</p>";
            break;
        case BlockType::code:
            if (b.lang.empty()) {
                out += "<pre><code>";
            } else {
                out += "<pre><code class=\"language-";
                append_esc_attr(out, b.lang);
                out += "\">";
            }
            // Code is not tokenized, so markup and variable tokens inside it appear as written.
            append_esc(out, b.text);
            out += "</code></pre>";
            break;
        case BlockType::table:
            append_table(out, b, f);
            break;
        case BlockType::callout:
            out += "<div class=\"callout callout-";
            append_esc_attr(out, b.kind);
            out += "\"><p class=\"callout-title\">";
            // Needs no escaping, since callout_title returns only its own fixed words; the kind
            // itself comes from the block and is escaped in the class above.
            out += callout_title(b.kind);
            out += "</p>\n";
            for (std::size_t i = 0; i < b.blocks.size(); ++i) {
                if (i) out += '\n';
                append_block(out, b.blocks[i], f);
            }
            out += "\n</div>";
            break;
        case BlockType::details:
            // Closed until the reader opens it; the browser does the opening,
            // so the page needs no script for it.
            out += f.open_details ? "<details class=\"details\" open><summary>" : "<details class=\"details\"><summary>";
            if (b.summary.empty())
                out += "Подробнее";
            else
                append_inline(out, b.summary, f);
            out += "</summary>\n";
            for (std::size_t i = 0; i < b.blocks.size(); ++i) {
                if (i) out += '\n';
                append_block(out, b.blocks[i], f);
            }
            out += "\n</details>";
            break;
        case BlockType::list:
            append_items(out, b.items, b.ordered, f);
            break;
        case BlockType::fragment:
            // The build puts the fragment's own blocks here before rendering;
            // a block left over names a fragment that brought nothing.
            break;
        // Raw blocks, and any type not handled above, come out as a paragraph of escaped text, so
        // HTML in them is shown and not run.
        case BlockType::raw:
        default:
            out += "<p>";
            append_esc(out, b.text);
            out += "</p>";
            break;
    }
}

// Copies whole runs between special characters instead of single bytes. `start` is the first byte
// not yet written. The characters replaced are all ASCII and never occur inside a longer UTF-8
// sequence, so going byte by byte does not split letters.
template <bool Attr>
void append_escaped(std::string& out, std::string_view s) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char* rep = nullptr;
        switch (s[i]) {
            case '&': rep = "&amp;"; break;
            case '<': rep = "&lt;"; break;
            case '>': rep = "&gt;"; break;
            // Quotes matter only inside an attribute value, so body text keeps them as they are.
            case '"': if (Attr) rep = "&quot;"; break;
            case '\'': if (Attr) rep = "&#x27;"; break;
            default: break;
        }
        if (rep) {
            // For `a<b` the match at 1 writes "a" and "&lt;" and sets `start` to 2; the append
            // after the loop writes "b".
            out.append(s, start, i - start);
            out += rep;
            start = i + 1;
        }
    }
    out.append(s, start, s.size() - start);
}

}  // namespace

void append_esc(std::string& out, std::string_view text) { append_escaped<false>(out, text); }
void append_esc_attr(std::string& out, std::string_view text) { append_escaped<true>(out, text); }

std::string esc(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_esc(out, text);
    return out;
}

std::string esc_attr(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_esc_attr(out, text);
    return out;
}

// Any kind other than the two named here, an unknown or empty one included, gets the title of a
// note.
std::string_view callout_title(std::string_view kind) {
    if (kind == "warning") return "Внимание";
    if (kind == "tip") return "Совет";
    return "Примечание";
}

// Returns the address without control characters and outer blanks, or "" when its scheme is not in
// SAFE_SCHEMES. Addresses without a scheme, such as "docs/a.html" or "#top", pass, so "" means
// refused or empty and callers treat both alike.
std::string safe_url(std::string_view url) {
    std::string clean;
    clean.reserve(url.size());
    for (char c : url) {
        auto u = static_cast<unsigned char>(c);
        // Control characters go before the scheme is read, because browsers drop tabs and line
        // breaks inside a URL and would see a scheme that this check had missed. The unsigned cast
        // keeps UTF-8 bytes, which as negative chars would count as below 32.
        if (u < 32 || u == 127) continue;
        clean += c;
    }
    std::string out(utf8::trim(clean));
    // A scheme is letters, digits, + . - after a first letter, then a colon.
    if (!out.empty() && std::isalpha(static_cast<unsigned char>(out[0]))) {
        std::size_t i = 1;
        while (i < out.size()) {
            char c = out[i];
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '.' || c == '-')
                ++i;
            else
                break;
        }
        // A colon counts only when it directly follows the scheme's characters: "a/b:c" stops at
        // the slash and is kept as a relative address, while "JavaScript:x" becomes "javascript:"
        // and is refused.
        if (i < out.size() && out[i] == ':') {
            std::string scheme;
            for (std::size_t k = 0; k <= i; ++k) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(out[k])));
            if (std::find(SAFE_SCHEMES.begin(), SAFE_SCHEMES.end(), scheme) == SAFE_SCHEMES.end()) return {};
        }
    }
    return out;
}

// Scopes nest: an inner one takes over the reports until it ends, and the outer list does not
// receive them. They must end in reverse order and on the thread that began them, and `into` has
// to outlive its scope, as only its address is kept.
MissingVarsScope::MissingVarsScope(std::vector<std::string>& into) : previous_(missing_sink) { missing_sink = &into; }
MissingVarsScope::~MissingVarsScope() { missing_sink = previous_; }

std::string tokens_html(const std::vector<Inline>& tokens) {
    std::string out;
    append_tokens(out, tokens, PLAIN);
    return out;
}

std::string inline_html(std::string_view src) {
    std::string out;
    append_inline(out, src, PLAIN);
    return out;
}

// Gives text with variable values filled in and nothing escaped, so a caller that puts it into
// HTML must escape it, as toc_html does with entry names.
std::string plain(std::string_view src) {
    auto tokens = blocks::tokenize_inline(src);
    if (!VARS.empty()) resolve_tokens(tokens);
    return std::string(utf8::trim(blocks::plain_text(tokens)));
}

// A variable counts by its token, not its value: an anchor stays where it was
// when a value changes, and is the one the editor offers for links.
std::string heading_id(std::string_view text) {
    // Both append_block and toc_of take their ids from here, which is what keeps the contents
    // links and the headings in step.
    return projects::anchor(utf8::trim(blocks::plain_text(blocks::tokenize_inline(text))));
}

// An item's own kind wins; the list's default applies only where the item has none.
bool kind_of(const Item& item, bool dflt) { return item.ordered.value_or(dflt); }

std::string block_html(const Block& block) {
    std::string out;
    append_block(out, block, PLAIN);
    return out;
}

std::string table_html(const Block& block) {
    std::string out;
    append_table(out, block, PLAIN);
    return out;
}

std::string list_html(const Block& block) {
    std::string out;
    append_items(out, block.items, block.ordered, PLAIN);
    return out;
}

// Each entry is one element of the result, though it may hold LFs of its own, so the elements are
// not single lines of text.
std::vector<std::string> items_html(const std::vector<Item>& items, bool ordered) {
    std::vector<std::string> lines;
    item_lines(lines, items, ordered, PLAIN);
    return lines;
}

std::string page_html(const std::vector<Block>& blocks) { return page_html(blocks, PLAIN); }

// Walks the blocks strictly in order, which a tape in `flavour` depends on: one call can record
// the tokens and a later call over the same blocks can replay them.
std::string page_html(const std::vector<Block>& blocks, const HtmlFlavour& flavour) {
    std::string out;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i) out += '\n';
        append_block(out, blocks[i], flavour);
    }
    return out;
}

// Lists only top-level headings; those inside callouts, details or list items are drawn with ids
// but do not appear here. The levels are the model's own, without `heading_shift`.
std::vector<TocEntry> toc_of(const std::vector<Block>& blocks) {
    std::vector<TocEntry> toc;
    for (const Block& b : blocks) {
        if (b.type != BlockType::heading) continue;
        // The id is made from the variable's token and the name from its value, so a changed value
        // renames the entry without moving its anchor.
        toc.push_back({heading_id(b.text), plain(b.text), b.level <= 0 ? 2 : b.level});
    }
    return toc;
}

}  // namespace velkin::site
