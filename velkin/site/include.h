// The project's fragments as one document's build sees them: every file of
// the fragments folder read and parsed once, then its blocks put in place of
// each `::fragment` block of a page, so that everything after (HTML, links,
// anchors, pictures, print, search, machine copies) treats them as the
// page's own. Reads READ_ROOT of the build context; the table is the build's.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "velkin/blocks/blocks.h"

namespace velkin::site {

namespace fs = std::filesystem;

// How deep fragments may include one another. Each level may nest blocks as
// deep as a page does, so the bound keeps the walks over the model shallow;
// no fragment a writer keeps goes past a few levels.
inline constexpr std::size_t MAX_INCLUDE_DEPTH = 8;
// How many blocks fragments may bring into one page. A fragment that
// includes another many times over, level after level, would otherwise grow
// a page without end; a manual's page holds a few hundred blocks at most.
inline constexpr std::size_t MAX_INCLUDED_BLOCKS = 20000;

// Something a page's fragment blocks could not bring in.
struct IncludeTrouble {
    enum class Why { missing, cycle, deep, too_many };
    Why why = Why::missing;
    std::string name;                // the fragment named by the block
    std::vector<std::string> chain;  // the names from the page's own fragment to `name` (empty when missing)
    bool operator==(const IncludeTrouble&) const = default;
};

// Reads the fragments of `folder` (files {name}.md whose name a fragment
// block can hold) into the build's table, replacing what it held; a file that
// cannot be read is left out, and blocks naming it count as missing. An absent
// folder gives an empty table. REQUIRES: no page is being rendered.
void load_fragments(const fs::path& folder);

// Puts each fragment's blocks in place of every fragment block of `list`, at
// any depth, and those of fragments included by fragments. A block naming a
// fragment that is not in the table, one that would include itself again, or
// one past MAX_INCLUDE_DEPTH, and every one after the page has taken in
// MAX_INCLUDED_BLOCKS is dropped, and a trouble is appended for it (one for
// all those past the block limit).
// Returns true when `list` held a fragment block. Safe on several threads.
bool include_fragments(std::vector<blocks::Block>& list, std::vector<IncludeTrouble>& troubles);

// The text a build error gives the chain: "a → b → a".
std::string chain_text(const std::vector<std::string>& chain);

}  // namespace velkin::site
