// Pages and sections of the open document: the tree's tolerance of bad
// orders, safe page paths, history pruning, order numbers and the link
// bookkeeping across renames.
#include <gtest/gtest.h>

#include "tests/support/project.h"
#include "velkin/blocks/blocks.h"
#include "velkin/projects/pages.h"
#include "velkin/projects/search.h"
#include "velkin/util/files.h"
#include "velkin/util/time.h"

namespace fs = std::filesystem;
using namespace velkin::projects;
using velkin::json;
using velkin::files::read;
using velkin::files::write_whole;
using velkin::testing::conflict_of;
using velkin::testing::TempProject;

namespace {

// A project with one document opened; pages are written by the test.
struct Open : TempProject {
    Open() { without_pages(); }
    void page(const std::string& section, const std::string& slug, const std::string& text) const {
        write(section, slug, text);
    }
    void sections(const json& list) const { write_sections(list); }
};

std::string front(const std::string& title, const std::string& order) {
    return "---\ntitle: " + title + "\norder: " + order + "\n---\n\nТекст.\n";
}

}  // namespace

// Bad orders never stop the tree: words and huge values sort last, fractions
// keep their place and whole fractions read as whole numbers.
TEST(Pages, TreeOrdersAndTolerance) {
    Open o;
    o.sections(json::array({{{"id", "start"}, {"title", "Начало"}, {"icon", "start"}, {"extra", 1}},
                            {{"id", "nofolder"}, {"title", "Пусто"}}}));
    o.page("start", "a", front("Десять", "10"));
    o.page("start", "b", front("Двадцать", "20.0"));
    o.page("start", "c", front("Половина", "12.5"));
    o.page("start", "d", front("Слово", "десять"));
    o.page("start", "e", front("Огромный", "1e400"));
    o.page("start", "f", front("Б-равный", "10"));
    write_whole(o.doc.content() / "start" / "bad.md", std::string("---\ntitle: \xff\xfe\n---\n"));
    write_whole(o.doc.content() / "stray" / "x.md", front("Чужой", "1"));
    json tree = build_tree();
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree[0]["extra"], 1);
    std::vector<std::string> slugs;
    for (const auto& p : tree[0]["pages"]) slugs.push_back(p["slug"]);
    EXPECT_EQ(slugs, (std::vector<std::string>{"f", "a", "c", "b", "e", "d", "bad"}));
    EXPECT_EQ(tree[0]["pages"][2]["order"], 12.5);
    EXPECT_EQ(tree[0]["pages"][3]["order"].dump(), "20");
    EXPECT_EQ(tree[0]["pages"][6]["title"], "\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(tree[1]["pages"], json::array());

    EXPECT_EQ(next_order("start"), 30);
    EXPECT_EQ(next_order("nofolder"), 10);
    o.page("half", "x", front("x", "12.5"));
    EXPECT_EQ(next_order("half"), 22);
}

TEST(Pages, PagePathAndInside) {
    Open o;
    EXPECT_EQ(page_path("start", "about"), o.doc.content() / "start" / "about.md");
    for (const auto& bad : std::vector<std::pair<std::string, std::string>>{{"start", "../x"},
                                                                            {"..", "about"},
                                                                            {"Start", "about"},
                                                                            {"start", ""},
                                                                            {"start", "a\n"}})
        EXPECT_EQ(conflict_of([&] { page_path(bad.first, bad.second); }),
                  "Недопустимое имя страницы или раздела")
            << bad.second;
    fs::create_directories(o.home.dir.path / "outside");
    fs::create_directory_symlink(o.home.dir.path / "outside", o.doc.content() / "linked");
    EXPECT_EQ(conflict_of([] { page_path("linked", "x"); }), "Путь за пределами папки содержания");
    fs::create_directories(o.home.dir.path / "dist");
    fs::create_directories(o.home.dir.path / "dist-old");
    EXPECT_FALSE(resolve_inside(o.home.dir.path / "dist", "../dist-old/x"));
    EXPECT_EQ(*resolve_inside(o.home.dir.path / "dist", "a/../b"), o.home.dir.path / "dist" / "b");
}

