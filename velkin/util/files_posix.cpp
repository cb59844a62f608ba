// Files on POSIX systems: descriptors, replacing by rename(2), the resolved
// path of an open file from /proc, the password database.
#include "velkin/util/files.h"
#include "velkin/util/files_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace velkin::files {

// Does the file work on raw descriptors: whole reads and writes, copies, folder scans and streamed
// output. write_whole and write_new fill a temporary file in the target's folder and give it the
// final name only when it is complete, so a reader of the target does not meet half a file;
// write_pieces and Output truncate the target and write in place. Queries report failure by their
// return value, such as -1, an empty Stat or nullopt, while writers throw. The helpers in the
// system namespace work from an open descriptor, and weakly_canonical builds on open_path.
int open_read(const fs::path& p) { return ::open(p.c_str(), O_RDONLY | O_CLOEXEC); }

void close_file(int fd) { ::close(fd); }

// Returns the bytes read, 0 at the end of the file or -1 with errno set. Fewer than n bytes is a
// normal result, so a caller that needs more calls again.
long long read_some(int fd, void* buf, std::size_t n) {
    for (;;) {
        ssize_t got = ::read(fd, buf, n);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

void write_whole(const fs::path& p, std::string_view data, bool durable) {
    fs::path dir = p.parent_path();
    // A bare file name has an empty parent: there is nothing to create, and the temp file lands in
    // the current directory.
    if (!dir.empty()) fs::create_directories(dir);
    // Shared by all threads; the atomic step gives each call its own number, and the process id in
    // the name keeps processes apart.
    static std::atomic<unsigned> counter{0};
    auto fail = [&](int e) {
        throw fs::filesystem_error("cannot write", p, std::error_code(e, std::generic_category()));
    };
    // The temp file is always a new file: a link planted under its name
    // (the name can be guessed) is never followed.
    fs::path tmp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        // For p = a/page.md, process 812 and counter 3 this builds a/.page.md.tmp-812-3. It must
        // lie in the same folder, since rename(2) cannot cross file systems.
        std::string name = ".";
        name += p.filename().string();
        name += ".tmp-";
        name += std::to_string(::getpid());
        name += '-';
        name += std::to_string(counter++);
        tmp = dir / name;
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        // Only a taken name earns another try, with the next counter value. Attempts 0 to 100 make
        // 101 tries before EEXIST is thrown as well.
        if (fd < 0 && (errno != EEXIST || attempt == 100)) fail(errno);
    }
    std::size_t done = 0;
    int err = 0;
    while (done < data.size()) {
        // A write may take only part of the data: if 4096 of 10000 bytes were taken, the next one
        // starts at offset 4096.
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The bytes are flushed before the rename, so that the new name does not reach the disk ahead
    // of its content.
    if (!err && durable && ::fsync(fd) != 0) err = errno;
    // close can report a late write error. It runs after a failure too, to free the descriptor,
    // but an earlier error is kept.
    if (::close(fd) != 0 && !err) err = errno;
    if (!err) {
        // Keep the permissions of a file being replaced (a script stays executable).
        struct stat st {};
        // The mask drops the file type bits and keeps the rest: 0100755 gives 0755. When p does
        // not exist yet, the temp file keeps the mode it was created with.
        if (::stat(p.c_str(), &st) == 0) ::chmod(tmp.c_str(), st.st_mode & 07777);
        if (::rename(tmp.c_str(), p.c_str()) != 0) err = errno;
    }
    if (err) {
        ::unlink(tmp.c_str());
        fail(err);
    }
}

// An empty HOME counts as unset; then the password entry of the real user decides, and "/" is the
// last resort.
fs::path home() {
    if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
    if (auto* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
    return fs::path("/");
}

// Unlike home, this asks the password database first, by the effective user, and reads the
// environment only when no name is found there. An empty string means that no source had one.
std::string login_name() {
    if (auto* pw = ::getpwuid(::geteuid()); pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
    for (const char* var : {"LOGNAME", "USER"})
        if (const char* v = std::getenv(var); v && *v) return v;
    return "";
}

// Relative paths, missing paths and those the kernel lookup cannot name go to the library version,
// the only step here that can set ec.
fs::path weakly_canonical(const fs::path& p, std::error_code& ec) {
    ec.clear();
    // The kernel resolves an existing path in one open; the library's walk
    // asks for every component in turn, which is most of what a request
    // costs when it checks a few paths.
    if (p.is_absolute()) {
        // O_PATH only locates the file, so no read permission on it is needed and a named pipe
        // does not block.
        int fd = ::open(p.c_str(), O_PATH | O_CLOEXEC);
        if (fd >= 0) {
            auto r = system::open_path(fd);
            ::close(fd);
            if (r) {
                // The kernel's answer has no trailing slash, so it is put back: for /srv/docs/ the
                // result is /srv/docs/ and not /srv/docs.
                if (!p.has_filename()) *r /= "";
                return *r;
            }
        }
    }
    return fs::weakly_canonical(p, ec);
}

namespace system {

// Asks the descriptor and not a path, so the answer holds for the file that is open even if its
// name now belongs to another.
Kind open_kind(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    return {true, S_ISREG(st.st_mode), static_cast<std::uintmax_t>(st.st_size)};
}

int open_probe(const fs::path& p) {
    // O_NONBLOCK: opening a named pipe for reading would wait for a writer.
    return ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

std::optional<fs::path> open_path(int fd) {
    char buf[PATH_MAX];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    // readlink cuts a long target without an error, so a full buffer is refused. Pipes and sockets
    // give names such as pipe:[123], which are not paths and fail the slash test.
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof buf) || buf[0] != '/') return std::nullopt;
    return fs::path(std::string(buf, static_cast<std::size_t>(n)));
}

bool same_name(const fs::path& a, const fs::path& b) { return a == b; }

std::optional<fs::path> program_file() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe;
}

}  // namespace system

}  // namespace velkin::files

namespace velkin::files {

namespace {

Stat stat_of(const struct stat& st) {
    Stat s;
    // The link case can arise only from lstat, because stat has already followed the link.
    s.type = S_ISREG(st.st_mode)   ? Stat::Type::file
             : S_ISDIR(st.st_mode) ? Stat::Type::folder
             : S_ISLNK(st.st_mode) ? Stat::Type::link
                                   : Stat::Type::other;
    s.size = static_cast<std::uintmax_t>(st.st_size);
    // The cast comes before the multiplication to keep it in 64 bits; 2 s and 5 ns give
    // 2000000005.
    s.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    s.links = static_cast<unsigned>(st.st_nlink);
    return s;
}

// The default argument reads errno at the call, so a caller that cleans up first must save the
// code and pass it.
[[noreturn]] void fail(const char* what, const fs::path& p, int e = errno) {
    throw fs::filesystem_error(what, p, std::error_code(e, std::generic_category()));
}

constexpr std::size_t COPY_CHUNK = 1 << 16;

}  // namespace

Stat stat(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return {};
    return stat_of(st);
}

Stat lstat(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return {};
    return stat_of(st);
}

// Stores bytes under a name that should still be free; a taken name counts as success. The parent
// folder must exist already. Once linked, the file has two names until the temp one is removed.
void write_new(const fs::path& target, std::string_view bytes) {
    static std::atomic<unsigned> counter{0};
    fs::path tmp = target.parent_path() / ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) +
                                           "-" + std::to_string(counter++));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot store", tmp);
    std::size_t done = 0;
    int err = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    // A hard link never replaces: when another save got there first with the
    // same content, its file stays.
    if (!err && ::link(tmp.c_str(), target.c_str()) != 0 && errno != EEXIST) err = errno;
    ::unlink(tmp.c_str());
    if (err) fail("cannot store", target, err);
}

