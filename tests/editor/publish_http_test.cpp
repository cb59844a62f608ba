// The publish route through the real program: a folder delivery, a held
// publication with its issue list, a refused folder, and a git delivery to
// a local bare repository with settings git would misread refused.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/editor.h"

namespace velkin::testing {
namespace {

using ojson = nlohmann::ordered_json;

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// A project made through the interface, its one document open.
struct Session {
    TempDir home;
    fs::path root = home.path / "proj";
    std::unique_ptr<Editor> ed;
    std::unique_ptr<Client> cl;
    std::string doc;

    void start() {
        ed = std::make_unique<Editor>(std::vector<std::string>{}, home.path);
        if (!ed->ready()) throw std::runtime_error("editor: " + ed->err());
        cl = std::make_unique<Client>(ed->port());
        if (!fs::exists(root)) {
            Reply r = cl->post("/api/project/create", {{"product", "Планер"}, {"path", root.string()}});
            if (r.status != 200) throw std::runtime_error(r.body);
        } else {
            cl->post("/api/project/open", {{"path", root.string()}});
        }
        doc = cl->get("/api/app").json()["project"]["documents"][0]["id"];
        cl->post("/api/document/open", {{"id", doc}});
    }
    Reply post(const std::string& route, ojson body) {
        body["_project"] = root.string();
        body["_document"] = doc;
        return cl->post(route, body);
    }
    bool unpublished() { return cl->get("/api/app").json()["project"]["documents"][0]["unpublished"]; }
};

// A folder publication delivers and marks; a broken link holds it back with
// the issue list and changes neither the folder nor the marks; a refused
// folder is told in the delivery, not as a refused request.
TEST(PublishHttp, FolderDeliveryHeldBuildAndRefusedFolder) {
    Session s;
    s.start();
    fs::path site = s.home.path / "site";
    Reply r = s.post("/api/settings/save", {{"publish", {{"target", "folder"}, {"folder", site.string()}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(s.unpublished());

    r = s.post("/api/publish", ojson::object());
    ASSERT_EQ(r.status, 200) << r.body;
    ojson a = r.json();
    EXPECT_EQ(a["ok"], true) << r.body;
    EXPECT_EQ(a["target"], "folder");
    EXPECT_EQ(a["site"], (s.root / "dist").string());
    EXPECT_EQ(a["delivery"]["ok"], true) << r.body;
    EXPECT_EQ(a["delivery"]["target"], "folder");
    EXPECT_GT(a["delivery"]["written"].get<int>(), 0);
    EXPECT_EQ(a["delivery"]["entry"], (site / s.doc / "index.html").string());
    EXPECT_TRUE(fs::is_regular_file(site / s.doc / "index.html"));
    EXPECT_TRUE(fs::is_regular_file(site / ".velkin-site"));
    EXPECT_FALSE(s.unpublished());

    // A page with a broken link.
    r = s.post("/api/page/create", {{"section", "start"}, {"title", "Сломанная"}});
    ASSERT_EQ(r.status, 200) << r.body;
    std::string broken = r.json()["slug"];
    r = s.post("/api/page/save",
               {{"section", "start"},
                {"slug", broken},
                {"meta", {{"title", "Сломанная"}}},
                {"blocks", ojson::array({{{"type", "paragraph"}, {"text", "См. [нигде](../nowhere/none.md)."}}})}});
    ASSERT_EQ(r.status, 200) << r.body;
    std::string marks = slurp(s.root / ".velkin-cache" / "published.json");
    std::string marker = slurp(site / ".velkin-site");
    r = s.post("/api/publish", ojson::object());
    ASSERT_EQ(r.status, 200) << r.body;
    a = r.json();
    EXPECT_EQ(a["delivery"], (ojson{{"target", "folder"}, {"ok", false}, {"held", true}})) << r.body;
    ASSERT_FALSE(a["issues"].empty()) << r.body;
    EXPECT_FALSE(a["warnings"].empty());
    EXPECT_EQ(slurp(s.root / ".velkin-cache" / "published.json"), marks);
    EXPECT_EQ(slurp(site / ".velkin-site"), marker);
    EXPECT_TRUE(s.unpublished());
    // Held stays the default: only the explicit flag sends it broken, and says so.
    for (ojson off : {ojson(false), ojson(0), ojson(""), ojson(nullptr)}) {
        r = s.post("/api/publish", {{"anyway", off}});
        EXPECT_EQ(r.json()["delivery"]["held"], true) << off << r.body;
    }
    r = s.post("/api/publish", {{"anyway", true}});
    ASSERT_EQ(r.status, 200) << r.body;
    a = r.json();
    EXPECT_EQ(a["delivery"]["ok"], true) << r.body;
    EXPECT_EQ(a["delivery"]["overridden"], true) << r.body;
    EXPECT_FALSE(a["issues"].empty());
    EXPECT_NE(slurp(s.root / ".velkin-cache" / "published.json"), marks);
    EXPECT_FALSE(s.unpublished());

    // The link mended, a folder that is too general.
    r = s.post("/api/page/save", {{"section", "start"},
                                  {"slug", broken},
                                  {"meta", {{"title", "Сломанная"}}},
                                  {"blocks", ojson::array({{{"type", "paragraph"}, {"text", "Уже без ссылки."}}})}});
    ASSERT_EQ(r.status, 200) << r.body;
    r = s.post("/api/settings/save", {{"publish", {{"folder", s.home.path.string()}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    r = s.post("/api/publish", ojson::object());
    ASSERT_EQ(r.status, 200) << r.body;
    a = r.json();
    EXPECT_EQ(a["ok"], true) << r.body;
    EXPECT_EQ(a["delivery"]["ok"], false);
    EXPECT_EQ(a["delivery"]["error"],
              "Эта папка слишком общая. Заведите отдельную папку только для документации, например «Документы/Сайт "
              "руководства».");
    EXPECT_TRUE(s.unpublished());
}

// Through git: a remote that git would read as an option is refused when
// saved; a real publication lands on the bare repository's site branch with
// the writer's message, and the program's own identity where git has none.
TEST(PublishHttp, GitDeliveryToABareRepository) {
    Session s;
    fs::path bare = s.home.path / "origin.git";
    std::vector<std::string> env = {"HOME=" + s.home.path.string(), "GIT_CONFIG_NOSYSTEM=1",
                                    "GIT_CONFIG_GLOBAL=" + (s.home.path / "gitconfig").string(),
                                    "GIT_AUTHOR_NAME=t", "GIT_AUTHOR_EMAIL=t@t", "GIT_COMMITTER_NAME=t",
                                    "GIT_COMMITTER_EMAIL=t@t"};
    // The editor inherits these; identity it must find for itself.
    set_env("GIT_CONFIG_NOSYSTEM", "1");
    set_env("GIT_CONFIG_GLOBAL", (s.home.path / "gitconfig").string());
    std::ofstream(s.home.path / "gitconfig").flush();
    s.start();
    auto git = [&](std::vector<std::string> args, const fs::path& cwd) {
        args.insert(args.begin(), {"/usr/bin/git", "-C", cwd.string()});
        Ran r = run(args, env);
        if (r.status != 0) throw std::runtime_error(args[3] + ": " + r.err);
        while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
        return r.out;
    };
    git({"init", "-q", "-b", "main"}, s.root);
    git({"add", "-A"}, s.root);
    git({"commit", "-q", "-m", "начало"}, s.root);
    git({"init", "-q", "--bare", "-b", "main", bare.string()}, s.home.path);
    git({"remote", "add", "origin", bare.string()}, s.root);

    fs::path mark = s.home.path / "ran";
    Reply r = s.post("/api/settings/save",
                     {{"publish", {{"target", "git"}, {"remote", "--receive-pack=touch " + mark.string()}}}});
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json()["error"], "Имя удалённого репозитория «--receive-pack=touch " + mark.string() +
                                     "» не годится: оно не может начинаться с «-».");
    EXPECT_FALSE(fs::exists(s.root / "velkin-publish.json") &&
                 slurp(s.root / "velkin-publish.json").find("receive-pack") != std::string::npos);

    r = s.post("/api/settings/save", {{"publish", {{"target", "git"}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    r = s.post("/api/publish", {{"message", "первая публикация"}});
    ASSERT_EQ(r.status, 200) << r.body;
    ojson a = r.json();
    EXPECT_EQ(a["target"], "git");
    EXPECT_EQ(a["delivery"]["ok"], true) << r.body;
    EXPECT_EQ(a["delivery"]["target"], "git");
    EXPECT_EQ(a["delivery"]["branch"], "gh-pages");
    EXPECT_GT(a["delivery"]["files"].get<int>(), 0);
    EXPECT_EQ(git({"log", "-1", "--format=%an|%s", "gh-pages"}, bare), "Velkin|docs: первая публикация");
    EXPECT_NE(git({"ls-tree", "-r", "--name-only", "gh-pages"}, bare).find(s.doc + "/index.html"), std::string::npos);
    EXPECT_FALSE(s.unpublished());
    EXPECT_FALSE(fs::exists(mark));
    unset_env("GIT_CONFIG_NOSYSTEM");
    unset_env("GIT_CONFIG_GLOBAL");
}

}  // namespace
}  // namespace velkin::testing