// The 41st snapshot drops the oldest pair; notes carry author and time.
TEST(Pages, SnapshotKeepsForty) {
    Open o;
    o.page("start", "about", "версия\n");
    fs::path dir = o.doc.history() / "start" / "about";
    fs::create_directories(dir);
    for (int i = 0; i < 40; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "2000-01-01_00-00-%02d", i);
        write_whole(dir / (std::string(name) + ".md"), "old");
        write_whole(dir / (std::string(name) + ".json"), "{}");
    }
    snapshot(o.doc.content() / "start" / "about.md");
    snapshot(o.doc.content() / "start" / "missing.md");
    int md = 0;
    for (const auto& f : fs::directory_iterator(dir)) md += f.path().extension() == ".md";
    EXPECT_EQ(md, 40);
    EXPECT_FALSE(fs::exists(dir / "2000-01-01_00-00-00.md"));
    EXPECT_FALSE(fs::exists(dir / "2000-01-01_00-00-00.json"));
    EXPECT_TRUE(fs::exists(dir / "2000-01-01_00-00-01.json"));
    EXPECT_FALSE(fs::exists(o.doc.history() / "start" / "missing"));
    for (const auto& f : fs::directory_iterator(dir)) {
        if (f.path().stem().string().rfind("2000", 0) == 0) continue;
        if (f.path().extension() == ".md") {
            EXPECT_EQ(read(f.path()), "версия\n");
        }
        if (f.path().extension() == ".json") {
            std::string note = read(f.path());
            EXPECT_EQ(note.rfind("{\"author\": \"" + author() + "\", \"at\": \"", 0), 0u) << note;
            EXPECT_EQ(note.back(), '\n');
        }
    }
}

// Holds the history clock at a moment the test moves; the system clock is put
// back when the test ends.
struct StoppedClock {
    std::time_t now;
    explicit StoppedClock(std::time_t start) : now(start) {
        history_clock = [this] { return now; };
    }
    ~StoppedClock() { history_clock = history_system_clock; }
};

// A moment well inside a year with no clock change near it in any time zone.
constexpr std::time_t NOON = 1'700'000'000;  // 2023-11-14

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& v : versions(dir)) out.push_back(v.filename().string());
    return out;
}

// Version names: what is one, and their order, where a suffix past _99 must
// still come after the shorter ones.
TEST(Pages, VersionNamesAndOrder) {
    for (const char* name : {"2024-03-05_14-07-09.md", "2024-03-05_14-07-09_02.md",
                             "2024-03-05_14-07-09_100.md"})
        EXPECT_TRUE(is_version_name(name)) << name;
    for (const char* name : {"2024-03-05_14-07-09.json", "2024-03-05_14-07-09_.md",
                             "2024-03-05_14-07-09_x2.md", "2024-03-05 14-07-09.md",
                             "2024-03-05_14-07-9.md", "notes.md", "2024-03-05_14-07-09-02.md"})
        EXPECT_FALSE(is_version_name(name)) << name;
    // Each pair in time order.
    for (auto [a, b] : std::vector<std::pair<const char*, const char*>>{
             {"2024-03-05_14-07-09.md", "2024-03-05_14-07-09_02.md"},
             {"2024-03-05_14-07-09_02.md", "2024-03-05_14-07-09_10.md"},
             {"2024-03-05_14-07-09_99.md", "2024-03-05_14-07-09_100.md"},
             {"2024-03-05_14-07-09_100.md", "2024-03-05_14-07-10.md"},
             {"2023-12-31_23-59-59_05.md", "2024-01-01_00-00-00.md"}}) {
        EXPECT_TRUE(version_before(a, b)) << a << " < " << b;
        EXPECT_FALSE(version_before(b, a)) << b << " < " << a;
    }
}

