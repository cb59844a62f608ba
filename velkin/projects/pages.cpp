// Pages and sections of the open document as files: the section list, page
// headers read and edited, the tree, safe page paths, order numbers; not the
// history (history.cpp) or the links (links.cpp). Nothing is cached, so hand
// edits show at once. REQUIRES: workspace LOCK held for the open document.
#include "velkin/projects/pages.h"


#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "velkin/blocks/blocks.h"
#include "velkin/util/conflict.h"
#include "velkin/projects/kept_pages.h"
#include "velkin/projects/pages_shared.h"
#include "velkin/projects/slug.h"
#include "velkin/projects/workspace.h"
#include "velkin/util/contained.h"
#include "velkin/util/files.h"
#include "velkin/util/json_build.h"
#include "velkin/util/regex.h"
#include "velkin/util/utf8.h"

namespace velkin::projects {

namespace detail {

// Reads the open document's sections and page headers from disk, builds the editor's tree from
// them, and rewrites single header keys in a page's text. The tree functions start from
// read_sections, open a PageFolder for each section that has a folder, and pass it to
// section_pages, which takes titles and orders from the headers. front_part finds where a header
// ends and blocks::read_meta parses it. A PageFolder may reuse names and headers from its shelf;
// new ones are handed over with a generation number read before the disk was. set_front only
// returns text, so writing it is the caller's work.
std::string text_of(const velkin::json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "";
    return dump_compact(v);
}

std::optional<fs::path> resolve(const fs::path& p) {
    std::error_code ec;
    fs::path r = files::weakly_canonical(p, ec);
    if (ec) return std::nullopt;
    return r;
}

}  // namespace detail

namespace {

using detail::resolve;
using detail::text_of;

// Guards strtod in order_of, which alone would also take "1e5", "0x10", "inf" or a number with
// text after it. " 12.5 ", "3." and ".5" pass.
const Regex& number_re() {
    static const Regex re(R"(\s*[+-]?(?:\d+(?:\.\d*)?|\.\d+)\s*)");
    return re;
}

// Orders beyond this are no real positions; reading them as LAST keeps
// next_order's arithmetic in range.
constexpr double MAX_ORDER = 1e15;

// One line of a text, as set_front walks a header.
struct Line {
    std::size_t start, end, next;  // content [start, end), terminator up to next
};

std::vector<Line> lines_of(std::string_view text) {
    std::vector<Line> out;
    std::size_t at = 0;
    while (true) {
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) {
            out.push_back({at, text.size(), text.size()});
            return out;
        }
        std::size_t next = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
        out.push_back({at, end, next});
        at = next;
    }
}

}  // namespace

std::optional<std::string> read_page_text(const fs::path& path) {
    auto raw = files::read_if(path);
    if (!raw) return std::nullopt;
    if (utf8::is_valid(*raw)) return raw;
    return utf8::sanitize(*raw);
}

// A damaged list throws rather than reading as empty: an empty list written back through
// write_sections would replace what the file still holds.
velkin::json read_sections() {
    fs::path file = P.content() / "sections.json";
    auto text = files::read_if(file);
    if (!text) throw std::runtime_error("cannot read " + file.string());
    auto j = parse_json(*text);
    if (!j || !j->is_array()) throw std::runtime_error("invalid JSON in " + file.string());
    return *j;
}

void write_sections(const velkin::json& sections) {
    write_json_file(P.content() / "sections.json", sections);
}

