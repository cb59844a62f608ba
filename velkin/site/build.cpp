// Building a document's site, as a lifecycle in execution order:
//   1. set the build context, the theme chain, the icons and the image state;
//   2. read the sections and load the pages;
//   3. make the staging folder "{out}.building" (everything below goes there);
//   4. render the pages: parse and link on all cores, images in page order on
//      one (output names depend on that order), figures and plain text on all;
//   5. check every link and anchor;
//   6. fill the templates and write the pages (on all cores), the home page,
//      the search index, the styles and the script;
//   7. mark the site as built here and swap it in with one exchange of names.
// The navigation is the largest part of every page and the same on all of
// them except for one `open` and one `active` mark: it is rendered once per
// document and written out in pieces around those marks.
#include "velkin/site/build.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <mutex>
#include <ostream>
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "velkin/projects/icons.h"
#include "velkin/site/assets.h"
#include "velkin/site/html.h"
#include "velkin/site/theme.h"
#include "velkin/util/contained.h"
#include "velkin/util/files.h"
#include "velkin/util/parallel.h"
#include "velkin/util/regex.h"
#include "velkin/util/utf8.h"

namespace velkin::site {

unsigned BUILD_THREADS = 0;
std::function<void(std::string_view)> SWAP_HOOK;
fs::path BUILD_THEMES;
fs::path BUILD_ICON_LIBRARY;

namespace {

using projects::Document;
using projects::Project;

const Regex& placeholder() {
    static const Regex re("\\{\\{(\\w+)\\}\\}");
    return re;
}

// Beyond a few threads the build waits on the disk, not the processor.
constexpr unsigned MAX_THREADS = 8;

unsigned workers() {
    unsigned n = BUILD_THREADS ? BUILD_THREADS : std::thread::hardware_concurrency();
    return std::clamp(n, 1u, MAX_THREADS);
}

// Runs f(0) … f(n-1) on the build's threads.
template <typename F>
void parallel_for(std::size_t n, F&& f) {
    velkin::parallel_for(n, workers(), std::forward<F>(f));
}

std::string text_setting(const json& settings, const char* key) {
    auto it = settings.find(key);
    if (it == settings.end()) return {};
    return projects::setting_text(*it);
}

std::string esc_a(std::string_view s) { return esc_attr(s); }

[[noreturn]] void fail_io(std::string_view what, const fs::path& p, int e) {
    // A full disk keeps its code, so that the writer is told in one sentence.
    if (e == ENOSPC || e == EDQUOT)
        throw fs::filesystem_error(std::string(what), p, std::error_code(e, std::generic_category()));
    throw std::runtime_error(std::string(what) + " " + files::str(p) + ": " + std::strerror(e));
}

// Writes the pieces as one file. Staging files need no temp-and-rename of
// their own: the whole folder is swapped in only when it is complete.
void write_pieces(const fs::path& p, const std::vector<std::string_view>& pieces) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail_io("не удалось записать", p, errno);
    std::vector<iovec> iov;
    iov.reserve(pieces.size());
    for (std::string_view s : pieces)
        if (!s.empty()) iov.push_back({const_cast<char*>(s.data()), s.size()});
    std::size_t at = 0;
    while (at < iov.size()) {
        int count = static_cast<int>(std::min<std::size_t>(iov.size() - at, IOV_MAX));
        ssize_t n = ::writev(fd, iov.data() + at, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            fail_io("не удалось записать", p, e);
        }
        auto left = static_cast<std::size_t>(n);
        while (at < iov.size() && left >= iov[at].iov_len) left -= iov[at++].iov_len;
        if (left) {
            iov[at].iov_base = static_cast<char*>(iov[at].iov_base) + left;
            iov[at].iov_len -= left;
        }
    }
    if (::close(fd) != 0) fail_io("не удалось записать", p, errno);
}

void write_text(const fs::path& p, std::string_view text) { write_pieces(p, {text}); }

void copy_over(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

void warn_icon(std::string_view name) {
    std::string n(name);
    warn("раздел ссылается на несуществующий значок «" + n + "», подставлен запасной",
         {.kind = "icon", .level = "warn", .title = "Значка нет в справочнике",
          .where = "значок «" + n + "», подставлен запасной"});
}

void warn_nav_icons(const std::vector<Section>& sections) {
    for (const Section& s : sections)
        if (!ICONS.contains(s.icon)) warn_icon(s.icon);
}

// ---- navigation rendered once, with the places of its per-page marks

constexpr std::string_view OPEN_MARK = " open";
constexpr std::string_view ACTIVE_MARK = " class=\"active\" aria-current=\"page\"";

struct Nav {
    std::string text;                                   // no section open, no page active
    std::vector<std::size_t> open_at;                   // per section
    std::unordered_map<const Page*, std::size_t> active_at;
};

Nav make_nav(const std::vector<Section>& sections, std::string_view prefix) {
    Nav nav;
    std::string chevron = ui_icon("chevron", "i chev");
    std::string& out = nav.text;
    for (const Section& s : sections) {
        out += "<details class=\"nav-section\"";
        nav.open_at.push_back(out.size());
        out += "><summary>";
        out += projects::svg(ICONS, s.icon, "i");
        out += "<span>";
        append_esc_attr(out, s.title);
        out += "</span>";
        out += chevron;
        out += "</summary><ul>";
        for (const Page* p : s.pages) {
            out += "<li><a href=\"";
            append_esc_attr(out, prefix);
            append_esc_attr(out, p->url());
            out += '"';
            nav.active_at[p] = out.size();
            out += '>';
            append_esc_attr(out, p->title);
            out += "</a></li>";
        }
        out += "</ul></details>";
    }
    return nav;
}

// The navigation of one page as pieces of the shared text and the two marks.
void nav_pieces(const Nav& nav, const std::vector<Section>& sections, const Page* current,
                std::vector<std::string_view>& out) {
    std::string_view text = nav.text;
    if (!current) {
        out.push_back(text);
        return;
    }
    auto si = static_cast<std::size_t>(current->section - sections.data());
    std::size_t open = si < nav.open_at.size() ? nav.open_at[si] : std::string::npos;
    auto it = nav.active_at.find(current);
    if (open == std::string::npos || it == nav.active_at.end()) {
        out.push_back(text);
        return;
    }
    out.push_back(text.substr(0, open));
    out.push_back(OPEN_MARK);
    out.push_back(text.substr(open, it->second - open));
    out.push_back(ACTIVE_MARK);
    out.push_back(text.substr(it->second));
}

// ---- templates compiled once per document

struct Template {
    std::string text;
    struct Seg {
        std::string_view literal;  // when slot < 0
        int slot = -1;
    };
    std::vector<Seg> segs;
};

Template compile(std::string text, const std::vector<std::string_view>& names) {
    Template t;
    t.text = std::move(text);
    std::string_view s = t.text;
    std::size_t last = 0;
    for (const auto& m : placeholder().all(s)) {
        auto it = std::find(names.begin(), names.end(), m.group(1));
        if (it == names.end()) continue;  // stays as written
        if (m.start() > last) t.segs.push_back({s.substr(last, m.start() - last)});
        t.segs.push_back({{}, static_cast<int>(it - names.begin())});
        last = m.end();
    }
    if (last < s.size()) t.segs.push_back({s.substr(last)});
    return t;
}

// Order of the page template's values (the slot numbers of Template::Seg).
enum PageSlot { P_PREFIX, P_LOGO, P_FAVICON, P_TITLE, P_PRODUCT, P_VERSION, P_SECTION, P_SUMMARY,
                P_NAV, P_CRUMBS, P_TOC, P_CONTENT, P_PAGER, P_PAGE_ID };
const std::vector<std::string_view> PAGE_SLOTS = {"prefix", "logo",  "favicon", "title",  "product",
                                                  "version", "section", "summary", "nav",  "crumbs",
                                                  "toc",    "content", "pager",   "page_id"};

std::string read_template(std::string_view name) {
    auto path = theme_file(name);
    if (!path)
        throw std::runtime_error("в теме нет шаблона " + std::string(name) +
                                 ": его нет ни в выбранной теме, ни в темах, которые она расширяет");
    return utf8::sanitize(files::read(*path));
}

std::string logo_setting(const Project& project) {
    return std::string(utf8::trim(text_setting(project.settings, "logo")));
}

void warn_logo(const std::string& name) {
    warn("логотип «" + name + "» не найден",
         {.kind = "theme", .level = "warn", .title = "Логотип не найден", .where = name});
}

std::string logo_img(const std::string& name, std::string_view prefix) {
    if (name.empty()) return std::string(DEFAULT_MARK);
    return "<img class=\"logo-img\" src=\"" + esc_a(prefix) + "assets/" + esc_a(name) + "\" alt=\"\">";
}

// A site without a logo still gets a tab icon of its own (`favicon_svg`), so
// that its tabs and bookmarks are told apart from other sites.
constexpr std::string_view FAVICON_FILE = "favicon.svg";
// The default theme's own accent, for a project that sets none.
constexpr std::string_view FAVICON_COLOUR = "#2563eb";

std::string favicon_link(const std::string& logo, std::string_view prefix) {
    const std::string name = logo.empty() ? std::string(FAVICON_FILE) : logo;
    std::string ext = utf8::to_lower(fs::path(name).extension().string());
    std::string_view type = icon_type(ext);
    std::string out = "<link rel=\"icon\"";
    if (!type.empty()) out += " type=\"" + std::string(type) + "\"";
    out += " href=\"" + esc_a(prefix) + "assets/" + esc_a(name) + "\">";
    return out;
}

std::string one_decimal(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// ---- link check

void check_links(const std::vector<Page>& pages) {
    std::unordered_map<std::string, const Page*> by_key;
    for (const Page& p : pages) by_key.emplace(p.key(), &p);
    // Built once per target page: a page with many headings and as many links
    // to them would otherwise cost the square of their number.
    std::unordered_map<const Page*, std::set<std::string>> anchors_of;
    std::size_t problems = 0;
    for (const Page& page : pages) {
        std::string file = page.key() + ".md";
        for (const Link& link : page.links) {
            const Page* target = nullptr;
            if (link.key) {
                auto it = by_key.find(*link.key);
                if (it != by_key.end()) target = it->second;
            }
            std::string written = link.target.value_or("");
            if (!target) {
                ++problems;
                warn(file + ": битая ссылка → " + written,
                     {.kind = "link", .level = "fail", .title = "Ссылка ведёт на страницу, которой нет",
                      .where = page.section->label() + " → " + page.title + ": ссылка «" + written + "»",
                      .section = page.section->id, .slug = page.slug});
                continue;
            }
            if (link.anchor.empty()) continue;
            std::string_view id = std::string_view(link.anchor).substr(link.anchor[0] == '#' ? 1 : 0);
            auto [at, fresh] = anchors_of.try_emplace(target);
            if (fresh)
                for (const TocEntry& e : target->toc) at->second.insert(e.id);
            const std::set<std::string>& anchors = at->second;
            if (anchors.count(std::string(id))) continue;
            ++problems;
            std::string listed;
            std::size_t n = 0;
            for (const std::string& a : anchors) {
                if (n++ == 6) break;
                if (!listed.empty()) listed += ", ";
                listed += a;
            }
            if (listed.empty()) listed = "нет заголовков";
            warn(file + ": нет якоря " + link.anchor + " в " + *link.key + " (есть: " + listed + ")",
                 {.kind = "link", .level = "fail", .title = "Ссылка ведёт на заголовок, которого нет",
                  .where = page.section->label() + " → " + page.title + ": " + link.anchor + " на странице " +
                           *link.key,
                  .section = page.section->id, .slug = page.slug});
        }
    }
    if (problems > 0) warn("всего проблем со ссылками: " + std::to_string(problems), {.kind = "summary"});
}

// Deletes a tree without following links: a link inside it, or in its
// place, goes and what it points to stays.
void remove_tree(const fs::path& p) {
    std::error_code ec;
    if (fs::symlink_status(p, ec).type() == fs::file_type::not_found) return;
    fs::remove_all(p);
}

bool is_file_at(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

[[noreturn]] void refuse_link(const fs::path& link) {
    throw OutputRefused("Папка " + files::str(link) +
                        " — символическая ссылка, а сборка не пишет через ссылки. Замените её обычной папкой "
                        "или укажите другую папку в настройке out.");
}

// The folder the document's site goes to. A relative `out` setting stays in
// the project and no folder on the way may be a link; an absolute one (or one
// leading out with "..") is where the writer chose to put sites, links and all.
fs::path output_folder(const Document& document, const std::optional<fs::path>& out_arg) {
    fs::path out;
    if (out_arg) {
        out = std::filesystem::absolute(*out_arg).lexically_normal();
        if (out.filename().empty()) out = out.parent_path();
        return files::absolute(out.parent_path()) / out.filename();
    }
    const Project& project = document.project;
    std::string setting = text_setting(project.settings, "out");
    fs::path base = (project.root / fs::path(setting)).lexically_normal();
    if (base.filename().empty()) base = base.parent_path();
    if (setting.rfind('~', 0) == 0 || fs::path(setting).is_absolute() || !files::within(base, project.root)) {
        base = files::absolute(setting.rfind('~', 0) == 0 ? fs::path(setting) : base);
    } else if (auto link = files::link_on_way(project.root, base)) {
        refuse_link(*link);
    }
    return base / document.id;
}

// A site folder the build may replace: none yet, an empty folder, or one it
// built (its mark, or the files every earlier build left without a mark).
// Anything else is someone's folder standing where the site should go.
void check_output(const fs::path& out) {
    struct stat st {};
    if (::lstat(out.c_str(), &st) != 0) return;
    if (S_ISLNK(st.st_mode)) refuse_link(out);
    bool ours = S_ISDIR(st.st_mode) &&
                (fs::is_empty(out) || is_file_at(out / SITE_MARK) ||
                 (is_file_at(out / "index.html") && is_file_at(out / "assets" / "search-index.js")));
    if (!ours)
        throw OutputRefused("Папка " + files::str(out) +
                            " уже есть и собрана не Velkin, поэтому сборка её не заменит. Освободите её или "
                            "укажите другую папку в настройке out.");
}

void step(std::string_view name) {
    if (SWAP_HOOK) SWAP_HOOK(name);
}

// Puts the staging folder in place of the output folder. One exchange of the
// two names where the file system can do it, so `out` never stops holding a
// complete site; the old site is then deleted from the staging name.
void swap_in(const fs::path& staging, const fs::path& out) {
    fs::path previous = out.parent_path() / (out.filename().string() + ".previous");
    remove_tree(previous);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(out, ec))) {
        fs::rename(staging, out);
        return;
    }
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, out.c_str(), RENAME_EXCHANGE) == 0) {
        step("exchanged");
        fs::remove_all(staging, ec);
        return;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) fail_io("не удалось заменить", out, errno);
    fs::rename(out, previous);
    step("moved-out");
    fs::rename(staging, out);
    fs::remove_all(previous, ec);
}

