// The editor's routes for fragments and templates: made in the project's own
// folders, edited and kept in history through the page routes, deleted only
// after asking when pages include them, and new pages started from templates.
#include <gtest/gtest.h>

#include "tests/support/project.h"
#include "velkin/editor/editor.h"
#include "velkin/projects/fragments.h"
#include "velkin/projects/pages.h"
#include "velkin/util/files.h"

namespace fs = std::filesystem;
using namespace velkin::editor;
using velkin::json;
using velkin::dump_compact;
using velkin::files::read;
using velkin::testing::conflict_of;
using velkin::testing::TempProject;
namespace projects = velkin::projects;

namespace {

struct Open : TempProject {
    Open() { two_empty_sections(); }
    fs::path fragment(const std::string& slug) const { return root() / "fragments" / (slug + ".md"); }
};

const std::string FRAGMENTS(projects::FRAGMENTS);

}  // namespace

// A fragment is made from its title in fragments/, read and saved through
// the page routes like a page, and its old text goes into a history of its
// own, apart from every document's.
TEST(Fragments, CreateEditHistory) {
    Open o;
    json made = op_create_fragment({{"title", "Вход в систему"},
                                    {"blocks", json::parse(R"([{"type":"paragraph","text":"Введите пароль."}])")}});
    EXPECT_EQ(made["slug"], "vhod-v-sistemu");
    EXPECT_EQ(made["section"], FRAGMENTS);
    EXPECT_EQ(read(o.fragment("vhod-v-sistemu")), "---\ntitle: Вход в систему\n---\n\nВведите пароль.\n");
    EXPECT_EQ(op_create_fragment({{"title", "Вход в систему"}})["slug"], "vhod-v-sistemu-2");
    EXPECT_EQ(conflict_of([] { op_create_fragment({{"title", " "}}); }), "Не указано название фрагмента");

    json page = read_page({{"section", FRAGMENTS}, {"slug", "vhod-v-sistemu"}});
    EXPECT_EQ(page["blocks"], json::parse(R"([{"type":"paragraph","text":"Введите пароль."}])"));
    op_save({{"section", FRAGMENTS},
             {"slug", "vhod-v-sistemu"},
             {"meta", {{"title", "Вход в систему"}}},
             {"blocks", json::parse(R"([{"type":"paragraph","text":"Введите пароль и код."}])")}});
    EXPECT_EQ(read(o.fragment("vhod-v-sistemu")),
              "---\ntitle: Вход в систему\nsummary: \n---\n\nВведите пароль и код.\n");
    json versions = read_history({{"section", FRAGMENTS}, {"slug", "vhod-v-sistemu"}})["versions"];
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_TRUE(fs::is_directory(o.project.history() / ".fragments" / "vhod-v-sistemu"));
    EXPECT_FALSE(fs::exists(o.doc.history() / "fragments"));

    json list = read_shared({})["fragments"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["title"], "Вход в систему");
}

