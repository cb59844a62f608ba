// /api/redirects: the old addresses the next publication leaves a page at,
// for every ready document of the window's project, so that the writer sees
// before publishing where readers' bookmarks will lead.
// REQUIRES: workspace LOCK held (the request scope).
#include "velkin/editor/editor.h"
#include "velkin/projects/moves.h"
#include "velkin/projects/pages.h"
#include "velkin/projects/workspace.h"
#include "velkin/util/files.h"

namespace velkin::editor {

json read_redirects(const json&) {
    projects::Project project = projects::project();
    json documents = json::array();
    for (const auto& doc : project.documents()) {
        if (!doc.is_ready()) continue;
        auto old = projects::old_addresses(project, doc, projects::site_addresses(doc));
        if (old.empty()) continue;
        json moved = json::array(), removed = json::array();
        for (const auto& a : old) {
            if (a.to.empty()) {
                removed.push_back({{"from", a.from + ".html"}, {"known", a.known}});
                continue;
            }
            json meta = projects::page_meta(doc.content() / files::path(a.to + ".md"));
            auto title = meta.find("title");
            moved.push_back({{"from", a.from + ".html"},
                             {"to", a.to + ".html"},
                             {"title", title != meta.end() && title->is_string() ? title->get<std::string>() : a.to},
                             {"known", a.known}});
        }
        documents.push_back(
            {{"id", doc.id}, {"title", doc.title()}, {"moved", std::move(moved)}, {"removed", std::move(removed)}});
    }
    return {{"documents", std::move(documents)}};
}

}  // namespace velkin::editor
