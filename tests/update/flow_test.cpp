// The editor's update flow in process, with HOME in a temporary folder: the
// guard against a feed that goes back, recognising a downloaded build, the
// start-up steps that read what a script left, and the install refusals.
#include <gtest/gtest.h>

#include <ctime>
#include <set>

#include "tests/support/home.h"
#include "tests/update/feed_support.h"
#include "velkin/editor/editor.h"
#include "velkin/editor/internal.h"
#include "velkin/editor/update_flow.h"

namespace velkin::editor {
namespace {

using testing::conflict_of;
using testing::Home;
using testing::read_file;
using testing::write_file;

// Calls the update functions directly and checks what they leave behind. State passes between
// calls in two places: the download state held in the process, and the files and app settings
// under the temporary home. A test lays out files or settings, runs a step, then reads the outcome
// back through setting(), op_update_progress or the file system. Refusals come as Conflict
// exceptions, and conflict_of turns them into their message text. A build has to be adopted before
// an install request for it can get past the "not downloaded" refusal.
std::string setting(const char* key) { return projects::app_settings()[key].get<std::string>(); }

// Gives the local calendar date as YYYY-MM-DD, so day(7) on the 15th gives the 8th. The ten
// characters and the terminator fit in the buffer. One test compares this text with a date the
// editor filled in itself, so the format and the local calendar both matter.
std::string day(int days_ago) {
    std::time_t t = std::time(nullptr) - days_ago * 86400L;
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", std::localtime(&t));
    return buf;
}

struct Flow : ::testing::Test {
    Home home;
    // Members are initialised in declaration order, so home must stay above this line:
    // update_dir() has to be asked after HOME has been redirected.
    fs::path dir = update_dir();
    // The download state belongs to the process, not to the fixture, so without a reset on both
    // sides a build adopted in one test would still count as downloaded in the next.
    void SetUp() override { reset_download_state(); }
    void TearDown() override { reset_download_state(); }
};

TEST_F(Flow, FeedGoingBackIsFlagged) {
    struct Step {
        const char* offered;
        bool rolled_back;
        const char* seen;
    } steps[] = {
        {"", false, ""},        {"1.3.0", false, "1.3.0"}, {"1.2.0", true, "1.3.0"},
        {"1.3.0", false, "1.3.0"}, {"1.4.0", false, "1.4.0"},
    };
    // The steps run in order on one stored setting. Once 1.3.0 is seen, 1.2.0 is flagged and does
    // not lower the stored value; that is why 1.3.0 offered again is no rollback, while 1.4.0
    // raises it. An empty offer is not flagged and stores nothing.
    for (const auto& s : steps) {
        EXPECT_EQ(remember_version(s.offered), s.rolled_back) << s.offered;
        EXPECT_EQ(setting("updateSeenVersion"), s.seen) << s.offered;
    }
}

TEST_F(Flow, DownloadedBuildIsAdoptedAndStaleFilesGo) {
    std::string build = "the build";
    write_file(dir / "velkin-2.0.0.tar.xz", build);
    write_file(dir / "velkin-1.9.0.tar.xz", "stale");
    write_file(dir / "velkin-2.0.0.tar.xz.part", "half");
    // None of these is a build archive: scripts, notes, markers and hidden files must survive the
    // clean-up that removes the older archive and the half-finished .part file.
    for (const char* kept : {"поставить.sh", "postavit.bat", "не-встало.txt", "обновление.json", ".hidden"})
        write_file(dir / kept, "x");
    fs::create_directories(dir / "Предыдущая версия");
    // The record ties a file name to the hash of its contents; adoption needs both to match.
    json record = {{"version", "2.0.0"}, {"file", "velkin-2.0.0.tar.xz"}, {"sha256", update::sha256_hex(build)}};
    adopt_downloaded(record);
    json state = op_update_progress({});
    EXPECT_EQ(state["state"], "done");
    EXPECT_EQ(state["file"], "velkin-2.0.0.tar.xz");
    // A set, because directory_iterator promises no order.
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"velkin-2.0.0.tar.xz", "поставить.sh", "postavit.bat", "не-встало.txt",
                                           "обновление.json", ".hidden", "Предыдущая версия"}));

    // The same name with another fingerprint is no longer that build.
    reset_download_state();
    // Has the length and alphabet of a SHA-256 in hex, so the build is turned down for the
    // mismatch and not for a malformed value. The reset just before makes sure "idle" is not
    // hiding an earlier "done".
    record["sha256"] = std::string(64, 'a');
    adopt_downloaded(record);
    EXPECT_EQ(op_update_progress({})["state"], "idle");
    EXPECT_FALSE(fs::exists(dir / "velkin-2.0.0.tar.xz"));
}

