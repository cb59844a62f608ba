// The editor's JSON interface: the write operations behind the POST routes,
// the read routes behind GET /api/..., and the module state they share with
// the HTTP server (program name and version, data folders, desktop hooks).
// Every operation takes the request map and returns the answer map; a refusal
// meant for the writer is a Conflict raised before anything is written.
// REQUIRES (every op_ and read_ function): workspace LOCK held, by the
// request scope or the lock alone as the server's route table says.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkin/projects/project.h"
#include "velkin/util/json_io.h"

namespace velkin::editor {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- module state

inline constexpr const char* APP_NAME = "Velkin";
inline constexpr int DEFAULT_PORT = 8765;

// The port of this process: VELKIN_PORT when it holds a port number (so that
// tests running side by side never collide), else DEFAULT_PORT.
int port();
// "http://127.0.0.1:{port}/".
std::string url();
// "http://127.0.0.1:{port}" and "http://localhost:{port}".
std::vector<std::string> own_origins();

// Folder holding the program's data folders (static, themes, icons).
fs::path engine();
// engine()/static: the front end.
fs::path static_dir();
// The running program's version: VERSION beside the data folders, trimmed;
// "0.0.0" when absent. Read once.
const std::string& version();

// Filled by the desktop shell before it serves, never changed afterwards.
// FOLDER_PICKER: starting folder -> chosen folder, "" when cancelled.
extern std::function<std::string(const std::string&)> FOLDER_PICKER;
extern std::function<void()> CLOSE_WINDOW;

// A request field that counts as given (`force`, optional names): present and
// not null, false, 0, "", [] or {}.
bool given(const json* value);

// ---------------------------------------------------------------- page saving (save.cpp)

// Route /api/page/save. Answers ok, saved ("HH:MM:SS") and rev.
json op_save(const json& req);
// The validated block list (raw tails repaired or given back), or a Conflict.
// `earlier` is the page file's text before the save ("" for a new page).
json check_blocks(const json& model, std::string_view earlier);
json mended_raw(const json& block, std::string_view earlier);
// title, summary and (when given) order, or a Conflict.
json page_meta(const json& meta);
std::string one_field(const json& map, std::string_view key);
// Fingerprint of a page file's bytes as read ("" when there is no file).
std::string page_rev(const fs::path& path);
// The same fingerprint of bytes already read.
std::string bytes_rev(std::string_view bytes);
// The text of a required section or slug field of a request. Throws
// std::invalid_argument when it is absent or null, and Conflict "Недопустимое
// имя страницы или раздела" when it is not text.
std::string name_field(const json& req, std::string_view key);

// ---------------------------------------------------------------- pages and sections (ops_pages.cpp)

json op_create_page(const json& req);
json op_rename_page(const json& req);
json op_delete_page(const json& req);
json op_reorder(const json& req);
json op_create_section(const json& req);
json op_update_section(const json& req);
json op_delete_section(const json& req);
json op_reorder_sections(const json& req);
// A trimmed value that is an address, or Conflict "Недопустимый адрес раздела".
std::string section_id(const json& value);
// slugify(title) or its numbered form -2, -3, ... not in `taken`.
std::string free_slug(std::string_view title, const std::vector<std::string>& taken,
                      std::string_view fallback = "page");

// ---------------------------------------------------------------- projects, documents, settings (ops_project.cpp)

json op_open_project(const json& req);
json op_create_project(const json& req);
json op_open_document(const json& req);
json op_create_document(const json& req);
json op_rename_document(const json& req);
json op_delete_document(const json& req);
json op_save_settings(const json& req);
json op_save_app_settings(const json& req);
json op_pick_folder(const json& req);
json op_reveal_folder(const json& req);

// ---------------------------------------------------------------- publishing (ops_publish.cpp)

// Route /api/publish: the build record with target, site and delivery; a
// failed build, a warning or a failed delivery is told in the answer, never
// refused. Marks the documents published when the delivery succeeded.
json op_publish(const json& req);

// ---------------------------------------------------------------- images, icons, Word import (ops_media.cpp)

// A Word file with its pictures: the import route's body limit and the
// decoded file's.
inline constexpr std::uint64_t MAX_IMPORT = 67108864;
inline constexpr const char* IMPORT_TOO_BIG = "Документ больше 64 МБ — такой в окно не передать";
// The largest image an upload may bring, decoded.
inline constexpr std::uint64_t MAX_IMAGE = 26214400;
inline constexpr const char* IMAGE_TOO_BIG = "Картинка больше 25 МБ";
// Body limit of the upload route: MAX_IMAGE in base64 (4/3) with room for the
// JSON around it and a data-URL prefix, so the decoded limit is what a writer
// meets, not the 8 MiB of every other route.
inline constexpr std::uint64_t MAX_UPLOAD_BODY = 37748736;

json op_upload(const json& req);
json op_replace_image(const json& req);
json op_add_icon(const json& req);
json op_delete_icon(const json& req);
json op_import_docx(const json& req);

// The bytes of a file sent as base64 text, optionally as a data URL (only what
// follows its first comma is decoded). Characters outside the base64 alphabet
// are skipped; nothing when the text still does not decode (a group cut short
// of its padding). Absent or null data is the empty file.
std::optional<std::string> decode_file_data(const json* data);

// The section an import writes into.
struct ImportSection {
    std::string id;
    bool created = false;  // a new section: `record` is yet to be listed and its folder made
    json record;
};
// The named section (Conflict "Недопустимый адрес раздела" or "Раздел не
// найден"), or, when `named` is not given, a new one titled `title` (or
// "Ввезённое из Word") under an id free among the open document's sections,
// "import" when the title gives none. Writes nothing.
ImportSection import_section(const json* named, const std::string& title);

// ---------------------------------------------------------------- read routes (read_routes.cpp)
// `q` maps each query key to its first value (text); a missing key reads "".

json read_app(const json& q);
json read_tree(const json& q);
json read_page(const json& q);
json read_history(const json& q);
json read_history_version(const json& q);
json read_images(const json& q);
json read_icons(const json& q);
json read_search(const json& q);
json read_status(const json& q);
json read_suggest(const json& q);
// Theme folder names (a folder with page.html or theme.json) of the program's
// themes folder, engine()/themes, by name; empty when it is missing.
std::vector<std::string> available_themes();
// {id, title, note, swatch} of every available theme, in the same order.
json theme_cards();
// The same for the themes folder `dir`.
std::vector<std::string> available_themes(const fs::path& dir);
json theme_cards(const fs::path& dir);
// {author} of a history version ("" when its note is missing or unreadable).
json version_note(const fs::path& version);
// A document's card: its describe() record, then unpublished, published and
// changed as the last publication of `project` sees them.
json doc_card(const projects::Project& project, const projects::Document& doc);

// ---------------------------------------------------------------- update entries of the state answer
// Defined by the update flow (update_flow.cpp).

// {from, at, can, shown}: the rollback record.
json rollback_state();
// The text of the update failure note, "" when none.
std::string update_note();
// The support e-mail address, "" when none.
std::string support_address();
// True when this build has a feed and a key to prove it by: a build without
// them never asks, so the window does not check on every start.
bool updates_possible();

}  // namespace velkin::editor
