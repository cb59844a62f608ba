// The trash routes over every kind of item, and the four kinds the editor
// itself deletes: pages (kept as their history), sections, pictures and
// documents (kept in the project's trash folder). A restore is recorded in
// the project's journal before it moves anything, so a crash half-way is
// finished at the next start like a move.
// REQUIRES: workspace LOCK held (the request scope).
#include "velkin/editor/trash.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "velkin/editor/editor.h"
#include "velkin/editor/internal.h"
#include "velkin/editor/request.h"
#include "velkin/projects/journal.h"
#include "velkin/projects/media.h"
#include "velkin/projects/moves.h"
#include "velkin/projects/pages.h"
#include "velkin/projects/slug.h"
#include "velkin/projects/workspace.h"
#include "velkin/util/conflict.h"
#include "velkin/util/fault.h"
#include "velkin/util/files.h"
#include "velkin/util/time.h"

namespace velkin::editor {

namespace trash {

namespace {

// The list is a function-local static, built on the first call, so add_kind can run from a static
// initialiser such as KINDS without depending on the order in which translation units are
// initialised.
std::vector<Kind>& registered() {
    static std::vector<Kind> all;
    return all;
}

}  // namespace

// Returns true so that registrations can be chained with && in a static initialiser; a false would
// stop the rest of the chain.
bool add_kind(const Kind& kind) {
    registered().push_back(kind);
    return true;
}

const std::vector<Kind>& kinds() { return registered(); }

// Appends to the name instead of replacing the extension: the note of "a.png" is "a.png.json", so
// "a.png" and "a.jpg" keep separate notes.
fs::path note_of(const fs::path& entry) {
    fs::path note = entry;
    note += ".json";
    return note;
}

// Fills "at" only when the caller gave none. The first 19 characters of the ISO time, as in
// "2024-03-05T14:07:09", are kept: the same shape split_stamp builds from a name, so the two kinds
// of stamp can be compared as text.
void write_note(const fs::path& entry, json note) {
    if (!note.contains("at")) note["at"] = timefmt::iso_local(std::time(nullptr)).substr(0, 19);
    fs::create_directories(entry.parent_path());
    write_json_file(note_of(entry), note);
}

// Gives an empty string for a null note, a missing key and a value that is not a string. Callers
// treat the empty string as "not told" and fall back to something else.
std::string note_field(const json& note, const char* key) {
    auto it = note.is_object() ? note.find(key) : note.end();
    return it != note.end() && it->is_string() ? it->get<std::string>() : "";
}

// Tries a plain rename first and copies when that fails, as it does between two file systems. In
// the copying branch the source is removed only after the copy call has returned, so an exception
// from the copy leaves the source in place.
void move_entry(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to.parent_path());
    fs::rename(from, to, ec);
    if (!ec) return;
    // symlink_status looks at the link itself, so a link to a folder is not taken for a folder
    // here.
    if (fs::is_directory(fs::symlink_status(from, ec))) {
        if (fs::exists(fs::symlink_status(to, ec))) fs::remove_all(to);
        files::copy_tree(from, to);
        fs::remove_all(from);
    } else {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        fs::remove(from);
    }
}

// Tries "base", then "base-2", "base-3" and so on. A name counts as free only when its note is
// absent too, because a leftover note would be read as describing the new entry. Nothing is
// created here: the name stays free until the caller writes to it.
fs::path free_entry(const std::string& base) {
    fs::path dir = projects::project().trash();
    fs::path to = dir / files::path(base);
    std::error_code ec;
    for (int n = 2; fs::exists(fs::symlink_status(to, ec)) || fs::exists(note_of(to), ec); ++n)
        to = dir / files::path(base + "-" + std::to_string(n));
    return to;
}

}  // namespace trash

namespace {

constexpr const char* NOT_IN_TRASH = "Этого уже нет в корзине";

// A dangling symbolic link counts as present, since the link itself is examined. A path that
// cannot be examined counts as absent instead of throwing.
bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(p, ec));
}

// ---- Entries of the trash folder

struct Entry {
    fs::path path;
    json note;  // null for an entry deleted before notes were kept
};

