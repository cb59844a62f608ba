// The site builder: every ready document of a project into a static site of
// its own (pages, home page, search index, styles, script, logo, images),
// built in a staging folder beside the output folder and swapped in with one
// rename at the end, so a build that stops half-way leaves the previous site.
// Sets the build context of site.h, the theme chain and the image state.
// REQUIRES: one build at a time per process (the publish run holds its lock).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkin/projects/project.h"
#include "velkin/site/render.h"
#include "velkin/site/site.h"

namespace velkin::site {

namespace fs = std::filesystem;

// The sign shown instead of a logo when the project has none.
inline constexpr std::string_view DEFAULT_MARK =
    "<svg class=\"i\" viewBox=\"0 0 24 24\" aria-hidden=\"true\"><path d=\"M3 5h18l-9 14z\" fill=\"none\" "
    "stroke=\"currentColor\" stroke-width=\"2\" stroke-linejoin=\"round\"/></svg>";

// The tab icon's type by the logo's lower-cased extension (".svg" →
// "image/svg+xml"), or "" for any other extension.
std::string_view icon_type(std::string_view extension);

// Threads used for rendering and writing pages; 0 means one per core. The
// output is byte-identical whatever the number.
extern unsigned BUILD_THREADS;

// The themes folder and the built-in icon library the builder uses; the
// installed ones (THEMES(), projects::engine_library()) while empty. Tests
// point them at the source tree.
extern fs::path BUILD_THEMES;
extern fs::path BUILD_ICON_LIBRARY;

// Builds every ready document of the project, in the project's order, each
// into its own output folder, and returns the documents built. Clears ISSUES
// and DOCUMENT first; warns "в проекте нет ни одного документа" when no
// document is ready. Progress lines go to `out`, warning lines to `err`
// (standard output and error when not given); ISSUES keeps every issue.
// Throws on the first document that cannot be built (unreadable page,
// missing template, failed write); the documents after it are not built.
std::vector<projects::Document> build_project(const projects::Project& project, LineSink out = {},
                                              LineSink err = {});

// The file that marks a folder as a site the build made and may replace.
inline constexpr const char* SITE_MARK = ".velkin-built";
inline constexpr std::string_view SITE_MARK_TEXT = "Сайт собран Velkin; сборка заменяет эту папку целиком.\n";

// A site folder the build will not write to: a link, or a folder it did not
// make. The message is a finished Russian sentence naming the folder.
struct OutputRefused : projects::ProjectError {
    using projects::ProjectError::ProjectError;
};

// Called at the named points of the swap ("exchanged", or "moved-out" where
// the file system cannot exchange two names); tests stop the build there as
// a kill would.
extern std::function<void(std::string_view step)> SWAP_HOOK;

// Builds one document into `out` (the document's own output folder when not
// given) through the staging folder "{out}.building". ISSUES is appended to.
// Reads only regular files inside the project (pictures: inside the images
// folder the `images` setting names, when absolute). Throws OutputRefused,
// before writing anything, when the output folder or a folder on its way in
// the project is a link, or when it is a folder the build did not make.
void build(const projects::Document& document, const std::optional<fs::path>& out = std::nullopt);

// Replaces every {{name}} whose name has a value, in one pass: an inserted
// value is never scanned again, and a name without a value stays as written.
std::string fill(std::string_view tmpl, const std::map<std::string, std::string, std::less<>>& values);

// The navigation: one <details> per section, open for the current page's
// section, the current page's link marked active. `current` may be null.
// Warns once per section whose icon is not in ICONS.
std::string nav_html(const std::vector<Section>& sections, const Page* current, std::string_view prefix);
// The page's contents box, or "" when it has no headings.
std::string toc_html(const Page& page);
std::string crumbs_html(const Page& page);
std::string pager_html(const Page& page);
// The home page card of a section (warns for an unknown icon).
std::string card_html(const Section& section);
// "window.__HELP_INDEX=[…];" for the rendered pages in site order.
std::string search_index(const std::vector<Page>& pages);

// The section icon `name` from ICONS (the book icon when missing, after a
// warning); the interface icon `name`.
std::string icon(std::string_view name, std::string_view cls = "i");
std::string ui_icon(std::string_view name, std::string_view cls = "i");

// The logo's file name after copying it into {out}/assets (kept when already
// there), or "" when the setting is empty, not a plain file name or not a
// file in the project's images folder.
std::string logo_file(const projects::Project& project, const fs::path& out);
// The header logo: the copied logo, else DEFAULT_MARK with the warning
// "логотип «{name}» не найден" when the setting was not empty.
std::string logo_html(const projects::Project& project, const fs::path& out, std::string_view prefix);
// The tab icon link: the logo's, or without a logo the link to
// assets/favicon.svg, which the build writes with `favicon_svg`.
std::string favicon_html(const projects::Project& project, const fs::path& out, std::string_view prefix);
// The tab icon of a site without a logo: the first section's icon (DEFAULT_MARK
// without sections) as a file of its own, drawn in `colour`.
std::string favicon_svg(const std::vector<Section>& sections, std::string_view colour);

// The whole document as the body of one printable page at the site root, in
// site order: a title per section, then each page with its headings one level
// lower, its ids prefixed with the page's own anchor (section id, "--", slug),
// links to pages of the document turned into links to those anchors, a link
// that leads to no page of the document into "#", and images addressed from
// the root and loaded at once, not when scrolled to.
std::string print_html(const std::vector<Section>& sections, const std::vector<Page>& pages);

// The stand-alone build command: `velkin-build [project]`. Returns the exit
// status; help and refusals go to `out` and `err`.
int build_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace velkin::site
