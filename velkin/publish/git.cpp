// Delivery through git: the site (and, when asked, the sources) committed
// on top of the remote branch's tip and pushed, with the real git program
// started without a shell. Both commits are assembled in temporary index
// files of the cache folder, so the writer's working files, index, HEAD and
// current branch are never touched, and a local branch moves only after the
// remote has accepted the commit. git never gets a terminal or a password
// window: a push that needs credentials the system lacks fails and says so.
// REQUIRES: workspace LOCK held by the caller (one publication at a time).
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <variant>

#include "velkin/publish/publish.h"
#include "velkin/util/conflict.h"
#include "velkin/util/files.h"
#include "velkin/util/process.h"
#include "velkin/util/regex.h"
#include "velkin/util/utf8.h"

namespace velkin::publish {

namespace {

using namespace std::chrono_literals;

// The availability test answers at once when git works; a stuck network
// file system is the only reason to wait longer.
constexpr auto AVAILABLE_LIMIT = 10s;
// A push of a large site over a slow link.
constexpr auto PUSH_LIMIT = 300s;
// Fetches and local commands.
constexpr auto OTHER_LIMIT = 180s;

constexpr std::string_view SITE_INDEX = "publish.index";
constexpr std::string_view SOURCES_INDEX = "publish-sources.index";

constexpr const char* NOT_CONNECTED =
    "Папка проекта не подключена к репозиторию. Это делается один раз, обычно разработчиками.";
constexpr const char* NEED_ACCESS =
    "Репозиторий не принял отправку: нужен доступ. Обратитесь к тому, кто им заведует, это настраивается один "
    "раз.";
constexpr const char* NO_NETWORK = "Нет связи с репозиторием. Проверьте сеть и попробуйте снова.";
constexpr const char* NO_SPACE =
    "На диске не осталось места: git не смог записать публикацию, освободите место и повторите";
constexpr const char* BEHIND =
    "В репозитории есть изменения, которых нет у вас. Обновите проект прежде чем публиковать.";
constexpr const char* DECLINED =
    "Репозиторий отказался принять публикацию: так настроил тот, кто им заведует. Подробности — в ответе git.";
constexpr const char* NOT_FOUND =
    "Репозиторий, куда отправляется публикация, не найден по записанному адресу. Обратитесь к тому, кто им "
    "заведует.";
constexpr const char* SITE_ON_WORK_BRANCH =
    "Ветка для сайта совпадает с рабочей веткой проекта. Укажите отдельную ветку, например gh-pages.";
constexpr const char* SITE_ON_SOURCES =
    "Ветка для сайта совпадает с веткой исходников. Укажите для сайта отдельную ветку, например gh-pages.";
constexpr const char* BAD_AUTHOR = "Автор указывается в виде «Имя <почта>»";
constexpr const char* BAD_KEEP = "Настройка «публиковать исходники» должна быть да или нет";
constexpr const char* CONFIG_UNREADABLE =
    "Настройки git этого проекта не читаются, поэтому публикация не начата. Подробности — в ответе git.";

std::string foreign_key(std::string_view key) {
    return "В настройках git этого проекта есть «" + std::string(key) +
           "»: через неё публикация могла бы запустить чужую программу или отправить сайт не туда, поэтому она не "
           "начата. Уберите эту настройку из репозитория проекта; свои программы для git указывают в личных "
           "настройках git.";
}
std::string transport_refusal(std::string_view url) {
    return "Адрес репозитория «" + std::string(url) +
           "» для публикации не годится: публикация идёт только по https, по ssh или в папку на диске.";
}

// The protocols a publication travels by; git refuses every other one,
// whatever a repository's settings allow.
constexpr const char* ALLOWED_PROTOCOLS = "https:ssh:file";

// What a project's own repository settings may hold: what a clone, a
// developer's everyday work and publishing itself leave there. None of these
// names a program, a file of attributes or hooks, or another address for a
// remote. Keys as git lists them: section and name in lower case, "*" for
// any subsection; "section.*.*" admits every name under a subsection.
constexpr std::string_view REPOSITORY_KEYS[] = {
    "core.repositoryformatversion", "core.filemode", "core.bare", "core.logallrefupdates", "core.ignorecase",
    "core.precomposeunicode", "core.symlinks", "core.autocrlf", "core.eol", "core.safecrlf", "core.quotepath",
    "core.compression", "core.loosecompression", "core.sharedrepository", "core.worktree", "core.abbrev",
    "core.commentchar", "core.checkstat", "core.trustctime", "core.untrackedcache", "core.splitindex",
    "core.preloadindex", "core.fscache", "core.longpaths", "core.whitespace", "core.excludesfile",
    "core.multipackindex", "core.commitgraph", "core.bigfilethreshold", "core.protecthfs", "core.protectntfs",
    "core.checkroundtripencoding", "core.sparsecheckout", "core.sparsecheckoutcone",
    "extensions.*", "user.name", "user.email", "user.useconfigonly", "user.signingkey", "author.name",
    "author.email", "committer.name", "committer.email", "i18n.commitencoding", "i18n.logoutputencoding",
    "init.defaultbranch", "index.version", "index.threads", "feature.manyfiles", "feature.experimental",
    // Publishing never pulls, merges or checks a branch out, so what a
    // branch says about those is inert here.
    "branch.*.*", "branch.autosetupmerge", "branch.autosetuprebase", "branch.sort",
    "remote.*.url", "remote.*.pushurl", "remote.*.fetch", "remote.*.push", "remote.*.tagopt", "remote.*.prune",
    "remote.*.prunetags", "remote.*.mirror", "remote.*.skipdefaultupdate", "remote.*.skipfetchall",
    "remote.*.promisor", "remote.*.partialclonefilter", "remote.*.gh-resolved", "remote.pushdefault",
    "pull.rebase", "pull.ff", "push.default", "push.autosetupremote", "fetch.prune", "fetch.prunetags",
    "gc.auto", "gc.autodetach", "gc.autopacklimit", "maintenance.auto", "maintenance.strategy",
    "rerere.enabled", "rerere.autoupdate", "commit.gpgsign", "tag.gpgsign", "submodule.active",
    "submodule.*.url", "submodule.*.active", "lfs.repositoryformatversion", "lfs.*.access",
    "lfs.*.locksverify", "gui.*", "color.*", "advice.*", "column.*", "status.*", "log.*",
};

bool repository_key_ok(std::string_view key) {
    std::size_t first = key.find('.'), last = key.rfind('.');
    if (first == std::string_view::npos) return false;
    std::string_view section = key.substr(0, first), name = key.substr(last + 1);
    bool sub = first != last;
    for (std::string_view allowed : REPOSITORY_KEYS) {
        std::size_t a1 = allowed.find('.'), a2 = allowed.rfind('.');
        if (allowed.substr(0, a1) != section) continue;
        if (a1 == a2) {  // "section.name" or "section.*" without a subsection
            std::string_view an = allowed.substr(a1 + 1);
            if (!sub && (an == "*" || an == name)) return true;
        } else if (sub) {
            std::string_view an = allowed.substr(a2 + 1);
            if (an == "*" || an == name) return true;
        }
    }
    return false;
}

// How git reaches an address: "https", "ssh", "file" (a folder on this
// machine), or the name of anything else ("http", "ext", a helper's name).
std::string transport_of(std::string_view url) {
    auto scheme_end = url.find("://");
    auto helper = url.find("::");
    if (helper != std::string_view::npos && (scheme_end == std::string_view::npos || helper < scheme_end))
        return std::string(url.substr(0, helper));
    if (scheme_end != std::string_view::npos) {
        std::string scheme = utf8::to_lower(url.substr(0, scheme_end));
        if (scheme == "git+ssh" || scheme == "ssh+git") return "ssh";
        return scheme;
    }
    // "C:\x" or "C:/x" is a drive; "host:path" before any slash is ssh.
    bool drive = url.size() >= 2 && url[1] == ':' && std::isalpha(static_cast<unsigned char>(url[0])) &&
                 (url.size() == 2 || url[2] == '/' || url[2] == '\\');
    auto colon = url.find(':');
    if (!drive && colon != std::string_view::npos && url.substr(0, colon).find('/') == std::string_view::npos)
        return "ssh";
    return "file";
}

// Identity of commits made where git knows no user: a commit must not fail
// on a machine nobody set git up on.
constexpr const char* FALLBACK_NAME = "Velkin";
constexpr const char* FALLBACK_EMAIL = "velkin@localhost";

std::string trimmed(std::string_view s) { return std::string(utf8::trim(s)); }

std::string text_of(const velkin::json& cfg, std::string_view key) {
    auto it = cfg.find(key);
    return it != cfg.end() && it->is_string() ? trimmed(it->get<std::string>()) : "";
}

// Credentials written into a remote's address never reach the writer's
// screen or a log: "https://user:secret@host/x" shows as "https://host/x".
std::string without_credentials(std::string_view text) {
    static const Regex USERINFO(R"(([A-Za-z][A-Za-z0-9+.-]*://)[^/@\s]+@)");
    return USERINFO.replace(text, [](const Regex::Match& m) { return m.str(1); });
}

// git's rules for a branch name (as `git check-ref-format --branch` applies
// them), so that a bad name is refused before git runs: no component that
// begins with "." or ends with ".lock", no "..", "@{", "//", control
// characters, space, ~ ^ : ? * [ \, no leading "-" or "/", no trailing "/"
// or ".", and not "@" or "HEAD".
bool branch_ok(std::string_view b) {
    if (b.empty() || b == "@" || b == "HEAD" || b.front() == '-' || b.front() == '/' || b.back() == '/' ||
        b.back() == '.')
        return false;
    if (b.find("..") != b.npos || b.find("@{") != b.npos || b.find("//") != b.npos) return false;
    for (unsigned char c : b)
        if (c < 0x20 || c == 0x7f || c == ' ' || c == '~' || c == '^' || c == ':' || c == '?' || c == '*' ||
            c == '[' || c == '\\')
            return false;
    std::size_t start = 0;
    while (start <= b.size()) {
        std::size_t end = b.find('/', start);
        if (end == b.npos) end = b.size();
        std::string_view part = b.substr(start, end - start);
        if (part.empty() || part.front() == '.') return false;
        if (part.size() >= 5 && part.substr(part.size() - 5) == ".lock") return false;
        start = end + 1;
    }
    return true;
}

std::string bad_branch(std::string_view b) {
    return "Имя ветки «" + std::string(b) +
           "» git не примет: в нём есть недопустимые знаки или оно начинается с «-». Укажите другое, например "
           "gh-pages.";
}
std::string bad_remote(std::string_view r) {
    return "Имя удалённого репозитория «" + std::string(r) + "» не годится: оно не может начинаться с «-».";
}
std::string no_remote(std::string_view r) {
    return "У репозитория проекта нет удалённого репозитория «" + std::string(r) +
           "», куда отправлять публикацию. Его подключают один раз, обычно разработчиками.";
}

struct Author {
    std::string name, email;
};
// "Имя <почта>" split; nothing for any other form.
std::optional<Author> parse_author(std::string_view text) {
    static const Regex FORM(R"(\s*([^<>\n\r]*?)\s*<([^<>\s]+)>\s*)");
    auto m = FORM.full(text);
    if (!m || m->group(1).empty()) return std::nullopt;
    return Author{m->str(1), m->str(2)};
}

struct Settings {
    std::string remote, branch, source_branch, prefix;
    bool keep_sources = false;
    std::optional<Author> author;
};

// The settings as git will use them, or the refusal of the first bad one.
std::variant<Settings, std::string> read_settings(const velkin::json& cfg) {
    Settings s;
    s.remote = text_of(cfg, "remote");
    s.branch = text_of(cfg, "branch");
    s.source_branch = text_of(cfg, "sourceBranch");
    if (s.remote.empty()) s.remote = "origin";
    if (s.branch.empty()) s.branch = "gh-pages";
    if (s.source_branch.empty()) s.source_branch = "main";
    auto prefix = cfg.find("commitPrefix");
    s.prefix = prefix != cfg.end() && prefix->is_string() ? trimmed(prefix->get<std::string>()) : "";
    auto keep = cfg.find("keepSources");
    s.keep_sources = keep != cfg.end() && keep->is_boolean() && keep->get<bool>();
    if (s.remote.front() == '-') return bad_remote(s.remote);
    if (!branch_ok(s.branch)) return bad_branch(s.branch);
    if (s.keep_sources && !branch_ok(s.source_branch)) return bad_branch(s.source_branch);
    if (s.keep_sources && s.branch == s.source_branch) return std::string(SITE_ON_SOURCES);
    std::string author = text_of(cfg, "author");
    if (!author.empty()) {
        s.author = parse_author(author);
        if (!s.author) return std::string(BAD_AUTHOR);
    }
    return s;
}

struct Ran {
    int status = -1;
    std::string out, err;  // trimmed
    bool ok() const { return status == 0; }
};

// Quoted for the POSIX shell through which git starts the receiving side of
// a push to a folder.
std::string shell_quoted(std::string_view s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// git in the project folder with an environment that can never wait for a
// person: no terminal prompt, no password program, no credential window,
// ssh in batch mode; messages in English so their meaning can be told.
// Nothing the project's repository names ever runs: hooks are looked for in
// an empty private folder, the file-system monitor is off, submodules are
// not visited, background upkeep does not start, and only the protocols of
// ALLOWED_PROTOCOLS are spoken. The writer's own (user-level) settings keep
// working: their ssh command and credential helper are used as configured.
class Git {
  public:
    explicit Git(fs::path root) : root_(std::move(root)), no_hooks_("velkin-git-") {
        std::vector<std::string> set = {
            "GIT_TERMINAL_PROMPT=0", "GIT_ASKPASS=", "SSH_ASKPASS=", "SSH_ASKPASS_REQUIRE=never",
            "GCM_INTERACTIVE=never", "GIT_EDITOR=:",  "GIT_PAGER=cat", "GIT_LITERAL_PATHSPECS=1",
            "LC_ALL=C",  std::string("GIT_ALLOW_PROTOCOL=") + ALLOWED_PROTOCOLS,
        };
        guard_ = {"-c", "core.hooksPath=" + no_hooks_.path().string(),
                  "-c", "core.fsmonitor=false",
                  "-c", "gc.auto=0",
                  "-c", "maintenance.auto=false",
                  "-c", "submodule.recurse=false",
                  "-c", "push.recurseSubmodules=no",
                  "-c", "fetch.recurseSubmodules=false",
                  "-c", "push.gpgSign=false"};
        // Variables that would point git at another repository or index.
        std::vector<std::string> unset = {"GIT_DIR",          "GIT_WORK_TREE",      "GIT_INDEX_FILE",
                                          "GIT_NAMESPACE",    "GIT_COMMON_DIR",     "GIT_OBJECT_DIRECTORY",
                                          "GIT_PREFIX",       "LANG",               "LANGUAGE",
                                          "GIT_ALTERNATE_OBJECT_DIRECTORIES"};
        env_ = process::environment(set, unset);
    }

    Ran run(std::vector<std::string> args, const std::vector<std::string>& extra = {},
            std::chrono::milliseconds limit = OTHER_LIMIT, const fs::path& cwd = {}) const {
        args.insert(args.begin(), guard_.begin(), guard_.end());
        args.insert(args.begin(), "git");
        std::vector<std::string> env = env_;
        for (const auto& e : extra) {
            std::string n = e.substr(0, e.find('=') + 1);
            env.erase(std::remove_if(env.begin(), env.end(), [&](const std::string& v) { return v.rfind(n, 0) == 0; }),
                      env.end());
            env.push_back(e);
        }
        auto r = process::run(args, env, cwd.empty() ? root_ : cwd, limit);
        if (!r.started) return {-1, "", "git: " + r.err};
        return {r.status, trimmed(r.out), trimmed(r.err)};
    }

    // Adds ssh's batch mode unless the writer's set-up names its own ssh
    // command (which then keeps its keys and options).
    void batch_ssh() {
        if (std::getenv("GIT_SSH_COMMAND") || std::getenv("GIT_SSH")) return;
        if (run({"config", "--get", "core.sshCommand"}).ok()) return;
        env_.push_back("GIT_SSH_COMMAND=ssh -o BatchMode=yes");
    }

    // Committer (and author) of the repository when git knows none.
    void identity() {
        if (run({"var", "GIT_COMMITTER_IDENT"}).ok()) return;
        for (const char* who : {"AUTHOR", "COMMITTER"}) {
            env_.push_back(std::string("GIT_") + who + "_NAME=" + FALLBACK_NAME);
            env_.push_back(std::string("GIT_") + who + "_EMAIL=" + FALLBACK_EMAIL);
        }
    }

    // A remote in a folder on this machine: git starts its receiving and
    // sending side here, in that repository, without the settings given to
    // this git; they are handed over on its command line, so that the
    // remote's own hooks and working-tree updates stay off as well.
    void local_remote() {
        std::string guards = "-c core.hooksPath=" + shell_quoted(no_hooks_.path().string()) +
                             " -c core.fsmonitor=false -c gc.auto=0 -c receive.autogc=false"
                             " -c receive.denyCurrentBranch=refuse";
        receive_ = {"--receive-pack=git " + guards + " receive-pack"};
        upload_ = {"--upload-pack=git " + guards + " upload-pack"};
    }
    // Options of commands that reach the remote's sending or receiving side.
    const std::vector<std::string>& upload() const { return upload_; }
    const std::vector<std::string>& receive() const { return receive_; }

    const fs::path& root() const { return root_; }

  private:
    fs::path root_;
    files::PrivateFolder no_hooks_;
    std::vector<std::string> guard_, env_, upload_, receive_;
};

// The refusal of the first key of the project's repository settings (its own
// and its working tree's, included files and all) that publishing does not
// admit; nothing when all are admitted.
std::optional<velkin::json> foreign_settings(const Git& git) {
    Ran r = git.run({"config", "--list", "--show-scope", "-z"});
    if (!r.ok()) return velkin::json{{"ok", false}, {"error", CONFIG_UNREADABLE}, {"details", r.err}};
    // Entries are "scope NUL key LF value NUL"; a key without value has no LF.
    std::string_view all = r.out;
    std::size_t at = 0;
    while (at < all.size()) {
        std::size_t scope_end = all.find('\0', at);
        if (scope_end == std::string_view::npos) break;
        std::size_t entry_end = all.find('\0', scope_end + 1);
        if (entry_end == std::string_view::npos) entry_end = all.size();
        std::string_view scope = all.substr(at, scope_end - at);
        std::string_view entry = all.substr(scope_end + 1, entry_end - scope_end - 1);
        std::string_view key = entry.substr(0, entry.find('\n'));
        at = entry_end + 1;
        if (scope != "local" && scope != "worktree") continue;
        if (!repository_key_ok(key)) return velkin::json{{"ok", false}, {"error", foreign_key(key)}};
    }
    return std::nullopt;
}

velkin::json failure(std::string error, const std::string& details = "") {
    velkin::json r = {{"ok", false}, {"error", std::move(error)}};
    if (!details.empty()) r["details"] = without_credentials(details);
    return r;
}

std::string or_text(const std::string& text, const char* fallback) { return text.empty() ? fallback : text; }

// The tip of `ref` on the remote, "" when the remote has no such branch;
// a failure to reach the remote as a failed record.
std::variant<std::string, velkin::json> remote_tip(const Git& git, const std::string& remote, const std::string& ref) {
    std::vector<std::string> args = {"ls-remote"};
    args.insert(args.end(), git.upload().begin(), git.upload().end());
    args.insert(args.end(), {"--end-of-options", remote, ref});
    Ran r = git.run(args, {}, PUSH_LIMIT);
    if (!r.ok()) return failure(friendly_git_error(r.err), r.err);
    std::size_t start = 0;
    while (start < r.out.size()) {
        std::size_t end = r.out.find('\n', start);
        if (end == std::string::npos) end = r.out.size();
        std::string line = r.out.substr(start, end - start);
        auto tab = line.find('\t');
        if (tab != std::string::npos && line.substr(tab + 1) == ref) return line.substr(0, tab);
        start = end + 1;
    }
    return std::string();
}

std::string local_tip(const Git& git, const std::string& ref) {
    Ran r = git.run({"rev-parse", "--verify", "--quiet", ref + "^{commit}"});
    return r.ok() ? r.out : "";
}

struct Target {
    std::string remote, branch, message;
    std::optional<Author> author;
    std::string head_ref;  // what HEAD names: that local branch is never moved
};

// Commits `tree` on top of the remote tip (fetched first) and pushes it; the
// local branch follows only after the push. The record has ok, branch, and
// nothing, pushed, error, details, commit as they apply.
velkin::json commit_and_push(const Git& git, const Target& t, const std::string& remote_head,
                             const std::string& tree) {
    std::string ref = "refs/heads/" + t.branch;
    std::string local = local_tip(git, ref);
    std::string base = remote_head.empty() ? local : remote_head;
    velkin::json result = {{"ok", true}, {"branch", t.branch}};

    std::string commit;
    if (!base.empty() && git.run({"rev-parse", base + "^{tree}"}).out == tree) {
        if (base == remote_head) {
            result["nothing"] = true;
            // A local branch left behind by another writer's publication
            // catches up; one with commits of its own stays as it is.
            if (local != remote_head && ref != t.head_ref &&
                (local.empty() || git.run({"merge-base", "--is-ancestor", local, remote_head}).ok()))
                git.run({"update-ref", ref, remote_head});
            return result;
        }
        commit = base;  // committed before, never delivered: deliver it now
    } else {
        std::vector<std::string> args = {"commit-tree", tree, "-m", t.message};
        if (!base.empty()) args.insert(args.end(), {"-p", base});
        std::vector<std::string> env;
        if (t.author) env = {"GIT_AUTHOR_NAME=" + t.author->name, "GIT_AUTHOR_EMAIL=" + t.author->email};
        Ran c = git.run(args, env);
        if (!c.ok()) return failure(or_text(c.err, "Не удалось записать версию"), c.err);
        commit = c.out;
    }

    // A built site is mostly pictures that are compressed already and pages
    // that change whole between publications: searching for deltas and
    // squeezing harder costs seconds and saves little on the way.
    std::vector<std::string> push = {"-c", "pack.window=0", "-c", "pack.compression=1", "push", "--no-verify",
                                     "--no-recurse-submodules"};
    push.insert(push.end(), git.receive().begin(), git.receive().end());
    push.insert(push.end(), {"--end-of-options", t.remote, commit + ":" + ref});
    Ran p = git.run(push, {}, PUSH_LIMIT);
    if (!p.ok()) {
        velkin::json f = failure(friendly_git_error(p.err), p.err);
        f["pushed"] = false;
        f["branch"] = t.branch;
        return f;
    }
    if (ref != t.head_ref && (local.empty() || git.run({"merge-base", "--is-ancestor", local, commit}).ok()))
        git.run({"update-ref", ref, commit});
    result["commit"] = commit;
    return result;
}

// Fetches the remote tip when this repository lacks it; "" when fetched or
// present, else git's error.
std::optional<velkin::json> fetch_tip(const Git& git, const std::string& remote, const std::string& ref,
                                      const std::string& tip) {
    if (tip.empty() || git.run({"cat-file", "-e", tip + "^{commit}"}).ok()) return std::nullopt;
    std::vector<std::string> args = {"fetch", "--no-tags", "--quiet", "--no-recurse-submodules", "--no-write-fetch-head"};
    args.insert(args.end(), git.upload().begin(), git.upload().end());
    args.insert(args.end(), {"--end-of-options", remote, ref});
    Ran f = git.run(args, {}, PUSH_LIMIT);
    if (!f.ok() || !git.run({"cat-file", "-e", tip + "^{commit}"}).ok())
        return failure(friendly_git_error(f.err), f.err);
    return std::nullopt;
}

// The refusal of an address of the remote that git would reach by a
// protocol publishing does not use; a remote in a folder of this machine
// gets its own guards on the way.
std::optional<velkin::json> foreign_transport(Git& git, const std::string& remote, bool named) {
    std::vector<Ran> lists;
    if (named) {
        lists.push_back(git.run({"remote", "get-url", "--all", "--end-of-options", remote}));
        lists.push_back(git.run({"remote", "get-url", "--push", "--all", "--end-of-options", remote}));
    } else {
        lists.push_back(git.run({"ls-remote", "--get-url", "--end-of-options", remote}));
    }
    bool local = false;
    for (const Ran& r : lists) {
        if (!r.ok()) return failure(or_text(friendly_git_error(r.err), "Не удалось прочитать адрес репозитория"), r.err);
        for (std::size_t start = 0; start < r.out.size();) {
            std::size_t end = r.out.find('\n', start);
            if (end == std::string::npos) end = r.out.size();
            std::string url = trimmed(std::string_view(r.out).substr(start, end - start));
            start = end + 1;
            if (url.empty()) continue;
            std::string how = transport_of(url);
            if (how == "file") local = true;
            else if (how != "https" && how != "ssh") return failure(transport_refusal(without_credentials(url)));
        }
    }
    if (local) git.local_remote();
    return std::nullopt;
}

// Takes the program's own temporary files (a write in flight, or one a
// crash cut short) out of an index just filled: they are never published.
std::optional<velkin::json> drop_temp_files(const Git& git, const std::vector<std::string>& env, const fs::path& cwd,
                                            const char* failed) {
    Ran ls = git.run({"ls-files", "-z"}, env, OTHER_LIMIT, cwd);
    if (!ls.ok()) return failure(failed, ls.err);
    std::vector<std::string> rm = {"rm", "--cached", "-q", "--ignore-unmatch", "--"};
    std::size_t fixed = rm.size();
    for (std::size_t start = 0; start < ls.out.size();) {
        std::size_t end = ls.out.find('\0', start);
        if (end == std::string::npos) end = ls.out.size();
        std::string path = ls.out.substr(start, end - start);
        start = end + 1;
        if (files::is_temp_name(files::str(files::path(path).filename()))) rm.push_back(path);
    }
    if (rm.size() == fixed) return std::nullopt;
    Ran r = git.run(rm, env, OTHER_LIMIT, cwd);
    if (!r.ok()) return failure(failed, r.err);
    return std::nullopt;
}

fs::path fresh_index(const projects::Project& project, std::string_view name) {
    fs::create_directories(project.cache());
    fs::path index = project.cache() / files::path(name);
    std::error_code ec;
    fs::remove(index, ec);
    fs::remove(index.string() + ".lock", ec);
    return index;
}

velkin::json push_site(const Git& git, const projects::Project& project, const std::vector<std::string>& ids,
                       const Target& t, const std::string& git_dir) {
    std::string ref = "refs/heads/" + t.branch;
    auto tip = remote_tip(git, t.remote, ref);
    if (auto* f = std::get_if<velkin::json>(&tip)) return *f;
    std::string remote_head = std::get<std::string>(tip);
    if (auto f = fetch_tip(git, t.remote, ref, remote_head)) return *f;

    // The site's tree from the built-sites folder alone, ignore rules of
    // any kind set aside: readers get the site exactly as built.
    fs::path index = fresh_index(project, SITE_INDEX);
    fs::path out = files::absolute(project.out());
    std::vector<std::string> env = {"GIT_INDEX_FILE=" + index.string(), "GIT_WORK_TREE=" + out.string(),
                                    "GIT_DIR=" + git_dir};
    if (!ids.empty()) {
        std::vector<std::string> add = {"add", "-A", "--force", "--"};
        add.insert(add.end(), ids.begin(), ids.end());
        Ran a = git.run(add, env, OTHER_LIMIT, out);
        if (!a.ok()) return failure(or_text(a.err, "Не удалось подготовить сайт"), a.err);
        if (auto f = drop_temp_files(git, env, out, "Не удалось подготовить сайт")) return *f;
    }
    Ran w = git.run({"write-tree"}, env, OTHER_LIMIT, out);
    if (!w.ok()) return failure(or_text(w.err, "Не удалось собрать дерево файлов"), w.err);

    velkin::json result = commit_and_push(git, t, remote_head, w.out);
    if (result["ok"] == true && !result.contains("nothing")) {
        Ran ls = git.run({"ls-tree", "-r", "--name-only", "-z", result["commit"].get<std::string>()});
        int files = 0;
        bool in_name = false;
        for (char c : ls.out) {
            if (c == '\0') in_name = false;
            else if (!in_name) in_name = true, ++files;
        }
        result["files"] = files;
    }
    result.erase("commit");
    return result;
}

velkin::json push_sources(const Git& git, const projects::Project& project, const Target& t) {
    std::string ref = "refs/heads/" + t.branch;
    auto tip = remote_tip(git, t.remote, ref);
    if (auto* f = std::get_if<velkin::json>(&tip)) return *f;
    std::string remote_head = std::get<std::string>(tip);
    if (auto f = fetch_tip(git, t.remote, ref, remote_head)) return *f;
    std::string base = remote_head.empty() ? local_tip(git, ref) : remote_head;

    // The branch's own files, with the project's sources of today laid over
    // them; whatever the writer has staged elsewhere stays out.
    fs::path index = fresh_index(project, SOURCES_INDEX);
    std::vector<std::string> env = {"GIT_INDEX_FILE=" + index.string()};
    if (!base.empty()) {
        Ran r = git.run({"read-tree", base}, env);
        if (!r.ok()) return failure("Не удалось подготовить исходники", r.err);
    }
    std::vector<std::string> paths;
    std::error_code ec;
    if (fs::is_directory(project.documents_dir(), ec)) paths.push_back(std::string(projects::DOCUMENTS_DIR));
    if (files::inside(project.images(), project.root) && fs::is_directory(project.images(), ec))
        paths.push_back(files::absolute(project.images()).lexically_relative(project.root).generic_string());
    if (fs::is_regular_file(project.config_path(), ec)) paths.push_back(project.config_path().filename().string());
    if (fs::is_regular_file(project.icons_file(), ec)) paths.push_back(std::string(projects::ICONS_FILE));
    // The pages include the fragments and start from the templates: sources without them do not build.
    for (const char* shared : {"fragments", "templates"})
        if (fs::is_directory(project.root / shared, ec)) paths.push_back(shared);
    if (!paths.empty()) {
        std::vector<std::string> add = {"add", "-A", "--"};
        add.insert(add.end(), paths.begin(), paths.end());
        Ran a = git.run(add, env);
        if (!a.ok()) return failure("Не удалось подготовить исходники", a.err);
        if (auto f = drop_temp_files(git, env, project.root, "Не удалось подготовить исходники")) return *f;
    }
    Ran w = git.run({"write-tree"}, env);
    if (!w.ok()) return failure("Не удалось подготовить исходники", w.err);
    velkin::json result = commit_and_push(git, t, remote_head, w.out);
    result.erase("commit");
    if (result["ok"] == false) result.erase("pushed");
    return result;
}

}  // namespace

std::string friendly_git_error(std::string_view text) {
    std::string t = utf8::to_lower(utf8::trim(text));
    auto has = [&](std::initializer_list<std::string_view> words) {
        for (auto w : words)
            if (t.find(w) != std::string::npos) return true;
        return false;
    };
    // A hook's refusal also says "rejected", and a missing repository "could
    // not read"; each has a message of its own, or the writer is sent to
    // update the project or to ask for access for nothing.
    if (has({"hook declined", "declined"})) return DECLINED;
    if (has({"no space left on device", "disk quota exceeded"})) return NO_SPACE;
    if (has({"does not appear to be a git repository", "repository not found"}))
        return NOT_FOUND;
    if (has({"authentication", "denied", "could not read", "permission"})) return NEED_ACCESS;
    if (has({"could not resolve host", "network", "timed out"})) return NO_NETWORK;
    if (has({"non-fast-forward", "rejected"})) return BEHIND;
    std::string own = without_credentials(utf8::trim(text));
    return own.empty() ? "Не удалось отправить" : own;
}

bool git_available(const projects::Project& project) {
    Git git(project.root);
    try {
        return git.run({"rev-parse", "--git-dir"}, {}, AVAILABLE_LIMIT).ok();
    } catch (const process::TimedOut&) {
        return false;
    }
}

void check_settings(const velkin::json& values) {
    if (!values.is_object()) return;
    velkin::json probe = DEFAULT_CONFIG;
    for (const auto& [k, v] : values.items())
        if (probe.contains(k)) probe[k] = v;
    if (values.contains("keepSources") && !values["keepSources"].is_boolean()) throw Conflict(BAD_KEEP);
    // The pair of branches counts only when sources are published at all.
    if (!probe["keepSources"].is_boolean()) probe["keepSources"] = false;
    auto s = read_settings(probe);
    if (auto* refusal = std::get_if<std::string>(&s)) throw Conflict(*refusal);
}

velkin::json git_publish(const projects::Project& project, const std::vector<std::string>& ids,
                         std::string_view message, const velkin::json& cfg) {
    // Stages:
    //   1. the settings checked before git runs;
    //   2. git present and the project in a repository;
    //   3. the sites built;
    //   4. the site branch is neither checked out nor the sources' branch,
    //      and the remote exists;
    //   5. the site pushed; 6. the sources pushed when asked, whatever 5 gave.
    auto settings = read_settings(cfg);
    if (auto* refusal = std::get_if<std::string>(&settings)) {
        velkin::json f = failure(*refusal);
        f["what"] = "site";
        return f;
    }
    const Settings& s = std::get<Settings>(settings);
    auto site_failure = [](velkin::json f) {
        f["what"] = "site";
        return f;
    };

    if (!git_available(project)) return site_failure(failure(NOT_CONNECTED));
    Git git(project.root);
    if (auto refusal = foreign_settings(git)) return site_failure(*refusal);
    std::error_code ec;
    if (!fs::is_directory(project.out(), ec)) return site_failure(failure(std::string(NOT_BUILT)));

    std::string git_dir = git.run({"rev-parse", "--absolute-git-dir"}).out;
    std::string head_ref = git.run({"symbolic-ref", "-q", "HEAD"}).out;
    if (head_ref == "refs/heads/" + s.branch) return site_failure(failure(SITE_ON_WORK_BRANCH));
    Ran remotes = git.run({"remote"});
    bool named = false;
    for (std::size_t start = 0; start <= remotes.out.size();) {
        std::size_t end = remotes.out.find('\n', start);
        if (end == std::string::npos) end = remotes.out.size();
        named = named || remotes.out.substr(start, end - start) == s.remote;
        start = end + 1;
    }
    // An address or a path may stand in place of a remote's name.
    bool address = s.remote.find('/') != std::string::npos || s.remote.find(':') != std::string::npos;
    if (!named && !address) return site_failure(failure(no_remote(s.remote), remotes.err));
    if (auto refusal = foreign_transport(git, s.remote, named)) return site_failure(*refusal);
    git.batch_ssh();
    git.identity();

    std::string full = trimmed(s.prefix + " " + trimmed(message));
    Target site{s.remote, s.branch, full, s.author, head_ref};
    velkin::json result = push_site(git, project, ids, site, git_dir);
    velkin::json ordered = {{"ok", result["ok"]}, {"what", "site"}};
    for (const auto& [k, v] : result.items())
        if (k != "ok") ordered[k] = v;
    if (s.keep_sources) ordered["sources"] = push_sources(git, project, {s.remote, s.source_branch, full, s.author, head_ref});
    return ordered;
}

}  // namespace velkin::publish