// The project's own icons, read only from inside the project and held to the
// same check as an icon added in the editor: the body lands in every page.
void load_icons(const Project& project) {
    ICONS = projects::load_from(BUILD_ICON_LIBRARY.empty() ? projects::engine_library() : BUILD_ICON_LIBRARY);
    fs::path file = project.icons_file();
    auto r = files::read_inside(file, READ_ROOT, MAX_LIST_BYTES);
    if (!r.bytes) {
        if (r.refusal != files::Refusal::missing)
            warn("значки проекта не взяты: " + files::str(file) + ": " + refusal_text(r.refusal, MAX_LIST_BYTES),
                 {.kind = "icon", .level = "warn", .title = "Файл значков проекта не прочитан",
                  .where = files::str(file)});
        return;
    }
    for (auto [key, entry] : projects::parse_library(*r.bytes)) {
        try {
            projects::validate_body(entry.body);
        } catch (const std::invalid_argument& e) {
            warn("значок «" + key + "» из icons.json не прошёл проверку (" + e.what() + "), подставлен запасной",
                 {.kind = "icon", .level = "warn", .title = "Значок проекта не прошёл проверку",
                  .where = "значок «" + key + "», подставлен запасной"});
            entry.body = projects::fallback_icon().body;
        }
        ICONS.set(key, std::move(entry));
    }
}

}  // namespace

