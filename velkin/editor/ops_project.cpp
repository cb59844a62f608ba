// The write routes that manage a project as a whole: opening and creating
// projects, opening, creating, renaming and deleting documents, the project's
// and the program's settings, and the two requests that reach the desktop.
// REQUIRES: workspace LOCK held (the server takes it, with or without scope).

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "velkin/editor/editor.h"
#include "velkin/editor/request.h"
#include "velkin/editor/trash.h"
#include "velkin/util/conflict.h"
#include "velkin/editor/internal.h"
#include "velkin/projects/variables.h"
#include "velkin/projects/project.h"
#include "velkin/projects/workspace.h"
#include "velkin/publish/publish.h"
#include "velkin/util/conflict.h"
#include "velkin/projects/journal.h"
#include "velkin/util/fault.h"
#include "velkin/util/files.h"
#include "velkin/util/process.h"
#include "velkin/util/regex.h"
#include "velkin/util/time.h"
#include "velkin/util/utf8.h"

namespace velkin::editor {

namespace {

using projects::Document;
using projects::Project;

using request::text;
using request::trimmed;

Document find_document(const Project& project, const json& req) {
    auto doc = project.document(text(req, "id"));
    if (!doc) throw Conflict("Документ не найден");
    return *doc;
}

// ---- settings

struct SettingKey {
    const char* request;
    const char* field;
};
constexpr SettingKey PROJECT_KEYS[] = {
    {"title", "project"}, {"theme", "theme"}, {"accent", "accent"}, {"logo", "logo"}};
constexpr SettingKey DOCUMENT_KEYS[] = {{"documentTitle", "title"},
                                        {"documentVersion", "version"},
                                        {"homeTitle", "home_title"},
                                        {"homeLead", "home_lead"},
                                        {"cover", "cover"}};

// The trimmed text a request value is stored as, or nothing when the request
// leaves the stored value alone (absent or null).
std::optional<std::string> setting_value(const json& req, const char* key) {
    const json* v = request::find(req, key);
    if (!v || v->is_null()) return std::nullopt;
    return trimmed(req, key);
}

// Lays the request's values for `keys` over `settings`; true when any was given.
template <std::size_t N>
bool lay_over(json& settings, const json& req, const SettingKey (&keys)[N]) {
    bool any = false;
    for (const auto& k : keys)
        if (auto v = setting_value(req, k.request)) {
            settings[k.field] = *v;
            any = true;
        }
    return any;
}

// ---- deleting documents

// "{id}-{stamp}", then "{id}-{stamp}_02", ...: two deletions within one second
// (a document deleted, made again under the same title, deleted again) must
// not meet at one name.
fs::path trash_entry(const Project& project, const std::string& id) {
    std::string base = id + "-" + timefmt::stamp_now();
    fs::path dest = project.trash() / base;
    std::error_code ec;
    for (int n = 2; fs::exists(fs::symlink_status(dest, ec)); ++n) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "_%02d", n);
        dest = project.trash() / (base + suffix);
    }
    return dest;
}

// True when removing `site` would take project files with it: an `out` set by
// hand to the project root, or to a folder above the documents, the images or
// the settings file.
bool holds_project_files(const Project& project, const fs::path& site) {
    for (const fs::path& p : {project.root, project.documents_dir(), project.images(),
                              project.config_path(), project.icons_file(), project.history(),
                              project.trash()})
        if (files::inside(p, site)) return true;
    return false;
}

// The document's folder goes to the trash; its history, which holds every
// earlier version and the only copy of each page deleted before, goes with it,
// not away. The built site is made again from the content, so it may go.
// Run again after a crash, each step finds its own work done.
void finish_document_delete(const json& r) {
    fs::path root = files::path(r.at("root").get<std::string>()), dest = files::path(r.at("trash").get<std::string>());
    fs::path history = files::path(r.at("history").get<std::string>());
    std::string site_text = r.at("site");
    fs::path site = files::path(site_text);
    std::error_code ec;
    if (r.contains("note")) trash::write_note(dest, r["note"]);
    if (fs::exists(fs::symlink_status(root, ec))) fs::rename(root, dest);
    fault::point("document-delete:moved");
    if (fs::is_directory(history, ec)) fs::rename(history, dest / ".velkin-history", ec);
    if (!site_text.empty()) fs::remove_all(site, ec);
}

[[maybe_unused]] const bool FINISHER = projects::journal::on_recover("document-delete", finish_document_delete);

// ---- the file manager

// Starts the file manager on `folder` and returns at once; its output does
// not belong in the program's console.
void start_file_manager(const fs::path& folder) {
    if (int rc = process::show_folder(folder))
        throw Conflict(std::string("Не получилось открыть папку: ") + std::strerror(rc));
}

}  // namespace

// ---------------------------------------------------------------- projects

