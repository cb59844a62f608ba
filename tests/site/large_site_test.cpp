// A large document's site (the shared navigation above the page threshold,
// lowered here so that the project stays small) and the rebuild that writes
// only what changed: after every change of the table the rebuilt site equals
// a site built afresh byte for byte, below and above the threshold.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "tests/support/project.h"
#include "velkin/projects/icons.h"
#include "velkin/site/build.h"
#include "velkin/site/fragments.h"
#include "velkin/site/shared_nav.h"
#include "velkin/site/staging.h"
#include "velkin/util/fault.h"
#include "velkin/util/files.h"
#include "velkin/util/json_io.h"

namespace velkin::site {
namespace {

using velkin::testing::TempProject;

const fs::path SOURCE = fs::path(VELKIN_SOURCE_DIR);

// Every file of a tree with its bytes.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[fs::relative(e.path(), root).generic_string()] = files::read(e.path());
    return out;
}

// The files of the new site that are not links to the previous site's own,
// taken at the swap, while both sites exist: a file the rebuild did not write
// has a second name there.
std::set<std::string> written_by(const std::function<void()>& rebuild, const fs::path& site) {
    std::set<std::string> written;
    SWAP_HOOK = [&](std::string_view) {
        fs::path fresh = fs::exists(site) ? site : fs::path(site.string() + ".building");
        for (const auto& e : fs::recursive_directory_iterator(fresh))
            if (e.is_regular_file() && fs::hard_link_count(e.path()) == 1)
                written.insert(fs::relative(e.path(), fresh).generic_string());
    };
    rebuild();
    SWAP_HOOK = nullptr;
    return written;
}

// A document of three sections: "long" has more pages than a page carries of
// its own section, "short" fewer, "empty" none. Pages link to each other and
// show a screenshot and a vector picture.
struct Manual {
    TempProject tp;
    std::vector<std::string> warnings;
    SinkScope quiet{[](std::string_view) {}, [this](std::string_view l) { warnings.emplace_back(l); }};
    std::size_t shared_above;
    explicit Manual(std::size_t above = 5) : shared_above(above) {
        BUILD_THEMES = SOURCE / "velkin/themes";
        BUILD_ICON_LIBRARY = SOURCE / "velkin/icons/library.json";
        SHARED_NAV_ABOVE = above;
        tp.without_pages();
        projects::write_sections(json::parse(R"([{"id":"long","title":"Длинный","icon":"book","blurb":""},
                                                 {"id":"short","title":"Короткий","icon":"gear","blurb":"b"},
                                                 {"id":"empty","title":"Пустой","icon":"start","blurb":""}])"));
        fs::create_directories(tp.project.images());
        fs::copy_file(SOURCE / "tests/fixtures/media/shot.png", tp.project.images() / "shot.png");
        files::write_whole(tp.project.images() / "sign.svg", "<svg width=\"8\" height=\"8\"><rect/></svg>");
        for (std::size_t i = 1; i <= NAV_WINDOW + 9; ++i) page("long", "p" + std::to_string(i), "Страница " + std::to_string(i));
        for (int i = 1; i <= 3; ++i) page("short", "s" + std::to_string(i), "Короткая " + std::to_string(i));
    }
    ~Manual() {
        BUILD_THEMES.clear();
        BUILD_ICON_LIBRARY.clear();
        SHARED_NAV_ABOVE = SHARED_NAV_FROM;
    }
    void page(const std::string& section, const std::string& slug, const std::string& title,
              const std::string& body = "") const {
        std::string order = slug.substr(1);
        tp.write(section, slug,
                 "---\ntitle: " + title + "\norder: " + order + "\n---\n\n## Раздел\n\n" +
                     (body.empty() ? "Текст со ссылкой на [соседа](../short/s1.md) и значком ![](img/sign.svg).\n\n"
                                     "![Снимок](img/shot.png)\n"
                                   : body));
    }
    projects::Document doc() const { return projects::Project::load(tp.root()).documents().at(0); }
    fs::path site() const { return tp.root() / "dist" / tp.doc.id; }
    // Into the document's own folder: the rebuild.
    void rebuild() const { build(doc()); }
    // Into a folder of its own that no build used before: the full build.
    std::map<std::string, std::string> afresh() const {
        fs::path out = tp.root() / "afresh" / tp.doc.id;
        fs::remove_all(out.parent_path());
        build(doc(), out);
        auto t = tree(out);
        fs::remove_all(out.parent_path());
        return t;
    }
};

// Sets `key: value` in a settings file, in place of the key's line if any.
void set_line(const fs::path& file, const std::string& key, const std::string& value) {
    std::string text = files::read(file), out;
    bool done = false;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.rfind(key + ":", 0) == 0) {
            line = key + ": " + value;
            done = true;
        }
        out += line + "\n";
        at = end == std::string::npos ? text.size() : end + 1;
    }
    if (!done) out += key + ": " + value + "\n";
    files::write_whole(file, out);
}