// ---------------------------------------------------------------- fragments

std::string_view icon_type(std::string_view ext) {
    if (ext == ".png") return "image/png";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".webp") return "image/webp";
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".ico") return "image/x-icon";
    return {};
}

std::string fill(std::string_view tmpl, const std::map<std::string, std::string, std::less<>>& values) {
    return placeholder().replace(tmpl, [&](const Regex::Match& m) -> std::string {
        auto it = values.find(m.group(1));
        return it == values.end() ? m.str(0) : it->second;
    });
}

std::string icon(std::string_view name, std::string_view cls) {
    if (!ICONS.contains(name)) warn_icon(name);
    return projects::svg(ICONS, name, cls);
}

std::string ui_icon(std::string_view name, std::string_view cls) { return projects::ui_svg(name, cls); }

std::string nav_html(const std::vector<Section>& sections, const Page* current, std::string_view prefix) {
    warn_nav_icons(sections);
    Nav nav = make_nav(sections, prefix);
    std::vector<std::string_view> pieces;
    nav_pieces(nav, sections, current, pieces);
    std::string out;
    for (auto p : pieces) out += p;
    return out;
}

std::string toc_html(const Page& page) {
    if (page.toc.empty()) return {};
    std::string out = "<nav class=\"toc\" aria-label=\"Содержание страницы\"><div class=\"toc-title\">На этой странице</div><ul>";
    for (const TocEntry& e : page.toc) {
        out += "<li class=\"lvl" + std::to_string(e.level) + "\"><a href=\"#";
        append_esc_attr(out, e.id);
        out += "\">";
        append_esc_attr(out, e.name);
        out += "</a></li>";
    }
    out += "</ul></nav>";
    return out;
}

