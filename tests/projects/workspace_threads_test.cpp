// The workspace under concurrent requests: scopes on two projects never see
// each other's project, and simultaneous saves of config.json lose no key.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/home.h"
#include "velkin/projects/workspace.h"

using namespace velkin::projects;
using velkin::json;
using velkin::testing::Home;

TEST(WorkspaceThreads, ScopesOnTwoProjectsStayApart) {
    Home home;
    Project a = Project::create(home.dir.path / "a", "А");
    Project b = Project::create(home.dir.path / "b", "Б");
    std::atomic<int> wrong{0};
    auto worker = [&](const Project& mine) {
        std::string doc = mine.documents().at(0).id;
        for (int i = 0; i < 200; ++i) {
            Scope s(mine.root.string(), doc);
            if (project().root != mine.root || document().root() != mine.documents().at(0).root()) ++wrong;
            std::this_thread::yield();
            if (P.content() != mine.documents().at(0).content()) ++wrong;
        }
    };
    std::thread ta(worker, std::cref(a)), tb(worker, std::cref(b));
    ta.join();
    tb.join();
    EXPECT_EQ(wrong.load(), 0);
    std::lock_guard g(LOCK);
    EXPECT_FALSE(has_project());
}

// Each thread saves its own setting and remembers its own project while the
// others do the same; every value and every project survives.
TEST(WorkspaceThreads, ConcurrentConfigSavesLoseNothing) {
    Home home;
    const std::vector<std::string> keys = {"editorTheme", "editorFontSize", "updateCheck", "updateSeen",
                                           "updateSeenVersion", "updatedFrom", "updatedAt", "updatedShown"};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < keys.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                std::string value = keys[t] == "editorTheme" ? "dark" : keys[t] == "editorFontSize" ? "large" : "v";
                save_app_settings({{keys[t], value}});
                remember_project(home.dir.path / ("p" + std::to_string(t)));
            }
        });
    }
    for (auto& th : threads) th.join();
    json s = app_settings();
    EXPECT_EQ(s["editorTheme"], "dark");
    EXPECT_EQ(s["editorFontSize"], "large");
    for (std::size_t t = 2; t < keys.size(); ++t) EXPECT_EQ(s[keys[t]], "v") << keys[t];
    EXPECT_EQ(app_config()["recent"].size(), keys.size());
}
