// The links between pages of the open document: where a link leads, which
// pages link to a page, and links rewritten when a page moves, so that editing
// never breaks them; pages and their files are pages.cpp's. Nothing is
// indexed: every call reads the page files. REQUIRES: workspace LOCK held.
#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "velkin/blocks/blocks.h"
#include "velkin/projects/kept_pages.h"
#include "velkin/projects/pages.h"
#include "velkin/projects/pages_shared.h"
#include "velkin/projects/workspace.h"
#include "velkin/util/contained.h"
#include "velkin/util/fault.h"
#include "velkin/util/files.h"
#include "velkin/util/parallel.h"
#include "velkin/util/regex.h"
#include "velkin/util/utf8.h"

namespace velkin::projects {

namespace {

using detail::resolve;
using detail::text_of;

// A link between pages as written in page text: ](target.md#anchor)
const Regex& link_re() {
    static const Regex re(R"(\]\(([^)\s]+?\.md)(#[^)]*)?\))");
    return re;
}

// The section folders of a content folder, in name order, each listing its
// page files. A section folder that is a link to somewhere outside the
// content folder is left out: page_path refuses its pages, and the link
// bookkeeping must never rewrite files that belong elsewhere.
std::vector<std::unique_ptr<PageFolder>> all_pages(const fs::path& content) {
    std::vector<std::unique_ptr<PageFolder>> out;
    std::error_code ec;
    auto root = resolve(content);
    if (!root) return out;
    std::vector<fs::path> dirs;
    for (const auto& sec : fs::directory_iterator(content, ec)) {
        if (!sec.is_directory(ec)) continue;
        auto real = resolve(sec.path());
        if (!real || !files::within(*real, *root)) continue;
        dirs.push_back(sec.path());
    }
    std::sort(dirs.begin(), dirs.end());
    for (const auto& d : dirs) out.push_back(std::make_unique<PageFolder>(d));
    return out;
}

// Works out where a link between pages leads, as fs::weakly_canonical
// would, without asking the file system for the common case: a link from a
// page to content/<section>/<page>.md through names that are not symbolic
// links. Anything else (a link through a symbolic link, an absolute path, a
// ".." after a name, a target elsewhere) is resolved by the file system.
class Targets {
  public:
    // `plain`: the caller knows that nothing in the content folder is a
    // symbolic link (the watcher found none and sees any that appears).
    explicit Targets(const fs::path& root, bool plain = false) : root_(root) {
        if (plain) return;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root, ec)) {
            std::string name = files::str(e.path().filename());
            if (e.is_symlink(ec)) {
                linked_.insert(name);
            } else if (e.is_directory(ec)) {
                auto& inner = linked_in_[name];
                for (const auto& f : fs::directory_iterator(e.path(), ec))
                    if (f.is_symlink(ec)) inner.insert(files::str(f.path().filename()));
            }
        }
    }

    // The resolved folder of a page folder, asked of the file system once.
    std::optional<fs::path> folder(const fs::path& dir) {
        auto [it, fresh] = folders_.try_emplace(files::str(dir));
        if (fresh) it->second = resolve(dir);
        return it->second;
    }

    // Where a link leads: whether inside the content folder, the name of the
    // folder holding the target and the target's file name.
    struct Target {
        bool inside = false;
        std::string folder, file;
    };

