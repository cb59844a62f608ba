// The trash: what the writer deleted comes back from it whole. A page with
// its history and with the links to it repaired, also when its address was
// taken meanwhile; a section with its pages and its place in the list; a
// picture; a document; and emptying removes it all for good.
#include <gtest/gtest.h>

#include "tests/support/project.h"
#include "velkin/editor/editor.h"
#include "velkin/projects/pages.h"
#include "velkin/util/files.h"

namespace fs = std::filesystem;
using namespace velkin::editor;
using velkin::json;
using velkin::files::read;
using velkin::files::write_whole;
using velkin::testing::conflict_of;
using velkin::testing::TempProject;
namespace projects = velkin::projects;

namespace {

struct Open : TempProject {
    Open() { two_empty_sections(); }
    std::size_t versions(const std::string& section, const std::string& slug) const {
        return projects::versions(doc.history() / section / slug).size();
    }
};

std::string page_text(const std::string& title, int order, const std::string& body = "") {
    return "---\ntitle: " + title + "\norder: " + std::to_string(order) + "\n---\n\n" + body;
}

json items() { return read_trash({})["items"]; }

json item_of(const json& list, const std::string& kind) {
    for (const auto& i : list)
        if (i["kind"] == kind) return i;
    return json();
}

}  // namespace

// Deleted, listed with its title and section, brought back with every
// version it had; a page now at its address makes it come back beside it,
// and the links that pointed at it follow it there.
TEST(Trash, PageComesBackWithHistoryAndLinks) {
    Open o;
    o.write("start", "target", page_text("Цель", 10, "первый текст\n"));
    projects::snapshot(o.page("start", "target"));  // an earlier version
    o.write("start", "target", page_text("Цель", 10, "второй текст\n"));
    o.write("setup", "b", page_text("Вторая", 10, "[x](../start/target.md#z)\n"));

    json deleted = op_delete_page({{"section", "start"}, {"slug", "target"}, {"force", true}});
    ASSERT_EQ(deleted["item"]["kind"], "page");
    json page = item_of(items(), "page");
    EXPECT_EQ(page["id"], deleted["item"]["id"]);
    EXPECT_EQ(page["title"], "Цель") << items();
    EXPECT_EQ(page["where"], "Начало");
    EXPECT_EQ(page["versions"], 2);

    json back = op_restore_trash({{"kind", "page"}, {"id", deleted["item"]["id"]}});
    EXPECT_EQ(back["slug"], "target");
    EXPECT_FALSE(back.contains("message"));
    EXPECT_EQ(o.text("start", "target"), page_text("Цель", 10, "второй текст\n"));
    EXPECT_EQ(o.versions("start", "target"), 2u);
    EXPECT_TRUE(items().empty()) << items();
    EXPECT_EQ(conflict_of([&] { op_restore_trash({{"kind", "page"}, {"id", deleted["item"]["id"]}}); }),
              "Этого уже нет в корзине");

    // Deleted again; a new page takes its address and a link is made to that one.
    deleted = op_delete_page({{"section", "start"}, {"slug", "target"}, {"force", true}});
    o.write("start", "target", page_text("Другая", 20));
    o.write("setup", "c", page_text("Третья", 20, "[x](../start/target.md)\n"));
    back = op_restore_trash({{"kind", "page"}, {"id", deleted["item"]["id"]}});
    EXPECT_EQ(back["slug"], "target-2");
    EXPECT_EQ(back["message"], "Страница вернулась под адресом «target-2»: прежний занят другой страницей");
    EXPECT_EQ(back["linksFixed"], 1);
    EXPECT_EQ(o.text("start", "target-2"), page_text("Цель", 10, "второй текст\n"));
    EXPECT_EQ(o.text("start", "target"), page_text("Другая", 20));
    EXPECT_EQ(read(o.page("setup", "b")), page_text("Вторая", 10, "[x](../start/target-2.md#z)\n"));
    EXPECT_EQ(read(o.page("setup", "c")), page_text("Третья", 20, "[x](../start/target.md)\n"));
    EXPECT_EQ(o.versions("start", "target-2"), 2u);
    EXPECT_EQ(o.versions("start", "target"), 0u);

    // A page deleted before the trash kept pages: its history at its address.
    write_whole(o.doc.history() / "setup" / "old" / "2024-01-01_10-00-00.md", page_text("Давняя", 30));
    json old = item_of(items(), "page");
    EXPECT_EQ(old["id"], "setup/old") << items();
    op_restore_trash({{"kind", "page"}, {"id", "setup/old"}});
    EXPECT_EQ(o.text("setup", "old"), page_text("Давняя", 30));
}