std::string crumbs_html(const Page& page) {
    const Section& s = *page.section;
    std::string first = s.pages.empty() ? page.url() : s.pages.front()->url();
    return "<a href=\"../index.html\">Документация</a><span class=\"sep\">/</span><a href=\"../" + esc_a(first) +
           "\">" + esc_a(s.title) + "</a><span class=\"sep\">/</span><span>" + esc_a(page.title) + "</span>";
}

std::string pager_html(const Page& page) {
    std::string out;
    if (page.prev)
        out += "<a class=\"pager-link prev\" href=\"../" + esc_a(page.prev->url()) + "\"><small>Назад</small><span>" +
               esc_a(page.prev->title) + "</span></a>";
    if (page.next)
        out += "<a class=\"pager-link next\" href=\"../" + esc_a(page.next->url()) + "\"><small>Далее</small><span>" +
               esc_a(page.next->title) + "</span></a>";
    return out;
}

std::string card_html(const Section& s) {
    std::string out = "<section class=\"card\"><h2>" + icon(s.icon) + "<a href=\"" +
                      (s.pages.empty() ? std::string("#") : esc_a(s.pages.front()->url())) + "\">" + esc_a(s.title) +
                      "</a></h2><p class=\"blurb\">" + esc_a(s.blurb) + "</p><ul>";
    for (const Page* p : s.pages) out += "<li><a href=\"" + esc_a(p->url()) + "\">" + esc_a(p->title) + "</a></li>";
    out += "</ul></section>";
    return out;
}

