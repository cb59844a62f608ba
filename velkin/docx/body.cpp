// Body to blocks and pages: the entry point of the Word import. Decides what
// each Word paragraph becomes, reads tables, text boxes and notes next to
// where they stood, and cuts the result into pages by heading rank.
//
// The import, in order:
//   1. open the package and its tables (Reader, package.cpp);
//   2. read the body one top-level element at a time into blocks, each
//      paragraph followed by its text boxes and then its notes;
//   3. title the document (properties, else the file name);
//   4. cut the blocks into pages at the highest heading level found.
#include <algorithm>
#include <set>

#include "velkin/docx/reader.h"
#include "velkin/util/utf8.h"

namespace velkin::docx {

using blocks::Block;
using blocks::BlockType;

namespace {

// Thrown by read_document when the main part cannot be had; BadDocx carries it to the writer as it
// stands.
const char* const UNREADABLE = "Документ внутри файла не прочитать";

Block text_block(BlockType type, std::string text, int level = 0) {
    Block b;
    b.type = type;
    b.text = std::move(text);
    b.level = level;
    return b;
}

}  // namespace

// ---------------------------------------------------------------- paragraphs

std::string style_of(const xmlNode* p) {
    const xmlNode* ps = child(child(p, ns::W, "pPr"), ns::W, "pStyle");
    return ps ? val(ps).value_or("") : std::string();
}

// The paragraph's own outline level beats its style. Word counts outline levels from 0, so 0
// becomes heading 1 and 8 becomes heading 9. Any other number, such as 9, means body text and
// returns nothing without asking the style; only a missing or unreadable value falls through to
// it.
std::optional<int> heading_level(const Reader& r, const xmlNode* p, const std::string& style) {
    if (const xmlNode* ol = child(child(p, ns::W, "pPr"), ns::W, "outlineLvl")) {
        if (auto v = int_of(ol)) {
            if (*v >= 0 && *v <= 8) return clamp_level(*v + 1);
            return std::nullopt;
        }
    }
    return r.styles.heading_level(style);
}

// Returns the list id and the zero-based level. The style is asked only when the paragraph names
// no id of its own: a paragraph with an id but no level gets level 0, not the style's level, while
// one with only a level keeps it and takes the id from the style.
std::optional<std::pair<std::string, long long>> numbering_of(const Reader& r, const xmlNode* p,
                                                              const std::string& style) {
    NumberingOf own = num_of(child(child(p, ns::W, "pPr"), ns::W, "numPr"));
    std::optional<std::string> id = own.id;
    std::optional<long long> level = own.level;
    if (!id) {
        NumberingOf inherited = r.styles.numbering(style);
        id = inherited.id;
        if (!level) level = inherited.level;
    }
    // Id 0 is how a paragraph switches off the numbering its style would give it, so it must count
    // as no list.
    if (!id || *id == "0") return std::nullopt;
    return std::pair{*id, std::max<long long>(0, level.value_or(0))};
}

// Also true for an empty vector, so the caller has to check separately that there is a picture.
bool only_images(const std::vector<Piece>& pieces) {
    return std::all_of(pieces.begin(), pieces.end(),
                       [](const Piece& p) { return !p.image.empty() || utf8::is_blank(p.text); });
}

// Text without inline markup, cut at line-break pieces, for code blocks. There is at least one
// line in the result, even for no pieces. Blank lines at either end go, inner ones stay: "a",
// break, break, "b" gives "a", "", "b".
std::vector<std::string> plain_of(const std::vector<Piece>& pieces) {
    std::vector<std::string> lines(1);
    for (const auto& p : pieces) {
        if (!p.image.empty()) continue;
        if (p.brk) lines.emplace_back();
        else lines.back() += p.text;
    }
    // Collapsing comes before the trimming below, so that a line of nothing but spaces already
    // counts as empty there.
    for (auto& l : lines) l = collapse(l);
    while (lines.size() > 1 && lines.back().empty()) lines.pop_back();
    while (lines.size() > 1 && lines.front().empty()) lines.erase(lines.begin());
    return lines;
}

// Appends to the list at the end of `out`, or opens a new one when `apart` is set or the last
// block is something else. The item that opens a list decides whether the list is ordered.
void add_item(std::vector<Block>& out, const std::string& text, int level, bool ordered, bool apart) {
    if (apart || out.empty() || out.back().type != BlockType::list) {
        Block list;
        list.type = BlockType::list;
        list.ordered = ordered;
        out.push_back(std::move(list));
    }
    // An empty item is dropped only after its list was opened. read_one has already recorded the
    // new id, so the next item arrives with `apart` false and would otherwise join the previous
    // list.
    if (text.empty()) return;
    blocks::Item item;
    item.text = text;
    item.level = level;
    // An item carries its own flag only where it differs from its list, such as a bullet inside a
    // numbered list.
    if (ordered != out.back().ordered) item.ordered = ordered;
    out.back().items.push_back(std::move(item));
}

// Consecutive code lines share one block; any other block pushed in between ends it.
void add_code(std::vector<Block>& out, const std::string& line) {
    if (!out.empty() && out.back().type == BlockType::code) {
        out.back().text += "\n";
        out.back().text += line;
        return;
    }
    out.push_back(text_block(BlockType::code, line));
}

// Turns one paragraph into at most one kind of block. The order of the tests is the priority:
// contents entry, heading, list item, code, figure, plain paragraph. A numbered heading is thus a
// heading, and a numbered paragraph in a code style is a list item.
void read_one(Reader& r, const xmlNode* p, std::vector<Block>& out) {
    std::string style = style_of(p);
    if (r.styles.is_toc(style)) {
        r.trouble.add("toc", "Оглавление не перенесено: в документации оно собирается само");
        return;
    }
    std::optional<int> level = heading_level(r, p, style);
    std::vector<Piece> pieces = r.pieces_of(p);
    std::string text = to_inline(pieces);

    // A heading without text makes no heading block, so split_pages never cuts an untitled page at
    // it.
    if (level && !text.empty()) {
        out.push_back(text_block(BlockType::heading, text, *level));
        return;
    }
    if (auto num = numbering_of(r, p, style)) {
        const auto& [id, word_level] = *num;
        Order order = r.numbering.ordered(id, word_level);
        if (order == Order::unknown)
            r.trouble.add("numbering",
                          "В документе не описано, какие списки нумерованные: пункты перенесены маркированными");
        // A list comes back to level 0 under the id it began with after a
        // nested list under another id: that is the same list going on.
        bool apart = false;
        if (word_level == 0) {
            // `before` is a reference, possibly to list_top itself, so `apart` must be computed
            // before list_top is overwritten. Example: ids 5 at level 0, 7 at level 1, then 5 at
            // level 0. The third compares with list_top 5, not with last_num 7, and continues the
            // list; id 8 there would start a new one.
            const std::string& before = r.list_top.empty() ? r.last_num : r.list_top;
            apart = !r.last_num.empty() && before != id;
            r.list_top = id;
        }
        r.last_num = id;
        // Word's level picks the marker above, but the block keeps only two depths: levels 1 and
        // deeper all become 1.
        add_item(out, text, word_level >= 1 ? 1 : 0, order == Order::ordered, apart);
        return;
    }
    // A paragraph outside lists, even an empty one, forgets both ids. The next item is then not
    // set apart by its id, and only the type of the last block decides whether a new list opens.
    r.last_num.clear();
    r.list_top.clear();

    if (!text.empty() && (r.styles.is_code(style) || r.is_mono(p, style))) {
        // A line break inside a code paragraph ends a code line.
        for (const auto& line : plain_of(pieces)) add_code(out, line);
        return;
    }
    bool has_image = std::any_of(pieces.begin(), pieces.end(), [](const Piece& x) { return !x.image.empty(); });
    // Pictures with nothing but blank text around them become one figure holding them all; a
    // picture among words stays with the paragraph below.
    if (has_image && only_images(pieces)) {
        Block fig;
        fig.type = BlockType::figure;
        for (const auto& x : pieces)
            if (!x.image.empty()) fig.images.push_back({x.image, x.alt});
        out.push_back(std::move(fig));
        return;
    }
    if (!text.empty()) out.push_back(text_block(BlockType::paragraph, text));
}

// Box contents go through read_one, not read_paragraph, so notes queued meanwhile wait for the
// read_notes call that follows in read_paragraph.
void read_textboxes(Reader& r, const xmlNode* p, std::vector<Block>& out) {
    std::vector<const xmlNode*> boxes;
    walk(p, [&](const xmlNode* n) {
        if (is(n, ns::W, "txbxContent")) boxes.push_back(n);
        return true;
    });
    for (const xmlNode* box : boxes) {
        for (const xmlNode* c : children(box)) {
            if (is(c, ns::W, "p")) {
                read_one(r, c, out);
            } else if (is(c, ns::W, "tbl")) {
                if (auto t = read_table(r, c)) out.push_back(std::move(*t));
            }
        }
    }
}

// Empties the queue of pending notes into `out`. Reading a note may queue further ones, hence the
// outer loop, which runs until nothing new turns up.
void read_notes(Reader& r, std::vector<Block>& out) {
    std::set<std::string> done;
    while (!r.pending_notes.empty()) {
        std::vector<std::string> keys;
        // The batch is swapped out first, because read_one and read_table may grow pending_notes
        // while this loop iterates.
        keys.swap(r.pending_notes);
        for (const auto& key : keys) {
            // Within one call a note is read once, which also ends the loop when notes refer to
            // themselves or to each other.
            if (done.count(key)) continue;
            auto it = r.notes.find(key);
            if (it == r.notes.end()) {
                r.trouble.add("note", "Сноски не нашлось в документе", key);
                continue;
            }
            done.insert(key);
            // This count lives in the Reader and spans the whole import, unlike `done`. Reads 1 to
            // 100 of a note go through, later ones are skipped.
            if (++r.note_reads[key] > MAX_NOTE_READS) continue;
            r.trouble.add("note", "Сноска перенесена обычным абзацем следом: сносок в документации нет");
            for (const xmlNode* c : children(it->second)) {
                if (is(c, ns::W, "p")) {
                    read_one(r, c, out);
                } else if (is(c, ns::W, "tbl")) {
                    if (auto t = read_table(r, c)) out.push_back(std::move(*t));
                }
            }
        }
    }
}

void read_paragraph(Reader& r, const xmlNode* p, std::vector<Block>& out) {
    read_one(r, p, out);
    read_textboxes(r, p, out);
    read_notes(r, out);
}

// Content controls and AlternateContent are only wrappers, so their children are read as if they
// stood in the body, to any depth. One branch of AlternateContent is taken, since the branches are
// alternatives for the same content. Elements of other kinds yield nothing.
void read_body_child(Reader& r, const xmlNode* el, std::vector<Block>& out) {
    if (is(el, ns::W, "sdt") || is(el, ns::MC, "AlternateContent")) {
        const xmlNode* inner = is(el, ns::W, "sdt") ? child(el, ns::W, "sdtContent") : chosen_branch(el);
        for (const xmlNode* c : children(inner)) read_body_child(r, c, out);
    } else if (is(el, ns::W, "p")) {
        read_paragraph(r, el, out);
    } else if (is(el, ns::W, "tbl")) {
        if (auto t = read_table(r, el)) out.push_back(std::move(*t));
        // Notes queued by the cells follow the whole table, as cells hold only text.
        read_notes(r, out);
    }
}

// ---------------------------------------------------------------- tables

std::optional<Block> read_table(Reader& r, const xmlNode* tbl) {
    std::vector<std::vector<std::string>> rows;
    // Rows and cells wrapped in content controls are read through them, so
    // that no cell is lost and no column shifts.
    for (const xmlNode* tr : children(tbl)) {
        if (!is(tr, ns::W, "tr")) continue;
        std::vector<std::string> cells;
        for (const xmlNode* tc : children(tr)) {
            if (!is(tc, ns::W, "tc")) continue;
            // One Word cell may fill several columns, as cell_text returns a string for each
            // column it spans.
            for (auto& c : cell_text(r, tc)) cells.push_back(std::move(c));
        }
        rows.push_back(std::move(cells));
    }
    if (rows.empty()) return std::nullopt;
    std::size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.size());
    // Rows are padded with empty cells to the widest one: beside a row of 3, a row of 2 gains an
    // empty third cell.
    for (auto& row : rows) row.resize(width);
    Block b;
    b.type = BlockType::table;
    // The first row serves as the head whether or not Word marks it so.
    b.head = std::move(rows.front());
    b.rows.assign(std::make_move_iterator(rows.begin() + 1), std::make_move_iterator(rows.end()));
    return b;
}

