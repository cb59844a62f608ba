// One build of a project at a time, across processes: the editor's build and
// `velkin build` in a terminal on the same project must not write the same
// staging folder and swap each other's half-made sites in. The lock is a
// system file lock on ".velkin-cache/build.lock" in the project, released by
// the system when its holder ends, so a crashed build never leaves it stuck.
#pragma once

#include <chrono>
#include <optional>

#include "velkin/projects/project.h"
#include "velkin/util/file_lock.h"

namespace velkin::site {

// How long a build waits for another one of the same project before it
// refuses: long enough for a usual build to end, short enough for a request
// of the editor waiting under its workspace lock. Tests shorten it.
extern std::chrono::milliseconds BUILD_LOCK_WAIT;

inline constexpr const char* BUILD_LOCK_FILE = "build.lock";  // in the project's cache folder

// The refusal when another build of the project held on for BUILD_LOCK_WAIT.
struct BuildBusy : projects::ProjectError {
    using projects::ProjectError::ProjectError;
};

// Holds the project's build lock for its lifetime. Waits for another holder up
// to BUILD_LOCK_WAIT, saying so once on OUT, then throws BuildBusy
// ("Этот проект уже собирается …"). Not re-entrant, in one thread neither.
// Where no lock file can be kept (the cache folder is a link, or the project
// cannot be written), builds go on without it, as they did before the lock.
class BuildLock {
public:
    explicit BuildLock(const projects::Project& project);
    BuildLock(const BuildLock&) = delete;
    BuildLock& operator=(const BuildLock&) = delete;

private:
    std::optional<files::FileLock> lock_;
};

}  // namespace velkin::site
