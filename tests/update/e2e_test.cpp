// The whole update cycle on Linux through the editor's routes: the program
// installed with `cmake --install` into a temporary folder, its update
// values built anew for this test's feed, keys and CA; a second archive of
// the same program reporting a higher version served signed; the new version
// answering on the port after the swap, the rollback bringing the first one
// back, and a new version that cannot start put back by the script.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <future>
#include <thread>

#include "tests/support/editor.h"
#include "tests/update/feed_support.h"
#include "velkin/util/utf8.h"

namespace velkin::update {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::FeedServer;
using testing::read_file;
using testing::run;
using testing::SigningKey;
using testing::TempDir;
using testing::TestCA;
using testing::write_file;

// Processes whose executable is `exe` or whose command line holds `arg`.
std::vector<pid_t> processes(const fs::path& exe, const std::string& arg = "") {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (!arg.empty()) {
            std::string cmd = read_file(e.path() / "cmdline");
            if (cmd.find(arg) != std::string::npos) out.push_back(std::stoi(name));
            continue;
        }
        fs::path target = fs::read_symlink(e.path() / "exe", ec);
        if (!ec && target == exe) out.push_back(std::stoi(name));
    }
    return out;
}

class EndToEnd : public ::testing::Test {
  protected:
    TempDir tmp;
    fs::path prefix = tmp.path / "Velkin";
    fs::path home = tmp.path / "home";
    int port = testing::free_port();
    pid_t first = -1;

    void TearDown() override {
        for (pid_t p : processes(prefix / "bin" / "velkin")) ::kill(p, SIGTERM);
        if (first > 0) ::waitpid(first, nullptr, 0);
    }

