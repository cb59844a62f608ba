// The build download against a real HTTPS feed: a matching build reaches its
// final name with progress; every build that is not the signed one, or that
// never ends, leaves nothing behind, not even its .part file.
#include <gtest/gtest.h>

#include <atomic>

#include "tests/update/feed_support.h"

namespace velkin::update {
namespace {

using testing::FeedServer;
using testing::SigningKey;
using testing::TempDir;
using testing::TestCA;
using testing::write_file;

// Runs download() against one HTTPS server shared by the whole suite, with the feed folder emptied
// and the target folder removed before each test. A test describes a build in a manifest, usually
// after writing a file to the served folder, then checks the returned path or the message and
// reason of the Conflict, and finally what remains in the target folder. The temporary folder, CA
// and server are created in that order, because each needs the one before, and deleted in reverse.
class Download : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        ca_ = new TestCA(dir_->path / "ca");
        server_ = new FeedServer(dir_->path / "feed", *ca_);
    }
    static void TearDownTestSuite() {
        delete server_;
        delete ca_;
        delete dir_;
    }
    // The table test also calls this between its cases, so it has to work any number of times
    // within one test.
    void SetUp() override {
        std::error_code ec;
        fs::remove_all(server_->folder(), ec);
        fs::create_directories(server_->folder());
        fs::remove_all(into(), ec);
    }
    Feed feed() const {
        Feed f;
        f.url = server_->base();
        f.ca = ca_->ca.string();
        // A small value keeps the stalled server case from holding up the suite.
        f.timeout = 2;
        return f;
    }
    // The fixture removes this folder but doesn't create it; that is left to download().
    static fs::path into() { return dir_->path / "update"; }
    static std::vector<std::string> left() {
        std::vector<std::string> names;
        // With an error code, a missing folder gives an empty list, so a download refused before
        // the folder exists also counts as leaving nothing.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(into(), ec)) names.push_back(e.path().filename().string());
        return names;
    }
    // Returns an empty string when nothing is thrown and then leaves `reason` untouched.
    // Exceptions of other types pass through and fail the test.
    static std::string conflict(const std::function<void()>& f, std::string* reason = nullptr) {
        try {
            f();
        } catch (const Conflict& c) {
            if (reason) *reason = c.reason.value_or("");
            return c.what();
        }
        return "";
    }

    static TempDir* dir_;
    static TestCA* ca_;
    static FeedServer* server_;
};
TempDir* Download::dir_;
TestCA* Download::ca_;
FeedServer* Download::server_;

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    // Keeps bits 3 to 10 of i * 7919, so the bytes depend on position alone and repeat after 2048.
    // For i = 1, 7919 >> 3 is 989, stored as 0xDD.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919) >> 3);
    return s;
}

TEST_F(Download, MatchingBuildArrivesWithProgress) {
    // The extra 123 bytes make the length uneven, so the build doesn't end on a CHUNK boundary.
    std::string build = pattern(3 * CHUNK + 123);
    // The space in the name has to survive the request URL as well as the local file name.
    write_file(server_->folder() / "Velkin 2.0.tar.xz", build);
    json m = testing::manifest_for("2.0.0", "Velkin 2.0.tar.xz", build);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    fs::path got = download(feed(), m, into(), [&](std::uint64_t a, std::uint64_t b) { seen.emplace_back(a, b); });
    EXPECT_EQ(got, into() / "Velkin 2.0.tar.xz");
    EXPECT_EQ(testing::read_file(got), build);
    EXPECT_EQ(left(), std::vector<std::string>{"Velkin 2.0.tar.xz"});
    // With fewer than two reports the growth check below would compare nothing.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.back().first, build.size());
    EXPECT_EQ(seen.back().second, build.size());
    // Strict growth also rules out reporting the same position twice.
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i].first, seen[i - 1].first);
}

