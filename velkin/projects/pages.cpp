// Nothing here is cached: the tree, incoming links and link rewriting read
// the page files each time, so hand edits show at once. Documents of some
// tens of pages are the expected size.
#include "velkin/projects/pages.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include "velkin/blocks/blocks.h"
#include "velkin/projects/conflict.h"
#include "velkin/projects/slug.h"
#include "velkin/projects/workspace.h"
#include "velkin/util/fault.h"
#include "velkin/util/files.h"
#include "velkin/util/parallel.h"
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
    fs::path r = files::weakly_canonical(p, ec);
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

// The section folders of a content folder, in name order, each listing its
// page files. A section folder that is a link to somewhere outside the
// content folder is left out: page_path refuses its pages, and the link
// bookkeeping must never rewrite files that belong elsewhere.
std::vector<std::unique_ptr<PageFolder>> all_pages(const fs::path& content) {
    std::vector<std::unique_ptr<PageFolder>> out;
    std::error_code ec;
    auto root = resolve(content);
    if (!root) return out;
    std::vector<fs::path> dirs;
    for (const auto& sec : fs::directory_iterator(content, ec)) {
        if (!sec.is_directory(ec)) continue;
        auto real = resolve(sec.path());
        if (!real || !within(*real, *root)) continue;
        dirs.push_back(sec.path());
    }
    std::sort(dirs.begin(), dirs.end());
    for (const auto& d : dirs) out.push_back(std::make_unique<PageFolder>(d));
    return out;
}

// Works out where a link between pages leads, as fs::weakly_canonical
// would, without asking the file system for the common case: a link from a
// page to content/<section>/<page>.md through names that are not symbolic
// links. Anything else (a link through a symbolic link, an absolute path, a
// ".." after a name, a target elsewhere) is resolved by the file system.
class Targets {
  public:
    explicit Targets(const fs::path& root) : root_(root) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root, ec)) {
            std::string name = e.path().filename().string();
            if (e.is_symlink(ec)) {
                linked_.insert(name);
            } else if (e.is_directory(ec)) {
                auto& inner = linked_in_[name];
                for (const auto& f : fs::directory_iterator(e.path(), ec))
                    if (f.is_symlink(ec)) inner.insert(f.path().filename().string());
            }
        }
    }

    // The resolved folder of a page folder, asked of the file system once.
    std::optional<fs::path> folder(const fs::path& dir) {
        auto [it, fresh] = folders_.try_emplace(dir.string());
        if (fresh) it->second = resolve(dir);
        return it->second;
    }

    // Where a link leads: whether inside the content folder, the name of the
    // folder holding the target and the target's file name.
    struct Target {
        bool inside = false;
        std::string folder, file;
    };

    Target target(const fs::path& folder, std::string_view link) const {
        // The folder is resolved, so ".." before any name steps to its real parent.
        std::string base = link.starts_with('/') ? std::string("/") : folder.string();
        std::vector<std::string_view> names;
        std::size_t at = 0;
        while (at <= link.size()) {
            std::size_t slash = std::min(link.find('/', at), link.size());
            std::string_view part = link.substr(at, slash - at);
            at = slash + 1;
            if (part.empty() || part == ".") continue;
            if (part == "..") {
                // ".." after a name would step back out of what may be a link.
                if (!names.empty()) return resolved(folder / std::string(link));
                std::size_t cut = base.find_last_of('/');
                base.resize(cut == 0 ? 1 : cut);
                continue;
            }
            names.push_back(part);
        }
        std::string_view x, y;
        if (names.size() == 2 && base == root_str_) {
            x = names[0], y = names[1];
        } else if (names.size() == 1 && base.size() > root_str_.size() + 1 &&
                   base.starts_with(root_str_) && base[root_str_.size()] == '/' &&
                   base.find('/', root_str_.size() + 1) == std::string::npos) {
            x = std::string_view(base).substr(root_str_.size() + 1), y = names[0];
        } else {
            return resolved(folder / std::string(link));
        }
        auto inner = linked_in_.find(x);
        if (linked_.count(x) || (inner != linked_in_.end() && inner->second.count(y)))
            return resolved(folder / std::string(link));
        return {true, std::string(x), std::string(y)};
    }

  private:
    Target resolved(const fs::path& p) const {
        auto r = resolve(p);
        if (!r || !within(*r, root_)) return {};
        return {true, r->parent_path().filename().string(), r->filename().string()};
    }

    fs::path root_;
    std::string root_str_ = root_.string();
    std::set<std::string, std::less<>> linked_;  // links directly in the content folder
    // Links inside each real folder there.
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> linked_in_;
    std::map<std::string, std::optional<fs::path>> folders_;
};

}  // namespace

