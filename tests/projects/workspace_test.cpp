// The workspace: program settings in a temporary HOME, the recent list, the
// suggested folder for a new project, and the request scope's promise that
// every request answers for its own window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/home.h"
#include "velkin/projects/marks.h"
#include "velkin/projects/workspace.h"
#include "velkin/util/files.h"

namespace fs = std::filesystem;
using namespace velkin::projects;
using velkin::Conflict;
using velkin::json;
using velkin::testing::conflict_of;
using velkin::testing::Home;
using velkin::testing::TempDir;


// Settings are stored as text with their corrections; a relative projects
// folder is refused and nothing is written; "~" is kept as typed.
TEST(Workspace, SettingsCorrectionsAndRefusal) {
    Home home;
    json s = save_app_settings({{"editorTheme", "blue"}, {"editorFontSize", " large "}, {"unknown", 1}});
    EXPECT_EQ(s["editorTheme"], "system");
    EXPECT_EQ(s["editorFontSize"], "large");
    EXPECT_FALSE(app_config().contains("unknown"));
    std::string before = velkin::files::read(app_config_path());
    EXPECT_EQ(conflict_of([] { save_app_settings({{"projectsHome", "docs"}}); }),
              "Укажите полный путь к папке, а не относительный");
    EXPECT_EQ(velkin::files::read(app_config_path()), before);
    save_app_settings({{"projectsHome", "~/Справка"}});
    EXPECT_EQ(app_settings()["projectsHome"], "~/Справка");
    EXPECT_EQ(projects_home(), home.dir.path / velkin::files::path("Справка"));
    // A list instead of an object reads as empty; the next save replaces it.
    velkin::files::write_whole(app_config_path(), "[1,2]\n");
    EXPECT_EQ(app_config(), json::object());
    EXPECT_EQ(app_settings()["editorTheme"], "system");
}

// A settings file that is empty, broken, not an object, not UTF-8 or past the
// size bound reads as empty, and the next save replaces it with a valid object.
TEST(Workspace, UnreadableSettingsReadAsEmpty) {
    const std::string oversized = "{\"editorTheme\": \"dark\", \"pad\": \"" + std::string(MAX_SETTINGS_BYTES, 'x') + "\"}";
    for (const std::string& body : {std::string(), std::string("{\"editorTheme\": \"dark\""), std::string("null"),
                                    std::string("\"x\""), std::string("{\"a\": \"\xff\"}"), oversized}) {
        Home home;
        velkin::files::write_whole(app_config_path(), body);
        EXPECT_EQ(app_config(), json::object()) << body.substr(0, 80);
        EXPECT_EQ(app_settings()["editorTheme"], "system") << body.substr(0, 80);
        save_app_settings({{"editorTheme", "dark"}});
        EXPECT_EQ(json::parse(velkin::files::read(app_config_path()))["editorTheme"], "dark") << body.substr(0, 80);
    }
}

// The recent list keeps at most ten folders, most recent first, no duplicates.
TEST(Workspace, RecentListOrderAndLimit) {
    Home home;
    for (int i = 0; i < 11; ++i) remember_project(home.dir.path / ("p" + std::to_string(i)));
    remember_project(home.dir.path / "p5");
    json recent = app_config()["recent"];
    ASSERT_EQ(recent.size(), 10u);
    EXPECT_EQ(recent[0], (home.dir.path / "p5").string());
    EXPECT_EQ(recent[1], (home.dir.path / "p10").string());
    for (const auto& e : recent) EXPECT_NE(e, (home.dir.path / "p0").string());
}

TEST(Workspace, SuggestProjectPath) {
    Home home;
    fs::path base = default_projects_home();
    fs::create_directories(base / "moy-produkt");
    std::ofstream(base / "moy-produkt" / "x") << "x";
    fs::create_directories(base / "moy-produkt-2");
    EXPECT_EQ(suggest_project_path("Мой продукт"), base / "moy-produkt-2");
    EXPECT_EQ(suggest_project_path("!!!"), base / "docs");
}

