// Runs a program as a child process with its own environment and captures
// standard output, standard error and the exit status, byte for byte.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "velkin/util/files.h"
#include "velkin/util/process.h"

namespace velkin::testing {

struct Ran {
    std::string out;
    std::string err;
    int status = -1;
};

// `env` entries ("NAME=value") replace or add to the current environment.
// Started as the program starts its own children (util/process.h), so the
// same helper serves on every system.
inline Ran run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               const std::filesystem::path& cwd = {}) {
    auto r = process::run(argv, process::environment(env), cwd, std::chrono::minutes(10));
    if (!r.started) throw std::runtime_error("spawn " + argv[0] + ": " + r.err);
    return {std::move(r.out), std::move(r.err), r.status};
}

// Sets or removes a variable of this process's environment.
#ifdef _WIN32
// Through the wide environment: the narrow one is in the system's code page.
inline void set_env(const char* name, const std::string& value) {
    _wputenv_s(files::path(name).c_str(), files::path(value).c_str());
}
inline void unset_env(const char* name) { _wputenv_s(files::path(name).c_str(), L""); }
#else
inline void set_env(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }
inline void unset_env(const char* name) { unsetenv(name); }
#endif

// A fresh folder under the system temp folder, removed with the object.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::random_device seed;
        std::mt19937_64 rnd(seed());
        for (int attempt = 0;; ++attempt) {
            auto p = std::filesystem::temp_directory_path() /
                     files::path("velkin-test-" + std::to_string(rnd() % 1000000000000ULL));
            std::error_code ec;
            if (std::filesystem::create_directory(p, ec)) {
                path = std::filesystem::canonical(p);
                return;
            }
            if (attempt == 100) throw std::runtime_error("cannot make a temp folder: " + ec.message());
        }
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

}  // namespace velkin::testing
