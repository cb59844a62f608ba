// One build per project at a time across processes: builds started while
// another process holds the project's build lock wait for it and then leave a
// whole site; a holder that is killed leaves no lock behind; a build that
// cannot get the lock in time refuses before writing anything.
#include "velkin/site/build_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "velkin/site/build.h"
#include "velkin/util/files.h"

namespace velkin::site {
namespace {

const fs::path FIXTURES = fs::path(VELKIN_SOURCE_DIR) / "tests/fixtures/site";
constexpr int EXTRA_PAGES = 120;  // enough for two builds to overlap

// The two-section fixture with the shipped theme and many more pages.
struct Project {
    fs::path root;
    Project() {
        root = fs::temp_directory_path() /
               ("velkin-lock-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::copy(FIXTURES / "two_sections", root, fs::copy_options::recursive);
        std::string yaml = files::read(root / "velkin.yaml");
        files::write_whole(root / "velkin.yaml", yaml.replace(yaml.find("theme: plain"), 12, "theme: default"));
        for (int i = 0; i < EXTRA_PAGES; ++i)
            files::write_whole(root / "documents/guide/content/start" / ("p" + std::to_string(i) + ".md"),
                               "---\ntitle: Страница " + std::to_string(i) + "\n---\n\n## Раздел\n\nТекст.\n");
        fs::create_directories(root / ".velkin-cache");
    }
    ~Project() {
        fs::remove_all(root);
        BUILD_LOCK_WAIT = std::chrono::seconds(30);
    }
    fs::path lock_file() const { return root / ".velkin-cache" / BUILD_LOCK_FILE; }
    fs::path site() const { return root / "dist/guide"; }
};

// A process of its own that takes the lock and holds it until killed.
pid_t hold_lock(const fs::path& file) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        auto lock = files::FileLock::try_take(file);
        char c = lock ? '1' : '0';
        (void)!::write(ready[1], &c, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = '0';
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    EXPECT_EQ(c, '1') << "the holder did not get the lock";
    return pid;
}

void end(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// `velkin build {root}` with its output in {out}.
pid_t start_build(const Project& p, const fs::path& out) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execl(VELKIN_BINARY, VELKIN_BINARY, "build", p.root.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

int status_of(pid_t pid) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::size_t pages_in(const fs::path& site) {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(site))
        if (e.path().extension() == ".html" && e.path().parent_path() != site) ++n;
    return n;
}

const std::string WAITING = "этот проект уже собирается в другой программе или в другом окне, ждём конца той сборки";

TEST(BuildLock, BuildsStartedAtOnceWaitAndLeaveAWholeSite) {
    Project p;
    pid_t holder = hold_lock(p.lock_file());
    fs::path out_a = p.root.string() + ".a.log", out_b = p.root.string() + ".b.log";
    pid_t a = start_build(p, out_a), b = start_build(p, out_b);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    end(holder);  // as a crash would: the system gives the lock back
    EXPECT_EQ(status_of(a), 0) << files::read(out_a);
    EXPECT_EQ(status_of(b), 0) << files::read(out_b);
    for (const fs::path& log : {out_a, out_b}) {
        std::string text = files::read(log);
        EXPECT_NE(text.find(WAITING), std::string::npos) << text;
        EXPECT_NE(text.find("готово → "), std::string::npos) << text;
        fs::remove(log);
    }
    EXPECT_EQ(pages_in(p.site()), 3u + EXTRA_PAGES);
    std::string index = files::read(p.site() / "assets/search-index.js");
    std::size_t records = 0;
    for (std::size_t at = 0; (at = index.find("{\"u\":", at)) != std::string::npos; ++at) ++records;
    EXPECT_EQ(records, 3u + EXTRA_PAGES);
    EXPECT_TRUE(fs::exists(p.site() / "print.html"));
    EXPECT_FALSE(fs::exists(p.root / "dist/guide.building"));
    EXPECT_FALSE(fs::exists(p.root / "dist/guide.previous"));
}

TEST(BuildLock, RefusesAfterTheWaitAndNeverAfterAKilledHolder) {
    Project p;
    pid_t holder = hold_lock(p.lock_file());
    BUILD_LOCK_WAIT = std::chrono::milliseconds(300);
    std::vector<std::string> out;
    auto sink = [&](std::string_view l) { out.emplace_back(l); };
    try {
        build_project(projects::Project::load(p.root), sink, sink);
        ADD_FAILURE() << "built while another process held the lock";
    } catch (const BuildBusy& busy) {
        EXPECT_EQ(std::string(busy.what()).rfind("Этот проект уже собирается в другой программе", 0), 0u)
            << busy.what();
    }
    EXPECT_FALSE(fs::exists(p.root / "dist")) << "a refused build wrote something";
    end(holder);

    out.clear();
    auto built = build_project(projects::Project::load(p.root), sink, sink);
    EXPECT_EQ(built.size(), 1u);
    for (const std::string& line : out) EXPECT_EQ(line.find(WAITING), std::string::npos) << line;
    EXPECT_EQ(pages_in(p.site()), 3u + EXTRA_PAGES);
}

}  // namespace
}  // namespace velkin::site
