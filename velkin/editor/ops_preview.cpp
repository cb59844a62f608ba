// The live preview of the page being written: the window's unsaved blocks
// rendered as the site would show them, and the addresses that page asks for
// (its styles, pictures and neighbours) answered under /live/ from the
// project, so that nothing waits for a build.
// REQUIRES: workspace LOCK held (the request scope).
#include <optional>
#include <string>

#include "velkin/editor/editor.h"
#include "velkin/editor/internal.h"
#include "velkin/editor/request.h"
#include "velkin/editor/serving.h"
#include "velkin/projects/pages.h"
#include "velkin/projects/slug.h"
#include "velkin/projects/workspace.h"
#include "velkin/site/preview.h"
#include "velkin/util/conflict.h"
#include "velkin/util/files.h"

namespace velkin::editor {

namespace {

constexpr const char* NOT_FOUND = "Страница не найдена";
// What a page of someone else's document may do in the editor's origin: run
// the theme's scripts in a sandbox of its own, nothing more.
constexpr const char* LIVE_POLICY = "sandbox allow-scripts";

double seconds(long long ns) { return static_cast<double>(ns) / 1e9; }

std::string base_of(const projects::Document& doc, std::string_view section) {
    return "/live/" + doc.id + "/" + std::string(section) + "/";
}

std::optional<projects::Document> document_named(std::string_view id) {
    if (!projects::slug_ok(id)) return std::nullopt;
    if (!projects::has_project()) throw Conflict("Проект документации не открыт");
    for (auto& d : projects::project().documents())
        if (d.id == id) return d;
    return std::nullopt;
}

Answer html_answer(std::string body) {
    Answer a;
    a.type = "text/html; charset=utf-8";
    a.body = std::move(body);
    a.policy = LIVE_POLICY;
    return a;
}

}  // namespace

json op_preview(const json& req) {
    std::string section = request::name(req, "section"), slug = request::name(req, "slug");
    fs::path path = projects::page_path(section, slug);
    auto earlier = projects::read_page_text(path);
    if (!earlier) throw Conflict(NOT_FOUND);
    std::optional<std::string> text;
    if (req.contains("blocks")) text = model_text(req, *earlier);
    projects::Document doc = projects::document();
    auto shown = site::preview_page(doc, section, slug, text, base_of(doc, section));
    if (!shown) throw Conflict(NOT_FOUND);
    json issues = json::array();
    for (const auto& i : shown->issues) issues.push_back(site::to_json(i));
    // The site folder is made anew by every build (files kept from the
    // previous site may keep their old times), so its own time is the build's.
    files::Stat built = files::stat(doc.out());
    files::Stat changed = files::stat(path);
    return json{{"html", std::move(shown->html)},
                {"content", std::move(shown->content)},
                {"issues", std::move(issues)},
                {"builtAt", built.type == files::Stat::Type::folder ? seconds(built.mtime_ns) : 0.0},
                {"changedAt", seconds(changed.mtime_ns)}};
}

Answer live_file(const std::string& rest) {
    if (rest.find('\0') != std::string::npos) return error_page(404, "Not found");
    auto slash = rest.find('/');
    if (slash == std::string::npos) return error_page(404, "Not found");
    auto doc = document_named(rest.substr(0, slash));
    if (!doc) return error_page(404, "Not found");
    std::string inner = rest.substr(slash + 1);
    auto cut = inner.find('/');
    if (cut == std::string::npos) return error_page(404, "Not found");
    std::string folder = inner.substr(0, cut), name = inner.substr(cut + 1);
    if (folder == "img") {
        // Pictures come from other people's documents and Word files: shown, never run.
        return send_file(projects::resolve_inside(doc->project.images(), name), false,
                         "sandbox; default-src 'none'; img-src 'self' data:; style-src 'unsafe-inline'");
    }
    if (folder == "assets") {
        auto asset = site::preview_asset(*doc, name);
        if (!asset) return error_page(404, "Not found");
        Answer a;
        a.type = asset->type;
        a.body = std::move(asset->body);
        a.policy = LIVE_POLICY;
        // Every redraw of the preview asks for the styles and scripts again;
        // a theme changed in the settings shows within these seconds.
        a.cache = "private, max-age=10";
        return a;
    }
    constexpr std::string_view HTML = ".html";
    if (name.size() <= HTML.size() || !name.ends_with(HTML) || !projects::slug_ok(folder))
        return error_page(404, "Not found");
    std::string slug = name.substr(0, name.size() - HTML.size());
    if (!projects::slug_ok(slug)) return error_page(404, "Not found");
    auto shown = site::preview_page(*doc, folder, slug, std::nullopt, base_of(*doc, folder));
    if (!shown) return error_page(404, "Not found");
    return html_answer(std::move(shown->html));
}

}  // namespace velkin::editor
