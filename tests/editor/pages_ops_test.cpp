// The editor's page and section operations: addresses made unique, pages that
// keep their links, header and history when they move, refusals that leave
// the disk as it was, and deletions that leave a trace.
#include <gtest/gtest.h>

#include <set>

#include "tests/support/project.h"
#include "velkin/blocks/blocks.h"
#include "velkin/editor/editor.h"
#include "velkin/editor/internal.h"
#include "velkin/projects/pages.h"
#include "velkin/util/files.h"

namespace fs = std::filesystem;
using namespace velkin::editor;
using velkin::json;
using velkin::dump_compact;
using velkin::files::read;
using velkin::files::write_whole;
using velkin::testing::conflict_of;
using velkin::testing::TempProject;
namespace projects = velkin::projects;

namespace {

// A project whose open document has the sections start and setup, with no
// pages yet.
struct Open : TempProject {
    // The section list this leaves runs start, then setup. Later tests rely on that order: setup
    // is read back at index 1, and the first two sections a test creates land at 2 and 3.
    Open() { two_empty_sections(); }
    // Lists the stored copies of one page. The tests compare its size with the number of copies an
    // operation should have made, so the .json note beside a version must not count as another
    // one.
    std::vector<fs::path> versions(const std::string& section, const std::string& slug) const {
        return projects::versions(doc.history() / section / slug);
    }
    // The whole list as one string, so that comparing it before and after a refused operation
    // catches a changed field, a new record or a different order alike.
    std::string sections() const { return dump_compact(projects::read_sections()); }
};

// Tests compare whole files with this text, so title before order and the blank line after the
// header matter. The title goes in unescaped; one that needs quoting in a header has to be checked
// through page_meta instead.
std::string page_text(const std::string& title, int order, const std::string& body = "") {
    return "---\ntitle: " + title + "\norder: " + std::to_string(order) + "\n---\n\n" + body;
}

}  // namespace

TEST(SectionId, AcceptedAndRefused) {
    // Outer whitespace is trimmed and an integer is taken as its digits. 59 characters is the
    // longest id accepted here; the 60 in the refused list fix the limit from the other side.
    const std::pair<json, std::string> accepted[] = {
        {" start ", "start"}, {"a-b\n", "a-b"}, {2024, "2024"}, {std::string(59, 'a'), std::string(59, 'a')}};
    for (const auto& [value, id] : accepted) EXPECT_EQ(section_id(value), id) << value;
    // One message serves for a wrong type and for a wrong spelling. The boolean matters: turned
    // into text it would be the well-formed id "true", so it has to be refused by type, while the
    // integer 2024 above is let through.
    for (const json& value : {json(), json(""), json("/tmp/x"), json("Start"), json(".."), json("a/b"),
                              json(std::string(60, 'a')), json(true), json(1.5), json::array({"a"})})
        EXPECT_EQ(conflict_of([&] { section_id(value); }), "Недопустимый адрес раздела") << value;
}

TEST(FreeSlug, NumberedWithinTheLimit) {
    EXPECT_EQ(free_slug("Настройка", {}), "nastroyka");
    EXPECT_EQ(free_slug("Настройка", {"nastroyka"}), "nastroyka-2");
    EXPECT_EQ(free_slug("Настройка", {"nastroyka", "nastroyka-2"}), "nastroyka-3");
    // With no letter or digit in the title there is nothing to build a slug from, so the fallback
    // is used: "page", or the third argument when given. The fallback is numbered like any other
    // slug.
    EXPECT_EQ(free_slug("!!!", {}), "page");
    EXPECT_EQ(free_slug("!!!", {"import"}, "import"), "import-2");
    std::string longest(58, 'a');
    // The number takes its room from the slug instead of lengthening it: 58 letters are cut to 56,
    // and with "-2" the result is 58 again.
    EXPECT_EQ(free_slug(longest, {longest}), std::string(56, 'a') + "-2");
    std::string hyphen_cut = std::string(55, 'a') + "-bc";  // cut to 56 leaves a trailing hyphen
    // 55 letters plus "-bc" make 58; the cut to 56 ends in the hyphen, which must go before "-2"
    // is added, or the slug would hold two hyphens in a row.
    EXPECT_EQ(free_slug(hyphen_cut, {hyphen_cut}), std::string(55, 'a') + "-2");
    // Equal titles in one batch get distinct slugs once each result is taken.
    std::vector<std::string> taken;
    for (int i = 0; i < 3; ++i) taken.push_back(free_slug("Настройка", taken));
    EXPECT_EQ(taken, (std::vector<std::string>{"nastroyka", "nastroyka-2", "nastroyka-3"}));
}

