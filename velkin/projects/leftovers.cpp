#include "velkin/projects/leftovers.h"

#include <set>
#include <string>

#include "velkin/projects/journal.h"
#include "velkin/projects/workspace.h"
#include "velkin/util/files.h"

namespace velkin::projects::leftovers {

namespace {

// Suffixes the site builder gives a document's staging and previous site.
constexpr std::string_view STAGING_SUFFIXES[] = {".building", ".previous"};

// The staging folders of documents that no longer exist: those of a document
// that does are the builder's, which replaces them at its next build.
int orphaned_staging(const Project& project) {
    std::set<std::string> ids;
    for (const auto& d : project.documents()) ids.insert(d.id);
    int removed = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(project.out(), ec)) {
        std::string name = e.path().filename().string();
        for (std::string_view suffix : STAGING_SUFFIXES) {
            if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
            if (ids.count(name.substr(0, name.size() - suffix.size()))) continue;
            if (e.symlink_status(ec).type() != fs::file_type::directory) continue;
            if (fs::remove_all(e.path(), ec) > 0) ++removed;
        }
    }
    return removed;
}

}  // namespace

int sweep_once(const Project& project) {
    static std::set<fs::path> swept;
    int removed = 0;
    if (swept.insert(app_dir()).second) removed += files::remove_stale_temps(app_dir(), false);
    if (!swept.insert(project.root).second) return removed;
    removed += files::remove_stale_temps(project.root, false);
    for (const fs::path& deep : {project.documents_dir(), project.history(), project.images(),
                                 project.cache(), project.root / files::path(journal::JOURNAL_DIR)})
        removed += files::remove_stale_temps(deep, true);
    removed += files::remove_stale_temps(project.out(), false);
    removed += orphaned_staging(project);
    return removed;
}

}  // namespace velkin::projects::leftovers
