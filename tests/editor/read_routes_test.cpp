// The editor's read routes: the exact shape of the state answer, pages and
// their history with every way a name could lead out of its folder refused,
// images, icons (a hostile project icon never reaches the editor), and the
// theme list.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tests/support/project.h"
#include "velkin/update/update.h"
#include "velkin/editor/editor.h"
#include "velkin/editor/internal.h"
#include "velkin/projects/icons.h"
#include "velkin/projects/marks.h"
#include "velkin/projects/workspace.h"
#include "velkin/publish/publish.h"
#include "velkin/util/exceptions.h"
#include "velkin/util/files.h"

namespace {

namespace fs = std::filesystem;
namespace ed = velkin::editor;
using namespace velkin::projects;
using velkin::json;
using velkin::testing::conflict_of;
using velkin::testing::Home;
using velkin::testing::TempDir;
using velkin::testing::TempProject;

// Callers pass paths whose folders do not exist yet, such as b-own/page.html in an empty temporary
// folder, so this relies on write_whole to create the parents.
void put(const fs::path& p, std::string_view text) { velkin::files::write_whole(p, text); }

// Collects the keys in iteration order into an array, and arrays compare by position, so a test
// using this fixes the order of the keys as well as their names. The expected lists are not
// alphabetical, so json has to keep insertion order.
json keys_of(const json& obj) {
    json out = json::array();
    for (const auto& [k, v] : obj.items()) out.push_back(k);
    return out;
}

// A HOME of its own, the workspace lock held, a project with its first
// document open.
struct Opened : TempProject {
    Opened() : TempProject("Справка") {}
    // The section is fixed to start, so this is the folder where the history of one page of the
    // first section lies: history, document id, section, slug.
    fs::path versions(const std::string& slug) const { return project.history() / doc.id / "start" / slug; }
};

TEST(AppState, NoProjectOpen) {
    Home home;
    // Declared after the home, so it is released before the home is torn down. The read functions
    // are called directly here and the test itself holds the lock around them.
    std::lock_guard g(LOCK);
    json a = ed::read_app({});
    // The whole key list is compared, so a key added to, dropped from or moved within the state
    // answer has to be changed here too.
    EXPECT_EQ(keys_of(a), json({"app", "version", "desktop", "project", "document", "covers", "recent", "projectsHome",
                                "settings", "rollback", "updateNote", "updates", "support", "themes", "publish"}));
    EXPECT_EQ(a["app"], "Velkin");
    EXPECT_EQ(a["version"], ed::version());
    EXPECT_EQ(a["desktop"], false);
    EXPECT_TRUE(a["project"].is_null());
    EXPECT_TRUE(a["document"].is_null());
    EXPECT_EQ(a["covers"], json::object());
    EXPECT_EQ(a["recent"], json::array());
    EXPECT_EQ(a["projectsHome"], default_projects_home().string());
    EXPECT_EQ(a["settings"], app_settings());
    // With no update behind it the rollback entry is still a full object with blank fields, not
    // null.
    EXPECT_EQ(a["rollback"], json({{"from", ""}, {"at", ""}, {"can", false}, {"shown", false}}));
    EXPECT_EQ(a["updateNote"], "");
    // The test build has a feed address but no key to prove a manifest by.
    EXPECT_EQ(a["updates"], false);
    EXPECT_EQ(a["support"], velkin::update::support_mail());
    EXPECT_EQ(a["themes"], ed::theme_cards());
    EXPECT_EQ(a["publish"], velkin::publish::DEFAULT_CONFIG);

    // The desktop flag follows from whether a folder picker is set, so a stub that picks nothing
    // is enough to turn it on.
    ed::folder_picker = [](const std::string&) { return std::string(); };
    EXPECT_EQ(ed::read_app({})["desktop"], true);
    // The picker is a global; left set, it would make the desktop flag true for tests that run
    // later in the same process.
    ed::folder_picker = nullptr;
}

// Cards before and after a publication; the open document's card re-read
// from disk.
TEST(AppState, ProjectAndDocumentCards) {
    Opened o;
    Document second = o.project.create_document("Второй");
    // Closes the document but leaves the project open, so the answer below has a project card
    // beside a null document.
    close_document();
    json a = ed::read_app({});
    json p = a["project"];
    EXPECT_EQ(keys_of(p), json({"path", "name", "title", "theme", "accent", "logo", "documents", "variables",
                                "publishedAt"}));
    EXPECT_EQ(p["path"], o.project.root.string());
    EXPECT_EQ(p["name"], "p");
    EXPECT_EQ(p["title"], "Справка");
    EXPECT_EQ(p["theme"], "default");
    EXPECT_EQ(p["accent"], "");
    EXPECT_EQ(p["publishedAt"], 0);
    EXPECT_TRUE(a["document"].is_null());
    ASSERT_EQ(p["documents"].size(), 2u);
    json card = p["documents"][0];
    EXPECT_EQ(keys_of(card), json({"id", "title", "version", "cover", "homeTitle", "homeLead", "pages",
                                   "unpublished", "published", "changed", "variables"}));
    EXPECT_EQ(card["id"], o.doc.id);
    EXPECT_EQ(card["unpublished"], true);
    EXPECT_EQ(card["published"], false);
    // A document never published counts each of its pages as changed; a new one holds a single
    // page, hence 1.
    EXPECT_EQ(card["changed"], 1);
    EXPECT_EQ(p["documents"][1]["id"], second.id);

    // Marks both documents before the edits that follow. The second document then stays at 0
    // changed pages, while the first gains one unpublished page.
    mark_published(o.project);
    put(o.page("start", "new"), "---\ntitle: Новая\n---\n");
    open_document(o.doc.id);
    // Written after the document was opened, so the new title can reach the answer only if the
    // settings are read from disk again. A title kept in memory since opening would fail the check
    // below.
    put(o.doc.config_file(), "title: Переименован снаружи\norder: 10\n");
    a = ed::read_app({});
    EXPECT_GT(a["project"]["publishedAt"].get<double>(), 0);
    EXPECT_EQ(a["project"]["documents"][1]["unpublished"], false);
    EXPECT_EQ(a["project"]["documents"][1]["published"], true);
    EXPECT_EQ(a["project"]["documents"][1]["changed"], 0);
    EXPECT_EQ(a["document"]["title"], "Переименован снаружи");
    EXPECT_EQ(a["document"]["unpublished"], true);
    // Of the two pages, about was marked by the publication and only new was not, so the count is
    // 1. The settings file rewritten above does not add to it.
    EXPECT_EQ(a["document"]["changed"], 1);
    EXPECT_EQ(a["document"]["pages"], 2);
    EXPECT_EQ(a["document"], ed::doc_card(project(), document()));
}

TEST(Themes, FoldersWithTemplatesOrSettings) {
    TempDir t;
    // Written before a-child on purpose of the check: the list below comes out sorted by folder
    // name, whatever the order of creation.
    put(t.path / "b-own" / "page.html", "<html>");
    put(t.path / "a-child" / "theme.json", R"({"title": "Дочерняя", "note": "", "swatch": ["#fff"]})");
    // An unreadable theme.json still makes the folder a theme. The card falls back to the folder
    // name as its title, with an empty note and swatch.
    put(t.path / "c-broken" / "theme.json", "{oops");
    // A stylesheet alone does not make a theme; the folder needs page.html or theme.json, so
    // d-plain is missing from the list.
    put(t.path / "d-plain" / "style.css", "");
    // Fields are judged one by one: the number in title gives way to the folder name and the
    // string in swatch to an empty list, while the valid note is kept.
    put(t.path / "e-odd" / "theme.json", R"({"title": 5, "note": "Заметка", "swatch": "red"})");
    put(t.path / "page.html", "not a folder");
    EXPECT_EQ(ed::available_themes(t.path), (std::vector<std::string>{"a-child", "b-own", "c-broken", "e-odd"}));
    EXPECT_EQ(ed::theme_cards(t.path),
              json::parse(R"([
        {"id": "a-child", "title": "Дочерняя", "note": "", "swatch": ["#fff"]},
        {"id": "b-own", "title": "b-own", "note": "", "swatch": []},
        {"id": "c-broken", "title": "c-broken", "note": "", "swatch": []},
        {"id": "e-odd", "title": "e-odd", "note": "Заметка", "swatch": []}])"));
    // A themes folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(ed::available_themes(t.path / "net").empty());
    // The program's own themes are offered.
    auto own = ed::available_themes();
    EXPECT_NE(std::find(own.begin(), own.end(), "default"), own.end());
}

TEST(Page, AnswerAndRefusals) {
    Opened o;
    // This page links to about, which is the page read next, so its title is what the links field
    // should hold.
    put(o.page("start", "other"), "---\ntitle: Другая\n---\n\nСм. [о продукте](about.md).\n");
    json a = ed::read_page({{"section", "start"}, {"slug", "about"}});
    EXPECT_EQ(keys_of(a), json({"markdown", "meta", "blocks", "links", "rev", "headings"}));
    EXPECT_EQ(a["markdown"], velkin::files::read(o.page("start", "about")));
    EXPECT_EQ(a["meta"]["title"], "О продукте");
    EXPECT_EQ(a["blocks"][0]["type"], "paragraph");
    // The links are incoming: titles of the pages that point to this one, not the addresses this
    // page points to.
    EXPECT_EQ(a["links"], json({"Другая"}));
    EXPECT_EQ(a["rev"], ed::page_rev(o.page("start", "about")));

    // Heading ids are the site's: character references decoded, marks dropped,
    // headings nested in a callout not listed; names as the table of contents has them.
    put(o.page("start", "steps"),
        "---\ntitle: Шаги\n---\n\n## Шаг&nbsp;1\n\n### **Готово** &amp; дальше\n\n> [!NOTE]\n> ## Внутри\n");
    // In the first heading the reference becomes a separator in the id, giving shag-1, while the
    // name keeps it as written. In the second the bold marks go from both, and the ampersand
    // reference leaves no trace in the id but stays in the name.
    EXPECT_EQ(ed::read_page({{"section", "start"}, {"slug", "steps"}})["headings"],
              json::parse(R"([{"id":"shag-1","name":"Шаг&nbsp;1","level":2},)"
                          R"({"id":"gotovo-dalshe","name":"Готово &amp; дальше","level":3}])"));

    fs::create_directories(o.page("start", "folder"));
    struct Case {
        json q;
        std::string error;
    } cases[] = {
        {{{"section", "start"}, {"slug", "About"}}, "Недопустимое имя страницы или раздела"},
        {{{"section", "start"}, {"slug", "../about"}}, "Недопустимое имя страницы или раздела"},
        {{{"section", ".."}, {"slug", "velkin"}}, "Недопустимое имя страницы или раздела"},
        {{{"slug", "about"}}, "Недопустимое имя страницы или раздела"},
        {{{"section", "start"}, {"slug", "net"}}, "Страница не найдена"},
        {{{"section", "start"}, {"slug", "folder.md"}}, "Недопустимое имя страницы или раздела"},
    };
    // The name is judged before the disk is looked at, and a missing section counts as a bad name.
    // Of these cases only net is well formed, so only it gets as far as the answer that the page
    // was not found.
    for (const auto& c : cases) EXPECT_EQ(conflict_of([&] { ed::read_page(c.q); }), c.error) << c.q.dump();
}

// Versions newest first (a tenth copy within a second after the ninth),
// authors from their notes, names that are no versions left out.
TEST(History, ListNewestFirst) {
    Opened o;
    // A page with no history folder yet answers an empty list; it is not a refusal.
    EXPECT_EQ(ed::read_history({{"section", "start"}, {"slug", "about"}}), json({{"versions", json::array()}}));
    fs::path v = o.versions("about");
    // The suffixes are compared as numbers: 10 comes before 9, then 02, then the copy with no
    // suffix. Compared as text, 9 would come out above 10.
    for (const char* n : {"2026-12-14_10-05-24.md", "2026-12-14_10-05-24_02.md", "2026-12-14_10-05-24_10.md",
                          "2026-12-14_10-05-24_9.md", "2026-12-15_00-00-00.md", "notes.md", "x.txt"})
        put(v / n, "текст\n");
    // The four notes cover what an author can turn out to be: a name taken as it is, a broken file
    // and a note with no author both giving an empty string, and a number turned into the text 42.
    put(v / "2026-12-15_00-00-00.json", R"({"author": "anna", "at": "2026-12-15T00:00:00"})");
    put(v / "2026-12-14_10-05-24_10.json", "{broken");
    put(v / "2026-12-14_10-05-24_9.json", R"({"at": "x"})");
    put(v / "2026-12-14_10-05-24.json", R"({"author": 42})");
    json list = ed::read_history({{"section", "start"}, {"slug", "about"}})["versions"];
    EXPECT_EQ(list, json::parse(R"([
        {"stamp": "2026-12-15_00-00-00", "name": "2026-12-15_00-00-00.md", "author": "anna"},
        {"stamp": "2026-12-14_10-05-24_10", "name": "2026-12-14_10-05-24_10.md", "author": ""},
        {"stamp": "2026-12-14_10-05-24_9", "name": "2026-12-14_10-05-24_9.md", "author": ""},
        {"stamp": "2026-12-14_10-05-24_02", "name": "2026-12-14_10-05-24_02.md", "author": ""},
        {"stamp": "2026-12-14_10-05-24", "name": "2026-12-14_10-05-24.md", "author": "42"}])"));
    EXPECT_EQ(conflict_of([] { ed::read_history({{"section", "Start"}, {"slug", "about"}}); }),
              "Недопустимое имя страницы или раздела");
}

TEST(History, ReadVersionOnlyByItsName) {
    Opened o;
    fs::path v = o.versions("about");
    put(v / "2026-12-14_10-05-24_02.md", "версия\n");
    put(v / "notes.md", "не версия\n");
    put(o.project.root / "secret.md", "чужое\n");
    // This folder and the link below bear well-formed version names, so they pass the name check
    // and are refused later, as not found. Only a regular file in the history folder counts as a
    // version.
    fs::create_directories(v / "2026-12-14_10-05-25.md");
    fs::create_symlink(o.project.root / "secret.md", v / "2026-12-14_10-05-26.md");
    // Section and page stay fixed, so the cases below differ only in the version name.
    auto read = [](const std::string& name) {
        return ed::read_history_version({{"section", "start"}, {"slug", "about"}, {"name", name}});
    };
    json answer = read("2026-12-14_10-05-24_02.md");
    EXPECT_EQ(answer["markdown"], "версия\n");
    // Rendered beside the page as it is now, for the window to compare.
    EXPECT_EQ(answer["version"], json({{"title", ""}, {"summary", ""}, {"blocks", {"<p>версия</p>"}}}));
    EXPECT_EQ(answer["current"]["title"], "О продукте");
    struct Case {
        std::string name, error;
    } cases[] = {
        {"a/2026-12-14_10-05-24.md", "Плохое имя версии"},
        {"a\\2026-12-14_10-05-24.md", "Плохое имя версии"},
        {"D:x.txt", "Плохое имя версии"},
        {"notes.md", "Плохое имя версии"},
        {"../../../../../secret.md", "Плохое имя версии"},
        {"2026-12-14_10-05-24.json", "Плохое имя версии"},
        {"2026-12-14_10-05-24.md\n", "Плохое имя версии"},
        {"", "Плохое имя версии"},
        {"2026-12-14_10-05-24.md", "Версия не найдена"},
        {"2026-12-14_10-05-25.md", "Версия не найдена"},
        {"2026-12-14_10-05-26.md", "Версия не найдена"},
    };
    // The name has to match in full: a trailing newline or the extension of an author's note is
    // enough for a refusal. The plain 10-05-24 name is well formed, but only its _02 copy was
    // written, so that one is reported as not found.
    for (const auto& c : cases) EXPECT_EQ(conflict_of([&] { read(c.name); }), c.error) << c.name;
}

TEST(Images, SizesUseAndKinds) {
    Opened o;
    fs::path img = o.project.images();
    // A PNG header of 3 x 2 pixels is all the size reader needs.
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x03\0\0\0\x02\x08\x06\0\0\0", 29);
    // The drawing has no width or height of its own, so the 40 by 30 expected below comes from its
    // viewBox.
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 30"></svg>)";
    // The string was built with an explicit length because it contains zero bytes; that length,
    // 29, is the size in bytes expected below.
    put(img / "a.png", png);
    // The upper-case extension checks that the kind of an image is recognised whatever its case.
    put(img / "b.SVG", svg);
    // Too short to hold a size, yet the image is still listed, with 0 by 0, rather than dropped or
    // failing the whole answer.
    put(img / "c.jpg", "\xff\xd8\xff");
    put(img / "d.txt", "нет");
    // Usage counts references, not pages: two in this one page make 2.
    put(o.page("start", "about"), "![](img/a.png) ![](img/a.png)\n");
    Document second = o.project.create_document("Второй");
    // A reference from the second document counts too, since the images belong to the project and
    // not to the open document.
    put(second.content() / "start" / "x.md", "![](img/b.SVG)\n");
    EXPECT_EQ(ed::read_images({})["images"],
              json::array({
                  {{"name", "a.png"}, {"width", 3}, {"height", 2}, {"used", 2}, {"bytes", 29}, {"vector", false}},
                  {{"name", "b.SVG"}, {"width", 40}, {"height", 30}, {"used", 1}, {"bytes", svg.size()}, {"vector", true}},
                  {{"name", "c.jpg"}, {"width", 0}, {"height", 0}, {"used", 0}, {"bytes", 3}, {"vector", false}},
              }));
}

// A project icon edited by hand to carry a script is served as the fallback
// icon; valid own icons are marked own; usage counts sections.
TEST(Icons, OwnIconsCheckedAndUsage) {
    {
        // The inner block lets go of this home and its lock before Opened below sets up its own
        // and takes the lock again.
        Home home;
        std::lock_guard g(LOCK);
        json a = ed::read_icons({});
        EXPECT_EQ(a["used"], json::object());
        ASSERT_FALSE(a["groups"].empty());
        for (const auto& g : a["groups"])
            for (const auto& i : g["icons"]) EXPECT_EQ(i["own"], false) << i.dump();
    }
    Opened o;
    put(o.project.icons_file(), R"({"icons": {
        "ship": {"title": "Корабль", "group": "Свои", "body": "<path d=\"M1 1h2\"/>"},
        "evil": {"title": "Зло", "group": "Свои", "body": "<path onload=\"alert(1)\" d=\"M0 0\"/>"},
        "book": {"title": "Книга", "body": "<script>alert(2)</script>"}}})");
    json a = ed::read_icons({});
    // The whole answer is searched as text, so a script is found in whatever field it might have
    // slipped into.
    std::string text = a.dump();
    EXPECT_EQ(text.find("onload"), std::string::npos);
    EXPECT_EQ(text.find("alert"), std::string::npos);
    // Gathered by key so that the checks do not depend on which group an icon is listed in.
    std::map<std::string, json> by_key;
    for (const auto& g : a["groups"])
        for (const auto& i : g["icons"]) by_key[i["key"]] = i;
    EXPECT_EQ(by_key["ship"], json({{"key", "ship"}, {"title", "Корабль"}, {"own", true}, {"svg", "<path d=\"M1 1h2\"/>"}}));
    // Only the drawing is replaced; the icon stays in the list as the project's own.
    EXPECT_EQ(by_key["evil"]["own"], true);
    EXPECT_EQ(by_key["evil"]["svg"], fallback_icon().body);
    EXPECT_EQ(by_key["book"]["svg"], fallback_icon().body);
    EXPECT_EQ(a["used"], json({{"start", 1}}));
}

