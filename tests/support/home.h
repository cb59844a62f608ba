// A temporary HOME for tests that touch program settings, with the
// workspace emptied before and after.
#pragma once

#include <cstdlib>
#include <functional>
#include <string>

#include "tests/support/run.h"
#include "velkin/projects/workspace.h"
#include "velkin/util/conflict.h"

namespace velkin::testing {

// The variable that names the home folder: HOME, USERPROFILE on Windows.
#ifdef _WIN32
inline constexpr const char* HOME_VAR = "USERPROFILE";
#else
inline constexpr const char* HOME_VAR = "HOME";
#endif

struct Home {
    TempDir dir;
    std::string old;
    Home() {
#ifdef _WIN32
        if (const wchar_t* h = _wgetenv(L"USERPROFILE")) old = files::str(h);
#else
        if (const char* h = std::getenv(HOME_VAR)) old = h;
#endif
        set_env(HOME_VAR, files::str(dir.path));
        std::lock_guard g(projects::LOCK);
        projects::reset_workspace();
    }
    ~Home() {
        set_env(HOME_VAR, old);
        std::lock_guard g(projects::LOCK);
        projects::reset_workspace();
    }
};

// The message of the Conflict that `f` raises, or empty when it raises none.
inline std::string conflict_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Conflict& c) {
        return c.what();
    }
    return "";
}

}  // namespace velkin::testing