std::string nav_of(const std::string& page) {
    std::size_t from = page.find("<nav class=\"nav\">"), to = page.find("</nav>\n  </aside>");
    return from == std::string::npos || to == std::string::npos ? "<no nav>" : page.substr(from + 17, to - from - 17);
}

// Above the threshold a page carries its own section (a window of it when
// long) and the others closed with their first page, then the shared file's
// script; the file holds the whole tree; the home page keeps the full tree.
TEST(SharedNav, PagesCarryTheirSectionAndTheFileTheRest) {
    Manual m;
    m.rebuild();
    auto site = tree(m.site());
    std::string file;
    for (const auto& [name, bytes] : site)
        if (name.rfind("assets/nav-", 0) == 0 && name != "assets/nav.js") file = name;
    ASSERT_EQ(file.size(), std::string("assets/nav-0123456789abcdef.js").size()) << file;
    EXPECT_TRUE(site.count("assets/nav.js"));

    const std::string& text = site[file];
    std::string head = std::string(NAV_GLOBAL) + "=";
    ASSERT_EQ(text.rfind(head, 0), 0u);
    json data = json::parse(text.substr(head.size(), text.size() - head.size() - 1));
    ASSERT_EQ(data["s"].size(), 3u);
    EXPECT_EQ(data["s"][0]["p"].size(), NAV_WINDOW + 9);
    EXPECT_EQ(data["s"][0]["p"][0], json::array({"long/p1.html", "Страница 1"}));
    EXPECT_EQ(data["s"][1]["t"], "Короткий");
    EXPECT_EQ(data["s"][1]["i"], projects::svg(ICONS, "gear", "i"));
    EXPECT_EQ(data["s"][2]["p"], json::array());
    EXPECT_EQ(data["c"], projects::ui_svg("chevron", "i chev"));

    std::string chev = projects::ui_svg("chevron", "i chev");
    std::string script = "<script defer src=\"../assets/" + file.substr(7) + "\" data-velkin-nav></script>";
    std::string closed_long = "<details class=\"nav-section\" data-nav=\"0\"><summary><span>Длинный</span></summary>"
                              "<ul><li><a href=\"../long/p1.html\">Страница 1</a></li></ul></details>";
    std::string closed_empty = "<details class=\"nav-section\" data-nav=\"2\"><summary><span>Пустой</span></summary>"
                               "<ul></ul></details>";
    // A short section is carried whole, the page marked.
    EXPECT_EQ(nav_of(site["short/s2.html"]),
              closed_long + "<details class=\"nav-section\" open><summary>" + projects::svg(ICONS, "gear", "i") +
                  "<span>Короткий</span>" + chev + "</summary><ul><li><a href=\"../short/s1.html\">Короткая 1</a></li>"
                  "<li><a href=\"../short/s2.html\" class=\"active\" aria-current=\"page\">Короткая 2</a></li>"
                  "<li><a href=\"../short/s3.html\">Короткая 3</a></li></ul></details>" + closed_empty + script);
    // A long one as a window around the page, clamped at the ends.
    auto window = [&](const std::string& page) {
        std::string nav = nav_of(site["long/" + page + ".html"]);
        std::vector<std::string> slugs;
        std::string open = nav.substr(0, nav.find("</details>"));
        for (std::size_t at = 0; (at = open.find("href=\"../long/", at)) != std::string::npos; at += 14)
            slugs.push_back(open.substr(at + 14, open.find(".html", at) - at - 14));
        EXPECT_NE(nav.find("<details class=\"nav-section\" open data-nav=\"0\">"), std::string::npos) << page;
        EXPECT_NE(open.find("href=\"../long/" + page + ".html\" class=\"active\""), std::string::npos) << page;
        return std::pair(slugs.front(), slugs.size());
    };
    EXPECT_EQ(window("p1"), std::pair(std::string("p1"), NAV_WINDOW));
    EXPECT_EQ(window("p15"), std::pair(std::string("p5"), NAV_WINDOW));
    EXPECT_EQ(window("p30"), std::pair(std::string("p10"), NAV_WINDOW));

    // The home page and the page for a missing address show the whole tree.
    auto sections = sections_from_json(json::parse(files::read(m.doc().sections_file())));
    EXPECT_EQ(site["index.html"].find("data-nav"), std::string::npos);
    EXPECT_NE(site["index.html"].find("<a href=\"long/p30.html\">Страница 30</a>"), std::string::npos);
    EXPECT_NE(site["404.html"].find("<a href=\"long/p30.html\">Страница 30</a>"), std::string::npos);
}