// Collects the whole listing before returning, so the purge functions can rename and delete
// entries while they walk the result. A trash folder that does not exist gives an empty list
// through the error code. Sorting by path makes the order independent of the file system.
std::vector<Entry> entries() {
    std::vector<Entry> found;
    std::error_code ec;
    fs::path dir = projects::project().trash();
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        std::string name = files::str(e.path().filename());
        // Notes, and what an emptying cut short left, are no entries.
        if (name.ends_with(".json") || name.starts_with(".")) continue;
        // A note that cannot be read or is not a JSON object leaves the note null, which sends the
        // entry to the checks for entries without notes.
        auto note = read_json_file(trash::note_of(e.path()));
        found.push_back({e.path(), note && note->is_object() ? *note : json()});
    }
    std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
    return found;
}

// The entry `id` names, with the kind its note gives (or `legacy` tells for
// an entry without a note); a Conflict when there is none.
Entry entry(const std::string& id, std::string_view kind, bool (*legacy)(const Entry&)) {
    // The id must be one plain name directly inside the trash folder: path separators, drive
    // colons, hidden names and note files are turned away before a path is built from it. Page ids
    // with a slash are handled by restore_page and do not come here.
    if (id.empty() || id.find_first_of("/\\:") != std::string::npos || id == "." || id == ".." || id.starts_with(".") ||
        id.ends_with(".json"))
        throw Conflict(NOT_IN_TRASH);
    Entry e{projects::project().trash() / files::path(id), json()};
    if (!present(e.path)) throw Conflict(NOT_IN_TRASH);
    auto note = read_json_file(trash::note_of(e.path));
    if (note && note->is_object()) e.note = *note;
    // A note decides alone. The legacy test is asked only when there is no note, and a null legacy
    // pointer means that an entry without a note is refused.
    bool fits = e.note.is_null() ? legacy && legacy(e) : trash::note_field(e.note, "kind") == kind;
    if (!fits) throw Conflict(NOT_IN_TRASH);
    return e;
}

// "-2024-03-05_14-07-09" (and a "_02" or "-2" after it) at the end of an
// entry's name: what is before it names what was deleted, the stamp when.
struct Named {
    std::string base, at;
};
// Searches from the end, so when a name holds two stamps the last one wins.
// "intro-2024-03-05_14-07-09_02" gives base "intro" and at "2024-03-05T14:07:09". A name without a
// stamp comes back whole with an empty at.
Named split_stamp(const std::string& name) {
    constexpr std::string_view shape = "-dddd-dd-dd_dd-dd-dd";
    for (std::size_t p = name.size(); p-- > 0;) {
        if (name[p] != '-' || p + shape.size() > name.size()) continue;
        bool fits = true;
        for (std::size_t i = 0; i < shape.size() && fits; ++i) {
            char c = name[p + i];
            fits = shape[i] == 'd' ? c >= '0' && c <= '9' : c == shape[i];
        }
        std::string_view rest = std::string_view(name).substr(p + shape.size());
        // After the stamp there may be nothing, or "_" or "-" followed by digits alone. "-2"
        // passes; "-2b" or a lone "-" does not, and the search goes on to the left.
        if (fits && !rest.empty()) fits = (rest[0] == '_' || rest[0] == '-') && rest.size() > 1 &&
                                          rest.find_first_not_of("0123456789", 1) == std::string_view::npos;
        if (!fits) continue;
        // The shape is 20 characters long with its leading dash, so 19 remain. Positions 10, 13
        // and 16 hold the separators that turn "2024-03-05_14-07-09" into "2024-03-05T14:07:09".
        std::string at = name.substr(p + 1, 19);
        at[10] = 'T';
        at[13] = at[16] = ':';
        return {name.substr(0, p), at};
    }
    return {name, ""};
}
std::string without_stamp(const std::string& name) { return split_stamp(name).base; }
// Empty when the name carries no stamp; such an item sorts after the dated ones in read_trash.
std::string iso_of(const fs::path& p) { return split_stamp(files::str(p.filename())).at; }

void drop_entry(const fs::path& path) {
    // Renamed out of the listing first: an emptying cut short leaves a
    // hidden name, never half an item that looks whole.
    std::error_code ec;
    fs::path gone = path.parent_path() / files::path("." + files::str(path.filename()) + ".purging");
    fs::rename(path, gone, ec);
    // When the rename failed, ec is set and the entry is removed under its own name instead.
    fs::remove_all(ec ? path : gone, ec);
    // The note goes after the item. In the other order, an interruption could leave an item that
    // no longer says what it is.
    fs::remove(trash::note_of(path), ec);
}

// ---- Pages: their history in the trash, the newest version the page
//
// A page deleted before the trash kept them has only its history at its
// old address; it is listed too (its id "{section}/{slug}", which no entry
// name can be) while no page has taken that address.

