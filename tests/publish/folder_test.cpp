// Delivery to a folder: the checks that refuse a folder, the mirror that
// leaves exactly the sites and the marker, and that no write or deletion
// ever goes through a link or past the chosen folder.
#include <gtest/gtest.h>
#ifndef _WIN32  // a small full disk is a tmpfs the test mounts: Linux's
#include <sys/mount.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fstream>
#include <set>

#include "tests/support/home.h"
#include "velkin/publish/publish.h"
#include "velkin/util/files.h"

namespace fs = std::filesystem;
using namespace velkin;
using velkin::files::read;
using velkin::files::write_whole;
using velkin::testing::conflict_of;
using velkin::testing::Home;

namespace {

const std::string NO_FOLDER = "Не указана папка, куда выкладывать документацию";
const std::string RELATIVE = "Укажите полный путь к папке, а не относительный";
const std::string TOO_GENERAL =
    "Эта папка слишком общая. Заведите отдельную папку только для документации, например «Документы/Сайт "
    "руководства».";
const std::string IN_PROJECT = "Папка публикации не может находиться внутри проекта документации";
const std::string IS_FILE = "По этому пути лежит файл, а не папка";
const std::string NOT_OURS =
    "Папка не пустая, и её содержимое не похоже на документацию. Выберите пустую или новую папку: Velkin "
    "распоряжается ею целиком и удаляет из неё лишние файлы";

// A project in HOME/work/p with its site built.
struct Built {
    Home home;
    std::lock_guard<std::recursive_mutex> guard{projects::LOCK};
    projects::Project project = projects::Project::create(home.dir.path / "work" / "p", "Продукт");
    std::vector<std::string> ids;
    explicit Built(bool build = true) {
        projects::open_project(project.root);
        if (build) {
            auto r = publish::run_build();
            if (!r.ok) throw std::runtime_error(r.log);
            ids = publish::delivered_documents(project);
        }
    }
    json publish(const fs::path& target) { return publish::publish_to_folder(target.string(), project, ids); }
};

// Every file and folder under `root`, relative, links listed as such.
std::set<std::string> listing(const fs::path& root) {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = it->path().lexically_relative(root).generic_string();
        out.insert(it->is_symlink() ? rel + "@" : it->is_directory() ? rel + "/" : rel);
    }
    return out;
}

std::set<std::string> site_listing(const Built& b) {
    std::set<std::string> out;
    for (const auto& id : b.ids) {
        out.insert(id + "/");
        for (const auto& e : listing(b.project.out() / id)) out.insert(id + "/" + e);
    }
    return out;
}

}  // namespace

