// The command line as a user meets it: the real program, exact bytes of both
// streams and the exit status, under a UTF-8 and under the C locale.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/run.h"

namespace fs = std::filesystem;
using velkin::testing::run;
using velkin::testing::TempDir;

namespace {

const std::string HELP =
    "Velkin — конструктор пользовательской документации.\n"
    "\n"
    "velkin                    открыть редактор на последнем проекте\n"
    "velkin <папка>            открыть редактор на этом проекте\n"
    "velkin desktop [<папка>]  открыть редактор в своём окне\n"
    "velkin build <папка>      собрать сайт документации\n"
    "velkin new <папка> \"Название продукта\"\n"
    "\n";

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string version_line() {
    std::string v = slurp(fs::path(VELKIN_SOURCE_DIR) / "VERSION");
    while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.pop_back();
    return "Velkin " + v + "\n";
}

const std::vector<std::vector<std::string>> LOCALES = {{"LANG=C.UTF-8", "LC_ALL=C.UTF-8"},
                                                        {"LANG=C", "LC_ALL=C"}};

}  // namespace

// Only the first argument chooses: help and version in every spelling, extra
// arguments ignored, the same bytes whatever the locale.
TEST(Cli, HelpAndVersionExactBytes) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"-h"}, HELP},
        {{"--help"}, HELP},
        {{"help"}, HELP},
        {{"help", "extra"}, HELP},
        {{"-v"}, version_line()},
        {{"--version"}, version_line()},
        {{"version", "x", "y"}, version_line()},
    };
    for (const auto& env : LOCALES) {
        for (const auto& c : cases) {
            std::vector<std::string> argv{VELKIN_BINARY};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            auto r = run(argv, env);
            EXPECT_EQ(r.status, 0) << c.args[0] << " " << env[0];
            EXPECT_EQ(r.out, c.out) << c.args[0] << " " << env[0];
            EXPECT_EQ(r.err, "") << c.args[0] << " " << env[0];
        }
    }
}

// A later "help" is no command: the first word goes to the editor instead.
// The editor's port is held here, so the editor, once it has waited for the
// port, says that another copy runs and ends.
TEST(Cli, OnlyFirstArgumentIsACommand) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    auto r = run({VELKIN_BINARY, "extra", "help"}, {"VELKIN_PORT=" + std::to_string(ntohs(a.sin_port))});
    ::close(fd);
    EXPECT_NE(r.out, HELP);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("уже запущен в другом окне"), std::string::npos) << r.err;
}

// `new` prints four lines, writes a project, and a second `new` in the same
// folder is refused without touching the first project.
TEST(Cli, NewCreatesThenRefusesTheSameFolder) {
    for (const auto& env : LOCALES) {
        TempDir tmp;
        fs::path dir = tmp.path / "моя-справка";
        auto r = run({VELKIN_BINARY, "new", dir.string(), "Мой продукт"}, env);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "\n  Проект создан: " + dir.string() + "\n  Откройте его: velkin " + dir.string() +
                             "\n\n");
        ASSERT_TRUE(fs::is_regular_file(dir / "velkin.yaml"));
        std::string settings = slurp(dir / "velkin.yaml");
        EXPECT_NE(settings.find("project: Мой продукт\n"), std::string::npos) << settings;

        auto again = run({VELKIN_BINARY, "new", dir.string(), "Другое"}, env);
        EXPECT_EQ(again.status, 1);
        EXPECT_EQ(again.out, "");
        EXPECT_EQ(again.err, "\n  В этой папке уже есть проект документации\n\n");
        EXPECT_EQ(slurp(dir / "velkin.yaml"), settings);
    }
}

// A relative folder is reported as the absolute path it became.
TEST(Cli, NewReportsAbsoluteFolder) {
    TempDir tmp;
    auto r = run({VELKIN_BINARY, "new", "docs", "Продукт"}, {}, tmp.path);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string abs = (tmp.path / "docs").string();
    EXPECT_EQ(r.out, "\n  Проект создан: " + abs + "\n  Откройте его: velkin " + abs + "\n\n");
}

// Refusals: an empty line, the message indented by two spaces, an empty
// line, status 1, nothing on standard output and nothing created.
TEST(Cli, RefusalsHaveOneShape) {
    TempDir tmp;
    const std::string usage = "Укажите папку и название: velkin new ./моя-справка \"Мой продукт\"";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"new"}, usage},
        {{"new", (tmp.path / "only-folder").string()}, usage},
        {{"build", (tmp.path / "нет-такой").string()},
         "Папка проекта не найдена: " + (tmp.path / "нет-такой").string()},
    };
    for (const auto& env : LOCALES) {
        for (const auto& c : cases) {
            std::vector<std::string> argv{VELKIN_BINARY};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            auto r = run(argv, env);
            EXPECT_EQ(r.status, 1) << c.args.back();
            EXPECT_EQ(r.out, "") << c.args.back();
            EXPECT_EQ(r.err, "\n  " + c.message + "\n\n") << c.args.back();
        }
    }
    EXPECT_FALSE(fs::exists(tmp.path / "only-folder"));
}

// An unexpected failure ends with status 1 and its description on standard
// error: here the project folder cannot be created under a file.
TEST(Cli, UnexpectedFailureEndsWithStatusOne) {
    TempDir tmp;
    std::ofstream(tmp.path / "file") << "x";
    auto r = run({VELKIN_BINARY, "new", (tmp.path / "file" / "sub").string(), "Т"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.err.empty());
}

// `build` without a folder builds the current folder; an old one-book
// layout is migrated first; warnings do not change the status.
TEST(Cli, BuildCurrentFolderAndMigrateOldLayout) {
    TempDir tmp;
    fs::path dir = tmp.path / "p";
    ASSERT_EQ(run({VELKIN_BINARY, "new", dir.string(), "Продукт"}).status, 0);
    auto r = run({VELKIN_BINARY, "build"}, {"LANG=C", "LC_ALL=C"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("готово → " + (dir / "dist" / "rukovodstvo-polzovatelya").string()), std::string::npos)
        << r.out;
    EXPECT_TRUE(fs::is_regular_file(dir / "dist" / "rukovodstvo-polzovatelya" / "index.html"));

    fs::path old = tmp.path / "old";
    fs::create_directories(old / "content" / "start");
    std::ofstream(old / "velkin.yaml") << "product: Справка\n";
    std::ofstream(old / "content" / "sections.json") << R"([{"id":"start","title":"Начало","icon":"start"}])";
    std::ofstream(old / "content" / "start" / "a.md") << "---\ntitle: А\n---\n\n[нет](none.md)\n";
    auto m = run({VELKIN_BINARY, "build", old.string()});
    EXPECT_EQ(m.status, 0) << m.err;
    EXPECT_TRUE(fs::is_regular_file(old / "documents" / "spravka" / "content" / "start" / "a.md"));
    EXPECT_TRUE(fs::is_regular_file(old / "dist" / "spravka" / "start" / "a.html"));
    EXPECT_NE(m.err.find("  ! "), std::string::npos) << m.err;

    // A folder without any project is not refused: the builder says so.
    fs::create_directories(tmp.path / "empty");
    auto e = run({VELKIN_BINARY, "build", (tmp.path / "empty").string()});
    EXPECT_EQ(e.status, 0);
    EXPECT_NE(e.err.find("в проекте нет ни одного документа"), std::string::npos) << e.err;
}
