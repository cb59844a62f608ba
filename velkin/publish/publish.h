// Publishing: the build run with its captured log and checks, and the
// project's publishing settings (velkin-publish.json). Delivery to a folder
// or to git builds on these.
#pragma once

#include <filesystem>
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

// ---------------------------------------------------------------- delivery (folder.cpp, git.cpp)

namespace velkin::publish {

namespace fs = std::filesystem;

// The file at the top of a folder this program publishes to.
inline constexpr std::string_view SITE_MARKER = ".velkin-site";
inline constexpr std::string_view NOT_BUILT = "Сайт ещё не собран";

// Ids of the documents a publication delivers: the ready documents of the
// project in document order (the ones the build just made), whose folder
// exists under the built-sites folder. Leftovers of other builds there
// (staging folders, sites of deleted documents) are never delivered.
std::vector<std::string> delivered_documents(const projects::Project& project);

// Returns the resolved folder a publication may go to, or throws Conflict:
// empty, relative, too general, inside the project (or holding the project,
// its images or its built sites), a file, or a non-empty folder without the
// marker. Touches nothing.
fs::path check_site_folder(std::string_view typed, const projects::Project& project);

// Mirrors the built sites of `ids` into the checked folder: files with other
// bytes are copied (each replaced whole), same bytes are left alone, then
// whatever the sites do not hold is deleted (deepest first, links as links,
// never through them; a top-level .git is kept), then the marker is written.
// While it runs the marker says the publication is unfinished. Returns ok,
// folder, written, removed, entry; ok false with error when nothing is built,
// the folder is refused (check_site_folder's sentence), or some stale file
// could not be deleted: expected failures are records, never exceptions.
// Throws on a failed copy.
velkin::json publish_to_folder(std::string_view typed, const projects::Project& project,
                               const std::vector<std::string>& ids);

// True when `target` is a regular file of the size of `source` and either
// its modification time to the nanosecond (a copy carries it) or its bytes.
bool same_file(const fs::path& source, const fs::path& target);

// Throws Conflict when publishing settings about to be saved hold a value git
// would misread or refuse (a remote or branch read as an option, a branch
// name git does not accept, an author not in the form "Имя <почта>", a
// keepSources that is no truth value). Only the keys present are checked.
void check_settings(const velkin::json& values);

// Delivers the built sites of `ids` to the site branch of the remote, and the
// sources to their branch when keepSources is set, with `cfg` the publishing
// settings. The writer's working files, index, HEAD and current branch are
// never touched: both commits are assembled in temporary index files of the
// cache folder on top of the remote branch's tip as fetched just before, and a
// local branch moves only after its push succeeded. Returns the delivery
// record (ok, what "site", nothing, branch, files, pushed, error, details,
// sources); expected failures are records, never exceptions. Throws
// process::TimedOut when a git call passes its time limit.
velkin::json git_publish(const projects::Project& project, const std::vector<std::string>& ids,
                         std::string_view message, const velkin::json& cfg);

// True when git runs and the project folder lies in a repository.
bool git_available(const projects::Project& project);

// A message for the writer from git's error text.
std::string friendly_git_error(std::string_view text);

}  // namespace velkin::publish
