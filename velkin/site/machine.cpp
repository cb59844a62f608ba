// Pages for machines (see machine.h). The Markdown copies are the page files
// as the writer keeps them, so a reader that knows Markdown reads them as the
// site shows them; only picture addresses change, since the site renames and
// re-encodes pictures into its own folder.
#include "velkin/site/machine.h"

#include <cctype>
#include <unordered_map>

#include "velkin/site/html.h"
#include "velkin/site/include.h"

namespace velkin::site {

namespace {

using Names = std::unordered_map<std::string, std::string>;  // source file name → site address

// `pics/a/door.png` gives `door.png`; an address without a slash is returned whole. Names is keyed
// by this last part, so the folder written in the page plays no part in the lookup.
std::string file_name(std::string_view src) {
    std::size_t slash = src.rfind('/');
    return std::string(slash == std::string_view::npos ? src : src.substr(slash + 1));
}

// Readdresses the pictures `![alt](src)` of inline markup; code spans are
// skipped as the inline reader skips them, so that code showing an address
// keeps it.
void readdress(std::string& text, const Names& names) {
    if (text.find("![") == std::string::npos) return;
    std::string out;
    out.reserve(text.size() + 32);
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '`') {
            std::size_t q = text.find('`', i + 1);
            // A backtick that is never closed is copied alone and the scan goes on after it, so
            // pictures later in the text are still readdressed.
            std::size_t end = q == std::string::npos ? i + 1 : q + 1;
            out.append(text, i, end - i);
            i = end;
            continue;
        }
        // An escaped character is copied together with its backslash, so it cannot open a code
        // span or a picture.
        if (c == '\\' && i + 1 < text.size()) {
            out.append(text, i, 2);
            i += 2;
            continue;
        }
        if (c == '!' && i + 1 < text.size() && text[i + 1] == '[') {
            // The reader is given the place of the `[`. When it finds no whole link there, the `!`
            // falls through and is copied like any other character.
            if (auto link = blocks::read_link_at(text, i + 1)) {
                auto it = names.find(file_name(link->href));
                // Counts back from the end of the link over the closing parenthesis and the
                // address. For `![a](p.png)` at 0, next is 11 and the address has 5 characters, so
                // src_at is 11 - 1 - 5 = 5 and the copied part is `![a](`.
                std::size_t src_at = link->next - 1 - link->href.size();
                out.append(text, i, src_at - i);
                out += it == names.end() ? link->href : it->second;
                out += ')';
                i = link->next;
                continue;
            }
        }
        out += c;
        ++i;
    }
    text = std::move(out);
}

// The copies show what the site shows: variables as their values.
void fix_text(std::string& text, const Names& names) {
    // Pictures go first, so the names looked up are those written in the text, before any
    // variable's value is put in.
    readdress(text, names);
    if (text.find("{{") != std::string::npos) text = resolve_vars(text, true);
}

// Declared ahead because the two overloads call each other: a block walks its nested list, and the
// list walks its blocks.
void readdress(std::vector<blocks::Block>& list, const Names& names);

void readdress(blocks::Block& b, const Names& names) {
    using blocks::BlockType;
    switch (b.type) {
        case BlockType::heading:
        case BlockType::paragraph: fix_text(b.text, names); break;
        case BlockType::figure:
            for (auto& im : b.images)
                if (auto it = names.find(file_name(im.src)); it != names.end()) im.src = it->second;
            break;
        case BlockType::table:
            for (auto& cell : b.head) fix_text(cell, names);
            for (auto& row : b.rows)
                for (auto& cell : row) fix_text(cell, names);
            break;
        // Collapsible blocks have a summary of their own besides nested blocks, so after the
        // summary they share the callout's step.
        case BlockType::details: fix_text(b.summary, names); [[fallthrough]];
        case BlockType::callout: readdress(b.blocks, names); break;
        case BlockType::list:
            for (auto& item : b.items) {
                fix_text(item.text, names);
                readdress(item.blocks, names);
            }
            break;
        // Code and raw blocks keep their text exactly, including anything in it that looks like a
        // variable or a picture.
        case BlockType::code:
        case BlockType::fragment:
        case BlockType::raw: break;
    }
}

void readdress(std::vector<blocks::Block>& list, const Names& names) {
    for (auto& b : list) readdress(b, names);
}

// Cuts whole blank lines from the start, keeping the indent of the first line with text, which can
// carry meaning in Markdown; at the end all white space goes. A first line of two spaces followed
// by `  a` gives `  a`; text of blank lines alone gives an empty view.
std::string_view trim_blank_lines(std::string_view s) {
    std::size_t a = 0;
    while (true) {
        std::size_t nl = s.find('\n', a);
        if (nl == std::string_view::npos || s.substr(a, nl - a).find_first_not_of(" \t") != std::string_view::npos)
            break;
        a = nl + 1;
    }
    std::size_t b = s.find_last_not_of(" \t\n");
    return b == std::string_view::npos || b < a ? std::string_view() : s.substr(a, b + 1 - a);
}