namespace {

// The page's text up to the end of the line that closes its front matter,
// or nothing when the front matter does not close within `text`. Only whole
// lines count: a line cut at the end of `text` might read differently whole.
std::optional<std::string_view> front_part(std::string_view text, bool whole_file) {
    std::size_t line = 0;
    bool first = true;
    while (line < text.size()) {
        std::size_t end = text.find_first_of("\r\n", line);
        if (end == std::string_view::npos) {
            // A cut "---" could be the start of a longer line, so the caller must fetch the whole
            // file before this line is judged.
            if (!whole_file) return std::nullopt;
            end = text.size();
        }
        std::string_view t = utf8::trim(text.substr(line, end - line));
        std::size_t next = end + (end < text.size() && text[end] == '\r' && end + 1 < text.size() &&
                                          text[end + 1] == '\n'
                                      ? 2
                                      : 1);
        if (first) {
            // A page that does not open with a front matter has none.
            if (t != "---") return std::string_view{};
            first = false;
        } else if (t == "---") {
            // When the closing fence ends the file without a line break, next is one past the end,
            // so it is clamped to the text's size.
            return text.substr(0, std::min(next, text.size()));
        }
        line = next;
    }
    // A header that does not close in the whole file counts as none; in a prefix it may still
    // close further on.
    return whole_file ? std::optional<std::string_view>(std::string_view{}) : std::nullopt;
}

}  // namespace

namespace {

constexpr std::size_t HEAD = 4096;

// The header of a page whose first bytes are `head` (all of it when shorter
// than HEAD); `rest` reads the whole file when the header goes on past them.
template <class ReadAll>
velkin::json meta_of(std::optional<std::string> head, ReadAll rest) {
    if (!head) return velkin::json::object();
    // A file of exactly HEAD bytes looks the same as a longer one cut there, so it counts as
    // possibly cut; at worst it is read a second time.
    bool whole = head->size() < HEAD;
    // Cleaning up UTF-8 after the cut is sound because front_part ends at a whole line, so a
    // character split at byte 4096 is not in the part.
    if (auto part = front_part(*head, whole)) return blocks::read_meta(utf8::sanitize(*part));
    head = rest();
    if (!head) return velkin::json::object();
    return blocks::read_meta(utf8::sanitize(*head));
}

}  // namespace

// Titles and orders are all a tree needs: the header alone is read, from the
// first few kilobytes of the file, and the whole file only when the header is
// longer than that.
velkin::json page_meta(const fs::path& path) {
    return meta_of(files::read_prefix(path, HEAD), [&] { return files::read_if(path); });
}

// The folder is opened even when the names come from the shelf, because read goes through folder_
// for any header or text not kept.
PageFolder::PageFolder(const fs::path& dir) : dir_(dir), folder_(dir) {
    if (kept::trusted(dir)) shelf_ = kept::shelf(dir);
    if (shelf_) {
        if (auto known = shelf_->names()) {
            names_ = std::move(*known);
            return;
        }
    }
    // Taken before the listing: a number read afterwards could already count a change that the
    // listed names do not show.
    std::uint64_t since = kept::generation();
    names_ = folder_.files_ending(".md");
    // A folder that could not be opened gives no names, and keeping that would make a passing
    // failure look like an empty section.
    if (shelf_ && folder_.ok()) shelf_->keep_names(names_, since);
}

PageFolder::~PageFolder() = default;

std::optional<std::string> PageFolder::read(const std::string& name, std::size_t limit) const {
    return folder_.read(name, limit);
}

std::optional<std::string> PageFolder::bytes(const std::string& name) const {
    return read(name, std::numeric_limits<std::size_t>::max());
}

std::size_t front_length(std::string_view text) {
    // The dereference holds because front_part returns nullopt only when whole_file is false.
    return front_part(text, true)->size();
}

std::optional<std::string> PageFolder::text(const std::string& name) const {
    auto raw = read(name, std::numeric_limits<std::size_t>::max());
    if (!raw) return std::nullopt;
    if (utf8::is_valid(*raw)) return raw;
    return utf8::sanitize(*raw);
}