// Two windows on two projects: a request naming A runs on A and B is open
// again afterwards; a request that closes its document keeps that change.
TEST(Workspace, ScopeAnswersForItsWindow) {
    Home home;
    Project a = Project::create(home.dir.path / "a", "Проект А");
    Project b = Project::create(home.dir.path / "b", "Проект Б");
    std::lock_guard g(LOCK);
    open_project(b.root);
    std::string b_doc = b.documents().at(0).id;
    open_document(b_doc);
    {
        Scope s(a.root.string(), a.documents().at(0).id);
        EXPECT_EQ(project().root, a.root);
        EXPECT_EQ(P.content(), a.documents().at(0).content());
    }
    EXPECT_EQ(project().root, b.root);
    EXPECT_EQ(document().id, b_doc);
    {
        Scope s(b.root.string(), b_doc);
        close_document();
    }
    EXPECT_FALSE(has_document());
    EXPECT_EQ(project().root, b.root);

    // A window whose document is gone: refused, and B stays open.
    EXPECT_EQ(conflict_of([&] { Scope s(a.root.string(), "net-takogo"); }), "Документ не найден");
    EXPECT_EQ(project().root, b.root);

    // Only what open_project opened is remembered.
    json recent = app_config()["recent"];
    ASSERT_EQ(recent.size(), 1u);
    json listed = recent_projects();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["title"], "Проект Б");
    EXPECT_EQ(listed[0]["current"], true);
    EXPECT_EQ(listed[0]["unpublished"], true);
    EXPECT_EQ(listed[0]["publishedAt"], 0);
}

// The scope never migrates: an old layout is refused until open_project.
TEST(Workspace, ScopeRefusesOldLayoutOpenProjectMigrates) {
    Home home;
    fs::path old = home.dir.path / "old";
    fs::create_directories(old / "content" / "start");
    velkin::files::write_whole(old / "content" / "sections.json", "[{\"id\":\"start\",\"title\":\"С\"}]\n");
    velkin::files::write_whole(old / "velkin.yaml", "product: Справка\n");
    std::lock_guard g(LOCK);
    EXPECT_EQ(conflict_of([&] { Scope s(old.string(), ""); }),
              "Проект нужно открыть заново: у него старая раскладка");
    EXPECT_FALSE(has_project());
    Project p = open_project(old);
    EXPECT_FALSE(p.needs_migration());
    EXPECT_TRUE(fs::is_directory(old / "documents" / "spravka" / "content"));
    EXPECT_TRUE(fs::is_directory(old / ".velkin-history"));

    fs::path empty = home.dir.path / "empty";
    fs::create_directories(empty);
    EXPECT_EQ(conflict_of([&] { open_project(empty); }), "В этой папке нет проекта документации");
    EXPECT_EQ(conflict_of([] { set_project(std::nullopt); project(); }), "Проект документации не открыт");
    EXPECT_EQ(conflict_of([] { P.img(); }), "Проект документации не открыт");
    EXPECT_EQ(conflict_of([] { P.content(); }), "Документ не открыт");
}

// Marks: a saved page makes its document unpublished with changed pages
// counted, the other document stays published; old plain entries give -1.
TEST(Marks, ChangedSincePublication) {
    Home home;
    Project p = Project::create(home.dir.path / "m", "Марки");
    Document a = p.documents().at(0);
    Document b = p.create_document("Второй");
    EXPECT_EQ(unpublished(p).size(), 2u);
    EXPECT_EQ(changed_pages(p, a), 1);
    mark_published(p);
    EXPECT_TRUE(unpublished(p).empty());
    EXPECT_GT(published_at(p), 0);
    velkin::files::write_whole(a.content() / "start" / "about.md", "---\ntitle: Новое\n---\n\nТекст, длиннее.\n");
    velkin::files::write_whole(a.content() / "start" / "new.md", "---\ntitle: Ещё\n---\n");
    EXPECT_EQ(unpublished(p), std::set<std::string>{a.id});
    EXPECT_EQ(changed_pages(p, a), 2);
    EXPECT_EQ(changed_pages(p, b), 0);
    fs::remove(a.content() / "start" / "new.md");
    EXPECT_EQ(changed_pages(p, a), 1);
    // A fragment the pages may show, changed after publication, is unseen
    // in every document.
    mark_published(p);
    velkin::files::write_whole(p.root / "fragments" / "vhod.md", "---\ntitle: Вход\n---\n\nВойдите.\n");
    EXPECT_EQ(unpublished(p).size(), 2u);
    mark_published(p);
    EXPECT_TRUE(unpublished(p).empty());

    json old = {{a.id, fingerprint(a)}};
    velkin::files::write_whole(p.cache() / "published.json", old.dump());
    EXPECT_EQ(changed_pages(p, a), -1);
    EXPECT_EQ(unpublished(p), std::set<std::string>{b.id});
    velkin::files::write_whole(p.cache() / "published.json", "{broken");
    EXPECT_EQ(unpublished(p).size(), 2u);
    EXPECT_EQ(fingerprint(a).size(), 40u);
}