fs::path newest_version(const fs::path& dir) {
    // Relies on projects::versions listing the oldest first. An empty path means there is no
    // version, and callers must test for it before reading.
    auto all = projects::versions(dir);
    return all.empty() ? fs::path() : all.back();
}

// The version's note replaces the extension, unlike note_of, which appends to the name.
std::string version_at(const fs::path& version) {
    fs::path note = version;
    note.replace_extension(".json");
    auto j = read_json_file(note);
    return j ? trash::note_field(*j, "at") : "";
}

// The map also serves as the set of sections that exist: callers test an id with count or find. A
// section without a title is given its id as title, and a record without an id is left out.
std::map<std::string, std::string> section_titles() {
    std::map<std::string, std::string> titles;
    for (const auto& s : projects::read_sections()) {
        std::string id = trash::note_field(s, "id");
        std::string title = trash::note_field(s, "title");
        if (!id.empty()) titles[id] = title.empty() ? id : title;
    }
    return titles;
}

// The trash folder is shared by the documents of the project, so the note must name the open
// document as well as the kind. An entry without a note yields empty fields and does not match.
bool is_page_entry(const Entry& e) {
    return trash::note_field(e.note, "kind") == "page" && trash::note_field(e.note, "document") == projects::document().id;
}

// A page deleted before the trash kept pages: its history at an address no
// page holds.
struct OldPage {
    std::string section, slug;
    fs::path history;
};
// With titles given, histories under sections that no longer exist are skipped, because
// restore_page would refuse them. purge_pages passes null, so emptying the trash reaches those
// histories as well.
std::vector<OldPage> old_pages(const std::map<std::string, std::string>* titles) {
    std::vector<OldPage> found;
    std::error_code ec;
    for (const auto& s : fs::directory_iterator(projects::P.history(), ec)) {
        std::string section = files::str(s.path().filename());
        if (!projects::slug_ok(section) || !s.is_directory(ec)) continue;
        if (titles && !titles->count(section)) continue;
        for (const auto& p : fs::directory_iterator(s.path(), ec)) {
            std::string slug = files::str(p.path().filename());
            if (!projects::slug_ok(slug) || !p.is_directory(ec)) continue;
            // A page at the address owns the history there, and a history without a version holds
            // no text to bring back. Both are passed over.
            if (present(projects::page_path(section, slug)) || newest_version(p.path()).empty()) continue;
            found.push_back({section, slug, p.path()});
        }
    }
    return found;
}

// The title comes from the newest version, then from the slug. An empty at is replaced by the time
// noted for that version. When the section is gone, its id stands in for its title.
json page_item(const std::string& id, const std::string& section, const std::string& slug, const fs::path& history,
               const std::map<std::string, std::string>& titles, std::string at) {
    fs::path newest = newest_version(history);
    std::string title = trash::note_field(projects::page_meta(newest), "title");
    if (at.empty()) at = version_at(newest);
    auto where = titles.find(section);
    return {{"kind", "page"},
            {"id", id},
            {"title", title.empty() ? slug : title},
            {"where", where == titles.end() ? section : where->second},
            {"at", at},
            {"section", section},
            {"slug", slug},
            {"versions", projects::versions(history).size()}};
}

// An entry whose history has no version is not listed, since restore_page could not rebuild the
// page from it; purge_pages still removes it.
void list_pages(json& items) {
    auto titles = section_titles();
    for (const auto& e : entries())
        if (is_page_entry(e) && !newest_version(e.path).empty())
            items.push_back(page_item(files::str(e.path.filename()), trash::note_field(e.note, "section"),
                                      trash::note_field(e.note, "slug"), e.path, titles, trash::note_field(e.note, "at")));
    for (const auto& d : old_pages(&titles))
        items.push_back(page_item(d.section + "/" + d.slug, d.section, d.slug, d.history, titles, ""));
}

