// The fragments every page template is filled with. The navigation is drawn
// once per document (`make_nav`) and cut around its two per-page marks, so
// that a thousand pages do not draw it a thousand times.
#include "velkin/site/fragments.h"

#include "velkin/projects/icons.h"
#include "velkin/site/assets.h"
#include "velkin/site/html.h"
#include "velkin/site/site.h"
#include "velkin/site/staging.h"
#include "velkin/util/files.h"
#include "velkin/util/utf8.h"

namespace velkin::site {

namespace {

// Starts with a space because it is spliced in straight after the last attribute of a <details>
// tag, giving `class="nav-section" open>`; ACTIVE_MARK does the same after a link's href.
constexpr std::string_view OPEN_MARK = " open";
constexpr std::string_view ACTIVE_MARK = " class=\"active\" aria-current=\"page\"";

void warn_icon(std::string_view name) {
    std::string n(name);
    warn("раздел ссылается на несуществующий значок «" + n + "», подставлен запасной",
         {.kind = "icon", .level = "warn", .title = "Значка нет в справочнике",
          .where = "значок «" + n + "», подставлен запасной"});
}

}  // namespace

// Sections are looked up one by one with no memory of earlier names, so two sections that share a
// missing icon give two warnings.
void warn_nav_icons(const std::vector<Section>& sections) {
    for (const Section& s : sections)
        if (!ICONS.contains(s.icon)) warn_icon(s.icon);
}

// The offsets kept in `nav` are byte positions in `text`, taken while it grows. Appending leaves
// them valid, but an insertion or edit after this function would shift them. Pages are keyed by
// address, so a lookup must use the same Page objects that the sections point to here.
Nav make_nav(const std::vector<Section>& sections, std::string_view prefix) {
    Nav nav;
    std::string chevron = ui_icon("chevron", "i chev");
    std::string& out = nav.text;
    for (const Section& s : sections) {
        out += "<details class=\"nav-section\"";
        // Taken before the `>` is written, so that the mark lands inside this section's opening
        // tag. For the first section it is 28, the length of `<details class="nav-section"`.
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
            // Points between the closing quote of the href and the `>`, where further attributes
            // of the link may still be added.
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
    // The section's index comes from its place in the vector, so `current->section` has to point
    // into this very `sections`, not into a copy of it. The same order must have been given to
    // make_nav, as the index is then used in `open_at`.
    auto si = static_cast<std::size_t>(current->section - sections.data());
    std::size_t open = si < nav.open_at.size() ? nav.open_at[si] : std::string::npos;
    auto it = nav.active_at.find(current);
    // A page that the navigation does not list gets the shared text with no section open, rather
    // than half of the marks.
    if (open == std::string::npos || it == nav.active_at.end()) {
        out.push_back(text);
        return;
    }
    // A section's opening tag comes before the links of its pages, so `open` is the smaller offset
    // and the middle length cannot wrap round. With open = 28 and the link's offset at 190, the
    // pieces are bytes 0 to 27, the open mark, bytes 28 to 189, the active mark, and the rest from
    // 190.
    out.push_back(text.substr(0, open));
    out.push_back(OPEN_MARK);
    out.push_back(text.substr(open, it->second - open));
    out.push_back(ACTIVE_MARK);
    out.push_back(text.substr(it->second));
}
std::string logo_setting(const projects::Project& project) {
    return std::string(utf8::trim(text_setting(project.settings, "logo")));
}

void warn_logo(const std::string& name) {
    warn("логотип «" + name + "» не найден",
         {.kind = "theme", .level = "warn", .title = "Логотип не найден", .where = name});
}

// The name becomes a URL below `prefix`: "../" and "logo.png" give "../assets/logo.png". Without a
// name the sign is inline SVG, so the page refers to no file.
std::string logo_img(const std::string& name, std::string_view prefix) {
    if (name.empty()) return std::string(DEFAULT_MARK);
    return "<img class=\"logo-img\" src=\"" + esc_attr(prefix) + "assets/" + esc_attr(name) + "\" alt=\"\">";
}

// The extension is lower-cased before the lookup, so "Logo.PNG" still gets image/png, while the
// href keeps the name's own case. For an extension that icon_type does not know, the type
// attribute is left out.
std::string favicon_link(const std::string& logo, std::string_view prefix) {
    const std::string name = logo.empty() ? std::string(FAVICON_FILE) : logo;
    std::string ext = utf8::to_lower(files::path(name).extension().string());
    std::string_view type = icon_type(ext);
    std::string out = "<link rel=\"icon\"";
    if (!type.empty()) out += " type=\"" + std::string(type) + "\"";
    out += " href=\"" + esc_attr(prefix) + "assets/" + esc_attr(name) + "\">";
    return out;
}

std::string_view icon_type(std::string_view ext) {
    if (ext == ".png") return "image/png";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".webp") return "image/webp";
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".ico") return "image/x-icon";
    return {};
}

std::string icon(std::string_view name, std::string_view cls) {
    if (!ICONS.contains(name)) warn_icon(name);
    return projects::svg(ICONS, name, cls);
}

std::string ui_icon(std::string_view name, std::string_view cls) { return projects::ui_svg(name, cls); }

