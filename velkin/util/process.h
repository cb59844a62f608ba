// Outside programs started without a shell: an argument vector, an
// environment built by the caller, no terminal, captured output and a time
// limit after which the program and everything it started are killed.
#pragma once

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace velkin::process {

struct Result {
    bool started = false;  // false when the program could not be started
    int status = -1;       // exit status; 128 + signal when killed by one
    std::string out;       // standard output, byte for byte
    std::string err;       // standard error, byte for byte
};

// A program that ran past its time limit; it has been killed by then.
struct TimedOut : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs `argv[0]` (looked up on PATH) with `argv`, in `cwd` (the current
// folder when empty), with exactly the environment `env` ("NAME=value").
// Standard input is empty; the program runs in a session of its own, so it
// has no terminal to prompt on and a time-out kills its whole process group.
// Throws TimedOut when `limit` passes.
Result run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::filesystem::path& cwd,
           std::chrono::milliseconds limit);

// This process's environment with the variables of `set` ("NAME=value")
// replacing or joining it and the names in `unset` left out.
std::vector<std::string> environment(const std::vector<std::string>& set, const std::vector<std::string>& unset = {});

// Starts `argv[0]` (looked up on PATH) with `argv` and does not wait for it:
// a session of its own, standard streams on the null device and none of this
// program's other descriptors (a listening socket kept open would hold the
// port); a thread reaps it. Returns 0, or the error number when it could not
// be started.
int spawn_detached(const std::vector<std::string>& argv);

// Shows `folder` in the system's file manager (`open` on macOS, `explorer` on
// Windows, `xdg-open` elsewhere) and returns at once: 0, or the error number
// when it could not be started.
int show_folder(const std::filesystem::path& folder);

// Opens `url` in the person's default web browser and returns at once: 0,
// or the error number.
int open_in_browser(const std::string& url);

}  // namespace velkin::process
