// The project folder and its books: the layout on disk, the keys and defaults
// of velkin.yaml and document.yaml (their text is settings_yaml.h's), documents
// listed and created, projects created, the old one-book layout migrated. Read
// from disk when asked; no locking (the editor holds the workspace lock).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "velkin/projects/settings_yaml.h"
#include "velkin/util/conflict.h"
#include "velkin/util/json_io.h"

namespace velkin::projects {

namespace fs = std::filesystem;

// ---- Refusals ---------------------------------------------------------------
// Refusals of the project model: Conflicts like every other refusal for the
// writer (the editor answers them with 400, the command line prints them);
// their own types let a caller tell what was refused.

struct ProjectError : Conflict {
    using Conflict::Conflict;
};
struct FolderNotFound : ProjectError {
    using ProjectError::ProjectError;
};
struct AlreadyExists : ProjectError {
    using ProjectError::ProjectError;
};
struct InvalidValue : ProjectError {
    using ProjectError::ProjectError;
};

// Refuses (Conflict) when `file` is a settings file too large to have been
// read (MAX_SETTINGS_BYTES): what would be written holds the defaults in its
// place, and the write would lose it whole. Project::save and Document::save
// call it; an operation writing several files calls it for each first.
void refuse_unread(const fs::path& file);

// ---- Layout -----------------------------------------------------------------

// Search order of the project settings file; the first that exists as a file
// wins, velkin.yaml when none does.
inline constexpr std::array<std::string_view, 3> CONFIG_NAMES = {"velkin.yaml", "velkin.yml",
                                                                 "docs.yaml"};
inline constexpr std::string_view DOCUMENTS_DIR = "documents";
inline constexpr std::string_view DOC_CONFIG = "document.yaml";
inline constexpr std::string_view ICONS_FILE = "icons.json";
inline constexpr std::string_view SECTIONS_FILE = "sections.json";
inline constexpr std::string_view BACKUP_PREFIX = ".velkin-before-migration-";

// First line of each settings file.
inline constexpr std::string_view PROJECT_NOTE =
    "Настройки проекта документации. Правятся в редакторе Velkin.";
inline constexpr std::string_view DOCUMENT_NOTE =
    "Настройки документа. Правятся в редакторе Velkin.";

// Project settings with their defaults, in the order they are written.
inline const velkin::json DEFAULTS = velkin::json::object({
    {"project", "Документация"},
    {"theme", "default"},
    {"accent", ""},
    {"logo", ""},
    {"images", "source/img"},
    {"out", "dist"},
});

// Document settings with their defaults, in the order they are written.
inline const velkin::json DOC_DEFAULTS = velkin::json::object({
    {"title", "Документ"},
    {"version", ""},
    {"cover", ""},
    {"home_title", "Документация"},
    {"home_lead", ""},
    {"order", 10},
});

// Keys of the old one-book layout: read once by the migration, never written
// back to the project file.
inline constexpr std::array<std::string_view, 5> MOVED = {"product", "content", "version",
                                                          "home_title", "home_lead"};

class Document;

// ---- Project ------------------------------------------------------------------

class Project {
  public:
    fs::path root;          // absolute, "~" expanded, links resolved
    velkin::json settings;  // DEFAULTS overlaid by the file's non-null values

    Project() = default;
    Project(fs::path root_, velkin::json settings_)
        : root(std::move(root_)), settings(std::move(settings_)) {}

    // Returns the project in `folder` (a folder without a settings file loads
    // with the defaults). Throws FolderNotFound "Папка проекта не найдена: {path}"
    // when the path is not a folder.
    static Project load(const fs::path& folder);
    // As load, with only the title read from the settings file (`project`,
    // else `product`; see peek_yaml) and every other setting at its default:
    // for lists of projects, which show nothing else.
    static Project load_title(const fs::path& folder);