// Flattens a cell to one line, followed by empty strings for the other columns it spans. It takes
// pieces directly instead of calling read_one, so headings and lists inside cells become plain
// inline text and the list ids stay untouched. A nested table is read through read_table and its
// rows are joined by spaces.
std::vector<std::string> cell_text(Reader& r, const xmlNode* tc) {
    std::vector<std::string> texts;
    auto joined = [](const std::vector<std::string>& cells) {
        std::string s;
        for (const auto& c : cells) {
            if (c.empty()) continue;
            if (!s.empty()) s += ' ';
            s += c;
        }
        return s;
    };
    for (const xmlNode* c : children(tc)) {
        if (is(c, ns::W, "p")) {
            std::string t = to_inline(r.pieces_of(c));
            if (!t.empty()) texts.push_back(std::move(t));
        } else if (is(c, ns::W, "tbl")) {
            if (auto inner = read_table(r, c)) {
                texts.push_back(joined(inner->head));
                for (const auto& row : inner->rows) texts.push_back(joined(row));
            }
        }
    }
    std::string text;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) text += ' ';
        text += texts[i];
    }
    std::vector<std::string> out{std::move(text)};
    // A span of 3 gives the text and two empty strings, keeping later cells under their own
    // columns.
    if (auto span = int_of(child(child(tc, ns::W, "tcPr"), ns::W, "gridSpan")); span && *span > 1)
        out.resize(static_cast<std::size_t>(std::min(*span, MAX_SPAN)));
    return out;
}

