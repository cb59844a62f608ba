// The live preview: the window's unsaved blocks shown as the site shows them
// (the same page a build writes, byte for byte but for the <base>), its
// neighbours, styles and pictures answered under /live/, nothing written.
#include <gtest/gtest.h>

#include "tests/support/project.h"
#include "velkin/editor/editor.h"
#include "velkin/editor/serving.h"
#include "velkin/projects/workspace.h"
#include "velkin/site/build.h"
#include "velkin/util/files.h"

namespace fs = std::filesystem;
using namespace velkin::editor;
using velkin::json;
using velkin::testing::conflict_of;
using velkin::testing::TempProject;

namespace {

// BUILD_THEMES is a global of the site builder: the constructor points it at the themes in the
// source tree, and the destructor clears it so that the setting does not outlast the test. An Open
// must therefore stay alive for as long as a test previews or builds.
struct Open : TempProject {
    Open() {
        two_empty_sections();
        write("start", "intro", "---\ntitle: Введение\n---\n\nСтарый текст.\n");
        write("start", "next", "---\ntitle: Дальше\n---\n\nСоседняя страница.\n");
        velkin::site::BUILD_THEMES = fs::path(VELKIN_SOURCE_DIR) / "velkin/themes";
    }
    ~Open() { velkin::site::BUILD_THEMES.clear(); }
    // This has to match the page's tag byte for byte, because the comparison with the built page
    // cuts exactly this text out.
    std::string base() const { return "<base href=\"/live/" + doc.id + "/start/\">"; }
};

// Makes the request for start/intro with a first paragraph of the given text and any further
// blocks after it. The same value serves op_preview and op_save, so a test can preview and save
// identical content.
json typed(const std::string& text, const json& more = json::array()) {
    json blocks = json::array({{{"type", "paragraph"}, {"text", text}}});
    for (const auto& b : more) blocks.push_back(b);
    return json{{"section", "start"}, {"slug", "intro"}, {"meta", {{"title", "Введение"}, {"summary", "Коротко"}}},
                {"blocks", blocks}};
}

// Cuts the first occurrence only and returns the text unchanged when the part is absent, so the
// presence of the base tag has to be checked on its own.
std::string without(std::string s, const std::string& part) {
    auto at = s.find(part);
    return at == std::string::npos ? s : s.erase(at, part.size());
}

}  // namespace

TEST(Preview, ShowsTheUnsavedPageAsTheBuildWrites) {
    Open o;
    std::string before = o.text("start", "intro");
    // The link is written to the source file next.md and must come out as next.html. The figure
    // names a picture that is not in the project, which accounts for the single issue expected
    // below.
    json a = op_preview(typed("Новый текст со ссылкой [дальше](next.md).",
                              json::array({{{"type", "figure"}, {"images", {{{"src", "img/none.png"}, {"alt", "снимок"}}}}}})));
    std::string html = a["html"];
    EXPECT_NE(html.find(o.base()), std::string::npos);
    EXPECT_NE(html.find("Новый текст со ссылкой <a href=\"next.html\">дальше</a>"), std::string::npos) << html;
    EXPECT_NE(html.find("<p class=\"lead\">Коротко</p>"), std::string::npos);
    // The link's own text is lower-case, so the capitalised word can only come from the
    // neighbour's title.
    EXPECT_NE(html.find("Дальше"), std::string::npos);  // the navigation and the pager
    // The old text is still on disk at this point, so its absence shows that the body came from
    // the request.
    EXPECT_EQ(html.find("Старый текст"), std::string::npos);
    ASSERT_EQ(a["issues"].size(), 1u);
    EXPECT_EQ(a["issues"][0]["kind"], "image");
    // Nothing has been built yet, and that is answered as 0.0; after the build below the value is
    // above zero.
    EXPECT_EQ(a["builtAt"], 0.0);
    EXPECT_GT(a["changedAt"].get<double>(), 0.0);
    EXPECT_EQ(o.text("start", "intro"), before);  // a preview saves nothing

    // Saved and built, the page is the preview's page, variables put in as the build puts them.
    o.project.settings["variables"] = {{"продукт", "Планер"}};
    o.project.save();
    json saved = typed("Новый текст о {{продукт}} со ссылкой [дальше](next.md).");
    EXPECT_NE(op_preview(saved)["html"].get<std::string>().find("о Планер со ссылкой"), std::string::npos);
    op_save(saved);
    velkin::site::build(velkin::projects::document());  // read anew: the settings changed on disk
    std::string built = velkin::files::read(o.doc.out() / "start" / "intro.html");
    // With the base tag removed, the preview must equal the built file in every byte, variables
    // and links included.
    EXPECT_EQ(without(op_preview(saved)["html"], o.base()), built);
    EXPECT_GT(op_preview(saved)["builtAt"].get<double>(), 0.0);

    // The page is looked up before anything else is needed: this request carries no blocks and is
    // still answered with the missing page.
    EXPECT_EQ(conflict_of([] { op_preview(json{{"section", "start"}, {"slug", "gone"}}); }), "Страница не найдена");
    EXPECT_EQ(conflict_of([] { op_preview(json{{"section", "start"}, {"slug", "intro"}, {"blocks", json::array({{{"type", "нет"}}})}}); }),
              "Непонятный вид блока: нет");
}

