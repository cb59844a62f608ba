// Fragments brought into pages by the site build (see include.h). The table
// is filled once per document on the builder's thread and only read while the
// pages render on all of them.
#include "velkin/site/include.h"

#include <algorithm>
#include <unordered_map>

#include "velkin/site/site.h"
#include "velkin/util/contained.h"
#include "velkin/util/utf8.h"

namespace velkin::site {

namespace {

using blocks::Block;
using blocks::BlockType;

std::unordered_map<std::string, std::vector<Block>> TABLE;

void splice(std::vector<Block>& list, std::vector<std::string>& chain, std::vector<IncludeTrouble>& troubles,
            bool& any);

void splice_inside(Block& b, std::vector<std::string>& chain, std::vector<IncludeTrouble>& troubles, bool& any) {
    if (b.type == BlockType::callout || b.type == BlockType::details) splice(b.blocks, chain, troubles, any);
    if (b.type == BlockType::list)
        for (auto& item : b.items) splice(item.blocks, chain, troubles, any);
}

void splice(std::vector<Block>& list, std::vector<std::string>& chain, std::vector<IncludeTrouble>& troubles,
            bool& any) {
    // Most lists hold no fragment block: they are walked and left as they are.
    bool here = std::any_of(list.begin(), list.end(), [](const Block& b) { return b.type == BlockType::fragment; });
    if (!here) {
        for (auto& b : list) splice_inside(b, chain, troubles, any);
        return;
    }
    any = true;
    std::vector<Block> out;
    out.reserve(list.size());
    for (auto& b : list) {
        if (b.type != BlockType::fragment) {
            splice_inside(b, chain, troubles, any);
            out.push_back(std::move(b));
            continue;
        }
        auto found = TABLE.find(b.name);
        if (found == TABLE.end()) {
            troubles.push_back({b.name, {}});
            continue;
        }
        if (std::find(chain.begin(), chain.end(), b.name) != chain.end() || chain.size() >= MAX_INCLUDE_DEPTH) {
            std::vector<std::string> at = chain;
            at.push_back(b.name);
            troubles.push_back({b.name, std::move(at)});
            continue;
        }
        std::vector<Block> copy = found->second;
        chain.push_back(b.name);
        splice(copy, chain, troubles, any);
        chain.pop_back();
        for (auto& c : copy) out.push_back(std::move(c));
    }
    list = std::move(out);
}

}  // namespace

void load_fragments(const fs::path& folder) {
    TABLE.clear();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const fs::path& p = entry.path();
        if (p.extension() != ".md") continue;
        std::string name = p.stem().string();
        if (!blocks::fragment_name_ok(name)) continue;
        auto read = files::read_inside(p, READ_ROOT, MAX_PAGE_BYTES);
        if (!read.bytes) continue;
        TABLE.emplace(std::move(name), blocks::parse(utf8::sanitize(*read.bytes)).blocks);
    }
}

bool include_fragments(std::vector<Block>& list, std::vector<IncludeTrouble>& troubles) {
    std::vector<std::string> chain;
    bool any = false;
    splice(list, chain, troubles, any);
    return any;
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