    Target target(const fs::path& folder, std::string_view link) const {
        // The folder is resolved, so ".." before any name steps to its real parent.
        // Cut at '/' in the generic form, which Windows paths have too.
        std::string base = link.starts_with('/') ? std::string("/") : files::generic(folder);
        std::vector<std::string_view> names;
        std::size_t at = 0;
        while (at <= link.size()) {
            std::size_t slash = std::min(link.find('/', at), link.size());
            std::string_view part = link.substr(at, slash - at);
            at = slash + 1;
            if (part.empty() || part == ".") continue;
            if (part == "..") {
                // ".." after a name would step back out of what may be a link.
                if (!names.empty()) return resolved(folder / files::path(link));
                std::size_t cut = base.find_last_of('/');  // generic form, not a path of the system's own
                base.resize(cut == 0 ? 1 : cut);
                continue;
            }
            names.push_back(part);
        }
        std::string_view x, y;
        if (names.size() == 2 && base == root_str_) {
            x = names[0], y = names[1];
        } else if (names.size() == 1 && base.size() > root_str_.size() + 1 &&
                   base.starts_with(root_str_) && base[root_str_.size()] == '/' &&
                   base.find('/', root_str_.size() + 1) == std::string::npos) {
            x = std::string_view(base).substr(root_str_.size() + 1), y = names[0];
        } else {
            return resolved(folder / files::path(link));
        }
        auto inner = linked_in_.find(x);
        if (linked_.count(x) || (inner != linked_in_.end() && inner->second.count(y)))
            return resolved(folder / files::path(link));
        return {true, std::string(x), std::string(y)};
    }

  private:
    Target resolved(const fs::path& p) const {
        auto r = resolve(p);
        if (!r || !files::within(*r, root_)) return {};
        return {true, files::str(r->parent_path().filename()), files::str(r->filename())};
    }

    fs::path root_;
    std::string root_str_ = files::generic(root_);
    std::set<std::string, std::less<>> linked_;  // links directly in the content folder
    // Links inside each real folder there.
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> linked_in_;
    std::map<std::string, std::optional<fs::path>> folders_;
};

}  // namespace

int retarget_links(std::string_view old_section, std::string_view old_slug,
                   std::string_view new_section, std::string_view new_slug, const std::vector<std::string>* only) {
    fs::path content = P.content();
    auto root = resolve(content);
    if (!root) return 0;
    fs::path dest = *root / files::path(new_section) / files::path(std::string(new_slug) + ".md");
    Targets targets(*root);
    int written = 0;
    // The project's fragments and templates link to pages as a page does,
    // read from a folder beside the sections: "../setup/install.md" leads
    // where it leads from every page, and only such links are theirs to repair.
    std::vector<std::pair<std::unique_ptr<PageFolder>, std::optional<fs::path>>> folders;
    for (auto& pages : all_pages(content)) {
        auto folder = targets.folder(pages->dir());
        folders.emplace_back(std::move(pages), folder);
    }
    for (std::string_view shared : {FRAGMENTS, TEMPLATES})
        folders.emplace_back(std::make_unique<PageFolder>(*shared_dir(shared)), *root / files::path(shared));
    for (const auto& each : folders) {
        // Named, not bound: the repair below captures the folder.
        const auto& pages = each.first;
        const std::optional<fs::path>& folder = each.second;
        if (!folder) continue;
        for (const auto& name : pages->names()) {
            fs::path file = pages->dir() / name;
            if (only && std::find(only->begin(), only->end(),
                                  pages->dir().filename().string() + "/" + name.substr(0, name.size() - 3)) == only->end())
                continue;
            auto raw = files::read_if(file);
            // A file that is not UTF-8 was not written by us; rewriting it would
            // replace its undecodable bytes, so its links are left alone.
            if (!raw || !utf8::is_valid(*raw)) continue;
            std::string text = link_re().replace(*raw, [&](const Regex::Match& m) -> std::string {
                auto target = targets.target(*folder, m.str(1));
                if (!target.inside || target.folder != old_section ||
                    files::path(target.file).stem() != old_slug)
                    return m.str(0);
                std::string rel = dest.lexically_relative(*folder).generic_string();
                return "](" + rel + m.str(2) + ")";
            });
            if (text != *raw) {
                files::write_whole(file, text);
                ++written;
                fault::point("links:repairing");
            }
        }
    }
    return written;
}

