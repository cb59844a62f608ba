// The editor's routes for what the project's documents share: fragments
// (listed, made, deleted) and page templates (listed, made from a page or
// from nothing, deleted), and their two kinds of the trash: a deleted one is
// its history, moved into the project's trash folder as a deleted page's is.
// Reading, saving and history of both go through the page routes with the
// section names of projects/fragments.h.
// REQUIRES: workspace LOCK held (the request scope).
#include <algorithm>
#include <string>
#include <vector>

#include "velkin/blocks/blocks.h"
#include "velkin/editor/editor.h"
#include "velkin/editor/internal.h"
#include "velkin/editor/request.h"
#include "velkin/editor/trash.h"
#include "velkin/projects/fragments.h"
#include "velkin/projects/journal.h"
#include "velkin/projects/pages.h"
#include "velkin/projects/slug.h"
#include "velkin/projects/workspace.h"
#include "velkin/util/conflict.h"
#include "velkin/util/fault.h"
#include "velkin/util/files.h"
#include "velkin/util/time.h"

namespace velkin::editor {

namespace {

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

std::vector<std::string> taken(std::string_view section) {
    std::vector<std::string> out;
    for (const auto& row : projects::list_shared(section)) out.push_back(row["slug"].get<std::string>());
    return out;
}

// A new file of the folder, named from its title, holding `body`. Answers its slug.
std::string create_shared(std::string_view section, const std::string& title, const std::string& summary,
                          const std::string& body, std::string_view fallback) {
    std::string slug = free_slug(title, taken(section), fallback);
    fs::path path = projects::page_path(section, slug);
    fs::create_directories(path.parent_path());
    std::string head = "---\ntitle: " + blocks::quote_meta(title) + "\n";
    if (!summary.empty()) head += "summary: " + blocks::quote_meta(summary) + "\n";
    files::write_whole(path, head + "---\n\n" + body);
    return slug;
}

std::string title_of(const json& req, const char* missing) {
    std::string title = blocks::one_line(request::trimmed(req, "title"));
    if (title.empty()) throw Conflict(missing);
    return title;
}

// ---- In the trash

constexpr const char* NOT_IN_TRASH = "Этого уже нет в корзине";

// The trash kind of a section name, and back.
std::string kind_of(std::string_view section) { return section == projects::FRAGMENTS ? "fragment" : "template"; }
std::string_view section_of_kind(std::string_view kind) {
    return kind == "fragment" ? projects::FRAGMENTS : projects::TEMPLATES;
}

// Carries a recorded deletion on: a version that holds the file as it is,
// the file gone, its history in the trash. Each step finds its own work done
// when run again.
void finish_shared_delete(const json& r) {
    fs::path path = projects::page_path(r.at("section").get<std::string>(), r.at("slug").get<std::string>());
    fs::path entry = files::path(r.at("entry").get<std::string>());
    fs::path history = projects::history_dir(path);
    std::error_code ec;
    if (fs::exists(path, ec)) {
        auto kept = projects::versions(history);
        if (kept.empty() || files::read_if(kept.back()) != files::read_if(path)) projects::snapshot(path);
        fault::point("shared-delete:copied");
        fs::remove(path);
    }
    if (fs::is_directory(history, ec) && !fs::exists(entry, ec)) {
        trash::write_note(entry, r.at("note"));
        trash::move_entry(history, entry);
    }
}

json delete_shared(std::string_view section, const std::string& slug, const char* missing) {
    fs::path path = projects::page_path(section, slug);
    if (!is_file(path)) throw Conflict(missing);
    std::string kind = kind_of(section);
    std::string title = blocks::one_line(projects::page_meta(path).value("title", ""));
    fs::path entry = trash::free_entry(kind + "-" + timefmt::stamp_now() + "-" + slug);
    json record = {{"op", "shared-delete"}, {"section", section}, {"slug", slug}, {"entry", files::str(entry)},
                   {"note", {{"kind", kind}, {"slug", slug}, {"title", title.empty() ? slug : title}}}};
    projects::journal::Intent intent(record);
    finish_shared_delete(record);
    intent.done();
    return {{"kind", kind}, {"id", files::str(entry.filename())}};
}

// The entries of the trash folder of one kind: path and note.
std::vector<std::pair<fs::path, json>> trashed(std::string_view kind) {
    std::vector<std::pair<fs::path, json>> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(projects::project().trash(), ec)) {
        std::string name = files::str(e.path().filename());
        if (name.ends_with(".json") || name.starts_with(".")) continue;
        auto note = read_json_file(trash::note_of(e.path()));
        if (note && note->is_object() && trash::note_field(*note, "kind") == kind) found.emplace_back(e.path(), *note);
    }
    std::sort(found.begin(), found.end());
    return found;
}

template <const char* KIND>
void list_kind(json& items) {
    std::string_view section = section_of_kind(KIND);
    for (const auto& [path, note] : trashed(KIND)) {
        auto kept = projects::versions(path);
        if (kept.empty()) continue;
        items.push_back({{"kind", KIND},
                         {"id", files::str(path.filename())},
                         {"title", trash::note_field(note, "title")},
                         {"where", section == projects::FRAGMENTS ? "Фрагменты" : "Шаблоны страниц"},
                         {"at", trash::note_field(note, "at")},
                         {"slug", trash::note_field(note, "slug")},
                         {"versions", kept.size()}});
    }
}

// Carries a recorded restore on: the file written under its name, its
// history back from the trash.
void finish_shared_restore(const json& r) {
    fs::path target = projects::page_path(r.at("section").get<std::string>(), r.at("to").get<std::string>());
    std::error_code ec;
    if (!fs::exists(target, ec)) {
        fs::create_directories(target.parent_path());
        files::write_whole(target, r.at("text").get<std::string>());
    }
    fault::point("shared-restore:written");
    fs::path history = files::path(r.at("history").get<std::string>());
    if (fs::is_directory(history, ec)) {
        projects::join_history(history, target);
        fs::remove(trash::note_of(history), ec);
    }
}

template <const char* KIND>
json restore_kind(const std::string& id) {
    if (id.empty() || id.find_first_of("/\\:") != std::string::npos || id.starts_with(".") || id.ends_with(".json"))
        throw Conflict(NOT_IN_TRASH);
    fs::path entry = projects::project().trash() / files::path(id);
    auto note = read_json_file(trash::note_of(entry));
    std::error_code ec;
    if (!fs::is_directory(entry, ec) || !note || !note->is_object() || trash::note_field(*note, "kind") != KIND)
        throw Conflict(NOT_IN_TRASH);
    auto kept = projects::versions(entry);
    if (kept.empty()) throw Conflict(NOT_IN_TRASH);
    std::string_view section = section_of_kind(KIND);
    std::string slug = trash::note_field(*note, "slug");
    if (!projects::slug_ok(slug)) throw Conflict(NOT_IN_TRASH);
    // Pages name a fragment by its file name: one made since under the same
    // name keeps it, and the one brought back takes a free name.
    std::string to = is_file(projects::page_path(section, slug)) ? free_slug(slug, taken(section)) : slug;
    auto text = files::read_if(kept.back());
    if (!text) throw std::runtime_error("Не удалось прочитать версию: " + files::str(kept.back()));
    json record = {{"op", "shared-restore"}, {"section", section}, {"to", to},
                   {"text", *text},          {"history", files::str(entry)}};
    projects::journal::Intent intent(record);
    finish_shared_restore(record);
    intent.done();
    json answer = {{"ok", true}, {"kind", KIND}, {"id", to}, {"section", section}, {"slug", to},
                   {"title", trash::note_field(*note, "title")}};
    if (to != slug)
        answer["message"] = std::string(section == projects::FRAGMENTS ? "Фрагмент" : "Шаблон") +
                            " вернулся под именем «" + to + "»: прежнее занято";
    return answer;
}

template <const char* KIND>
int purge_kind() {
    int n = 0;
    for (const auto& [path, note] : trashed(KIND)) {
        std::error_code ec;
        // Renamed out of the listing first, as every entry is emptied.
        fs::path gone = path.parent_path() / files::path("." + files::str(path.filename()) + ".purging");
        fs::rename(path, gone, ec);
        fs::remove_all(ec ? path : gone, ec);
        fs::remove(trash::note_of(path), ec);
        ++n;
    }
    return n;
}

constexpr char FRAGMENT_KIND[] = "fragment";
constexpr char TEMPLATE_KIND[] = "template";

[[maybe_unused]] const bool KINDS =
    trash::add_kind({FRAGMENT_KIND, list_kind<FRAGMENT_KIND>, restore_kind<FRAGMENT_KIND>, purge_kind<FRAGMENT_KIND>}) &&
    trash::add_kind({TEMPLATE_KIND, list_kind<TEMPLATE_KIND>, restore_kind<TEMPLATE_KIND>, purge_kind<TEMPLATE_KIND>}) &&
    projects::journal::on_recover("shared-delete", finish_shared_delete) &&
    projects::journal::on_recover("shared-restore", finish_shared_restore);

}  // namespace