std::string nav_html(const std::vector<Section>& sections, const Page* current, std::string_view prefix) {
    warn_nav_icons(sections);
    Nav nav = make_nav(sections, prefix);
    // The pieces are views into `nav`, so they are joined while it is still alive.
    std::vector<std::string_view> pieces;
    nav_pieces(nav, sections, current, pieces);
    std::string out;
    for (auto p : pieces) out += p;
    return out;
}

// The hrefs hold the bare ids of the entries. They reach their headings only on a page whose
// headings were rendered with an empty `id_prefix`.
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
    // `page.section` must be set, as it is dereferenced unchecked. The section's crumb leads to
    // the section's first page, or to the page itself when the section lists none. The "../" is
    // fixed, so the result fits pages one folder below the site root.
    const Section& s = *page.section;
    std::string first = s.pages.empty() ? page.url() : s.pages.front()->url();
    return "<a href=\"../index.html\">Документация</a><span class=\"sep\">/</span><a href=\"../" + esc_attr(first) +
           "\">" + esc_attr(s.title) + "</a><span class=\"sep\">/</span><span>" + esc_attr(page.title) + "</span>";
}

std::string pager_html(const Page& page) {
    // Each link is drawn only when its neighbour exists, so the first page has no back link, the
    // last has no forward one, and a lone page gives "".
    std::string out;
    if (page.prev)
        out += "<a class=\"pager-link prev\" href=\"../" + esc_attr(page.prev->url()) + "\"><small>Назад</small><span>" +
               esc_attr(page.prev->title) + "</span></a>";
    if (page.next)
        out += "<a class=\"pager-link next\" href=\"../" + esc_attr(page.next->url()) + "\"><small>Далее</small><span>" +
               esc_attr(page.next->title) + "</span></a>";
    return out;
}

// The links have no "../", unlike those of the pager and breadcrumbs, because the card is shown on
// the home page at the root. A section without pages links to "#".
std::string card_html(const Section& s) {
    std::string out = "<section class=\"card\"><h2>" + icon(s.icon) + "<a href=\"" +
                      (s.pages.empty() ? std::string("#") : esc_attr(s.pages.front()->url())) + "\">" + esc_attr(s.title) +
                      "</a></h2><p class=\"blurb\">" + esc_attr(s.blurb) + "</p><ul>";
    for (const Page* p : s.pages) out += "<li><a href=\"" + esc_attr(p->url()) + "\">" + esc_attr(p->title) + "</a></li>";
    out += "</ul></section>";
    return out;
}

std::string logo_file(const projects::Project& project, const fs::path& out) {
    std::string name = logo_setting(project);
    // The name is joined to the assets folder below, so it must stand for one entry directly in
    // it. "img/logo.png" is refused here without a warning; logo_html reports it.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos)
        return {};
    fs::path dest = out / "assets" / name;
    std::error_code ec;
    // Both logo_html and favicon_html come through here, and the second call finds the first one's
    // copy. An existing file is kept as it is, without reading the source image again.
    if (fs::exists(dest, ec)) return name;
    fs::path saved_src = IMG_SRC;
    IMG_SRC = project.images();
    std::string why;
    auto bytes = read_site_image(name, why);
    IMG_SRC = std::move(saved_src);
    if (!bytes) {
        // With an empty `why` this function stays silent: logo_html then says that the logo was
        // not found, and favicon_html falls back to FAVICON_FILE.
        if (!why.empty())
            warn("логотип «" + name + "» не взят: " + why,
                 {.kind = "theme", .level = "warn", .title = "Логотип не взят", .where = name});
        return {};
    }
    fs::create_directories(dest.parent_path());
    write_text(dest, *bytes);
    return name;
}

std::string logo_html(const projects::Project& project, const fs::path& out, std::string_view prefix) {
    std::string name = logo_file(project, out);
    if (name.empty()) {
        // The setting is read again because "" from logo_file means either that no logo was set or
        // that the one set could not be used, and only the second deserves a warning.
        std::string setting = logo_setting(project);
        if (!setting.empty()) warn_logo(setting);
    }
    return logo_img(name, prefix);
}

// Gives no "not found" warning of its own, so a page head and header built together do not report
// the same logo twice.
std::string favicon_html(const projects::Project& project, const fs::path& out, std::string_view prefix) {
    return favicon_link(logo_file(project, out), prefix);
}

std::string favicon_svg(const std::vector<Section>& sections, std::string_view colour) {
    std::string svg = sections.empty() ? std::string(DEFAULT_MARK) : projects::svg(ICONS, sections.front().icon, "i");
    // A file of its own needs the namespace, and has no text colour to inherit.
    if (svg.rfind("<svg ", 0) == 0) svg.insert(5, "xmlns=\"http://www.w3.org/2000/svg\" ");
    std::string out;
    std::string_view rest = svg, cc = "currentColor";
    // Each turn copies the text before a match, adds the colour and drops both from `rest`. The
    // inserted colour is therefore not searched again, and what remains after the last match is
    // appended below.
    for (std::size_t at; (at = rest.find(cc)) != std::string_view::npos; rest.remove_prefix(at + cc.size()))
        out.append(rest.substr(0, at)).append(colour);
    out.append(rest);
    return out + "\n";
}

}  // namespace velkin::site