namespace {
json index_record(const Page& p, std::string body) {
    json h = json::array();
    for (const TocEntry& e : p.toc) h.push_back(json{{"i", e.id}, {"n", e.name}});
    return json{{"u", p.url()}, {"t", p.title}, {"s", p.section->title}, {"d", p.summary}, {"h", std::move(h)},
                {"b", std::move(body)}};
}

std::string index_text(const json& records) { return "window.__HELP_INDEX=" + dump_compact(records) + ";"; }
}  // namespace

std::string search_index(const std::vector<Page>& pages) {
    json records = json::array();
    for (const Page& p : pages) records.push_back(index_record(p, strip_tags(p.html)));
    return index_text(records);
}

std::string logo_file(const Project& project, const fs::path& out) {
    std::string name = logo_setting(project);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos)
        return {};
    fs::path dest = out / "assets" / name;
    std::error_code ec;
    if (fs::exists(dest, ec)) return name;
    fs::path saved_src = IMG_SRC;
    IMG_SRC = project.images();
    std::string why;
    auto bytes = read_site_image(name, why);
    IMG_SRC = std::move(saved_src);
    if (!bytes) {
        if (!why.empty())
            warn("логотип «" + name + "» не взят: " + why,
                 {.kind = "theme", .level = "warn", .title = "Логотип не взят", .where = name});
        return {};
    }
    fs::create_directories(dest.parent_path());
    write_text(dest, *bytes);
    return name;
}

std::string logo_html(const Project& project, const fs::path& out, std::string_view prefix) {
    std::string name = logo_file(project, out);
    if (name.empty()) {
        std::string setting = logo_setting(project);
        if (!setting.empty()) warn_logo(setting);
    }
    return logo_img(name, prefix);
}

std::string favicon_html(const Project& project, const fs::path& out, std::string_view prefix) {
    return favicon_link(logo_file(project, out), prefix);
}

std::string favicon_svg(const std::vector<Section>& sections, std::string_view colour) {
    std::string svg = sections.empty() ? std::string(DEFAULT_MARK) : projects::svg(ICONS, sections.front().icon, "i");
    // A file of its own needs the namespace, and has no text colour to inherit.
    if (svg.rfind("<svg ", 0) == 0) svg.insert(5, "xmlns=\"http://www.w3.org/2000/svg\" ");
    std::string out;
    std::string_view rest = svg, cc = "currentColor";
    for (std::size_t at; (at = rest.find(cc)) != std::string_view::npos; rest.remove_prefix(at + cc.size()))
        out.append(rest.substr(0, at)).append(colour);
    out.append(rest);
    return out + "\n";
}

// ---------------------------------------------------------------- the whole document on one page

