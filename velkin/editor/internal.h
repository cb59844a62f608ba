// Helpers the editor's operations share among themselves and with the
// server; nothing outside velkin/editor (but its tests) uses them. Every
// function here is what editor.h says of the operations: it needs the
// workspace LOCK when it reads the open project or document.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkin/projects/project.h"
#include "velkin/util/json_io.h"

namespace velkin::editor {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- page checks (save.cpp)

// The validated block list (raw tails repaired or given back), or a Conflict.
// `earlier` is the page file's text before the save ("" for a new page).
json check_blocks(const json& model, std::string_view earlier);
json mended_raw(const json& block, std::string_view earlier);
// The front-matter fields a window sent, checked: title, summary and (when
// given) order, or a Conflict. Not the page file's own front matter, which
// projects::page_meta reads.
json checked_meta(const json& meta);
// The page text a window's `meta` and `blocks` make, both checked, with the
// front-matter keys of `earlier` (the file's text) that the editor does not
// show kept after its own; Conflict as check_blocks and checked_meta.
std::string model_text(const json& req, std::string_view earlier);
// Fingerprint of a page file's bytes as read ("" when there is no file).
std::string page_rev(const fs::path& path);
// The same fingerprint of bytes already read.
std::string bytes_rev(std::string_view bytes);

// ---------------------------------------------------------------- sections (ops_pages.cpp)

// A trimmed value that is an address, or Conflict "Недопустимый адрес раздела".
std::string section_id(const json& value);
// slugify(title) or its numbered form -2, -3, ... not in `taken`.
std::string free_slug(std::string_view title, const std::vector<std::string>& taken,
                      std::string_view fallback = "page");

// ---------------------------------------------------------------- uploads and imports (ops_media.cpp)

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

// ---------------------------------------------------------------- parts of the state answer (read_routes.cpp)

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

// ---------------------------------------------------------------- update entries of the state answer (update_flow.cpp)

// The text of the update failure note, "" when none.
std::string update_note();
// The support e-mail address, "" when none.
std::string support_address();
// True when this build has a feed and a key to prove it by: a build without
// them never asks, so the window does not check on every start.
bool updates_possible();

}  // namespace velkin::editor
