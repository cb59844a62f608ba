// Runs a program as a child process with its own environment and captures
// standard output, standard error and the exit status, byte for byte.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

// Starts a child with posix_spawn, gathers both of its output streams through pipes and reaps it
// once both have ended. Failing to create a pipe or start the program throws, while a bad exit is
// reported in the result, so callers have to check the status themselves. A separate type supplies
// scratch folders that last as long as their owner.
extern char** environ;

namespace velkin::testing {

struct Ran {
    std::string out;
    std::string err;
    int status = -1;
};

// `env` entries ("NAME=value") replace or add to the current environment.
inline Ran run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               const std::filesystem::path& cwd = {}) {
    int po[2], pe[2];
    // Close-on-exec keeps these ends out of the child; the dup2 copies made below lose the flag,
    // so descriptors 1 and 2 stay open there.
    if (pipe2(po, O_CLOEXEC) || pipe2(pe, O_CLOEXEC)) throw std::runtime_error("pipe");
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        bool replaced = false;
        // Names are compared with their "=" included, so an entry for "PATH=" leaves "PATHS="
        // alone.
        for (const auto& n : env)
            if (kv.substr(0, kv.find('=') + 1) == n.substr(0, n.find('=') + 1)) replaced = true;
        if (!replaced) envs.push_back(kv);
    }
    for (const auto& n : env) envs.push_back(n);
    std::vector<char*> cargv, cenv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, po[1], 1);
    posix_spawn_file_actions_adddup2(&fa, pe[1], 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid;
    // No PATH search happens here, so argv[0] has to be a path to the program.
    int rc = posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    // While the parent holds a write end, read can't report end of file and the loop below would
    // not finish.
    close(po[1]);
    close(pe[1]);
    if (rc != 0) throw std::runtime_error("spawn " + argv[0]);
    Ran r;
    pollfd fds[2] = {{po[0], POLLIN, 0}, {pe[0], POLLIN, 0}};
    int open_fds = 2;
    char buf[65536];
    // Both pipes are drained together, since a child blocked on a full stderr pipe would never
    // finish its stdout.
    while (open_fds > 0) {
        poll(fds, 2, -1);
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[k].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[k].fd);
                // poll skips negative descriptors, so a finished stream stays quiet while the
                // other goes on.
                fds[k].fd = -1;
                --open_fds;
            } else {
                (k == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // A child killed by a signal gets 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

// A fresh folder under the system temp folder, removed with the object.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "velkin-test-XXXXXX").string();
        // mkdtemp writes the chosen name over the X characters, so it needs the string's own
        // buffer.
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        path = std::filesystem::canonical(tmpl);
    }
    ~TempDir() {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

}  // namespace velkin::testing