// Deleting a fragment that pages include (directly or through another
// fragment) asks first, naming the pages; confirmed, it goes to the trash
// with its history and comes back from there, under a free name when a new
// one took its own; one that no page includes goes at once.
TEST(Fragments, DeleteAsksWhenUsed) {
    Open o;
    op_create_fragment({{"title", "shagi"}});
    op_create_fragment({{"title", "vhod"}, {"blocks", json::parse(R"([{"type":"fragment","name":"shagi"}])")}});
    op_create_fragment({{"title", "lishniy"}});
    o.write("start", "a", "---\ntitle: Первая\n---\n\n::fragment vhod\n");
    o.write("setup", "b", "---\ntitle: Вторая\n---\n\n```\n::fragment shagi\n```\n");
    const std::string asked =
        "Фрагмент вставлен в страницы: Первая. Уберите его из страниц или подтвердите удаление.";
    EXPECT_EQ(conflict_of([] { op_delete_fragment({{"slug", "shagi"}}); }), asked);
    try {
        op_delete_page({{"section", FRAGMENTS}, {"slug", "vhod"}});
        ADD_FAILURE() << "deleted without asking";
    } catch (const velkin::Conflict& c) {
        EXPECT_EQ(c.reason.value_or(""), "used");
    }
    EXPECT_TRUE(fs::exists(o.fragment("shagi")));
    EXPECT_EQ(read_fragment_users({{"slug", "shagi"}})["pages"], json::array({"Первая"}));
    json item = op_delete_fragment({{"slug", "shagi"}, {"force", true}})["item"];
    EXPECT_EQ(item["kind"], "fragment");
    EXPECT_FALSE(fs::exists(o.fragment("shagi")));
    EXPECT_FALSE(fs::exists(o.project.history() / ".fragments" / "shagi"));
    json listed = read_trash({})["items"];
    ASSERT_EQ(listed.size(), 1u) << listed;
    EXPECT_EQ(listed[0]["title"], "shagi");
    EXPECT_EQ(listed[0]["where"], "Фрагменты");
    json back = op_restore_trash({{"kind", "fragment"}, {"id", item["id"]}});
    EXPECT_EQ(back["slug"], "shagi");
    EXPECT_EQ(read(o.fragment("shagi")), "---\ntitle: shagi\n---\n\n");
    EXPECT_EQ(projects::versions(o.project.history() / ".fragments" / "shagi").size(), 1u);
    EXPECT_TRUE(read_trash({})["items"].empty());
    item = op_delete_fragment({{"slug", "shagi"}, {"force", true}})["item"];
    op_create_fragment({{"title", "shagi"}});
    back = op_restore_trash({{"kind", "fragment"}, {"id", item["id"]}});
    EXPECT_EQ(back["slug"], "shagi-2");
    EXPECT_EQ(back["message"], "Фрагмент вернулся под именем «shagi-2»: прежнее занято");
    EXPECT_EQ(conflict_of([&] { op_restore_trash({{"kind", "fragment"}, {"id", item["id"]}}); }), "Этого уже нет в корзине");
    EXPECT_EQ(conflict_of([] { op_rename_page({{"section", FRAGMENTS}, {"slug", "vhod"}, {"title", "Другое"}}); }),
              "Фрагмент или шаблон нельзя переименовать или перенести в раздел");
    EXPECT_EQ(conflict_of([] { op_rename_page({{"section", FRAGMENTS}, {"slug", "vhod"}, {"newSection", "start"}}); }),
              "Фрагмент или шаблон нельзя переименовать или перенести в раздел");
    op_delete_fragment({{"slug", "lishniy"}});
    EXPECT_EQ(conflict_of([] { op_delete_fragment({{"slug", "lishniy"}}); }), "Фрагмент не найден");
}

// A new page starts from a built-in template or one of the project's own,
// made from a page; an unknown template changes nothing.
TEST(Templates, NewPageFromTemplate) {
    Open o;
    json list = read_shared({})["templates"];
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0]["title"], "Инструкция");
    op_create_page({{"section", "start"}, {"title", "Как войти"}, {"template", "builtin/instrukciya"}});
    std::string made = o.text("start", "kak-voyti");
    EXPECT_NE(made.find("title: Как войти\n"), std::string::npos);
    EXPECT_NE(made.find("## Порядок действий\n\n1. Откройте …\n"), std::string::npos) << made;

    o.write("start", "obrazec", "---\ntitle: Образец\norder: 5\n---\n\n## Признак\n\n::fragment vhod\n");
    json own = op_create_template({{"title", "Мой шаблон"}, {"section", "start"}, {"slug", "obrazec"}});
    EXPECT_EQ(read(o.root() / "templates" / (own["slug"].get<std::string>() + ".md")),
              "---\ntitle: Мой шаблон\n---\n\n## Признак\n\n::fragment vhod\n");
    EXPECT_EQ(read_shared({})["templates"][4]["title"], "Мой шаблон");
    op_create_page({{"section", "setup"}, {"title", "Другая"}, {"template", own["slug"]}});
    EXPECT_NE(o.text("setup", "drugaya").find("\n---\n\n## Признак\n\n::fragment vhod\n"), std::string::npos);

    EXPECT_EQ(conflict_of([] { op_create_page({{"section", "start"}, {"title", "Нет"}, {"template", "builtin/x"}}); }),
              "Шаблон не найден");
    EXPECT_FALSE(fs::exists(o.page("start", "net")));
}