// Snapshots within one second each keep their own version, in the order taken,
// beside the names written before suffixes existed; pruning drops the oldest
// by that order (_99 before _100, which bytes alone would reverse).
TEST(Pages, SnapshotsInOneSecondKeepEachVersion) {
    Open o;
    StoppedClock clock(NOON);
    fs::path page = o.doc.content() / "start" / "about.md";
    fs::path dir = o.doc.history() / "start" / "about";
    const std::string s = velkin::timefmt::stamp(NOON);
    for (const char* text : {"один\n", "два\n", "три\n"}) {
        o.page("start", "about", text);
        snapshot(page);
    }
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{s + ".md", s + "_02.md", s + "_03.md"}));
    EXPECT_EQ(read(dir / (s + "_02.md")), "два\n");
    EXPECT_EQ(read(dir / (s + "_03.md")), "три\n");
    EXPECT_TRUE(fs::exists(dir / (s + "_03.json")));

    fs::remove_all(dir);
    const std::string old = "2000-01-01_00-00-00";
    std::vector<std::string> before = {old + "_99.md", old + "_100.md"};
    for (int i = 1; i <= 37; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "2000-01-01_00-00-%02d.md", i);
        before.push_back(name);
    }
    before.push_back(s + "_100.md");
    for (const auto& name : before) write_whole(dir / name, "old");
    snapshot(page);
    std::vector<std::string> after = names_in(dir);
    ASSERT_EQ(after.size(), HISTORY_KEEP);
    EXPECT_EQ(after.front(), old + "_100.md");
    EXPECT_EQ(after.back(), s + "_101.md");
    EXPECT_EQ(read(dir / (s + "_101.md")), "три\n");
}

// Saves take a version only when the newest is older than ten minutes, stamped
// in the future, or written by someone else; the kept version holds the text
// from before the stretch of editing. Other changes always take one.
TEST(Pages, SaveSnapshotsOncePerStretchOfEditing) {
    Open o;
    StoppedClock clock(NOON);
    fs::path page = o.doc.content() / "start" / "about.md";
    fs::path dir = o.doc.history() / "start" / "about";
    auto newest = [&] { return read(versions(dir).back()); };

    snapshot_on_save(page);  // no page yet
    EXPECT_FALSE(fs::exists(dir));

    struct Step {
        std::time_t at;  // seconds after NOON
        const char* text;
        std::size_t versions;
        const char* newest;
    };
    // Each step: the page holds `text` when saved again at `at`.
    const Step steps[] = {
        {0, "вчера\n", 1, "вчера\n"},    // first save: the page's first version
        {5, "а\n", 1, "вчера\n"},
        {300, "аб\n", 1, "вчера\n"},
        {600, "абв\n", 1, "вчера\n"},    // exactly ten minutes: same stretch
        {601, "абвг\n", 2, "абвг\n"},    // older than ten minutes
        {1000, "абвгд\n", 2, "абвг\n"},
    };
    for (const auto& step : steps) {
        clock.now = NOON + step.at;
        o.page("start", "about", step.text);
        snapshot_on_save(page);
        EXPECT_EQ(versions(dir).size(), step.versions) << "at +" << step.at;
        EXPECT_EQ(newest(), step.newest) << "at +" << step.at;
    }

    // A rename, move, restore or import in the middle of the stretch.
    o.page("start", "about", "переименована\n");
    snapshot(page);
    EXPECT_EQ(versions(dir).size(), 3u);

    // The newest version written by another author.
    fs::path note = versions(dir).back();
    note.replace_extension(".json");
    write_whole(note, R"({"author": "другой автор", "at": "2023-11-14T00:00:00"})" "\n");
    o.page("start", "about", "чужая правка\n");
    snapshot_on_save(page);
    EXPECT_EQ(versions(dir).size(), 4u);
    EXPECT_EQ(newest(), "чужая правка\n");

    // A note that cannot be read names nobody: the age decides.
    note = versions(dir).back();
    note.replace_extension(".json");
    write_whole(note, "не JSON");
    snapshot_on_save(page);
    EXPECT_EQ(versions(dir).size(), 4u);

    // The clock set back before the newest version: history goes on.
    clock.now = NOON - 3600;
    o.page("start", "about", "часы назад\n");
    snapshot_on_save(page);
    EXPECT_EQ(versions(dir).size(), 5u);
    snapshot_on_save(page);
    EXPECT_EQ(versions(dir).size(), 5u);
}