std::optional<std::string> read_page_text(const fs::path& path) {
    auto raw = files::read_if(path);
    if (!raw) return std::nullopt;
    if (utf8::is_valid(*raw)) return raw;
    return utf8::sanitize(*raw);
}

velkin::json read_sections() {
    fs::path file = P.content() / "sections.json";
    auto text = files::read_if(file);
    if (!text) throw std::runtime_error("cannot read " + file.string());
    velkin::json j = velkin::json::parse(*text, nullptr, false);
    if (j.is_discarded() || !j.is_array())
        throw std::runtime_error("invalid JSON in " + file.string());
    return j;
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
            return text.substr(0, std::min(next, text.size()));
        }
        line = next;
    }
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
    bool whole = head->size() < HEAD;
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

PageFolder::PageFolder(const fs::path& dir) : dir_(dir) {
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    int listing = ::dup(fd_);
    DIR* d = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!d) {
        if (listing >= 0) ::close(listing);
        return;
    }
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name.size() < 4 || name.substr(name.size() - 3) != ".md") continue;
        bool regular = e->d_type == DT_REG;
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            struct stat st {};
            regular = ::fstatat(fd_, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        if (regular) names_.emplace_back(name);
    }
    ::closedir(d);
    std::sort(names_.begin(), names_.end());
}

PageFolder::~PageFolder() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> PageFolder::read(const std::string& name, std::size_t limit) const {
    if (fd_ < 0) return std::nullopt;
    int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto out = files::read_open(fd, limit);
    ::close(fd);
    return out;
}

std::optional<std::string> PageFolder::bytes(const std::string& name) const {
    return read(name, std::numeric_limits<std::size_t>::max());
}

std::size_t front_length(std::string_view text) {
    return front_part(text, true)->size();
}

std::optional<std::string> PageFolder::text(const std::string& name) const {
    auto raw = read(name, std::numeric_limits<std::size_t>::max());
    if (!raw) return std::nullopt;
    if (utf8::is_valid(*raw)) return raw;
    return utf8::sanitize(*raw);
}