namespace {

// The link targets written in a page, in order; nothing when it cannot be
// read. A kept page's list is made once and kept until the page changes.
std::shared_ptr<const std::vector<std::string>> link_targets(const PageFolder& pages, const std::string& name) {
    kept::Shelf* shelf = pages.shelf();
    if (shelf)
        if (auto known = shelf->links(name)) return known;
    std::uint64_t since = kept::generation();
    auto text = pages.text(name);
    if (!text) return nullptr;
    std::vector<std::string> found;
    for (const auto& m : link_re().all(*text)) found.push_back(m.str(1));
    if (shelf) shelf->keep_links(name, found, since);
    return std::make_shared<const std::vector<std::string>>(std::move(found));
}

// A page that links to another: "{section}/{slug}" and its title (its file
// name without .md when it has none).
struct Linker {
    std::string key, title;
};

// The pages of the open document linking to section/slug, in the order of
// their files; read on the processor's threads, each keeping its place.
std::vector<Linker> linkers(std::string_view section, std::string_view slug) {
    fs::path content = P.content();
    auto root = resolve(content);
    if (!root) return {};
    const std::string page_file = std::string(slug) + ".md";
    auto folders = all_pages(content);
    Targets targets(*root, kept::trusted(content));
    std::vector<std::optional<fs::path>> real;
    std::vector<std::pair<std::size_t, std::size_t>> files;  // folder, page
    for (std::size_t d = 0; d < folders.size(); ++d) {
        real.push_back(targets.folder(folders[d]->dir()));
        for (std::size_t k = 0; k < folders[d]->names().size(); ++k) files.emplace_back(d, k);
    }
    std::vector<std::optional<Linker>> found(files.size());
    parallel_for(files.size(), cores(4), [&](std::size_t f) {
        const auto& [d, k] = files[f];
        if (!real[d]) return;
        const std::string& name = folders[d]->names()[k];
        auto links = link_targets(*folders[d], name);
        if (!links) return;
        for (const auto& link : *links) {
            auto target = targets.target(*real[d], link);
            if (!target.inside || target.folder != section || target.file != page_file) continue;
            velkin::json meta = folders[d]->meta(name);
            std::string title = meta.contains("title") ? text_of(meta["title"]) : "";
            std::string stem = name.substr(0, name.size() - 3);
            found[f] = Linker{folders[d]->dir().filename().string() + "/" + stem, title.empty() ? stem : title};
            return;
        }
    }, LIGHT_STEPS);
    std::vector<Linker> out;
    for (auto& l : found)
        if (l) out.push_back(std::move(*l));
    return out;
}

}  // namespace

std::vector<std::string> linking_pages(std::string_view section, std::string_view slug) {
    std::vector<std::string> out;
    for (auto& l : linkers(section, slug)) out.push_back(std::move(l.key));
    return out;
}

std::vector<std::string> incoming_links(std::string_view section, std::string_view slug) {
    std::vector<std::string> out;
    for (auto& l : linkers(section, slug))
        if (std::find(out.begin(), out.end(), l.title) == out.end()) out.push_back(std::move(l.title));
    // A fragment or template linking to the page breaks with it in every
    // page that shows it; they are few and read here in turn, as if from a
    // folder beside the sections.
    auto root = resolve(P.content());
    if (!root) return out;
    Targets targets(*root);
    const std::string page_file = std::string(slug) + ".md";
    for (std::string_view shared : {FRAGMENTS, TEMPLATES}) {
        PageFolder folder(*shared_dir(shared));
        fs::path from = *root / files::path(shared);
        for (const auto& name : folder.names()) {
            auto text = folder.text(name);
            if (!text) continue;
            for (const auto& m : link_re().all(*text)) {
                auto target = targets.target(from, m.str(1));
                if (!target.inside || target.folder != section || target.file != page_file) continue;
                velkin::json meta = blocks::read_meta(*text);
                std::string title = meta.contains("title") ? text_of(meta["title"]) : "";
                if (title.empty()) title = name.substr(0, name.size() - 3);
                std::string shown = (shared == FRAGMENTS ? "фрагмент «" : "шаблон «") + title + "»";
                if (std::find(out.begin(), out.end(), shown) == out.end()) out.push_back(std::move(shown));
                break;
            }
        }
    }
    return out;
}

}  // namespace velkin::projects
