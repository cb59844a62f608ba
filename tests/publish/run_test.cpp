// The build run: captured log with progress first and warnings after, the
// failure line when the builder throws, and the publishing settings file.
#include <gtest/gtest.h>

#include "tests/support/home.h"
#include "velkin/projects/marks.h"
#include "velkin/projects/settings_yaml.h"
#include "velkin/publish/publish.h"
#include "velkin/util/files.h"

namespace fs = std::filesystem;
using namespace velkin;
using velkin::files::read;
using velkin::files::write_whole;
using velkin::testing::conflict_of;
using velkin::testing::Home;

namespace {
struct Open {
    Home home;
    std::lock_guard<std::recursive_mutex> guard{projects::LOCK};
    projects::Project project = projects::Project::create(home.dir.path / "p", "Продукт");
    projects::Document doc = project.documents().at(0);
    Open() { projects::open_project(project.root); }
};
}  // namespace

// Two broken links: the build succeeds with their two warnings and the
// builder's total line, each given without its "!" marks, and the log holds
// every progress line before them; the total is no issue.
TEST(BuildRun, WarningsAreCollectedAfterProgress) {
    Open o;
    write_whole(o.doc.content() / "start" / "about.md",
                "---\ntitle: О продукте\nsummary: Кратко\norder: 10\n---\n\n[раз](nope.md) и [два](../x/y.md)\n");
    auto r = publish::run_build();
    EXPECT_TRUE(r.ok) << r.log;
    ASSERT_EQ(r.warnings.size(), 3u) << r.log;
    EXPECT_EQ(r.warnings.back(), "всего проблем со ссылками: 2") << r.log;
    EXPECT_EQ(r.issues.size(), 2u) << r.issues.dump();
    for (const auto& w : r.warnings) EXPECT_TRUE(w.front() != '!' && w.back() != '!' && w.front() != ' ') << w;
    std::size_t last_progress = r.log.rfind("\n  ", r.log.find("  !"));
    EXPECT_LT(last_progress, r.log.find("  !"));
    EXPECT_EQ(r.log.find("  !", r.log.find("  !") + 1) > r.log.find("  !"), true);
    for (const auto& i : r.issues) EXPECT_NE(i["kind"], "summary");
    auto state = publish::build_state();
    EXPECT_FALSE(state.running);
    EXPECT_TRUE(state.ok);
    EXPECT_GT(state.at, 0);
    EXPECT_EQ(state.log, r.log);
}

// A builder that throws: not ok, not running, and a warning naming the failure.
TEST(BuildRun, FailureIsReportedNotThrown) {
    Open o;
    write_whole(o.project.root / "blocker", "a file where the output folder should be");
    write_whole(o.project.root / "velkin.yaml", read(o.project.root / "velkin.yaml") + "out: blocker/dist\n");
    projects::open_project(o.project.root);
    auto r = publish::run_build();
    EXPECT_FALSE(r.ok);
    ASSERT_FALSE(r.warnings.empty()) << r.log;
    EXPECT_EQ(r.warnings.back().rfind("сборка прервалась: ", 0), 0u) << r.warnings.back();
    EXPECT_FALSE(publish::build_state().running);
    EXPECT_FALSE(publish::build_state().ok);
}

TEST(PublishConfig, TargetFromOldFilesAndSaving) {
    Open o;
    fs::path file = o.project.root / "velkin-publish.json";
    EXPECT_EQ(publish::config()["target"], "none");
    // Without a valid target the old switch decides.
    for (auto [body, target] : std::vector<std::pair<std::string, std::string>>{
             {R"({"git": true})", "git"},
             {R"({"git": true, "target": "ftp"})", "git"},
             {R"({"git": true, "target": null})", "git"},
             {R"({"git": "yes"})", "none"},
             {R"({"git": true, "target": "folder"})", "folder"},
             {R"({"target": "git"})", "git"},
             {R"([1, 2])", "none"},
             // Past the settings' size bound the file reads as a broken one.
             {R"({"target": "git", "pad": ")" + std::string(projects::MAX_SETTINGS_BYTES, 'x') + R"("})", "none"}}) {
        write_whole(file, body);
        EXPECT_EQ(publish::config()["target"], target) << body;
    }
    write_whole(file, R"({"git": true, "mine": 5})");
    EXPECT_EQ(publish::config()["target"], "git");
    auto saved = publish::save_config({{"target", "folder"}, {"folder", "/srv/site"}, {"bogus", 1}});
    EXPECT_EQ(saved["git"], false);
    json stored = json::parse(read(file));
    EXPECT_EQ(stored["target"], "folder");
    EXPECT_EQ(stored["mine"], 5);
    EXPECT_FALSE(stored.contains("bogus"));
    EXPECT_EQ(read(file).back(), '\n');
    write_whole(file, "{not json");
    EXPECT_EQ(publish::config()["target"], "none");
    projects::set_project(std::nullopt);
    EXPECT_EQ(conflict_of([] { publish::config(); }), "Проект документации не открыт");
}