// Copies content, permission bits and times, and refuses a `from` that is a link. With `through`
// set, the copy is built there and renamed over `to`, so both must be on one file system. A failed
// copy removes the file it was writing.
void copy_file(const fs::path& from, const fs::path& to, const fs::path& through) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) fail("open", from);
    struct stat st {};
    ::fstat(in, &st);
    const fs::path& dest = through.empty() ? to : through;
    // The mode given here counts only for a new file and is reduced by the umask; the fchmod after
    // the copy sets it in full.
    int out = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 07777);
    if (out < 0) {
        int e = errno;
        ::close(in);
        fail("open", dest, e);
    }
    bool ok = true;
    off_t left = st.st_size;
    while (left > 0) {
        // Null offsets make the call move both file positions, so if a later round fails, the
        // plain loop below goes on from where this one stopped.
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(left), 0);
        if (n > 0) {
            left -= n;
            continue;
        }
        if (n == 0) break;
        // Across file systems or on old kernels: plain reads and writes.
        char buf[COPY_CHUNK];
        ssize_t r;
        while ((r = ::read(in, buf, sizeof buf)) > 0) {
            for (ssize_t w = 0; w < r;) {
                ssize_t k = ::write(out, buf + w, static_cast<std::size_t>(r - w));
                if (k <= 0) {
                    ok = false;
                    break;
                }
                w += k;
            }
            if (!ok) break;
        }
        if (r < 0) ok = false;
        break;
    }
    // Saved now, because the calls below may change errno.
    int e = errno;
    ::fchmod(out, st.st_mode & 07777);
    // The times are set after the last write, which would otherwise move the modification time
    // again.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    ::close(in);
    if (::close(out) != 0 && ok) {
        e = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(dest.c_str());
        fail("copy", to, e);
    }
    if (!through.empty() && ::rename(dest.c_str(), to.c_str()) != 0) {
        e = errno;
        ::unlink(dest.c_str());
        fail("rename", to, e);
    }
}

