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

struct Home {
    TempDir dir;
    std::string old;
    Home() {
        if (const char* h = std::getenv("HOME")) old = h;
        setenv("HOME", dir.path.c_str(), 1);
        std::lock_guard g(projects::LOCK);
        projects::reset_workspace();
    }
    ~Home() {
        setenv("HOME", old.c_str(), 1);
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
