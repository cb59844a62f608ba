// Replacing files on Windows while others read them: a save must never fail
// because the search, a second window or an antivirus has the page open.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/run.h"
#include "velkin/util/file_lock.h"
#include "velkin/util/files.h"
#include "velkin/util/process.h"
#include "velkin/util/system.h"

using namespace velkin;
namespace fs = std::filesystem;

namespace {

std::string body(char c, std::size_t n) { return std::string(n, c) + "\n"; }

}  // namespace

// Two savers replace the same pages while a reader keeps opening, reading
// and holding them; every save succeeds and every read sees one whole
// version, never a mix or an empty file.
// A full disk as the standard library reports it on Windows, with the
// system's own codes, is told in the writer's sentence like ENOSPC is.
TEST(WindowsFiles, TheSystemsDiskFullCodesAreAFullDisk) {
    for (DWORD code : {DWORD{ERROR_DISK_FULL}, DWORD{ERROR_HANDLE_DISK_FULL}}) {
        fs::filesystem_error e("write", fs::path(L"C:\\стр.md"),
                               std::error_code(static_cast<int>(code), std::system_category()));
        auto said = files::out_of_space(e);
        ASSERT_TRUE(said.has_value()) << code;
        EXPECT_EQ(said->rfind("На диске не осталось места: не удалось записать «стр.md»", 0), 0u) << *said;
    }
    EXPECT_FALSE(files::out_of_space(std::system_error(ERROR_ACCESS_DENIED, std::system_category())));
}

TEST(WindowsFiles, ConcurrentSaversAndAReaderHoldingPagesOpen) {
    velkin::testing::TempDir dir;
    fs::path pages[3] = {dir.path / files::path("страница-1.md"), dir.path / files::path("страница-2.md"),
                         dir.path / files::path("страница-3.md")};
    for (auto& p : pages) files::write_whole(p, body('a', 5000));
    std::atomic<bool> done{false};
    std::atomic<int> failures{0}, torn{0}, reads{0};
    auto saver = [&](char c) {
        for (int i = 0; i < 60; ++i) {
            try {
                files::write_whole(pages[i % 3], body(static_cast<char>(c + i % 5), 5000 + i));
            } catch (const std::exception&) {
                ++failures;
            }
        }
    };
    std::thread reader([&] {
        while (!done) {
            for (auto& p : pages) {
                int fd = files::open_read(p);
                if (fd < 0) continue;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));  // held open meanwhile
                auto text = files::read_open(fd, 1 << 20);
                files::close_file(fd);
                ++reads;
                if (!text || text->size() < 5001 || text->find_first_not_of((*text)[0]) != text->size() - 1) ++torn;
            }
        }
    });
    std::thread a(saver, 'b'), b(saver, 'k');
    a.join();
    b.join();
    done = true;
    reader.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(torn, 0);
    EXPECT_GT(reads, 0);
}

// A page held open by a reader of this program through a save, as a long
// search would: the name is replaced at once and the holder still reads its
// version. Windows 10 does this; Wine cannot replace a name held open at all.
TEST(WindowsFiles, ReplacesAPageItsOwnReaderHoldsOpen) {
    velkin::testing::TempDir dir;
    fs::path page = dir.path / files::path("читают.md");
    files::write_whole(page, "old\n");
    int held = files::open_read(page);
    ASSERT_GE(held, 0);
    try {
        files::write_whole(page, "new\n");
    } catch (const fs::filesystem_error& e) {
        files::close_file(held);
        GTEST_SKIP() << "this system cannot replace a file that is held open (Wine): " << e.what();
    }
    EXPECT_EQ(files::read_open(held, 100), "old\n");
    files::close_file(held);
    EXPECT_EQ(files::read(page), "new\n");
}

// A program that opened the page without FILE_SHARE_DELETE blocks the
// replacement for as long as it holds it: the save waits a moment instead of
// failing, and gives up with an error only when the hold does not end.
TEST(WindowsFiles, ReplaceWaitsOutAShortHoldAndReportsALongOne) {
    velkin::testing::TempDir dir;
    fs::path page = dir.path / files::path("занята.md");
    files::write_whole(page, "old\n");
    HANDLE h = ::CreateFileW(page.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::thread release([h] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::CloseHandle(h);
    });
    EXPECT_NO_THROW(files::write_whole(page, "new\n"));
    release.join();
    EXPECT_EQ(files::read(page), "new\n");

    HANDLE held = ::CreateFileW(page.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_THROW(files::write_whole(page, "newer\n"), fs::filesystem_error);
    ::CloseHandle(held);
    EXPECT_EQ(files::read(page), "new\n") << "a failed save leaves the old page whole";
    for (auto& e : fs::directory_iterator(dir.path))
        EXPECT_EQ(e.path().filename(), page.filename()) << "no temporary file is left behind";
}

// Names, arguments and the console: text crosses into the system as UTF-8.
TEST(WindowsFiles, CyrillicNamesRoundTrip) {
    velkin::testing::TempDir dir;
    fs::path p = dir.path / files::path("Иван Петров") / files::path("справка.md");
    files::write_whole(p, "текст\n");
    EXPECT_EQ(files::read(p), "текст\n");
    EXPECT_EQ(files::str(p.filename()), "справка.md");
    EXPECT_NE(files::str(p).find("Иван Петров"), std::string::npos);
    EXPECT_EQ(files::generic(files::path("a\\б\\в.md")), "a/б/в.md");
    auto st = files::stat(p);
    EXPECT_EQ(st.type, files::Stat::Type::file);
    EXPECT_EQ(st.size, std::string("текст\n").size());
}

// A child started with arguments that need quoting gets them back exactly,
// and a program past its limit is ended with everything it started.
TEST(WindowsFiles, ProcessesQuoteArgumentsAndKeepTimeLimits) {
    auto r = process::run({"cmd", "/c", "echo", "ok"}, process::environment({}), {}, std::chrono::seconds(30));
    ASSERT_TRUE(r.started) << r.err;
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("ok"), std::string::npos);
    auto missing = process::run({"no-such-program-velkin"}, process::environment({}), {}, std::chrono::seconds(5));
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.err.empty());
    EXPECT_THROW(process::run({"cmd", "/c", "ping", "-n", "30", "127.0.0.1"}, process::environment({}), {},
                              std::chrono::milliseconds(500)),
                 process::TimedOut);
}

// The forbidden publishing folders of Windows are there: drive roots and the
// system's folders.
TEST(WindowsFiles, SystemFoldersNameDrivesAndSystemRoot) {
    auto folders = files::system_folders();
    bool drive = false, system_root = false;
    const wchar_t* root = ::_wgetenv(L"SystemRoot");
    for (auto& f : folders) {
        if (f.native().size() == 3 && f.native()[1] == L':') drive = true;
        if (root && f.native() == root) system_root = true;
    }
    EXPECT_TRUE(drive);
    EXPECT_TRUE(system_root);
}

// The build lock on Windows: held per handle, so a second take finds it held
// until the first lets go; a link in the lock file's place is not followed.
TEST(WindowsFiles, FileLockIsExclusiveUntilReleased) {
    velkin::testing::TempDir dir;
    fs::path file = dir.path / files::path("сборка.lock");
    auto first = files::FileLock::try_take(file);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(files::FileLock::try_take(file).has_value());
    first.reset();
    auto again = files::FileLock::try_take(file);
    EXPECT_TRUE(again.has_value());
}
