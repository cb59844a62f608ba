// The editor's page search over the open document: no index, the page files
// are read on every query. REQUIRES: workspace LOCK held.
#pragma once

#include <string>
#include <string_view>

#include "velkin/util/json_io.h"

namespace velkin::projects {

inline constexpr std::size_t SEARCH_LIMIT = 40;
inline constexpr std::size_t SNIPPET_PAD = 45;    // characters on each side of the hit
inline constexpr std::size_t SNIPPET_HEAD = 120;  // characters shown when there is no hit

// Results (section, sectionTitle, icon, slug, title, rank, snippet), best
// first, at most SEARCH_LIMIT; empty for a query under two characters. Pages
// holding the text typed come first; then pages holding other forms of its
// words (word_forms.h), ranked the same way. Excerpts are plain text.
velkin::json search_pages(std::string_view query);
// Page body as a reader sees it: links and images as their text, markup
// characters and white space runs as single spaces, trimmed.
std::string flatten(std::string_view text);
// {before, match, after} around the first hit of `needle` (lower case).
velkin::json snippet(std::string_view text, std::string_view needle);
// The same around the characters [at, hit_end) of `text`.
velkin::json snippet_at(std::string_view text, std::size_t at, std::size_t hit_end);

}  // namespace velkin::projects