void head(std::string& out, const projects::Document& document, std::string_view home_lead) {
    out += "# " + blocks::one_line(document.title()) + "\n\n";
    std::string lead = blocks::one_line(home_lead);
    if (!lead.empty()) out += "> " + lead + "\n\n";
}

}  // namespace

// A missing setting means on. Text is compared in lower case with four words that turn the pages
// off, and any other word leaves them on.
bool machine_pages(const projects::Document& document) {
    auto it = document.settings.find("machine_pages");
    if (it == document.settings.end()) return true;
    if (it->is_boolean()) return it->get<bool>();
    // A settings file the flat reader took over holds the word as text.
    std::string word = projects::setting_text(*it);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // the bytes of Cyrillic letters are where char is signed.
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word != "false" && word != "no" && word != "off" && word != "нет";
}

std::string markdown_url(const Page& page) { return page.section->id + "/" + page.slug + ".md"; }

// Makes one piece per span, in order, holding offsets into `body` and not text. page_markdown cuts
// the same ranges out of page.body, so that text must stay unchanged between the two calls.
Page::CopyPlan copy_plan(std::string_view body, const std::vector<blocks::Block>& list,
                         const std::vector<blocks::Span>& spans) {
    Page::CopyPlan plan;
    if (spans.empty()) return plan;
    plan.ok = true;
    for (const blocks::Span& sp : spans) {
        Page::CopyPiece piece{.kind = Page::CopyPiece::Kind::text, .begin = sp.begin, .end = sp.end, .name = {}};
        std::string_view text = body.substr(sp.begin, sp.end - sp.begin);
        if (sp.count == 1 && list[sp.first].type == blocks::BlockType::fragment) {
            piece.kind = Page::CopyPiece::Kind::fragment;
            piece.name = list[sp.first].name;
        } else if (text.find("{{") != std::string_view::npos || text.find("![") != std::string_view::npos ||
                   text.find("::fragment") != std::string_view::npos ||
                   // Indented after a fragment that ends in a list, it would
                   // read as that list's; written again, it starts at the margin.
                   text.front() == ' ' || text.front() == '\t' ||
                   // A heading written `# …` reads as the site's second level:
                   // written again it says so, under the copy's own title.
                   (text.front() == '#' && text.substr(0, 2) != "##")) {
            // The tests above search the raw text, so a code block that merely shows `{{` is also
            // read and written again; its content still passes unchanged through readdress.
            piece.kind = Page::CopyPiece::Kind::blocks;
        }
        plan.pieces.push_back(std::move(piece));
    }
    return plan;
}

namespace {

// Blocks as the copies write them: fragments in place, pictures where the
// site holds them, variables as their values.
std::string copy_of(std::vector<blocks::Block> list, const Names& names) {
    std::vector<IncludeTrouble> troubles;
    // Fragments go in before readdress, so that the pictures and variables they bring are
    // rewritten along with the page's own.
    include_fragments(list, troubles);
    readdress(list, names);
    std::string out;
    for (const auto& line : blocks::blocks_to_lines(list)) {
        out += line;
        out += '\n';
    }
    return out;
}

// A lone fragment block is sent through copy_of, so fragments inside the named one are brought in
// by the same rules as on a page.
std::string fragment_copy(const std::string& name, const Names& names) {
    blocks::Block b;
    b.type = blocks::BlockType::fragment;
    b.name = name;
    return copy_of({std::move(b)}, names);
}

}  // namespace

FragmentCopies fragment_copies(const std::vector<Page>& pages) {
    FragmentCopies copies;
    for (const Page& p : pages)
        for (const Page::CopyPiece& piece : p.copy_plan.pieces)
            if (piece.kind == Page::CopyPiece::Kind::fragment && !copies.count(piece.name)) {
                // Written with no names, so picture addresses stay as the fragment has them and
                // the test below can see them. The empty entry for such a fragment also keeps it
                // from being written again for the next page that takes it.
                std::string text = fragment_copy(piece.name, {});
                // Pictures are addressed by the page's own measurements.
                if (text.find("![") == std::string::npos)
                    copies.emplace(piece.name, std::move(text));
                else
                    copies.emplace(piece.name, std::nullopt);
            }
    return copies;
}