// The checks in their order: each refused folder with its text, and the
// folders that are accepted (new, empty, marked, inside a general folder).
TEST(FolderCheck, RefusalsAndAcceptedFolders) {
    Built b(false);
    fs::path home = b.home.dir.path;
    fs::create_directories(home / "Documents");
    fs::create_directories(home / "busy");
    write_whole(home / "busy" / "x.txt", "x");
    write_whole(home / "afile", "x");
    fs::create_directories(home / "marked");
    write_whole(home / "marked" / "old.html", "x");
    write_whole(home / "marked" / ".velkin-site", "x");
    fs::create_directories(home / "empty");
    fs::create_directories(home / "fake");
    fs::create_directory_symlink(home / "marked", home / "fake" / ".velkin-site");
    fs::create_directory_symlink(b.project.root, home / "link-to-project");

    struct Case {
        std::string typed, refusal;
    } cases[] = {
        {"", NO_FOLDER},
        {"  \t", NO_FOLDER},
        {"site", RELATIVE},
        {"./site", RELATIVE},
        {home.string(), TOO_GENERAL},
        {"~", TOO_GENERAL},
        {(home / "Documents").string(), TOO_GENERAL},
        {(home / "Documents" / ".." / "Documents").string(), TOO_GENERAL},
        {"/", TOO_GENERAL},
        {"/etc", TOO_GENERAL},
        {b.project.root.string(), IN_PROJECT},
        {(b.project.root / "dist").string(), IN_PROJECT},
        {(b.project.root / "documents" / "x").string(), IN_PROJECT},
        {(b.project.root / "source" / "img" / "new").string(), IN_PROJECT},
        {(home / "link-to-project" / "site").string(), IN_PROJECT},
        {(home / "work").string(), IN_PROJECT},  // holds the project
        {(home / "afile").string(), IS_FILE},
        {(home / "busy").string(), NOT_OURS},
        {(home / "fake").string(), NOT_OURS},  // a marker that is a link is none
        {(home / "Documents" / "Site").string(), ""},
        {"~/new-site", ""},
        {(home / "empty").string(), ""},
        {(home / "marked").string(), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(conflict_of([&] { publish::check_site_folder(c.typed, b.project); }), c.refusal) << c.typed;
    EXPECT_EQ(publish::check_site_folder("~/new-site", b.project), home / "new-site");
    EXPECT_FALSE(fs::exists(home / "new-site"));
}

// Built sites kept outside the project: a folder inside them, or one that
// holds them, is refused as well.
TEST(FolderCheck, BuiltSitesElsewhereAreGuarded) {
    Built b(false);
    fs::path out = b.home.dir.path / "builds" / "dist";
    write_whole(b.project.config_path(), read(b.project.config_path()) + "out: " + out.string() + "\n");
    auto p = projects::Project::load(b.project.root);
    EXPECT_EQ(conflict_of([&] { publish::check_site_folder((out / "x").string(), p); }), IN_PROJECT);
    EXPECT_EQ(conflict_of([&] { publish::check_site_folder((b.home.dir.path / "builds").string(), p); }), IN_PROJECT);
}

// First publication: exactly the sites plus the marker; a second one with
// nothing changed copies and removes nothing but renews the marker.
TEST(FolderPublish, MirrorIsExactAndCheapTheSecondTime) {
    Built b;
    ASSERT_FALSE(b.ids.empty());
    fs::path target = b.home.dir.path / "site";
    json r = b.publish(target);
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    std::set<std::string> expected = site_listing(b);
    expected.insert(".velkin-site");
    EXPECT_EQ(listing(target), expected);
    std::size_t files = 0;
    for (const auto& e : expected) files += e.back() != '/' && e != ".velkin-site";
    EXPECT_EQ(r["written"], files);
    EXPECT_EQ(r["removed"], 0);
    EXPECT_EQ(r["folder"], target.string());
    EXPECT_EQ(r["entry"], (target / b.ids.front() / "index.html").string());
    fs::path page = b.project.out() / b.ids.front() / "index.html";
    EXPECT_EQ(read(target / b.ids.front() / "index.html"), read(page));
    EXPECT_EQ(fs::last_write_time(target / b.ids.front() / "index.html"), fs::last_write_time(page));
    std::string marker = read(target / ".velkin-site");
    EXPECT_EQ(marker.rfind("Здесь лежит документация «Продукт», её выкладывает Velkin.\n"
                           "Файлы в этой папке заменяются при каждой публикации.\nОбновлено: ",
                           0),
              0u)
        << marker;

    write_whole(target / ".velkin-site", "old marker");
    json again = b.publish(target);
    EXPECT_EQ(again["written"], 0);
    EXPECT_EQ(again["removed"], 0);
    EXPECT_NE(read(target / ".velkin-site"), "old marker");
}

// Files planted in a marked folder go at the next publication, folders left
// empty with them; a file of equal size but other bytes is copied again.
// Without the marker the same folder is refused and keeps everything.
TEST(FolderPublish, LeftoversGoOnlyFromAMarkedFolder) {
    Built b;
    fs::path target = b.home.dir.path / "site";
    ASSERT_TRUE(b.publish(target)["ok"].get<bool>());
    std::string id = b.ids.front();
    write_whole(target / "stray.txt", "x");
    write_whole(target / id / "old" / "page.html", "x");
    std::string index = read(target / id / "index.html");
    std::string changed = index;
    changed[changed.size() / 2] = changed[changed.size() / 2] == 'x' ? 'y' : 'x';
    write_whole(target / id / "index.html", changed);
    // A staging folder of a build that stopped is no site to deliver.
    write_whole(b.project.out() / (id + ".building") / "index.html", "draft");

    json r = b.publish(target);
    EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["written"], 1);
    EXPECT_EQ(r["removed"], 3);  // two files and the folder "old"
    EXPECT_EQ(read(target / id / "index.html"), index);
    EXPECT_FALSE(fs::exists(target / "stray.txt"));
    EXPECT_FALSE(fs::exists(target / id / "old"));
    EXPECT_FALSE(fs::exists(target / (id + ".building")));

    fs::remove(target / ".velkin-site");
    write_whole(target / "stray.txt", "x");
    // A refused folder is a failed delivery, as every expected failure is.
    json refused = b.publish(target);
    EXPECT_EQ(refused, json({{"ok", false}, {"error", NOT_OURS}}));
    EXPECT_TRUE(fs::exists(target / "stray.txt"));
}

// Links planted in the target are removed as links: nothing behind them is
// deleted or written to, and a link where the site has a folder becomes a
// real folder. A repository at the top of the folder is kept.
TEST(FolderPublish, LinksAreNeverFollowed) {
    Built b;
    fs::path target = b.home.dir.path / "site";
    ASSERT_TRUE(b.publish(target)["ok"].get<bool>());
    std::string id = b.ids.front();
    fs::path outside = b.home.dir.path / "shared-drive";
    write_whole(outside / "precious.txt", "keep me");
    fs::create_directory_symlink(outside, target / "drive");
    fs::create_symlink(outside / "precious.txt", target / id / "precious.txt");
    fs::remove_all(target / id / "assets");
    fs::create_directory_symlink(outside, target / id / "assets");
    write_whole(target / ".git" / "HEAD", "ref: refs/heads/main\n");

    json r = b.publish(target);
    EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(listing(outside), (std::set<std::string>{"precious.txt"}));
    EXPECT_EQ(read(outside / "precious.txt"), "keep me");
    EXPECT_FALSE(fs::exists(fs::symlink_status(target / "drive")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(target / id / "precious.txt")));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(target / id / "assets")));
    EXPECT_EQ(listing(target / id), listing(b.project.out() / id));
    EXPECT_EQ(read(target / ".git" / "HEAD"), "ref: refs/heads/main\n");
}