// ---------------------------------------------------------------- pages

std::string plain_title(std::string_view text) {
    std::string t = collapse(blocks::plain_text(blocks::tokenize_inline(text)));
    return t.empty() ? "Без названия" : t;
}

// Headings of the highest rank present become page titles and leave the block flow. The next rank
// found becomes level 2 and everything deeper level 3: with levels 2, 4, 5 and 6 in use, 2 cuts
// pages, 4 turns into 2, and 5 and 6 into 3.
std::vector<ImportedPage> split_pages(std::vector<Block> all, const std::string& title, Trouble& report) {
    std::vector<int> levels;
    for (const auto& b : all)
        if (b.type == BlockType::heading) levels.push_back(b.level);
    std::sort(levels.begin(), levels.end());
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    std::vector<ImportedPage> pages;
    if (levels.empty()) {
        report.add("structure",
                   "Заголовков в документе не нашлось: всё легло одной страницей. Если заголовки в нём набраны "
                   "жирным вручную, Word о них не знает — разметьте их стилями и попробуйте снова");
        // A document without any blocks yields no pages at all.
        if (!all.empty()) pages.push_back({title, std::move(all)});
        return pages;
    }
    int top = levels[0];
    std::optional<int> second = levels.size() > 1 ? std::optional<int>(levels[1]) : std::nullopt;
    for (auto& b : all) {
        if (b.type == BlockType::heading && b.level == top) {
            pages.push_back({plain_title(b.text), {}});
            continue;
        }
        if (b.type == BlockType::heading) b.level = second && b.level == *second ? 2 : 3;
        // Content standing before the first top heading gets a page under the document's title.
        if (pages.empty()) pages.push_back({title, {}});
        pages.back().blocks.push_back(std::move(b));
    }
    return pages;
}

