#include "velkin/editor/answers.h"

#include <mutex>
#include <unordered_map>
#include <vector>

#include "velkin/projects/kept_pages.h"
#include "velkin/projects/slug.h"
#include "velkin/util/files.h"

#ifdef __linux__
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velkin::editor::answers {

namespace {

// Kept bodies beyond this are dropped all at once: the store is a help for
// the pages a writer is working on, never a copy of the project.
constexpr std::size_t MAX_BYTES = 16u << 20;
// Windows on more projects than this at once are rare; past it the watches
// start again from nothing rather than growing without end.
constexpr std::size_t MAX_ROOTS = 8;

struct Root {
    // False when a change could happen that the watches cannot see: a
    // symbolic link (its target lies anywhere), a file with another name
    // elsewhere, a folder the kernel would not watch, a file system that
    // does not report changes (a network share, a FUSE mount).
    bool exact = true;
};

// Where a watched folder sits in a project, and so which of its entries the
// kept answers read: the pages, sections and settings, never the built
// sites, caches, history, images or a repository beside them.
enum class Level {
    project,    // the project folder: its settings file and documents/
    documents,  // documents/: one folder per document
    document,   // documents/{id}: document.yaml and content/
    content,    // content/ and everything below it
};

struct State {
    std::mutex mutex;
    int fd = -1;
    bool failed = false;  // inotify itself is unavailable: nothing is kept
    struct Watch {
        std::string folder, root;
        Level level;
    };
    std::unordered_map<int, Watch> watched;
    std::unordered_map<std::string, Root> roots;
    std::unordered_map<std::string, std::string> kept;
    std::size_t bytes = 0;
    std::uint64_t generation = 0;

    void drop_kept() {
        kept.clear();
        bytes = 0;
        ++generation;
    }

#ifdef __linux__
    static constexpr std::uint32_t MASK = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                          IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

    // Forgets every watch; the next look-up of a project scans it again.
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        watched.clear();
        roots.clear();
        drop_kept();
        projects::kept::forget_all();
    }

    bool open() {
        if (fd >= 0) return true;
        if (failed) return false;
        fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) failed = true;
        return fd >= 0;
    }

    static bool is_settings_file(std::string_view name) {
        for (std::string_view n : projects::CONFIG_NAMES)
            if (name == n) return true;
        return false;
    }

    // Whether an entry of a folder at `level` is one the kept answers read.
    static bool matters(Level level, std::string_view name) {
        switch (level) {
            case Level::project:
                return name == projects::DOCUMENTS_DIR || is_settings_file(name);
            case Level::documents:
                return projects::slug_ok(name);
            case Level::document:
                return name == projects::DOC_CONFIG || name == "content";
            case Level::content:
                return name != ".git";
        }
        return true;
    }

    // A file is seen changing only through its name in a watched folder.
    static bool plain_file(int dirfd, const char* name) {
        struct stat st {};
        if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return true;  // gone again
        if (S_ISLNK(st.st_mode)) return false;
        return !(S_ISREG(st.st_mode) && st.st_nlink > 1);
    }

    // Watches `dir` and, below it, what `level` says the answers read.
    void watch_folder(const std::string& dir, const std::string& root, Root& r, Level level) {
        if (!r.exact) return;
        // Events would never tell of a change made there: watching is no help.
        if (!files::change_events_reliable(dir)) {
            r.exact = false;
            return;
        }
        std::uint32_t mask = MASK | IN_ONLYDIR | (level == Level::project ? 0u : static_cast<std::uint32_t>(IN_DONT_FOLLOW));
        int wd = ::inotify_add_watch(fd, dir.c_str(), mask);
        if (wd < 0) {
            r.exact = false;
            return;
        }
        watched[wd] = Watch{dir, root, level};
        DIR* d = ::opendir(dir.c_str());
        if (!d) {
            r.exact = false;
            return;
        }
        std::vector<std::string> subdirs;
        while (dirent* e = ::readdir(d)) {
            std::string_view name = e->d_name;
            if (name == "." || name == ".." || !matters(level, name)) continue;
            unsigned char type = e->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            }
            if (type == DT_LNK) {
                r.exact = false;
            } else if (type == DT_DIR) {
                subdirs.emplace_back(name);
            } else if (!plain_file(::dirfd(d), e->d_name)) {
                r.exact = false;
            }
        }
        ::closedir(d);
        Level below = level == Level::project     ? Level::documents
                      : level == Level::documents ? Level::document
                                                  : Level::content;
        for (auto& s : subdirs) watch_folder(dir + "/" + s, root, r, below);
    }

    // Takes in what the kernel has seen since the last call.
    void drain() {
        if (fd < 0) return;
        alignas(inotify_event) char buf[16384];
        bool changed = false, restart = false;
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            for (char* p = buf; p < buf + n;) {
                auto* ev = reinterpret_cast<inotify_event*>(p);
                p += sizeof(inotify_event) + ev->len;
                if (ev->mask & IN_Q_OVERFLOW) {
                    restart = true;
                    continue;
                }
                if (ev->mask & IN_IGNORED) {
                    watched.erase(ev->wd);
                    continue;
                }
                auto it = watched.find(ev->wd);
                if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                    restart = true;
                    continue;
                }
                // A site built, a cache written, a version kept: nothing an
                // answer reads.
                if (it != watched.end() && it->second.level != Level::content &&
                    !(ev->len && matters(it->second.level, ev->name)))
                    continue;
                changed = true;
                // The kept page files learn of the one file that changed;
                // every other page stays kept.
                if (it != watched.end() && it->second.level == Level::content)
                    projects::kept::changed(it->second.folder, ev->len ? std::string_view(ev->name) : std::string_view(),
                                            (ev->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) != 0);
                // Folders that appear, vanish or move change the set of
                // watches; starting again is simpler than mending it.
                if (ev->mask & IN_ISDIR) {
                    restart = true;
                } else if ((ev->mask & (IN_CREATE | IN_MOVED_TO)) && ev->len) {
                    if (it != watched.end()) check_created(it->second, ev->name);
                } else if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) {
                    // The link or extra name that made a project inexact may
                    // be the one that went: look at the project afresh.
                    if (it != watched.end()) {
                        auto r = roots.find(it->second.root);
                        if (r != roots.end() && !r->second.exact) restart = true;
                    }
                }
            }
        }
        if (restart) reset();
        else if (changed) drop_kept();
    }

    void check_created(const Watch& w, const char* name) {
        auto r = roots.find(w.root);
        if (r == roots.end()) return;
        int dirfd = ::open(w.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirfd < 0) return;
        if (!plain_file(dirfd, name)) {
            r->second.exact = false;
            projects::kept::forget_all(r->first);
        }
        ::close(dirfd);
    }
