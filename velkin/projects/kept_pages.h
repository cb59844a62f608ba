// Page files kept in memory between the editor's requests: the listing of a
// section folder, a page's header, the link targets written in it, the text
// the search matches, and the tree's part for the folder. Only a folder the editor watches exactly is ever kept (see Trust), and
// each thing kept is forgotten when the watcher reports a change to its file
// or folder: a save forgets the one page it wrote, a hand edit likewise, and
// nothing that another page's answer needs is read twice. Everything outside
// the editor (the site build, the command line) reads the files as before.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <cstddef>
#include <unordered_map>
#include <vector>

#include "velkin/util/json_io.h"

namespace velkin::projects::kept {

namespace fs = std::filesystem;

// While one is alive, PageFolders made for folders below `root` read
// through the kept pages. Made by the editor around one read request, and
// only for a project whose every change the watcher sees.
// REQUIRES: workspace LOCK held for its whole life.
class Trust {
  public:
    explicit Trust(const fs::path& root);
    ~Trust();
    Trust(const Trust&) = delete;
    Trust& operator=(const Trust&) = delete;

  private:
    std::string root_;
    const std::string* previous_;
};

// True when `dir` lies below the root trusted now.
bool trusted(const fs::path& dir);

// Counts what was forgotten. A reader takes it before reading a file and
// passes it to keep_*: nothing is kept when a change was reported meanwhile,
// so what is kept is never older than the last report.
std::uint64_t generation();

// The texts made from a page for the search (see Shelf::search_text).
enum class Text { search, flat, words };
inline constexpr std::size_t TEXTS = 3;

// What is kept of one folder's pages. Safe to use from several threads.
class Shelf {
  public:
    Shelf() = default;
    ~Shelf();
    Shelf(const Shelf&) = delete;
    Shelf& operator=(const Shelf&) = delete;

    // The page file names (byte order), when kept.
    std::optional<std::vector<std::string>> names() const;
    void keep_names(std::vector<std::string> names, std::uint64_t since);

    // A text the search makes from the page's file and matches queries
    // against, when kept: `Text::search` its body as a reader sees it,
    // lower-cased; `Text::flat` the same as it is written (flatten);
    // `Text::words` its title, summary and flat text as the search by word
    // forms compares them (norm_word).
    std::shared_ptr<const std::string> search_text(const std::string& name, Text which = Text::search) const;
    void keep_search_text(const std::string& name, std::shared_ptr<const std::string> text, std::uint64_t since,
                          Text which = Text::search);

    // The page's header, when kept.
    std::optional<velkin::json> meta(const std::string& name) const;
    void keep_meta(const std::string& name, const velkin::json& meta, std::uint64_t since);

    // The link targets between pages written in the page (the part before
    // any "#anchor"), in the order written, when kept.
    std::shared_ptr<const std::vector<std::string>> links(const std::string& name) const;
    void keep_links(const std::string& name, std::vector<std::string> links, std::uint64_t since);

    // A text made from every page of the folder (the tree's part for it),
    // forgotten with any of them.
    std::optional<std::string> piece() const;
    void keep_piece(std::string piece, std::uint64_t since);

    // The folder's entries as the publication marks read them, by name:
    // regular files (or links to them) with their "{size}:{mtime ns}",
    // folders, and links to folders. Forgotten at any change in the folder.
    struct Entry {
        enum class Kind { file, folder, linked_folder } kind;
        std::string name, mark;
    };
    std::shared_ptr<const std::vector<Entry>> entries() const;
    void keep_entries(std::shared_ptr<const std::vector<Entry>> entries, std::uint64_t since);

    // REQUIRES: nothing of this shelf held by the caller.
    void forget(std::string_view name, bool listing);
    void forget_all();

  private:
    struct Page {
        std::shared_ptr<const std::string> texts[TEXTS];
        std::optional<velkin::json> meta;
        std::shared_ptr<const std::vector<std::string>> links;
    };
    void drop(Page& p);

    mutable std::shared_mutex mutex_;
    std::optional<std::vector<std::string>> names_;
    std::optional<std::string> piece_;
    std::shared_ptr<const std::vector<Entry>> entries_;
    std::unordered_map<std::string, Page> pages_;
};

// The shelf of `dir`, made when there is none.
std::shared_ptr<Shelf> shelf(const fs::path& dir);

// Reports of the watcher. A file `name` in `dir` was written, appeared or
// went (name empty: something in `dir` did); `listing` when the set of
// names may have changed.
void changed(const fs::path& dir, std::string_view name, bool listing);
// Everything below `root` (every root when empty) is forgotten.
void forget_all(const fs::path& root = {});

// Bytes of search text held now (for tests and benchmarks).
std::size_t bytes_kept();

}  // namespace velkin::projects::kept