TEST(Preview, LiveAddressesAnswerWhatThePageAsksFor) {
    Open o;
    // The content is served as it lies on disk and is not checked for being an image, so any text
    // will do.
    velkin::files::write_whole(o.project.images() / "shot.png", "not really a picture");
    std::string d = o.doc.id;
    // The address is passed without the leading /live/ and starts with the document's id.
    Answer next = live_file(d + "/start/next.html");
    EXPECT_EQ(next.status, 200u);
    EXPECT_NE(next.body.find("Соседняя страница."), std::string::npos);
    // The neighbour lies in the same section as intro, so both have the same base.
    EXPECT_NE(next.body.find(o.base()), std::string::npos);
    Answer css = live_file(d + "/assets/style.css");
    EXPECT_EQ(css.status, 200u);
    // rfind with position 0 tests for a prefix, which leaves room for a charset after the type.
    EXPECT_EQ(css.type.rfind("text/css", 0), 0u);
    EXPECT_EQ(live_file(d + "/assets/app.js").status, 200u);
    EXPECT_EQ(live_file(d + "/assets/favicon.svg").status, 200u);
    EXPECT_EQ(live_file(d + "/img/shot.png").body, "not really a picture");
    // In turn: a page that does not exist, a climb out of img, a project file asked for as an
    // asset, an unknown document, a name in the wrong case, a bare document id and a page's source
    // file. Each gets a plain 404.
    for (const std::string& bad : std::vector<std::string>{d + "/start/gone.html", d + "/img/../velkin.yaml", d + "/assets/velkin.yaml",
                                  "nodoc/start/next.html", d + "/start/Next.html", d, d + "/start/next.md"})
        EXPECT_EQ(live_file(bad).status, 404u) << bad;
}

// A fragment in the unsaved page shows its text in the preview, and one the
// project lacks is the issue the build would give.
TEST(Preview, ShowsFragmentsInPlace) {
    Open o;
    velkin::files::write_whole(o.root() / "fragments" / "vhod.md", "---\ntitle: Вход\n---\n\nВойдите под своим именем.\n");
    // Only vhod has a file, named after the fragment with .md added, so the one issue must come
    // from netu.
    json a = op_preview(typed("Сначала:", json::array({{{"type", "fragment"}, {"name", "vhod"}},
                                                       {{"type", "fragment"}, {"name", "netu"}}})));
    std::string html = a["html"];
    EXPECT_NE(html.find("<p>Войдите под своим именем.</p>"), std::string::npos) << html;
    ASSERT_EQ(a["issues"].size(), 1u) << a["issues"];
    EXPECT_EQ(a["issues"][0]["kind"], "fragment");
    EXPECT_EQ(a["issues"][0]["target"], "netu");
}
