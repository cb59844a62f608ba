// The replacement scripts. The Linux ones run for real here against a small
// installed folder whose program is a shell script; the macOS and Windows
// ones are checked as text (and with bash -n), since those systems are not here.
#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/update/feed_support.h"

namespace velkin::update {
namespace {

using testing::read_file;
using testing::run;
using testing::TempDir;
using testing::write_file;

// A folder with the shape of an installed program: bin/velkin and
// share/velkin/VERSION.
void make_program(const fs::path& root, const std::string& version, const std::string& body) {
    // The line break is part of the file, which is why the tests expect "1.0.0\n" from version_at.
    write_file(root / "share" / "velkin" / "VERSION", version + "\n");
    write_file(root / "bin" / "velkin", "#!/bin/sh\n" + body + "\n");
    // The scripts start this file directly, so it needs the execute bit; tar carries the bit into
    // the archive.
    fs::permissions(root / "bin" / "velkin", fs::perms::owner_all);
}

// The shell prints its own process number and exits before run returns, so the number belongs to a
// process that has ended and a script told to wait for it can go on at once. stol stops at the
// line break.
long dead_pid() {
    testing::Ran r = run({"/bin/sh", "-c", "echo $$"});
    return std::stol(r.out);
}

// SetUp installs version 1.0.0 and fills in the script parameters; a test adds the build and its
// checksum, changes what it needs, then passes the generated text to go(), which runs it under
// bash and waits. Results are read from the folders, the note, the marker and the "launched" file.
class LinuxScripts : public ::testing::Test {
  protected:
    void SetUp() override {
        // Quotes, a command substitution and Cyrillic in every path: a script
        // that quotes badly breaks or runs them.
        app = tmp.path / "opt $(touch pwned) 'q'" / "Velkin";
        work = tmp.path / "настройки \"w\"" / "update";
        make_program(app, "1.0.0", "true");
        // Only the work folder is made. The folder for the previous build is left out, so its
        // presence after a run shows that the script moved something there.
        fs::create_directories(work);
        a.app = app;
        a.keep = previous_build(work);
        a.note = note_path(work);
        a.marker = marker_path(work);
        a.marker_text = marker_text("2.0.0", "1.0.0", "2026-12-15");
        a.pid = dead_pid();
        a.proc = "velkin";
        // Kept small so that the case where the old process stays alive does not hold up the
        // tests.
        a.waits = 2;
        // With zero the script does not wait for the new version to answer: programs that merely
        // run "true" leave the marker in place and still count as a success. Tests of that wait
        // raise it to 10.
        a.starts = 0;
        // Stands in for starting the program. It appends, so the file shows how many starts there
        // were as well as whether there was one.
        a.launch = "echo started >> " + shell_quote((tmp.path / "launched").string());
    }
    // An archive of a program folder in the shape `cmake --install` gives.
    fs::path archive(const std::string& version, const std::string& body, bool with_program = true) {
        fs::path src = tmp.path / ("src-" + version);
        make_program(src, version, body);
        // VERSION stays, so the archive still unpacks properly and is refused for the absent
        // program alone.
        if (!with_program) fs::remove_all(src / "bin");
        fs::path out = work / ("Velkin " + version + ".tar.xz");
        // Packing "." from inside the folder gives entries such as ./bin/velkin with no outer
        // folder around them. EXPECT and not ASSERT, because a fatal assertion cannot be used in a
        // function that returns a value.
        EXPECT_EQ(run({"/bin/tar", "-cJf", out.string(), "-C", src.string(), "."}).status, 0);
        return out;
    }
    testing::Ran go(const std::string& text) {
        fs::path script = work / "поставить.sh";
        write_file(script, text);
        return run({"/bin/bash", script.string()});
    }
    std::string version_at(const fs::path& root) { return read_file(root / "share" / "velkin" / "VERSION"); }
    // A file that was never written reads as an empty string, which is how the tests recognise
    // that nothing was started.
    std::string launched() { return read_file(tmp.path / "launched"); }
    std::string note() { return read_file(a.note); }

