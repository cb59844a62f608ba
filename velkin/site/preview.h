// One page of a document shown as its site will show it, before any build:
// the writer's current text rendered by the build's own stages and filled
// into the theme's page template, with the navigation of the document as it
// lies on disk. Pictures keep their names and are served from the project's
// images folder, the styles from the theme chain; nothing is written.
// Sets and then puts back the build context of site.h and the theme chain.
// REQUIRES: no build runs in this process meanwhile (the editor's workspace
// LOCK, which the builds it starts hold too).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkin/projects/project.h"
#include "velkin/site/site.h"

namespace velkin::site {

struct Preview {
    std::string html;           // the whole page
    std::string content;        // the page's own part of it (its body)
    std::vector<Issue> issues;  // what the build would say of this page
};

// The page `slug` of section `section` with `text` (front matter and body) in
// place of its file, or its file when `text` is none. `base` is the address
// the page's own folder is served at (ending in "/"): it becomes the page's
// <base>, so that "../assets/…", "../img/…" and links to other pages resolve
// there. A page not in the document's site is answered with nothing.
std::optional<Preview> preview_page(const projects::Document& document, std::string_view section,
                                    std::string_view slug, const std::optional<std::string>& text,
                                    std::string_view base);

// A file of the preview's assets/ folder: the styles of the theme chain with
// the project's accent, a script of the theme, or the project's logo. Body and
// content type; nothing for any other name.
struct Asset {
    std::string body;
    std::string type;
};
std::optional<Asset> preview_asset(const projects::Document& document, std::string_view name);

}  // namespace velkin::site
