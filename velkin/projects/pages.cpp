// Nothing here is cached: the tree, incoming links and link rewriting read
// the page files each time, so hand edits show at once. Documents of some
// tens of pages are the expected size.
#include "velkin/projects/pages.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "velkin/blocks/blocks.h"
#include "velkin/projects/conflict.h"
#include "velkin/projects/slug.h"
#include "velkin/projects/workspace.h"
#include "velkin/util/files.h"
#include "velkin/util/regex.h"
#include "velkin/util/time.h"
#include "velkin/util/utf8.h"

namespace velkin::projects {

namespace {

// A link between pages as written in page text: ](target.md#anchor)
const Regex& link_re() {
    static const Regex re(R"(\]\(([^)\s]+?\.md)(#[^)]*)?\))");
    return re;
}

const Regex& number_re() {
    static const Regex re(R"(\s*[+-]?(?:\d+(?:\.\d*)?|\.\d+)\s*)");
    return re;
}

// Orders beyond this are no real positions; reading them as LAST keeps
// next_order's arithmetic in range.
constexpr double MAX_ORDER = 1e15;

std::string text_of(const velkin::json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "";
    return dump_compact(v);
}

std::optional<fs::path> resolve(const fs::path& p) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(p, ec);
    if (ec) return std::nullopt;
    return r;
}

bool within(const fs::path& p, const fs::path& base) {
    auto ib = base.begin();
    auto ip = p.begin();
    for (; ib != base.end(); ++ib, ++ip) {
        if (ib->empty()) continue;
        if (ip == p.end() || *ip != *ib) return false;
    }
    return true;
}

// Page files content/*/*.md of a content folder, in path order. A section
// folder that is a link to somewhere outside the content folder is left out:
// page_path refuses its pages, and the link bookkeeping must never rewrite
// files that belong elsewhere.
std::vector<fs::path> all_pages(const fs::path& content) {
    std::vector<fs::path> out;
    std::error_code ec;
    auto root = resolve(content);
    if (!root) return out;
    for (const auto& sec : fs::directory_iterator(content, ec)) {
        if (!sec.is_directory(ec)) continue;
        auto real = resolve(sec.path());
        if (!real || !within(*real, *root)) continue;
        for (const auto& f : fs::directory_iterator(sec.path(), ec))
            if (f.path().extension() == ".md" && f.is_regular_file(ec)) out.push_back(f.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

std::optional<std::string> read_page_text(const fs::path& path) {
    auto raw = files::read_if(path);
    if (!raw) return std::nullopt;
    return utf8::sanitize(*raw);
}

velkin::json read_sections() {
    fs::path file = P.content() / "sections.json";
    auto text = files::read_if(file);
    if (!text) throw std::runtime_error("cannot read " + file.string());
    velkin::json j = velkin::json::parse(*text, nullptr, false);
    if (j.is_discarded() || !j.is_array()) throw std::runtime_error("invalid JSON in " + file.string());
    return j;
}

void write_sections(const velkin::json& sections) { write_json_file(P.content() / "sections.json", sections); }

velkin::json page_meta(const fs::path& path) {
    auto text = read_page_text(path);
    if (!text) return velkin::json::object();
    return blocks::read_meta(*text);
}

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

velkin::json build_tree() {
    fs::path content = P.content();
    velkin::json sections = read_sections();
    velkin::json out = velkin::json::array();
    for (const auto& sec : sections) {
        velkin::json rec = sec.is_object() ? sec : velkin::json::object();
        struct Row {
            double order;
            std::string title;
            velkin::json page;
        };
        std::vector<Row> rows;
        std::string id = rec.contains("id") ? text_of(rec["id"]) : "";
        std::error_code ec;
        fs::path folder = content / id;
        if (!id.empty() && id.find('/') == std::string::npos && id != "." && id != ".." &&
            fs::is_directory(folder, ec)) {
            std::vector<fs::path> files_;
            for (const auto& f : fs::directory_iterator(folder, ec))
                if (f.path().extension() == ".md" && f.is_regular_file(ec)) files_.push_back(f.path());
            std::sort(files_.begin(), files_.end());
            for (const auto& f : files_) {
                velkin::json meta = page_meta(f);
                std::string slug = f.stem().string();
                std::string title = meta.contains("title") ? text_of(meta["title"]) : "";
                if (title.empty()) title = slug;
                double order = order_of(meta);
                velkin::json page = {{"slug", slug},
                                     {"title", title},
                                     {"summary", meta.contains("summary") ? text_of(meta["summary"]) : ""}};
                if (order == std::floor(order))
                    page["order"] = static_cast<long long>(order);
                else
                    page["order"] = order;
                rows.push_back({order, title, std::move(page)});
            }
        }
        std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
            if (a.order != b.order) return a.order < b.order;
            return a.title < b.title;
        });
        velkin::json pages = velkin::json::array();
        for (auto& r : rows) pages.push_back(std::move(r.page));
        rec["pages"] = std::move(pages);
        out.push_back(std::move(rec));
    }
    return out;
}

std::optional<fs::path> inside(const fs::path& base, const fs::path& relative) {
    auto b = resolve(base);
    auto r = resolve(base / relative);
    if (!b || !r) return std::nullopt;
    if (!within(*r, *b)) return std::nullopt;
    return r;
}

fs::path page_path(std::string_view section, std::string_view slug) {
    if (!slug_ok(section) || !slug_ok(slug)) throw Conflict("Недопустимое имя страницы или раздела");
    auto p = inside(P.content(), fs::path(std::string(section)) / (std::string(slug) + ".md"));
    if (!p) throw Conflict("Путь за пределами папки содержания");
    return *p;
}

std::string author() {
    if (auto* pw = ::getpwuid(::geteuid()); pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
    for (const char* var : {"LOGNAME", "USER", "USERNAME"})
        if (const char* v = std::getenv(var); v && *v) return v;
    return "локальный пользователь";
}

void snapshot(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return;
    fs::path dir = P.history() / path.parent_path().filename() / path.stem();
    fs::create_directories(dir);
    std::time_t now = std::time(nullptr);
    std::string stamp = timefmt::stamp(now);
    std::string at = timefmt::iso_local(now).substr(0, 19);
    files::write_whole(dir / (stamp + ".md"), files::read(path));
    files::write_whole(dir / (stamp + ".json"), "{\"author\": " + velkin::json(author()).dump() +
                                                    ", \"at\": " + velkin::json(at).dump() + "}\n");
    std::vector<fs::path> shots;
    for (const auto& f : fs::directory_iterator(dir, ec))
        if (f.path().extension() == ".md") shots.push_back(f.path());
    std::sort(shots.begin(), shots.end());
    if (shots.size() <= HISTORY_KEEP) return;
    for (std::size_t i = 0; i + HISTORY_KEEP < shots.size(); ++i) {
        fs::remove(shots[i], ec);
        fs::path note = shots[i];
        note.replace_extension(".json");
        fs::remove(note, ec);
    }
}

long long next_order(std::string_view section) {
    fs::path folder = P.content() / std::string(section);
    std::error_code ec;
    double best = 0;
    bool any = false;
    if (fs::is_directory(folder, ec)) {
        for (const auto& f : fs::directory_iterator(folder, ec)) {
            if (f.path().extension() != ".md" || !f.is_regular_file(ec)) continue;
            double o = order_of(page_meta(f.path()));
            if (o == LAST) continue;
            if (!any || o > best) best = o;
            any = true;
        }
    }
    if (!any) return 10;
    return static_cast<long long>(std::trunc(best)) + 10;
}

int retarget_links(std::string_view old_section, std::string_view old_slug, std::string_view new_section,
                   std::string_view new_slug) {
    fs::path content = P.content();
    auto root = resolve(content);
    if (!root) return 0;
    fs::path dest = *root / std::string(new_section) / (std::string(new_slug) + ".md");
    int written = 0;
    for (const auto& file : all_pages(content)) {
        auto raw = files::read_if(file);
        // A file that is not UTF-8 was not written by us; rewriting it would
        // replace its undecodable bytes, so its links are left alone.
        if (!raw || !utf8::is_valid(*raw)) continue;
        auto folder = resolve(file.parent_path());
        if (!folder) continue;
        std::string text = link_re().replace(*raw, [&](const Regex::Match& m) -> std::string {
            auto target = resolve(*folder / m.str(1));
            if (!target || !within(*target, *root)) return m.str(0);
            if (target->parent_path().filename() != std::string(old_section) ||
                target->stem() != std::string(old_slug))
                return m.str(0);
            std::string rel = dest.lexically_relative(*folder).generic_string();
            return "](" + rel + m.str(2) + ")";
        });
        if (text != *raw) {
            files::write_whole(file, text);
            ++written;
        }
    }
    return written;
}

std::vector<std::string> incoming_links(std::string_view section, std::string_view slug) {
    fs::path content = P.content();
    auto root = resolve(content);
    std::vector<std::string> out;
    if (!root) return out;
    for (const auto& file : all_pages(content)) {
        auto text = read_page_text(file);
        auto folder = resolve(file.parent_path());
        if (!text || !folder) continue;
        for (const auto& m : link_re().all(*text)) {
            auto target = resolve(*folder / m.str(1));
            if (!target || !within(*target, *root)) continue;
            if (target->parent_path().filename() != std::string(section) ||
                target->filename() != std::string(slug) + ".md")
                continue;
            velkin::json meta = blocks::read_meta(*text);
            std::string title = meta.contains("title") ? text_of(meta["title"]) : "";
            if (title.empty()) title = file.stem().string();
            if (std::find(out.begin(), out.end(), title) == out.end()) out.push_back(title);
        }
    }
    return out;
}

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
