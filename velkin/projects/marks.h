// What readers have seen: fingerprints of documents and pages made from file
// metadata only, the marks recorded at each publication in
// .velkin-cache/published.json, and what changed since.
#pragma once

#include <cstdint>
#include <filesystem>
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
// Modification time of published.json in Unix seconds; 0 when never.
double published_at(const Project& project);

}  // namespace velkin::projects