TEST(Reads, SearchStatusSuggest) {
    Opened o;
    json results = ed::read_search({{"q", "описанием"}})["results"];
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["slug"], "about");
    // The letter does occur in the page's title and summary, so the empty result comes from the
    // query being too short. Such a query is answered, not refused.
    EXPECT_EQ(ed::read_search({{"q", "о"}}), json({{"results", json::array()}}));

    json s = ed::read_status({});
    EXPECT_EQ(keys_of(s["build"]), json({"at", "ok", "running"}));
    // The flag only tells whether the dist folder exists: creating it empty, with no build run, is
    // enough to turn it true.
    EXPECT_EQ(s["dist"], false);
    fs::create_directories(o.project.root / "dist");
    EXPECT_EQ(ed::read_status({})["dist"], true);

    fs::path home = default_projects_home();
    struct Case {
        std::string product;
        // An empty or blank product suggests the projects folder itself. Otherwise the name is
        // trimmed, transliterated and hyphenated, and one that leaves nothing usable, such as
        // three exclamation marks, becomes docs.
        fs::path path;
    } cases[] = {{"", home}, {" \t", home}, {" Мой продукт ", home / "moy-produkt"}, {"!!!", home / "docs"}};
    for (const auto& c : cases)
        EXPECT_EQ(ed::read_suggest({{"product", c.product}}), json({{"path", c.path.string()}})) << c.product;
}