// Carries a recorded deletion on: a version that holds the page as it is,
// the file gone, its history in the trash. Each step finds its own work
// done when run again.
void finish_page_delete(const json& r) {
    fs::path path = projects::page_path(r.at("section").get<std::string>(), r.at("slug").get<std::string>());
    fs::path entry = files::path(r.at("entry").get<std::string>());
    fs::path history = projects::history_dir(path);
    if (present(path)) {
        auto kept = projects::versions(history);
        // The newest version is what restore_page writes back, so it must equal the page before
        // the file goes. Comparing contents also keeps a second run, after a crash before the
        // removal, from adding the same version again.
        if (kept.empty() || files::read_if(kept.back()) != files::read_if(path)) projects::snapshot(path);
        fault::point("page-delete:copied");
        fs::remove(path);
    }
    // The note is written before the move, so the entry does not appear without one: pages have no
    // legacy test in the trash and would not be recognised. A run cut short between the two steps
    // finds no entry yet and repeats both.
    if (is_dir(history) && !present(entry)) {
        trash::write_note(entry, r.at("note"));
        trash::move_entry(history, entry);
    }
}

// Carries a recorded restore on: the page written at its place, its history
// back from the trash, and, when it came back under another address, the
// links that led to it when it was deleted led there.
int finish_page_restore(const json& r) {
    std::string section = r.at("section"), from = r.at("from"), to = r.at("to");
    fs::path target = projects::page_path(section, to);
    // The text comes from the journal record, not from the history, which an earlier run may
    // already have moved. A page already at the target is left as it is.
    if (!present(target)) files::write_whole(target, r.at("text").get<std::string>());
    fault::point("restore:written");
    fs::path history = files::path(r.at("history").get<std::string>());
    // For a page deleted before the trash kept pages, the history already lies at its address, so
    // there is nothing to join and no note to remove.
    if (history != projects::history_dir(target)) {
        projects::join_history(history, target);
        std::error_code ec;
        fs::remove(trash::note_of(history), ec);
    }
    if (from == to) return 0;
    // Only pages that linked here at the time of deletion are changed. A link made since then to
    // the old address means the page that has taken it.
    std::vector<std::string> linked = r.at("linked");
    return projects::retarget_links(section, from, section, to, &linked);
}

// An id with a slash names an old page by its address; any other id names a trash entry. Both
// branches settle section, slug and history, and the rest is shared. All refusals come before the
// journal record is opened, so a refused restore moves nothing.
json restore_page(const std::string& id) {
    std::string section, slug;
    fs::path history;
    std::vector<std::string> linked;
    if (auto slash = id.find('/'); slash != std::string::npos) {
        section = id.substr(0, slash);
        slug = id.substr(slash + 1);
        history = projects::history_dir(projects::page_path(section, slug));
        // Its history lies at its address: a page there now owns it.
        if (present(projects::page_path(section, slug))) throw Conflict(NOT_IN_TRASH);
    } else {
        Entry e = entry(id, "page", nullptr);
        if (!is_page_entry(e)) throw Conflict(NOT_IN_TRASH);
        section = trash::note_field(e.note, "section");
        slug = trash::note_field(e.note, "slug");
        history = e.path;
        if (e.note.contains("linked") && e.note["linked"].is_array())
            for (const auto& l : e.note["linked"])
                if (l.is_string()) linked.push_back(l);
    }
    fs::path path = projects::page_path(section, slug);
    fs::path newest = newest_version(history);
    if (newest.empty()) throw Conflict(NOT_IN_TRASH);
    auto titles = section_titles();
    // The section must exist first, as a page in a folder that no section record names would not
    // be reachable from the document.
    if (!titles.count(section)) throw Conflict("Раздела этой страницы больше нет: сначала верните раздел из корзины");
    std::string to = slug;
    // Only a taken address needs a new slug. The names in use are compared without their
    // extension: "intro.md" takes "intro".
    if (present(path)) {
        std::vector<std::string> taken;
        projects::PageFolder folder(path.parent_path());
        for (const auto& name : folder.names()) taken.push_back(files::str(files::path(name).stem()));
        to = free_slug(slug, taken);
    }
    auto text = files::read_if(newest);
    if (!text) throw std::runtime_error("Не удалось прочитать версию: " + files::str(newest));
    // The section's record can exist while its folder does not, so the folder is made before the
    // page is written.
    fs::create_directories(path.parent_path());
    // The record holds everything finish_page_restore reads, so the restore can be repeated from
    // the journal alone. Its "op" must match the name registered with on_recover in KINDS.
    json record = {{"op", "page-restore"}, {"document", projects::document().id}, {"section", section},
                   {"from", slug},         {"to", to},          {"text", *text},
                   {"history", files::str(history)}, {"linked", linked}};
    projects::journal::Intent intent(record);
    int fixed = finish_page_restore(record);
    intent.done();
    std::string title = trash::note_field(projects::page_meta(projects::page_path(section, to)), "title");
    json answer = {{"ok", true},       {"kind", "page"}, {"id", section + "/" + to}, {"section", section},
                   {"slug", to},       {"title", title.empty() ? to : title}, {"linksFixed", fixed}};
    if (to != slug)
        answer["message"] = "Страница вернулась под адресом «" + to + "»: прежний занят другой страницей";
    return answer;
}

