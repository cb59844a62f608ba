// Pages and sections of the open document: section list, page headers and
// their edits, tree, safe paths, order numbers (pages.cpp); page history
// (history.cpp); links kept intact across renames and moves (links.cpp).
// REQUIRES: workspace LOCK held for everything that reads the open document.
#pragma once

#include "velkin/util/files.h"

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "velkin/projects/fragments.h"
#include "velkin/projects/kept_pages.h"
#include "velkin/util/json_io.h"

namespace velkin::projects {

namespace fs = std::filesystem;

// Order of a page whose order is missing or unreadable: the end of its section.
inline constexpr int LAST = 999;
// Snapshots kept per page.
inline constexpr std::size_t HISTORY_KEEP = 40;

// The section list of the open document. Throws (not a Conflict) when
// sections.json is missing or not a JSON array: the document is damaged.
velkin::json read_sections();
void write_sections(const velkin::json& sections);

// The front matter of a page file; empty when it cannot be read. Bytes that
// are not UTF-8 are read with U+FFFD in their place.
velkin::json page_meta(const fs::path& path);
// Returns `text` with `key` set to `value` (already in its written form, as
// blocks::quote_meta gives it) in the page's header: every line of that key
// rewritten, else a line added before the closing fence, else a header made
// for a page that has none. Only the lines between the header's fences are
// touched, found as the reader finds them, so a body showing `order: 5` in a
// code sample keeps it; line ends and every other line stay byte for byte.
std::string set_front(std::string_view text, std::string_view key, const std::string& value);
// The order of a front matter: a number, LAST when missing or not a number.
double order_of(const velkin::json& meta);
// Sections (all their keys) each with `pages`: slug, title, summary, order.
velkin::json build_tree();
// Up to this many pages in the document the tree answer holds every
// section's pages; above, only those asked for, so that the answer grows
// with what the editor shows (the sections open in the tree), not with the
// document.
inline constexpr std::size_t TREE_WHOLE_PAGES = 2000;
struct TreeAsk {
    std::set<std::string> open;  // sections whose pages a large document's answer holds
    bool all = false;            // every section's, whatever the size
    std::string filter;          // only the pages whose title holds it (any case), in every section
};
// The tree answer as compact JSON text: {"sections": [...], "partial": bool}.
// Each section has its keys, `count` (its pages) and, as `ask` says,
// `pages` as build_tree gives them; `partial` is true when some section
// goes without. A kept folder's pages are made once and kept until a page of
// it changes (kept_pages.h).
std::string build_tree_text(const TreeAsk& ask = {});

// Returns base/relative resolved (links followed, "." and ".." removed) when
// it stays at or below the resolved base, compared component by component;
// nothing when it leaves the base or cannot be resolved. Unlike files::inside,
// which tests a path already made, this makes the path from a name.
std::optional<fs::path> resolve_inside(const fs::path& base, const fs::path& relative);
// content/{section}/{slug}.md of the open document; for the section names
// FRAGMENTS and TEMPLATES, {slug}.md in that folder of the open project
// (fragments.h). Throws Conflict for a name that is no address or a path that
// leaves the content folder (the project folder).
fs::path page_path(std::string_view section, std::string_view slug);

// The login name of the account running the program.
std::string author();

// A page's history is a folder of versions, each a copy of the page file
// (`{stamp}.md`) beside a note naming its author and time (`{stamp}.json`).
// The stamp is the local time to the second, 2024-03-05_14-07-09; a second
// version within the same second is `{stamp}_02`, then `_03` and so on.
// Every version name matches ^\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}(_\d+)?\.md$.

// A save within this time of the page's newest version belongs to the same
// stretch of editing and takes no version of its own (see snapshot_on_save).
inline constexpr std::time_t HISTORY_QUIET_SECONDS = 10 * 60;

// The clock history reads for names, notes and ages: the system clock unless
// a test sets it to stand at a moment of its choosing. A test that sets it
// puts back the system clock (history_system_clock) before it ends.
// REQUIRES: no snapshot running while it is changed.
std::time_t history_system_clock();
extern std::function<std::time_t()> history_clock;

// The history folder of a page file of the open document.
fs::path history_dir(const fs::path& path);
// True for a version name (the .md file) as described above.
bool is_version_name(std::string_view name);
// True when version name a was taken before b; `{stamp}_10` comes after
// `{stamp}_9`, which comparing bytes alone would not give.
bool version_before(std::string_view a, std::string_view b);
// The version files (.md) in `dir`, oldest first; empty when there are none.
// Names that are no version names are left out.
std::vector<fs::path> versions(const fs::path& dir);

// Copies an existing page file into the open document's history as a new
// version, keeping the newest HISTORY_KEEP. Does nothing for a missing file.
// For renames, moves, deletions, restores and imports: always takes a copy.
void snapshot(const fs::path& path);
// The same into the history folder `dir` (history_dir of the page): needs no
// open document, so several pages' copies may be taken on several threads.
void snapshot_in(const fs::path& dir, const fs::path& path);
// The snapshot for a save of the page: takes a copy as snapshot does only when
// the page has no version yet, its newest version is older than
// HISTORY_QUIET_SECONDS (by the local time its name carries; versions stamped
// after now are passed over), or its note names another author than author().
// Otherwise leaves the history unchanged: the newest version already holds the
// text as it stood before this stretch of editing.
void snapshot_on_save(const fs::path& path);
// Moves the versions of page file `from` to the history of page file `to`.
// When `to` already has a history (a page once lived there), the versions
// join it under names that stay unique and the newest HISTORY_KEEP remain.
void move_history(const fs::path& from, const fs::path& to);
// The same for the versions in folder `dir` (a history kept elsewhere, as
// the trash keeps a deleted page's); `dir` is gone afterwards unless it held
// other files.
void join_history(const fs::path& dir, const fs::path& to);

// The order for a new page at the end of `section`.
long long next_order(std::string_view section);

// Rewrites links to old_section/old_slug.md in every page of the open
// document and in the project's fragments and templates (their links of the
// form ../{section}/{slug}.md); returns the number of files written.
// With `only`, just in the pages it names ("{section}/{slug}").
int retarget_links(std::string_view old_section, std::string_view old_slug,
                   std::string_view new_section, std::string_view new_slug,
                   const std::vector<std::string>* only = nullptr);
// Titles of the pages linking to section/slug, each once, in the order met,
// then «фрагмент «…»» and «шаблон «…»» for fragments and templates linking to it.
std::vector<std::string> incoming_links(std::string_view section, std::string_view slug);
// The pages linking to section/slug, as "{section}/{slug}", in the order met.
std::vector<std::string> linking_pages(std::string_view section, std::string_view slug);
// Icon key -> number of sections of every document of the open project using it.
std::map<std::string, int> section_icon_usage();

// The page files (*.md, regular files or links to them) of one folder, listed
// and read through one open handle on the folder, so that a scan over a
// document walks each folder's path once instead of once per page.
class PageFolder {
  public:
    // Empty when the folder cannot be opened.
    explicit PageFolder(const fs::path& dir);
    ~PageFolder();
    PageFolder(const PageFolder&) = delete;
    PageFolder& operator=(const PageFolder&) = delete;