// Routes that read the open document or project refuse without one; the
// state, status, suggestion and icons answer anyway.
TEST(Reads, NeedWhatIsOpen) {
    Home home;
    std::lock_guard g(LOCK);
    json page = {{"section", "start"}, {"slug", "about"}};
    struct Case {
        const char* route;
        json (*read)(const json&);
        json q;
    } cases[] = {
        {"tree", ed::read_tree, {}},
        {"page", ed::read_page, page},
        {"history", ed::read_history, page},
        {"history/read", ed::read_history_version, {{"section", "start"}, {"slug", "about"}, {"name", "2026-12-14_10-05-24.md"}}},
        {"search", ed::read_search, {{"q", "текст"}}},
    };
    // The page named in the requests does not exist either, so this also shows that the open
    // document is checked before the arguments are.
    for (const auto& c : cases) EXPECT_EQ(conflict_of([&] { c.read(c.q); }), "Документ не открыт") << c.route;
    // Images need only a project, hence a different message from the routes above.
    EXPECT_EQ(conflict_of([] { ed::read_images({}); }), "Проект документации не открыт");
    // An empty string from conflict_of means that nothing was refused. The suggestion also has to
    // manage without its product field here.
    for (auto read : {ed::read_app, ed::read_status, ed::read_suggest, ed::read_icons})
        EXPECT_EQ(conflict_of([&] { read({}); }), "");

    Project p = Project::create(home.dir.path / "p", "Справка");
    // Opening a project opens none of its documents, so the document routes go on refusing while
    // the images now answer.
    open_project(p.root);
    for (const auto& c : cases) EXPECT_EQ(conflict_of([&] { c.read(c.q); }), "Документ не открыт") << c.route;
    EXPECT_EQ(conflict_of([] { ed::read_images({}); }), "");
}