// Takes the open document's pages and those whose document no longer exists. Pages of another
// document that still exists stay for that document's own window.
int purge_pages() {
    int n = 0;
    projects::Project project = projects::project();
    for (const auto& e : entries())
        // Pages of a document that is gone went with it: no window lists them.
        if (is_page_entry(e) ||
            (trash::note_field(e.note, "kind") == "page" && !project.document(trash::note_field(e.note, "document")))) {
            drop_entry(e.path);
            ++n;
        }
    std::error_code ec;
    for (const auto& d : old_pages(nullptr)) n += fs::remove_all(d.history, ec) > 0;
    return n;
}

// ---- Sections: their folder in the trash

bool legacy_section(const Entry& e) {
    std::string prefix = projects::document().id + "-";
    std::string name = files::str(e.path.filename());
    return is_dir(e.path) && name.starts_with(prefix) && !present(e.path / "document.yaml") &&
           without_stamp(name) != name;
}

// The section record an entry brings back.
json section_record(const Entry& e) {
    if (e.note.contains("section") && e.note["section"].is_object()) return e.note["section"];
    std::string id = without_stamp(files::str(e.path.filename())).substr(projects::document().id.size() + 1);
    return {{"id", id}, {"title", id}, {"icon", "book"}, {"blurb", ""}};
}

bool of_open_document(const Entry& e) {
    if (e.note.is_null()) return legacy_section(e);
    return trash::note_field(e.note, "kind") == "section" && trash::note_field(e.note, "document") == projects::document().id;
}

void list_sections(json& items) {
    for (const auto& e : entries()) {
        if (!of_open_document(e)) continue;
        json record = section_record(e);
        std::string at = trash::note_field(e.note, "at");
        items.push_back({{"kind", "section"},
                         {"id", files::str(e.path.filename())},
                         {"title", trash::note_field(record, "title")},
                         {"where", "Раздел документа"},
                         {"at", at.empty() ? iso_of(e.path) : at},
                         {"pages", projects::PageFolder(e.path).names().size()}});
    }
}

// The folder moves first and the section record is written last. Each step checks what is already
// in place, so a run from the journal can continue after a crash at any of them.
void finish_section_restore(const json& r) {
    fs::path from = files::path(r.at("entry").get<std::string>());
    std::string old_id = r.at("from"), id = r.at("to");
    fs::path folder = projects::P.content() / id;
    // An entry that is gone, or a folder already at the target, means an earlier run has made the
    // move.
    if (present(from) && !present(folder)) trash::move_entry(from, folder);
    std::error_code ec;
    fs::remove(trash::note_of(from), ec);
    fault::point("restore-section:moved");
    projects::PageFolder pages(folder);
    // Under its old address nothing has to be led elsewhere. Under a new one, each page brings its
    // history along, has the links to it changed and leaves a redirect.
    if (old_id != id)
        for (const auto& name : pages.names()) {
            std::string slug = files::str(files::path(name).stem());
            // A page of the section now at the old address owns what is
            // there (its history, the links to that address); the others
            // were this page's.
            if (present(projects::P.content() / old_id / name)) continue;
            projects::move_history(projects::P.content() / old_id / name, folder / name);
            projects::retarget_links(old_id, slug, id, slug);
            // Readers who knew the page at its old address are sent on.
            projects::note_move(projects::project(), projects::document().id, old_id + "/" + slug, id + "/" + slug);
        }
    json sections = projects::read_sections();
    // An earlier run may have written the record already; inserting it again would list the
    // section twice.
    for (const auto& s : sections)
        if (trash::note_field(s, "id") == id) return;
    json record = r.at("record");
    // The stored record still carries the old id, which may now belong to another section.
    record["id"] = id;
    // The section returns to its former position as far as the list still reaches: index 5 with
    // three sections left becomes 3, the end.
    std::size_t at = std::min<std::size_t>(r.value("index", sections.size()), sections.size());
    sections.insert(sections.begin() + static_cast<std::ptrdiff_t>(at), record);
    projects::write_sections(sections);
}