namespace {

// The folder a writer typed: "~" is the home folder, and a relative name
// lies in the projects folder (where new projects are proposed), never in
// whatever folder the program happened to start in.
fs::path typed_folder(const std::string& typed) {
    std::string t(utf8::trim(typed));
    if (t.empty()) throw Conflict("Не указана папка проекта");
    if (t.find('\0') != std::string::npos) throw Conflict("В имени папки недопустимый знак");
    fs::path p = t == "~" || t.rfind("~/", 0) == 0 ? files::home() / files::path(t.size() > 2 ? t.substr(2) : "")
                                                  : files::path(t);
    if (!p.is_absolute()) p = projects::projects_home() / p;
    return p.lexically_normal();
}

// Why the system would not make or read a folder, in the writer's words.
std::string folder_trouble(const std::error_code& ec) {
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
        return "нет прав на эту папку";
    if (ec == std::errc::read_only_file_system) return "диск открыт только для чтения";
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
        return "такого пути нет: проверьте, как он написан";
    if (ec == std::errc::filename_too_long) return "слишком длинный путь";
    if (ec == std::errc::invalid_argument) return "в имени папки недопустимые знаки";
    return "система не дала это сделать";
}

}  // namespace

json op_open_project(const json& req) {
    fs::path folder = typed_folder(text(req, "path"));
    std::error_code ec;
    auto st = fs::status(folder, ec);
    if (!fs::exists(st))
        throw Conflict("Папки «" + files::str(folder) + "» нет. Проверьте, как написан путь.");
    if (!fs::is_directory(st)) throw Conflict("«" + files::str(folder) + "» — файл, а не папка проекта");
    Project p = [&] {
        try {
            return projects::open_project(folder);
        } catch (const fs::filesystem_error& e) {
            throw Conflict("Папку «" + files::str(folder) + "» не открыть: " + folder_trouble(e.code()));
        }
    }();
    fs::create_directories(p.history());
    return {{"ok", true}, {"title", p.title()}, {"path", files::str(p.root)}};
}

json op_create_project(const json& req) {
    std::string product = trimmed(req, "product");
    if (product.empty()) throw Conflict("Не указано название продукта");
    std::string folder = trimmed(req, "path");
    fs::path root = folder.empty() ? projects::suggest_project_path(product) : typed_folder(folder);
    std::string theme = trimmed(req, "theme");
    if (theme.empty()) theme = "default";
    std::string first = trimmed(req, "document");
    if (first.empty()) first = "Руководство пользователя";

    Project created = [&] {
        try {
            return Project::create(root, product, theme, first);
        } catch (const fs::filesystem_error& e) {
            throw Conflict("Папку проекта «" + files::str(root) + "» не создать: " + folder_trouble(e.code()));
        }
    }();
    Project p = Project::load(created.root);
    projects::set_project(p);
    projects::remember_project(p.root);
    fs::create_directories(p.history());
    return {{"ok", true}, {"path", files::str(p.root)}, {"title", p.title()}};
}

// ---------------------------------------------------------------- documents

json op_open_document(const json& req) {
    // The window names its project: an id alone would find the namesake
    // document of whatever project another window opened last (every new
    // project's first document has the same id).
    std::string window = text(req, "_project");
    std::optional<Project> earlier;
    std::string earlier_doc;
    if (projects::has_project()) earlier = projects::project();
    if (projects::has_document()) earlier_doc = projects::document().id;
    bool switched = false;
    try {
        if (!window.empty() && (!earlier || files::absolute(files::path(window)) != earlier->root)) {
            projects::open_project(files::path(window));
            switched = true;
        }
        Document doc = projects::open_document(text(req, "id"));
        fs::create_directories(doc.history());
        return {{"ok", true}, {"document", doc.describe()}};
    } catch (...) {
        // A refused request leaves open what was open.
        if (switched) {
            projects::set_project(earlier);
            if (!earlier_doc.empty()) {
                try {
                    projects::open_document(earlier_doc);
                } catch (const Conflict&) {
                }
            }
        }
        throw;
    }
}

json op_create_document(const json& req) {
    Project p = projects::project();
    // A document that could not be written whole (a full disk) leaves no
    // folder behind that would refuse the same title once there is room.
    std::set<fs::path> before;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(p.documents_dir(), ec)) before.insert(e.path());
    try {
        Document doc = p.create_document(trimmed(req, "title"));
        return {{"ok", true}, {"document", doc.describe()}};
    } catch (const std::exception&) {
        for (const auto& e : fs::directory_iterator(p.documents_dir(), ec))
            if (!before.count(e.path()) && e.symlink_status(ec).type() == fs::file_type::directory)
                fs::remove_all(e.path(), ec);
        throw;
    }
}

