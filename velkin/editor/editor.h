// The editor's JSON interface: the write operations behind the POST routes,
// the read routes behind GET /api/..., and the module state they share with
// the HTTP server (program name and version, data folders, desktop hooks).
// Every operation takes the request map and returns the answer map; a refusal
// meant for the writer is a Conflict raised before anything is written, and
// every answer of a write operation carries ok true.
// REQUIRES (every op_ and read_ function): workspace LOCK held, by the
// request scope or the lock alone as the server's route table says.
// Helpers the operations share among themselves are in internal.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// Hooks filled by the desktop shell before it serves, never changed
// afterwards; empty in browser mode.
// folder_picker: starting folder -> chosen folder, "" when cancelled.
extern std::function<std::string(const std::string&)> folder_picker;
extern std::function<void()> close_window;


// ---------------------------------------------------------------- body limits of the file routes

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

// ---------------------------------------------------------------- write operations
// Each line: what the request needs; what is refused (before any write);
// what is written. "Page" names section and slug of the open document.

// Page saving (save.cpp).
// /api/page/save: section, slug, and blocks with meta or markdown, optional
// rev; refuses a bad name, a rev not the file's ("stale"), an invalid block,
// meta or raw tail, markdown without its header; snapshots the old text into
// the history, writes the page. Answers saved ("HH:MM:SS") and rev.
json op_save(const json& req);

// Pages and sections (ops_pages.cpp).
// /api/page/create: section, title, optional slug, summary and template (an
// id /api/shared lists); refuses an empty title, a section not in the list, a
// page that exists, an unknown template; writes the page, with the template's
// text when one is named.
json op_create_page(const json& req);
// /api/page/rename: section, slug, optional title, newSection, newSlug;
// refuses a missing page, an unlisted target section, a target that exists;
// snapshots, writes the page under its new name, moves its history and
// repairs the links to it. Answers section, slug and linksFixed.
json op_rename_page(const json& req);
// /api/page/delete: section, slug, optional force; refuses a missing page, and
// a page other pages link to unless force; keeps a version of it, removes
// the page and moves its history into the trash (trash.h). Answers item
// (kind, id): what the trash brings back.
json op_delete_page(const json& req);
// /api/page/reorder: section, slugs; refuses a name that is no address;
// rewrites the order of each listed page that needs it, in steps of 10.
json op_reorder(const json& req);
// /api/section/create: title, optional id, icon, blurb; refuses an empty
// title, an id that is no address or is listed; makes the folder, appends
// the section to sections.json. Answers id.
json op_create_section(const json& req);
// /api/section/update: id, any of title, icon, blurb; refuses a bad or
// unlisted id, a non-text value, an empty title; rewrites sections.json.
json op_update_section(const json& req);
// /api/section/delete: id, optional force; refuses a bad id, and a folder
// with pages unless force; snapshots its pages, moves the folder to the
// trash with a note of the section's record, drops the section from
// sections.json. Answers item.
json op_delete_section(const json& req);
// /api/section/reorder: ids; rewrites sections.json in that order, sections
// it does not name after them in their old order.
json op_reorder_sections(const json& req);

// Fragments and templates of the project (ops_shared.cpp). Reading, saving
// and history go through the page routes with section "_fragments" or
// "_templates".
// /api/fragment/create: title, optional blocks; refuses an empty title, an
// invalid block; writes fragments/{slug}.md. Answers section and slug.
json op_create_fragment(const json& req);
// /api/fragment/delete: slug, optional force; refuses a missing fragment, and
// one that pages of any document include unless force (reason "used", the
// pages named); snapshots it into the history, then removes it.
json op_delete_fragment(const json& req);
// /api/template/create: title, optional summary, optional section and slug
// of a page whose text it starts from; refuses an empty title, a missing
// page; writes templates/{slug}.md. Answers section and slug.
json op_create_template(const json& req);
// /api/template/delete: slug; refuses a missing template; snapshots, removes.
json op_delete_template(const json& req);
// The trash (ops_trash.cpp, kinds in trash.h).
// /api/trash/restore: kind, id; refuses an item not in the trash, a page
// whose section is gone; brings it back (under a free name when its own is
// taken, with its history and the links to it). Answers kind, id, title and
// message when it came back elsewhere.
json op_restore_trash(const json& req);
// /api/trash/empty: removes every item of the trash for good. Answers removed.
json op_empty_trash(const json& req);
// /api/image/delete: name, optional force; refuses a name not in the images
// folder, a picture pages show unless force; moves it to the trash. Answers item.
json op_delete_image(const json& req);

// Projects, documents, settings (ops_project.cpp).
// /api/project/open: path; refuses a folder with no project; migrates an old
// layout, opens the project, remembers it among the recent ones.
json op_open_project(const json& req);
// /api/project/create: product, optional path, theme, document; refuses an
// empty product, a folder that holds a project; creates and opens it.
json op_create_project(const json& req);
// /api/document/open: id, optional _project; refuses a missing or damaged
// document; opens it (and its project), leaving what was open on a refusal.
json op_open_document(const json& req);
// /api/document/create: title; refuses an empty title, a document that
// exists; creates the document folder with its first page.
json op_create_document(const json& req);
// /api/document/rename: id, title; refuses a missing document, an empty
// title; rewrites document.yaml.
json op_rename_document(const json& req);
// /api/document/delete: id, optional force; refuses a missing document, and
// one with pages unless force; moves it with its history to the trash,
// removes its built site.
json op_delete_document(const json& req);
// /api/settings/save: project keys (title, theme, accent, logo), document
// keys, optional publish; refuses an unknown theme, a bad colour, an empty
// document title, a publish setting git would misread; then writes
// velkin.yaml, document.yaml and velkin-publish.json.
json op_save_settings(const json& req);
// /api/app/settings: any program setting; refuses a relative projectsHome;
// rewrites ~/.velkin/config.json. Answers settings.
json op_save_app_settings(const json& req);
// /api/dialog/folder: optional start; refuses outside the desktop window;
// writes nothing. Answers the chosen path ("" when cancelled).
json op_pick_folder(const json& req);
// /api/dialog/reveal: optional path; refuses a folder that does not exist;
// starts the file manager on it, writes nothing.
json op_reveal_folder(const json& req);