// A new page: slug from the title, order at the end of its section, a header
// that reads back exactly what was typed.
TEST(CreatePage, WritesHeaderAndRefuses) {
    Open o;
    // The title is trimmed before it is stored or turned into a slug, and the first page of an
    // empty section gets order 10.
    json answer = op_create_page({{"section", "setup"}, {"title", " Установка "}});
    EXPECT_EQ(dump_compact(answer), R"({"ok":true,"section":"setup","slug":"ustanovka"})");
    // The summary line is written even when the request has none, with the space after its colon.
    EXPECT_EQ(o.text("setup", "ustanovka"), "---\ntitle: Установка\nsummary: \norder: 10\n---\n\n");
    // A slug derived from the title is not numbered here: a second page with the same title is
    // refused, where free_slug alone would have offered "ustanovka-2".
    EXPECT_EQ(conflict_of([] { op_create_page({{"section", "setup"}, {"title", "Установка"}}); }),
              "Страница «Установка» в этом разделе уже есть");

    // The odd order shows how the next one is found: 35 plus 10 gives 45, with no rounding to a
    // multiple of ten.
    o.write("start", "a", page_text("A", 35));
    op_create_page({{"section", "start"}, {"title", "!!!"}, {"summary", "Кратко: всё\nи сразу"}});
    // The line break in the summary becomes a space, since a header value must stay on one line,
    // and the colon followed by a space forces quotes. The title needs none and stays bare.
    EXPECT_EQ(o.text("start", "page"), "---\ntitle: !!!\nsummary: \"Кратко: всё и сразу\"\norder: 45\n---\n\n");
    op_create_page({{"section", "start"}, {"title", "\"Быстрый старт\""}, {"slug", "quick"}});
    // Read back through page_meta, so what is fixed is the value and not the way it is escaped:
    // quotes typed as part of the title must not be taken for header quoting.
    auto meta = projects::page_meta(o.page("start", "quick"));
    EXPECT_EQ(meta["title"], "\"Быстрый старт\"");
    op_create_page({{"section", "start"}, {"title", "Две\nстроки"}, {"slug", "two"}});
    EXPECT_EQ(projects::page_meta(o.page("start", "two"))["title"], "Две строки");

    struct Case {
        json req;
        std::string message;
    };
    // A missing title and a blank one get the same answer, but a title of the wrong type gets its
    // own. "nolist" is a well-formed name that is not in the list, while "../start" already fails
    // as a name.
    const Case refused[] = {
        {{{"section", "start"}, {"title", "  "}}, "Не указано название страницы"},
        {{{"section", "start"}}, "Не указано название страницы"},
        {{{"section", "start"}, {"title", json::array({"a"})}}, "Поле «title» должно быть строкой"},
        {{{"section", "nolist"}, {"title", "Т"}}, "Раздел не найден"},
        {{{"section", "../start"}, {"title", "Т"}}, "Недопустимое имя страницы или раздела"},
        {{{"section", "start"}, {"title", "Т"}, {"slug", "a/../../x"}}, "Недопустимое имя страницы или раздела"},
    };
    for (const auto& c : refused) EXPECT_EQ(conflict_of([&] { op_create_page(c.req); }), c.message) << c.req;
    // The refusal must come before the section's folder is created, or an unlisted folder would be
    // left behind.
    EXPECT_FALSE(fs::exists(o.doc.content() / "nolist"));
    // A request without a section at all is a different failure from the refusals above:
    // std::invalid_argument, not a Conflict with a message.
    EXPECT_THROW(op_create_page({{"title", "Т"}}), std::invalid_argument);
}

