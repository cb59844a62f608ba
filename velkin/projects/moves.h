// Where the pages readers have seen went: the moves the editor noted since
// the last publication (.velkin-cache/moves.json) laid over the addresses the
// publication marks hold, giving every old address the page's address now.
// The site build leaves a page at each old address (site/redirects.h); the
// editor lists them before publishing. No locking of its own.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "velkin/projects/project.h"
#include "velkin/util/json_io.h"

namespace velkin::projects {

inline constexpr std::string_view MOVES_FILE = "moves.json";
// Moves kept per document between two publications: a writer reorganising a
// large manual makes a few hundred; past this the oldest go, and the pages
// they moved count as removed rather than the file growing without end.
inline constexpr std::size_t MOVES_KEEP = 20000;

// Notes that the page at `from` of document `doc_id` now lives at `to` (both
// "{section}/{slug}"). The same move as the last one noted is not noted again
// (a move finished after a crash runs twice).
void note_move(const Project& project, const std::string& doc_id, const std::string& from, const std::string& to);

// The moves noted for `doc_id`, oldest first, as (from, to).
std::vector<std::pair<std::string, std::string>> noted_moves(const Project& project, const std::string& doc_id);

// Forgets the moves of the documents named (a publication has folded them
// into the marks, served_addresses) and of documents no longer there.
void forget_moves(const Project& project, const std::set<std::string>& doc_ids);

// An address readers have seen that no page holds now.
struct OldAddress {
    std::string from;  // "{section}/{slug}"
    std::string to;    // the page's address now; empty when it was removed
    bool known = false;  // it led to `to` already at the last publication
};

// Every address of `doc` that readers have seen (the marks' addresses: pages
// published and old addresses served at that publication) and that is not in
// `current`, in address order. An address whose page moved leads to where its
// moves end when a page is there; anything else counts as removed. Nothing
// when the document was never published or only under the old plain mark.
std::vector<OldAddress> old_addresses(const Project& project, const Document& doc,
                                      const std::set<std::string>& current);

// The addresses a build of `doc` gives pages: every listed section with a
// valid id and folder, times each of its .md files with a valid name.
std::set<std::string> site_addresses(const Document& doc);

// What a publication of `doc` serves, for its mark: every page address to
// itself, every old address to its page's address ("" when removed).
velkin::json served_addresses(const Project& project, const Document& doc);

}  // namespace velkin::projects
