// The open project and document of the running program, the path accessor P,
// the per-request scope, and the per-user program settings (~/.velkin/config.json).
// The open project and document change only through this module, under LOCK.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "velkin/projects/project.h"
#include "velkin/util/conflict.h"
#include "velkin/util/json_io.h"

namespace velkin::projects {

namespace fs = std::filesystem;

// Held for the whole of every request that touches a project; re-entrant so
// an operation may call others that take it too.
extern std::recursive_mutex LOCK;

fs::path app_dir();            // ~/.velkin
fs::path app_config_path();    // ~/.velkin/config.json
fs::path default_projects_home();  // ~/Documents/Velkin

// Program settings with their defaults, in order; all stored as text.
extern const velkin::json APP_DEFAULTS;
inline constexpr std::size_t MAX_RECENT = 10;

// Returns the whole config.json object; empty when missing, unreadable, not
// JSON or not an object.
velkin::json app_config();
// Returns every key of APP_DEFAULTS with its stored (as text) or default value.
velkin::json app_settings();
// Stores the known keys of `values` (as trimmed text, with the corrections of
// editorTheme and editorFontSize) and returns app_settings().
// Throws Conflict "Укажите полный путь к папке, а не относительный" for a
// relative projectsHome; nothing is written then.
velkin::json save_app_settings(const velkin::json& values);
// Puts `root` first in `recent` (no duplicates, at most MAX_RECENT).
void remember_project(const fs::path& root);
// One record per recent folder that still loads: path, name, title,
// documents, pages, unpublished, publishedAt, current.
velkin::json recent_projects();

// projectsHome with "~" expanded, or the default folder.
fs::path projects_home();
// projects_home()/slug of the product ("docs" fallback), numbered -2, -3, ...
// while the candidate exists and is not empty.
fs::path suggest_project_path(std::string_view product);

// Opens the project in `folder` (migrating an old layout), remembers it, and
// closes any open document. Throws FolderNotFound for a missing folder and
// Conflict "В этой папке нет проекта документации" when it holds no project.
// REQUIRES: LOCK held
Project open_project(const fs::path& folder);
// REQUIRES: LOCK held. Throws Conflict "Документ не найден" or "Этот документ
// повреждён: не найден content/sections.json".
Document open_document(std::string_view id);
// The open project re-read from disk (the held one when its folder has gone);
// Conflict "Проект документации не открыт" when none.
// REQUIRES: LOCK held
Project project();
// The open document re-read from disk (the held one when it vanished);
// Conflict "Документ не открыт" when none.
// REQUIRES: LOCK held
Document document();
// Opens `p` (or nothing) and closes the open document. REQUIRES: LOCK held
void set_project(std::optional<Project> p);
// REQUIRES: LOCK held
void close_document();
// True when a project / document is open. REQUIRES: LOCK held
bool has_project();
bool has_document();

// Paths of what is open, computed when read (nothing is cached).
struct Paths {
    fs::path content() const;  // of the open document
    fs::path img() const;      // images of the open project
    fs::path dist() const;     // out of the open document
    fs::path history() const;  // history of the open document
    fs::path icons() const;    // icons file of the open project
};
extern const Paths P;

// One request's view of the workspace: takes LOCK, switches to the window's
// project and document, and on leaving puts back what was open before unless
// the request itself opened or closed something.
class Scope {
public:
    Scope(std::string_view project_path, std::string_view document_id);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    std::unique_lock<std::recursive_mutex> guard_;
    std::shared_ptr<const Project> earlier_project_;
    std::shared_ptr<const Document> earlier_document_;
    std::shared_ptr<const Project> started_project_;
    std::shared_ptr<const Document> started_document_;
};

// A request that only reads: while one lives, project() and document() read
// the settings from disk once and give the same answer for the rest of it,
// instead of reading them anew at every path asked for.
// REQUIRES: LOCK held for its whole life, and nothing written meanwhile.
class ReadOnce {
  public:
    ReadOnce();
    ~ReadOnce();
    ReadOnce(const ReadOnce&) = delete;
    ReadOnce& operator=(const ReadOnce&) = delete;
};

// Forgets what is open (tests; REQUIRES: LOCK held).
void reset_workspace();

}  // namespace velkin::projects