// Asks the shelf first, then reads at most HEAD bytes unless the header is longer. As in the
// constructor, the generation is read before the file, so the header is not kept under a number
// newer than its bytes.
velkin::json PageFolder::meta(const std::string& name) const {
    if (shelf_) {
        if (auto m = shelf_->meta(name)) return *m;
    }
    std::uint64_t since = kept::generation();
    velkin::json m = meta_of(read(name, HEAD),
                             [&] { return read(name, std::numeric_limits<std::size_t>::max()); });
    if (shelf_) shelf_->keep_meta(name, m, since);
    return m;
}

// Numbers and strings that spell one are taken; null, booleans, lists and other text give LAST. A
// page with order 1000 therefore sorts after the pages that have no order at all.
double order_of(const velkin::json& meta) {
    if (!meta.is_object()) return LAST;
    auto it = meta.find("order");
    if (it == meta.end() || it->is_null() || it->is_boolean()) return LAST;
    double v;
    if (it->is_number()) {
        v = it->get<double>();
    } else if (it->is_string()) {
        std::string s = it->get<std::string>();
        if (!number_re().fully(s)) return LAST;
        v = std::strtod(s.c_str(), nullptr);
    } else {
        return LAST;
    }
    if (!std::isfinite(v) || std::fabs(v) > MAX_ORDER) return LAST;
    return v;
}

namespace {

// The page records of one section folder, sorted by order, then title;
// with `filter` (lower case) only those whose title holds it.
velkin::json section_pages(const PageFolder& pages, std::string_view filter = {}) {
    struct Row {
        double order;
        std::string title;
        velkin::json page;
    };
    std::vector<Row> rows;
    for (const auto& name : pages.names()) {
        velkin::json meta = pages.meta(name);
        // Takes off ".md"; the names come from files_ending(".md"), so the three characters are
        // there.
        std::string slug = name.substr(0, name.size() - 3);
        std::string title = meta.contains("title") ? text_of(meta["title"]) : "";
        if (title.empty()) title = slug;
        // Runs after the slug has stood in for an empty title, so an untitled page is found by its
        // file name.
        if (!filter.empty() && utf8::to_lower(title).find(filter) == std::string::npos) continue;
        double order = order_of(meta);
        velkin::json page = {
            {"slug", slug},
            {"title", title},
            {"summary", meta.contains("summary") ? text_of(meta["summary"]) : ""}};
        // Whole orders go out as integers, 10 rather than 10.0, while 12.5 stays a fraction. The
        // cast is in range because order_of turns anything beyond MAX_ORDER into LAST.
        if (order == std::floor(order))
            page["order"] = static_cast<long long>(order);
        else
            page["order"] = order;
        rows.push_back({order, title, std::move(page)});
    }
    // Pages equal in order and title keep the order of names(), so the tree does not shuffle
    // between calls. Titles compare by bytes, not by the rules of a language.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.order != b.order) return a.order < b.order;
        return a.title < b.title;
    });
    velkin::json out = velkin::json::array();
    for (auto& r : rows) out.push_back(std::move(r.page));
    return out;
}

// The folder of a section record, when it names one that exists.
std::optional<fs::path> section_folder(const fs::path& content, const velkin::json& rec) {
    std::string id = rec.contains("id") ? text_of(rec["id"]) : "";
    std::error_code ec;
    fs::path folder = content / id;
    // The id comes from a hand-editable file. An empty id or "." would name the content folder
    // itself, ".." its parent, and a slash could lead anywhere, as an absolute path replaces
    // content in the join.
    if (!id.empty() && id.find('/') == std::string::npos && id != "." && id != ".." &&
        fs::is_directory(folder, ec))
        return folder;
    return std::nullopt;
}

// With the replace handler a byte that is not UTF-8 becomes U+FFFD; the default handler would
// throw and lose the whole tree for one bad title.
std::string dumped(const velkin::json& j) { return j.dump(-1, ' ', false, velkin::json::error_handler_t::replace); }

}  // namespace

