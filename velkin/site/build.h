// The site builder: every ready document of a project into a static site of
// its own (pages, home page, search index, styles, script, logo, images),
// built in a staging folder beside the output folder and swapped in with one
// rename at the end, so a build that stops half-way leaves the previous site.
// Sets the build context of site.h, the theme chain and the image state.
// REQUIRES: one build at a time per process (the publish run holds its lock);
// across processes build_project holds the project's build lock.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkin/projects/project.h"
#include "velkin/site/render.h"
#include "velkin/site/site.h"
#include "velkin/site/staging.h"

namespace velkin::site {

namespace fs = std::filesystem;

// Threads used for rendering and writing pages; 0 means one per core. The
// output is byte-identical whatever the number.
extern unsigned BUILD_THREADS;

// Documents of more pages than this get the shared navigation (shared_nav.h):
// SHARED_NAV_FROM, unless a test lowers it here or through the environment
// variable VELKIN_SHARED_NAV_FROM, so that its fixtures stay small.
extern std::size_t SHARED_NAV_ABOVE;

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
// Holds the project's build lock (build_lock.h) while building, and throws
// BuildBusy when another build of the project keeps it too long.
// Throws on the first document that cannot be built (unreadable page,
// missing template, failed write); the documents after it are not built.
std::vector<projects::Document> build_project(const projects::Project& project, LineSink out = {},
                                              LineSink err = {});

// Builds one document into `out` (the document's own output folder when not
// given) through the staging folder "{out}.building". ISSUES is appended to.
// Reads only regular files inside the project (pictures: inside the images
// folder the `images` setting names, when absolute). Throws OutputRefused,
// before writing anything, when the output folder or a folder on its way in
// the project is a link, or when it is a folder the build did not make.
// REQUIRES: the caller holds the project's build lock, or no other process
// builds the document.
void build(const projects::Document& document, const std::optional<fs::path>& out = std::nullopt);

// Sets ICONS to the built-in library with the project's own icons over it
// (each checked as an icon added in the editor; a failed one is replaced and
// warned of). REQUIRES: READ_ROOT set for the project.
void load_icons(const projects::Project& project);

// Replaces every {{name}} whose name has a value, in one pass: an inserted
// value is never scanned again, and a name without a value stays as written.
std::string fill(std::string_view tmpl, const std::map<std::string, std::string, std::less<>>& values);

// "window.__HELP_INDEX=[…];" for the rendered pages in site order.
std::string search_index(const std::vector<Page>& pages);

}  // namespace velkin::site
