#include "velkin/util/files.h"

#include "velkin/util/contained.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace velkin::files {

std::string read(const fs::path& p) {
    auto r = read_if(p);
    if (!r) throw std::runtime_error("cannot read " + str(p) + ": " + std::strerror(errno));
    return std::move(*r);
}

// Sized from the file's length, so a file costs one allocation and one read.
// A regular file is read up to the length it had when opened: the program
// replaces files whole (write_whole), so an open file does not grow, and a
// file another program is still writing is a snapshot either way.
std::optional<std::string> read_open(int fd, std::size_t limit) {
    constexpr std::size_t CHUNK = 65536;
    std::size_t size = limit;
    if (limit > CHUNK) {
        struct stat st {};
        size = CHUNK;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            size = std::min(static_cast<std::size_t>(st.st_size), limit);
            limit = size;
        }
    }
    std::string out;
    out.resize(size);
    std::size_t got = 0;
    while (got < limit) {
        if (got == out.size()) out.resize(std::min(limit, out.size() * 2));
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

namespace {

std::optional<std::string> read_limited(const fs::path& p, std::size_t limit) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto out = read_open(fd, limit);
    int e = errno;
    ::close(fd);
    errno = e;
    return out;
}

}  // namespace

std::optional<std::string> read_if(const fs::path& p) {
    return read_limited(p, std::numeric_limits<std::size_t>::max());
}

std::optional<std::string> read_prefix(const fs::path& p, std::size_t limit) {
    return read_limited(p, limit);
}

void write_whole(const fs::path& p, std::string_view data, bool durable) {
    fs::path dir = p.parent_path();
    if (!dir.empty()) fs::create_directories(dir);
    static std::atomic<unsigned> counter{0};
    auto fail = [&](int e) {
        throw fs::filesystem_error("cannot write", p, std::error_code(e, std::generic_category()));
    };
    // The temp file is always a new file: a link planted under its name
    // (the name can be guessed) is never followed.
    fs::path tmp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        std::string name = ".";
        name += p.filename().string();
        name += ".tmp-";
        name += std::to_string(::getpid());
        name += '-';
        name += std::to_string(counter++);
        tmp = dir / name;
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && (errno != EEXIST || attempt == 100)) fail(errno);
    }
    std::size_t done = 0;
    int err = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (!err && durable && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (!err) {
        // Keep the permissions of a file being replaced (a script stays executable).
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) ::chmod(tmp.c_str(), st.st_mode & 07777);
        if (::rename(tmp.c_str(), p.c_str()) != 0) err = errno;
    }
    if (err) {
        ::unlink(tmp.c_str());
        fail(err);
    }
}

namespace {

// The writer's process id in a temporary name; 0 when it is none.
long temp_writer(std::string_view name) {
    if (name.size() < 2 || name.front() != '.') return 0;
    std::size_t at = name.rfind(".tmp-");
    if (at == std::string_view::npos || at < 2) return 0;
    std::string_view tail = name.substr(at + 5);
    std::size_t dash = tail.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == tail.size()) return 0;
    auto digits = [](std::string_view d) {
        return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    std::string_view pid = tail.substr(0, dash), count = tail.substr(dash + 1);
    if (!digits(pid) || !digits(count) || pid.size() > 10) return 0;
    long long n = std::stoll(std::string(pid));
    return n <= std::numeric_limits<int>::max() ? static_cast<long>(n) : 0;
}

bool running(long pid) { return pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

}  // namespace

std::optional<std::string> out_of_space(const std::exception& e) {
    const auto* sys = dynamic_cast<const std::system_error*>(&e);
    if (!sys) return std::nullopt;
    int code = sys->code().value();
    bool errno_kind = sys->code().category() == std::generic_category() ||
                      sys->code().category() == std::system_category();
    if (!errno_kind || (code != ENOSPC && code != EDQUOT)) return std::nullopt;
    if (const auto* f = dynamic_cast<const fs::filesystem_error*>(&e); f && !f->path1().filename().empty())
        return "На диске не осталось места: не удалось записать «" + f->path1().filename().string() +
               "», освободите место и повторите";
    return std::string("На диске не осталось места: изменения не записаны, освободите место и повторите");
}

bool is_temp_name(std::string_view name) { return temp_writer(name) > 0; }

int remove_stale_temps(const fs::path& dir, bool deep) {
    int removed = 0;
    std::error_code ec;
    auto visit = [&](const fs::directory_entry& e) {
        long pid = temp_writer(e.path().filename().string());
        if (pid <= 0 || running(pid)) return;
        if (e.symlink_status(ec).type() == fs::file_type::regular && fs::remove(e.path(), ec)) ++removed;
    };
    if (deep) {
        fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) visit(*it);
    } else {
        for (const auto& e : fs::directory_iterator(dir, ec)) visit(e);
    }
    return removed;
}

