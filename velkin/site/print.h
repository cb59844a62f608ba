// The whole document on one page for printing or saving as PDF: a render of
// every page's blocks in site order, in which links between pages become
// links to places on the one page.
#pragma once

#include <set>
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
// Made alongside the site pages, in their stages, so that the pages' blocks
// need not be kept until the end of the build.
class PrintPage {
public:
    // REQUIRES: `pages` stays as it is while this object lives.
    explicit PrintPage(const std::vector<Page>& pages);
    // Stage 1 for `page`: its blocks (render_text) in the printable flavour,
    // with the tokens render_text recorded on `tape` when given. Safe to call
    // for different pages at once.
    void render(const Page& page, InlineTape* tape = nullptr);
    // Stage 3 for `page`, after stage 2 has emitted its images; safe to call
    // for different pages at once.
    void finish(const Page& page);
    // The body, once every page is finished; gives up the pages' parts.
    std::string take_html(const std::vector<Section>& sections);

private:
    std::size_t index(const Page& page) const { return static_cast<std::size_t>(&page - pages_.data()); }
    const std::vector<Page>& pages_;
    std::set<std::string> keys_;
    std::vector<std::string> bodies_;
};

}  // namespace velkin::site