json restore_section(const std::string& id) {
    Entry e = entry(id, "section", legacy_section);
    if (!of_open_document(e)) throw Conflict(NOT_IN_TRASH);
    json record = section_record(e);
    std::string old_id = trash::note_field(record, "id");
    // The id becomes a folder name under the content folder, and for an entry without a note it
    // was cut out of a file name, so it is checked before use.
    if (!projects::slug_ok(old_id)) throw Conflict(NOT_IN_TRASH);
    auto titles = section_titles();
    std::string to = old_id;
    // An address is taken when either a section record or anything in the content folder has it.
    // Both sources go into the list for free_slug, since either alone could miss a name.
    if (titles.count(to) || present(projects::P.content() / to)) {
        std::vector<std::string> taken;
        for (const auto& [k, v] : titles) taken.push_back(k);
        std::error_code ec;
        for (const auto& f : fs::directory_iterator(projects::P.content(), ec)) taken.push_back(files::str(f.path().filename()));
        to = free_slug(old_id, taken);
    }
    // Without a remembered index the number of sections is used, which puts the section last.
    json r = {{"op", "section-restore"}, {"document", projects::document().id}, {"entry", files::str(e.path)},
              {"from", old_id},          {"to", to},                            {"record", record},
              {"index", e.note.is_object() ? e.note.value("index", static_cast<int>(titles.size()))
                                              : static_cast<int>(titles.size())}};
    projects::journal::Intent intent(r);
    finish_section_restore(r);
    intent.done();
    json answer = {{"ok", true}, {"kind", "section"}, {"id", to}, {"title", trash::note_field(record, "title")}};
    if (to != old_id)
        answer["message"] = "Раздел вернулся под адресом «" + to + "»: прежний занят другим разделом";
    return answer;
}

// Sections of other documents stay in the trash, as they are not listed in this window either.
int purge_sections() {
    int n = 0;
    for (const auto& e : entries())
        if (of_open_document(e)) {
            drop_entry(e.path);
            ++n;
        }
    return n;
}

// ---- Pictures

bool is_image_entry(const Entry& e) { return trash::note_field(e.note, "kind") == "image"; }

// "id" is the entry's name in the trash, which a restore asks for; "name" is the file name the
// pages use.
void list_images(json& items) {
    for (const auto& e : entries()) {
        if (!is_image_entry(e)) continue;
        items.push_back({{"kind", "image"},
                         {"id", files::str(e.path.filename())},
                         {"title", trash::note_field(e.note, "name")},
                         {"where", "Изображения проекта"},
                         {"at", trash::note_field(e.note, "at")},
                         {"name", trash::note_field(e.note, "name")}});
    }
}

// Serves both directions. A record with a note is a deletion, from the picture folder into the
// trash; one without is a restore, and the note beside the entry is removed at the end.
void finish_image_move(const json& r) {
    fs::path from = files::path(r.at("from").get<std::string>()), to = files::path(r.at("to").get<std::string>());
    // Written before the move, so that the picture does not stand in the trash without a note,
    // where is_image_entry would not know it.
    if (r.contains("note")) trash::write_note(to, r["note"]);
    // Pictures are named by their content: one already at the target is
    // this one.
    if (present(from) && !present(to)) trash::move_entry(from, to);
    std::error_code ec;
    // The source is still here only when the target already held the picture, and then it is a
    // spare copy.
    if (present(from)) fs::remove(from, ec);
    if (!r.contains("note")) fs::remove(trash::note_of(from), ec);
}

json restore_image(const std::string& id) {
    Entry e = entry(id, "image", nullptr);
    std::string name = trash::note_field(e.note, "name");
    fs::path to = projects::P.img() / files::path(name);
    // The name from the note becomes a file name in the picture folder, so it must be a single
    // visible name without separators. No free name is looked for, because finish_image_move
    // treats a picture of the same name as the same picture.
    if (name.empty() || name.starts_with(".") || name.find_first_of("/\\:") != std::string::npos)
        throw Conflict(NOT_IN_TRASH);
    json r = {{"op", "image-move"}, {"from", files::str(e.path)}, {"to", files::str(to)}};
    projects::journal::Intent intent(r);
    finish_image_move(r);
    intent.done();
    return {{"ok", true}, {"kind", "image"}, {"id", name}, {"title", name}};
}

int purge_images() {
    int n = 0;
    for (const auto& e : entries())
        if (is_image_entry(e)) {
            drop_entry(e.path);
            ++n;
        }
    return n;
}

// ---- Documents

