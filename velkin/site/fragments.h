// The pieces of HTML that the templates of a site's pages are filled with:
// navigation, the page's contents box, breadcrumbs, pager, home page cards,
// icons, the logo and the tab icon. Reads ICONS and IMG_SRC of the build
// context; the warnings go through `warn`.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velkin/projects/project.h"
#include "velkin/site/render.h"

namespace velkin::site {

namespace fs = std::filesystem;

// The sign shown instead of a logo when the project has none.
inline constexpr std::string_view DEFAULT_MARK =
    "<svg class=\"i\" viewBox=\"0 0 24 24\" aria-hidden=\"true\"><path d=\"M3 5h18l-9 14z\" fill=\"none\" "
    "stroke=\"currentColor\" stroke-width=\"2\" stroke-linejoin=\"round\"/></svg>";

// A site without a logo still gets a tab icon of its own (`favicon_svg`), so
// that its tabs and bookmarks are told apart from other sites.
inline constexpr std::string_view FAVICON_FILE = "favicon.svg";
// The default theme's own accent, for a project that sets none.
inline constexpr std::string_view FAVICON_COLOUR = "#2563eb";

// The tab icon's type by the logo's lower-cased extension (".svg" →
// "image/svg+xml"), or "" for any other extension.
std::string_view icon_type(std::string_view extension);

// The navigation: one <details> per section, open for the current page's
// section, the current page's link marked active. `current` may be null.
// Warns once per section whose icon is not in ICONS.
std::string nav_html(const std::vector<Section>& sections, const Page* current, std::string_view prefix);

// The navigation is the largest part of every page and the same on all of
// them except for one `open` and one `active` mark: it is rendered once per
// document and written out in pieces around those marks.
struct Nav {
    std::string text;                                   // no section open, no page active
    std::vector<std::size_t> open_at;                   // per section
    std::unordered_map<const Page*, std::size_t> active_at;
};
// Renders the navigation without warnings (the builder warns in page order).
Nav make_nav(const std::vector<Section>& sections, std::string_view prefix);
// Appends the navigation of `current` (null: the home page's) as pieces of
// `nav.text` and the two marks; the pieces point into `nav`.
void nav_pieces(const Nav& nav, const std::vector<Section>& sections, const Page* current,
                std::vector<std::string_view>& out);
// Warns once for every section whose icon is not in ICONS.
void warn_nav_icons(const std::vector<Section>& sections);

// The page's contents box, or "" when it has no headings.
std::string toc_html(const Page& page);
std::string crumbs_html(const Page& page);
std::string pager_html(const Page& page);
// The home page card of a section (warns for an unknown icon).
std::string card_html(const Section& section);

// The section icon `name` from ICONS (the book icon when missing, after a
// warning); the interface icon `name`.
std::string icon(std::string_view name, std::string_view cls = "i");
std::string ui_icon(std::string_view name, std::string_view cls = "i");

// The project's `logo` setting, trimmed.
std::string logo_setting(const projects::Project& project);
// The logo's file name after copying it into {out}/assets (kept when already
// there), or "" when the setting is empty, not a plain file name or not a
// file in the project's images folder.
std::string logo_file(const projects::Project& project, const fs::path& out);
// Warns "логотип «{name}» не найден".
void warn_logo(const std::string& name);
// The header logo for the copied logo `name`: DEFAULT_MARK when "".
std::string logo_img(const std::string& name, std::string_view prefix);
// The header logo: the copied logo, else DEFAULT_MARK with the warning
// "логотип «{name}» не найден" when the setting was not empty.
std::string logo_html(const projects::Project& project, const fs::path& out, std::string_view prefix);
// The tab icon link for the copied logo `name`, or for FAVICON_FILE when "".
std::string favicon_link(const std::string& logo, std::string_view prefix);
// The tab icon link: the logo's, or without a logo the link to
// assets/favicon.svg, which the build writes with `favicon_svg`.
std::string favicon_html(const projects::Project& project, const fs::path& out, std::string_view prefix);
// The tab icon of a site without a logo: the first section's icon (DEFAULT_MARK
// without sections) as a file of its own, drawn in `colour`.
std::string favicon_svg(const std::vector<Section>& sections, std::string_view colour);

}  // namespace velkin::site