velkin::json PageFolder::meta(const std::string& name) const {
    return meta_of(read(name, HEAD),
                   [&] { return read(name, std::numeric_limits<std::size_t>::max()); });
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
            PageFolder pages(folder);
            for (const auto& name : pages.names()) {
                velkin::json meta = pages.meta(name);
                std::string slug = name.substr(0, name.size() - 3);
                std::string title = meta.contains("title") ? text_of(meta["title"]) : "";
                if (title.empty()) title = slug;
                double order = order_of(meta);
                velkin::json page = {
                    {"slug", slug},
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
    if (!slug_ok(section) || !slug_ok(slug))
        throw Conflict("Недопустимое имя страницы или раздела");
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

std::time_t history_system_clock() { return std::time(nullptr); }
std::function<std::time_t()> history_clock = history_system_clock;

namespace {

constexpr std::size_t STAMP_LENGTH = 19;  // 2024-03-05_14-07-09

// The stamp and the suffix digits ("" for none) of a version name.
struct VersionName {
    std::string_view stamp;
    std::string_view number;
};

std::optional<VersionName> parse_version(std::string_view name) {
    constexpr std::string_view shape = "dddd-dd-dd_dd-dd-dd";
    if (name.size() < STAMP_LENGTH + 3 || !name.ends_with(".md")) return std::nullopt;
    for (std::size_t i = 0; i < STAMP_LENGTH; ++i) {
        bool digit = name[i] >= '0' && name[i] <= '9';
        if (shape[i] == 'd' ? !digit : name[i] != shape[i]) return std::nullopt;
    }
    std::string_view rest = name.substr(STAMP_LENGTH, name.size() - STAMP_LENGTH - 3);
    if (rest.empty()) return VersionName{name.substr(0, STAMP_LENGTH), ""};
    if (rest.size() < 2 || rest[0] != '_') return std::nullopt;
    rest.remove_prefix(1);
    for (char c : rest)
        if (c < '0' || c > '9') return std::nullopt;
    return VersionName{name.substr(0, STAMP_LENGTH), rest};
}

// Suffix digits as a number of any length: the first version of a second
// counts as 1, so `_02` follows it.
int compare_numbers(std::string_view a, std::string_view b) {
    auto strip = [](std::string_view d) {
        if (d.empty()) return std::string_view("1");
        while (d.size() > 1 && d.front() == '0') d.remove_prefix(1);
        return d;
    };
    a = strip(a);
    b = strip(b);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

// The moment a stamp names, read as local time as it was written; nothing
// for a stamp that names no moment.
std::optional<std::time_t> stamp_time(std::string_view stamp) {
    std::tm tm{};
    auto num = [&](std::size_t at, std::size_t len) {
        int v = 0;
        for (std::size_t i = at; i < at + len; ++i) v = v * 10 + (stamp[i] - '0');
        return v;
    };
    tm.tm_year = num(0, 4) - 1900;
    tm.tm_mon = num(5, 2) - 1;
    tm.tm_mday = num(8, 2);
    tm.tm_hour = num(11, 2);
    tm.tm_min = num(14, 2);
    tm.tm_sec = num(17, 2);
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return t;
}

fs::path note_of(fs::path version) { return version.replace_extension(".json"); }

}  // namespace

fs::path history_dir(const fs::path& path) {
    return P.history() / path.parent_path().filename() / path.stem();
}

bool is_version_name(std::string_view name) { return parse_version(name).has_value(); }

bool version_before(std::string_view a, std::string_view b) {
    auto va = parse_version(a);
    auto vb = parse_version(b);
    if (!va || !vb) return a < b;
    if (int c = va->stamp.compare(vb->stamp)) return c < 0;
    if (int c = compare_numbers(va->number, vb->number)) return c < 0;
    return a < b;
}

std::vector<fs::path> versions(const fs::path& dir) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(dir, ec))
        if (is_version_name(f.path().filename().string())) found.push_back(f.path());
    std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
        return version_before(a.filename().string(), b.filename().string());
    });
    return found;
}

void snapshot(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return;
    fs::path dir = history_dir(path);
    fs::create_directories(dir);
    std::time_t now = history_clock();
    std::string stamp = timefmt::stamp(now);
    std::string at = timefmt::iso_local(now).substr(0, STAMP_LENGTH);

    // The name: the bare stamp when the second has no version yet, else one
    // past the highest suffix the second has (a gap left by hand stays a gap).
    std::vector<fs::path> shots = versions(dir);
    std::string taken;
    for (const auto& f : shots) {
        std::string file = f.filename().string();
        auto v = parse_version(file);
        if (v->stamp == stamp && (taken.empty() || compare_numbers(v->number, taken) > 0))
            taken = v->number.empty() ? "1" : std::string(v->number);
    }
    std::string name = stamp;
    if (!taken.empty()) {
        unsigned long long next = std::stoull(taken) + 1;
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "_%02llu", next);
        name += suffix;
    }
    files::write_whole(dir / (name + ".md"), files::read(path));
    files::write_whole(dir / (name + ".json"), "{\"author\": " + velkin::json(author()).dump() +
                                                   ", \"at\": " + velkin::json(at).dump() + "}\n");

    shots = versions(dir);
    for (std::size_t i = 0; i + HISTORY_KEEP < shots.size(); ++i) {
        fs::remove(shots[i], ec);
        fs::remove(note_of(shots[i]), ec);
    }
}