velkin::json build_tree() {
    fs::path content = P.content();
    velkin::json sections = read_sections();
    velkin::json out = velkin::json::array();
    for (const auto& sec : sections) {
        // An entry that is no object becomes an empty one instead of being skipped, so positions
        // in the tree match those in sections.json.
        velkin::json rec = sec.is_object() ? sec : velkin::json::object();
        if (auto folder = section_folder(content, rec)) {
            PageFolder pages(*folder);
            rec["pages"] = section_pages(pages);
        } else {
            rec["pages"] = velkin::json::array();
        }
        out.push_back(std::move(rec));
    }
    return out;
}

// Works in two passes: the first opens the folders and counts their pages, because whether the
// answer is whole depends on the total; the second writes the sections. With 2000 pages every
// section gets its pages, with 2001 only those asked for.
std::string build_tree_text(const TreeAsk& ask) {
    fs::path content = P.content();
    velkin::json sections = read_sections();
    struct Sec {
        velkin::json rec;
        std::unique_ptr<PageFolder> folder;
    };
    std::vector<Sec> list;
    std::size_t total = 0;
    for (const auto& sec : sections) {
        Sec s{sec.is_object() ? sec : velkin::json::object(), nullptr};
        if (auto folder = section_folder(content, s.rec)) {
            s.folder = std::make_unique<PageFolder>(*folder);
            total += s.folder->names().size();
        }
        list.push_back(std::move(s));
    }
    const std::string filter = utf8::to_lower(ask.filter);
    const bool whole = total <= TREE_WHOLE_PAGES;
    bool partial = false;
    std::string out = "{\"sections\":[";
    for (Sec& s : list) {
        velkin::json& rec = s.rec;
        std::string id = rec.contains("id") ? text_of(rec["id"]) : "";
        std::optional<std::string> pages;
        if (!filter.empty()) {
            // Filtered lists bypass the shelf, whose piece is the full list of the folder. `count`
            // below stays the full number too, not the number of matches.
            pages = s.folder ? dumped(section_pages(*s.folder, filter)) : "[]";
        } else if (whole || ask.all || ask.open.count(id)) {
            pages = "[]";
            if (s.folder) {
                kept::Shelf* shelf = s.folder->shelf();
                std::optional<std::string> known = shelf ? shelf->piece() : std::nullopt;
                if (known) {
                    pages = std::move(*known);
                } else {
                    // Read before the pages, for the same reason as in PageFolder::meta.
                    std::uint64_t since = kept::generation();
                    pages = dumped(section_pages(*s.folder));
                    if (shelf) shelf->keep_piece(*pages, since);
                }
            }
        } else {
            partial = true;
        }
        // A "pages" key written in sections.json would otherwise stand beside the one joined on
        // below, or pass for real pages in a section that goes without.
        rec.erase("pages");
        rec["count"] = s.folder ? s.folder->names().size() : 0;
        std::string head = dumped(rec);
        if (pages) {
            // The kept piece is text already, so it is spliced in without parsing:
            // {"id":"start","count":2} loses its brace and gains ,"pages":[...]}. The comma is
            // valid because count is always there.
            head.pop_back();
            head += ",\"pages\":" + *pages + "}";
        }
        out += head;
        out += ',';
    }
    // With no sections the text still ends in "[", and nothing must be removed.
    if (out.back() == ',') out.pop_back();
    out += "],\"partial\":";
    out += partial ? "true" : "false";
    out += '}';
    return out;
}

// Both sides are resolved before comparing, so a link inside the base that points out of it is
// refused, as is an absolute `relative`, which replaces the base in the join.
std::optional<fs::path> resolve_inside(const fs::path& base, const fs::path& relative) {
    auto b = resolve(base);
    auto r = resolve(base / relative);
    if (!b || !r) return std::nullopt;
    if (!files::within(*r, *b)) return std::nullopt;
    return r;
}