    const fs::path& dir() const { return dir_; }
    // True when the folder's pages are read through the kept pages.
    bool kept() const { return shelf_ != nullptr; }
    // What is kept of the folder's pages; nullptr when not kept().
    kept::Shelf* shelf() const { return shelf_.get(); }
    // File names in byte order.
    const std::vector<std::string>& names() const { return names_; }
    // As read_page_text.
    std::optional<std::string> text(const std::string& name) const;
    // The file's bytes as they are (not checked as UTF-8).
    std::optional<std::string> bytes(const std::string& name) const;
    // As page_meta.
    velkin::json meta(const std::string& name) const;

  private:
    std::optional<std::string> read(const std::string& name, std::size_t limit) const;

    fs::path dir_;
    files::OpenFolder folder_;
    // Read through the kept pages: the folder was trusted when this was made.
    std::shared_ptr<kept::Shelf> shelf_;
    std::vector<std::string> names_;
};

// Length in bytes of the header of a page's whole text, its closing line
// included; 0 when the page has none (or it never closes). The header
// read_meta reads and the body split_front gives lie on either side.
std::size_t front_length(std::string_view text);

// Reads a page file as text: invalid UTF-8 replaced, so readers never stop on
// a file another program wrote; nothing when it cannot be read.
std::optional<std::string> read_page_text(const fs::path& path);

}  // namespace velkin::projects