// At the threshold the pages keep the full tree and no shared file is made;
// one page more and every page changes over.
TEST(SharedNav, ThresholdCountsThePages) {
    Manual m(NAV_WINDOW + 12);  // exactly the manual's pages
    m.rebuild();
    auto at = tree(m.site());
    for (const auto& [name, bytes] : at) EXPECT_EQ(name.find("nav-"), std::string::npos) << name;
    EXPECT_NE(at["short/s1.html"].find("<a href=\"../long/p30.html\">"), std::string::npos);
    m.page("short", "s4", "Короткая 4");
    m.rebuild();
    auto above = tree(m.site());
    EXPECT_EQ(above["short/s1.html"].find("<a href=\"../long/p30.html\">"), std::string::npos);
    EXPECT_NE(above["short/s1.html"].find("data-velkin-nav"), std::string::npos);
}

// The shared file's name follows its content: a changed title gives another
// name, a changed text the same one.
TEST(SharedNav, FileNameFollowsTheTree) {
    Manual m;
    auto name = [&] {
        m.rebuild();
        for (const auto& e : fs::directory_iterator(m.site() / "assets"))
            if (auto n = e.path().filename().string(); n.rfind("nav-", 0) == 0 && n != "nav.js") return n;
        return std::string();
    };
    std::string first = name();
    m.page("long", "p3", "Страница 3", "Другой текст.\n");
    EXPECT_EQ(name(), first);
    m.page("long", "p3", "Третья страница", "Другой текст.\n");
    std::string renamed = name();
    EXPECT_NE(renamed, first);
    EXPECT_FALSE(fs::exists(m.site() / "assets" / first));
}

// The rebuilt site equals a fresh one after each change, with the shared
// navigation and with the full one.
TEST(Incremental, EqualsAFullBuildAfterEveryChange) {
    struct Change {
        const char* name;
        std::function<void(Manual&)> apply;
    };
    const std::vector<Change> changes = {
        {"edit", [](Manual& m) { m.page("long", "p12", "Страница 12", "Новый текст.\n"); }},
        {"title", [](Manual& m) { m.page("short", "s2", "Короткая вторая"); }},
        {"rename",
         [](Manual& m) { fs::rename(m.tp.page("long", "p7"), m.tp.page("long", "p7-novaya")); }},
        {"move", [](Manual& m) { fs::rename(m.tp.page("long", "p8"), m.tp.page("short", "s8")); }},
        {"delete", [](Manual& m) { fs::remove(m.tp.page("long", "p1")); }},
        {"new page", [](Manual& m) { m.page("empty", "e1", "Новая"); }},
        {"settings",
         [](Manual& m) {
             set_line(m.tp.doc.config_file(), "version", "\"9.9\"");
             set_line(m.tp.root() / "velkin.yaml", "accent", "\"#aa3300\"");
         }},
        {"theme",
         [](Manual& m) { set_line(m.tp.root() / "velkin.yaml", "theme", "paper"); }},
        {"image",
         [](Manual& m) {
             files::write_whole(m.tp.project.images() / "sign.svg", "<svg width=\"9\" height=\"9\"><circle/></svg>");
             fs::copy_file(SOURCE / "tests/fixtures/media/grey.png", m.tp.project.images() / "shot.png",
                           fs::copy_options::overwrite_existing);
         }},
        {"variable used",
         [](Manual& m) {
             set_line(m.tp.root() / "velkin.yaml", "variables", "{продукт: Первый}");
             m.page("short", "s3", "О {{продукт}}", "Текст про {{продукт}}.\n");
         }},
        {"variable changed",
         [](Manual& m) { set_line(m.tp.root() / "velkin.yaml", "variables", "{продукт: Второй}"); }},
    };
    for (std::size_t above : {std::size_t{5}, SHARED_NAV_FROM}) {
        Manual m(above);
        m.rebuild();
        for (const Change& c : changes) {
            c.apply(m);
            m.rebuild();
            WriteTally tally = write_tally();
            auto rebuilt = tree(m.site());
            EXPECT_EQ(rebuilt, m.afresh()) << c.name << ", shared above " << above;
            EXPECT_GT(tally.linked, 0u) << c.name;
        }
        EXPECT_NE(files::read(m.site() / "short/s3.html").find("Текст про Второй."), std::string::npos);
        EXPECT_FALSE(fs::exists(m.site().string() + ".building"));
        EXPECT_FALSE(fs::exists(m.site().string() + ".previous"));
    }
}

