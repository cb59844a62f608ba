// The write routes that manage projects, documents and settings: what each
// leaves open, what lands on disk, and that every refusal leaves the files
// as they were.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "tests/support/project.h"
#include "velkin/projects/variables.h"
#include "velkin/editor/editor.h"
#include "velkin/projects/workspace.h"
#include "velkin/util/files.h"
#include "velkin/util/regex.h"

namespace {

namespace fs = std::filesystem;
namespace ed = velkin::editor;
using namespace velkin::projects;
using velkin::json;
using velkin::testing::conflict_of;
using velkin::testing::Home;
using velkin::testing::TempDir;
using velkin::testing::TempProject;

std::string get(const fs::path& p) { return velkin::files::read(p); }
// Several tests write into folders that do not exist yet, such as repo/.gitignore, and rely on
// write_whole to make them.
void put(const fs::path& p, std::string_view text) { velkin::files::write_whole(p, text); }

// A HOME of its own, the workspace lock held, and one new project made and
// left open by the editor's own operation (no document open).
struct Opened : TempProject {
    // The Unmade tag leaves the making of the project to op_create_project. The project is then
    // loaded from the answered path, and the tests reach it through o.project and o.doc, apart
    // from the editor's own project() and document().
    explicit Opened(const std::string& product = "Справка") : TempProject(Unmade{}) {
        json a = ed::op_create_project({{"product", product}, {"path", (home.dir.path / "p").string()}});
        adopt(Project::load(a["path"].get<std::string>()));
    }
};

// Creating a project: the proposed folder when no path is given, the new
// project open with no document, first among the recent, its history made.
TEST(CreateProject, OpensTheNewProject) {
    Home home;
    // Declared after Home, so it is destroyed first: the lock is released before the temporary
    // home goes away.
    std::lock_guard g(LOCK);
    // The product name is trimmed, a path of spaces counts as no path, and an empty theme means
    // the default one. The folder name is the title in Latin letters: «Мой продукт» gives
    // moy-produkt.
    json a = ed::op_create_project({{"product", "  Мой продукт "}, {"path", "  "}, {"theme", ""}});
    fs::path want = default_projects_home() / "moy-produkt";
    EXPECT_EQ(a, json({{"ok", true}, {"path", want.string()}, {"title", "Мой продукт"}}));
    EXPECT_EQ(project().root, want);
    EXPECT_EQ(project().theme(), "default");
    EXPECT_FALSE(has_document());
    EXPECT_EQ(app_config()["recent"][0], want.string());
    EXPECT_TRUE(fs::is_directory(want / ".velkin-history"));
    // An ASSERT, because the next line indexes the list.
    ASSERT_EQ(project().documents().size(), 1u);
    EXPECT_EQ(project().documents()[0].title(), "Руководство пользователя");
}

TEST(CreateProject, Refusals) {
    Home home;
    std::lock_guard g(LOCK);
    fs::path taken = home.dir.path / "taken";
    ed::op_create_project({{"product", "Первый"}, {"path", taken.string()}});
    // Closes the first project, so that has_project() staying false after each case shows that the
    // refused request opened nothing.
    set_project(std::nullopt);
    struct Case {
        json req;
        std::string error;
    } cases[] = {
        {{{"product", " \t "}}, "Не указано название продукта"},
        {{{"path", (home.dir.path / "x").string()}}, "Не указано название продукта"},
        {{{"product", "Второй"}, {"path", taken.string()}}, "В этой папке уже есть проект документации"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(conflict_of([&] { ed::op_create_project(c.req); }), c.error) << c.req.dump();
        EXPECT_FALSE(has_project()) << c.req.dump();
    }
    // The second case gave a usable path but no product, so the refusal has to come before the
    // folder is made.
    EXPECT_FALSE(fs::exists(home.dir.path / "x"));
}

// A project made inside an existing repository keeps its ignore rules: only
// the missing lines are added, none twice.
TEST(CreateProject, KeepsAnExistingGitignore) {
    // The first file already has dist/, so only the other lines are appended. The second does not
    // end in a newline, and one must be put in first or «build» would run into dist/. In the
    // third, dist/ followed by a carriage return still counts as present, and the file stays as it
    // was.
    struct Case {
        std::string before, after;
    } cases[] = {
        {".env\ndist/\n",
         ".env\ndist/\n.velkin-cache/\n.velkin-history/\n.velkin-trash/\n.velkin-before-migration-*/\n"
         "velkin-publish.json\n.DS_Store\n"},
        {"build", "build\ndist/\n.velkin-cache/\n.velkin-history/\n.velkin-trash/\n"
                  ".velkin-before-migration-*/\nvelkin-publish.json\n.DS_Store\n"},
        {"dist/\r\n.velkin-cache/\n.velkin-history/\n.velkin-trash/\n.velkin-before-migration-*/\n"
         "velkin-publish.json\n.DS_Store\n",
         "dist/\r\n.velkin-cache/\n.velkin-history/\n.velkin-trash/\n.velkin-before-migration-*/\n"
         "velkin-publish.json\n.DS_Store\n"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh home, so no project or recent list carries over from the case
        // before.
        Home home;
        std::lock_guard g(LOCK);
        fs::path repo = home.dir.path / "repo";
        put(repo / ".gitignore", c.before);
        ed::op_create_project({{"product", "П"}, {"path", repo.string()}});
        EXPECT_EQ(get(repo / ".gitignore"), c.after) << c.before;
    }
}

TEST(OpenProject, OpensWithoutDocument) {
    Opened o;
    // A document is opened first, so that the check below shows op_open_project closing it.
    open_document(o.doc.id);
    json a = ed::op_open_project({{"path", o.root().string()}});
    EXPECT_EQ(a, json({{"ok", true}, {"title", "Справка"}, {"path", o.root().string()}}));
    EXPECT_FALSE(has_document());

    fs::path empty = o.home.dir.path / "empty";
    // The folder exists but holds no project, which gets a different sentence from a folder that
    // does not exist.
    fs::create_directories(empty);
    EXPECT_EQ(conflict_of([&] { ed::op_open_project({{"path", empty.string()}}); }),
              "В этой папке нет проекта документации");
    // A mistyped folder is the writer's to mend: a sentence, no type name.
    EXPECT_EQ(conflict_of([&] { ed::op_open_project({{"path", (o.home.dir.path / "none").string()}}); }),
              "Папки «" + (o.home.dir.path / "none").string() + "» нет. Проверьте, как написан путь.");
    // Neither refusal may close or replace the project that was open.
    EXPECT_EQ(project().root, o.root());
    // A relative name lies in the projects folder, for opening and for creating.
    fs::path home = velkin::projects::projects_home();
    json made = ed::op_create_project({{"product", "Относительный"}, {"path", "rel/proj"}});
    EXPECT_EQ(made["path"], (home / "rel" / "proj").string());
    // Opening by the same relative name must reach the folder that creation made, so both
    // operations have to resolve names alike.
    EXPECT_EQ(ed::op_open_project({{"path", "rel/proj"}})["path"], (home / "rel" / "proj").string());
    // A blank path is refused here, while op_create_project takes it as a request for the proposed
    // folder.
    EXPECT_EQ(conflict_of([&] { ed::op_open_project({{"path", "  "}}); }), "Не указана папка проекта");
}

// Every new project's first document has the same id: the window's project
// decides whose document opens, and stays open afterwards.
TEST(OpenDocument, OpensInTheWindowsProject) {
    Opened a("Проект А");
    // This leaves project Б current, so the request further down has to switch back to А by its
    // _project key.
    json b = ed::op_create_project({{"product", "Проект Б"}, {"path", (a.home.dir.path / "b").string()}});
    Document b_doc = project().documents().at(0);
    // The two documents share an id, so only a different title can tell which of them was opened.
    ed::op_rename_document({{"id", b_doc.id}, {"title", "Книга Б"}});
    // The test proves nothing unless the ids really are equal, so it stops here if they differ.
    ASSERT_EQ(b_doc.id, a.doc.id);

    json answer = ed::op_open_document({{"_project", a.root().string()}, {"id", a.doc.id}});
    // The default title belongs to А's document; «Книга Б» here would mean that the id was looked
    // up in the wrong project.
    EXPECT_EQ(answer["document"]["title"], "Руководство пользователя");
    EXPECT_EQ(project().root, a.root());
    EXPECT_EQ(document().id, a.doc.id);
    // Opening a document also makes its history folder.
    EXPECT_TRUE(fs::is_directory(a.root() / ".velkin-history" / a.doc.id));

    // A refused request puts back what was open.
    EXPECT_EQ(conflict_of([&] { ed::op_open_document({{"_project", b["path"]}, {"id", "net"}}); }),
              "Документ не найден");
    // The refused request named project Б, so the switch had either not happened yet or was undone
    // when the document was not found.
    EXPECT_EQ(project().root, a.root());
    EXPECT_EQ(document().id, a.doc.id);

    // Without sections.json the document is reported as damaged, not as missing, and the sentence
    // names the file.
    fs::remove(a.doc.sections_file());
    EXPECT_EQ(conflict_of([&] { ed::op_open_document({{"id", a.doc.id}}); }),
              "Этот документ повреждён: не найден content/sections.json");
    // With no project open and no _project in the request there is nowhere to look the id up.
    set_project(std::nullopt);
    EXPECT_EQ(conflict_of([&] { ed::op_open_document({{"id", a.doc.id}}); }), "Проект документации не открыт");
}

TEST(Documents, CreateAndRename) {
    Opened o;
    json made = ed::op_create_document({{"title", "  Руководство администратора "}});
    EXPECT_EQ(made["ok"], true);
    EXPECT_EQ(made["document"]["id"], "rukovodstvo-administratora");
    EXPECT_EQ(made["document"]["title"], "Руководство администратора");
    // A new document comes with one page already in it.
    EXPECT_EQ(made["document"]["pages"], 1);
    // Creating a document does not open it.
    EXPECT_FALSE(has_document());

    json renamed = ed::op_rename_document({{"id", "rukovodstvo-administratora"}, {"title", " Админка "}});
    // Renaming changes the title only. The id names the document's folder and its history, so it
    // stays as first made.
    EXPECT_EQ(renamed["document"]["id"], "rukovodstvo-administratora");
    EXPECT_EQ(renamed["document"]["title"], "Админка");
    // o.project was loaded before this document existed, so the lookup must see what the
    // operations have written since.
    EXPECT_EQ(o.project.document("rukovodstvo-administratora")->title(), "Админка");

    std::string before = get(o.doc.config_file());
    // Requests with an id go to renaming, the others to creating. The second title no longer
    // belongs to any document, since that one is now «Админка», but the id made from it is still
    // taken, so the clash is found by id. The last case tries to reach a folder through the id and
    // is answered like any unknown document.
    struct Case {
        json req;
        std::string error;
    } cases[] = {
        {{{"title", " "}}, "Не указано название документа"},
        {{{"title", "Руководство администратора"}}, "Документ «Руководство администратора» в этом проекте уже есть"},
        {{{"id", "net"}, {"title", "X"}}, "Документ не найден"},
        {{{"id", o.doc.id}, {"title", "  "}}, "Не указано название документа"},
        {{{"id", "../documents"}, {"title", "X"}}, "Документ не найден"},
    };
    for (const auto& c : cases) {
        auto op = c.req.contains("id") ? ed::op_rename_document : ed::op_create_document;
        EXPECT_EQ(conflict_of([&] { op(c.req); }), c.error) << c.req.dump();
    }
    // The first document's file must be untouched by the refused rename to a blank title.
    EXPECT_EQ(get(o.doc.config_file()), before);
    // The count covers the refused creations: there is the project's first document and the one
    // made above, nothing more.
    EXPECT_EQ(o.project.documents().size(), 2u);
}

// A deleted document lands in the trash with its whole history, including the
// only copy of a page deleted earlier; the built site goes; the open
// document closes.
TEST(Documents, DeleteKeepsHistoryInTrash) {
    Opened o;
    open_document(o.doc.id);
    // «about» is a page that exists, while «gone» has history but no page, as after an earlier
    // deletion.
    fs::path hist = o.root() / ".velkin-history" / o.doc.id / "start";
    put(hist / "about" / "2026-12-14_10-05-24.md", "старый текст\n");
    put(hist / "gone" / "2026-12-14_10-05-24.md", "удалённая страница\n");
    fs::path site = o.root() / "dist" / o.doc.id;
    put(site / "index.html", "<p>");

    // These values count as no confirmation: force is judged by being empty or zero, not only by
    // being false. The string «да» further down is not empty and so confirms.
    for (json force : {json(false), json(nullptr), json(0), json(""), json::array()}) {
        EXPECT_EQ(conflict_of([&] { ed::op_delete_document({{"id", o.doc.id}, {"force", force}}); }),
                  "В документе 1 страниц. Подтвердите удаление.")
            << force.dump();
    }
    EXPECT_EQ(conflict_of([&] { ed::op_delete_document({{"id", o.doc.id}}); }),
              "В документе 1 страниц. Подтвердите удаление.");
    // conflict_of compares only the sentence, so the exception is caught by hand to check the
    // reason, a fixed code that a caller can test without reading the text.
    try {
        ed::op_delete_document({{"id", o.doc.id}});
        ADD_FAILURE() << "deleted without force";
    } catch (const velkin::Conflict& c) {
        EXPECT_EQ(c.reason.value_or(""), "has-pages");
    }
    // force confirms the loss of pages but does not excuse an unknown id.
    EXPECT_EQ(conflict_of([&] { ed::op_delete_document({{"id", "net"}, {"force", true}}); }), "Документ не найден");
    // After all the refusals the document's folder must still be there.
    EXPECT_TRUE(fs::is_directory(o.doc.root()));

    json a = ed::op_delete_document({{"id", o.doc.id}, {"force", "да"}});
    fs::path trash = a["trash"].get<std::string>();
    EXPECT_EQ(trash.parent_path(), o.root() / ".velkin-trash");
    // The entry is named by the document's id and the time to the second, for example
    // id-2026-12-14_10-05-24.
    EXPECT_TRUE(velkin::Regex(o.doc.id + R"(-\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2})").fully(trash.filename().string()))
        << trash;
    // The page file itself has moved, recognised by the dashes that open its header.
    EXPECT_EQ(get(trash / "content" / "start" / "about.md").substr(0, 4), "---\n");
    // Inside the trash entry the history lies without the document's id:
    // .velkin-history/<id>/start/about becomes .velkin-history/start/about under the entry, so one
    // folder holds the document whole.
    EXPECT_EQ(get(trash / ".velkin-history" / "start" / "about" / "2026-12-14_10-05-24.md"), "старый текст\n");
    EXPECT_EQ(get(trash / ".velkin-history" / "start" / "gone" / "2026-12-14_10-05-24.md"), "удалённая страница\n");
    EXPECT_FALSE(fs::exists(o.doc.root()));
    EXPECT_FALSE(fs::exists(o.root() / ".velkin-history" / o.doc.id));
    EXPECT_FALSE(fs::exists(site));
    // The deleted document was the open one, so it must not stay open over a folder that is gone.
    EXPECT_FALSE(has_document());
    EXPECT_TRUE(ed::read_app({})["document"].is_null());

    // The same id deleted twice within a second gets a second trash entry.
    ed::op_create_document({{"title", "Руководство пользователя"}});
    // With its only section folder removed the document has no pages, so the next deletion needs
    // no force.
    fs::remove_all(o.doc.content() / "start");
    json again = ed::op_delete_document({{"id", o.doc.id}});
    EXPECT_NE(again["trash"], a["trash"]);
    EXPECT_TRUE(fs::is_directory(again["trash"].get<std::string>()));
}

// A built-site folder set by hand to the project root is never removed with
// a document.
TEST(Documents, DeleteSparesProjectFilesUnderOut) {
    Opened o;
    // With the built-site folder set to the root, the site of a document with the id «source»
    // would be the project's own source folder.
    put(o.root() / "velkin.yaml", "project: Справка\nout: .\n");
    ed::op_create_document({{"title", "source"}});
    // Leaves the document without pages, so that it can be deleted without force.
    fs::remove_all(o.project.document("source")->content() / "start");
    ed::op_delete_document({{"id", "source"}});
    // Deleting the document's site must not take this folder along, although the paths coincide.
    EXPECT_TRUE(fs::is_directory(o.root() / "source" / "img"));
}

TEST(SaveSettings, AccentAndThemeRules) {
    Opened o;
    // An accent is trimmed, gets a # if it has none and keeps its letter case; three or six digits
    // pass, four or five do not. Only one # is accepted, so ##abc is refused. A number is read as
    // its text, 123 giving #123. An empty accent clears the colour, but an empty theme is refused,
    // unlike at creation.
    struct Case {
        json req;
        std::string error;  // "" when accepted
        std::string accent;
    } cases[] = {
        {{{"accent", "abc"}}, "", "#abc"},
        {{{"accent", " #A1b2C3 "}}, "", "#A1b2C3"},
        {{{"accent", ""}}, "", ""},
        {{{"accent", "#12345"}}, "Цвет указывается в виде #1a2b3c", ""},
        {{{"accent", "red"}}, "Цвет указывается в виде #1a2b3c", ""},
        {{{"accent", "##abc"}}, "Цвет указывается в виде #1a2b3c", ""},
        {{{"accent", "abcd"}}, "Цвет указывается в виде #1a2b3c", ""},
        {{{"theme", "paper"}, {"accent", 123}}, "", "#123"},
        {{{"theme", "net-takoy"}}, "Такой темы нет", ""},
        {{{"theme", ""}}, "Такой темы нет", ""},
    };
    for (const auto& c : cases) {
        // The file is put back for each case, so an accent saved by one cannot pass for the result
        // of the next.
        put(o.root() / "velkin.yaml", "project: Справка\n");
        std::string before = get(o.root() / "velkin.yaml");
        EXPECT_EQ(conflict_of([&] { ed::op_save_settings(c.req); }), c.error) << c.req.dump();
        if (!c.error.empty()) {
            // A refused value must leave the settings file byte for byte as it was.
            EXPECT_EQ(get(o.root() / "velkin.yaml"), before) << c.req.dump();
        } else {
            EXPECT_EQ(project().settings["accent"], c.accent) << c.req.dump();
        }
    }
    // A theme removed from the program refuses any save, even one that does
    // not name a theme.
    put(o.root() / "velkin.yaml", "project: Справка\ntheme: uletela\n");
    // The request names only a logo; the unknown theme comes from the file just written.
    EXPECT_EQ(conflict_of([] { ed::op_save_settings({{"logo", "img/logo.png"}}); }), "Такой темы нет");
}

// Nothing is written when any value is refused, document keys included; a
// save changes what the next read of the project sees.
TEST(SaveSettings, TestsEverythingBeforeWriting) {
    Opened o;
    open_document(o.doc.id);
    fs::path yaml = o.root() / "velkin.yaml";
    std::string project_before = get(yaml), doc_before = get(o.doc.config_file());
    // Most cases pair a good project value with a bad document value. If the project file were
    // written before the document's keys were tested, the first comparison in the loop would show
    // it.
    struct Case {
        json req;
        std::string error;
    } cases[] = {
        {{{"accent", "abc"}, {"documentTitle", ""}}, "Не указано название документа"},
        {{{"title", "Новое"}, {"documentTitle", "  "}}, "Не указано название документа"},
        {{{"title", "Новое"}, {"documentVersion", true}}, "Поле «documentVersion» должно быть строкой"},
        {{{"title", "Новое"}, {"homeLead", json::array({"a"})}}, "Поле «homeLead» должно быть строкой"},
        {{{"logo", json::object()}}, "Поле «logo» должно быть строкой"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(conflict_of([&] { ed::op_save_settings(c.req); }), c.error) << c.req.dump();
        EXPECT_EQ(get(yaml), project_before) << c.req.dump();
        EXPECT_EQ(get(o.doc.config_file()), doc_before) << c.req.dump();
    }

    // Texts are trimmed, the number 2.5 is taken as the text «2.5» although true was refused
    // above, and null for homeTitle brings back the default title checked below.
    ed::op_save_settings({{"title", " Новая справка "},
                          {"theme", "paper"},
                          {"documentTitle", "Гид"},
                          {"documentVersion", 2.5},
                          {"homeTitle", nullptr},
                          {"cover", " img/c.png "},
                          {"publish", {{"target", "folder"}, {"folder", "/srv/docs"}}}});
    EXPECT_EQ(project().title(), "Новая справка");
    EXPECT_EQ(project().theme(), "paper");
    EXPECT_EQ(document().title(), "Гид");
    EXPECT_EQ(document().version(), "2.5");
    EXPECT_EQ(document().settings["home_title"], "Документация");
    EXPECT_EQ(document().settings["cover"], "img/c.png");
    // Publishing settings go to a file of their own, the one that the ignore rules of a new
    // project keep out of the repository.
    auto pub = velkin::read_json_file(o.root() / "velkin-publish.json");
    // The result is empty when the file cannot be read, so this has to hold before it is
    // dereferenced.
    ASSERT_TRUE(pub);
    EXPECT_EQ((*pub)["target"], "folder");
    EXPECT_EQ((*pub)["folder"], "/srv/docs");
}

// Variables saved from the settings screen: the project's table and the
// document's overrides read back exactly (values YAML would read otherwise
// included), an emptied table leaves no key behind, and a bad table is
// refused before anything is written.
TEST(SaveSettings, Variables) {
    Opened o;
    open_document(o.doc.id);
    fs::path yaml = o.root() / "velkin.yaml";
    // In name order, as the table reads back.
    const json table = {{"flag", "yes"},
                        {"none", "null"},
                        {"адрес", "a: b, {c} [d] #e 'f' \"g\""},
                        {"версия", "2.4"},
                        {"продукт", {{"им", "Планер"}, {"род", "Планера"}}}};
    // Unquoted, «yes», «null» and «2.4» would come back from YAML as something other than text,
    // and the third value is full of YAML's own signs. All must survive the round trip unchanged.
    ed::op_save_settings({{"variables", table}, {"documentVariables", {{"версия", "3.0"}}}});
    EXPECT_EQ(velkin::projects::variables_json(project().settings), table);
    EXPECT_EQ(velkin::projects::variables_json(document().settings), json({{"версия", "3.0"}}));
    // Joins both tables with the document's on top: «версия» is 3.0 and not 2.4, while «продукт»,
    // which the document does not override, comes from the project.
    auto vars = velkin::projects::variables_of(document());
    EXPECT_EQ(velkin::projects::variable_value(vars, "версия", ""), "3.0");
    // With no form asked for, a variable with forms gives its «им» form.
    EXPECT_EQ(velkin::projects::variable_value(vars, "продукт", ""), "Планер");
    EXPECT_EQ(velkin::projects::variable_value(vars, "продукт", "род"), "Планера");
    // A form that the variable lacks gives no value; it does not fall back to another form.
    EXPECT_EQ(velkin::projects::variable_value(vars, "продукт", "дат"), std::nullopt);
    // The window gets the two tables separately, not joined, so «версия» is still 2.4 in the
    // project's.
    json app = ed::read_app({});
    EXPECT_EQ(app["project"]["variables"], table);
    EXPECT_EQ(app["document"]["variables"], json({{"версия", "3.0"}}));

    std::string project_before = get(yaml), doc_before = get(o.doc.config_file());
    // The limit is 500 characters a value, so 501 is the first length refused. A number is not
    // turned into text here, unlike an accent or a version. The last case is not a table at all.
    struct Case {
        json vars;
        std::string error;
    } refused[] = {
        {{{"1st", "x"}}, "Имя переменной «1st» не подходит: только буквы, цифры, «_» и «-», первой — буква"},
        {{{"два слова", "x"}}, "Имя переменной «два слова» не подходит: только буквы, цифры, «_» и «-», первой — буква"},
        {{{"a", "  "}}, "У переменной «a» пустое значение"},
        {{{"a", 5}}, "Значение переменной «a» должно быть текстом"},
        {{{"a", json::object()}}, "У переменной «a» нет ни одной формы"},
        {{{"a", {{"род:", "x"}}}}, "Форма «род:» переменной «a» названа не так: только буквы и цифры"},
        {{{"a", std::string(501, 'x')}}, "Значение переменной «a» длиннее 500 знаков"},
        {json::array(), "Переменные переданы не в том виде"},
    };
    for (const auto& c : refused) {
        // Each bad table is tried as the project's and as the document's, since both keys must
        // follow the same rules and give the same sentences.
        EXPECT_EQ(conflict_of([&] { ed::op_save_settings({{"variables", c.vars}}); }), c.error) << c.vars.dump();
        EXPECT_EQ(conflict_of([&] { ed::op_save_settings({{"documentVariables", c.vars}}); }), c.error) << c.vars.dump();
    }
    // Each value is exactly at its own limit and would pass alone. Together 100 variables with 6
    // forms of 500 characters make 300,000 bytes, above the 262,144 of 256 KB, so only the limit
    // on the whole table can refuse this.
    json big = json::object();
    for (int i = 0; i < 100; ++i)
        for (const char* form : {"им", "род", "дат", "вин", "твор", "пред"}) big["v" + std::to_string(i)][form] = std::string(500, 'x');
    EXPECT_EQ(conflict_of([&] { ed::op_save_settings({{"variables", big}}); }),
              "Таблица переменных больше 256 КБ: столько не сохранить");
    // Covers the refusals in the loop and the oversized table together.
    EXPECT_TRUE(get(yaml) == project_before);
    EXPECT_TRUE(get(o.doc.config_file()) == doc_before);

    ed::op_save_settings({{"variables", json::object()}, {"documentVariables", json::object()}});
    // The word must be gone from the file altogether, not left as a key with an empty table.
    EXPECT_EQ(get(yaml).find("variables"), std::string::npos);
    EXPECT_EQ(get(o.doc.config_file()).find("variables"), std::string::npos);
}

// With no document open, document keys are ignored and the project file is
// written back unchanged.
TEST(SaveSettings, DocumentKeysWithoutDocument) {
    Opened o;
    std::string before = get(o.root() / "velkin.yaml"), doc_before = get(o.doc.config_file());
    // documentVersion set to true is refused when a document is open, so the plain answer shows
    // that document keys are not even checked without one.
    EXPECT_EQ(ed::op_save_settings({{"homeTitle", "Главная"}, {"documentVersion", true}}), json({{"ok", true}}));
    EXPECT_EQ(get(o.root() / "velkin.yaml"), before);
    EXPECT_EQ(get(o.doc.config_file()), doc_before);
}

TEST(AppSettings, SavedAndAnswered) {
    Home home;
    std::lock_guard g(LOCK);
    json a = ed::op_save_app_settings({{"editorTheme", "dark"}, {"_project", "/x"}});
    EXPECT_EQ(a["ok"], true);
    // The answer carries the complete settings as they stand after saving, not just the key that
    // was sent.
    EXPECT_EQ(a["settings"], app_settings());
    EXPECT_EQ(a["settings"]["editorTheme"], "dark");
    // A relative name is refused here, because the projects folder is itself what relative project
    // paths are resolved against.
    EXPECT_EQ(conflict_of([] { ed::op_save_app_settings({{"projectsHome", "docs"}}); }),
              "Укажите полный путь к папке, а не относительный");
}

TEST(Desktop, FolderDialog) {
    std::lock_guard g(LOCK);
    // folder_picker is a global that is empty until someone sets it, and the request is refused
    // while it is.
    EXPECT_EQ(conflict_of([] { ed::op_pick_folder({{"start", "/"}}); }),
              "Системный выбор папки есть только в окне программы");
    // The mark differs from the empty string, so the check below shows that the picker was really
    // called, and called with an empty start.
    std::string asked = "-";
    ed::folder_picker = [&](const std::string& start) {
        asked = start;
        return std::string();
    };
    // An empty path from the picker is an ordinary answer, not a refusal.
    EXPECT_EQ(ed::op_pick_folder({}), json({{"ok", true}, {"path", ""}}));
    EXPECT_EQ(asked, "");
    ed::folder_picker = [](const std::string& start) { return start + "/выбрано"; };
    EXPECT_EQ(ed::op_pick_folder({{"start", "/home"}})["path"], "/home/выбрано");
    // Clears the global again, so that later tests find no picker.
    ed::folder_picker = nullptr;
}

// A stub file manager first on the search path records what it is given.
struct StubFileManager {
    // Must stay the first member: record is built from its path, and members are initialised in
    // the order they are declared.
    TempDir bin;
    fs::path record = bin.path / "argv.txt";
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    StubFileManager() {
        // The script records the number of arguments, each argument on its own line and where its
        // three standard streams lead. The streams are read before the output is redirected, or
        // the second would show the record file. The record is written under another name and then
        // renamed, so wait_record never finds half of it.
        put(bin.path / "xdg-open",
            "#!/bin/sh\nfds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
            "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; echo \"$fds\"; } > '" +
                record.string() + ".part'\nmv '" + record.string() + ".part' '" + record.string() + "'\n");
        // Without the right to execute, the search along PATH would pass the script over.
        fs::permissions(bin.path / "xdg-open", fs::perms::owner_all);
        // The old path stays behind the stub's folder because the script itself needs readlink and
        // mv.
        setenv("PATH", (bin.path.string() + ":" + old_path).c_str(), 1);
    }
    ~StubFileManager() { setenv("PATH", old_path.c_str(), 1); }
    // What the stub received, once it has run; "" after five seconds.
    std::string wait_record() {
        // 500 rounds of 10 milliseconds make the five seconds.
        for (int i = 0; i < 500 && !fs::exists(record); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::string text = fs::exists(record) ? get(record) : "";
        // Removed so that the next call waits for a new record instead of reading this one again.
        fs::remove(record);
        return text;
    }
};

// True once no child of this process is left, exited or running.
bool children_reaped() {
    for (int i = 0; i < 500; ++i) {
        siginfo_t info{};
        // WNOWAIT leaves an exited child in place, so this check cannot do the reaping it is meant
        // to observe, and WNOHANG keeps it from blocking on a running one. Only ECHILD means that
        // no child is left.
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The file manager gets one absolute path, so a folder named like an option
// is never read as one; its streams are not the program's; it is reaped.
TEST(Desktop, RevealFolder) {
    Home home;
    std::lock_guard g(LOCK);
    StubFileManager stub;
    fs::path work = home.dir.path / "работа";
    fs::create_directories(work / "--help");
    put(work / "file.txt", "x");
    fs::path cwd = fs::current_path();
    // The current folder belongs to the whole process, so it is put back at the end, before the
    // temporary home is removed.
    fs::current_path(work);
    // A relative name is taken from the current folder, an empty one is the current folder itself,
    // and ~ is the home. Dots are resolved before the path is handed over: ~/работа/./--help/..
    // arrives as the path of работа.
    struct Case {
        std::string path;
        fs::path expect;
    } cases[] = {
        {"--help", work / "--help"},
        {"", work},
        {"~", home.dir.path},
        {"~/работа/./--help/..", work},
        {work.string(), work},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ed::op_reveal_folder({{"path", c.path}}), json({{"ok", true}})) << c.path;
        // One argument, the path, then the three streams, all led to /dev/null.
        EXPECT_EQ(stub.wait_record(), "1\n" + c.expect.string() + "\n/dev/null\n/dev/null\n/dev/null\n") << c.path;
    }
    EXPECT_TRUE(children_reaped());
    // A file is refused like a folder that does not exist, both in the current folder and under ~.
    for (std::string bad : {"file.txt", "net-takoy", "~/net"})
        EXPECT_EQ(conflict_of([&] { ed::op_reveal_folder({{"path", bad}}); }), "Такой папки нет") << bad;

    // PATH now holds the stub's folder alone, and the stub is removed next, so no xdg-open can be
    // found, not even one installed on the machine.
    setenv("PATH", stub.bin.path.c_str(), 1);
    fs::remove(stub.bin.path / "xdg-open");
    std::string refusal = conflict_of([&] { ed::op_reveal_folder({{"path", work.string()}}); });
    // Only the start of the sentence is fixed here; the cause that follows it is left open and
    // printed if the check fails.
    EXPECT_EQ(refusal.rfind("Не получилось открыть папку: ", 0), 0u) << refusal;
    fs::current_path(cwd);
}

}  // namespace
