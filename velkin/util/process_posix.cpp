// Started with posix_spawn in a new session; both output pipes are read in
// one poll loop so a program that fills one of them never blocks.
#include "velkin/util/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

// Runs programs through posix_spawnp in two ways: run captures output and waits under a deadline,
// while spawn_detached leaves the wait to a background thread. Both take their session and signal
// settings from OwnSession, and the two openers go through spawn_detached. In run the order
// matters: spawn, close the parent's write ends, read until both pipes end, kill on a time-out,
// reap, and only then report.
extern char** environ;

namespace velkin::process {

namespace {

// "A=b=c" gives "A"; with no equals sign find returns npos and the whole string is the name.
std::string name_of(const std::string& kv) { return kv.substr(0, kv.find('=')); }

// Closes its descriptor on every way out, exceptions included; -1 means there is nothing to close.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// A session of its own, with every signal at its default and none blocked:
// no controlling terminal to ask a password on, a process group to kill
// whole, and nothing of this program's signal handling carried over.
struct OwnSession {
    posix_spawnattr_t attr;
    OwnSession() {
        posix_spawnattr_init(&attr);
        // The mask and default sets below take effect only with their flags. SETSID also makes the
        // child's pid its process group id, which run relies on to kill by -pid.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
    }
    ~OwnSession() { posix_spawnattr_destroy(&attr); }
    OwnSession(const OwnSession&) = delete;
    OwnSession& operator=(const OwnSession&) = delete;
};

}  // namespace

// With A=0, B=2 and C=3 in the environment, set {"A=1"} and unset {"B"} give C=3, A=1. Entries of
// set go last and are not checked against each other.
std::vector<std::string> environment(const std::vector<std::string>& set, const std::vector<std::string>& unset) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        std::string n = name_of(kv);
        bool drop = false;
        for (const auto& u : unset) drop = drop || u == n;
        for (const auto& s : set) drop = drop || name_of(s) == n;
        if (!drop) out.push_back(std::move(kv));
    }
    out.insert(out.end(), set.begin(), set.end());
    return out;
}

Result run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::filesystem::path& cwd,
           std::chrono::milliseconds limit) {
    Result r;
    int po[2], pe[2];
    // Close-on-exec keeps a program started meanwhile by another thread from holding a write end
    // and delaying end of file. The dup2 copies made for the child do not carry the flag.
    if (::pipe2(po, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    Fd out_read{po[0]}, out_write{po[1]};
    if (::pipe2(pe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    Fd err_read{pe[0]}, err_write{pe[1]};

    // These arrays only point into argv and env, and the null at the end of each marks its length.
    std::vector<char*> cargv, cenv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, po[1], 1);
    posix_spawn_file_actions_adddup2(&fa, pe[1], 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    OwnSession session;
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, cargv[0], &fa, &session.attr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(out_write.fd);
    // While the parent held a write end, reading would never reach end of file. The -1 stops the
    // destructor from closing a number that may have been reused.
    out_write.fd = -1;
    ::close(err_write.fd);
    err_write.fd = -1;
    if (rc != 0) {
        r.err = std::strerror(rc);
        return r;
    }
    r.started = true;

    // The limit covers the time until both pipes close, so a descendant that keeps one open counts
    // too, even after the program itself has exited.
    auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{out_read.fd, POLLIN, 0}, {err_read.fd, POLLIN, 0}};
    int open_fds = 2;
    bool timed_out = false;
    char buf[65536];
    while (open_fds > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        // The cap keeps the wait within an int; a limit of 150 s is waited as at most 60, 60 and
        // 30 s, and a poll that returns 0 just goes round again.
        int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000 * 60)));
        if (n < 0 && errno != EINTR) break;
        for (int k = 0; k < 2 && n > 0; ++k) {
            // A hang-up can come without POLLIN, and the read is still needed to collect what is
            // left or see the end.
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = ::read(fds[k].fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                // poll skips negative descriptors; the real one stays with its Fd, which closes
                // it.
                fds[k].fd = -1;
                --open_fds;
            } else {
                (k == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
            }
        }
    }
    // The child has not been reaped yet, so its id cannot have passed to another process.
    if (timed_out) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (timed_out) {
        std::string what = argv.empty() ? "" : argv[0];
        for (std::size_t i = 1; i < argv.size() && i < 3; ++i) what += " " + argv[i];
        throw TimedOut(what + ": не закончилась за " + std::to_string(limit.count() / 1000) + " с");
    }
    // Exit code 3 stays 3; death by SIGKILL, signal 9, gives 137.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

int spawn_detached(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // Comes after the three opens, so descriptors 0 to 2 stay.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    OwnSession session;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, args[0], &fa, &session.attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // Without a wait the ended child would stay a zombie. The pid is captured by value because
    // this function returns first.
    if (rc == 0)
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    return rc;
}

#if defined(__APPLE__)
constexpr const char* OPENER = "open";
#else
constexpr const char* OPENER = "xdg-open";
#endif

int show_folder(const std::filesystem::path& folder) { return spawn_detached({OPENER, folder.string()}); }

// Only where a graphical session exists; a server started over SSH or by a
// test has no browser to show.
int open_in_browser(const std::string& url) {
#if !defined(__APPLE__)
    // Reports 0 although nothing was started, so callers do not take a missing display for an
    // error.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return 0;
#endif
    return spawn_detached({OPENER, url});
}

}  // namespace velkin::process