    TempDir tmp;
    fs::path app, work;
    ScriptArgs a;
};

TEST_F(LinuxScripts, SwapsInTheCheckedArchiveAndSetsThePreviousAside) {
    a.build = archive("2.0.0", "true");
    // Must follow the creation of the archive, since the script hashes the same file again and
    // compares.
    a.checksum = *sha256_file(a.build);
    // A note from an earlier failure; success must clear it, or the editor would go on showing it.
    write_file(a.note, "старая записка\n");
    testing::Ran r = go(script_linux(a));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(version_at(app), "2.0.0\n");
    EXPECT_EQ(version_at(a.keep), "1.0.0\n");
    EXPECT_EQ(read_file(a.marker), "{\"to\": \"2.0.0\", \"from\": \"1.0.0\", \"at\": \"2026-12-15\"}");
    EXPECT_FALSE(fs::exists(a.note));
    // The folder beside the program where the new version is prepared must not outlast the swap.
    EXPECT_FALSE(fs::exists(app.string() + ".новая"));
    EXPECT_EQ(launched(), "started\n");
    EXPECT_FALSE(fs::exists(tmp.path / "pwned"));
    // The substitution in the path names a relative file, so if it ran, the file would appear in
    // the working directory and not necessarily under tmp.
    EXPECT_FALSE(fs::exists("pwned"));
}

// Failures before anything is moved: the program stays as it was.
TEST_F(LinuxScripts, RefusalsLeaveTheProgramAsItWas) {
    // Linux keeps the name of the current process here, followed by a line break. The third case
    // passes it with this test's own process number, so the script sees an old copy that is alive
    // and has the expected name.
    std::string own = read_file("/proc/self/comm");
    own = own.substr(0, own.find('\n'));
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string note;
        bool started;
    } cases[] = {
        {"archive changed after the check",
         [&] {
             a.build = archive("2.0.0", "true");
             a.checksum = std::string(64, '0');
         },
         "Скачанный файл изменился после проверки. Обновление не ставилось, программа не изменилась.\n", true},
        {"archive without a program",
         [&] {
             a.build = archive("2.0.0", "true", false);
             a.checksum = *sha256_file(a.build);
         },
         "В скачанном архиве нет программы. Обновление не ставилось.\n", true},
        {"old copy still running",
         [&] {
             // The checksum is still the one from the case before. That does no harm: the wait for
             // the old copy comes first and ends the script before the archive is compared.
             a.build = archive("2.0.0", "true");
             a.pid = static_cast<long>(::getpid());
             a.proc = own;
         },
         "Программа не закрылась за двадцать секунд. Обновление не ставилось.\n", false},
    };
    for (auto& c : cases) {
        // Puts the process number and name back and reinstalls 1.0.0. The temporary folder is the
        // same one throughout, so files from an earlier case remain unless they are removed, as
        // "launched" is at the end of the loop.
        SetUp();
        c.prepare();
        testing::Ran r = go(script_linux(a));
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(note(), c.note) << c.what;
        EXPECT_EQ(version_at(app), "1.0.0\n") << c.what;
        EXPECT_FALSE(fs::exists(a.keep)) << c.what;
        EXPECT_FALSE(fs::exists(a.marker)) << c.what;
        EXPECT_FALSE(fs::exists(app.string() + ".новая")) << c.what;
        // After a refusal the old program is started again, because it had closed for the update.
        // When it did not close, starting it would give a second copy.
        EXPECT_EQ(launched(), c.started ? "started\n" : "") << c.what;
        fs::remove(tmp.path / "launched");
    }
}

TEST_F(LinuxScripts, NewVersionThatNeverAnswersIsPutBack) {
    // This program quits without removing the marker, and a marker that stays is how the script
    // knows that the new version did not answer.
    a.build = archive("2.0.0", "exit 3");
    a.checksum = *sha256_file(a.build);
    // With no launch command the script starts the installed program itself, so the body given to
    // archive() really runs.
    a.launch = "";
    a.starts = 10;
    testing::Ran r = go(script_linux(a));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(note(), "Новая версия не заработала. Вернули прежнюю — она снова на месте.\n");
    EXPECT_EQ(version_at(app), "1.0.0\n");
    // If the marker stayed, the restored version would find a record of an update that was undone.
    EXPECT_FALSE(fs::exists(a.marker));
    // The failed version is moved aside during the return and must be gone afterwards.
    EXPECT_FALSE(fs::exists(app.string() + ".не-запустилась"));
}

TEST_F(LinuxScripts, NewVersionThatAnswersStays) {
    // The new program removes the marker as the editor does at its first request.
    a.build = archive("2.0.0", "rm -f \"$1\"; sleep 5");
    a.checksum = *sha256_file(a.build);
    a.launch = "";
    // Reaches the new program as $1, the file its body deletes. The sleep after that keeps the
    // process alive while the script is looking.
    a.relaunch = {a.marker.string()};
    a.starts = 10;
    testing::Ran r = go(script_linux(a));
    EXPECT_EQ(r.status, 0) << read_file(a.note);
    EXPECT_EQ(version_at(app), "2.0.0\n");
    EXPECT_EQ(version_at(a.keep), "1.0.0\n");
    EXPECT_FALSE(fs::exists(a.note));
}

TEST_F(LinuxScripts, RollbackSwapsPlacesAndKeepsTheCurrentWhenItCannot) {
    make_program(a.keep, "0.9.0", "true");
    // The second argument picks the Linux variant with true and the macOS one with false.
    testing::Ran r = go(script_rollback(a, true));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(version_at(app), "0.9.0\n");
    // A rollback uses up the previous build: 0.9.0 moves into the program's place and 1.0.0 is not
    // kept, so a second rollback has nothing to return to.
    EXPECT_FALSE(fs::exists(a.keep));
    EXPECT_FALSE(fs::exists(app.string() + ".менялось"));
    EXPECT_EQ(launched(), "started\n");

    // Nothing to bring back: the current build returns to its place.
    r = go(script_rollback(a, true));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(note(), "Не удалось вернуть прежнюю версию. Оставили нынешнюю.\n");
    EXPECT_EQ(version_at(app), "0.9.0\n");
}

// Paths holding what each language treats as special: an apostrophe ends a bash string, $(...)
// would run a command, % starts a variable in cmd, and parentheses and dots mean something in a
// pgrep pattern. The scripts made from these are only read as text or parsed, not run.
ScriptArgs hostile() {
    ScriptArgs a;
    a.build = "/Users/a'b/Library/Velkin $(rm -rf x)/update/Velkin 100%.dmg";
    a.app = "/Applications/Velkin (2) 100%.app";
    a.keep = "/Users/a'b/.velkin/update/Предыдущая версия.app";
    a.note = "/Users/a'b/.velkin/update/не-встало.txt";
    a.marker = "/Users/a'b/.velkin/update/обновление.json";
    a.marker_text = marker_text("2.0.0", "1.0.0", "2026-12-15");
    a.checksum = std::string(64, 'a');
    a.pid = 4242;
    return a;
}

TEST(ScriptTexts, BashScriptsParse) {
    ScriptArgs a = hostile();
    for (const auto& [name, text] : {std::pair{"macos", script_macos(a)}, std::pair{"linux", script_linux(a)},
                                     std::pair{"rollback macos", script_rollback(a, false)},
                                     std::pair{"rollback linux", script_rollback(a, true)}}) {
        TempDir d;
        write_file(d.path / "s.sh", text);
        // With -n bash parses the script and runs none of it, so the macOS text can be checked on
        // another system and the command inside the path stays inert.
        testing::Ran r = run({"/bin/bash", "-n", (d.path / "s.sh").string()});
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    }
}

TEST(ScriptTexts, MacosChecksBeforeMountingAndNeverCopiesOntoTheLivePath) {
    std::string s = script_macos(hostile());
    auto at = [&](const std::string& what) { return s.find(what); };
    // find gives npos, the largest value, for text that is absent, so the order check below would
    // pass if "hdiutil attach" were missing. Both have to be found first.
    ASSERT_NE(at("shasum -a 256"), std::string::npos);
    ASSERT_NE(at("hdiutil attach"), std::string::npos);
    EXPECT_LT(at("shasum -a 256"), at("hdiutil attach"));
    // The slow copy goes to a separate folder and only a rename touches the live path, so a copy
    // that breaks off leaves the installed program whole.
    EXPECT_NE(at("ditto \"$src\" \"$new\""), std::string::npos);
    EXPECT_EQ(at("ditto \"$src\" \"$app\""), std::string::npos);
    // The probe matches the path literally, parentheses and all.
    EXPECT_NE(at("pgrep -f -- '/Applications/Velkin \\(2\\) 100%\\.app/Contents/MacOS/'"), std::string::npos) << s;
    // The marker is written only after the swap.
    EXPECT_LT(at("mv -- \"$new\" \"$app\""), at("printf '%s' \"$marker_text\" > \"$marker\""));
    // An apostrophe cannot be escaped inside single quotes in bash: the string is closed, an
    // escaped quote added and the string reopened, so a'b becomes a'\''b.
    EXPECT_NE(at("'/Users/a'\\''b/Library/Velkin $(rm -rf x)/update/Velkin 100%.dmg'"), std::string::npos);
}

TEST(ScriptTexts, WindowsChecksTheSetupAndLeavesANoteOnFailure) {
    ScriptArgs a = hostile();
    a.build = "C:\\Users\\Иван 100%\\.velkin\\update\\Velkin-2.0-setup.exe";
    a.app = "C:\\Program Files\\Velkin";
    a.note = "C:\\Users\\Иван 100%\\.velkin\\update\\не-встало.txt";
    a.marker = "C:\\Users\\Иван 100%\\.velkin\\update\\обновление.json";
    std::string s = script_windows(a);
    std::size_t lines = 0;
    // Each line must end in CRLF, since cmd can miss labels in a batch file with bare line feeds.
    // The i > 0 test guards the look back at the very first character.
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s[i] == '\n') {
            ++lines;
            EXPECT_TRUE(i > 0 && s[i - 1] == '\r') << "line " << lines;
        }
    EXPECT_EQ(s.back(), '\n');
    // rfind from position 0 can match only at the start. Switching the code page to UTF-8 has to
    // come before the first Cyrillic path, or cmd would misread it.
    EXPECT_EQ(s.rfind("@echo off\r\nchcp 65001 >nul\r\n", 0), 0u);
    // % doubled: cmd expands %...% even inside quotes.
    EXPECT_EQ(s.find("Иван 100%\\"), std::string::npos);
    EXPECT_NE(s.find("Иван 100%%\\"), std::string::npos);
    auto at = [&](const std::string& what) { return s.find(what); };
    ASSERT_NE(at("certutil -hashfile"), std::string::npos);
    EXPECT_LT(at("certutil -hashfile"), at("start \"\" /wait"));
    // The exit code of the setup is tested before the marker is written, so a failed setup does
    // not leave a record of a successful update.
    EXPECT_LT(at("if %ERRORLEVEL% neq 0 goto failed"), at(">\"C:\\Users\\Иван 100%%\\.velkin\\update\\обновление.json\""));
    // Both failure paths tell the writer why in the note.
    std::string note = ">\"C:\\Users\\Иван 100%%\\.velkin\\update\\не-встало.txt\"";
    // The first note comes after :changed and the last after :failed, so the success path above
    // both labels writes none.
    EXPECT_GT(at(note), at(":changed"));
    EXPECT_GT(s.rfind(note), at(":failed"));
    // The brackets separate the text from the redirection; without them a space before > would end
    // up in the file, and a digit there would be taken as a stream number.
    EXPECT_NE(at("(echo {\"to\": \"2.0.0\", \"from\": \"1.0.0\", \"at\": \"2026-12-15\"})"), std::string::npos);
}