// Leaves a real folder at p. Anything else there, even a link to a folder, is unlinked first,
// which is why lstat is used. The parent must exist.
void make_folder(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return;
        if (::unlink(p.c_str()) != 0) fail("unlink", p);
    }
    if (::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir", p);
}

std::error_code remove_entry(const fs::path& p, bool folder) {
    int rc = folder ? ::rmdir(p.c_str()) : ::unlink(p.c_str());
    if (rc == 0) return {};
    // POSIX allows rmdir to report a folder that is not empty by either code; callers see only
    // ENOTEMPTY.
    return std::error_code(errno == EEXIST ? ENOTEMPTY : errno, std::generic_category());
}

std::vector<fs::path> system_folders() {
    fs::path h = home();
    return {h / "Library", h / "Movies", "/", "/Applications", "/System", "/Users", "/Volumes", "/tmp", "/etc"};
}

}  // namespace velkin::files

namespace velkin::files {

OpenFolder::OpenFolder(const fs::path& dir) : dir_(dir) {
    // A failed open does not throw: fd_ is negative, and the methods then return an empty list or
    // nullopt.
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

OpenFolder::~OpenFolder() {
    if (fd_ >= 0) ::close(fd_);
}

std::vector<std::string> OpenFolder::files_ending(std::string_view suffix) const {
    std::vector<std::string> names;
    if (fd_ < 0) return names;
    // closedir also closes the descriptor it was given, so it gets a duplicate and fd_ stays open.
    int listing = ::dup(fd_);
    DIR* d = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!d) {
        if (listing >= 0) ::close(listing);
        return names;
    }
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        // A name that is nothing but the suffix is skipped: for ".md", "a.md" passes and ".md"
        // does not.
        if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
        bool regular = e->d_type == DT_REG;
        // Some file systems report no type, and a link's type says nothing of its target. fstatat
        // follows the link, so a link to a regular file is listed.
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            struct stat st {};
            regular = ::fstatat(fd_, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        if (regular) names.emplace_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> OpenFolder::read(const std::string& name, std::size_t limit) const {
    if (fd_ < 0) return std::nullopt;
    int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto out = read_open(fd, limit);
    ::close(fd);
    return out;
}

}  // namespace velkin::files

namespace velkin::files {

void write_pieces(const fs::path& p, const std::vector<std::string_view>& pieces, std::string_view what) {
    auto fail_io = [&](int e) {
        // A full disk keeps its code, so that the writer is told in one sentence.
        if (e == ENOSPC || e == EDQUOT)
            throw fs::filesystem_error(std::string(what), p, std::error_code(e, std::generic_category()));
        throw std::runtime_error(std::string(what) + " " + str(p) + ": " + std::strerror(e));
    };
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail_io(errno);
    std::vector<iovec> iov;
    iov.reserve(pieces.size());
    for (std::string_view s : pieces)
        if (!s.empty()) iov.push_back({const_cast<char*>(s.data()), s.size()});
    std::size_t at = 0;
    while (at < iov.size()) {
        // One writev takes at most IOV_MAX entries, so a longer list needs several rounds.
        int count = static_cast<int>(std::min<std::size_t>(iov.size() - at, IOV_MAX));
        ssize_t n = ::writev(fd, iov.data() + at, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            fail_io(e);
        }
        // A write can end inside a piece. With pieces of 5, 8 and 4 bytes and n = 9, the first is
        // passed, left is 4, and the second resumes at its byte 4 with 4 bytes to go.
        auto left = static_cast<std::size_t>(n);
        while (at < iov.size() && left >= iov[at].iov_len) left -= iov[at++].iov_len;
        if (left) {
            iov[at].iov_base = static_cast<char*>(iov[at].iov_base) + left;
            iov[at].iov_len -= left;
        }
    }
    if (::close(fd) != 0) fail_io(errno);
}

// Swaps two existing names in one step. False with ec empty means that the swap is not supported
// here; false with ec set is a failure.
bool exchange(const fs::path& a, const fs::path& b, std::error_code& ec) {
    ec.clear();
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) ec = std::error_code(errno, std::generic_category());
    return false;
}

}  // namespace velkin::files

namespace velkin::files {

Output::Output(const fs::path& p) : path_(p) {
    fd_ = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "Не удалось создать " + str(p));
}

// Closes without a flush and without reporting errors; after finish there is nothing left to
// close.
Output::~Output() {
    if (fd_ >= 0) ::close(fd_);
}

void Output::write(const char* data, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd_, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "Не удалось записать " + str(path_));
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
}

void Output::finish() {
    int fd = fd_;
    // Cleared before anything can throw, so that the destructor does not close the same number
    // again.
    fd_ = -1;
    if (::fsync(fd) != 0) {
        int e = errno;
        ::close(fd);
        throw std::system_error(e, std::generic_category(), "Не удалось записать " + str(path_));
    }
    if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "Не удалось записать " + str(path_));
}

}  // namespace velkin::files
