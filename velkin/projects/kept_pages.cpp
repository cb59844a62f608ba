// The kept page files (kept_pages.h): one shelf per folder, each with a
// reader-writer lock of its own, since a search reads pages on several
// threads at once and the watcher reports from request threads that hold no
// workspace lock.
#include "velkin/projects/kept_pages.h"

#include <atomic>
#include <mutex>

#include "velkin/util/files.h"

namespace velkin::projects::kept {

namespace {

// Search text beyond this is made from the files at each query instead:
// twenty thousand pages of a generated reference come to about 100 MiB, and
// the editor must not grow without end on a bigger project.
constexpr std::size_t MAX_BYTES = 512u << 20;

std::atomic<std::uint64_t> generation_{0};
std::atomic<std::size_t> bytes_{0};

struct Shelves {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<Shelf>> by_folder;
};

Shelves& shelves() {
    static Shelves s;
    return s;
}

// The root of the innermost Trust alive. Trusts live under the workspace
// lock, as does every request that reads pages, so one holder at a time.
const std::string* trusted_root = nullptr;

// One spelling per folder, whichever way the path was put together.
std::string key_of(const fs::path& dir) {
    std::string k = files::generic(dir.lexically_normal());
    while (k.size() > 1 && k.back() == '/') k.pop_back();
    return k;
}

bool below(const std::string& key, const std::string& root) {
    return !root.empty() && key.size() > root.size() && key.starts_with(root) &&
           (root.back() == '/' || key[root.size()] == '/');
}

}  // namespace

Trust::Trust(const fs::path& root) : root_(key_of(root)), previous_(trusted_root) { trusted_root = &root_; }
Trust::~Trust() { trusted_root = previous_; }

bool trusted(const fs::path& dir) { return trusted_root && below(key_of(dir), *trusted_root); }

std::uint64_t generation() { return generation_.load(); }

// ---------------------------------------------------------------- one folder

std::optional<std::vector<std::string>> Shelf::names() const {
    std::shared_lock hold(mutex_);
    return names_;
}

void Shelf::keep_names(std::vector<std::string> names, std::uint64_t since) {
    std::unique_lock hold(mutex_);
    if (generation_.load() != since) return;
    names_ = std::move(names);
}

std::shared_ptr<const std::string> Shelf::search_text(const std::string& name, Text which) const {
    std::shared_lock hold(mutex_);
    auto p = pages_.find(name);
    return p == pages_.end() ? nullptr : p->second.texts[static_cast<std::size_t>(which)];
}

void Shelf::keep_search_text(const std::string& name, std::shared_ptr<const std::string> text, std::uint64_t since,
                             Text which) {
    std::unique_lock hold(mutex_);
    if (!text || generation_.load() != since || bytes_.load() + text->size() > MAX_BYTES) return;
    auto& slot = pages_[name].texts[static_cast<std::size_t>(which)];
    if (slot) bytes_ -= slot->size();
    bytes_ += text->size();
    slot = std::move(text);
}

std::optional<velkin::json> Shelf::meta(const std::string& name) const {
    std::shared_lock hold(mutex_);
    auto p = pages_.find(name);
    if (p == pages_.end()) return std::nullopt;
    return p->second.meta;
}

void Shelf::keep_meta(const std::string& name, const velkin::json& meta, std::uint64_t since) {
    std::unique_lock hold(mutex_);
    if (generation_.load() != since) return;
    pages_[name].meta = meta;
}

std::shared_ptr<const std::vector<std::string>> Shelf::links(const std::string& name) const {
    std::shared_lock hold(mutex_);
    auto p = pages_.find(name);
    return p == pages_.end() ? nullptr : p->second.links;
}

void Shelf::keep_links(const std::string& name, std::vector<std::string> links, std::uint64_t since) {
    std::unique_lock hold(mutex_);
    if (generation_.load() != since) return;
    pages_[name].links = std::make_shared<const std::vector<std::string>>(std::move(links));
}

std::optional<std::string> Shelf::piece() const {
    std::shared_lock hold(mutex_);
    return piece_;
}

void Shelf::keep_piece(std::string piece, std::uint64_t since) {
    std::unique_lock hold(mutex_);
    if (generation_.load() != since) return;
    piece_ = std::move(piece);
}

std::shared_ptr<const std::vector<Shelf::Entry>> Shelf::entries() const {
    std::shared_lock hold(mutex_);
    return entries_;
}

void Shelf::keep_entries(std::shared_ptr<const std::vector<Entry>> entries, std::uint64_t since) {
    std::unique_lock hold(mutex_);
    if (generation_.load() != since) return;
    entries_ = std::move(entries);
}

void Shelf::drop(Page& p) {
    for (auto& t : p.texts)
        if (t) bytes_ -= t->size();
    p = Page{};
}

// The generation moves before the lock is taken: a reader that read the
// file before this report either stores before the page is dropped here,
// or finds the generation moved and stores nothing.
void Shelf::forget(std::string_view name, bool listing) {
    ++generation_;
    std::unique_lock hold(mutex_);
    piece_.reset();
    entries_.reset();
    if (listing || name.empty()) names_.reset();
    if (name.empty()) {
        for (auto& [n, p] : pages_) drop(p);
        pages_.clear();
        return;
    }
    if (auto p = pages_.find(std::string(name)); p != pages_.end()) {
        drop(p->second);
        pages_.erase(p);
    }
}

void Shelf::forget_all() { forget({}, true); }

Shelf::~Shelf() {
    for (auto& [n, p] : pages_) drop(p);
}

// ---------------------------------------------------------------- every folder

std::shared_ptr<Shelf> shelf(const fs::path& dir) {
    Shelves& s = shelves();
    std::lock_guard<std::mutex> hold(s.mutex);
    auto& slot = s.by_folder[key_of(dir)];
    if (!slot) slot = std::make_shared<Shelf>();
    return slot;
}

void changed(const fs::path& dir, std::string_view name, bool listing) {
    std::shared_ptr<Shelf> found;
    {
        Shelves& s = shelves();
        std::lock_guard<std::mutex> hold(s.mutex);
        auto it = s.by_folder.find(key_of(dir));
        if (it == s.by_folder.end()) {
            ++generation_;
            return;
        }
        found = it->second;
    }
    found->forget(name, listing);
}

void forget_all(const fs::path& root) {
    std::vector<std::shared_ptr<Shelf>> gone;
    {
        Shelves& s = shelves();
        std::lock_guard<std::mutex> hold(s.mutex);
        ++generation_;
        std::string r = root.empty() ? std::string() : key_of(root);
        for (auto it = s.by_folder.begin(); it != s.by_folder.end();) {
            if (r.empty() || it->first == r || below(it->first, r)) {
                gone.push_back(std::move(it->second));
                it = s.by_folder.erase(it);
            } else {
                ++it;
            }
        }
    }
    // A PageFolder still holding a shelf that went stores into it unseen;
    // emptied here, its bytes leave the count.
    for (auto& g : gone) g->forget_all();
}

std::size_t bytes_kept() { return bytes_.load(); }

}  // namespace velkin::projects::kept
