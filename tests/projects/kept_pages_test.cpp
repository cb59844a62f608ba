// Page files kept between the editor's reads: while trusted, the tree, the
// search and the incoming links come from what was kept until the watcher
// reports a change, and a report forgets the file it names and nothing
// else. The reports are made by hand here; the editor's test of its HTTP
// routes runs the same through the kernel's change events.
#include <gtest/gtest.h>

#include "tests/support/project.h"
#include "velkin/projects/kept_pages.h"
#include "velkin/projects/pages.h"
#include "velkin/projects/search.h"
#include "velkin/util/files.h"

namespace {

namespace fs = std::filesystem;
using namespace velkin::projects;
using velkin::json;
using velkin::testing::TempProject;

void put(const fs::path& p, std::string_view text) { velkin::files::write_whole(p, text); }

std::string titles(const json& tree) {
    std::string out;
    for (const auto& sec : tree)
        for (const auto& pg : sec["pages"]) out += pg["title"].get<std::string>() + ";";
    return out;
}

std::size_t hits(std::string_view word) { return search_pages(word).size(); }

struct Kept : TempProject {
    Kept() : TempProject("Справка") { kept::forget_all(); }
    ~Kept() { kept::forget_all(); }
    fs::path start() const { return doc.content() / "start"; }
};

TEST(KeptPages, ReportForgetsOnlyItsFile) {
    Kept k;
    put(k.page("start", "a"), "---\ntitle: А\n---\n\nК [б](b.md), слово альфа.\n");
    put(k.page("start", "b"), "---\ntitle: Б\n---\n\nТекст бета.\n");
    kept::Trust trust(k.project.root);
    ASSERT_TRUE(kept::trusted(k.start()));
    EXPECT_EQ(titles(build_tree()), "О продукте;А;Б;");
    EXPECT_EQ(incoming_links("start", "b"), std::vector<std::string>{"А"});
    EXPECT_EQ(hits("альфа"), 1u);
    EXPECT_EQ(hits("бета"), 1u);

    // Both pages change on disk; only a's change is reported.
    put(k.page("start", "a"), "---\ntitle: А2\n---\n\nБез ссылки, слово гамма.\n");
    put(k.page("start", "b"), "---\ntitle: Б2\n---\n\nТекст дельта.\n");
    kept::changed(k.start(), "a.md", false);
    EXPECT_EQ(titles(build_tree()), "О продукте;А2;Б;") << "b is still what was kept";
    EXPECT_TRUE(incoming_links("start", "b").empty());
    EXPECT_EQ(hits("альфа"), 0u);
    EXPECT_EQ(hits("гамма"), 1u);
    EXPECT_EQ(hits("бета"), 1u);
    kept::changed(k.start(), "b.md", false);
    EXPECT_EQ(titles(build_tree()), "О продукте;А2;Б2;");
    EXPECT_EQ(hits("дельта"), 1u);

    // A new file is listed once its folder's listing is reported changed.
    put(k.page("start", "c"), "---\ntitle: В\n---\n\nСм. [б](b.md).\n");
    EXPECT_EQ(titles(build_tree()), "О продукте;А2;Б2;");
    kept::changed(k.start(), "c.md", true);
    EXPECT_EQ(titles(build_tree()), "О продукте;А2;Б2;В;");
    EXPECT_EQ(incoming_links("start", "b"), std::vector<std::string>{"В"});
    EXPECT_GT(kept::bytes_kept(), 0u);
}

// The search by other forms of the words finds in kept pages what it finds
// in the files.
TEST(KeptPages, WordFormsFoundInKeptPages) {
    Kept k;
    put(k.page("start", "a"), "---\ntitle: Учёт\n---\n\nПроверьте склады перед отгрузкой.\n");
    json plain = search_pages("складов");
    ASSERT_EQ(plain.size(), 1u) << plain;
    kept::Trust trust(k.project.root);
    EXPECT_EQ(search_pages("складов"), plain);
    EXPECT_EQ(search_pages("складов"), plain) << "from the kept texts";
}

// Without a trust nothing kept is read: every change shows at once.
TEST(KeptPages, UntrustedReadsFollowTheFiles) {
    Kept k;
    put(k.page("start", "a"), "---\ntitle: А\n---\n");
    {
        kept::Trust trust(k.project.root);
        EXPECT_EQ(titles(build_tree()), "О продукте;А;");
    }
    EXPECT_FALSE(kept::trusted(k.start()));
    put(k.page("start", "a"), "---\ntitle: А2\n---\n");
    EXPECT_EQ(titles(build_tree()), "О продукте;А2;");
    // A trust for another project's folder is no trust for this one.
    kept::Trust other(k.project.root / "elsewhere");
    EXPECT_FALSE(kept::trusted(k.start()));
}

// What is read while a change is reported is not kept: the report may be of
// a change made after the read.
TEST(KeptPages, ReadDuringAReportIsNotKept) {
    Kept k;
    kept::Trust trust(k.project.root);
    auto shelf = kept::shelf(k.start());
    std::uint64_t since = kept::generation();
    kept::changed(k.start(), "about.md", false);
    shelf->keep_meta("about.md", json{{"title", "старое"}}, since);
    EXPECT_FALSE(shelf->meta("about.md"));
    shelf->keep_meta("about.md", json{{"title", "новое"}}, kept::generation());
    EXPECT_EQ((*shelf->meta("about.md"))["title"], "новое");
}

// The tree as text is the tree as JSON with each section's page count,
// written compactly: with a section holding a key "pages" of its own, a
// section without a folder, and a page whose order has a fraction; kept or
// not.
TEST(KeptPages, TreeTextIsTheTree) {
    Kept k;
    put(k.doc.sections_file(),
        R"([{"id": "start", "pages": 7, "title": "Начало"}, {"id": "none", "title": "Нет папки"}, {}])");
    put(k.page("start", "b"), "---\ntitle: \"Б \\\"в кавычках\\\"\"\norder: 12.5\n---\n");
    nlohmann::json plain = nlohmann::json::parse(build_tree().dump());
    for (auto& sec : plain) sec["count"] = sec["pages"].size();
    const nlohmann::json whole = {{"sections", plain}, {"partial", false}};
    EXPECT_EQ(nlohmann::json::parse(build_tree_text()), whole);
    kept::Trust trust(k.project.root);
    EXPECT_EQ(nlohmann::json::parse(build_tree_text()), whole);
    EXPECT_EQ(nlohmann::json::parse(build_tree_text()), whole) << "made from the kept part";
}

// Above the whole-tree size the answer holds the pages of the sections asked
// for and the count of every section; a filter finds titles in every section
// in any case, in tree order; what is kept of a section answers either way.
TEST(KeptPages, LargeTreeAnswersWhatIsAsked) {
    Kept k;
    put(k.doc.sections_file(), R"([{"id": "start", "title": "Начало"}, {"id": "more", "title": "Ещё"}])");
    for (std::size_t i = 0; i < TREE_WHOLE_PAGES; ++i)
        put(k.doc.content() / "more" / ("p" + std::to_string(i) + ".md"),
            "---\ntitle: Страница " + std::to_string(i) + "\norder: " + std::to_string(TREE_WHOLE_PAGES - i) + "\n---\n");
    put(k.page("start", "z"), "---\ntitle: Последняя СТРАНИЦА\n---\n");
    auto answer = [](const TreeAsk& ask) { return nlohmann::json::parse(build_tree_text(ask)); };
    for (bool trusted : {false, true}) {
        std::optional<kept::Trust> trust;
        if (trusted) trust.emplace(k.project.root);
        auto none = answer({});
        EXPECT_EQ(none["partial"], true);
        EXPECT_FALSE(none["sections"][0].contains("pages"));
        EXPECT_EQ(none["sections"][0]["count"], 2u) << "about and z";
        EXPECT_EQ(none["sections"][1]["count"], TREE_WHOLE_PAGES);
        auto open = answer({.open = {"start"}});
        EXPECT_EQ(titles(nlohmann::json::array({open["sections"][0]})), "О продукте;Последняя СТРАНИЦА;");
        EXPECT_FALSE(open["sections"][1].contains("pages"));
        auto all = answer({.all = true});
        EXPECT_EQ(all["partial"], false);
        EXPECT_EQ(all["sections"][1]["pages"].size(), TREE_WHOLE_PAGES);
        EXPECT_EQ(all["sections"][1]["pages"][0]["title"], "Страница " + std::to_string(TREE_WHOLE_PAGES - 1));
        std::string hits;
        for (int i = 1999; i >= 1990; --i) hits += "Страница " + std::to_string(i) + ";";
        hits += "Страница 199;";
        EXPECT_EQ(titles(answer({.filter = "СТРАНИЦА 199"})["sections"]), hits) << "by order, as the tree";
        EXPECT_EQ(titles(answer({.filter = "последняя страница"})["sections"]), "Последняя СТРАНИЦА;");
    }
}

}  // namespace
