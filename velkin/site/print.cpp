// The printable page renders the same blocks as the site pages, in a flavour
// of its own (headings one level down, ids and links made anchors of this one
// page) and with the images stage 2 already emitted, drawn from the site root.
#include "velkin/site/print.h"

#include <cctype>
#include <set>

#include "velkin/site/html.h"

namespace velkin::site {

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

// Letters, digits, + . - after a first letter, then a colon ("https:", "tel:").
bool has_scheme(std::string_view v) {
    if (v.empty() || !std::isalpha(static_cast<unsigned char>(v[0]))) return false;
    std::size_t i = 1;
    while (i < v.size() && (std::isalnum(static_cast<unsigned char>(v[i])) || v[i] == '+' || v[i] == '.' || v[i] == '-'))
        ++i;
    return i < v.size() && v[i] == ':';
}

// Where a link written on `page` leads on the printable page.
std::string print_link(const Page& page, const std::string& own, const std::set<std::string>& keys,
                       std::string_view url) {
    if (url.rfind("../img/", 0) == 0) return std::string(url.substr(3));
    if (!url.empty() && url[0] == '#') return url.size() > 1 ? "#" + own + "--" + std::string(url.substr(1)) : "#" + own;
    if (has_scheme(url)) return std::string(url);
    std::size_t hash = url.find('#');
    std::string_view path = url.substr(0, hash);
    std::string_view anchor = hash == std::string_view::npos ? "" : url.substr(hash + 1);
    // A link to a page file leads to its built page, as on the site.
    std::string built(path);
    if (built.ends_with(".md")) built.replace(built.size() - 3, 3, ".html");
    std::string key = resolve_from(page.section->id, built);
    constexpr std::string_view HTML = ".html";
    if (key.size() > HTML.size() && key.ends_with(HTML)) key.resize(key.size() - HTML.size());
    if (!keys.contains(key)) return "#";
    key.replace(key.find('/'), 1, "--");
    return "#" + key + (anchor.empty() ? "" : "--" + std::string(anchor));
}

}  // namespace

PrintPage::PrintPage(const std::vector<Page>& pages) : pages_(pages), bodies_(pages.size()) {
    for (const Page& p : pages) keys_.insert(p.key());
}

void PrintPage::render(const Page& page, InlineTape* tape) {
    const std::string own = print_anchor(page);
    const std::string ids = own + "--";
    if (tape) {
        tape->replaying = true;
        tape->next = 0;
    }
    HtmlFlavour flavour{.heading_shift = 1,
                        .id_prefix = ids,
                        .link = [&](std::string_view url) { return print_link(page, own, keys_, url); },
                        .tape = tape};
    bodies_[index(page)] = page_html(page.blocks, flavour);
}

void PrintPage::finish(const Page& page) {
    std::string& body = bodies_[index(page)];
    // A printed page shows every image: none may wait until it is scrolled to.
    body = finish_html(page, body, ImagePlacement{.folder = "img/", .lazy = false});
}

std::string PrintPage::take_html(const std::vector<Section>& sections) {
    std::string out = "<nav class=\"print-toc\" aria-label=\"Содержание\"><ol>";
    std::size_t size = 0;
    for (const Section& s : sections) {
        if (s.pages.empty()) continue;
        out += "<li><a href=\"#" + esc_attr(s.id) + "\">" + esc_attr(s.title) + "</a><ol>";
        for (const Page* p : s.pages) {
            out += "<li><a href=\"#" + esc_attr(print_anchor(*p)) + "\">" + esc_attr(p->title) + "</a></li>";
            size += bodies_[index(*p)].size() + 2 * p->title.size() + p->summary.size() + 128;
        }
        out += "</ol></li>";
    }
    out += "</ol></nav>\n";
    // The whole document is held once, not twice.
    out.reserve(out.size() + size + 256 * sections.size());
    for (const Section& s : sections) {
        if (s.pages.empty()) continue;
        out += "<section class=\"print-section\"><h1 class=\"print-section-title\" id=\"" + esc_attr(s.id) + "\">" +
               esc_attr(s.title) + "</h1>\n";
        for (const Page* p : s.pages) {
            out += "<article class=\"print-page\" id=\"" + esc_attr(print_anchor(*p)) + "\"><h2>" + esc_attr(p->title) +
                   "</h2>\n";
            if (!p->summary.empty()) out += "<p class=\"lead\">" + esc_attr(p->summary) + "</p>\n";
            std::string& part = bodies_[index(*p)];
            out += part;
            std::string().swap(part);
            out += "\n</article>\n";
        }
        out += "</section>\n";
    }
    return out;
}

}  // namespace velkin::site