// A new title renames the page: links follow, the history goes along, and
// only the header's title changes, whatever the body shows.
TEST(RenamePage, NewTitleMovesPageWithLinksAndHistory) {
    Open o;
    // The code block holds lines that look like header fields. A replacement that searched the
    // whole file instead of the header would change them.
    std::string body = "Пример:\n\n```yaml\ntitle: не трогать\norder: 5\n```\n";
    // The header has no title, so the rename must add one, and one of its lines ends in \r\n,
    // which has to survive the rewrite.
    o.write("start", "about", "---\nsummary: Кратко\r\norder: 10\n---\n\n" + body);
    o.write("setup", "links", page_text("Ссылки", 10, "См. [о программе](../start/about.md#install).\n"));
    o.write("start", "near", page_text("Рядом", 20, "См. [тут](about.md).\n"));
    // One version exists before the rename, so the count of 2 further down means this one moved
    // along and the rename added its own.
    projects::snapshot(o.page("start", "about"));

    // "$1" and "\d" have a meaning in regular expressions and their replacements; here they must
    // reach the header as plain characters. In the slug each run of other characters shrinks to
    // one hyphen.
    json answer = op_rename_page({{"section", "start"}, {"slug", "about"}, {"title", "Введение $1 \\d"}});
    EXPECT_EQ(dump_compact(answer), R"({"ok":true,"section":"start","slug":"vvedenie-1-d","linksFixed":2})");
    EXPECT_FALSE(fs::exists(o.page("start", "about")));
    // The missing title is added as the last header line; the lines before it keep their order and
    // their endings.
    EXPECT_EQ(o.text("start", "vvedenie-1-d"),
              "---\nsummary: Кратко\r\norder: 10\ntitle: Введение $1 \\d\n---\n\n" + body);
    // Only the file name inside the link changes: the relative path and the "#install" anchor
    // stay, and the link from the same section below gains no folder.
    EXPECT_NE(o.text("setup", "links").find("](../start/vvedenie-1-d.md#install)"), std::string::npos);
    EXPECT_NE(o.text("start", "near").find("](vvedenie-1-d.md)"), std::string::npos);
    EXPECT_EQ(o.versions("start", "vvedenie-1-d").size(), 2u);
    EXPECT_FALSE(fs::exists(o.doc.history() / "start" / "about"));

    // The same slug given explicitly: the title changes in place, no links.
    answer = op_rename_page({{"section", "start"},
                             {"slug", "vvedenie-1-d"},
                             {"title", "\"Цитата\": с двоеточием"},
                             {"newSlug", "vvedenie-1-d"}});
    EXPECT_EQ(answer["linksFixed"], 0);
    EXPECT_EQ(projects::page_meta(o.page("start", "vvedenie-1-d"))["title"], "\"Цитата\": с двоеточием");
    // A change of title alone also stores a copy first, which makes the third version.
    EXPECT_EQ(o.versions("start", "vvedenie-1-d").size(), 3u);
}