TEST_F(Flow, InstallRefusesAnythingButTheBuildItDownloaded) {
    std::string build = "the build";
    write_file(dir / "velkin-2.0.0.tar.xz", build);
    adopt_downloaded({{"version", "2.0.0"}, {"file", "velkin-2.0.0.tar.xz"}, {"sha256", update::sha256_hex(build)}});
    // The refusals are met in a fixed order: the form of the name, whether that file was adopted,
    // its fingerprint, and last whether the program runs from its build tree. Each request here
    // gets one check further than the one before.
    EXPECT_EQ(conflict_of([] { op_update_install({}); }), "Плохое имя файла сборки");
    EXPECT_EQ(conflict_of([] { op_update_install({{"file", "../velkin-2.0.0.tar.xz"}}); }), "Плохое имя файла сборки");
    EXPECT_EQ(conflict_of([] { op_update_install({{"file", "other.tar.xz"}}); }),
              "Эта сборка не скачивалась — скачайте заново");
    // Run from the build tree, the program is updated through git.
    EXPECT_EQ(conflict_of([] { op_update_install({{"file", "velkin-2.0.0.tar.xz"}}); }),
              "Программа запущена из исходников — обновляйтесь через git");
    // A refused install may be tried again: nothing is left "installing".
    EXPECT_EQ(conflict_of([] { op_update_install({{"file", "velkin-2.0.0.tar.xz"}}); }),
              "Программа запущена из исходников — обновляйтесь через git");

    write_file(dir / "velkin-2.0.0.tar.xz", "changed");
    // Caught by hand because the reason code is checked as well as the text. The name is the same
    // as in the calls above, which reached the build tree refusal, so this answer shows that the
    // contents are hashed again at install time and before that refusal.
    try {
        op_update_install({{"file", "velkin-2.0.0.tar.xz"}});
        ADD_FAILURE() << "a changed build was accepted";
    } catch (const Conflict& c) {
        EXPECT_STREQ(c.what(), "Скачанная сборка изменилась после проверки — файл не тот");
        EXPECT_EQ(c.reason.value_or(""), "fingerprint");
    }
    EXPECT_FALSE(fs::exists(dir / "velkin-2.0.0.tar.xz"));
    EXPECT_EQ(op_update_progress({})["state"], "idle");

    // Removing a path that is already gone returns false and does not throw. The state is idle by
    // now, so the name alone no longer counts as a downloaded build.
    fs::remove(dir / "velkin-2.0.0.tar.xz");
    EXPECT_EQ(conflict_of([] { op_update_install({{"file", "velkin-2.0.0.tar.xz"}}); }),
              "Эта сборка не скачивалась — скачайте заново");
}

TEST_F(Flow, RollbackNeedsThePreviousBuild) {
    EXPECT_EQ(conflict_of([] { op_update_rollback({}); }), "Прежней версии рядом нет");
    // An empty folder is enough to pass the first check and reach the next refusal.
    fs::create_directories(update::previous_build(dir));
    EXPECT_EQ(conflict_of([] { op_update_rollback({}); }), "Программа запущена из исходников");
}