// Publishing (ops_publish.cpp).
// /api/publish: optional message; refuses nothing (a failed build, a warning
// or a failed delivery is told in the answer); builds every ready document,
// delivers when every check passed and then records the publication marks.
// Answers the build record with target, site and delivery.
json op_publish(const json& req);

// Images, icons, Word import (ops_media.cpp).
// /api/image/upload: data (base64 or a data URL), optional name; refuses
// undecodable or unreadable bytes, more than MAX_IMAGE; stores the image
// under a name made from its content. Answers the stored image.
json op_upload(const json& req);
// /api/image/replace: old, new (image file names); refuses a bad name, a new
// image not in the project; snapshots and rewrites every page showing old.
// Answers pages (how many were rewritten).
json op_replace_image(const json& req);
// /api/icons/add: key, svg, optional title; refuses a bad key or an SVG with
// nothing safe to draw; writes the project's icons.json. Answers icon.
json op_add_icon(const json& req);
// /api/icons/delete: key; refuses an icon sections use, one that is not the
// project's own; rewrites icons.json.
json op_delete_icon(const json& req);
// /api/import/docx: data, optional section and name (the file's); refuses an
// unreadable, empty, oversized or broken Word file, one with nothing to
// import, a bad or unlisted section; stores its pictures (on every core, each
// distinct picture once), writes its pages; optional job names its progress
// (and a new section). Answers section, sectionCreated, title, pages, images
// and the import report (troubles).
json op_import_docx(const json& req);
// /api/import/progress (GET, no lock: polled while an import holds it): job,
// the id the front end gave its import. Answers stage ("reading", "pictures",
// "pages" or "done"), stored and of (pictures stored of those to store) while
// that import runs or after it ended; known false for any other job.
json op_import_progress(const json& q);

// ---------------------------------------------------------------- preview (ops_preview.cpp)

// /api/preview: section, slug, and the window's meta and blocks (without
// them, the page file). Answers html (the page as the site shows it, its
// <base> under /live/), content (the page body's part of html), issues (what a build would say of the page),
// builtAt (when the document's site was last built, 0 when never) and
// changedAt (when the page file last changed), in seconds. Refuses a bad
// name, a missing page, and blocks a save would refuse.
json op_preview(const json& req);

// ---------------------------------------------------------------- find and replace in the document (ops_replace.cpp)

// /api/replace/find: q (two characters at least). Answers pages (section,
// sectionTitle, slug, title, rev, count, samples: before/match/after of the
// first hits) holding q in their text, whatever the case, ё as е, outside
// link and picture addresses; and total, the number of hits.
json read_replace_find(const json& q);
// /api/replace: q, with, pages (section, slug, rev from the list, and hits:
// the numbers of the hits to replace, all when absent). Refuses the whole
// replacement, writing nothing, when a page changed since its rev (reason
// "stale"); else replaces, each page's old text kept in its history, and
// answers replaced (section, slug, count, rev).
json op_replace(const json& req);

// ---------------------------------------------------------------- read routes (read_routes.cpp)
// `q` maps each query key to its first value (text); a missing key reads "".
// Each reads the project anew and writes nothing.

// /api/app: the application state; answers with no project open.
json read_app(const json& q);
// /api/tree: sections with their pages; needs an open document.
json read_tree(const json& q);
// read_tree as JSON text, made from the kept folders' parts where it can.
std::string read_tree_text(const json& q);
// /api/shared: the project's fragments (slug, title, summary) and the
// templates «Новая страница» offers (id, title, summary, builtin), built-in
// ones first.
json read_shared(const json& q);
// /api/fragment/users: slug; refuses a bad name. Answers pages, the titles of
// the pages that include the fragment (never kept: other pages decide it).
json read_fragment_users(const json& q);
// /api/page: section, slug; refuses a bad name, a missing page. Answers
// markdown, meta, blocks, links and rev.
json read_page(const json& q);
// /api/history: section, slug; refuses a bad name. Answers versions.
json read_history(const json& q);
// /api/history/read: section, slug, name; refuses a bad name or version name,
// a missing version. Answers markdown.
json read_history_version(const json& q);
// /api/images: the project's images with size and use count.
json read_images(const json& q);
// /api/icons: groups of the library with the project's own, and their use;
// answers with no project open.
json read_icons(const json& q);
// /api/search: q. Answers results (at most 40).
json read_search(const json& q);
// /api/status: the build state and whether a site exists.
json read_status(const json& q);
// /api/project/suggest: product. Answers path.
json read_suggest(const json& q);
// /api/trash: items (kind, id, title, where, at), newest first.
json read_trash(const json& q);
// /api/redirects: documents, each with the old addresses the next build
// leaves a page at: moved (from, to, the page's title, known) and removed
// (from, known); known when the address led there at the last publication.
json read_redirects(const json& q);

}  // namespace velkin::editor