// Nothing built: a failed delivery that does not create the folder.
TEST(FolderPublish, NothingBuiltTouchesNothing) {
    Built b(false);
    fs::path target = b.home.dir.path / "site";
    json r = b.publish(target);
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["error"], "Сайт ещё не собран");
    EXPECT_FALSE(fs::exists(target));
}

// A stale file that cannot be deleted makes the delivery fail with their
// number, so the publication is not recorded as done.
TEST(FolderPublish, UndeletableLeftoverFailsTheDelivery) {
#ifdef _WIN32
    GTEST_SKIP() << "folder permissions are Windows' access lists, not modes";
#else
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
#endif
    Built b;
    fs::path target = b.home.dir.path / "site";
    ASSERT_TRUE(b.publish(target)["ok"].get<bool>());
    write_whole(target / "locked" / "old.html", "x");
    fs::permissions(target / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    json r = b.publish(target);
    fs::permissions(target / "locked", fs::perms::owner_all);
    EXPECT_EQ(r["ok"], false) << r.dump();
    EXPECT_NE(r["error"].get<std::string>().find("(1)"), std::string::npos) << r.dump();
    EXPECT_TRUE(fs::exists(target / "locked" / "old.html"));
}

#ifndef _WIN32
// The readers' folder on a full disk: the delivery fails with the one
// sentence (no exception), and once there is room the same one delivers.
TEST(FolderPublish, AFullDiskIsAFailedDelivery) {
    Built b;
    fs::path disk = b.home.dir.path / "disk";
    fs::create_directories(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=8m") != 0)
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    {
        std::ofstream filler(disk / "filler", std::ios::binary);
        std::string chunk(4096, 'x');
        while (filler.write(chunk.data(), static_cast<std::streamsize>(chunk.size()))) filler.flush();
    }
    json r = b.publish(disk / "site");
    EXPECT_EQ(r["ok"], false) << r.dump();
    std::string error = r.value("error", "");
    EXPECT_EQ(error.rfind("На диске не осталось места: не удалось записать «", 0), 0u) << error;
    fs::remove(disk / "filler");
    EXPECT_EQ(b.publish(disk / "site")["ok"], true);
}
#endif