namespace {

// A page's anchor on the printable page: "start/intro" → "start--intro".
std::string print_anchor(const Page& p) { return p.section->id + "--" + p.slug; }

// The site-root key of a relative address written on a page of section
// `from`: "../setup/install.html" → "setup/install.html"; "" when the address
// climbs out of the site.
std::string resolve_from(std::string_view from, std::string_view address) {
    std::vector<std::string> parts{std::string(from)};
    std::size_t start = 0;
    while (start <= address.size()) {
        std::size_t end = address.find('/', start);
        if (end == std::string_view::npos) end = address.size();
        std::string_view part = address.substr(start, end - start);
        if (part == "..") {
            if (parts.empty()) return {};
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        start = end + 1;
    }
    std::string key;
    for (const auto& p : parts) key += (key.empty() ? "" : "/") + p;
    return key;
}

const Regex& print_heading() {
    static const Regex re("<(/?)h([1-6])\\b");
    return re;
}
const Regex& print_id() {
    static const Regex re("(<h[1-6] )id=\"([^\"]*)\"");
    return re;
}
// A printed page shows every image: none may wait until it is scrolled to.
const Regex& print_lazy() {
    static const Regex re(" loading=\"lazy\"");
    return re;
}
const Regex& print_address() {
    static const Regex re("(<(?:a|img)\\b[^>]*?\\b(?:href|src)=\")([^\"]*)\"");
    return re;
}
const Regex& url_scheme() {
    static const Regex re("^[a-zA-Z][a-zA-Z0-9+.\\-]*:");
    return re;
}

std::string print_page(const Page& page, const std::set<std::string>& keys) {
    const std::string own = print_anchor(page);
    std::string html = print_heading().replace(page.html, [](const Regex::Match& m) {
        int level = std::min(6, m.group(2)[0] - '0' + 1);
        return "<" + m.str(1) + "h" + std::to_string(level);
    });
    html = print_id().replace(html, [&](const Regex::Match& m) {
        return m.str(1) + "id=\"" + own + "--" + m.str(2) + "\"";
    });
    html = print_lazy().replace(html, [](const Regex::Match&) { return std::string(); });
    return print_address().replace(html, [&](const Regex::Match& m) {
        std::string_view v = m.group(2);
        std::string to;
        if (v.rfind("../img/", 0) == 0) {
            to = std::string(v.substr(3));
        } else if (!v.empty() && v[0] == '#') {
            to = v.size() > 1 ? "#" + own + "--" + std::string(v.substr(1)) : "#" + own;
        } else if (url_scheme().contains(v)) {
            to = std::string(v);
        } else {
            std::size_t hash = v.find('#');
            std::string_view path = v.substr(0, hash), anchor = hash == std::string_view::npos ? "" : v.substr(hash + 1);
            std::string key = resolve_from(page.section->id, path);
            constexpr std::string_view HTML = ".html";
            if (key.size() > HTML.size() && key.ends_with(HTML)) key.resize(key.size() - HTML.size());
            if (!keys.contains(key)) {
                to = "#";
            } else {
                std::string target = key;
                target.replace(target.find('/'), 1, "--");
                to = "#" + target + (anchor.empty() ? "" : "--" + std::string(anchor));
            }
        }
        return m.str(1) + to + "\"";
    });
}

}  // namespace

std::string print_html(const std::vector<Section>& sections, const std::vector<Page>& pages) {
    std::set<std::string> keys;
    for (const Page& p : pages) keys.insert(p.key());
    std::string contents = "<nav class=\"print-toc\" aria-label=\"Содержание\"><ol>";
    std::string body;
    for (const Section& s : sections) {
        if (s.pages.empty()) continue;
        contents += "<li><a href=\"#" + esc_a(s.id) + "\">" + esc_a(s.title) + "</a><ol>";
        body += "<section class=\"print-section\"><h1 class=\"print-section-title\" id=\"" + esc_a(s.id) + "\">" +
                esc_a(s.title) + "</h1>\n";
        for (const Page* p : s.pages) {
            std::string anchor = print_anchor(*p);
            contents += "<li><a href=\"#" + esc_a(anchor) + "\">" + esc_a(p->title) + "</a></li>";
            body += "<article class=\"print-page\" id=\"" + esc_a(anchor) + "\"><h2>" + esc_a(p->title) + "</h2>\n";
            if (!p->summary.empty()) body += "<p class=\"lead\">" + esc_a(p->summary) + "</p>\n";
            body += print_page(*p, keys) + "\n</article>\n";
        }
        contents += "</ol></li>";
        body += "</section>\n";
    }
    contents += "</ol></nav>\n";
    return contents + body;
}

// ---------------------------------------------------------------- build

void build(const Document& document, const std::optional<fs::path>& out_arg) {
    const Project& project = document.project;

    // 1. Build context.
    DOCUMENT = document.id;
    CONTENT = document.content();
    IMG_SRC = project.images();
    CACHE_DIR = project.cache() / "img";
    // The bounds belong to this build: the build's functions used on their
    // own afterwards (tests, the editor) keep none of a finished one.
    struct ClearBounds {
        ~ClearBounds() {
            READ_ROOT.clear();
            IMG_ROOT.clear();
        }
    } clear_bounds;
    READ_ROOT = files::absolute(project.root);
    std::string images_setting = text_setting(project.settings, "images");
    IMG_ROOT = images_setting.rfind('~', 0) == 0 || fs::path(images_setting).is_absolute() ? IMG_SRC : READ_ROOT;
    CHAIN = resolve_theme(project.theme(), BUILD_THEMES.empty() ? THEMES() : BUILD_THEMES);
    load_icons(project);
    reset_images();

    // 2. Output folder, sections and pages.
    fs::path out = output_folder(document, out_arg);
    check_output(out);
    auto sections_text = files::read_inside(document.sections_file(), READ_ROOT, MAX_LIST_BYTES);
    if (sections_text.refusal != files::Refusal::none && sections_text.refusal != files::Refusal::missing) {
        warn("документ «" + document.id + "» не собран: " + files::str(document.sections_file()) + ": " +
                 refusal_text(sections_text.refusal, MAX_LIST_BYTES),
             {.kind = "section", .level = "fail", .title = "Документ не собран",
              .where = files::str(document.sections_file())});
        return;
    }
    std::optional<json> sections_json;
    if (sections_text.bytes) {
        json parsed = json::parse(*sections_text.bytes, nullptr, false);
        if (!parsed.is_discarded()) sections_json = std::move(parsed);
    }
    if (!sections_json || !sections_json->is_array())
        throw std::runtime_error("список разделов не читается: " + files::str(document.sections_file()));
    std::vector<Section> sections = sections_from_json(*sections_json);
    std::vector<Page> pages = load_pages(sections);
    say("страниц: " + std::to_string(pages.size()));

    // 3. Staging folder.
    fs::path staging = out.parent_path() / (out.filename().string() + ".building");
    remove_tree(staging);
    // A build that fails (a full disk above all) gives its space back; after
    // the swap nothing is left under this name anyway.
    struct DropStaging {
        fs::path path;
        ~DropStaging() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } drop_staging{staging};
    fs::create_directories(staging / "assets");
    fs::create_directories(staging / "img");
    IMG_OUT_DIR = staging / "img";

    // 4. Render.
    parallel_for(pages.size(), [&](std::size_t i) { render_text(pages[i]); });
    for (Page& p : pages) render_images(p, plan_image);
    // An image whose encoding failed is copied under another name than planned.
    std::map<std::string, std::string> renamed;
    for (const ImageRename& r : run_planned_images(BUILD_THREADS)) renamed[r.planned] = r.actual;
    if (!renamed.empty())
        for (Page& p : pages)
            for (ImageSlot& slot : p.images_)
                if (auto it = renamed.find(slot.output); slot.found && it != renamed.end()) slot.output = it->second;
    std::vector<std::string> bodies(pages.size());
    parallel_for(pages.size(), [&](std::size_t i) {
        render_finish(pages[i]);
        bodies[i] = strip_tags(pages[i].html);
    });
    std::string images_line = "изображений: " + std::to_string(IMG_CACHE.size());
    if (IMG_SAVED > 0) images_line += ", сжатие сэкономило " + one_decimal(static_cast<double>(IMG_SAVED) / 1048576.0) + " МБ";
    say(images_line);

    // 5. Links.
    check_links(pages);

    // 6. Files.
    Template page_tpl = compile(read_template("page.html"), PAGE_SLOTS);
    std::string home_tpl = read_template("home.html");

    std::string logo_name = logo_file(project, staging);
    std::string logo_set = logo_setting(project);
    std::string page_logo = logo_img(logo_name, "../");
    std::string page_favicon = favicon_link(logo_name, "../");
    std::string product = esc_a(document.title());
    std::string version = esc_a(document.version());
    Nav nav = make_nav(sections, "../");

    // The warnings each page's header and navigation give, in page order,
    // before the pages are written on several threads.
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (logo_name.empty() && !logo_set.empty()) warn_logo(logo_set);
        warn_nav_icons(sections);
    }
    for (const Section& s : sections) {
        if (s.pages.empty()) continue;
        fs::create_directories(staging / s.id);
    }
    parallel_for(pages.size(), [&](std::size_t i) {
        const Page& page = pages[i];
        std::string values[PAGE_SLOTS.size()];
        values[P_TITLE] = esc_a(page.title);
        values[P_SECTION] = esc_a(page.section->title);
        values[P_SUMMARY] = esc_a(page.summary);
        values[P_CRUMBS] = crumbs_html(page);
        values[P_TOC] = toc_html(page);
        values[P_PAGER] = pager_html(page);
        values[P_PAGE_ID] = esc_a(page.key());
        std::vector<std::string_view> pieces;
        pieces.reserve(page_tpl.segs.size() + 8);
        for (const auto& seg : page_tpl.segs) {
            switch (seg.slot) {
                case -1: pieces.push_back(seg.literal); break;
                case P_PREFIX: pieces.push_back("../"); break;
                case P_LOGO: pieces.push_back(page_logo); break;
                case P_FAVICON: pieces.push_back(page_favicon); break;
                case P_PRODUCT: pieces.push_back(product); break;
                case P_VERSION: pieces.push_back(version); break;
                case P_NAV: nav_pieces(nav, sections, &page, pieces); break;
                case P_CONTENT: pieces.push_back(page.html); break;
                default: pieces.push_back(values[seg.slot]); break;
            }
        }
        write_pieces(staging / page.url(), pieces);
    });

