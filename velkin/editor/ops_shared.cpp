// The editor's routes for what the project's documents share: fragments
// (listed, made, deleted) and page templates (listed, made from a page or
// from nothing, deleted). Reading, saving and history of both go through the
// page routes with the section names of projects/fragments.h.
// REQUIRES: workspace LOCK held (the request scope).
#include <algorithm>
#include <string>
#include <vector>

#include "velkin/blocks/blocks.h"
#include "velkin/editor/editor.h"
#include "velkin/editor/internal.h"
#include "velkin/editor/request.h"
#include "velkin/projects/fragments.h"
#include "velkin/projects/pages.h"
#include "velkin/projects/workspace.h"
#include "velkin/util/conflict.h"
#include "velkin/util/files.h"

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

void delete_shared(std::string_view section, const std::string& slug, const char* missing) {
    fs::path path = projects::page_path(section, slug);
    if (!is_file(path)) throw Conflict(missing);
    // The versions stay in the history, so a deleted one can be brought back.
    projects::snapshot(path);
    fs::remove(path);
}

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
    delete_shared(projects::FRAGMENTS, slug, "Фрагмент не найден");
    return json{{"ok", true}};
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
    delete_shared(projects::TEMPLATES, request::name(req, "slug"), "Шаблон не найден");
    return json{{"ok", true}};
}

}  // namespace velkin::editor
