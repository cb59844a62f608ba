// The «Корзина»: everything the writer deleted and may bring back. Each kind
// of item (pages, sections, pictures, documents, and what joins them later)
// registers how its items are listed, brought back and removed for good;
// ops_trash.cpp serves the routes over all kinds. Sections, pictures and
// documents lie in the project's trash folder, each entry with a note beside
// it ("{entry}.json") saying what it is; a deleted page is its history.
// REQUIRES: workspace LOCK held for every call.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "velkin/util/json_io.h"

namespace velkin::editor::trash {

namespace fs = std::filesystem;

struct Kind {
    // The item's `kind` in every answer ("page", "section", ...).
    std::string_view name;
    // Appends the items of this kind that the window's document may bring
    // back, each a map with at least kind, id (opaque to the window), title,
    // where (the place in the writer's words) and at (local time of the
    // deletion, 2024-03-05T14:07:09).
    void (*list)(json& items);
    // Brings item `id` back; answers at least ok, kind and id (the id it came
    // back under), and `message` when it came back elsewhere than it was.
    // Refuses with a Conflict when the item is not in the trash.
    json (*restore)(const std::string& id);
    // Removes every item of this kind for good; returns how many went.
    int (*purge)();
};

// Makes `kind` part of the trash; returns true, so that a kind's file can
// register at its static initialisation.
bool add_kind(const Kind& kind);
// Every kind added, in the order they were.
const std::vector<Kind>& kinds();

// Deletes page section/slug of the open document into the trash: a version
// of it as it is, the page file gone, its history moved into the trash with
// a note of the pages that link to it. Answers the item (kind, id).
json put_page(const std::string& section, const std::string& slug);

// The note beside an entry of the project's trash folder.
fs::path note_of(const fs::path& entry);
// Writes the note of `entry` with `at` (now) added when the note has none.
void write_note(const fs::path& entry, json note);
// The first free name "{base}", "{base}-2", ... in the project's trash folder.
fs::path free_entry(const std::string& base);
// A note's text field `key`, or "" when it has none (or the note is no object).
std::string note_field(const json& note, const char* key);
// Moves a file or folder, copying when the two lie on different file systems
// (a project folder linked from elsewhere).
void move_entry(const fs::path& from, const fs::path& to);

}  // namespace velkin::editor::trash