    std::string home_title = text_setting(document.settings, "home_title");
    std::map<std::string, std::string, std::less<>> home;
    home["prefix"] = "";
    if (logo_name.empty() && !logo_set.empty()) warn_logo(logo_set);
    home["logo"] = logo_img(logo_name, "");
    home["favicon"] = favicon_link(logo_name, "");
    home["product"] = product;
    home["version"] = version;
    home["nav"] = nav_html(sections, nullptr, "");
    std::string cards;
    for (const Section& s : sections) cards += card_html(s);
    home["cards"] = std::move(cards);
    home["page_count"] = std::to_string(pages.size());
    home["home_title"] = esc_a(home_title.empty() ? std::string("Документация") : home_title);
    home["home_lead"] = esc_a(text_setting(document.settings, "home_lead"));
    write_text(staging / "index.html", fill(home_tpl, home));

    json records = json::array();
    for (std::size_t i = 0; i < pages.size(); ++i) records.push_back(index_record(pages[i], std::move(bodies[i])));
    write_text(staging / "assets" / "search-index.js", index_text(records));

    auto accent_it = project.settings.find("accent");
    write_text(staging / "assets" / "style.css",
               theme_styles() + accent_css(accent_it == project.settings.end() ? json() : *accent_it));
    if (auto app = theme_file("app.js")) copy_over(*app, staging / "assets" / "app.js");
    // Scripts the site script loads only when a reader needs them: search, and
    // code highlighting on pages that hold code.
    for (const char* lazy : {"search.js", "highlight.js"})
        if (auto f = theme_file(lazy)) copy_over(*f, staging / "assets" / lazy);
    if (logo_name.empty()) {
        auto accent = accent_it == project.settings.end() ? std::nullopt
                                                          : hex_to_rgb(projects::setting_text(*accent_it));
        write_text(staging / "assets" / std::string(FAVICON_FILE),
                   favicon_svg(sections, accent ? rgb_to_hex(*accent) : std::string(FAVICON_COLOUR)));
    }