fs::path page_path(std::string_view section, std::string_view slug) {
    // Tested before slug_ok(section), since fragments and templates live beside the documents:
    // their base is the project root, not the content folder.
    if (auto shared = shared_dir(section)) {
        if (!slug_ok(slug)) throw Conflict("Недопустимое имя страницы или раздела");
        auto p = resolve_inside(project().root, shared->filename() / files::path(std::string(slug) + ".md"));
        if (!p) throw Conflict("Путь за пределами папки проекта");
        return *p;
    }
    if (!slug_ok(section) || !slug_ok(slug))
        throw Conflict("Недопустимое имя страницы или раздела");
    auto p = resolve_inside(P.content(), files::path(section) / files::path(std::string(slug) + ".md"));
    if (!p) throw Conflict("Путь за пределами папки содержания");
    return *p;
}

// Gives ten past the highest order, leaving room to put pages between: 10 and 25.5 give 35. Only a
// section without a usable order gives 10.
long long next_order(std::string_view section) {
    fs::path folder = P.content() / files::path(section);
    std::error_code ec;
    double best = 0;
    bool any = false;
    if (fs::is_directory(folder, ec)) {
        for (const auto& f : fs::directory_iterator(folder, ec)) {
            if (f.path().extension() != ".md" || !f.is_regular_file(ec)) continue;
            double o = order_of(page_meta(f.path()));
            // Skips pages without an order; counting them would send every new page to 1009. A
            // page that spells out 999 is skipped as well.
            if (o == LAST) continue;
            // The flag lets a negative order count: with -30 alone the result is -20, not 10.
            if (!any || o > best) best = o;
            any = true;
        }
    }
    if (!any) return 10;
    return static_cast<long long>(std::trunc(best)) + 10;
}

// ---- Header edits

std::string set_front(std::string_view text, std::string_view key, const std::string& value) {
    std::string entry = std::string(key) + ": " + value;
    auto lines = lines_of(text);
    auto line = [&](std::size_t i) { return text.substr(lines[i].start, lines[i].end - lines[i].start); };
    std::size_t close = 0;
    if (utf8::trim(line(0)) == "---")
        for (std::size_t i = 1; i < lines.size() && !close; ++i)
            if (utf8::trim(line(i)) == "---") close = i;
    // Also taken when an opening fence never closes: the new header goes on top and the old text,
    // fence included, becomes the body.
    if (!close) return "---\n" + entry + "\n---\n\n" + std::string(text);

    std::string out;
    bool found = false;
    std::size_t copied = 0;  // bytes of text already in out
    for (std::size_t i = 1; i < close; ++i) {
        std::string_view l = line(i);
        std::size_t colon = l.find(':');
        // Only the part before the first colon is the key, so "title: order: 5" does not match
        // "order".
        if (colon == std::string_view::npos || utf8::is_blank(l) || utf8::trim(l.substr(0, colon)) != key)
            continue;
        out.append(text.substr(copied, lines[i].start - copied));
        out += entry;
        // Stops at the line's end, not at the next line, so the old terminator, "\n" or "\r\n", is
        // copied with what follows.
        copied = lines[i].end;
        found = true;
    }
    if (!found) {
        out.append(text.substr(copied, lines[close].start - copied));
        out += entry + "\n";
        copied = lines[close].start;
    }
    out.append(text.substr(copied));
    return out;
}

// Covers every document of the project, not just the open one. A list that cannot be read is
// passed over, and a section without an icon, or one that is no object, counts under "book".
std::map<std::string, int> section_icon_usage() {
    std::map<std::string, int> out;
    if (!has_project()) return out;
    for (const auto& doc : project().documents()) {
        auto j = read_json_file(doc.sections_file());
        if (!j || !j->is_array()) continue;
        for (const auto& sec : *j) {
            std::string icon = sec.is_object() && sec.contains("icon") ? text_of(sec["icon"]) : "";
            ++out[icon.empty() ? "book" : icon];
        }
    }
    return out;
}

}  // namespace velkin::projects