TEST_F(Flow, MarkerOfThisVersionIsRememberedAnyMarkerRemoved) {
    // Taken from the running program, so the matching cases keep matching when the version number
    // changes.
    const std::string v = version();
    struct Case {
        std::string marker;
        std::string from, at;
    } cases[] = {
        {update::marker_text("99.0.0", "0.0.1", "2026-12-01"), "", ""},
        {"not json", "", ""},
        {std::string(100000, '[') + std::string(100000, ']'), "", ""},
        {update::marker_text(v, "0.0.1", "2026-12-01"), "0.0.1", "2026-12-01"},
        {update::marker_text(v + ".0", "0.0.2", ""), "0.0.2", day(0)},
    };
    // An empty "from" means the marker must be ignored: it names another version, is not JSON, or
    // is nested 100000 deep, which a recursive parser could not take without exhausting its stack.
    // The last case shows that an extra ".0" still means the same version and that an empty date
    // becomes today.
    for (const auto& c : cases) {
        // Seeds "1" so the loop can tell an ignored marker, which leaves it alone, from an
        // accepted one, which clears it so that the update counts as not yet shown.
        projects::save_app_settings({{"updatedFrom", ""}, {"updatedAt", ""}, {"updatedShown", "1"}});
        write_file(update::marker_path(dir), c.marker);
        read_update_marker();
        EXPECT_FALSE(fs::exists(update::marker_path(dir))) << c.marker;
        EXPECT_EQ(setting("updatedFrom"), c.from) << c.marker;
        EXPECT_EQ(setting("updatedAt"), c.at) << c.marker;
        EXPECT_EQ(setting("updatedShown"), c.from.empty() ? "1" : "") << c.marker;
    }
    // Relies on what the last case stored, "0.0.2". Going back becomes possible only once the
    // folder of the previous build exists.
    json info = rollback_info();
    EXPECT_EQ(info["from"], "0.0.2");
    EXPECT_FALSE(info["can"]);
    fs::create_directories(update::previous_build(dir));
    EXPECT_TRUE(rollback_info()["can"]);
}

TEST_F(Flow, ReturnedVersionClearsTheUpdateSettings) {
    projects::save_app_settings({{"updatedFrom", "0.0.1"}, {"updatedAt", day(1)}, {"updatedShown", "1"}});
    read_rollback();
    EXPECT_EQ(setting("updatedFrom"), "0.0.1");
    // Now the version updated from equals the running one, which means the program has been put
    // back, so all three settings are cleared. With "0.0.1" above they had to stay.
    projects::save_app_settings({{"updatedFrom", version()}});
    read_rollback();
    EXPECT_EQ(setting("updatedFrom"), "");
    EXPECT_EQ(setting("updatedAt"), "");
    EXPECT_EQ(setting("updatedShown"), "");
}

TEST_F(Flow, PreviousBuildGoesAfterAWeek) {
    struct Case {
        std::string at;
        bool removed;
    } cases[] = {{day(7), true}, {day(6), false}, {day(0), false}, {"вчера", true}, {"2026-02-30", true}};
    // Seven days is already too old and six is not. A date that cannot be read, or one that does
    // not exist such as 30 February, counts as expired, so a damaged setting cannot keep the
    // folder for good.
    for (const auto& c : cases) {
        // Made anew for each case since the one before may have deleted it; the inner folder makes
        // the removal prove that it is recursive.
        fs::create_directories(update::previous_build(dir) / "bin");
        projects::save_app_settings({{"updatedFrom", "0.0.1"}, {"updatedAt", c.at}});
        tidy_update();
        EXPECT_EQ(!fs::exists(update::previous_build(dir)), c.removed) << c.at;
        EXPECT_EQ(setting("updatedFrom").empty(), c.removed) << c.at;
    }
}

TEST_F(Flow, NoteIsShownUntilForgotten) {
    EXPECT_EQ(update_note(), "");
    // The spaces and the line break around the text must be trimmed before it is shown.
    write_file(update::note_path(dir), "  Новая версия не заработала.\n");
    EXPECT_EQ(update_note(), "Новая версия не заработала.");
    EXPECT_EQ(op_update_forget({}), json({{"ok", true}}));
    EXPECT_EQ(update_note(), "");
    EXPECT_EQ(support_address(), update::support_mail());
}

}  // namespace
}  // namespace velkin::editor