// A page moved to another section takes the next order there; a page without
// a header gets one; a move onto a page or into an unlisted section is
// refused and changes nothing.
TEST(RenamePage, MoveBetweenSections) {
    Open o;
    o.write("setup", "one", page_text("Один", 40));
    // With no header, "order: 1" is plain body text: it must neither be read as the page's order
    // nor be rewritten.
    o.write("start", "bare", "Текст без заголовка.\norder: 1\n");
    json answer = op_rename_page({{"section", "start"}, {"slug", "bare"}, {"newSection", "setup"}});
    EXPECT_EQ(dump_compact(answer), R"({"ok":true,"section":"setup","slug":"bare","linksFixed":0})");
    // The highest order in setup is 40, so the arriving page gets 50. The new header goes in front
    // and the old text follows unchanged.
    EXPECT_EQ(o.text("setup", "bare"), "---\norder: 50\n---\n\nТекст без заголовка.\norder: 1\n");
    EXPECT_EQ(o.versions("setup", "bare").size(), 1u);

    o.write("start", "one", page_text("Другой один", 10));
    const std::pair<json, std::string> refused[] = {
        {{{"section", "start"}, {"slug", "one"}, {"newSection", "setup"}},
         "В этом разделе уже есть страница с таким адресом"},
        {{{"section", "start"}, {"slug", "one"}, {"newSection", "nolist"}}, "Раздел не найден"},
        {{{"section", "start"}, {"slug", "one"}, {"newSlug", "../setup/x"}}, "Недопустимое имя страницы или раздела"},
        {{{"section", "start"}, {"slug", "missing"}, {"title", "X"}}, "Страница не найдена"},
        {{{"section", "start"}, {"slug", "one"}, {"title", json::object()}}, "Поле «title» должно быть строкой"},
    };
    for (const auto& c : refused) EXPECT_EQ(conflict_of([&] { op_rename_page(c.first); }), c.second) << c.first;
    EXPECT_EQ(o.text("start", "one"), page_text("Другой один", 10));
    EXPECT_EQ(o.text("setup", "one"), page_text("Один", 40));
    EXPECT_FALSE(fs::exists(o.doc.content() / "nolist"));
    // An empty history shows that the refusals come before the copy is taken, not merely before
    // the page is moved.
    EXPECT_TRUE(o.versions("start", "one").empty());
}

// Moving onto an address that already has a history (a page lived there once)
// puts the versions together under unique names, the newest 40 kept.
TEST(RenamePage, HistoryJoinsAnExistingOne) {
    Open o;
    o.write("start", "old", page_text("Старая", 10));
    fs::path theirs = o.doc.history() / "start" / "new";
    fs::path mine = o.doc.history() / "start" / "old";
    // Both folders get the same thirty names, so every version of one page clashes with a version
    // of the other. The two-digit number keeps the order of names equal to the order of time.
    for (int i = 0; i < 30; ++i) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "2001-01-01_00-00-%02d", i);
        write_whole(theirs / (std::string(stamp) + ".md"), "их " + std::to_string(i));
        write_whole(theirs / (std::string(stamp) + ".json"), "{}\n");
        write_whole(mine / (std::string(stamp) + ".md"), "мои " + std::to_string(i));
        write_whole(mine / (std::string(stamp) + ".json"), "{}\n");
    }
    op_rename_page({{"section", "start"}, {"slug", "old"}, {"newSlug", "new"}});
    auto versions = o.versions("start", "new");
    // 30 and 30 old versions plus the copy made by the rename are 61, of which 40 may stay. ASSERT
    // stops the test here, so back() below is not called on an empty list.
    ASSERT_EQ(versions.size(), projects::HISTORY_KEEP);
    EXPECT_EQ(read(versions.back()), page_text("Старая", 10));
    std::set<std::string> names;
    for (const auto& v : versions) {
        // Each version that was kept must still have its note under the same name, so a version
        // renamed because of a clash has to take its note with it. replace_extension changes the
        // path in place, hence the copy.
        names.insert(v.filename().string());
        fs::path note = v;
        EXPECT_TRUE(fs::exists(note.replace_extension(".json"))) << v;
    }
    EXPECT_EQ(names.size(), versions.size());
    // Of two versions with the same name one gets "_02". Second 29 is the newest of the old ones,
    // so both of its versions are among the 40 kept.
    EXPECT_TRUE(names.count("2001-01-01_00-00-29_02.md"));
    EXPECT_FALSE(fs::exists(mine));
}