    // Creates a project in `folder` (made with its parents): images and
    // documents folders, the first document, velkin.yaml and .gitignore (an
    // existing .gitignore keeps its lines and gains only the missing ones).
    // Throws AlreadyExists "В этой папке уже есть проект документации" when a
    // settings file is there, and the refusals of create_document(); a refusal
    // changes nothing on disk.
    static Project create(const fs::path& folder, std::string_view title,
                          std::string_view theme = "default",
                          std::string_view first_title = "Руководство пользователя");

    // Returns the settings file of the project folder `root` per CONFIG_NAMES.
    static fs::path config_path(const fs::path& root);
    fs::path config_path() const { return config_path(root); }

    std::string title() const;  // `project` as text, "Документация" when empty
    std::string theme() const;  // `theme` as text, "default" when empty
    std::string name() const;   // the folder's own name
    fs::path documents_dir() const;
    fs::path images() const;  // `images` resolved against root (absolute stays)
    fs::path out() const;     // `out` resolved against root
    fs::path icons_file() const;
    fs::path cache() const;    // .velkin-cache
    fs::path history() const;  // .velkin-history
    fs::path trash() const;    // .velkin-trash

    // Writes the settings file: DEFAULTS keys first, then other keys in their
    // own order, MOVED keys left out. Keeps the file name config_path() gives.
    void save() const;

    // Returns the documents under documents/ (folders whose name passes
    // slug_ok), sorted by order, then title, then folder name.
    std::vector<Document> documents() const;
    // Returns the first document of documents() with this id, or nothing.
    std::optional<Document> document(std::string_view id) const;

    // Creates documents/{id} with content/sections.json (one section "start"),
    // its first page and document.yaml; the id is `id` when given, else
    // slugify(title, "document"); the order is the largest existing plus 10.
    // Throws InvalidValue for an empty title or an invalid id and AlreadyExists
    // when documents/{id} exists; a refusal changes nothing on disk.
    Document create_document(std::string_view title, std::string_view id = {}) const;

    // True when the project needs migration or has at least one ready document.
    bool is_ready() const;
    // True when content/sections.json is a file directly under the root.
    bool needs_migration() const;
    // Moves the old root content/ into documents/{id}/content after copying it
    // into .velkin-before-migration-{stamp}/, writes document.yaml, drops the
    // MOVED keys and saves the project. Returns the new document.
    // Throws AlreadyExists, before anything is touched, when documents/{id}
    // already holds a content folder or is not a folder.
    Document migrate();
};

// ---- Document -----------------------------------------------------------------

class Document {
  public:
    Project project;
    std::string id;         // the folder name; passes slug_ok()
    velkin::json settings;  // DOC_DEFAULTS overlaid by the file's non-null values

    Document() = default;
    Document(Project project_, std::string id_, velkin::json settings_)
        : project(std::move(project_)), id(std::move(id_)), settings(std::move(settings_)) {}

    fs::path root() const;           // project documents_dir / id
    fs::path content() const;        // root / content
    fs::path sections_file() const;  // content / sections.json
    fs::path config_file() const;    // root / document.yaml
    fs::path out() const;            // project out / id
    fs::path history() const;        // project history / id

    std::string title() const;    // `title` as text, the id when empty
    std::string version() const;  // `version` as text, empty when absent
    // `order` as a whole number: fractions cut, a text must be a whole number;
    // 999 for 0, empty, a text that is no whole number, or anything else.
    std::int64_t order() const;

    // True when content/ is a folder and sections.json a file in it.
    bool is_ready() const;
    // Number of files matching content/*/*.md; 0 without a content folder.
    int page_count() const;
    // The document card: id, title, version, cover, homeTitle, homeLead (texts)
    // and pages.
    velkin::json describe() const;

    // Writes document.yaml (DOC_DEFAULTS keys first, then the others), creating
    // the document folder when missing.
    void save() const;
};

// Writes a section list (a JSON array of {id, title, icon, blurb, ...}) as
// sections.json: two-space indent, non-ASCII as is, final LF, whole.
void write_section_list(const fs::path& file, const velkin::json& sections);

}  // namespace velkin::projects