json read_shared(const json&) {
    json templates = json::array();
    for (const auto& t : projects::builtin_templates())
        templates.push_back({{"id", t.id}, {"title", t.title}, {"summary", t.summary}, {"builtin", true}});
    for (const auto& row : projects::list_shared(projects::TEMPLATES))
        templates.push_back({{"id", row["slug"]}, {"slug", row["slug"]}, {"title", row["title"]},
                             {"summary", row["summary"]}, {"builtin", false}});
    return {{"fragments", projects::list_shared(projects::FRAGMENTS)}, {"templates", std::move(templates)}};
}

json op_create_fragment(const json& req) {
    std::string title = title_of(req, "Не указано название фрагмента");
    std::string body;
    if (const json* given = request::find(req, "blocks"); request::given(given))
        body = blocks::serialize(json::object(), blocks::blocks_from_json(check_blocks(*given, "")));
    std::string slug = create_shared(projects::FRAGMENTS, title, "", body, "fragment");
    return json{{"ok", true}, {"section", projects::FRAGMENTS}, {"slug", slug}};
}

json op_delete_fragment(const json& req) {
    std::string slug = request::name(req, "slug");
    fs::path path = projects::page_path(projects::FRAGMENTS, slug);
    if (!is_file(path)) throw Conflict("Фрагмент не найден");
    auto users = projects::pages_using_fragment(slug);
    if (!users.empty() && !request::flag(req, "force")) {
        std::string titles;
        for (const auto& t : users) titles += (titles.empty() ? "" : ", ") + t;
        // As for a linked page: the reason lets the window ask without reading the sentence.
        Conflict used("Фрагмент вставлен в страницы: " + titles +
                      ". Уберите его из страниц или подтвердите удаление.");
        used.reason = "used";
        throw used;
    }
    return json{{"ok", true}, {"item", delete_shared(projects::FRAGMENTS, slug, "Фрагмент не найден")}};
}

json op_create_template(const json& req) {
    std::string title = title_of(req, "Не указано название шаблона");
    std::string body;
    if (request::given(request::find(req, "slug"))) {
        // The page's text as it is on disk, without its header: the new
        // page gets a title and an order of its own.
        fs::path page = projects::page_path(request::name(req, "section"), request::name(req, "slug"));
        auto text = projects::read_page_text(page);
        if (!text) throw Conflict("Страница не найдена");
        body = blocks::split_front(*text).second;
        body.erase(0, std::min(body.size(), body.find_first_not_of('\n')));
    }
    std::string slug = create_shared(projects::TEMPLATES, title, blocks::one_line(request::trimmed(req, "summary")),
                                     body, "template");
    return json{{"ok", true}, {"section", projects::TEMPLATES}, {"slug", slug}};
}

json op_delete_template(const json& req) {
    return json{{"ok", true}, {"item", delete_shared(projects::TEMPLATES, request::name(req, "slug"), "Шаблон не найден")}};
}

}  // namespace velkin::editor