// Deleting a page others link to needs confirmation; confirmed, a copy stays.
TEST(DeletePage, RefsNeedForce) {
    Open o;
    o.write("start", "target", page_text("Цель", 10));
    o.write("start", "a", page_text("Первая", 20, "[x](target.md) [y](target.md#z)\n"));
    o.write("setup", "b", page_text("Вторая", 10, "[x](../start/target.md)\n"));
    // Linking pages are named by title and once each, although Первая holds two links to the
    // target.
    const std::string REFUSED = "На страницу ссылаются: Вторая, Первая. Уберите ссылки или подтвердите удаление.";
    // None of these counts as confirmation. Null stands for a request without the key, which is
    // why it is left out of the request below.
    for (const json& force : {json(), json(false), json(0), json(""), json::array(), json::object()}) {
        json req = {{"section", "start"}, {"slug", "target"}};
        if (!force.is_null()) req["force"] = force;
        EXPECT_EQ(conflict_of([&] { op_delete_page(req); }), REFUSED) << req;
    }
    // The exception itself is caught here because the reason code, which tells this refusal from
    // others without reading the message, is not part of the text compared above.
    try {
        op_delete_page({{"section", "start"}, {"slug", "target"}});
        ADD_FAILURE() << "deleted without force";
    } catch (const velkin::Conflict& c) {
        EXPECT_EQ(c.reason.value_or(""), "linked");
    }
    EXPECT_TRUE(fs::exists(o.page("start", "target")));
    // A non-empty string confirms, unlike the empty one in the loop above; force need not be a
    // boolean.
    json deleted = op_delete_page({{"section", "start"}, {"slug", "target"}, {"force", "да"}});
    EXPECT_EQ(deleted["item"]["kind"], "page") << deleted;
    EXPECT_FALSE(fs::exists(o.page("start", "target")));
    // The copy went to the trash with the page's history.
    auto kept = projects::versions(o.project.trash() / deleted["item"]["id"].get<std::string>());
    // Exactly one copy: the deletion made it, and the refused attempts before it added none.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read(kept[0]), page_text("Цель", 10));
    EXPECT_EQ(conflict_of([] { op_delete_page({{"section", "start"}, {"slug", "target"}}); }), "Страница не найдена");
}

// Positions count missing pages too; only header orders change; a bad name
// anywhere in the list stops the operation before any page is written.
TEST(Reorder, RenumbersHeadersOnly) {
    Open o;
    o.write("start", "a", page_text("A", 5));
    o.write("start", "b", "---\ntitle: B\n---\n\n```\norder: 5\n```\n");
    o.write("start", "c", page_text("C", 20));
    // The order is the position times ten, counted from one: x would be 10, a gets 20, b 30 and c
    // 40. The missing page uses up its place but is not created.
    op_reorder({{"section", "start"}, {"slugs", {"x", "a", "b", "c"}}});
    EXPECT_EQ(o.text("start", "a"), page_text("A", 20));
    // A header without an order gets one as its last line, while the "order: 5" in the code block
    // stays.
    EXPECT_EQ(o.text("start", "b"), "---\ntitle: B\norder: 30\n---\n\n```\norder: 5\n```\n");
    EXPECT_EQ(o.text("start", "c"), page_text("C", 40));
    EXPECT_FALSE(fs::exists(o.page("start", "x")));
    // Reordering changes headers without storing versions, unlike renaming.
    EXPECT_FALSE(fs::exists(o.doc.history()));

    // The bad entry comes last on purpose: had pages been written while the list was being
    // checked, c would already have order 10 instead of 40. An entry that is not a string gets the
    // same message.
    for (const json& slugs : {json{"c", "a", "../b"}, json{"c", "a", 5}})
        EXPECT_EQ(conflict_of([&] { op_reorder({{"section", "start"}, {"slugs", slugs}}); }),
                  "Недопустимое имя страницы или раздела")
            << slugs;
    EXPECT_EQ(o.text("start", "c"), page_text("C", 40));
    EXPECT_THROW(op_reorder({{"section", "start"}}), std::invalid_argument);
}

