// A project on a small disk that is full: every write route refuses with
// one Russian sentence and leaves the project as it was (no half-made
// folder, no staging site taking the last space), and once space is freed
// the same operations work. The disk is a tmpfs the test mounts; where
// mounting is not allowed the test is skipped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

#include "tests/docx/package_builder.h"
#include "tests/support/editor.h"
#include "velkin/projects/project.h"
#include "velkin/util/base64.h"
#include "velkin/util/files.h"

namespace velkin::testing {
namespace {

using ojson = nlohmann::ordered_json;
namespace dt = velkin::docx::testing;

struct SmallDisk {
    TempDir dir;
    fs::path at = dir.path / "disk";
    bool mounted = false;
    SmallDisk() {
        fs::create_directories(at);
        mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=4m") == 0;
    }
    ~SmallDisk() {
        if (mounted) ::umount2(at.c_str(), MNT_DETACH);
    }
    // Takes every byte left; returns false when the disk did not fill.
    bool fill() {
        int fd = ::open((at / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        std::string chunk(65536, 'x');
        for (std::size_t size = chunk.size(); size > 0; size /= 2)
            while (::write(fd, chunk.data(), size) == static_cast<ssize_t>(size)) {
            }
        bool full = errno == ENOSPC;
        ::close(fd);
        return full;
    }
    void free_space() { fs::remove(at / "filler"); }
};

// Every file with its bytes and every folder, outside the caches (a cache
// entry may or may not be there) and the history's folders.
std::map<std::string, std::string> state_of(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        std::string rel = it->path().lexically_relative(root).generic_string();
        if (rel.rfind(".velkin-cache", 0) == 0) continue;
        if (it->is_directory()) {
            if (rel.rfind(".velkin-history", 0) != 0) out[rel + "/"] = "";
        } else {
            out[rel] = files::read(it->path());
        }
    }
    return out;
}

// The names that differ between two states, for a readable failure.
std::string changes(const std::map<std::string, std::string>& a,
                    const std::map<std::string, std::string>& b) {
    std::string out;
    for (const auto& [k, v] : a)
        if (!b.count(k))
            out += " -" + k;
        else if (b.at(k) != v)
            out += " ~" + k;
    for (const auto& [k, v] : b)
        if (!a.count(k)) out += " +" + k;
    return out;
}

std::string word_file() {
    dt::Docx d;
    d.body = dt::p(dt::r("Глава"), dt::styled("H1")) + dt::p(dt::r(std::string(3000, 'a')));
    d.styles = dt::pstyle("H1", "heading 1");
    d.core_title = "Ввезённое";
    return velkin::base64::encode(d.build());
}

}  // namespace

TEST(FullDisk, EveryWriteRefusesInRussianChangesNothingAndWorksAgainOnceFreed) {
    SmallDisk disk;
    if (!disk.mounted) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
    fs::path root = disk.at / "proj";
    projects::Project p = projects::Project::create(root, "Планер");
    std::string doc = p.documents().front().id;

    Editor ed({root.string()});
    ASSERT_TRUE(ed.ready()) << ed.err();
    Client cl(ed.port());
    auto scoped = [&](ojson body) {
        body["_project"] = root.string();
        body["_document"] = doc;
        return body;
    };
    ASSERT_EQ(cl.post("/api/build", scoped(ojson::object())).json()["ok"], true);
    std::string rev =
        cl.get("/api/page?section=start&slug=about&_project=" + root.string() + "&_document=" + doc)
            .json()["rev"];

    struct Case {
        std::string route;
        std::function<ojson()> body;
    };
    std::vector<Case> cases = {
        {"/api/page/save",
         [&] {
             return ojson{
                 {"section", "start"},
                 {"slug", "about"},
                 {"rev", rev},
                 {"meta", {{"title", "О продукте"}}},
                 {"blocks",
                  ojson::array({ojson{{"type", "paragraph"}, {"text", std::string(20000, 'b')}}})}};
         }},
        {"/api/page/create",
         [] {
             return ojson{{"section", "start"}, {"title", "Новая страница"}};
         }},
        {"/api/page/rename",
         [] {
             return ojson{{"section", "start"}, {"slug", "about"}, {"title", "Справка"}};
         }},
        {"/api/section/create",
         [] {
             return ojson{{"title", "Новый раздел"}};
         }},
        {"/api/document/create",
         [] {
             return ojson{{"title", "Второй документ"}};
         }},
        {"/api/settings/save",
         [] {
             return ojson{{"home_title", "Домашняя"}};
         }},
        {"/api/import/docx",
         [] {
             return ojson{{"data", word_file()}, {"name", "v.docx"}};
         }},
    };

    ASSERT_TRUE(disk.fill());
    auto before = state_of(root);
    for (const auto& c : cases) {
        Reply r = cl.post(c.route, scoped(c.body()));
        EXPECT_EQ(r.status, 400) << c.route << ": " << r.body;
        std::string error = r.json().value("error", "");
        EXPECT_EQ(error.rfind("На диске не осталось места: ", 0), 0u) << c.route << ": " << error;
        EXPECT_TRUE(error.ends_with(", освободите место и повторите")) << c.route << ": " << error;
        EXPECT_EQ(changes(before, state_of(root)), "") << c.route;
    }
    // A page's worth of the site changed, so the build has to write.
    disk.free_space();
    ASSERT_EQ(
        cl.post("/api/page/create", scoped({{"section", "start"}, {"title", "Перед сборкой"}}))
            .status,
        200);
    ASSERT_TRUE(disk.fill());
    ojson build = cl.post("/api/build", scoped(ojson::object())).json();
    EXPECT_EQ(build["ok"], false) << build.dump();
    EXPECT_NE(build["log"].get<std::string>().find("На диске не осталось места"), std::string::npos)
        << build.dump();
    EXPECT_FALSE(fs::exists(root / "dist" / (doc + ".building")));
    // The same build from the command line says it in the same words.
    Ran cli = run({VELKIN_BINARY, "build", root.string()});
    EXPECT_NE(cli.status, 0);
    EXPECT_NE(cli.err.find("На диске не осталось места"), std::string::npos) << cli.err;
    EXPECT_EQ(cli.err.find("filesystem_error"), std::string::npos) << cli.err;
    EXPECT_FALSE(fs::exists(root / "dist" / (doc + ".building")));

    disk.free_space();
    for (const auto& c : cases) {
        if (c.route == "/api/page/save")
            rev = cl.get("/api/page?section=start&slug=about&_project=" + root.string() +
                         "&_document=" + doc)
                      .json()["rev"];
        Reply r = cl.post(c.route, scoped(c.body()));
        EXPECT_EQ(r.status, 200) << c.route << ": " << r.body;
    }
    EXPECT_EQ(cl.post("/api/build", scoped(ojson::object())).json()["ok"], true);
}

}  // namespace velkin::testing
