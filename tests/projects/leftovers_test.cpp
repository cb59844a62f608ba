// What a crash leaves of the program's own writes goes when the project is
// next opened, and nothing else does: a name goes only when it is one the
// program gives, a temporary file only when its writer has ended.
#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/support/home.h"
#include "velkin/projects/journal.h"
#include "velkin/projects/workspace.h"
#include "velkin/util/files.h"

namespace fs = std::filesystem;
using namespace velkin;
using velkin::files::write_whole;
using velkin::testing::Home;

namespace {

// A process id above any the system hands out: its writer has surely ended.
const std::string DEAD = "999999999";

}  // namespace

TEST(Leftovers, CrashedWritesAndOrphanedStagingGoOnOpen) {
    Home home;
    std::lock_guard guard(projects::LOCK);
    fs::path root = home.dir.path / "p";
    projects::Project p = projects::Project::create(root, "Продукт");
    projects::Document doc = p.documents().front();
    fs::path start = doc.content() / "start";
    std::string mine = std::to_string(::getpid());

    std::vector<fs::path> gone = {
        start / (".about.md.tmp-" + DEAD + "-0"),
        doc.content() / (".sections.json.tmp-" + DEAD + "-12"),
        root / (".velkin.yaml.tmp-" + DEAD + "-3"),
        p.history() / doc.id / "start" / "about" / (".2024-01-01_10-00-00.md.tmp-" + DEAD + "-1"),
        p.cache() / "img" / (".ab12.webp.tmp-" + DEAD + "-4"),
        root / std::string(projects::journal::JOURNAL_DIR) / (".intent-1.json.tmp-" + DEAD + "-0"),
        projects::app_dir() / (".config.json.tmp-" + DEAD + "-2"),
        p.out() / "udalyonnyy.building" / "index.html",
        p.out() / "udalyonnyy.previous" / "index.html",
    };
    std::vector<fs::path> stay = {
        start / (".about.md.tmp-" + mine + "-0"),  // a write of this very process, in flight
        start / ".about.md.tmp-notes",  // the writer's own file
        start / ("about.tmp-" + DEAD + "-0.md"),
        start / (".tmp-" + DEAD + "-0"),
        start / (".x.tmp-" + DEAD + "-"),
        p.out() / (doc.id + ".building") /
            "index.html",  // the builder's own, replaced at its next build
        p.trash() / ("start-2024") / (".about.md.tmp-" + DEAD + "-0"),
    };
#ifndef _WIN32
    stay.push_back(start / ".about.md.tmp-1-0");  // a process that runs (the first one always does)
#endif
    for (const auto& f : gone) write_whole(f, "x");
    for (const auto& f : stay) write_whole(f, "x");
    fs::create_directories(start / (".folder.tmp-" + DEAD + "-5"));  // no file of ours is a folder

    projects::open_project(root);
    for (const auto& f : gone) EXPECT_FALSE(fs::exists(f)) << f;
    for (const auto& f : stay) EXPECT_TRUE(fs::exists(f)) << f;
    EXPECT_TRUE(fs::is_directory(start / (".folder.tmp-" + DEAD + "-5")));
    EXPECT_FALSE(fs::exists(p.out() / "udalyonnyy.building"));
    EXPECT_FALSE(fs::exists(root / std::string(projects::journal::JOURNAL_DIR)));
}
