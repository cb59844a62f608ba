// Pages left at the addresses readers have seen and no page holds any more
// (projects/moves.h tells which and where their pages went): a page that
// moved leaves a small page that sends the reader on (a meta refresh and a
// visible link, no script, kept out of search engines); a page that was
// removed leaves one that says so and leads to the document's home. Neither
// is a page of the site: navigation, home, search, print, machine copies and
// the link check never see them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "velkin/projects/project.h"
#include "velkin/site/render.h"

namespace velkin::site {

// The page left at an old address that sends the reader to `page`.
std::string moved_html(const projects::Document& document, const Page& page);
// The page left at an old address whose page was removed.
std::string removed_html(const projects::Document& document);

// Writes the page of every old address of `document` into the site folder
// `staging`, where `pages` are the pages built; prints how many, when any.
// Returns the number written.
std::size_t write_old_addresses(const projects::Document& document, const std::vector<Page>& pages,
                                const std::filesystem::path& staging);

}  // namespace velkin::site