void snapshot_on_save(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return;
    std::vector<fs::path> shots = versions(history_dir(path));
    std::time_t now = history_clock();

    // The age is read from the version's name rather than its note: the name
    // is always there, notes may be lost or edited by hand. The stamp is local
    // time without an offset, so a version stamped after now (the clock was
    // set back, or summer time ended) is passed over: the first save then
    // takes a version at the new time and the stretch goes on from there. A
    // clock change thus costs one extra version; it neither stops history nor
    // lets every save take one.
    const fs::path* newest = nullptr;
    std::time_t taken = 0;
    for (auto it = shots.rbegin(); it != shots.rend() && !newest; ++it) {
        auto t = stamp_time(parse_version(it->filename().string())->stamp);
        if (t && *t <= now) {
            newest = &*it;
            taken = *t;
        }
    }
    if (!newest || now - taken > HISTORY_QUIET_SECONDS) return snapshot(path);

    // A note that names nobody (missing, unreadable) leaves the age to decide.
    auto note = read_json_file(note_of(*newest));
    if (note && note->is_object() && note->contains("author") && (*note)["author"].is_string() &&
        (*note)["author"].get<std::string>() != author())
        snapshot(path);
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

int retarget_links(std::string_view old_section, std::string_view old_slug,
                   std::string_view new_section, std::string_view new_slug) {
    fs::path content = P.content();
    auto root = resolve(content);
    if (!root) return 0;
    fs::path dest = *root / std::string(new_section) / (std::string(new_slug) + ".md");
    Targets targets(*root);
    int written = 0;
    for (const auto& pages : all_pages(content)) {
        auto folder = targets.folder(pages->dir());
        if (!folder) continue;
        for (const auto& name : pages->names()) {
            fs::path file = pages->dir() / name;
            auto raw = files::read_if(file);
            // A file that is not UTF-8 was not written by us; rewriting it would
            // replace its undecodable bytes, so its links are left alone.
            if (!raw || !utf8::is_valid(*raw)) continue;
            std::string text = link_re().replace(*raw, [&](const Regex::Match& m) -> std::string {
                auto target = targets.target(*folder, m.str(1));
                if (!target.inside || target.folder != old_section ||
                    fs::path(target.file).stem() != old_slug)
                    return m.str(0);
                std::string rel = dest.lexically_relative(*folder).generic_string();
                return "](" + rel + m.str(2) + ")";
            });
            if (text != *raw) {
                files::write_whole(file, text);
                ++written;
                fault::point("links:repairing");
            }
        }
    }
    return written;
}

std::vector<std::string> incoming_links(std::string_view section, std::string_view slug) {
    fs::path content = P.content();
    auto root = resolve(content);
    std::vector<std::string> out;
    if (!root) return out;
    Targets targets(*root);
    const std::string page_file = std::string(slug) + ".md";
    auto folders = all_pages(content);
    std::vector<std::optional<fs::path>> real;
    std::vector<std::pair<std::size_t, std::size_t>> files;  // folder, page
    for (std::size_t d = 0; d < folders.size(); ++d) {
        real.push_back(targets.folder(folders[d]->dir()));
        for (std::size_t k = 0; k < folders[d]->names().size(); ++k) files.emplace_back(d, k);
    }
    // Pages are read on the processor's threads; each keeps its place, so
    // the titles come in the order of the files.
    std::vector<std::optional<std::string>> titles(files.size());
    parallel_for(files.size(), cores(4), [&](std::size_t f) {
        const auto& [d, k] = files[f];
        if (!real[d]) return;
        const std::string& name = folders[d]->names()[k];
        auto text = folders[d]->text(name);
        if (!text) return;
        for (const auto& m : link_re().all(*text)) {
            auto target = targets.target(*real[d], m.str(1));
            if (!target.inside || target.folder != section || target.file != page_file) continue;
            velkin::json meta = blocks::read_meta(*text);
            std::string title = meta.contains("title") ? text_of(meta["title"]) : "";
            titles[f] = title.empty() ? name.substr(0, name.size() - 3) : title;
            return;
        }
    }, LIGHT_STEPS);
    for (auto& t : titles)
        if (t && std::find(out.begin(), out.end(), *t) == out.end()) out.push_back(std::move(*t));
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