// The whole script for one set of parameters, line by line: what the setup
// switches, the wait and the marker look like is read here at a glance.
TEST(ScriptTexts, WindowsScriptForGivenParameters) {
    ScriptArgs a;
    a.build = "C:\\Users\\Иван\\.velkin\\update\\Velkin-2.0.0-win-x64-setup.exe";
    // Here the path is the folder that directly holds the program, because the script joins it
    // with exe to get the file to start.
    a.app = "C:\\Users\\Иван\\AppData\\Local\\Programs\\Velkin\\bin";
    a.pid = 4242;
    a.note = "C:\\Users\\Иван\\.velkin\\update\\не-встало.txt";
    a.marker = "C:\\Users\\Иван\\.velkin\\update\\обновление.json";
    a.marker_text = marker_text("2.0.0", "1.0.0", "2026-12-15");
    // Matched as a prefix of the tasklist line, so "velkin" finds "velkin.exe". Checking the name
    // along with the number keeps the loop from waiting on an unrelated process that was given the
    // same number.
    a.proc = "velkin";
    a.exe = "velkin.exe";
    // No checksum is set, and the expected text has no certutil step, though the :changed block
    // remains. Each block ends in exit /b, which stops the success path from running on into the
    // failure blocks.
    const char* lines[] = {
        "@echo off",
        "chcp 65001 >nul",
        ":wait",
        "tasklist /FI \"PID eq 4242\" /NH 2>nul | findstr /I /B /C:\"velkin\" >nul",
        "if not errorlevel 1 (",
        "  timeout /t 1 /nobreak >nul",
        "  goto wait",
        ")",
        "start \"\" /wait \"C:\\Users\\Иван\\.velkin\\update\\Velkin-2.0.0-win-x64-setup.exe\" /SILENT /NORESTART",
        "if %ERRORLEVEL% neq 0 goto failed",
        "(echo {\"to\": \"2.0.0\", \"from\": \"1.0.0\", \"at\": \"2026-12-15\"})>\"C:\\Users\\Иван\\.velkin\\update\\обновление.json\"",
        "start \"\" \"C:\\Users\\Иван\\AppData\\Local\\Programs\\Velkin\\bin\\velkin.exe\"",
        "exit /b 0",
        ":changed",
        "(echo Скачанный файл изменился после проверки. Обновление не ставилось, программа не изменилась.)>\"C:\\Users\\Иван\\.velkin\\update\\не-встало.txt\"",
        "start \"\" \"C:\\Users\\Иван\\AppData\\Local\\Programs\\Velkin\\bin\\velkin.exe\"",
        "exit /b 1",
        ":failed",
        "(echo Новая версия не установилась. Программа осталась прежней.)>\"C:\\Users\\Иван\\.velkin\\update\\не-встало.txt\"",
        "start \"\" \"C:\\Users\\Иван\\AppData\\Local\\Programs\\Velkin\\bin\\velkin.exe\"",
        "exit /b 1",
    };
    std::string expected;
    // The last line gets its CRLF too, so the comparison covers every byte of the script.
    for (const char* l : lines) expected += std::string(l) + "\r\n";
    EXPECT_EQ(script_windows(a), expected);
}

}  // namespace
}  // namespace velkin::update