// The header is read from the start of the file alone when it fits there;
// whatever the header's length, line endings or oddities, the result is the
// header of the whole text.
TEST(Pages, HeaderReadFromTheStartOfTheFile) {
    Open o;
    auto filler = [](std::size_t n) { return "summary: " + std::string(n, 'x') + "\n"; };
    std::string nbsp = "\xC2\xA0";
    const std::string texts[] = {
        "---\ntitle: Коротко\n---\n" + std::string(10000, 'b'),
        "---\r\ntitle: CRLF\r\norder: 5\r\n---\r\n" + std::string(10000, 'b'),
        "---\rtitle: CR\r---\r" + std::string(10000, 'b'),
        "---\ntitle: Длинный\n" + filler(5000) + "---\nтекст\n",
        "---\ntitle: Длинный\n" + filler(5000) + "order: 7\n---",
        // The closing line ends exactly at, just before and just past the first 4096 bytes.
        "---\ntitle: t\n" + filler(4096 - 14 - 4 - 10) + "---\n" + std::string(100, 'b'),
        "---\ntitle: t\n" + filler(4096 - 14 - 4 - 11) + "---\n" + std::string(100, 'b'),
        "---\ntitle: t\n" + filler(4096 - 14 - 4 - 9) + "---\n" + std::string(100, 'b'),
        "---\ntitle: t\n" + filler(4096 - 14 - 4 - 9) + "----\ntitle: позже\n---\n",
        "---  \ntitle: пробелы\n " + nbsp + "---" + nbsp + "\n" + std::string(9000, 'b'),
        "---\ntitle: не закрыт\n" + std::string(9000, 'b'),
        "Без заголовка\n---\ntitle: нет\n---\n" + std::string(9000, 'b'),
        "---\ntitle: \xff\xfe\n---\n" + std::string(9000, '\xff'),
    };
    for (const auto& text : texts) {
        o.page("start", "h", text);
        fs::path file = o.doc.content() / "start" / "h.md";
        EXPECT_EQ(page_meta(file), velkin::blocks::read_meta(*read_page_text(file)))
            << text.substr(0, 60);
    }
}

