// Publishing: the build run with its captured log and checks, and the
// project's publishing settings (velkin-publish.json). Delivery to a folder
// or to git builds on these.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "velkin/projects/project.h"
#include "velkin/util/json_io.h"

namespace velkin::publish {

inline constexpr std::string_view PUBLISH_FILE = "velkin-publish.json";

// Publishing settings with their defaults, in the order they are written.
extern const velkin::json DEFAULT_CONFIG;

// Held for the whole of a build; builds run one at a time.
extern std::mutex BUILD_LOCK;

struct BuildState {
    bool running = false;
    double at = 0;  // end of the last build, Unix seconds
    std::string log;
    bool ok = true;
};
// A copy of the state of the last build (safe from any thread).
BuildState build_state();

struct BuildReport {
    bool ok = true;
    std::string log;                    // progress lines, then warning lines
    std::vector<std::string> warnings;  // each without its spaces and "!"
    velkin::json issues = velkin::json::array();  // without "summary" entries
};
velkin::json to_json(const BuildReport& r);

// Builds every ready document of the open project under BUILD_LOCK,
// capturing progress and warnings through the builder's sinks.
// REQUIRES: workspace LOCK held (the open project is read)
BuildReport run_build();

// The open project's publishing settings over DEFAULT_CONFIG, with `target`
// made one of none/folder/git. REQUIRES: workspace LOCK held
velkin::json config();
velkin::json config(const projects::Project& project);
// Stores the known keys of `values`, keeps the file's other keys, sets `git`
// to whether target is "git"; returns the settings. REQUIRES: workspace LOCK held
velkin::json save_config(const velkin::json& values);

}  // namespace velkin::publish