// The search finds a page by the text of a fragment it includes, also
// through a fragment inside a fragment, but not by a fragment it only shows.
TEST(Fragments, SearchFindsPagesByTheirFragments) {
    Open o;
    op_create_fragment({{"title", "parol"}, {"blocks", json::parse(R"([{"type":"paragraph","text":"Секретный пароль"}])")}});
    op_create_fragment({{"title", "vhod"}, {"blocks", json::parse(R"([{"type":"fragment","name":"parol"}])")}});
    o.write("start", "a", "---\ntitle: Первая\n---\n\n::fragment vhod\n");
    o.write("start", "b", "---\ntitle: Вторая\n---\n\n```\n::fragment parol\n```\n");
    json found = read_search({{"q", "секретный"}})["results"];
    ASSERT_EQ(found.size(), 1u) << found;
    EXPECT_EQ(found[0]["slug"], "a");
}

// A picture replaced in the document is replaced in the fragments its pages
// show too, and the images list counts the fragments' pictures as used.
TEST(Fragments, PicturesCountAndAreReplaced) {
    Open o;
    velkin::files::write_whole(o.project.images() / "a1b2c3.png", "x");
    velkin::files::write_whole(o.project.images() / "d4e5f6.png", "y");
    op_create_fragment({{"title", "kartinka"},
                        {"blocks", json::parse(R"([{"type":"figure","images":[{"src":"img/a1b2c3.png","alt":"окно"}]}])")}});
    json listed = read_images({})["images"];
    int used = -1;
    for (const auto& im : listed)
        if (im["name"] == "a1b2c3.png") used = im["used"].get<int>();
    EXPECT_EQ(used, 1) << listed;
    EXPECT_EQ(op_replace_image({{"old", "a1b2c3.png"}, {"new", "d4e5f6.png"}})["pages"], 1);
    EXPECT_EQ(read(o.fragment("kartinka")), "---\ntitle: kartinka\n---\n\n![окно](img/d4e5f6.png)\n");
    EXPECT_EQ(projects::versions(o.project.history() / ".fragments" / "kartinka").size(), 1u);
}

// A fragment's link to a page follows the page when it is renamed, and
// deleting a page a fragment links to asks first, naming the fragment.
TEST(Fragments, LinksFollowPages) {
    Open o;
    o.write("setup", "install", "---\ntitle: Установка\n---\n\n## Шаги\n");
    op_create_fragment({{"title", "ssylka"},
                        {"blocks", json::parse(R"([{"type":"paragraph","text":"См. [установку](../setup/install.md#shagi) и [это](x.md)."}])")}});
    EXPECT_EQ(dump_compact(projects::incoming_links("setup", "install")), R"(["фрагмент «ssylka»"])");
    op_rename_page({{"section", "setup"}, {"slug", "install"}, {"title", "Установка программы"}});
    EXPECT_EQ(read(o.fragment("ssylka")),
              "---\ntitle: ssylka\n---\n\nСм. [установку](../setup/ustanovka-programmy.md#shagi) и [это](x.md).\n");
    EXPECT_EQ(conflict_of([] { op_delete_page({{"section", "setup"}, {"slug", "ustanovka-programmy"}}); }),
              "На страницу ссылаются: фрагмент «ssylka». Уберите ссылки или подтвердите удаление.");
}
