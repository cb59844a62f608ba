// Fragments brought into pages by the site build (see include.h). The table
// is filled once per document on the builder's thread and only read while the
// pages render on all of them.
#include "velkin/site/include.h"

#include <algorithm>
#include <unordered_map>

#include "velkin/site/site.h"
#include "velkin/util/contained.h"
#include "velkin/util/files.h"
#include "velkin/util/utf8.h"

namespace velkin::site {

namespace {

using blocks::Block;
using blocks::BlockType;

std::unordered_map<std::string, std::vector<Block>> TABLE;

using Why = IncludeTrouble::Why;

// One page's splicing: the fragments open around the current list, outermost
// first, and how many blocks fragments have brought in so far.
struct Splice {
    std::vector<std::string> chain;
    std::vector<IncludeTrouble>& troubles;
    bool any = false;
    std::size_t taken = 0;
    bool full = false;

    void trouble(Why why, const std::string& name) {
        std::vector<std::string> at;
        if (why != Why::missing) {
            at = chain;
            at.push_back(name);
        }
        troubles.push_back({why, name, std::move(at)});
    }

    void inside(Block& b) {
        if (b.type == BlockType::callout || b.type == BlockType::details) list(b.blocks);
        if (b.type == BlockType::list)
            for (auto& item : b.items) list(item.blocks);
    }

    void list(std::vector<Block>& blocks) {
        // Most lists hold no fragment block: they are walked and left as they are.
        bool here = std::any_of(blocks.begin(), blocks.end(), [](const Block& b) { return b.type == BlockType::fragment; });
        if (!here) {
            for (auto& b : blocks) inside(b);
            return;
        }
        any = true;
        std::vector<Block> out;
        out.reserve(blocks.size());
        for (auto& b : blocks) {
            if (b.type != BlockType::fragment) {
                inside(b);
                out.push_back(std::move(b));
                continue;
            }
            auto found = TABLE.find(b.name);
            if (found == TABLE.end()) {
                trouble(Why::missing, b.name);
            } else if (std::find(chain.begin(), chain.end(), b.name) != chain.end()) {
                trouble(Why::cycle, b.name);
            } else if (chain.size() >= MAX_INCLUDE_DEPTH) {
                trouble(Why::deep, b.name);
            } else if (full || taken + found->second.size() > MAX_INCLUDED_BLOCKS) {
                if (!full) trouble(Why::too_many, b.name);
                full = true;
            } else {
                taken += found->second.size();
                std::vector<Block> copy = found->second;
                chain.push_back(b.name);
                list(copy);
                chain.pop_back();
                for (auto& c : copy) out.push_back(std::move(c));
            }
        }
        blocks = std::move(out);
    }
};

}  // namespace

void load_fragments(const fs::path& folder) {
    TABLE.clear();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const fs::path& p = entry.path();
        if (p.extension() != ".md") continue;
        std::string name = files::str(p.stem());
        if (!blocks::fragment_name_ok(name)) continue;
        auto read = files::read_inside(p, READ_ROOT, MAX_PAGE_BYTES);
        if (!read.bytes) continue;
        TABLE.emplace(std::move(name), blocks::parse(utf8::sanitize(*read.bytes)).blocks);
    }
}

bool include_fragments(std::vector<Block>& list, std::vector<IncludeTrouble>& troubles) {
    Splice s{.chain = {}, .troubles = troubles};
    s.list(list);
    return s.any;
}

std::string chain_text(const std::vector<std::string>& chain) {
    std::string out;
    for (const auto& name : chain) {
        if (!out.empty()) out += " → ";
        out += name;
    }
    return out;
}

}  // namespace velkin::site
