// The whole document on one page for printing or saving as PDF: a render of
// every page's blocks in site order, in which links between pages become
// links to places on the one page.
#pragma once

#include <string>
#include <vector>

#include "velkin/site/render.h"

namespace velkin::site {

// The body of the printable page at the site root: a contents list, then per
// section its title and each of its pages with the page's headings one level
// lower, their ids prefixed with the page's own anchor (section id, "--",
// slug), links to pages of the document turned into links to those anchors, a
// link that leads to no page of the document into "#", and images addressed
// from the root and loaded at once, not when scrolled to.
// REQUIRES: the pages rendered (all three stages of render.h).
std::string print_html(const std::vector<Section>& sections, const std::vector<Page>& pages);

}  // namespace velkin::site