TEST(CreateSection, RecordAndRefusals) {
    Open o;
    EXPECT_EQ(dump_compact(op_create_section({{"title", " Работа с отчётами "}, {"blurb", " Кратко "}})),
              R"({"ok":true,"id":"rabota-s-otchetami"})");
    // A title with nothing usable in it falls back to "page", as for pages.
    EXPECT_EQ(dump_compact(op_create_section({{"title", "???"}, {"icon", "star"}})), R"({"ok":true,"id":"page"})");
    EXPECT_TRUE(fs::is_directory(o.doc.content() / "rabota-s-otchetami"));
    json list = projects::read_sections();
    // An icon that was not given is stored as "book", and a blurb that was not given as an empty
    // string.
    EXPECT_EQ(dump_compact(list[2]), R"({"id":"rabota-s-otchetami","title":"Работа с отчётами","icon":"book","blurb":"Кратко"})");
    EXPECT_EQ(dump_compact(list[3]), R"({"id":"page","title":"???","icon":"star","blurb":""})");

    std::string before = o.sections();
    // " setup " is refused as taken, not as malformed, so the id is trimmed before it is compared
    // with the list.
    const std::pair<json, std::string> refused[] = {
        {{{"title", " "}}, "Не указано название раздела"},
        {{{"title", "Т"}, {"id", "/tmp/x"}}, "Недопустимый адрес раздела"},
        {{{"title", "Т"}, {"id", "Caps"}}, "Недопустимый адрес раздела"},
        {{{"title", "Т"}, {"id", "start"}}, "Раздел с таким адресом уже есть"},
        {{{"title", "Т"}, {"id", " setup "}}, "Раздел с таким адресом уже есть"},
        {{{"title", "Т"}, {"icon", json::array({"x"})}}, "Поле «icon» должно быть строкой"},
    };
    for (const auto& c : refused) EXPECT_EQ(conflict_of([&] { op_create_section(c.first); }), c.second) << c.first;
    EXPECT_EQ(o.sections(), before);
}

// Section fields stay text whatever the window sends; a refusal writes nothing.
TEST(UpdateSection, FieldsStayText) {
    Open o;
    // An empty icon turns into the default "book", the number 12 into the text "12", and the
    // unknown field "extra" is not stored.
    op_update_section({{"id", "setup"}, {"title", " Новое "}, {"icon", ""}, {"blurb", 12}, {"extra", 1}});
    EXPECT_EQ(dump_compact(projects::read_sections()[1]),
              R"({"id":"setup","title":"Новое","icon":"book","blurb":"12"})");
    std::string before = o.sections();
    // The second request carries a valid blurb next to a bad title: all fields must be checked
    // before any is written. A boolean is refused although a number is accepted, and a missing id
    // counts as a bad address.
    const std::pair<json, std::string> refused[] = {
        {{{"id", "setup"}, {"icon", json::array({"x"})}}, "Поле «icon» должно быть строкой"},
        {{{"id", "setup"}, {"blurb", "ok"}, {"title", nullptr}}, "Поле «title» должно быть строкой"},
        {{{"id", "setup"}, {"title", true}}, "Поле «title» должно быть строкой"},
        {{{"id", "setup"}, {"title", " "}}, "Не указано название раздела"},
        {{{"id", "nolist"}, {"title", "Т"}}, "Раздел не найден"},
        {{{"id", "../x"}, {"title", "Т"}}, "Недопустимый адрес раздела"},
        {{{"title", "Т"}}, "Недопустимый адрес раздела"},
    };
    for (const auto& c : refused) EXPECT_EQ(conflict_of([&] { op_update_section(c.first); }), c.second) << c.first;
    EXPECT_EQ(o.sections(), before);
}