    // Pages beside the site's own, when the theme has their templates: the
    // page static hosts show for a missing address, and the whole document on
    // one page for printing.
    if (auto t = theme_file("404.html")) {
        write_text(staging / "404.html", fill(utf8::sanitize(files::read(*t)), home));
    }
    if (auto t = theme_file("print.html")) {
        std::map<std::string, std::string, std::less<>> v = home;
        v.erase("nav");
        v["content"] = print_html(sections, pages);
        write_text(staging / "print.html", fill(utf8::sanitize(files::read(*t)), v));
    }

    write_text(staging / SITE_MARK, SITE_MARK_TEXT);

    // 7. Swap.
    swap_in(staging, out);

    say("готово → " + files::str(out));
}

std::vector<Document> build_project(const Project& project, LineSink out, LineSink err) {
    std::optional<SinkScope> sinks;
    if (out || err) sinks.emplace(out ? std::move(out) : OUT, err ? std::move(err) : ERR);
    ISSUES.clear();
    DOCUMENT.clear();
    std::vector<Document> ready;
    for (Document& d : project.documents())
        if (d.is_ready()) ready.push_back(std::move(d));
    if (ready.empty()) {
        warn("в проекте нет ни одного документа",
             {.kind = "empty", .level = "fail", .title = "В проекте нет ни одного документа"});
        return ready;
    }
    for (const Document& d : ready) {
        say("документ «" + d.title() + "»");
        build(d);
    }
    return ready;
}

}  // namespace velkin::site

// ---------------------------------------------------------------- stand-alone command

namespace velkin::site {

namespace {
constexpr std::string_view BUILD_USAGE = "использование: velkin-build [-h] [project]\n";
constexpr std::string_view BUILD_HELP =
    "использование: velkin-build [-h] [project]\n"
    "\n"
    "Сборка сайта документации\n"
    "\n"
    "позиционные аргументы:\n"
    "  project     папка проекта документации (по умолчанию текущая папка)\n"
    "\n"
    "параметры:\n"
    "  -h, --help  показать эту справку и выйти\n";
}  // namespace

int build_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::optional<std::string> folder;
    for (const std::string& a : args) {
        if (a == "-h" || a == "--help") {
            out << BUILD_HELP;
            return 0;
        }
        if (a.size() > 1 && a[0] == '-') {
            err << BUILD_USAGE << "velkin-build: ошибка: неизвестный параметр " << a << "\n";
            return 2;
        }
        if (folder) {
            err << BUILD_USAGE << "velkin-build: ошибка: лишний аргумент " << a << "\n";
            return 2;
        }
        folder = a;
    }
    projects::Project project;
    try {
        project = projects::Project::load(folder.value_or("."));
    } catch (const projects::ProjectError& e) {
        err << "\n  " << e.what() << "\n\n";
        return 1;
    }
    // Unlike `velkin build` this command leaves an old one-book layout alone:
    // such a folder, like one without any project, has no ready document, and
    // the builder's warning says so; the status tells scripts nothing was built.
    auto built = build_project(project, stream_sink(out), stream_sink(err));
    return built.empty() ? 1 : 0;
}

}  // namespace velkin::site