std::string strip_ext(std::string_view name) {
    std::string s(name);
    std::replace(s.begin(), s.end(), '\\', '/');
    if (auto slash = s.rfind('/'); slash != std::string::npos) s.erase(0, slash + 1);
    std::string lower = utf8::to_lower(s);
    // Matching is done on the lowercased copy, the cut on the original. Only one extension goes:
    // "a.doc.docx" becomes "a.doc". A bare ".docx" leaves an empty name, which read_document
    // replaces with its default title.
    for (std::string_view ext : {".docx", ".doc"}) {
        if (lower.size() >= ext.size() && lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0) {
            s.erase(s.size() - ext.size());
            break;
        }
    }
    return std::string(utf8::trim(s));
}

// ---------------------------------------------------------------- entry

Result parse(std::string_view blob, const SaveImage& save_image, std::string_view file_name) {
    Reader r(blob, save_image);
    return read_document(r, file_name);
}

Result read_document(Reader& r, std::string_view file_name) {
    std::vector<Block> all;
    {
        auto body = r.part(r.main);
        if (!body) throw BadDocx(UNREADABLE);
        each_body_child(*body, [&](const xmlNode* el) { read_body_child(r, el, all); });
    }
    Result result;
    result.title = r.title();
    if (result.title.empty()) result.title = strip_ext(file_name);
    if (result.title.empty()) result.title = "Документ";
    // The title must be settled by now, since split_pages may give it to a page. The troubles are
    // listed only afterwards, because splitting can add the complaint about missing headings.
    result.pages = split_pages(std::move(all), result.title, r.trouble);
    result.images = r.images;
    result.troubles = r.trouble.list();
    return result;
}

// The json type keeps insertion order, so keys come out in the order written here.
json to_json(const Result& r) {
    json pages = json::array();
    for (const auto& p : r.pages) pages.push_back(json{{"title", p.title}, {"blocks", blocks::to_json(p.blocks)}});
    json troubles = json::array();
    for (const auto& c : r.troubles) troubles.push_back(to_json(c));
    return json{{"title", r.title}, {"pages", pages}, {"images", r.images}, {"troubles", troubles}};
}

}  // namespace velkin::docx
