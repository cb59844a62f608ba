// Temporary projects. TempProject is for tests that call the projects' and
// the editor's operations in this process: a HOME of its own, the workspace
// lock held for the test's length, a new project with its first document
// open. NewProject is for tests that run the program: a project made by
// `velkin new` itself.
#pragma once

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "tests/support/home.h"
#include "tests/support/run.h"
#include "velkin/projects/pages.h"
#include "velkin/projects/project.h"
#include "velkin/projects/workspace.h"
#include "velkin/util/files.h"
#include "velkin/util/json_io.h"

namespace velkin::testing {

namespace fs = std::filesystem;

class TempProject {
  public:
    Home home;
    std::lock_guard<std::recursive_mutex> lock{projects::LOCK};
    projects::Project project;
    projects::Document doc;  // the project's first document

    // Made in HOME/p by `Project::create`; the project and `doc` are open.
    explicit TempProject(const std::string& product = "Продукт") {
        adopt(projects::Project::create(home.dir.path / "p", product));
        projects::open_project(project.root);
        projects::open_document(doc.id);
    }
    TempProject(const TempProject&) = delete;
    TempProject& operator=(const TempProject&) = delete;

    fs::path root() const { return project.root; }
    fs::path page(const std::string& section, const std::string& slug) const {
        return doc.content() / section / (slug + ".md");
    }
    void write(const std::string& section, const std::string& slug, const std::string& text) const {
        files::write_whole(page(section, slug), text);
    }
    std::string text(const std::string& section, const std::string& slug) const {
        return files::read(page(section, slug));
    }
    // The one page a new project has is gone.
    void without_pages() const { fs::remove(page("start", "about")); }
    // The open document gets the sections start and setup, and no pages.
    void two_empty_sections() const {
        without_pages();
        projects::write_sections(json::parse(R"([{"id":"start","title":"Начало","icon":"start","blurb":""},
                                                 {"id":"setup","title":"Настройка","icon":"book","blurb":""}])"));
    }

  protected:
    // HOME and the lock only, for a project the test makes its own way and
    // hands to `adopt`.
    struct Unmade {};
    explicit TempProject(Unmade) {}
    void adopt(projects::Project made) {
        project = std::move(made);
        doc = project.documents().at(0);
    }
};

// A project made by the program itself (`velkin new`, HOME in the temporary
// folder), with its one document.
struct NewProject {
    TempDir dir;
    fs::path root = dir.path / "proj";
    fs::path content;  // the document's content folder

    NewProject() {
        auto r = run({VELKIN_BINARY, "new", root.string(), "Планер"}, {"HOME=" + dir.path.string()});
        if (r.status != 0) throw std::runtime_error("velkin new: " + r.err);
        for (auto& d : fs::directory_iterator(root / "documents")) content = d.path() / "content";
    }
    std::string doc() const { return content.parent_path().filename().string(); }
};

}  // namespace velkin::testing