// Builds that are not the signed one, or a manifest that cannot name one.
TEST_F(Download, WrongBuildsLeaveNothing) {
    std::string build = pattern(200000);
    const std::string platform = current_platform();
    // An empty `message` means that the text isn't compared; the reason always is.
    struct Case {
        const char* what;
        std::function<json()> prepare;
        std::string message, reason;
    } cases[] = {
        {"bytes differ from the checksum",
         [&] {
             write_file(server_->folder() / "v.tar.xz", build + "x");
             json m = testing::manifest_for("2.0.0", "v.tar.xz", build);
             // With size 0 the one extra byte must be caught by the checksum; the next case keeps
             // the signed size and expects the size error.
             m["platforms"][platform]["size"] = 0;
             return m;
         },
         "Скачанная сборка не совпала с отпечатком — файл не тот", "fingerprint"},
        {"more bytes than the signed size",
         [&] {
             // Four extra bytes make 200004 against a signed size of 200000.
             write_file(server_->folder() / "v.tar.xz", build + "tail");
             write_file(server_->folder() / "v.tar.xz.nolength", "");
             return testing::manifest_for("2.0.0", "v.tar.xz", build);
         },
         "Ответ сервера обновлений слишком велик", "server"},
        {"announced above MAX_BUILD",
         [&] {
             write_file(server_->folder() / "v.tar.xz", build);
             // One above the limit is the smallest length to refuse, and the file itself stays at
             // 200000 bytes, so no huge build is needed.
             write_file(server_->folder() / "v.tar.xz.announce", std::to_string(MAX_BUILD + 1));
             json m = testing::manifest_for("2.0.0", "v.tar.xz", build);
             m["platforms"][platform]["size"] = 0;
             return m;
         },
         "Ответ сервера обновлений слишком велик", "server"},
        {"no entry for this platform",
         [&] {
             json m = testing::manifest_for("2.0.0", "v.tar.xz", build);
             // The entry moves to another platform's key, so the manifest stays well formed but
             // has nothing for the platform running the test.
             m["platforms"] = {{"win32-x64", m["platforms"][platform]}};
             return m;
         },
         "Для " + platform + " сборки этой версии нет", "platform"},
        {"checksum of 63 characters",
         [&] {
             json m = testing::manifest_for("2.0.0", "v.tar.xz", build);
             // No build is written here, so a request sent before the manifest is checked would
             // end in the 404 message instead of this one.
             m["platforms"][platform]["sha256"] = sha256_hex(build).substr(1);
             return m;
         },
         "В описании версии нет отпечатка сборки", "server"},
        {"checksum with a letter beyond f",
         [&] {
             json m = testing::manifest_for("2.0.0", "v.tar.xz", build);
             // The length is still 64, so only a check of the characters can refuse it.
             m["platforms"][platform]["sha256"] = "g" + sha256_hex(build).substr(1);
             return m;
         },
         "В описании версии нет отпечатка сборки", "server"},
        {"file name climbing out", [&] { return testing::manifest_for("2.0.0", "../v.tar.xz", build); },
         "В описании версии плохое имя файла", "server"},
        {"file name with a slash", [&] { return testing::manifest_for("2.0.0", "a/v.tar.xz", build); },
         "В описании версии плохое имя файла", "server"},
        {"build missing on the server", [&] { return testing::manifest_for("2.0.0", "gone.tar.xz", build); },
         "Сервер обновлений ответил 404", "server"},
        {"server stalls", [&] {
             // Only the side file is written, not the build, and just the reason is compared.
             write_file(server_->folder() / "v.tar.xz.stall", "200000");
             return testing::manifest_for("2.0.0", "v.tar.xz", build);
         },
         "", "network"},
    };
    for (auto& c : cases) {
        // Each case starts from empty folders, so side files such as ".announce" can't affect the
        // next one.
        SetUp();
        json m = c.prepare();
        std::string reason;
        std::string message = conflict([&] { download(feed(), m, into()); }, &reason);
        if (!c.message.empty()) {
            EXPECT_EQ(message, c.message) << c.what;
        }
        // This catches a download that raised nothing, even in the case whose text isn't compared.
        EXPECT_FALSE(message.empty()) << c.what;
        EXPECT_EQ(reason, c.reason) << c.what << ": " << message;
        EXPECT_TRUE(left().empty()) << c.what;
        // "../v.tar.xz" joined to the target folder would land here, one level up, where left()
        // doesn't look.
        EXPECT_FALSE(fs::exists(dir_->path / "v.tar.xz")) << c.what;
    }
}

TEST_F(Download, CancelMidWayLeavesNoFile) {
    // Forty chunks leave plenty still to come when the progress callback asks to stop at two.
    std::string build = pattern(40 * CHUNK);
    write_file(server_->folder() / "v.tar.xz", build);
    json m = testing::manifest_for("2.0.0", "v.tar.xz", build);
    std::atomic<bool> stop{false};
    std::uint64_t last = 0;
    std::string reason;
    std::string message = conflict(
        [&] {
            download(
                feed(), m, into(),
                [&](std::uint64_t got, std::uint64_t) {
                    last = got;
                    if (got >= 2 * CHUNK) stop = true;
                },
                [&] { return stop.load(); });
        },
        &reason);
    EXPECT_EQ(message, "Скачивание отменено");
    EXPECT_EQ(reason, "cancelled");
    // The exact stopping point is left open, since more data may arrive before the flag is read;
    // it just has to be short of the whole build.
    EXPECT_LT(last, build.size());
    EXPECT_TRUE(left().empty());
}

}  // namespace
}  // namespace velkin::update