// A section comes back with its pages, its record where it stood in the
// list, and under a free address when a new section took its own.
TEST(Trash, SectionComesBackInItsPlace) {
    Open o;
    o.write("start", "a", page_text("A", 10, "[b](../setup/b.md)\n"));
    o.write("setup", "b", page_text("B", 10));
    op_update_section({{"id", "start"}, {"title", "Начало работы"}});
    json deleted = op_delete_section({{"id", "start"}, {"force", true}});
    ASSERT_EQ(deleted["item"]["kind"], "section");
    json listed = item_of(items(), "section");
    EXPECT_EQ(listed["title"], "Начало работы") << items();
    EXPECT_EQ(listed["pages"], 1);
    EXPECT_TRUE(item_of(items(), "page").is_null()) << "the section's pages come back with it";

    json back = op_restore_trash({{"kind", "section"}, {"id", deleted["item"]["id"]}});
    EXPECT_EQ(back["id"], "start");
    EXPECT_EQ(o.text("start", "a"), page_text("A", 10, "[b](../setup/b.md)\n"));
    json sections = projects::read_sections();
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0]["id"], "start");
    EXPECT_EQ(sections[0]["title"], "Начало работы");
    EXPECT_TRUE(items().empty()) << items();

    // Gone again while a new section took the address; pages of other
    // sections that link into it follow it to its new one.
    o.write("setup", "c", page_text("C", 20));
    o.write("start", "a2", page_text("A2", 20, "[c](../setup/c.md)\n"));
    deleted = op_delete_section({{"id", "setup"}, {"force", true}});
    op_create_section({{"title", "Другая"}, {"id", "setup"}});
    o.write("setup", "c", page_text("Новая C", 10));
    back = op_restore_trash({{"kind", "section"}, {"id", deleted["item"]["id"]}});
    EXPECT_EQ(back["id"], "setup-2");
    EXPECT_EQ(back["message"], "Раздел вернулся под адресом «setup-2»: прежний занят другим разделом");
    EXPECT_EQ(o.text("setup-2", "b"), page_text("B", 10));
    EXPECT_EQ(o.text("start", "a"), page_text("A", 10, "[b](../setup-2/b.md)\n"));
    // A page of the new section at the old address keeps the links to it.
    EXPECT_EQ(o.text("start", "a2"), page_text("A2", 20, "[c](../setup/c.md)\n"));
    EXPECT_EQ(o.versions("setup-2", "b"), 1u);
    EXPECT_EQ(projects::read_sections().size(), 3u);
}

// A picture leaves the images folder for the trash (asked first when pages
// show it) and comes back under its name; a document comes back with its
// history; emptying removes what is left, pages' histories included.
TEST(Trash, PicturesDocumentsAndEmptying) {
    Open o;
    write_whole(o.project.images() / "a1b2c3d4e5.png", "png");
    o.write("start", "a", page_text("A", 10, "![](img/a1b2c3d4e5.png)\n"));
    try {
        op_delete_image({{"name", "a1b2c3d4e5.png"}});
        ADD_FAILURE() << "deleted a picture in use without force";
    } catch (const velkin::Conflict& c) {
        EXPECT_EQ(c.reason.value_or(""), "used");
    }
    EXPECT_EQ(conflict_of([] { op_delete_image({{"name", "../velkin.yaml"}}); }), "Такого изображения в проекте нет");
    json deleted = op_delete_image({{"name", "a1b2c3d4e5.png"}, {"force", true}});
    EXPECT_FALSE(fs::exists(o.project.images() / "a1b2c3d4e5.png"));
    EXPECT_EQ(item_of(items(), "image")["title"], "a1b2c3d4e5.png");
    op_restore_trash({{"kind", "image"}, {"id", deleted["item"]["id"]}});
    EXPECT_EQ(read(o.project.images() / "a1b2c3d4e5.png"), "png");
    EXPECT_TRUE(items().empty()) << items();
    EXPECT_EQ(conflict_of([&] { op_restore_trash({{"kind", "section"}, {"id", deleted["item"]["id"]}}); }),
              "Этого уже нет в корзине");

    // A second document, deleted with its history, comes back with it.
    projects::Document other = o.project.create_document("Второй");
    write_whole(other.history() / "start" / "x" / "2024-01-01_10-00-00.md", "старое\n");
    deleted = op_delete_document({{"id", other.id}, {"force", true}});
    EXPECT_EQ(item_of(items(), "document")["title"], "Второй");
    json back = op_restore_trash({{"kind", "document"}, {"id", deleted["item"]["id"]}});
    EXPECT_EQ(back["id"], other.id);
    EXPECT_TRUE(fs::is_regular_file(other.root() / "document.yaml"));
    EXPECT_EQ(read(other.history() / "start" / "x" / "2024-01-01_10-00-00.md"), "старое\n");

    op_delete_page({{"section", "start"}, {"slug", "a"}});
    op_delete_image({{"name", "a1b2c3d4e5.png"}});
    op_delete_section({{"id", "setup"}});
    op_delete_document({{"id", other.id}, {"force", true}});
    EXPECT_EQ(items().size(), 4u) << items();
    EXPECT_EQ(op_empty_trash({})["removed"], 4);
    EXPECT_TRUE(items().empty()) << items();
    EXPECT_FALSE(fs::exists(o.doc.history() / "start" / "a"));
    EXPECT_TRUE(fs::is_empty(o.project.trash()));
}
