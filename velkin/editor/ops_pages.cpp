// The editor's write routes for the structure of the open document: pages
// created, renamed, moved, deleted and renumbered, sections created, changed,
// deleted and reordered. Page files go through page_path, header edits,
// history and links through the pages module; nothing here reads or writes
// page bodies.
// REQUIRES: workspace LOCK held (the request scope).
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "velkin/blocks/blocks.h"
#include "velkin/editor/editor.h"
#include "velkin/editor/request.h"
#include "velkin/editor/trash.h"
#include "velkin/util/conflict.h"
#include "velkin/editor/internal.h"
#include "velkin/projects/pages.h"
#include "velkin/projects/slug.h"
#include "velkin/projects/workspace.h"
#include "velkin/util/conflict.h"
#include "velkin/projects/journal.h"
#include "velkin/projects/moves.h"
#include "velkin/util/fault.h"
#include "velkin/util/files.h"
#include "velkin/util/time.h"
#include "velkin/util/utf8.h"

namespace velkin::editor {

namespace {

constexpr const char* SECTION_NOT_FOUND = "Раздел не найден";
constexpr const char* PAGE_NOT_FOUND = "Страница не найдена";

std::string section_of(const json& record) {
    const json* id = request::find(record, "id");
    return id && id->is_string() ? id->get<std::string>() : "";
}

bool listed(const json& sections, std::string_view id) {
    for (const auto& s : sections)
        if (section_of(s) == id) return true;
    return false;
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// ---- Moves and deletions that a crash must not leave half done

// Carries a recorded move on from wherever it stopped: the page at its new
// place, the old file gone, its history along, every link to it repaired.
// Each step finds its own work done when run again.
int finish_move(const json& r) {
    std::string from_section = r.at("from").at("section"), from_slug = r.at("from").at("slug");
    std::string to_section = r.at("to").at("section"), to_slug = r.at("to").at("slug");
    fs::path from = projects::page_path(from_section, from_slug);
    fs::path to = projects::page_path(to_section, to_slug);
    if (is_file(from)) {
        files::write_whole(to, r.at("text").get<std::string>());
        fault::point("move:written");
        fs::remove(from);
    }
    projects::move_history(from, to);
    fault::point("move:history");
    // Readers may know the old address: the next build leaves a page there.
    projects::note_move(projects::project(), r.at("document").get<std::string>(), from_section + "/" + from_slug,
                        to_section + "/" + to_slug);
    return projects::retarget_links(from_section, from_slug, to_section, to_slug);
}

// A section's folder goes to the trash whole (attachments and notes kept
// beside the pages are the writer's too), then its record leaves the list.
void finish_section_delete(const json& r) {
    std::string id = r.at("id");
    fs::path folder = projects::P.content() / id;
    fs::path to = files::path(r.at("trash").get<std::string>());
    std::error_code ec;
    auto status = fs::symlink_status(folder, ec);
    if (fs::is_symlink(status)) {
        // The folder it names belongs elsewhere; only our name for it goes.
        fs::remove(folder);
    } else if (fs::is_directory(status)) {
        // The note says what the entry is, so the trash can list and bring it back.
        if (r.contains("note")) trash::write_note(to, r["note"]);
        // What a copy cut short by a crash left in the trash is made again.
        if (fs::exists(fs::symlink_status(to, ec))) fs::remove_all(to);
        fs::rename(folder, to, ec);
        if (ec) {
            // The trash lies on another file system (a linked project folder).
            files::copy_tree(folder, to);
            fs::remove_all(folder);
        }
    } else if (r.contains("note") && !fs::exists(fs::symlink_status(to, ec))) {
        // A section without a folder still comes back: its entry holds no page.
        trash::write_note(to, r["note"]);
        fs::create_directories(to);
    }
    fault::point("section-delete:trashed");
    json kept = json::array();
    for (const auto& s : projects::read_sections())
        if (section_of(s) != id) kept.push_back(s);
    projects::write_sections(kept);
}

void recover_move(const json& r) { finish_move(r); }
[[maybe_unused]] const bool FINISHERS = projects::journal::on_recover("move", recover_move) &&
                       projects::journal::on_recover("section-delete", finish_section_delete);

// ---- Section fields

// A page's title, folded to one line: the header holds one line per key.
std::string page_title(const json& req) { return blocks::one_line(request::trimmed(req, "title")); }

}  // namespace

std::string section_id(const json& value) {
    std::string text;
    if (value.is_string())
        text = value.get<std::string>();
    else if (value.is_number_integer())
        text = blocks::text_form(value);
    else if (!value.is_null())
        throw Conflict("Недопустимый адрес раздела");
    text = std::string(utf8::trim(text));
    if (!projects::slug_ok(text)) throw Conflict("Недопустимый адрес раздела");
    return text;
}

std::string free_slug(std::string_view title, const std::vector<std::string>& taken, std::string_view fallback) {
    std::set<std::string, std::less<>> used(taken.begin(), taken.end());
    std::string base = projects::slugify(title, fallback);
    if (!used.count(base)) return base;
    for (int n = 2;; ++n) {
        std::string tail = "-" + std::to_string(n);
        // Slugs are ASCII, so characters are bytes here.
        std::string_view head = std::string_view(base).substr(0, projects::MAX_SLUG - tail.size());
        while (!head.empty() && head.front() == '-') head.remove_prefix(1);
        while (!head.empty() && head.back() == '-') head.remove_suffix(1);
        std::string candidate = std::string(head) + tail;
        if (!used.count(candidate)) return candidate;
    }
}

json op_create_page(const json& req) {
    std::string title = page_title(req);
    if (title.empty()) throw Conflict("Не указано название страницы");
    std::string section = request::name(req, "section");
    std::string slug = request::optional_name(req, "slug");
    if (slug.empty()) slug = projects::slugify(title, "page");
    fs::path path = projects::page_path(section, slug);
    // A page in a folder the section list does not name shows nowhere.
    if (!listed(projects::read_sections(), section)) throw Conflict(SECTION_NOT_FOUND);
    std::error_code ec;
    if (fs::exists(path, ec)) throw Conflict("Страница «" + title + "» в этом разделе уже есть");
    std::string body;
    if (std::string id = request::optional_name(req, "template"); !id.empty()) {
        auto chosen = projects::find_template(id);
        if (!chosen) throw Conflict("Шаблон не найден");
        body = chosen->body;
    }
    long long order = projects::next_order(section);
    std::string summary = blocks::one_line(request::trimmed(req, "summary"));
    files::write_whole(path, "---\ntitle: " + blocks::quote_meta(title) + "\nsummary: " +
                                 blocks::quote_meta(summary) + "\norder: " + std::to_string(order) +
                                 "\n---\n\n" + body);
    return json{{"ok", true}, {"section", section}, {"slug", slug}};
}

json op_rename_page(const json& req) {
    std::string section = request::name(req, "section");
    std::string slug = request::name(req, "slug");
    fs::path path = projects::page_path(section, slug);
    if (!is_file(path)) throw Conflict(PAGE_NOT_FOUND);

    std::string new_section = request::optional_name(req, "newSection");
    if (new_section.empty()) new_section = section;
    // Pages name a fragment by its file name: a new name would leave them
    // naming nothing. A title is changed on the fragment's own page.
    if (projects::shared_dir(section) || projects::shared_dir(new_section))
        throw Conflict("Фрагмент или шаблон нельзя переименовать или перенести в раздел");
    std::string title = page_title(req);
    std::string new_slug = request::optional_name(req, "newSlug");
    if (new_slug.empty()) new_slug = title.empty() ? slug : projects::slugify(title, "page");
    fs::path target = projects::page_path(new_section, new_slug);
    bool section_changes = new_section != section;
    if (section_changes && !listed(projects::read_sections(), new_section)) throw Conflict(SECTION_NOT_FOUND);

    std::string text = files::read(path);
    if (!title.empty()) text = projects::set_front(text, "title", blocks::quote_meta(title));
    if (section_changes) text = projects::set_front(text, "order", std::to_string(projects::next_order(new_section)));
    bool moves = target != path;
    std::error_code ec;
    if (moves && fs::exists(target, ec)) throw Conflict("В этом разделе уже есть страница с таким адресом");

    projects::snapshot(path);
    if (!moves) {
        files::write_whole(target, text);
        return json{{"ok", true}, {"section", new_section}, {"slug", new_slug}, {"linksFixed", 0}};
    }
    json record = {{"op", "move"},
                   {"document", projects::document().id},
                   {"from", {{"section", section}, {"slug", slug}}},
                   {"to", {{"section", new_section}, {"slug", new_slug}}},
                   {"text", text}};
    projects::journal::Intent intent(record);
    fault::point("move:recorded");
    int fixed = finish_move(record);
    intent.done();
    return json{{"ok", true}, {"section", new_section}, {"slug", new_slug}, {"linksFixed", fixed}};
}

json op_delete_page(const json& req) {
    std::string section = request::name(req, "section");
    if (section == projects::FRAGMENTS) return op_delete_fragment(req);
    if (section == projects::TEMPLATES) return op_delete_template(req);
    std::string slug = request::name(req, "slug");
    fs::path path = projects::page_path(section, slug);
    if (!is_file(path)) throw Conflict(PAGE_NOT_FOUND);
    auto refs = projects::incoming_links(section, slug);
    if (!refs.empty() && !request::flag(req, "force")) {
        std::string titles;
        for (const auto& t : refs) titles += (titles.empty() ? "" : ", ") + t;
        // The reason lets the window ask for a confirmation without reading the sentence.
        Conflict linked("На страницу ссылаются: " + titles + ". Уберите ссылки или подтвердите удаление.");
        linked.reason = "linked";
        throw linked;
    }
    return json{{"ok", true}, {"item", trash::put_page(section, slug)}};
}

json op_reorder(const json& req) {
    std::string section = request::name(req, "section");
    const json* slugs = request::find(req, "slugs");
    if (!slugs || !slugs->is_array()) throw std::invalid_argument("В запросе нет списка «slugs»");
    // Every name is tested before the first page is renumbered.
    std::vector<fs::path> paths;
    for (const auto& s : *slugs) {
        if (!s.is_string()) throw Conflict("Недопустимое имя страницы или раздела");
        paths.push_back(projects::page_path(section, s.get<std::string>()));
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!is_file(paths[i])) continue;
        std::string text = files::read(paths[i]);
        std::string changed = projects::set_front(text, "order", std::to_string((i + 1) * 10));
        if (changed != text) files::write_whole(paths[i], changed);
    }
    return json{{"ok", true}};
}

json op_create_section(const json& req) {
    std::string title = request::trimmed(req, "title");
    if (title.empty()) throw Conflict("Не указано название раздела");
    const json* id_given = request::find(req, "id");
    std::string id = request::given(id_given) ? section_id(*id_given) : section_id(projects::slugify(title, "page"));
    json sections = projects::read_sections();
    if (listed(sections, id)) throw Conflict("Раздел с таким адресом уже есть");
    std::string icon = request::trimmed(req, "icon");
    sections.push_back(json{{"id", id},
                            {"title", title},
                            {"icon", icon.empty() ? "book" : icon},
                            {"blurb", request::trimmed(req, "blurb")}});
    fs::path folder = projects::P.content() / id;
    std::error_code ec;
    bool made = !fs::exists(fs::symlink_status(folder, ec));
    fs::create_directories(folder);
    try {
        projects::write_sections(sections);
    } catch (...) {
        // A section the list does not name is no section: its folder goes too.
        if (made) fs::remove(folder, ec);
        throw;
    }
    return json{{"ok", true}, {"id", id}};
}

json op_update_section(const json& req) {
    const json* id_value = request::find(req, "id");
    std::string id = section_id(id_value ? *id_value : json());
    json sections = projects::read_sections();
    json* record = nullptr;
    for (auto& s : sections)
        if (section_of(s) == id) {
            record = &s;
            break;
        }
    if (!record) throw Conflict(SECTION_NOT_FOUND);
    json changes = json::object();
    for (const char* key : {"title", "icon", "blurb"}) {
        // A section's fields are text in every reader of sections.json: a
        // field sent as null is refused rather than taken as "leave alone".
        const json* v = request::find(req, key);
        if (!v) continue;
        std::string text(utf8::trim(request::text_of(*v, key)));
        if (std::string_view(key) == "title" && text.empty()) throw Conflict("Не указано название раздела");
        if (std::string_view(key) == "icon" && text.empty()) text = "book";
        changes[key] = text;
    }
    for (auto it = changes.begin(); it != changes.end(); ++it) (*record)[it.key()] = it.value();
    projects::write_sections(sections);
    return json{{"ok", true}};
}

json op_delete_section(const json& req) {
    const json* id_value = request::find(req, "id");
    std::string id = section_id(id_value ? *id_value : json());
    fs::path folder = projects::P.content() / id;
    std::error_code ec;
    auto status = fs::symlink_status(folder, ec);
    if (!fs::is_symlink(status) && fs::is_directory(status)) {
        projects::PageFolder pages(folder);
        if (!pages.names().empty() && !request::flag(req, "force")) {
            Conflict full("В разделе есть страницы (" + std::to_string(pages.names().size()) +
                          "). Сначала перенесите или удалите их.");
            full.reason = "has-pages";
            throw full;
        }
        // A page that is a link to a file outside the content folder is not
        // the document's: its text is not copied into the history.
        for (const auto& name : pages.names())
            if (projects::resolve_inside(projects::P.content(), files::path(id) / name)) projects::snapshot(folder / name);
    }
    fs::path trash = projects::project().trash();
    std::string base = projects::document().id + "-" + id + "-" + timefmt::stamp_now();
    fs::path to = trash / base;
    for (int n = 2; fs::exists(to, ec); ++n) to = trash / (base + "-" + std::to_string(n));
    json sections = projects::read_sections();
    json listed_as = {{"id", id}, {"title", id}, {"icon", "book"}, {"blurb", ""}};
    int index = static_cast<int>(sections.size());
    for (std::size_t i = 0; i < sections.size(); ++i)
        if (section_of(sections[i]) == id) {
            listed_as = sections[i];
            index = static_cast<int>(i);
            break;
        }
    json record = {{"op", "section-delete"}, {"document", projects::document().id}, {"id", id},
                   {"trash", files::str(to)},
                   {"note", {{"kind", "section"}, {"document", projects::document().id}, {"section", listed_as},
                             {"index", index}}}};
    projects::journal::Intent intent(record);
    finish_section_delete(record);
    intent.done();
    return json{{"ok", true}, {"item", {{"kind", "section"}, {"id", to.filename().string()}}}};
}

json op_reorder_sections(const json& req) {
    const json* ids = request::find(req, "ids");
    if (!ids || !ids->is_array()) throw std::invalid_argument("В запросе нет списка «ids»");
    json sections = projects::read_sections();
    std::vector<bool> placed(sections.size(), false);
    json out = json::array();
    std::set<std::string> named;
    for (const auto& id : *ids) {
        if (!id.is_string() || !named.insert(id.get<std::string>()).second) continue;
        for (std::size_t i = 0; i < sections.size(); ++i)
            if (!placed[i] && section_of(sections[i]) == id) {
                placed[i] = true;
                out.push_back(sections[i]);
            }
    }
    for (std::size_t i = 0; i < sections.size(); ++i)
        if (!placed[i]) out.push_back(sections[i]);
    projects::write_sections(out);
    return json{{"ok", true}};
}

}  // namespace velkin::editor