    void install_program(const FeedServer& server, const SigningKey& key, const TestCA& ca) {
        for (std::vector<std::string> extra : {std::vector<std::string>{}, {"--component", "update-test"}}) {
            std::vector<std::string> argv = {VELKIN_CMAKE, "--install", VELKIN_BUILD_DIR, "--prefix", prefix.string(), "--strip"};
            argv.insert(argv.end(), extra.begin(), extra.end());
            testing::Ran r = run(argv);
            ASSERT_EQ(r.status, 0) << r.out << r.err;
        }
        fs::create_directories(prefix / "lib");
        // This test's feed, key and CA: the one translation unit built anew.
        testing::Ran r = run({VELKIN_CXX, "-std=c++20", "-shared", "-fPIC", "-O0", "-I", VELKIN_SOURCE_DIR,
                              "-DVELKIN_UPDATE_FEED=\"" + server.base() + "latest.json\"",
                              "-DVELKIN_UPDATE_KEYS=\"" + key.pub + "\"",
                              "-DVELKIN_UPDATE_CA=\"" + ca.ca.string() + "\"",
                              std::string(VELKIN_SOURCE_DIR) + "/velkin/update/fixed/fixed.cpp", "-o",
                              (prefix / "lib" / "libvelkin-update-fixed.so").string()});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // The installed folder again as an archive, reporting `version`.
    std::string archive(const std::string& version, bool broken) {
        fs::path stage = tmp.path / ("stage-" + version);
        fs::copy(prefix, stage, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        write_file(stage / "share" / "velkin" / "VERSION", version + "\n");
        // Without its front end the program refuses to start.
        if (broken) fs::remove_all(stage / "share" / "velkin" / "velkin" / "static");
        fs::path out = tmp.path / ("velkin-" + version + ".tar.xz");
        testing::Ran r = run({"/bin/tar", "-cJf", out.string(), "-C", stage.string(), "."}, {"XZ_OPT=-0"});
        EXPECT_EQ(r.status, 0) << r.err;
        fs::remove_all(stage);
        return read_file(out);
    }

    void publish(const FeedServer& server, const SigningKey& key, const std::string& version, const std::string& bytes) {
        std::string file = "velkin-" + version + "-" + current_platform() + ".tar.xz";
        write_file(server.folder() / file, bytes);
        testing::publish_envelope(server, testing::manifest_for(version, file, bytes).dump(), key);
    }

    void start_first() {
        fs::create_directories(home);
        std::vector<std::string> argv = {(prefix / "bin" / "velkin").string()};
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            std::string name = kv.substr(0, kv.find('='));
            if (name != "HOME" && name != "VELKIN_PORT" && name != "DISPLAY" && name != "WAYLAND_DISPLAY")
                env.push_back(kv);
        }
        env.push_back("HOME=" + home.string());
        env.push_back("VELKIN_PORT=" + std::to_string(port));
        std::vector<char*> a, e;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        for (auto& s : env) e.push_back(s.data());
        e.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, (tmp.path / "first.out").c_str(), O_WRONLY | O_CREAT, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, (tmp.path / "first.err").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(posix_spawn(&first, a[0], &fa, nullptr, a.data(), e.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
    }

    // The state answer once the editor on the port reports `version` (and
    // `note` when given), within `limit`.
    nlohmann::ordered_json answer_of(const std::string& version, const std::string& note = "",
                                     std::chrono::seconds limit = 40s) {
        auto until = std::chrono::steady_clock::now() + limit;
        nlohmann::ordered_json last;
        while (std::chrono::steady_clock::now() < until) {
            Client c(port);
            testing::Reply r = c.get("/api/app");
            if (r.status == 200) {
                last = r.json();
                if (last["version"] == version && (note.empty() || last["updateNote"] == note)) return last;
            }
            std::this_thread::sleep_for(200ms);
        }
        ADD_FAILURE() << "no editor of version " << version << " on the port; last answer " << last.dump()
                      << "\nnote: " << read_file(home / ".velkin" / "update" / "не-встало.txt");
        return last;
    }

    // Check, download in the background, install; the install answer.
    nlohmann::ordered_json update_to(const std::string& version) {
        Client c(port);
        testing::Reply r = c.post("/api/update/check", nlohmann::ordered_json::object());
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json()["version"], version);
        EXPECT_TRUE(r.json()["newer"]);
        EXPECT_FALSE(r.json()["rolledBack"]);
        r = c.post("/api/update/download", nlohmann::ordered_json::object());
        EXPECT_EQ(r.status, 200) << r.body;
        nlohmann::ordered_json p;
        for (int i = 0; i < 600; ++i) {
            p = c.post("/api/update/progress", nlohmann::ordered_json::object()).json();
            if (p["state"] != "running") break;
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(p["state"], "done") << p.dump();
        EXPECT_GT(p["got"].get<long long>(), 0);
        EXPECT_EQ(p["got"], p["total"]);
        r = c.post("/api/update/install", {{"file", p["file"]}});
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json();
    }

    void wait_for_scripts() {
        fs::path work = home / ".velkin" / "update";
        for (const char* script : {"поставить.sh", "вернуть.sh"})
            for (int i = 0; i < 200 && !processes({}, (work / script).string()).empty(); ++i)
                std::this_thread::sleep_for(100ms);
    }
};

TEST_F(EndToEnd, UpdateRollBackAndPutBackANewVersionThatCannotStart) {
    TestCA ca(tmp.path / "ca");
    SigningKey key;
    FeedServer server(tmp.path / "feed", ca);
    install_program(server, key, ca);
    if (HasFatalFailure()) return;
    std::string current(utf8::trim(read_file(prefix / "share" / "velkin" / "VERSION")));
    const std::string next = "99.0.0", broken = "99.1.0";
    // Both archives at once: packing is the slow part of the setting up.
    auto next_archive = std::async(std::launch::async, [&] { return archive(next, false); });
    std::string broken_archive = archive(broken, true);
    publish(server, key, next, next_archive.get());

    start_first();
    answer_of(current);

    // 1. Update: the installing copy ends by itself; the new one answers.
    nlohmann::ordered_json installed = update_to(next);
    EXPECT_EQ(installed["ok"], true);
    EXPECT_EQ(installed["closing"], true);
    // One script per process: a rollback now would work on the same folders.
    EXPECT_EQ(Client(port).post("/api/update/rollback", nlohmann::ordered_json::object()).json()["error"],
              "Обновление уже ставится");
    int status = 0;
    ::waitpid(first, &status, 0);
    first = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    nlohmann::ordered_json app = answer_of(next);
    EXPECT_EQ(app["rollback"]["from"], current);
    EXPECT_EQ(app["rollback"]["can"], true);
    EXPECT_EQ(app["updateNote"], "");
    wait_for_scripts();
    EXPECT_FALSE(fs::exists(home / ".velkin" / "update" / "обновление.json"));

    // 2. An older signed version offered now is not downloaded.
    publish(server, key, current, read_file(tmp.path / ("velkin-" + next + ".tar.xz")));
    {
        Client c(port);
        c.post("/api/update/download", nlohmann::ordered_json::object());
        nlohmann::ordered_json p;
        for (int i = 0; i < 300; ++i) {
            p = c.post("/api/update/progress", nlohmann::ordered_json::object()).json();
            if (p["state"] != "running") break;
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(p["state"], "error");
        EXPECT_EQ(p["reason"], "trust");
    }

    // 3. Rollback brings the first version back and forgets the update.
    testing::Reply r = Client(port).post("/api/update/rollback", nlohmann::ordered_json::object());
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["closing"], true);
    app = answer_of(current);
    EXPECT_EQ(app["rollback"]["from"], "");
    EXPECT_EQ(app["rollback"]["can"], false);
    wait_for_scripts();

    // 4. A new version that cannot start is put back by the script.
    publish(server, key, broken, broken_archive);
    installed = update_to(broken);
    EXPECT_EQ(installed["closing"], true);
    app = answer_of(current, "Новая версия не заработала. Вернули прежнюю — она снова на месте.");
    wait_for_scripts();
    EXPECT_EQ(utf8::trim(read_file(prefix / "share" / "velkin" / "VERSION")), current);
    EXPECT_TRUE(fs::exists(prefix / "share" / "velkin" / "velkin" / "static"));
    EXPECT_FALSE(fs::exists(prefix.string() + ".не-запустилась"));
    EXPECT_FALSE(fs::exists(prefix.string() + ".новая"));
}

}  // namespace
}  // namespace velkin::update
