// What readers have seen: fingerprints of documents and pages made from file
// metadata only, the marks recorded at each publication in
// .velkin-cache/published.json, and what changed since.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "velkin/projects/project.h"
#include "velkin/util/json_io.h"

namespace velkin::projects {

inline constexpr std::string_view PUBLISHED_FILE = "published.json";

// SHA-1 (40 lower-case hex digits) over "{relative path}:{size}:{mtime ns}"
// lines of every file under the content folder, in path order, then of every
// fragment of the project ("../fragments/{name}.md").
std::string fingerprint(const Document& doc);
// "{section}/{slug}" -> "{size}:{mtime ns}" for every content/*/*.md.
velkin::json page_marks(const Document& doc);
// The stored marks; empty when missing, unreadable, not JSON or not an object.
velkin::json published_marks(const Project& project);
// Replaces published.json with the current marks of every ready document:
// fingerprint, page marks and the addresses readers can reach (moves.h);
// the moves noted for those documents are folded in and forgotten.
void mark_published(const Project& project);
// Ids of ready documents whose fingerprint differs from the stored one.
std::set<std::string> unpublished(const Project& project);
// Pages changed since publication; all pages when never published; -1 when
// the stored entry is the old plain fingerprint.
int changed_pages(const Project& project, const Document& doc);
// What the editor shows of the publication of every document of a project,
// with one look at each file: `published` holds the ids with stored marks,
// `unpublished` what unpublished gives, `changed` changed_pages of each of
// those.
struct Publication {
    std::set<std::string> published;
    std::set<std::string> unpublished;
    std::map<std::string, int> changed;
};
Publication publication(const Project& project);
// While one lives, every document's files are looked at once and
// published.json read once, however often the functions above ask (the
// editor's state answer asks for the open project's several times).
// REQUIRES: LOCK held for its whole life, and nothing written meanwhile.
class ScansOnce {
  public:
    ScansOnce();
    ~ScansOnce();
    ScansOnce(const ScansOnce&) = delete;
    ScansOnce& operator=(const ScansOnce&) = delete;
};
// Modification time of published.json in Unix seconds; 0 when never.
double published_at(const Project& project);

}  // namespace velkin::projects
