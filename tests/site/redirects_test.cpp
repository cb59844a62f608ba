// Old addresses of published pages, end to end: the editor's own operations
// rename, move and delete pages, a publication records what readers saw, and
// the build leaves a page at each old address that leads on (or says the page
// was removed); the editor's list of coming redirects says the same.
#include "velkin/site/redirects.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "tests/support/project.h"
#include "velkin/editor/editor.h"
#include "velkin/projects/marks.h"
#include "velkin/projects/moves.h"
#include "velkin/publish/publish.h"
#include "velkin/site/build.h"
#include "velkin/util/files.h"

namespace velkin::site {
namespace {

namespace ed = velkin::editor;
using velkin::testing::TempProject;

struct Site : TempProject {
    Site() : TempProject("Планер") {
        two_empty_sections();
        write("start", "intro", "---\ntitle: Введение\norder: 10\n---\n\nО продукте.\n");
        write("start", "faq", "---\ntitle: Вопросы\norder: 20\n---\n\nОтветы.\n");
        write("setup", "install", "---\ntitle: Установка\norder: 10\n---\n\nСм. [введение](../start/intro.md).\n");
    }
    void publish() { projects::mark_published(project); }
    void rename(const std::string& key, json fields) {
        auto slash = key.find('/');
        fields["section"] = key.substr(0, slash);
        fields["slug"] = key.substr(slash + 1);
        ed::op_rename_page(fields);
    }
    fs::path site() const { return doc.out(); }
    std::string file(const std::string& rel) const {
        auto t = files::read_if(site() / rel);
        return t ? *t : "<нет файла>";
    }
    std::vector<std::string> build() {
        std::vector<std::string> err;
        build_project(projects::Project::load(root()), [](std::string_view) {},
                      [&](std::string_view l) { err.emplace_back(l); });
        return err;
    }
};

// Old address (without .html) -> the current address it leads to, or "" for
// a page that says it was removed.
using Expected = std::map<std::string, std::string>;

struct Case {
    const char* name;
    std::function<void(Site&)> act;
    Expected old;
    std::vector<std::string> nothing_at;  // addresses that must hold no file at all
    std::set<std::string> known = {};     // old addresses that already led there when last published
};

const Case CASES[] = {
    {"rename", [](Site& s) { s.publish(); s.rename("start/intro", {{"title", "Обзор"}}); },
     {{"start/intro", "start/obzor"}}, {}},
    {"move to another section", [](Site& s) { s.publish(); s.rename("start/intro", {{"newSection", "setup"}}); },
     {{"start/intro", "setup/intro"}}, {}},
    // A section's title is not its address: its pages stay where they were.
    {"section renamed",
     [](Site& s) {
         s.publish();
         ed::op_update_section({{"id", "start"}, {"title", "Первые шаги"}});
     },
     {}, {}},
    // A section folder renamed outside the editor takes its pages along unnoted.
    {"section address changed by hand",
     [](Site& s) {
         s.publish();
         fs::rename(s.doc.content() / "start", s.doc.content() / "first");
         projects::write_sections(json::parse(R"([{"id":"first","title":"Начало","icon":"start","blurb":""},
                                                  {"id":"setup","title":"Настройка","icon":"book","blurb":""}])"));
         // Its link is repaired by hand too.
         s.write("setup", "install", "---\ntitle: Установка\norder: 10\n---\n\nСм. [введение](../first/intro.md).\n");
     },
     {{"start/intro", "first/intro"}, {"start/faq", "first/faq"}}, {}},
    {"delete", [](Site& s) { s.publish(); ed::op_delete_page({{"section", "start"}, {"slug", "faq"}}); },
     {{"start/faq", ""}}, {}},
    // Readers have still seen it after the next publication.
    {"delete, publish, build again",
     [](Site& s) {
         s.publish();
         ed::op_delete_page({{"section", "start"}, {"slug", "faq"}});
         s.publish();
     },
     {{"start/faq", ""}}, {}, {"start/faq"}},
    {"rename, publish, build again",
     [](Site& s) {
         s.publish();
         s.rename("start/intro", {{"title", "Обзор"}});
         s.publish();
     },
     {{"start/intro", "start/obzor"}}, {}, {"start/intro"}},
    // A publication folds the moves in: one made before it does not carry
    // the address on afterwards.
    {"moves before a publication",
     [](Site& s) {
         s.publish();
         s.rename("start/faq", {{"newSlug", "faq2"}});
         s.rename("start/intro", {{"newSlug", "faq"}});
         s.publish();
     },
     {{"start/intro", "start/faq"}}, {}, {"start/intro"}},
    {"never published",
     [](Site& s) {
         s.rename("start/intro", {{"title", "Обзор"}});
         ed::op_delete_page({{"section", "start"}, {"slug", "faq"}});
     },
     {}, {"start/intro", "start/faq"}},
    {"new page moved after publication",
     [](Site& s) {
         s.publish();
         ed::op_create_page({{"section", "start"}, {"title", "Черновик"}});
         s.rename("start/chernovik", {{"title", "Итоги"}});
     },
     {}, {"start/chernovik"}},
    {"moved twice, published between",
     [](Site& s) {
         s.publish();
         s.rename("start/intro", {{"title", "Обзор"}});
         s.publish();
         s.rename("start/obzor", {{"newSection", "setup"}});
     },
     {{"start/intro", "setup/obzor"}, {"start/obzor", "setup/obzor"}}, {}},
    {"moved twice, not published between",
     [](Site& s) {
         s.publish();
         s.rename("start/intro", {{"title", "Обзор"}});
         s.rename("start/obzor", {{"title", "Итоги"}});
     },
     {{"start/intro", "start/itogi"}}, {"start/obzor"}},
    // The old address of a moved page, taken by a new page, is that page;
    // the new page moving on does not carry the old address with it.
    {"address taken again",
     [](Site& s) {
         s.publish();
         s.rename("start/intro", {{"title", "Обзор"}});
         ed::op_create_page({{"section", "start"}, {"title", "Введение"}, {"slug", "intro"}});
     },
     {}, {}},
    {"swap of two addresses",
     [](Site& s) {
         s.publish();
         s.rename("start/intro", {{"newSlug", "tmp"}});
         s.rename("start/faq", {{"newSlug", "intro"}});
         s.rename("start/tmp", {{"newSlug", "faq"}});
     },
     {}, {}},
    // Marks written before addresses were kept hold the published pages only.
    {"marks of an earlier version",
     [](Site& s) {
         s.publish();
         json marks = projects::published_marks(s.project);
         marks[s.doc.id].erase("addresses");
         write_json_file(s.project.cache() / "published.json", marks);
         s.rename("start/faq", {{"title", "Ответы"}});
     },
     {{"start/faq", "start/otvety"}}, {}},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class OldAddresses : public ::testing::TestWithParam<Case> {};

TEST_P(OldAddresses, LeaveAPageThatLeadsOn) {
    const Case& c = GetParam();
    Site s;
    c.act(s);
    EXPECT_EQ(s.build(), std::vector<std::string>{});

    json listed = ed::read_redirects({});
    Expected from_list;
    std::set<std::string> known;
    for (const auto& d : listed["documents"]) {
        for (const auto& m : d["moved"]) {
            std::string from = m["from"], to = m["to"];
            from_list[from.substr(0, from.size() - 5)] = to.substr(0, to.size() - 5);
            if (m["known"] == true) known.insert(from.substr(0, from.size() - 5));
        }
        for (const auto& m : d["removed"]) {
            std::string from = m["from"];
            from_list[from.substr(0, from.size() - 5)] = "";
            if (m["known"] == true) known.insert(from.substr(0, from.size() - 5));
        }
    }
    EXPECT_EQ(from_list, c.old) << listed.dump();
    EXPECT_EQ(known, c.known) << listed.dump();

    // Where a reader may look for an address that is no page.
    std::vector<std::string> listings = {"index.html", "assets/search-index.js", "print.html", "llms.txt",
                                         "llms-full.txt", "setup/install.html"};
    for (const auto& [from, to] : c.old) {
        std::string page = s.file(from + ".html");
        EXPECT_NE(page.find("<meta name=\"robots\" content=\"noindex\">"), std::string::npos) << from << "\n" << page;
        EXPECT_EQ(page.find("<script"), std::string::npos) << page;
        if (to.empty()) {
            EXPECT_NE(page.find("<h1>Страница удалена</h1>"), std::string::npos) << page;
            EXPECT_NE(page.find("<a href=\"../index.html\">Перейти на главную страницу документации</a>"),
                      std::string::npos) << page;
            EXPECT_EQ(page.find("http-equiv"), std::string::npos) << page;
        } else {
            std::string href = "../" + to + ".html";
            EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"0; url=" + href + "\">"), std::string::npos)
                << page;
            EXPECT_NE(page.find("<a href=\"" + href + "\">"), std::string::npos) << page;
            EXPECT_NE(s.file(to + ".html").find("<body"), std::string::npos) << to;
        }
        for (const auto& l : listings) {
            std::string text = s.file(l);
            EXPECT_EQ(text.find(from + ".html"), std::string::npos) << from << " listed in " << l;
            EXPECT_EQ(text.find(from + ".md"), std::string::npos) << from << " listed in " << l;
        }
    }
    for (const auto& key : c.nothing_at) EXPECT_EQ(s.file(key + ".html"), "<нет файла>") << key;
    // A page that stands at its address is the page itself.
    for (const std::string key : {"start/intro", "start/faq", "setup/install"})
        if (!c.old.count(key) && fs::exists(s.doc.content() / (key + ".md"))) {
            EXPECT_EQ(s.file(key + ".html").find("http-equiv=\"refresh\""), std::string::npos) << key;
        }
}

INSTANTIATE_TEST_SUITE_P(Table, OldAddresses, ::testing::ValuesIn(CASES),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// The page at a moved page's old address names the page by its title, and a
// title's markup stays text.
TEST(OldAddressPages, TitleEscaped) {
    Site s;
    s.publish();
    s.rename("start/intro", {{"title", "<b>Обзор</b> & итоги"}});
    ASSERT_EQ(s.build(), std::vector<std::string>{});
    std::string page = s.file("start/intro.html");
    EXPECT_NE(page.find(">&lt;b&gt;Обзор&lt;/b&gt; &amp; итоги</a>"), std::string::npos) << page;
    EXPECT_NE(page.find("<title>Страница переехала — Руководство пользователя</title>"), std::string::npos) << page;
}

// The pages at old addresses reach the readers' folder with the site, and
// the publication that carried them keeps them for the next one.
TEST(OldAddressPages, ReachTheFolderPublishedTo) {
    Site s;
    fs::path folder = s.home.dir.path / "site";
    publish::save_config({{"target", "folder"}, {"folder", files::str(folder)}});
    auto publish = [&] {
        json r = ed::op_publish({{"message", ""}});
        ASSERT_EQ(r["delivery"]["ok"], true) << r.dump();
    };
    publish();
    s.rename("start/intro", {{"title", "Обзор"}});
    publish();
    fs::path site = folder / s.doc.id;
    EXPECT_NE(files::read(site / "start/intro.html").find("url=../start/obzor.html"), std::string::npos);
    s.rename("start/obzor", {{"newSection", "setup"}});
    publish();
    EXPECT_NE(files::read(site / "start/intro.html").find("url=../setup/obzor.html"), std::string::npos);
    EXPECT_NE(files::read(site / "start/obzor.html").find("url=../setup/obzor.html"), std::string::npos);
    EXPECT_TRUE(fs::exists(site / "setup/obzor.html"));
}

// The marks and the moves file come from disk: an address in them that is no
// page address never becomes a file outside the site.
TEST(OldAddressPages, HostileMarksIgnored) {
    Site s;
    s.publish();
    json marks = projects::published_marks(s.project);
    marks[s.doc.id]["addresses"]["../../evil"] = "";
    marks[s.doc.id]["addresses"]["start/../../evil2"] = "";
    marks[s.doc.id]["addresses"]["start/gone"] = "../../x";
    write_json_file(s.project.cache() / "published.json", marks);
    ASSERT_EQ(s.build(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(s.site().parent_path().parent_path() / "evil.html"));
    EXPECT_FALSE(fs::exists(s.site().parent_path() / "evil2.html"));
    EXPECT_NE(s.file("start/gone.html").find("Страница удалена"), std::string::npos);
}

}  // namespace
}  // namespace velkin::site
