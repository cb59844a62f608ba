// The shared navigation file and the per-page part that goes with it.
//
// The file is one statement, `window.__VELKIN_NAV={…};`, with compact JSON:
//   c  the chevron every section summary ends with;
//   s  the sections in order, each {t: title, i: icon, p: [[url, title], …]}
//      with urls relative to the site root.
// A page loads it with a deferred script element inside its navigation, so a
// theme's page.html needs nothing new; a page opened from a folder reads it
// as it reads the search index, without a request of its own.
#include "velkin/site/shared_nav.h"

#include <algorithm>
#include <cstdint>

#include "velkin/projects/icons.h"
#include "velkin/site/fragments.h"
#include "velkin/site/html.h"
#include "velkin/site/site.h"
#include "velkin/util/json_io.h"

namespace velkin::site {

namespace {

constexpr std::string_view ACTIVE_MARK = " class=\"active\" aria-current=\"page\"";

// A name that changes with every change of the content; not a defence
// against anyone, only against a cache.
std::string content_hash(std::string_view text) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    static const char* HEX = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<std::size_t>(i)] = HEX[h & 15];
    return out;
}

void append_entry(std::string& out, const Page& p, std::string_view prefix, bool active) {
    out += "<li><a href=\"";
    append_esc_attr(out, prefix);
    append_esc_attr(out, p.url());
    out += '"';
    if (active) out += ACTIVE_MARK;
    out += '>';
    append_esc_attr(out, p.title);
    out += "</a></li>";
}

}  // namespace

SharedNav make_shared_nav(const std::vector<Section>& sections, std::string_view prefix) {
    SharedNav nav;
    std::string chevron = ui_icon("chevron", "i chev");
    json list = json::array();
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const Section& s = sections[i];
        std::string svg = projects::svg(ICONS, s.icon, "i");
        json pages = json::array();
        for (const Page* p : s.pages) pages.push_back(json::array({p->url(), p->title}));
        list.push_back(json{{"t", s.title}, {"i", svg}, {"p", std::move(pages)}});

        std::string index = std::to_string(i);
        std::string stub = "<details class=\"nav-section\" data-nav=\"" + index + "\"><summary><span>";
        append_esc_attr(stub, s.title);
        stub += "</span></summary><ul>";
        if (!s.pages.empty()) append_entry(stub, *s.pages.front(), prefix, false);
        stub += "</ul></details>";
        nav.stub.push_back(std::move(stub));

        std::string head = "><summary>" + svg + "<span>";
        append_esc_attr(head, s.title);
        head += "</span>" + chevron + "</summary><ul>";
        nav.head.push_back(std::move(head));
    }
    nav.text = std::string(NAV_GLOBAL) + "=" + dump_compact(json{{"c", chevron}, {"s", std::move(list)}}) + ";";
    nav.file = "nav-" + content_hash(nav.text) + ".js";
    nav.script = "<script defer src=\"" + esc_attr(prefix) + "assets/" + nav.file + "\" data-velkin-nav></script>";
    return nav;
}

std::string shared_nav_html(const SharedNav& nav, const std::vector<Section>& sections, const Page& current,
                            std::string_view prefix) {
    auto here = static_cast<std::size_t>(current.section - sections.data());
    std::string out;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (i != here) {
            out += nav.stub[i];
            continue;
        }
        const std::vector<Page*>& pages = sections[i].pages;
        auto at = static_cast<std::size_t>(std::find(pages.begin(), pages.end(), &current) - pages.begin());
        std::size_t from = 0, to = pages.size();
        if (pages.size() > NAV_WINDOW) {
            from = std::min(at > NAV_WINDOW / 2 ? at - NAV_WINDOW / 2 : 0, pages.size() - NAV_WINDOW);
            to = from + NAV_WINDOW;
        }
        out += "<details class=\"nav-section\" open";
        if (pages.size() > NAV_WINDOW) out += " data-nav=\"" + std::to_string(i) + "\"";
        out += nav.head[i];
        for (std::size_t k = from; k < to; ++k) append_entry(out, *pages[k], prefix, pages[k] == &current);
        out += "</ul></details>";
    }
    out += nav.script;
    return out;
}

}  // namespace velkin::site