// A deleted section's folder goes to the trash whole, after each page's copy
// in the history; a link to a folder elsewhere loses only the link.
TEST(DeleteSection, TrashHistoryAndLinks) {
    Open o;
    o.write("setup", "a", page_text("A", 10));
    o.write("setup", "b", page_text("B", 20));
    // A file that is not a page, in a nested folder, shows that the section's folder is kept whole
    // and not page by page.
    write_whole(o.doc.content() / "setup" / "files" / "scheme.txt", "схема");
    fs::path elsewhere = o.home.dir.path / "elsewhere";
    write_whole(elsewhere / "page.md", page_text("Чужая", 10));
    // The linked file counts as a page of the section, which makes three in the message below, but
    // gets no version of its own in the history when the section is deleted.
    fs::create_symlink(elsewhere / "page.md", o.doc.content() / "setup" / "foreign.md");
    EXPECT_EQ(conflict_of([] { op_delete_section({{"id", "setup"}}); }),
              "В разделе есть страницы (3). Сначала перенесите или удалите их.");
    try {
        op_delete_section({{"id", "setup"}});
        ADD_FAILURE() << "deleted without force";
    } catch (const velkin::Conflict& c) {
        EXPECT_EQ(c.reason.value_or(""), "has-pages");
    }
    EXPECT_TRUE(fs::exists(o.page("setup", "a")));
    op_delete_section({{"id", "setup"}, {"force", true}});
    EXPECT_FALSE(fs::exists(o.doc.content() / "setup"));
    EXPECT_EQ(o.versions("setup", "a").size(), 1u);
    EXPECT_EQ(o.versions("setup", "b").size(), 1u);
    EXPECT_TRUE(o.versions("setup", "foreign").empty());
    std::vector<fs::path> trashed;
    // The trash also holds .json files beside the deleted items; they are skipped to count only
    // the items.
    for (const auto& e : fs::directory_iterator(o.project.trash()))
        if (e.path().extension() != ".json") trashed.push_back(e.path());
    ASSERT_EQ(trashed.size(), 1u);
    std::string name = trashed[0].filename().string();
    EXPECT_TRUE(name.starts_with(o.doc.id + "-setup-20")) << name;
    EXPECT_EQ(read(trashed[0] / "files" / "scheme.txt"), "схема");
    EXPECT_EQ(read(trashed[0] / "a.md"), page_text("A", 10));
    EXPECT_EQ(o.sections(), R"([{"id":"start","title":"Начало","icon":"start","blurb":""}])");

    // No pages, only the writer's other files: no confirmation, still kept.
    write_whole(o.doc.content() / "start" / "notes" / "x.txt", "заметка");
    op_delete_section({{"id", "start"}});
    std::size_t in_trash = 0;
    // The search goes through all levels because the file lies inside the trashed folder. Each
    // match adds one, so the total also shows that it was kept only once.
    for (const auto& e : fs::recursive_directory_iterator(o.project.trash()))
        in_trash += e.path().filename() == "x.txt";
    EXPECT_EQ(in_trash, 1u);
    EXPECT_EQ(o.sections(), "[]");

    // This folder is not in the section list, which is empty by now, and can still be deleted by
    // its id. The page behind the link does not call for confirmation.
    fs::create_directory_symlink(elsewhere, o.doc.content() / "linked");
    op_delete_section({{"id", "linked"}});
    // symlink_status looks at the link itself. A plain exists would follow it and report a
    // dangling link as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(o.doc.content() / "linked")));
    EXPECT_EQ(read(elsewhere / "page.md"), page_text("Чужая", 10));
    EXPECT_FALSE(fs::exists(o.doc.history() / "linked"));

    EXPECT_EQ(conflict_of([] { op_delete_section({{"id", "/tmp"}}); }), "Недопустимый адрес раздела");
}

TEST(ReorderSections, NamedFirstOnceEach) {
    Open o;
    // Replaces the two sections of the fixture. Only b has an extra field, to show that reordering
    // moves whole records.
    projects::write_sections(json::parse(R"([{"id":"a","title":"A"},{"id":"b","title":"B","x":1},
                                            {"id":"c","title":"C"},{"id":"d","title":"D"}])"));
    // The unknown id and the number are skipped, and the second "c" has no effect. The sections
    // not named, b and d, follow in their former order.
    op_reorder_sections({{"ids", {"c", "nope", 5, "a", "c"}}});
    std::vector<std::string> ids;
    for (const auto& s : projects::read_sections()) ids.push_back(s["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"c", "a", "b", "d"}));
    EXPECT_EQ(projects::read_sections()[2]["x"], 1);
    EXPECT_THROW(op_reorder_sections(json::object()), std::invalid_argument);
}