// Renaming start/about to setup/intro rewrites links in every page, keeps
// anchors and link texts, leaves other links alone, counts files not links.
// Header edits touch only the lines between the fences, byte for byte.
TEST(Pages, SetFrontRewritesOnlyTheHeader) {
    struct Case {
        std::string text, key, value, want;
    } cases[] = {
        {"---\ntitle: A\n---\n\nbody\n", "title", "B", "---\ntitle: B\n---\n\nbody\n"},
        {"---\r\ntitle: A\r\norder: 1\r\n---\r\nx", "order", "5", "---\r\ntitle: A\r\norder: 5\r\n---\r\nx"},
        {"---\ntitle: A\n---\n", "order", "10", "---\ntitle: A\norder: 10\n---\n"},
        {"body\n", "order", "10", "---\norder: 10\n---\n\nbody\n"},
        {"---\ntitle: A\n---\n```\norder: 5\n```\n", "order", "10", "---\ntitle: A\norder: 10\n---\n```\norder: 5\n```\n"},
        {"---\norder: 1\n order : 2\n---\n", "order", "3", "---\norder: 3\norder: 3\n---\n"},
        {"---\ntitle: A\n", "order", "10", "---\norder: 10\n---\n\n---\ntitle: A\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(set_front(c.text, c.key, c.value), c.want) << c.text;
}

TEST(Pages, RetargetAndIncomingLinks) {
    Open o;
    o.page("start", "about", front("О продукте", "10"));
    o.page(
        "other", "a",
        "---\ntitle: Другая\n---\n\nСм. [здесь](../start/about.md#install), [и](../start/about.md) "
        "[не то](../start/other.md) [вне](../../../x/about.md) [оно же](../start/about.md).\n");
    o.page("start", "b", "---\ntitle: Соседка\n---\n\n[о](about.md)\n");
    o.page("start", "latin1", std::string("---\ntitle: x\n---\n[\xe9](about.md)\n"));
    EXPECT_EQ(incoming_links("start", "about"),
              (std::vector<std::string>{"Другая", "Соседка", "x"}));

    fs::create_directories(o.doc.content() / "setup");
    fs::rename(o.doc.content() / "start" / "about.md", o.doc.content() / "setup" / "intro.md");
    EXPECT_EQ(retarget_links("start", "about", "setup", "intro"), 2);
    EXPECT_EQ(
        read(o.doc.content() / "other" / "a.md"),
        "---\ntitle: Другая\n---\n\nСм. [здесь](../setup/intro.md#install), [и](../setup/intro.md) "
        "[не то](../start/other.md) [вне](../../../x/about.md) [оно же](../setup/intro.md).\n");
    EXPECT_EQ(read(o.doc.content() / "start" / "b.md"),
              "---\ntitle: Соседка\n---\n\n[о](../setup/intro.md)\n");
    EXPECT_EQ(read(o.doc.content() / "start" / "latin1.md"),
              std::string("---\ntitle: x\n---\n[\xe9](about.md)\n"));
}

// A section folder that is a link to a folder outside the content: its pages
// are neither rewritten nor counted, even when their links name a page here
// by an absolute path.
TEST(Pages, LinkBookkeepingStaysInsideTheContent) {
    Open o;
    o.page("start", "about", front("О продукте", "10"));
    fs::path outside = o.home.dir.path / "outside";
    std::string text = "---\ntitle: Чужая\n---\n\n[о](" +
                       (o.doc.content() / "start" / "about.md").string() + ")\n";
    write_whole(outside / "far.md", text);
    fs::create_directory_symlink(outside, o.doc.content() / "linked");
    EXPECT_EQ(incoming_links("start", "about"), std::vector<std::string>{});
    EXPECT_EQ(retarget_links("start", "about", "setup", "intro"), 0);
    EXPECT_EQ(read(outside / "far.md"), text);
}

// Links through symbolic links inside the content lead where the links lead:
// to a page by another name, or into a section by another name.
TEST(Pages, IncomingLinksFollowLinksInsideTheContent) {
    Open o;
    o.page("start", "about", front("О продукте", "10"));
    fs::create_symlink("about.md", o.doc.content() / "start" / "alias.md");
    fs::create_directory_symlink("start", o.doc.content() / "docs");
    o.page("other", "a", "---\ntitle: Через имя\n---\n[x](../start/alias.md)\n");
    o.page("other", "b", "---\ntitle: Через раздел\n---\n[x](../docs/about.md)\n");
    o.page("other", "c", "---\ntitle: Через шаг назад\n---\n[x](../docs/../start/./about.md)\n");
    o.page("other", "d",
           "---\ntitle: Не туда\n---\n[x](../start/aboutx.md) "
           "[y](../../content/start/about.md/x.md)\n");
    o.page("other", "e",
           "---\ntitle: Абсолютная\n---\n[x](" + (o.doc.content() / "start/about.md").string() +
               ")\n");
    auto titles = incoming_links("start", "about");
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"Абсолютная", "Через имя", "Через раздел",
                                                "Через шаг назад"}));
}

// A document without a readable section list is damaged: the tree and the
// search fail with an unexpected error, never a refusal or an empty answer.
TEST(Pages, BrokenSectionListFails) {
    for (const char* body : {"", "{oops", "{\"id\": \"start\"}", "\xff\xfe", "<missing>"}) {
        Open o;
        fs::path file = o.doc.content() / "sections.json";
        if (std::string(body) == "<missing>")
            fs::remove(file);
        else
            write_whole(file, body);
        for (auto* call : {+[] { read_sections(); }, +[] { build_tree(); },
                           +[] { search_pages("настройка"); }}) {
            bool unexpected = false;
            try {
                call();
            } catch (const velkin::Conflict&) {
            } catch (const std::exception&) {
                unexpected = true;
            }
            EXPECT_TRUE(unexpected) << "sections.json: " << body;
        }
    }
}

TEST(Pages, SectionIconUsageCoversTheProject) {
    Open o;
    Document second = o.project.create_document("Второй");
    write_whole(second.sections_file(),
                R"([{"id":"start","icon":"start"},{"id":"x"},{"id":"y","icon":""}])");
    Document broken = o.project.create_document("Третий");
    write_whole(broken.sections_file(), "{oops");
    auto usage = section_icon_usage();
    EXPECT_EQ(usage["start"], 2);
    EXPECT_EQ(usage["book"], 2);
}