// Three ways lead to the text: the pieces of a copy plan; the body as written, when nothing in it
// needs changing; or else the blocks readdressed and serialized. The title and summary come first
// in each.
std::string page_markdown(Page& page, const FragmentCopies* copies) {
    std::string out = "# " + blocks::one_line(page.title) + "\n\n";
    if (!page.summary.empty()) out += "> " + blocks::one_line(page.summary) + "\n\n";
    Names names;
    for (const ImageSlot& slot : page.images)
        if (slot.found) names.emplace(slot.name, "../img/" + slot.output);
    if (page.copy_plan.ok) {
        // Each step of the reader is one piece; the pieces are apart by one
        // blank line, as the writer sets blocks apart.
        std::size_t from = out.size();
        for (const Page::CopyPiece& piece : page.copy_plan.pieces) {
            std::string_view text(page.body.data() + piece.begin, piece.end - piece.begin);
            // Declared outside the switch because `text` may view it until the piece is appended.
            std::string made;
            switch (piece.kind) {
                case Page::CopyPiece::Kind::text: break;
                case Page::CopyPiece::Kind::fragment: {
                    auto it = copies ? copies->find(piece.name) : FragmentCopies::const_iterator();
                    // A fragment with no ready copy, or an empty entry for its pictures, is
                    // written here with this page's own picture names.
                    if (copies && it != copies->end() && it->second) {
                        text = *it->second;
                    } else {
                        made = fragment_copy(piece.name, names);
                        text = made;
                    }
                    break;
                }
                case Page::CopyPiece::Kind::blocks:
                    made = copy_of(blocks::read_blocks(text), names);
                    text = made;
                    break;
            }
            while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
            // A piece that comes to nothing, such as a fragment that could not be brought in, is
            // passed over before the separator, so it leaves no extra blank line.
            if (text.empty()) continue;
            // Each piece ends with one LF, and a second makes the blank line. The first piece
            // needs none, since the title or summary already ends with one.
            if (out.size() > from) out += '\n';
            out += text;
            out += '\n';
        }
        page.blocks = {};
        return out;
    }
    // Only a text without found pictures, included fragments or variables can be copied as it
    // stands.
    if (names.empty() && !page.included && page.body.find("{{") == std::string::npos) {
        std::string_view body = trim_blank_lines(page.body);
        if (body.empty()) return out;
        out += body;
        out += '\n';
        return out;
    }
    std::vector<blocks::Block> list = page.blocks.empty() ? blocks::parse(page.body).blocks : std::move(page.blocks);
    page.blocks = {};
    readdress(list, names);
    out += blocks::serialize(json::object(), list);
    return out;
}

std::string machine_html(const std::string& markdown) {
    std::string out =
        "<p><button class=\"md-copy\" type=\"button\" hidden>Скопировать как Markdown</button></p>\n"
        "<template id=\"page-markdown\">";
    // Escaping keeps a `</template>` shown in the page's text from closing the element early; the
    // browser turns the escapes back into the characters.
    append_esc(out, markdown);
    out += "</template>\n";
    return out;
}

std::string llms_txt(const projects::Document& document, std::string_view home_lead,
                     const std::vector<Section>& sections) {
    std::string out;
    head(out, document, home_lead);
    for (const Section& s : sections) {
        // A section without pages gets no heading.
        if (s.pages.empty()) continue;
        out += "## " + blocks::one_line(s.label()) + "\n\n";
        for (const Page* p : s.pages) {
            // The title is escaped for its place between square brackets, where a bracket of its
            // own could end the link text early.
            out += "- [" + blocks::escape_alt(blocks::one_line(p->title)) + "](" + markdown_url(*p) + ")";
            if (!p->summary.empty()) out += ": " + blocks::one_line(p->summary);
            out += '\n';
        }
        out += '\n';
    }
    return out;
}

// `markdown` runs parallel to `pages`: entry i is the copy of pages[i]. The sections must point
// into this very vector, since the index is worked out from the address.
std::string llms_full_txt(const projects::Document& document, std::string_view home_lead,
                          const std::vector<Section>& sections,
                          const std::vector<Page>& pages, const std::vector<std::string>& markdown) {
    std::string out;
    head(out, document, home_lead);
    std::size_t total = out.size();
    for (const auto& m : markdown) total += m.size() + 1;
    out.reserve(total);
    // Navigation order is the pages' own order: sections in turn, pages in each.
    for (const Section& s : sections)
        for (const Page* p : s.pages) {
            // The distance from the first page is the index: a pointer to the fourth page gives 3,
            // and so markdown[3].
            auto i = static_cast<std::size_t>(p - pages.data());
            // A page beyond the end of `markdown` has no copy and is left out.
            if (i >= markdown.size()) continue;
            out += markdown[i];
            out += '\n';
        }
    return out;
}

}  // namespace velkin::site
