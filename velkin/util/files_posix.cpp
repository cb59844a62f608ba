// Files on POSIX systems: descriptors, replacing by rename(2), the resolved
// path of an open file from /proc, the password database.
#include "velkin/util/files.h"
#include "velkin/util/files_system.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace velkin::files {

int open_read(const fs::path& p) { return ::open(p.c_str(), O_RDONLY | O_CLOEXEC); }

void close_file(int fd) { ::close(fd); }

long long read_some(int fd, void* buf, std::size_t n) {
    for (;;) {
        ssize_t got = ::read(fd, buf, n);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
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

fs::path home() {
    if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
    if (auto* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
    return fs::path("/");
}

std::string login_name() {
    if (auto* pw = ::getpwuid(::geteuid()); pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
    for (const char* var : {"LOGNAME", "USER"})
        if (const char* v = std::getenv(var); v && *v) return v;
    return "";
}

fs::path weakly_canonical(const fs::path& p, std::error_code& ec) {
    ec.clear();
    // The kernel resolves an existing path in one open; the library's walk
    // asks for every component in turn, which is most of what a request
    // costs when it checks a few paths.
    if (p.is_absolute()) {
        int fd = ::open(p.c_str(), O_PATH | O_CLOEXEC);
        if (fd >= 0) {
            auto r = system::open_path(fd);
            ::close(fd);
            if (r) {
                if (!p.has_filename()) *r /= "";
                return *r;
            }
        }
    }
    return fs::weakly_canonical(p, ec);
}

namespace system {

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