bool is_document_entry(const Entry& e) {
    if (!e.note.is_null()) return trash::note_field(e.note, "kind") == "document";
    return is_dir(e.path) && present(e.path / "document.yaml");
}

// An entry whose note gives no id is named by its folder: "guide-2024-03-05_14-07-09" gives
// "guide".
std::string document_id(const Entry& e) {
    std::string id = trash::note_field(e.note, "id");
    return id.empty() ? without_stamp(files::str(e.path.filename())) : id;
}

void list_documents(json& items) {
    for (const auto& e : entries()) {
        if (!is_document_entry(e)) continue;
        std::string title = trash::note_field(e.note, "title");
        std::string at = trash::note_field(e.note, "at");
        items.push_back({{"kind", "document"},
                         {"id", files::str(e.path.filename())},
                         {"title", title.empty() ? document_id(e) : title},
                         {"where", "Документ проекта"},
                         {"at", at.empty() ? iso_of(e.path) : at}});
    }
}

// The document's history travels inside its folder in the trash. The folder is put back first and
// the history is then moved out of it to the project's history folder. A run cut short between the
// two finds the folder in place and goes on with the history.
void finish_document_restore(const json& r) {
    fs::path from = files::path(r.at("entry").get<std::string>()), root = files::path(r.at("root").get<std::string>());
    fs::path history = files::path(r.at("history").get<std::string>());
    if (present(from) && !present(root)) trash::move_entry(from, root);
    std::error_code ec;
    fs::remove(trash::note_of(from), ec);
    fault::point("restore-document:moved");
    fs::path kept = root / ".velkin-history";
    if (is_dir(kept) && !present(history)) trash::move_entry(kept, history);
}

json restore_document(const std::string& id) {
    Entry e = entry(id, "document", is_document_entry);
    projects::Project p = projects::project();
    std::string doc = document_id(e);
    // An id that cannot serve as an address does not stop the restore, as it does for a section;
    // the document comes back as "document" or the next free form of it.
    if (!projects::slug_ok(doc)) doc = "document";
    std::string to = doc;
    // The address must be free among the documents and among the histories. A history already
    // there would keep finish_document_restore from moving this document's own out of its folder.
    if (present(p.documents_dir() / to) || present(p.history() / to)) {
        std::vector<std::string> taken;
        std::error_code ec;
        for (const auto& f : fs::directory_iterator(p.documents_dir(), ec)) taken.push_back(files::str(f.path().filename()));
        for (const auto& f : fs::directory_iterator(p.history(), ec)) taken.push_back(files::str(f.path().filename()));
        to = free_slug(doc, taken);
    }
    json r = {{"op", "document-restore"}, {"entry", files::str(e.path)},
              {"root", files::str(p.documents_dir() / to)}, {"history", files::str(p.history() / to)}};
    projects::journal::Intent intent(r);
    finish_document_restore(r);
    intent.done();
    std::string title = trash::note_field(e.note, "title");
    json answer = {{"ok", true}, {"kind", "document"}, {"id", to}, {"title", title.empty() ? to : title}};
    if (to != doc) answer["message"] = "Документ вернулся под адресом «" + to + "»: прежний занят другим документом";
    return answer;
}

int purge_documents() {
    int n = 0;
    for (const auto& e : entries())
        if (is_document_entry(e)) {
            drop_entry(e.path);
            ++n;
        }
    return n;
}

// Drops the count of changed links, so that the function has the same shape as the other recovery
// handlers.
void recover_page_restore(const json& r) { finish_page_restore(r); }

}  // namespace

// Must be called while the page still exists: its title and the pages linking to it are read here
// and stored in the note, and the links are what a later restore under another address needs. The
// kind and id returned are the pair op_restore_trash takes.
json trash::put_page(const std::string& section, const std::string& slug) {
    fs::path path = projects::page_path(section, slug);
    std::string doc = projects::document().id;
    std::string title = trash::note_field(projects::page_meta(path), "title");
    fs::path entry = free_entry("page-" + timefmt::stamp_now() + "-" + section + "-" + slug);
    json record = {{"op", "page-delete"}, {"document", doc}, {"section", section}, {"slug", slug},
                   {"entry", files::str(entry)},
                   {"note", {{"kind", "page"}, {"document", doc}, {"section", section}, {"slug", slug},
                             {"title", title}, {"linked", projects::linking_pages(section, slug)}}}};
    // The intent is opened before the first change and marked done after the last. The same finish
    // function is registered for recovery, so an interrupted deletion is carried on by the same
    // code.
    projects::journal::Intent intent(record);
    finish_page_delete(record);
    intent.done();
    return {{"kind", "page"}, {"id", files::str(entry.filename())}};
}

