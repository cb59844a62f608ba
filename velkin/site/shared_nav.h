// The navigation of a large document: every page carries only its own
// section (a window of it around the page when the section is long) and the
// list of sections, and the whole tree lies once in the document's shared
// file "assets/nav-{hash}.js", which the site script reads. Below the
// threshold the builder keeps the full navigation on every page (fragments.h).
// Reads ICONS of the build context; warns nothing (the builder warns in page
// order as for the full navigation).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "velkin/site/render.h"

namespace velkin::site {

// Documents of up to this many pages keep the full navigation on every page:
// the HTML of such a site is what its readers and themes have relied on, a
// reader can take in a tree of that size at a glance, and the whole site
// stays within some twenty megabytes. Above it the navigation would grow with
// the square of the pages.
inline constexpr std::size_t SHARED_NAV_FROM = 300;

// Entries of the current section a page carries itself: the page and its
// neighbours, so that a reader without script still walks the section.
inline constexpr std::size_t NAV_WINDOW = 21;

// The global the shared file sets and the attribute of its script element.
inline constexpr std::string_view NAV_GLOBAL = "window.__VELKIN_NAV";

struct SharedNav {
    std::string file;              // the name inside assets/
    std::string text;              // its content
    std::string script;            // the page's element that loads it
    std::vector<std::string> stub; // per section: its closed form on the page
    std::vector<std::string> head; // per section: its open <details> up to <ul>
};

// The shared file of the document and the pieces every page is made of; the
// file's name carries a hash of its content, so that a browser never keeps
// an old tree for a new site. `prefix` leads from a page to the site root.
SharedNav make_shared_nav(const std::vector<Section>& sections, std::string_view prefix);

// The navigation of `current` (REQUIRES: a page of `sections`): the sections
// in order, its own open with the page marked, the others closed with a link
// to their first page, then the script element. A section the page does not
// carry whole has `data-nav="{index}"` for the script to complete.
std::string shared_nav_html(const SharedNav& nav, const std::vector<Section>& sections, const Page& current,
                            std::string_view prefix);

}  // namespace velkin::site