#else
    void reset() { drop_kept(); }
    bool open() { return false; }
    void drain() {}
#endif
};

State& state() {
    static State s;
    return s;
}

}  // namespace

std::optional<std::string> find(const std::string& key) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    s.drain();
    auto it = s.kept.find(key);
    if (it == s.kept.end()) return std::nullopt;
    return it->second;
}

Ticket begin(const std::string& key, const projects::Project& project) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    s.drain();
    Ticket t;
    t.key = key;
#ifdef __linux__
    std::string root = files::str(project.root);
    if (!root.empty() && root.front() == '/' && s.open()) {
        auto it = s.roots.find(root);
        if (it == s.roots.end()) {
            if (s.roots.size() >= MAX_ROOTS) s.reset();
            if (!s.open()) return t;
            Root& r = s.roots[root];
            s.watch_folder(root, root, r, Level::project);
            it = s.roots.find(root);
        }
        t.keep = it->second.exact;
    }
#else
    (void)project;
#endif
    t.generation = s.generation;
    return t;
}

void store(const Ticket& t, std::string body) {
    if (!t.keep) return;
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    s.drain();
    if (s.generation != t.generation) return;
    if (s.bytes + body.size() > MAX_BYTES) s.drop_kept();
    if (body.size() > MAX_BYTES) return;
    auto& slot = s.kept[t.key];
    s.bytes = s.bytes - slot.size() + body.size();
    slot = std::move(body);
}

void forget() {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    s.drop_kept();
}

}  // namespace velkin::editor::answers