TEST(Reads, Tree) {
    Opened o;
    // The unknown key has to come through to the answer unchanged, and a section with no pages has
    // to appear with an empty list.
    put(o.doc.sections_file(), R"([{"id": "start", "title": "Начало", "extra": 1}, {"id": "empty", "title": "Пусто"}])");
    // By slug this page would come after about; its order of 5 against 10 puts it first.
    put(o.page("start", "b"), "---\ntitle: Б\norder: 5\n---\n");
    json tree = ed::read_tree({})["sections"];
    EXPECT_EQ(tree, json::parse(R"([
        {"id": "start", "title": "Начало", "extra": 1, "pages": [
            {"slug": "b", "title": "Б", "summary": "", "order": 5},
            {"slug": "about", "title": "О продукте", "summary": "Коротко о том, что это и для кого", "order": 10}]},
        {"id": "empty", "title": "Пусто", "pages": []}])"));
}

// Every JSON file the read routes take from disk reads, nested 100,000 lists
// deep, exactly as the same file broken: a default or the broken file's
// failure, never a crash.
TEST(Reads, DeeplyNestedFilesReadAsBrokenOnes) {
    Opened o;
    // A stem without an extension: the version's text and its author's note are both made from it,
    // and only the note is spoiled below.
    fs::path version = o.versions("about") / "2026-12-15_00-00-00";
    put(version.string() + ".md", "текст\n");
    auto app = [] { return ed::read_app({}); };
    struct Case {
        fs::path file;
        std::function<json()> read;
    } cases[] = {
        {o.home.dir.path / ".velkin/config.json", app},
        {o.project.cache() / "published.json", app},
        {o.project.root / velkin::publish::PUBLISH_FILE, app},
        {o.project.icons_file(), [] { return ed::read_icons({}); }},
        {version.string() + ".json", [] { return ed::read_history({{"section", "start"}, {"slug", "about"}}); }},
        {o.doc.sections_file(), [] { return ed::read_tree({}); }},
    };
    // Turns an answer or a failure into one comparable value. The exception's type is part of it,
    // so failing in a different way counts as a difference even when the message is the same.
    auto outcome = [](const Case& c) -> json {
        try {
            return c.read();
        } catch (const std::exception& e) {
            return velkin::type_name(e) + ": " + e.what();
        }
    };
    // The time of the last publication is the marks file's own.
    auto write = [stamp = fs::file_time_type::clock::now()](const fs::path& file, const std::string& text) {
        put(file, text);
        // Has to follow the write, which sets a time of its own. With one stamp for both writes
        // the publication time in the two answers is equal, and only the handling of the contents
        // can make them differ.
        fs::last_write_time(file, stamp);
    };
    for (const auto& c : cases) {
        write(c.file, "{broken");
        json broken = outcome(c);
        // The brackets balance, so this is well-formed JSON of 200,000 characters whose depth is
        // the only thing wrong with it.
        write(c.file, std::string(100000, '[') + std::string(100000, ']'));
        EXPECT_EQ(outcome(c), broken) << c.file;
        // Several cases read the same state answer, so a spoiled file left behind would affect the
        // outcome of the next ones.
        fs::remove(c.file);
    }
}

}  // namespace