json op_rename_document(const json& req) {
    Document doc = find_document(projects::project(), req);
    std::string title = trimmed(req, "title");
    if (title.empty()) throw Conflict("Не указано название документа");
    doc.settings["title"] = title;
    doc.save();
    return {{"ok", true}, {"document", doc.describe()}};
}

json op_delete_document(const json& req) {
    Project p = projects::project();
    Document doc = find_document(p, req);
    int pages = doc.page_count();
    if (pages > 0 && !request::flag(req, "force")) {
        Conflict full("В документе " + std::to_string(pages) + " страниц. Подтвердите удаление.");
        full.reason = "has-pages";
        throw full;
    }

    fs::create_directories(p.trash());
    fs::path dest = trash_entry(p, doc.id);
    fs::path site = doc.out();
    json record = {{"op", "document-delete"},
                   {"root", files::str(doc.root())},
                   {"history", files::str(doc.history())},
                   {"trash", files::str(dest)},
                   {"site", holds_project_files(p, site) ? "" : files::str(site)},
                   {"note", {{"kind", "document"}, {"id", doc.id}, {"title", doc.title()}}}};
    projects::journal::Intent intent(record);
    finish_document_delete(record);
    intent.done();

    if (projects::has_document() && projects::document().id == doc.id) projects::close_document();
    return {{"ok", true}, {"trash", files::str(dest)}, {"item", {{"kind", "document"}, {"id", files::str(dest.filename())}}}};
}

// ---------------------------------------------------------------- settings

json op_save_settings(const json& req) {
    json body = req.is_object() ? req : json::object();

    // 1-3. Every value is tested before the first file is written: a refusal
    // must leave the project as it was.
    Project p = projects::project();
    lay_over(p.settings, body, PROJECT_KEYS);
    std::string theme = projects::setting_text(p.settings["theme"]);
    auto themes = available_themes();
    if (std::find(themes.begin(), themes.end(), theme) == themes.end()) throw Conflict("Такой темы нет");
    std::string accent = projects::setting_text(p.settings["accent"]);
    static const Regex ACCENT("#?[0-9a-fA-F]{3}(?:[0-9a-fA-F]{3})?");
    if (!accent.empty()) {
        if (!ACCENT.fully(accent)) throw Conflict("Цвет указывается в виде #1a2b3c");
        if (accent[0] != '#') p.settings["accent"] = "#" + accent;
    }

    if (const json* vars = request::find(body, "variables"); vars && !vars->is_null()) {
        json checked = projects::checked_variables(*vars);
        // An empty table leaves no key behind: the file reads as before.
        if (checked.empty())
            p.settings.erase(std::string(projects::VARIABLES_KEY));
        else
            p.settings[projects::VARIABLES_KEY] = std::move(checked);
    }

    std::optional<Document> doc;
    if (projects::has_document()) {
        Document d = projects::document();
        bool overrides = false;
        if (const json* vars = request::find(body, "documentVariables"); vars && !vars->is_null()) {
            json checked = projects::checked_variables(*vars);
            if (checked.empty())
                d.settings.erase(std::string(projects::VARIABLES_KEY));
            else
                d.settings[projects::VARIABLES_KEY] = std::move(checked);
            overrides = true;
        }
        if (lay_over(d.settings, body, DOCUMENT_KEYS) || overrides) {
            if (projects::setting_text(d.settings["title"]).empty())
                throw Conflict("Не указано название документа");
            doc = std::move(d);
        }
    }

    // A git setting that git would misread or refuse is refused here, before
    // the first write, and again before any publication uses it.
    if (body.contains("publish") && body["publish"].is_object()) publish::check_settings(body["publish"]);

    // 4-6. Every value passed: the project's, the document's and the
    // publishing settings are written.
    projects::refuse_unread(p.config_path());
    if (doc) projects::refuse_unread(doc->config_file());
    p.save();
    if (doc) doc->save();
    if (body.contains("publish") && body["publish"].is_object()) publish::save_config(body["publish"]);
    return {{"ok", true}};
}

json op_save_app_settings(const json& req) {
    return {{"ok", true}, {"settings", projects::save_app_settings(req)}};
}

// ---------------------------------------------------------------- desktop

json op_pick_folder(const json& req) {
    if (!folder_picker) throw Conflict("Системный выбор папки есть только в окне программы");
    return {{"ok", true}, {"path", folder_picker(text(req, "start"))}};
}

json op_reveal_folder(const json& req) {
    std::string given = text(req, "path");
    std::error_code ec;
    // Absolute, so that a folder named like an option ("--help") can never be
    // read as one by the file manager.
    fs::path folder = given.empty() ? fs::current_path(ec) : files::absolute(files::path(given));
    if (ec || !fs::is_directory(folder, ec)) throw Conflict("Такой папки нет");
    start_file_manager(folder);
    return {{"ok", true}};
}

}  // namespace velkin::editor