namespace {

// Registers the kinds and recovery handlers during static initialisation. && runs the calls from
// left to right, which fixes the order of these four kinds in listing and purging, and a false
// result would skip what follows. Each operation name must equal the "op" its records carry, or
// recovery could not find the handler.
[[maybe_unused]] const bool KINDS =
    trash::add_kind({"page", list_pages, restore_page, purge_pages}) &&
    trash::add_kind({"section", list_sections, restore_section, purge_sections}) &&
    trash::add_kind({"image", list_images, restore_image, purge_images}) &&
    trash::add_kind({"document", list_documents, restore_document, purge_documents}) &&
    projects::journal::on_recover("page-delete", finish_page_delete) &&
    projects::journal::on_recover("page-restore", recover_page_restore) &&
    projects::journal::on_recover("section-restore", finish_section_restore) &&
    projects::journal::on_recover("image-move", finish_image_move) &&
    projects::journal::on_recover("document-restore", finish_document_restore);

// The reference points into the registered vector, so it holds only while no further kind is
// added.
const trash::Kind& kind_named(const std::string& name) {
    for (const auto& k : trash::kinds())
        if (k.name == name) return k;
    throw Conflict(NOT_IN_TRASH);
}

}  // namespace

json read_trash(const json&) {
    json items = json::array();
    for (const auto& k : trash::kinds()) k.list(items);
    // Stamps of the form "2024-03-05T14:07:09" sort by time when compared as text, so the newest
    // comes first and items with no time last. The stable sort keeps items of equal time in the
    // order their kinds listed them.
    std::stable_sort(items.begin(), items.end(), [](const json& a, const json& b) {
        return trash::note_field(a, "at") > trash::note_field(b, "at");
    });
    return {{"items", std::move(items)}};
}

json op_restore_trash(const json& req) {
    return kind_named(request::text(req, "kind")).restore(request::text(req, "id"));
}

json op_empty_trash(const json&) {
    int n = 0;
    // Each kind decides what it removes, so pages and sections of other existing documents remain.
    // The count is of items, and the hidden leftovers cleared below are not added to it.
    for (const auto& k : trash::kinds()) n += k.purge();
    // What an emptying cut short by a crash left under its hidden name.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(projects::project().trash(), ec)) {
        std::string name = files::str(e.path().filename());
        if (name.starts_with(".") && name.ends_with(".purging")) fs::remove_all(e.path(), ec);
    }
    return {{"ok", true}, {"removed", n}};
}

// The picture is moved to the trash through the same journalled step as a restore, only with a
// note in the record. Both refusals come before anything is touched.
json op_delete_image(const json& req) {
    std::string name = request::text(req, "name");
    fs::path from;
    // The name is compared with the pictures found in the folder and not joined into a path, so a
    // name that is not among them ends in the Conflict below.
    for (const auto& f : projects::source_images(projects::P.img()))
        if (files::str(f.filename()) == name) from = f;
    if (from.empty()) throw Conflict("Такого изображения в проекте нет");
    auto usage = projects::image_usage(projects::project().root);
    auto used = usage.find(name);
    // Use is counted over the whole project, as any of its documents may show the picture. "force"
    // lets the deletion go ahead all the same.
    if (used != usage.end() && used->second > 0 && !request::flag(req, "force")) {
        Conflict busy("Изображение стоит на страницах проекта (" + std::to_string(used->second) +
                      "). Там оно пропадёт, пока его не вернут из корзины.");
        // The reason sets this refusal apart from the missing picture above, so a caller can tell
        // that sending "force" would help.
        busy.reason = "used";
        throw busy;
    }
    // The original name, extension included, ends the entry's name, but a restore takes the name
    // from the note.
    fs::path to = trash::free_entry("image-" + timefmt::stamp_now() + "-" + name);
    json r = {{"op", "image-move"}, {"from", files::str(from)}, {"to", files::str(to)},
              {"note", {{"kind", "image"}, {"name", name}}}};
    projects::journal::Intent intent(r);
    finish_image_move(r);
    intent.done();
    return {{"ok", true}, {"item", {{"kind", "image"}, {"id", files::str(to.filename())}}}};
}

}  // namespace velkin::editor
