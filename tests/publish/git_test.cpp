// Delivery through git against a local bare repository as the remote: the
// site branch holds exactly the built sites, the writer's working copy,
// index, HEAD and branch stay byte for byte as they were, another writer's
// publication is followed, and refusals record nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include <unistd.h>

#include "tests/support/home.h"
#include "velkin/publish/publish.h"
#include "velkin/util/files.h"
#include "velkin/util/process.h"

namespace fs = std::filesystem;
using namespace velkin;
using namespace std::chrono_literals;
using velkin::files::read;
using velkin::files::write_whole;
using velkin::testing::conflict_of;
using velkin::testing::Home;

namespace {

// git as the tests run it: never the machine's own settings or identity.
std::vector<std::string> git_env(const fs::path& home) {
    return process::environment({"HOME=" + home.string(), "GIT_CONFIG_GLOBAL=" + (home / "gitconfig").string(),
                                 "GIT_CONFIG_NOSYSTEM=1", "GIT_AUTHOR_NAME=Писатель",
                                 "GIT_AUTHOR_EMAIL=writer@example.org", "GIT_COMMITTER_NAME=Писатель",
                                 "GIT_COMMITTER_EMAIL=writer@example.org", "LC_ALL=C"},
                                {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE"});
}

// The state of a writer's repository that publishing must leave alone.
struct WorkState {
    std::string status, head_file, head, branch, index, main;
    bool operator==(const WorkState&) const = default;
};

// A project in a git repository on branch main with a commit, `origin` a
// bare repository, the site built. The process environment is pointed at
// the test's HOME and global git settings, so the program's git sees them.
struct Repo {
    Home home;
    std::lock_guard<std::recursive_mutex> guard{projects::LOCK};
    fs::path root = home.dir.path / "work" / "p";
    fs::path bare = home.dir.path / "origin.git";
    projects::Project project;
    std::vector<std::string> ids;
    json cfg = publish::DEFAULT_CONFIG;
    std::vector<std::pair<std::string, std::string>> saved;

    Repo(bool git = true) {
        for (auto kv : git_env(home.dir.path)) {
            std::string n = kv.substr(0, kv.find('='));
            if (n != "HOME" && n != "GIT_CONFIG_GLOBAL" && n != "GIT_CONFIG_NOSYSTEM" && n.rfind("GIT_AUTHOR", 0) &&
                n.rfind("GIT_COMMITTER", 0))
                continue;
            const char* old = std::getenv(n.c_str());
            saved.emplace_back(n, old ? old : "\x01");
            setenv(n.c_str(), kv.substr(kv.find('=') + 1).c_str(), 1);
        }
        write_whole(home.dir.path / "gitconfig", "");
        project = projects::Project::create(root, "Продукт");
        if (git) {
            must({"init", "-q", "-b", "main"});
            must({"add", "-A"});
            must({"commit", "-q", "-m", "начало"});
            must({"init", "-q", "--bare", "-b", "main", bare.string()}, home.dir.path);
            must({"remote", "add", "origin", bare.string()});
            must({"push", "-q", "origin", "main"});
        }
        projects::open_project(root);
        build();
        cfg["target"] = "git";
        cfg["git"] = true;
    }
    ~Repo() {
        for (auto& [n, v] : saved)
            if (v == "\x01")
                unsetenv(n.c_str());
            else
                setenv(n.c_str(), v.c_str(), 1);
    }
    void build() {
        auto r = publish::run_build();
        if (!r.ok || !r.warnings.empty()) throw std::runtime_error(r.log);
        ids = publish::delivered_documents(project);
    }
    process::Result git(std::vector<std::string> args, const fs::path& cwd = {}) const {
        args.insert(args.begin(), "git");
        return process::run(args, git_env(home.dir.path), cwd.empty() ? root : cwd, 60s);
    }
    std::string must(std::vector<std::string> args, const fs::path& cwd = {}) const {
        auto r = git(args, cwd);
        if (r.status != 0) throw std::runtime_error("git " + args[0] + ": " + r.err);
        while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
        return r.out;
    }
    std::string bare_git(std::vector<std::string> args) const {
        args.insert(args.begin(), "--git-dir=" + bare.string());
        return must(args, home.dir.path);
    }
    json publish(std::string_view message = "обновление документации") {
        return publish::git_publish(project, ids, message, cfg);
    }
    WorkState state() const {
        return {must({"status", "--porcelain"}), read(root / ".git" / "HEAD"), must({"rev-parse", "HEAD"}),
                must({"symbolic-ref", "HEAD"}), read(root / ".git" / "index"), must({"rev-parse", "refs/heads/main"})};
    }
    // A staged new file and an unstaged edit of a page.
    fs::path writer_changes() {
        write_whole(root / "notes-staged.txt", "secret work\n");
        must({"add", "notes-staged.txt"});
        fs::path page;
        for (auto& e : fs::recursive_directory_iterator(root / "documents"))
            if (e.path().extension() == ".md") page = e.path();
        write_whole(page, read(page) + "\nправка писателя\n");
        return page;
    }
    std::set<std::string> site_files() const {
        std::set<std::string> out;
        for (const auto& id : ids)
            for (auto& e : fs::recursive_directory_iterator(project.out() / id))
                if (e.is_regular_file()) out.insert(e.path().lexically_relative(project.out()).generic_string());
        return out;
    }
    std::set<std::string> tree(const std::string& rev) const {
        std::set<std::string> out;
        std::string s = bare_git({"ls-tree", "-r", "--name-only", rev});
        for (std::size_t a = 0; a < s.size();) {
            std::size_t b = s.find('\n', a);
            if (b == std::string::npos) b = s.size();
            out.insert(s.substr(a, b - a));
            a = b + 1;
        }
        return out;
    }
};

}  // namespace

// The first publication makes the site branch with exactly the built sites
// and the prefixed message; the working copy with staged and unstaged work
// stays byte for byte; the same sites again make no commit.
TEST(GitPublish, SiteBranchHoldsTheSitesAndTheWorkingCopyIsUntouched) {
    Repo r;
    r.writer_changes();
    WorkState before = r.state();
    json d = r.publish();
    ASSERT_EQ(d["ok"], true) << d.dump();
    EXPECT_EQ(d["what"], "site");
    EXPECT_EQ(d["branch"], "gh-pages");
    EXPECT_EQ(r.tree("gh-pages"), r.site_files());
    EXPECT_EQ(d["files"], r.site_files().size());
    EXPECT_EQ(r.bare_git({"log", "-1", "--format=%s", "gh-pages"}), "docs: обновление документации");
    EXPECT_EQ(r.bare_git({"rev-list", "--count", "gh-pages"}), "1");
    EXPECT_EQ(r.state(), before);
    EXPECT_EQ(r.must({"rev-parse", "refs/heads/gh-pages"}), r.bare_git({"rev-parse", "gh-pages"}));

    json again = r.publish();
    EXPECT_EQ(again["ok"], true) << again.dump();
    EXPECT_EQ(again["nothing"], true) << again.dump();
    EXPECT_EQ(r.bare_git({"rev-list", "--count", "gh-pages"}), "1");
    EXPECT_EQ(r.state(), before);
}

// With keepSources the sources branch gets the project's files as they are
// on disk, and nothing the writer staged for other work.
TEST(GitPublish, SourcesGoToTheirBranchWithoutTheWritersIndex) {
    Repo r;
    fs::path page = r.writer_changes();
    files::write_whole(r.root / "fragments" / "vhod.md", "---\ntitle: Вход\n---\n\nВойдите.\n");
    WorkState before = r.state();
    r.cfg["keepSources"] = true;
    r.cfg["author"] = "Анна Смирнова <anna@example.org>";
    json d = r.publish("первый выпуск");
    ASSERT_EQ(d["ok"], true) << d.dump();
    ASSERT_EQ(d["sources"]["ok"], true) << d.dump();
    EXPECT_EQ(d["sources"]["branch"], "main");
    EXPECT_EQ(r.bare_git({"rev-parse", "main^"}), before.main);
    std::string rel = page.lexically_relative(r.root).generic_string();
    EXPECT_EQ(r.bare_git({"show", "main:" + rel}) + "\n", read(page));
    auto files = r.tree("main");
    EXPECT_FALSE(files.count("notes-staged.txt"));
    EXPECT_TRUE(files.count("velkin.yaml"));
    EXPECT_TRUE(files.count("fragments/vhod.md"));  // the pages include it
    EXPECT_TRUE(files.count(".gitignore"));  // the branch's own files stay
    EXPECT_EQ(r.bare_git({"log", "-1", "--format=%an <%ae>|%s", "main"}),
              "Анна Смирнова <anna@example.org>|docs: первый выпуск");
    EXPECT_EQ(r.bare_git({"log", "-1", "--format=%an", "gh-pages"}), "Анна Смирнова");
    EXPECT_EQ(r.state(), before);

    json again = r.publish();
    EXPECT_EQ(again["sources"]["nothing"], true) << again.dump();
}

// A write in flight (or cut short by a crash) leaves a temporary file beside
// its page or in the built site; neither branch ever receives one.
TEST(GitPublish, TemporaryFilesOfTheProgramAreNeverCommitted) {
    Repo r;
    std::string tmp = ".about.md.tmp-" + std::to_string(::getpid()) + "-9";
    fs::path page;
    for (auto& e : fs::recursive_directory_iterator(r.root / "documents"))
        if (e.path().filename() == "about.md") page = e.path();
    write_whole(page.parent_path() / tmp, "половина страницы");
    write_whole(r.project.out() / r.ids.front() / (".index.html.tmp-" + std::to_string(::getpid()) + "-1"), "<");
    r.cfg["keepSources"] = true;
    json d = r.publish();
    ASSERT_EQ(d["ok"], true) << d.dump();
    ASSERT_EQ(d["sources"]["ok"], true) << d.dump();
    for (const char* branch : {"main", "gh-pages"})
        for (const auto& f : r.tree(branch)) EXPECT_FALSE(velkin::files::is_temp_name(fs::path(f).filename().string())) << branch << ": " << f;
    EXPECT_TRUE(fs::exists(page.parent_path() / tmp));  // its writer may still need it
}

// Another writer published meanwhile: the next publication fetches their
// commit and lands on top of it, so the branch holds both histories.
TEST(GitPublish, AnotherWritersPublicationIsFollowed) {
    Repo r;
    ASSERT_EQ(r.publish()["ok"], true);
    fs::path other = r.home.dir.path / "other";
    r.must({"clone", "-q", "-b", "gh-pages", r.bare.string(), other.string()}, r.home.dir.path);
    write_whole(other / "theirs.txt", "их публикация\n");
    r.must({"add", "theirs.txt"}, other);
    r.must({"commit", "-q", "-m", "их выпуск"}, other);
    r.must({"push", "-q", "origin", "gh-pages"}, other);
    std::string theirs = r.must({"rev-parse", "HEAD"}, other);

    fs::path page;
    for (auto& e : fs::recursive_directory_iterator(r.root / "documents"))
        if (e.path().extension() == ".md") page = e.path();
    write_whole(page, read(page) + "\nновый абзац\n");
    r.build();
    json d = r.publish();
    ASSERT_EQ(d["ok"], true) << d.dump();
    std::string tip = r.bare_git({"rev-parse", "gh-pages"});
    EXPECT_EQ(r.bare_git({"rev-parse", "gh-pages^"}), theirs);
    EXPECT_EQ(r.bare_git({"rev-list", "--count", "gh-pages"}), "3");
    EXPECT_EQ(r.tree("gh-pages"), r.site_files());  // a snapshot of the sites
    EXPECT_EQ(r.must({"rev-parse", "refs/heads/gh-pages"}), tip);
}

// A push the remote refuses (here: its branch is checked out in a working
// copy) fails with git's own text and moves no branch; once the remote
// accepts, the next publication really pushes.
TEST(GitPublish, RefusedPushMovesNothingAndTheNextOnePushes) {
    Repo r;
    r.bare_git({"config", "core.bare", "false"});
    r.bare_git({"symbolic-ref", "HEAD", "refs/heads/gh-pages"});
    json d = r.publish();
    EXPECT_EQ(d["ok"], false) << d.dump();
    EXPECT_EQ(d["pushed"], false);
    EXPECT_EQ(d["error"], "В репозитории есть изменения, которых нет у вас. Обновите проект прежде чем публиковать.");
    EXPECT_NE(d["details"].get<std::string>().find("checked out"), std::string::npos) << d.dump();
    EXPECT_NE(r.git({"rev-parse", "--verify", "--quiet", "refs/heads/gh-pages"}).status, 0);

    r.bare_git({"config", "core.bare", "true"});
    json ok = r.publish();
    ASSERT_EQ(ok["ok"], true) << ok.dump();
    EXPECT_FALSE(ok.contains("nothing"));
    EXPECT_EQ(r.tree("gh-pages"), r.site_files());
}

// A project folder received from someone else may carry a repository made to
// run a program when the writer publishes. None of them runs: hooks are not
// looked for where the repository keeps them, and settings that name a
// program or send the publication elsewhere are refused, by name, before git
// is asked to do anything.
TEST(GitPublish, NothingTheRepositoryNamesEverRuns) {
    struct Case {
        const char* what;
        std::function<void(Repo&, const std::string& script)> plant;
        std::string refused_key;  // empty: the publication goes through
    };
    auto hook = [](const fs::path& dir, const char* name, const std::string& script) {
        fs::create_directories(dir);
        write_whole(dir / name, script);
        fs::permissions(dir / name, fs::perms::owner_all);
    };
    std::vector<Case> cases = {
        {"pre-push hook", [&](Repo& r, const std::string& s) { hook(r.root / ".git/hooks", "pre-push", s); }, ""},
        {"reference-transaction hook",
         [&](Repo& r, const std::string& s) { hook(r.root / ".git/hooks", "reference-transaction", s); }, ""},
        {"post-index-change hook",
         [&](Repo& r, const std::string& s) { hook(r.root / ".git/hooks", "post-index-change", s); }, ""},
        {"hooks of a remote in a folder",
         [&](Repo& r, const std::string& s) {
             for (const char* h : {"pre-receive", "update", "post-receive", "post-update", "reference-transaction"})
                 hook(r.bare / "hooks", h, s);
         },
         ""},
        {"core.hooksPath",
         [&](Repo& r, const std::string& s) {
             fs::path dir = r.home.dir.path / "evil-hooks";
             for (const char* h : {"pre-push", "reference-transaction", "post-index-change"}) hook(dir, h, s);
             r.must({"config", "core.hooksPath", dir.string()});
         },
         "core.hookspath"},
        {"core.fsmonitor",
         [&](Repo& r, const std::string& s) {
             hook(r.home.dir.path, "monitor", s);
             r.must({"config", "core.fsmonitor", (r.home.dir.path / "monitor").string()});
         },
         "core.fsmonitor"},
        {"clean filter",
         [&](Repo& r, const std::string& s) {
             hook(r.home.dir.path, "clean", s);
             write_whole(r.root / ".git/info/attributes", "* filter=evil\n");
             r.must({"config", "filter.evil.clean", (r.home.dir.path / "clean").string()});
         },
         "filter.evil.clean"},
        {"core.sshCommand",
         [&](Repo& r, const std::string& s) {
             hook(r.home.dir.path, "ssh", s);
             r.must({"config", "core.sshCommand", (r.home.dir.path / "ssh").string()});
             r.must({"remote", "set-url", "origin", "ssh://example.invalid/site.git"});
         },
         "core.sshcommand"},
        {"remote.origin.receivepack",
         [&](Repo& r, const std::string& s) {
             hook(r.home.dir.path, "receive", s);
             r.must({"config", "remote.origin.receivepack", (r.home.dir.path / "receive").string()});
         },
         "remote.origin.receivepack"},
        {"ext:: remote allowed by the repository",
         [&](Repo& r, const std::string&) {
             r.must({"config", "protocol.ext.allow", "always"});
             r.must({"remote", "set-url", "origin", "ext::sh -c touch% " + (r.home.dir.path / "ran").string()});
         },
         "protocol.ext.allow"},
        {"another address for the remote",
         [&](Repo& r, const std::string&) {
             r.must({"config", "url.ext::sh -c touch% " + (r.home.dir.path / "ran").string() + " #.insteadOf",
                     r.bare.string()});
         },
         "url.ext::sh -c touch% " + std::string("*") },
        {"included settings file",
         [&](Repo& r, const std::string& s) {
             hook(r.home.dir.path, "monitor", s);
             write_whole(r.home.dir.path / "more.config",
                         "[core]\n\tfsmonitor = " + (r.home.dir.path / "monitor").string() + "\n");
             r.must({"config", "include.path", (r.home.dir.path / "more.config").string()});
         },
         "include.path"},
    };
    for (const auto& c : cases) {
        Repo r;
        fs::path mark = r.home.dir.path / "ran";
        c.plant(r, "#!/bin/sh\ntouch '" + mark.string() + "'\nexit 0\n");
        json d = r.publish();
        if (c.refused_key.empty()) {
            EXPECT_EQ(d["ok"], true) << c.what << ": " << d.dump();
            EXPECT_EQ(r.tree("gh-pages"), r.site_files()) << c.what;
        } else {
            EXPECT_EQ(d["ok"], false) << c.what;
            std::string error = d.value("error", "");
            std::string key = c.refused_key;
            if (key.back() == '*') key.pop_back();
            EXPECT_EQ(error.rfind("В настройках git этого проекта есть «" + key, 0), 0) << c.what << ": " << error;
            EXPECT_NE(r.git({"--git-dir=" + r.bare.string(), "rev-parse", "--verify", "--quiet", "gh-pages"}).status,
                      0)
                << c.what;
        }
        EXPECT_FALSE(fs::exists(mark)) << c.what;
    }
}

// A transport other than https, ssh or a folder is refused by its address,
// whoever named it; the writer's own ssh command (their settings, not the
// project's) is the one git uses.
TEST(GitPublish, OnlyHttpsSshAndFoldersAndTheWritersOwnSsh) {
    Repo r;
    fs::path mark = r.home.dir.path / "ran";
    for (std::string address : {"ext::sh -c touch% " + mark.string(), std::string("http://example.invalid/x.git"),
                                std::string("git://example.invalid/x.git"), std::string("fd::3")}) {
        r.cfg["remote"] = address;
        json d = r.publish();
        EXPECT_EQ(d["error"], "Адрес репозитория «" + address +
                                  "» для публикации не годится: публикация идёт только по https, по ssh или в "
                                  "папку на диске.")
            << d.dump();
    }
    EXPECT_FALSE(fs::exists(mark));

    const char* own = std::getenv("GIT_SSH_COMMAND");
    std::string saved = own ? own : "";
    unsetenv("GIT_SSH_COMMAND");
    fs::path ssh = r.home.dir.path / "my-ssh";
    write_whole(ssh, "#!/bin/sh\ntouch '" + mark.string() + "'\nexit 1\n");
    fs::permissions(ssh, fs::perms::owner_all);
    write_whole(r.home.dir.path / "gitconfig", "[core]\n\tsshCommand = " + ssh.string() + "\n");
    r.cfg["remote"] = "ssh://example.invalid/site.git";
    json d = r.publish();
    if (own) setenv("GIT_SSH_COMMAND", saved.c_str(), 1);
    EXPECT_EQ(d["ok"], false);
    EXPECT_TRUE(fs::exists(mark)) << d.dump();
}

// Where the publication cannot go: no repository, no such remote, a remote
// whose repository is gone. Each is a failed delivery with its own text.
TEST(GitPublish, NoRepositoryNoRemoteAndAMissingRepository) {
    {
        Repo r(false);
        json d = r.publish();
        EXPECT_EQ(d["ok"], false);
        EXPECT_EQ(d["error"], "Папка проекта не подключена к репозиторию. Это делается один раз, обычно разработчиками.");
        EXPECT_FALSE(fs::exists(r.project.cache() / "publish.index"));
    }
    Repo r;
    r.cfg["remote"] = "upstream";
    json d = r.publish();
    EXPECT_EQ(d["ok"], false);
    EXPECT_EQ(d["error"],
              "У репозитория проекта нет удалённого репозитория «upstream», куда отправлять публикацию. Его подключают "
              "один раз, обычно разработчиками.");
    r.must({"remote", "add", "upstream", (r.home.dir.path / "gone.git").string()});
    d = r.publish();
    EXPECT_EQ(d["ok"], false);
    EXPECT_EQ(d["error"],
              "Репозиторий, куда отправляется публикация, не найден по записанному адресу. Обратитесь к тому, кто им "
              "заведует.");
    EXPECT_NE(d["details"].get<std::string>().find("does not appear to be a git repository"), std::string::npos);
}

// Settings that git would read as an option or refuse are refused before
// git runs, both when saved and when a stored file holds them.
TEST(GitPublish, BadSettingsAreRefusedBeforeGitRuns) {
    Repo r;
    fs::path mark = r.home.dir.path / "ran";
    struct Case {
        json values;
        std::string refusal;
    } cases[] = {
        {{{"remote", "--receive-pack=touch " + mark.string()}},
         "Имя удалённого репозитория «--receive-pack=touch " + mark.string() +
             "» не годится: оно не может начинаться с «-»."},
        {{{"branch", "--upload-pack=x"}}, ""},
        {{{"branch", "bad..name"}}, ""},
        {{{"branch", "with space"}}, ""},
        {{{"branch", "x.lock"}}, ""},
        {{{"branch", "@{-1}"}}, ""},
        {{{"keepSources", true}, {"branch", "main"}, {"sourceBranch", "main"}},
         "Ветка для сайта совпадает с веткой исходников. Укажите для сайта отдельную ветку, например gh-pages."},
        {{{"keepSources", true}, {"sourceBranch", "-f"}}, ""},
        {{{"author", "просто имя"}}, "Автор указывается в виде «Имя <почта>»"},
    };
    for (auto& c : cases) {
        std::string expected = c.refusal;
        if (expected.empty()) {
            std::string b = c.values.contains("sourceBranch") ? c.values["sourceBranch"] : c.values["branch"];
            expected = "Имя ветки «" + b +
                       "» git не примет: в нём есть недопустимые знаки или оно начинается с «-». Укажите другое, "
                       "например gh-pages.";
        }
        EXPECT_EQ(conflict_of([&] { publish::check_settings(c.values); }), expected) << c.values.dump();
        json cfg = r.cfg;
        for (auto& [k, v] : c.values.items()) cfg[k] = v;
        json d = publish::git_publish(r.project, r.ids, "x", cfg);
        EXPECT_EQ(d["ok"], false) << c.values.dump();
        EXPECT_EQ(d["error"], expected) << c.values.dump();
    }
    EXPECT_EQ(conflict_of([&] { publish::check_settings({{"keepSources", "false"}}); }),
              "Настройка «публиковать исходники» должна быть да или нет");
    EXPECT_EQ(conflict_of([&] { publish::check_settings({{"branch", "site/v2"}, {"author", "A <a@b.c>"}}); }), "");
    EXPECT_FALSE(fs::exists(mark));
    EXPECT_NE(r.git({"--git-dir=" + r.bare.string(), "rev-parse", "--verify", "--quiet", "refs/heads/gh-pages"}).status, 0);

    // The branch checked out in the writer's copy never receives the site.
    WorkState before = r.state();
    r.cfg["branch"] = "main";
    json d = r.publish();
    EXPECT_EQ(d["error"], "Ветка для сайта совпадает с рабочей веткой проекта. Укажите отдельную ветку, например gh-pages.");
    EXPECT_EQ(r.state(), before);
    EXPECT_EQ(r.bare_git({"rev-parse", "main"}), before.main);
}

// git's error texts as the writer reads them; addresses lose their
// credentials.
TEST(GitPublish, FriendlyErrors) {
    struct Case {
        std::string text, message;
    } cases[] = {
        {"fatal: Authentication failed for 'https://host/x'", "Репозиторий не принял отправку: нужен доступ. Обратитесь к тому, кто им заведует, это настраивается один раз."},
        {"fatal: could not read Username for 'https://host': terminal prompts disabled", "Репозиторий не принял отправку: нужен доступ. Обратитесь к тому, кто им заведует, это настраивается один раз."},
        {"ssh: Could not resolve host: example.org", "Нет связи с репозиторием. Проверьте сеть и попробуйте снова."},
        {" ! [rejected]        gh-pages -> gh-pages (non-fast-forward)", "В репозитории есть изменения, которых нет у вас. Обновите проект прежде чем публиковать."},
        {" ! [remote rejected] x -> x (pre-receive hook declined)", "Репозиторий отказался принять публикацию: так настроил тот, кто им заведует. Подробности — в ответе git."},
        {"", "Не удалось отправить"},
        {"  error: https://user:s3cret@host/repo.git broke  ", "error: https://host/repo.git broke"},
    };
    for (const auto& c : cases) EXPECT_EQ(publish::friendly_git_error(c.text), c.message) << c.text;
}
