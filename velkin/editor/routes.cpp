// Every route of the editor, one row each: method, path, operation, the guard
// it runs under, its body limit and whether its answer is kept. A new route is
// an operation (editor.h) and a row here; dispatch.cpp only follows the table.
// Also the file routes' own operations: the front end, images, built sites.
#include <string>
#include <unordered_map>
#include <vector>

#include "velkin/editor/editor.h"
#include "velkin/editor/serving.h"
#include "velkin/editor/update_flow.h"
#include "velkin/util/conflict.h"
#include "velkin/projects/pages.h"
#include "velkin/projects/slug.h"
#include "velkin/projects/workspace.h"
#include "velkin/publish/publish.h"

namespace velkin::editor {

namespace {

// Every page the editor saves fits many times over; a bigger body is a mistake
// or an attack and is drained, never held.
constexpr std::uint64_t MAX_BODY = 8388608;
constexpr Limit PAGE = {MAX_BODY, "Страница слишком велика, чтобы её сохранить"};
// Routes whose bodies carry a file, with the refusal a writer meets when the
// file is too big.
constexpr Limit IMPORT_LIMIT = {MAX_IMPORT, IMPORT_TOO_BIG};
constexpr Limit UPLOAD_LIMIT = {MAX_UPLOAD_BODY, IMAGE_TOO_BIG};
constexpr Limit NO_BODY = {0, nullptr};

// ---------------------------------------------------------------- file routes

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

Answer editor_page(const std::string&) { return send_file(static_dir() / "editor.html"); }

Answer static_file(const std::string& rest) {
    if (has_nul(rest)) return error_page(404, "Not found");
    return send_file(projects::resolve_inside(static_dir(), rest));
}

Answer image_file(const std::string& rest) {
    if (!projects::has_project()) throw Conflict("Проект документации не открыт");
    if (has_nul(rest)) return error_page(404, "Not found");
    // Images come from documents and Word files of other people: nothing in
    // them may run in the editor's origin.
    return send_file(projects::resolve_inside(projects::P.img(), rest), true,
                     "sandbox; default-src 'none'; img-src 'self' data:; style-src 'unsafe-inline'");
}

// "{document id}/{path in its built site}", the whole site's index when no
// path follows.
Answer preview_file(const std::string& rest) {
    auto slash = rest.find('/');
    std::string id = rest.substr(0, slash);
    std::string inner = slash == std::string::npos ? "" : rest.substr(slash + 1);
    if (!projects::slug_ok(id)) throw Conflict("Не указан документ для просмотра");
    if (!projects::has_project()) throw Conflict("Проект документации не открыт");
    auto project = projects::project();
    std::optional<projects::Document> doc;
    for (auto& d : project.documents())
        if (d.id == id) doc = d;
    if (!doc) throw Conflict("Документ не найден");
    if (inner.empty()) inner = "index.html";
    if (has_nul(inner)) return error_page(404, "Not found");
    return send_file(projects::resolve_inside(doc->out(), inner), false, "sandbox allow-scripts");
}

// ---------------------------------------------------------------- the table

json op_build(const json&) { return publish::to_json(publish::run_build()); }

constexpr Route get(std::string_view path, JsonOp op, Guard guard, bool kept = false) {
    return {Method::get, path, false, op, nullptr, guard, NO_BODY, kept};
}
constexpr Route get_text(std::string_view path, TextOp op, Guard guard, bool kept = false) {
    return {Method::get, path, false, nullptr, nullptr, guard, NO_BODY, kept, op};
}
constexpr Route get_watched(std::string_view path, JsonOp op, Guard guard) {
    return {Method::get, path, false, op, nullptr, guard, NO_BODY, false, nullptr, true};
}
constexpr Route post(std::string_view path, JsonOp op, Guard guard, Limit limit = PAGE) {
    return {Method::post, path, false, op, nullptr, guard, limit, false};
}
constexpr Route file(std::string_view path, bool prefix, FileOp op) {
    return {Method::get, path, prefix, nullptr, op, Guard::scope, NO_BODY, false};
}
constexpr bool KEPT = true;
constexpr bool PREFIX = true, EXACT = false;
constexpr Guard NONE = Guard::none, LOCK = Guard::lock, SCOPE = Guard::scope;

// Routes that open or create a project, or touch the program's settings, act
// on the program's open project or none: the lock alone. Everything else acts
// on the window's own project and document. A POST reads at most PAGE (8 MiB)
// unless its row names another limit.
const Route ROUTES[] = {
    // Files: the front end, the project's images, the built sites.
    file("/", EXACT, editor_page),
    file("/static/", PREFIX, static_file),
    file("/img/", PREFIX, image_file),
    file("/preview/", PREFIX, preview_file),
    file("/live/", PREFIX, live_file),

    // Reading.
    get_watched("/api/app", read_app, SCOPE),
    get_text("/api/tree", read_tree_text, SCOPE, KEPT),
    get("/api/shared", read_shared, SCOPE),
    get("/api/fragment/users", read_fragment_users, SCOPE),
    get("/api/page", read_page, SCOPE, KEPT),
    get("/api/history", read_history, SCOPE),
    get("/api/history/read", read_history_version, SCOPE),
    get("/api/images", read_images, SCOPE),
    get("/api/icons", read_icons, SCOPE),
    get("/api/search", read_search, SCOPE, KEPT),
    get("/api/status", read_status, SCOPE),
    get("/api/project/suggest", read_suggest, LOCK),
    post("/api/preview", op_preview, SCOPE),
    get("/api/replace/find", read_replace_find, SCOPE),
    post("/api/replace", op_replace, SCOPE),
    get("/api/trash", read_trash, SCOPE),
    get("/api/redirects", read_redirects, SCOPE),

    // Pages and sections.
    post("/api/page/save", op_save, SCOPE),
    post("/api/page/create", op_create_page, SCOPE),
    post("/api/page/rename", op_rename_page, SCOPE),
    post("/api/page/delete", op_delete_page, SCOPE),
    post("/api/page/reorder", op_reorder, SCOPE),
    post("/api/section/create", op_create_section, SCOPE),
    post("/api/section/update", op_update_section, SCOPE),
    post("/api/section/delete", op_delete_section, SCOPE),
    post("/api/section/reorder", op_reorder_sections, SCOPE),
    post("/api/fragment/create", op_create_fragment, SCOPE),
    post("/api/fragment/delete", op_delete_fragment, SCOPE),
    post("/api/template/create", op_create_template, SCOPE),
    post("/api/template/delete", op_delete_template, SCOPE),
    post("/api/trash/restore", op_restore_trash, SCOPE),
    post("/api/trash/empty", op_empty_trash, SCOPE),

    // Images, icons, Word files.
    post("/api/image/upload", op_upload, SCOPE, UPLOAD_LIMIT),
    post("/api/image/replace", op_replace_image, SCOPE),
    post("/api/image/delete", op_delete_image, SCOPE),
    post("/api/icons/add", op_add_icon, SCOPE),
    post("/api/icons/delete", op_delete_icon, SCOPE),
    post("/api/import/docx", op_import_docx, SCOPE, IMPORT_LIMIT),
    get("/api/import/progress", op_import_progress, NONE),

    // Building and publishing.
    post("/api/build", op_build, SCOPE),
    post("/api/publish", op_publish, SCOPE),

    // Projects, documents, settings.
    post("/api/project/open", op_open_project, LOCK),
    post("/api/project/create", op_create_project, LOCK),
    post("/api/document/open", op_open_document, LOCK),
    post("/api/document/create", op_create_document, SCOPE),
    post("/api/document/rename", op_rename_document, SCOPE),
    post("/api/document/delete", op_delete_document, SCOPE),
    post("/api/settings/save", op_save_settings, SCOPE),
    post("/api/app/settings", op_save_app_settings, LOCK),

    // The desktop window.
    post("/api/dialog/folder", op_pick_folder, LOCK),
    post("/api/dialog/reveal", op_reveal_folder, LOCK),

    // Self-update.
    post("/api/update/check", op_update_check, NONE),
    post("/api/update/download", op_update_download, NONE),
    post("/api/update/progress", op_update_progress, NONE),
    post("/api/update/cancel", op_update_cancel, NONE),
    post("/api/update/forget", op_update_forget, NONE),
    post("/api/update/install", op_update_install, NONE),
    post("/api/update/rollback", op_update_rollback, NONE),
};

// The table indexed once: exact paths by method, prefixes in table order.
struct Index {
    std::unordered_map<std::string_view, const Route*> exact[2];
    std::vector<const Route*> prefixes;
    Index() {
        for (const auto& r : ROUTES) {
            if (r.prefix)
                prefixes.push_back(&r);
            else
                exact[static_cast<int>(r.method)].emplace(r.path, &r);
        }
    }
};

}  // namespace

const Limit PAGE_LIMIT = PAGE;

const Route* find_route(Method method, std::string_view path) {
    static const Index index;
    const auto& exact = index.exact[static_cast<int>(method)];
    if (auto it = exact.find(path); it != exact.end()) return it->second;
    for (const Route* r : index.prefixes)
        if (r->method == method && path.starts_with(r->path)) return r;
    return nullptr;
}

}  // namespace velkin::editor
