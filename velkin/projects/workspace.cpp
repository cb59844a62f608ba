// The open project and document are held as shared pointers so that the
// request scope can tell "still the objects the request started with" from
// "the request opened something else" by identity, not by comparing paths.
#include "velkin/projects/workspace.h"

#include "velkin/projects/journal.h"
#include "velkin/projects/marks.h"
#include "velkin/projects/slug.h"
#include "velkin/util/contained.h"
#include "velkin/util/files.h"
#include "velkin/util/json_build.h"
#include "velkin/util/utf8.h"

namespace velkin::projects {

// Holds the open project and document of the process and reads and writes the per-user settings in
// config.json. Opening swaps in a new const object; project() and document() then use the held
// one's root and id to read a fresh copy from disk, and the Paths accessors go through those two.
// A Scope wraps one request: it takes LOCK, switches to the window's project and document, and
// restores the earlier pair on leaving if the request replaced neither. LOCK guards the open
// objects and CONFIG_LOCK the settings file. open_project holds both, LOCK first, so code holding
// CONFIG_LOCK must not take LOCK.
std::recursive_mutex LOCK;
const Paths P;

// Doubles as the list of keys save_app_settings accepts and app_settings returns. Other keys in
// config.json, such as "recent", survive a save but are not reported as settings.
const velkin::json APP_DEFAULTS = velkin::json::object({
    {"projectsHome", ""},
    {"editorTheme", "system"},
    {"editorFontSize", "normal"},
    {"updateCheck", "startup"},
    {"updateCheckedAt", ""},
    {"updateSeen", ""},
    {"updateSeenVersion", ""},
    {"updatedFrom", ""},
    {"updatedAt", ""},
    {"updatedShown", ""},
});

namespace {

// The pointed-to objects are const and get replaced, never edited, so the pointers a Scope keeps
// remain valid snapshots. Opening another project also drops the document, which belongs to the
// previous one.
std::shared_ptr<const Project> current_project;
std::shared_ptr<const Document> current_document;

// Every save of config.json reads, changes and writes the whole object; the
// update routes save without the workspace lock, so all saves share this one
// lock to keep two saves at the same moment from losing each other's keys.
std::mutex CONFIG_LOCK;

// config.json is bounded as the project's settings files are: a larger one
// reads as a broken one, empty, and the next save replaces it.
velkin::json read_config() {
    auto text = files::read_inside(app_config_path(), {}, MAX_SETTINGS_BYTES).bytes;
    auto j = text ? parse_json(*text) : std::nullopt;
    if (!j || !j->is_object()) return velkin::json::object();
    return *j;
}

// Replaces the whole object, so callers hold CONFIG_LOCK from their read_config() to this call.
// The folder is created first because a first save may find no ~/.velkin yet.
void write_config(const velkin::json& cfg) {
    fs::create_directories(app_dir());
    write_json_file(app_config_path(), cfg);
}

// Null becomes "", booleans become "True" or "False", and anything else that is not a string
// becomes its compact JSON, so the number 12 is stored as "12".
std::string as_text(const velkin::json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "";
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    return dump_compact(v);
}

// Only "~" alone or a leading "~/" is expanded. "~/Docs" becomes Docs under the home folder, while
// "~name/Docs" stays as typed and so counts as relative.
fs::path expand_user(const std::string& s) {
    if (s == "~") return files::home();
    if (s.rfind("~/", 0) == 0) return files::home() / files::path(s.substr(2));
    return files::path(s);
}

}  // namespace

fs::path app_dir() { return files::home() / ".velkin"; }
fs::path app_config_path() { return app_dir() / "config.json"; }
fs::path default_projects_home() { return files::home() / "Documents" / "Velkin"; }

velkin::json app_config() {
    std::lock_guard g(CONFIG_LOCK);
    return read_config();
}

velkin::json app_settings() {
    velkin::json cfg = app_config();
    velkin::json out = velkin::json::object();
    for (const auto& [k, v] : APP_DEFAULTS.items()) {
        auto it = cfg.find(k);
        // A stored null counts as missing and gives the default, but a stored empty string is
        // returned as it is.
        out[k] = (it != cfg.end() && !it->is_null()) ? velkin::json(as_text(*it)) : v;
    }
    return out;
}

// The inner block releases CONFIG_LOCK before app_settings() runs, because app_config() takes the
// same lock and a std::mutex cannot be taken twice by one thread.
velkin::json save_app_settings(const velkin::json& values) {
    {
        std::lock_guard g(CONFIG_LOCK);
        velkin::json cfg = read_config();
        velkin::json next = cfg;
        if (values.is_object()) {
            for (const auto& [k, v] : values.items()) {
                if (!APP_DEFAULTS.contains(k)) continue;
                next[k] = std::string(utf8::trim(as_text(v)));
            }
        }
        // Works on the merged object, so a bad value already in the file is corrected too, even
        // when `values` does not mention that key. An absent key stays absent. Matching is exact:
        // "Dark" turns into "system".
        auto pick = [&](const char* key, std::initializer_list<const char*> allowed, const char* fallback) {
            if (!next.contains(key)) return;
            std::string v = next[key].is_string() ? next[key].get<std::string>() : "";
            for (const char* a : allowed)
                if (v == a) return;
            next[key] = fallback;
        };
        pick("editorTheme", {"light", "dark", "system"}, "system");
        pick("editorFontSize", {"small", "normal", "large"}, "normal");
        // An empty projectsHome is allowed and makes projects_home() fall back to the default
        // folder. The check comes before write_config(), so a refusal leaves the file untouched.
        if (next.contains("projectsHome") && next["projectsHome"].is_string()) {
            std::string home = next["projectsHome"].get<std::string>();
            if (!home.empty() && !expand_user(home).is_absolute())
                throw Conflict("Укажите полный путь к папке, а не относительный");
        }
        write_config(next);
    }
    return app_settings();
}

// The new root goes in front and its older entry is skipped: with A, B, C stored, opening B gives
// B, A, C. The root counts towards MAX_RECENT, so at most nine earlier entries follow it.
void remember_project(const fs::path& root) {
    std::lock_guard g(CONFIG_LOCK);
    velkin::json cfg = read_config();
    std::string first = files::str(root);
    velkin::json list = velkin::json::array({first});
    if (auto it = cfg.find("recent"); it != cfg.end() && it->is_array()) {
        for (const auto& e : *it) {
            if (list.size() >= MAX_RECENT) break;
            if (e.is_string() && e.get<std::string>() != first) list.push_back(e);
        }
    }
    cfg["recent"] = list;
    write_config(cfg);
}

velkin::json recent_projects() {
    velkin::json cfg = app_config();
    velkin::json out = velkin::json::array();
    auto it = cfg.find("recent");
    if (it == cfg.end() || !it->is_array()) return out;
    // Only the root's text is copied under LOCK; the slow loading of each project below runs on
    // that copy without this function holding either lock.
    std::string current;
    {
        std::lock_guard g(LOCK);
        if (current_project) current = files::str(current_project->root);
    }
    for (const auto& e : *it) {
        if (!e.is_string()) continue;
        std::string path = e.get<std::string>();
        std::error_code ec;
        // Folders that are gone are left out of the answer but stay in config.json, so they show
        // up again if the folder returns.
        if (!fs::is_directory(files::path(path), ec)) continue;
        try {
            Project p = Project::load_title(files::path(path));
            auto docs = p.documents();
            int pages = 0;
            for (const auto& d : docs) pages += d.page_count();
            int count = static_cast<int>(docs.size());
            // A project still in the old layout may list no documents before migration; it is
            // shown as having one rather than none.
            if (count == 0 && p.needs_migration()) count = 1;
            out.push_back({{"path", path},
                           {"name", p.name()},
                           {"title", p.title()},
                           {"documents", count},
                           {"pages", pages},
                           {"unpublished", !unpublished(p).empty()},
                           {"publishedAt", published_at(p)},
                           {"current", files::str(p.root) == current}});
        } catch (const fs::filesystem_error&) {
            // One project that cannot be read is skipped so that the rest of the list still comes
            // back.
            continue;
        } catch (const ProjectError&) {
            continue;
        }
    }
    return out;
}

fs::path projects_home() {
    velkin::json cfg = app_config();
    if (auto it = cfg.find("projectsHome"); it != cfg.end() && it->is_string() && !it->get<std::string>().empty())
        return expand_user(it->get<std::string>());
    return default_projects_home();
}

fs::path suggest_project_path(std::string_view product) {
    fs::path base = projects_home();
    std::string name = slugify(product, "docs");
    fs::path candidate = base / name;
    for (int n = 2;; ++n) {
        std::error_code ec;
        // Anything existing is busy unless it is an empty folder, so a plain file blocks the name
        // too. If "docs" has content and "docs-2" is empty, "docs-2" is returned.
        bool busy = fs::exists(candidate, ec) && !(fs::is_directory(candidate, ec) && fs::is_empty(candidate, ec));
        if (!busy) return candidate;
        candidate = base / (name + "-" + std::to_string(n));
    }
}

// The held project changes only after loading, settling, the readiness check and migration have
// all succeeded, so a failure in any of them leaves the earlier project open.
Project open_project(const fs::path& folder) {
    std::lock_guard g(LOCK);
    Project p = Project::load(folder);
    // A document deleted half-way is finished before the project is judged.
    journal::settle(p);
    if (!p.is_ready()) throw Conflict("В этой папке нет проекта документации");
    if (p.needs_migration()) p.migrate();
    // Loaded again because settling and migration may have changed what is on disk since the first
    // load.
    p = Project::load(p.root);
    current_project = std::make_shared<const Project>(p);
    current_document.reset();
    remember_project(p.root);
    fs::create_directories(p.history());
    return p;
}

Document open_document(std::string_view id) {
    std::lock_guard g(LOCK);
    Project p = project();
    auto doc = p.document(id);
    if (!doc) throw Conflict("Документ не найден");
    if (!doc->is_ready()) throw Conflict("Этот документ повреждён: не найден content/sections.json");
    current_document = std::make_shared<const Document>(*doc);
    return *doc;
}

namespace {
// What a read-only request has read so far (under LOCK).
int read_once_depth = 0;
// Filled by project() and document() only while a ReadOnce lives. Both are guarded by LOCK, as is
// the depth counter.
std::optional<Project> once_project;
std::optional<Document> once_document;
}  // namespace

ReadOnce::ReadOnce() {
    std::lock_guard g(LOCK);
    ++read_once_depth;
}

ReadOnce::~ReadOnce() {
    std::lock_guard g(LOCK);
    // Instances may nest; only the last one to go clears the copies, so an inner one ending does
    // not make the outer request read again.
    if (--read_once_depth == 0) {
        once_project.reset();
        once_document.reset();
    }
}

Project project() {
    std::lock_guard g(LOCK);
    if (!current_project) throw Conflict("Проект документации не открыт");
    // The root is compared because the open project may change while a ReadOnce lives; a copy of
    // the previous project must not answer for the new one.
    if (read_once_depth && once_project && once_project->root == current_project->root) return *once_project;
    // The copy held since opening would hide settings saved since (a theme
    // changed in the editor, a file edited by hand) from the next build; a
    // folder that has gone keeps answering with what was held.
    std::error_code ec;
    Project fresh = fs::is_directory(current_project->root, ec) ? Project::load(current_project->root) : *current_project;
    if (read_once_depth) once_project = fresh;
    return fresh;
}

Document document() {
    std::lock_guard g(LOCK);
    if (!current_document) throw Conflict("Документ не открыт");
    if (read_once_depth && once_document && once_document->id == current_document->id &&
        once_document->project.root == current_document->project.root)
        return *once_document;
    // project() takes LOCK again here, which works because the mutex is recursive. An empty result
    // means the document is no longer in the project, and the held copy answers instead.
    auto fresh = project().document(current_document->id);
    Document d = fresh ? *fresh : *current_document;
    if (read_once_depth) once_document = d;
    return d;
}

// Makes a new pointer even for an equal project, so a surrounding Scope sees a change and leaves
// this project open when it ends.
void set_project(std::optional<Project> p) {
    std::lock_guard g(LOCK);
    current_project = p ? std::make_shared<const Project>(std::move(*p)) : nullptr;
    current_document.reset();
}

void close_document() {
    std::lock_guard g(LOCK);
    current_document.reset();
}

bool has_project() {
    std::lock_guard g(LOCK);
    return current_project != nullptr;
}

bool has_document() {
    std::lock_guard g(LOCK);
    return current_document != nullptr;
}

void reset_workspace() {
    std::lock_guard g(LOCK);
    current_project.reset();
    current_document.reset();
}

// Each accessor asks document() or project() anew, so it throws Conflict when nothing is open and,
// outside a ReadOnce, reads from disk on every call.
fs::path Paths::content() const { return document().content(); }
fs::path Paths::img() const { return project().images(); }
fs::path Paths::dist() const { return document().out(); }
fs::path Paths::history() const { return document().history(); }
fs::path Paths::icons() const { return project().icons_file(); }

// An empty path or id means "keep what is open". The earlier pointers are saved before any switch.
// If the constructor throws, the destructor will not run, so the catch block has to restore them
// itself, while guard_ still releases LOCK.
Scope::Scope(std::string_view project_path, std::string_view document_id) : guard_(LOCK) {
    earlier_project_ = current_project;
    earlier_document_ = current_document;
    try {
        if (!project_path.empty() &&
            (!current_project || files::str(current_project->root) != project_path)) {
            Project p = Project::load(files::path(std::string(project_path)));
            if (!p.is_ready()) throw Conflict("Проект этого окна больше не открыть");
            // Unlike open_project(), a request never migrates a project as a side effect; the user
            // has to open it again.
            if (p.needs_migration()) throw Conflict("Проект нужно открыть заново: у него старая раскладка");
            current_project = std::make_shared<const Project>(std::move(p));
            current_document.reset();
            // Settling gets a copy because the held project is const.
            journal::settle(Project(*current_project));
        }
        if (!document_id.empty() && (!current_document || current_document->id != document_id)) open_document(document_id);
    } catch (...) {
        // A window whose document cannot be opened must not leave its project
        // open in place of the one another window was working on.
        current_project = earlier_project_;
        current_document = earlier_document_;
        throw;
    }
    // Recorded after the switch, so the Scope's own opening of a project or document is not taken
    // for a change made by the request.
    started_project_ = current_project;
    started_document_ = current_document;
}

// Both pointers must be unchanged for the earlier pair to return. If a request closes its open
// document, the null pointer differs from the recorded one and the new state stays. LOCK is still
// held here, since guard_ is destroyed after this body.
Scope::~Scope() {
    if (current_project == started_project_ && current_document == started_document_) {
        current_project = earlier_project_;
        current_document = earlier_document_;
    }
}

}  // namespace velkin::projects
