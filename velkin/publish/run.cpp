// The build run: the builder writes its lines into two sinks handed to it,
// never into redirected process streams, because request threads of the
// editor keep printing while a build runs.

#include <chrono>
#include <memory>
#include <typeinfo>

#include "velkin/projects/settings_yaml.h"
#include "velkin/projects/workspace.h"
#include "velkin/publish/publish.h"
#include "velkin/util/files.h"
#include "velkin/site/build.h"
#include "velkin/site/site.h"
#include "velkin/util/exceptions.h"
#include "velkin/util/utf8.h"
#include "velkin/util/files.h"

namespace velkin::publish {

// Its keys also serve as the list save_config accepts: a setting missing here is dropped on
// saving, though config() still passes it through from the file.
const velkin::json DEFAULT_CONFIG = velkin::json::object({
    {"target", "none"},
    {"folder", ""},
    {"git", false},
    {"remote", "origin"},
    {"branch", "gh-pages"},
    {"keepSources", false},
    {"sourceBranch", "main"},
    {"author", ""},
    {"commitPrefix", "docs:"},
});

std::mutex BUILD_LOCK;

namespace {

// Guards BUILD_STATE for brief reads and writes only. It is separate from BUILD_LOCK so that
// build_state() can answer while a build is running.
std::mutex STATE_LOCK;
BuildState BUILD_STATE;

// A warning line's message: spaces and exclamation marks gone from both ends.
std::string warning_text(std::string_view line) {
    // Both ends move inward, so "! ! Bad link!" becomes "Bad link" and a line of nothing but marks
    // becomes empty.
    std::size_t a = 0, b = line.size();
    while (a < b && (line[a] == ' ' || line[a] == '!')) ++a;
    while (b > a && (line[b - 1] == ' ' || line[b - 1] == '!')) --b;
    return std::string(line.substr(a, b - a));
}

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

BuildState build_state() {
    std::lock_guard g(STATE_LOCK);
    return BUILD_STATE;
}

velkin::json to_json(const BuildReport& r) {
    return {{"ok", r.ok}, {"log", r.log}, {"warnings", r.warnings}, {"issues", r.issues}};
}

BuildReport run_build() {
    projects::Project project = projects::project();
    // Taken while the caller already holds the workspace LOCK; code that takes the two in the
    // opposite order can deadlock with this.
    std::lock_guard build_guard(BUILD_LOCK);
    {
        std::lock_guard g(STATE_LOCK);
        // Only the flag changes here: until the build ends, readers still see the time, log and
        // result of the previous one.
        BUILD_STATE.running = true;
    }
    std::string progress, warnings;
    BuildReport report;
    try {
        site::build_project(
            project, [&](std::string_view line) { progress.append(line).append("\n"); },
            [&](std::string_view line) { warnings.append(line).append("\n"); });
    } catch (const std::exception& e) {
        auto full = files::out_of_space(e);
        // The line starts with "!" after its spaces so that the scan below also reports the
        // failure as a warning.
        warnings += "\n  ! сборка прервалась: " + (full ? *full : type_name(e) + ": " + e.what()) + "\n";
        report.ok = false;
    } catch (...) {
        // Whatever the builder threw, the state must not stay "running".
        warnings += "\n  ! сборка прервалась: " + current_exception_type() + ": неизвестная ошибка\n";
        report.ok = false;
    }
    report.log = std::string(utf8::trim(progress + warnings));
    std::size_t start = 0;
    // Scans the whole log, so a progress line starting with "!" counts as a warning too. The last
    // line has no newline; its end becomes the log's size, and the next start passes it and stops
    // the loop.
    while (start <= report.log.size()) {
        std::size_t end = report.log.find('\n', start);
        if (end == std::string::npos) end = report.log.size();
        std::string_view line(report.log.data() + start, end - start);
        std::string_view t = utf8::trim(line);
        if (!t.empty() && t.front() == '!') report.warnings.push_back(warning_text(t));
        start = end + 1;
    }
    // Read before build_guard is released, so no other run_build can be filling the list
    // meanwhile.
    for (const auto& issue : site::ISSUES)
        if (issue.kind != "summary") report.issues.push_back(site::to_json(issue));
    {
        std::lock_guard g(STATE_LOCK);
        BUILD_STATE = {false, now_seconds(), report.log, report.ok};
    }
    return report;
}

velkin::json config(const projects::Project& project) {
    velkin::json cfg = DEFAULT_CONFIG;
    // The default "none" must not stand in for a missing target: files
    // written before `target` existed hold only the `git` switch.
    cfg["target"] = nullptr;
    // A key in the file replaces the default whole, nested values included; a missing or
    // non-object file leaves the defaults.
    if (auto file = read_json_file(project.root / files::path(PUBLISH_FILE), projects::MAX_SETTINGS_BYTES); file && file->is_object())
        for (const auto& [k, v] : file->items()) cfg[k] = v;
    const auto& t = cfg["target"];
    // A valid target wins over the switch: "folder" with git true stays "folder", while git true
    // without a target gives "git".
    if (!(t.is_string() && (t == "none" || t == "folder" || t == "git")))
        cfg["target"] = (cfg["git"].is_boolean() && cfg["git"].get<bool>()) ? "git" : "none";
    return cfg;
}

velkin::json config() { return config(projects::project()); }

velkin::json save_config(const velkin::json& values) {
    projects::Project project = projects::project();
    velkin::json cfg = config(project);
    if (values.is_object())
        for (const auto& [k, v] : values.items())
            if (DEFAULT_CONFIG.contains(k)) cfg[k] = v;
    // Derived last, so a `git` passed in `values` has no effect: {"git": true} over target "none"
    // is stored as false.
    cfg["git"] = cfg["target"] == "git";
    write_json_file(project.root / files::path(PUBLISH_FILE), cfg);
    return cfg;
}

}  // namespace velkin::publish
