/*
 * Reads files, resolves and tests paths, compares contents and clears away leftover temporary
 * files. The plain reads go through read_limited, and both it and read_inside leave the reading
 * itself to read_open. inside() resolves both paths and hands them to within(), while open_inside
 * applies within() to the path of a descriptor it already holds. Failed plain reads come back
 * empty with the reason in errno, which has to survive until read() builds its message.
 */
#include "velkin/util/files.h"

#include "velkin/util/contained.h"
#include "velkin/util/files_system.h"
#include "velkin/util/system.h"

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <limits>
#include <stdexcept>

namespace velkin::files {

fs::path path(std::string_view utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string str(const fs::path& p) {
    auto u = p.u8string();
    return std::string(u.begin(), u.end());
}

std::string generic(const fs::path& p) {
    auto u = p.generic_u8string();
    return std::string(u.begin(), u.end());
}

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
    // A limit up to 64 KiB is itself the buffer size. Above that a regular file's length decides:
    // 200,000 bytes give one buffer of 200,000, and lowering `limit` to match ends the loop
    // without another read to find the end. A reported length of 0 starts at 64 KiB and keeps the
    // full limit.
    if (limit > CHUNK) {
        size = CHUNK;
        auto st = system::open_kind(fd);
        if (st.regular && st.size > 0) {
            size = std::min(static_cast<std::size_t>(st.size), limit);
            limit = size;
        }
    }
    std::string out;
    out.resize(size);
    std::size_t got = 0;
    while (got < limit) {
        // Reached only when the length was not known beforehand: the buffer doubles up to the
        // limit, so a limit of 100,000 gives 65,536 and then 100,000.
        if (got == out.size()) out.resize(std::min(limit, out.size() * 2));
        long long n = read_some(fd, out.data() + got, out.size() - got);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

namespace {

std::optional<std::string> read_limited(const fs::path& p, std::size_t limit) {
    int fd = open_read(p);
    if (fd < 0) return std::nullopt;
    auto out = read_open(fd, limit);
    // Closing may change errno, which read() still needs for its message.
    int e = errno;
    close_file(fd);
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

fs::path absolute(const fs::path& p) {
    fs::path q = p;
    auto it = p.begin();
    // Only a first part that is exactly `~` becomes the home folder; `~name` stays as written.
    if (it != p.end() && *it == "~") {
        q = home();
        for (++it; it != p.end(); ++it) q /= *it;
    }
    std::error_code ec;
    fs::path a = std::filesystem::absolute(q, ec);
    if (ec) a = q;
    fs::path r = files::weakly_canonical(a, ec);
    // When links cannot be resolved, `.` and `..` are still removed, by text alone.
    if (ec) return a.lexically_normal();
    // weakly_canonical keeps a trailing separator; a folder path never needs it.
    if (r.has_relative_path() && r.filename().empty()) r = r.parent_path();
    return r;
}

bool inside(const fs::path& p, const fs::path& root) {
    return within(files::absolute(p), files::absolute(root));
}

// Comparing whole parts keeps `/a/bc` from counting as below `/a/b`, which a plain text prefix
// test would allow.
bool within(const fs::path& a, const fs::path& b) {
    auto ia = a.begin();
    for (auto ib = b.begin(); ib != b.end(); ++ib, ++ia) {
        if (ib->empty()) continue;  // trailing separator
        if (ia == a.end() || !system::same_name(*ia, *ib)) return false;
    }
    return true;
}

int open_inside(const fs::path& p, const fs::path& resolved_root, std::size_t limit, Refusal& why) {
    int fd = system::open_probe(p);
    why = Refusal::missing;
    if (fd < 0) return -1;
    // Every refusal from here on closes the descriptor, so -1 leaves the caller nothing to close.
    auto refuse = [&](Refusal r) {
        close_file(fd);
        why = r;
        return -1;
    };
    auto st = system::open_kind(fd);
    if (!st.known) return refuse(Refusal::missing);
    if (!st.regular) return refuse(Refusal::special);
    if (!resolved_root.empty()) {
        auto at = system::open_path(fd);
        if (!at) return refuse(Refusal::missing);
        if (!within(*at, resolved_root)) return refuse(Refusal::outside);
    }
    if (st.size > limit) return refuse(Refusal::too_large);
    why = Refusal::none;
    return fd;
}

Contained read_inside(const fs::path& p, const fs::path& resolved_root, std::size_t limit) {
    Refusal why;
    int fd = open_inside(p, resolved_root, limit, why);
    if (fd < 0) return {std::nullopt, why};
    // The limit is passed again because the file may have grown since its size was tested.
    auto bytes = read_open(fd, limit);
    close_file(fd);
    if (!bytes) return {std::nullopt, Refusal::missing};
    return {std::move(bytes), Refusal::none};
}

std::optional<fs::path> link_on_way(const fs::path& root, const fs::path& p) {
    // For root `/a` and `p` = `/a/b/c` the walk tests `/a/b`, then `/a/b/c`, but not `/a` itself.
    // A leading `..` means `p` lies outside the root, so nothing is walked.
    fs::path rel = p.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    fs::path at = root;
    for (const fs::path& part : rel) {
        if (part == ".") continue;
        at /= part;
        std::error_code ec;
        auto st = fs::symlink_status(at, ec);
        if (ec || !fs::exists(st)) return std::nullopt;
        if (fs::is_symlink(st)) return at;
    }
    return std::nullopt;
}

void copy_tree(const fs::path& from, const fs::path& to) {
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

bool same_bytes(const fs::path& a, const fs::path& b) {
    constexpr std::size_t CHUNK = 1 << 16;
    int fa = open_read(a);
    int fb = open_read(b);
    bool same = fa >= 0 && fb >= 0;
    std::string ba(CHUNK, '\0'), bb(CHUNK, '\0');
    while (same) {
        long long na = read_some(fa, ba.data(), CHUNK);
        // The second file is asked for as many bytes as the first gave. Once the first ends, one
        // more byte is asked of the second: 3 bytes against 5 with the same start differ in the
        // second round, where that read returns 1.
        long long nb = na > 0 ? read_some(fb, bb.data(), static_cast<std::size_t>(na)) : read_some(fb, bb.data(), 1);
        if (na < 0 || nb != (na > 0 ? na : 0))
            same = false;
        else if (na == 0)
            break;
        else
            same = std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) == 0;
    }
    if (fa >= 0) close_file(fa);
    if (fb >= 0) close_file(fb);
    return same;
}

std::optional<fs::path> program_file() {
    auto exe = system::program_file();
    if (!exe) return std::nullopt;
    std::error_code ec;
    fs::path r = fs::weakly_canonical(*exe, ec);
    if (ec) return std::nullopt;
    return r;
}

bool writable_folder(const fs::path& dir) {
    // Each call in this process gets its own name, so simultaneous checks do not collide in
    // write_new.
    static std::atomic<unsigned> counter{0};
    fs::path probe = dir / files::path(".velkin-write-test-" + std::to_string(counter++));
    std::error_code ec;
    try {
        write_new(probe, "");
    } catch (const fs::filesystem_error&) {
        return false;
    }
    fs::remove(probe, ec);
    return true;
}

fs::path install_dir() {
    // `/opt/v/bin/velkin` leads to `/opt/v/share/velkin`. The first call fixes the result, the
    // fallback to the current folder included.
    static const fs::path dir = [] {
        auto exe = system::program_file();
        if (!exe) return fs::current_path();
        return (exe->parent_path().parent_path() / "share" / "velkin").lexically_normal();
    }();
    return dir;
}

fs::path data_dir(std::string_view name) {
    return install_dir() / "velkin" / std::string(name);
}


namespace {

// The writer's process id in a temporary name; 0 when it is none.
long temp_writer(std::string_view name) {
    if (name.size() < 2 || name.front() != '.') return 0;
    // In `.page.md.tmp-123-4` the last `.tmp-` starts at 8 and the tail `123-4` gives writer 123.
    // Searching from the end lets the target's own name contain `.tmp-`; a position below 2 would
    // leave that name empty.
    std::size_t at = name.rfind(".tmp-");
    if (at == std::string_view::npos || at < 2) return 0;
    std::string_view tail = name.substr(at + 5);
    std::size_t dash = tail.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == tail.size()) return 0;
    auto digits = [](std::string_view d) {
        return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    std::string_view pid = tail.substr(0, dash), count = tail.substr(dash + 1);
    // Ten digits at most keep std::stoll from overflowing; a number beyond the range of int then
    // counts as no temporary name.
    if (!digits(pid) || !digits(count) || pid.size() > 10) return 0;
    long long n = std::stoll(std::string(pid));
    return n <= std::numeric_limits<int>::max() ? static_cast<long>(n) : 0;
}

bool running(long pid) { return pid == sys::process_id() || sys::process_running(pid); }

}  // namespace

// A used-up disk quota, where the system has such a code.
#ifdef EDQUOT
constexpr int DISK_QUOTA = EDQUOT;
#else
constexpr int DISK_QUOTA = ENOSPC;
#endif

std::optional<std::string> out_of_space(const std::exception& e) {
    const auto* sys = dynamic_cast<const std::system_error*>(&e);
    if (!sys) return std::nullopt;
    const std::error_code& code = sys->code();
    // The failure may arrive as an errno value or as the system's own number, so a number is
    // judged only together with its category.
    bool full = code == std::errc::no_space_on_device ||
                (code.category() == std::generic_category() && (code.value() == ENOSPC || code.value() == DISK_QUOTA)) ||
                (code.category() == std::system_category() && sys::disk_full_code(code.value()));
    if (!full) return std::nullopt;
    if (const auto* f = dynamic_cast<const fs::filesystem_error*>(&e); f && !f->path1().filename().empty())
        return "На диске не осталось места: не удалось записать «" + str(f->path1().filename()) +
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
        // The visitor shares `ec` with the walk, but increment sets it afresh, so a file that
        // could not be removed does not end the loop.
        for (; !ec && it != end; it.increment(ec)) visit(*it);
    } else {
        for (const auto& e : fs::directory_iterator(dir, ec)) visit(e);
    }
    return removed;
}

PrivateFolder::PrivateFolder(std::string_view prefix) {
    fs::path base = fs::temp_directory_path();
    std::random_device seed;
    std::mt19937_64 rng(seed());
    // An existing name makes create_directory return false, and the next random one is tried;
    // after 101 failures, whatever their cause, the last error is thrown.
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
    // A destructor must not throw, so an error during removal is dropped and what could not be
    // removed stays behind.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

}  // namespace velkin::files