fs::path home() {
    if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
    if (auto* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
    return fs::path("/");
}

fs::path weakly_canonical(const fs::path& p, std::error_code& ec) {
    ec.clear();
    // The kernel resolves an existing path in one open; the library's walk
    // asks for every component in turn, which is most of what a request
    // costs when it checks a few paths.
    if (p.is_absolute()) {
        int fd = ::open(p.c_str(), O_PATH | O_CLOEXEC);
        if (fd >= 0) {
            char buf[PATH_MAX];
            std::string link = "/proc/self/fd/" + std::to_string(fd);
            ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
            ::close(fd);
            if (n > 0 && n < static_cast<ssize_t>(sizeof buf) && buf[0] == '/') {
                fs::path r(std::string(buf, static_cast<std::size_t>(n)));
                if (!p.has_filename()) r /= "";
                return r;
            }
        }
    }
    return fs::weakly_canonical(p, ec);
}

fs::path absolute(const fs::path& p) {
    std::string s = p.string();
    fs::path q = p;
    if (s == "~")
        q = home();
    else if (s.rfind("~/", 0) == 0)
        q = home() / s.substr(2);
    std::error_code ec;
    fs::path a = std::filesystem::absolute(q, ec);
    if (ec) a = q;
    fs::path r = files::weakly_canonical(a, ec);
    if (ec) return a.lexically_normal();
    // weakly_canonical keeps a trailing separator; a folder path never needs it.
    if (r.has_relative_path() && r.filename().empty()) r = r.parent_path();
    return r;
}

bool inside(const fs::path& p, const fs::path& root) {
    return within(files::absolute(p), files::absolute(root));
}

bool within(const fs::path& a, const fs::path& b) {
    auto ia = a.begin();
    for (auto ib = b.begin(); ib != b.end(); ++ib, ++ia) {
        if (ib->empty()) continue;  // trailing separator
        if (ia == a.end() || *ia != *ib) return false;
    }
    return true;
}

int open_inside(const fs::path& p, const fs::path& resolved_root, std::size_t limit, Refusal& why) {
    // O_NONBLOCK: opening a named pipe for reading would wait for a writer.
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    why = Refusal::missing;
    if (fd < 0) return -1;
    auto refuse = [&](Refusal r) {
        ::close(fd);
        why = r;
        return -1;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return refuse(Refusal::missing);
    if (!S_ISREG(st.st_mode)) return refuse(Refusal::special);
    if (!resolved_root.empty()) {
        char buf[PATH_MAX];
        std::string link = "/proc/self/fd/" + std::to_string(fd);
        ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
        if (n <= 0 || n >= static_cast<ssize_t>(sizeof buf) || buf[0] != '/') return refuse(Refusal::missing);
        if (!within(fs::path(std::string(buf, static_cast<std::size_t>(n))), resolved_root))
            return refuse(Refusal::outside);
    }
    if (static_cast<std::uintmax_t>(st.st_size) > limit) return refuse(Refusal::too_large);
    why = Refusal::none;
    return fd;
}

Contained read_inside(const fs::path& p, const fs::path& resolved_root, std::size_t limit) {
    Refusal why;
    int fd = open_inside(p, resolved_root, limit, why);
    if (fd < 0) return {std::nullopt, why};
    auto bytes = read_open(fd, limit);
    ::close(fd);
    if (!bytes) return {std::nullopt, Refusal::missing};
    return {std::move(bytes), Refusal::none};
}

std::optional<fs::path> link_on_way(const fs::path& root, const fs::path& p) {
    fs::path rel = p.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    fs::path at = root;
    for (const fs::path& part : rel) {
        if (part == ".") continue;
        at /= part;
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) return std::nullopt;
        if (S_ISLNK(st.st_mode)) return at;
    }
    return std::nullopt;
}

void copy_tree(const fs::path& from, const fs::path& to) {
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

PrivateFolder::PrivateFolder(std::string_view prefix) {
    fs::path base = fs::temp_directory_path();
    std::random_device seed;
    std::mt19937_64 rng(seed());
    for (int attempt = 0;; ++attempt) {
        char tail[17];
        std::snprintf(tail, sizeof tail, "%016llx", static_cast<unsigned long long>(rng()));
        fs::path p = base / (std::string(prefix) + tail);
        std::error_code ec;
        // A name someone else made first is never taken over.
        if (fs::create_directory(p, ec)) {
            fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
            path_ = p;
            return;
        }
        if (attempt == 100) throw fs::filesystem_error("cannot make a private folder", p, ec);
    }
}

PrivateFolder::~PrivateFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string str(const fs::path& p) {
    return p.string();
}

fs::path install_dir() {
    static const fs::path dir = [] {
        std::error_code ec;
        fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        if (ec) return fs::current_path();
        return (exe.parent_path().parent_path() / "share" / "velkin").lexically_normal();
    }();
    return dir;
}

fs::path data_dir(std::string_view name) {
    return install_dir() / "velkin" / std::string(name);
}

}  // namespace velkin::files