// A changed text rewrites its page and what holds every page's text; every
// other file, its neighbours and the shared navigation included, is the
// previous site's own.
TEST(Incremental, AnEditWritesItsPageAndTheIndexes) {
    for (std::size_t above : {std::size_t{5}, SHARED_NAV_FROM}) {
        Manual m(above);
        m.rebuild();
        m.page("long", "p12", "Страница 12", "Новый текст.\n");
        auto written = written_by([&] { m.rebuild(); }, m.site());
        EXPECT_EQ(written, (std::set<std::string>{"long/p12.html", "long/p12.md", "llms-full.txt", "print.html",
                                                  "assets/search-index.js"}))
            << "shared above " << above;
        EXPECT_EQ(write_tally().written, written.size());
    }
}

// A rebuild killed after its pages were written and linked leaves the
// previous site exactly as it was, and the next one finishes the job.
TEST(Incremental, AKilledRebuildLeavesThePreviousSite) {
    Manual m;
    auto velkin = [&](std::vector<std::string> env) {
        env.push_back(std::string(velkin::testing::HOME_VAR) + "=" + files::str(m.tp.home.dir.path));
        env.push_back("VELKIN_SHARED_NAV_FROM=5");
        return velkin::testing::run({VELKIN_BINARY, "build", files::str(m.tp.root())}, env);
    };
    ASSERT_EQ(velkin({}).status, 0);
    auto before = tree(m.site());
    m.page("long", "p2", "Вторая", "Изменённый текст.\n");
    EXPECT_EQ(velkin({"VELKIN_CRASH_AT=build:pages"}).status, fault::CRASHED);
    EXPECT_EQ(tree(m.site()), before);
    ASSERT_EQ(velkin({}).status, 0);
    EXPECT_EQ(tree(m.site()), m.afresh());
}

// A name written twice in one build replaces the link it holds from the
// first time: the previous site's file keeps its bytes.
TEST(Incremental, ASecondWriteNeverGoesThroughTheLink) {
    velkin::testing::TempDir dir;
    fs::path out = dir.path / "site";
    fs::create_directories(out);
    files::write_whole(out / SITE_MARK, std::string(SITE_MARK_TEXT));
    files::write_whole(out / "a.html", "прежний");
    fs::path staging = make_staging(out);
    write_text(staging / "a.html", "прежний");
#ifndef _WIN32
    // The C library's stat on Windows counts one link, whatever there are.
    EXPECT_EQ(fs::hard_link_count(out / "a.html"), 2u);
#endif
    write_text(staging / "a.html", "новый");
    end_staging();
    EXPECT_EQ(files::read(out / "a.html"), "прежний");
    EXPECT_EQ(files::read(staging / "a.html"), "новый");
}

// A site the rebuild takes files from is never changed by it: the files it
// shares with the new one are the same bytes, and a file changed by hand in
// the previous site is written again, not carried over.
TEST(Incremental, TakesOnlyWhatIsByteForByteTheSame) {
    Manual m;
    m.rebuild();
    auto full = m.afresh();
    files::write_whole(m.site() / "long/p2.html", "испорчено вручную");
    m.rebuild();
    EXPECT_EQ(tree(m.site()), full);
}

}  // namespace
}  // namespace velkin::site
