// Where a document's site goes and how it gets there: the output folder and
// the checks that it is the build's own to replace, the files written into
// the staging folder "{out}.building", and the swap that puts the finished
// staging folder in place of the previous site.
#pragma once

#include <filesystem>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "velkin/projects/project.h"

namespace velkin::site {

namespace fs = std::filesystem;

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

// The folder the document's site goes to: `out` made absolute when given,
// else the project's `out` setting joined with the document id. A relative
// setting stays in the project and no folder on its way may be a link (throws
// OutputRefused); an absolute one is where the writer chose to put sites.
fs::path output_folder(const projects::Document& document, const std::optional<fs::path>& out);

// Throws OutputRefused when `out` is a link, or a folder that is neither empty
// nor a site the build made. Leaves everything as it was.
void check_output(const fs::path& out);

// Makes the staging folder of `out` afresh, with its `assets` and `img`
// folders, deleting what an earlier build left there; returns its path.
// From here until `end_staging`, a file written into the staging folder
// whose bytes the site in `out` already holds under the same name is linked
// from there instead (see write_pieces). REQUIRES: check_output(out) passed.
fs::path make_staging(const fs::path& out);

// Forgets the site that make_staging took files from. Idempotent.
void end_staging();

// True for a path inside the staging folder being filled.
bool staged(const fs::path& path);

// Writes the pieces, in order, as one file (no temporary name: the staging
// folder is swapped in only whole). When the site being replaced holds the
// same name with exactly these bytes, the new name is a hard link to that
// file instead: the site the swap puts in place is the same, its unchanged
// files are not written again, and the previous site keeps every file it had
// until the swap, so a build stopped at any point leaves it whole.
// Throws naming the file on failure. Safe to call from several threads.
void write_pieces(const fs::path& path, const std::vector<std::string_view>& pieces);
void write_text(const fs::path& path, std::string_view text);
// Puts a copy of `from` at `path` the same way.
void copy_into(const fs::path& from, const fs::path& path);

// What the current (or last) staging wrote and what it took from the
// previous site.
struct WriteTally {
    std::size_t written = 0;        // files written
    std::size_t written_bytes = 0;  // their bytes
    std::size_t linked = 0;         // files linked from the previous site
};
WriteTally write_tally();

// Puts the staging folder in place of `out` and deletes the previous site.
// `out` holds a complete site at every moment where the file system can
// exchange two names.
void swap_in(const fs::path& staging, const fs::path& out);

}  // namespace velkin::site
