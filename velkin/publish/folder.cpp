// Delivery to a folder the writer chose. The folder is checked first, because
// the program takes charge of it whole; then the built sites are mirrored in
// (copy everything first, delete leftovers last), never writing or deleting
// through a link, and the marker file names it as a publication folder.
// REQUIRES: workspace LOCK held by the caller (the editor's request scope).
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>
#include <unordered_set>

#include "velkin/publish/publish.h"
#include "velkin/util/conflict.h"
#include "velkin/util/contained.h"
#include "velkin/util/files.h"
#include "velkin/util/time.h"
#include "velkin/util/utf8.h"

namespace velkin::publish {

namespace {

constexpr const char* NO_FOLDER = "Не указана папка, куда выкладывать документацию";
constexpr const char* RELATIVE = "Укажите полный путь к папке, а не относительный";
constexpr const char* TOO_GENERAL =
    "Эта папка слишком общая. Заведите отдельную папку только для документации, например «Документы/Сайт "
    "руководства».";
constexpr const char* IN_PROJECT = "Папка публикации не может находиться внутри проекта документации";
constexpr const char* IS_FILE = "По этому пути лежит файл, а не папка";
constexpr const char* NOT_OURS =
    "Папка не пустая, и её содержимое не похоже на документацию. Выберите пустую или новую папку: Velkin "
    "распоряжается ею целиком и удаляет из неё лишние файлы";

// Prefix of the temporary name a changed file is written under before it
// replaces the old one, so a reader never sees half a file.
constexpr std::string_view TEMP_PREFIX = ".velkin-new-";

std::string two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

std::string marker_time() {
    std::tm tm = timefmt::local(std::time(nullptr));
    return two(tm.tm_mday) + "." + two(tm.tm_mon + 1) + "." + std::to_string(tm.tm_year + 1900) + " " +
           two(tm.tm_hour) + ":" + two(tm.tm_min);
}

std::string marker_text(const projects::Project& project, bool finished) {
    std::string text = "Здесь лежит документация «" + project.title() +
                       "», её выкладывает Velkin.\nФайлы в этой папке заменяются при каждой публикации.\n";
    if (finished) return text + "Обновлено: " + marker_time() + "\n";
    return text + "Публикация не закончена: началась " + marker_time() +
           ", и часть файлов в папке может быть от прежней публикации.\n";
}

// The folders too general to be handed over whole, resolved; only those
// that exist count.
std::vector<fs::path> forbidden_folders() {
    fs::path home = files::home();
    std::vector<fs::path> names = {home, home.parent_path()};
    for (const char* sub : {"Desktop", "Documents", "Downloads", "Music", "Pictures"}) names.push_back(home / sub);
    for (auto& f : files::system_folders()) names.push_back(std::move(f));
    std::vector<fs::path> out;
    for (const auto& n : names) {
        std::error_code ec;
        if (fs::is_directory(n, ec)) out.push_back(files::absolute(n));
    }
    return out;
}


}  // namespace

std::vector<std::string> delivered_documents(const projects::Project& project) {
    std::vector<std::string> ids;
    for (const auto& d : project.documents()) {
        std::error_code ec;
        if (d.is_ready() && fs::is_directory(fs::symlink_status(d.out(), ec))) ids.push_back(d.id);
    }
    return ids;
}

bool same_file(const fs::path& source, const fs::path& target) {
    auto b = files::lstat(target);
    if (b.type != files::Stat::Type::file) return false;
    auto a = files::stat(source);
    if (!a.exists() || a.size != b.size) return false;
    // A copy carries its source's modification time to the nanosecond; a
    // file edited since, or built anew, has another. Equal times spare
    // reading both files, as most of an unchanged publication is.
    if (a.mtime_ns == b.mtime_ns) return true;
    return files::same_bytes(source, target);
}

fs::path check_site_folder(std::string_view typed, const projects::Project& project) {
    std::string text(utf8::trim(typed));
    // 1-2. A folder is named, and by its full path.
    if (text.empty()) throw Conflict(NO_FOLDER);
    if (text == "~" || text.rfind("~/", 0) == 0 || text.rfind("~\\", 0) == 0)
        text = files::str(files::home()) + text.substr(1);
    if (!files::path(text).is_absolute()) throw Conflict(RELATIVE);
    // 3. An existing path fully resolved, a new one through its parent.
    fs::path target = files::absolute(files::path(text));
    // 4. Never a folder as general as the home, one of its standard folders
    // or a system folder.
    for (const auto& f : forbidden_folders())
        if (files::within(target, f) && files::within(f, target)) throw Conflict(TOO_GENERAL);
    // 5. Inside the project, and the other way round: a folder that holds the
    // project, its images or its built sites would have them swept away, and
    // one inside the built sites would be copied into itself.
    for (const fs::path& own : {project.root, project.documents_dir(), project.images()})
        if (files::inside(target, own)) throw Conflict(IN_PROJECT);
    for (const fs::path& own : {project.root, project.images(), project.out()})
        if (files::inside(own, target)) throw Conflict(IN_PROJECT);
    if (files::inside(target, project.out())) throw Conflict(IN_PROJECT);
    // 6. An existing folder is empty or an earlier publication.
    std::error_code ec;
    auto st = fs::symlink_status(target, ec);
    if (fs::exists(st)) {
        if (!fs::is_directory(st)) throw Conflict(IS_FILE);
        bool empty = fs::directory_iterator(target, ec) == fs::directory_iterator();
        if (ec) empty = false;
        if (!empty && !fs::is_regular_file(fs::symlink_status(target / files::path(SITE_MARKER), ec)))
            throw Conflict(NOT_OURS);
    }
    return target;
}

namespace {

// Stages 3 to 6 of publish_to_folder into the checked target.
velkin::json mirror(const fs::path& target, const projects::Project& project, const std::vector<std::string>& ids) {
    std::error_code ec;
    fs::path out = project.out();
    fs::create_directories(target);
    fs::path marker = target / files::path(SITE_MARKER);
    // Not flushed to disk: a flush would wait for every file copied before it,
    // and a marker lost in a crash is only a marker written again next time.
    files::write_whole(marker, marker_text(project, false), false);

    std::unordered_set<std::string> keep;
    int written = 0;
    for (const auto& id : ids) {
        fs::path from = out / id;
        if (!fs::is_directory(fs::symlink_status(from, ec))) continue;
        files::make_folder(target / files::path(id));
        keep.insert(id);
        for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
            fs::path rel = it->path().lexically_relative(from);
            fs::path to = target / files::path(id) / rel;
            auto kind = it->symlink_status().type();
            // A write still in flight, or one a crash cut short, is no part of the site.
            if (kind == fs::file_type::regular && files::is_temp_name(it->path().filename().string())) continue;
            if (kind == fs::file_type::directory) {
                files::make_folder(to);
            } else if (kind == fs::file_type::regular) {
                auto st = files::lstat(to);
                bool exists = st.exists();
                if (st.type == files::Stat::Type::folder) {
                    fs::remove_all(to);
                    exists = false;
                } else if (exists && st.type != files::Stat::Type::file) {
                    if (auto e = files::remove_entry(to, false)) throw fs::filesystem_error("unlink", to, e);
                    exists = false;
                }
                if (!exists || !same_file(it->path(), to)) {
                    files::copy_file(it->path(), to,
                                     exists ? to.parent_path() / files::path(std::string(TEMP_PREFIX) + files::str(to.filename()))
                                            : fs::path());
                    ++written;
                }
            } else {
                continue;  // the builder writes no links or devices; none is delivered
            }
            keep.insert(files::generic(files::path(id) / rel));
        }
    }

    struct Stale {
        fs::path path;
        std::size_t depth;
        bool folder;
    };
    std::vector<Stale> stale;
    for (auto it = fs::recursive_directory_iterator(target); it != fs::recursive_directory_iterator(); ++it) {
        fs::path rel = it->path().lexically_relative(target);
        std::string key = files::generic(rel);
        bool top = it.depth() == 0;
        // A repository someone made in the folder to push the site by hand
        // holds their history; it is no leftover of an earlier publication.
        if (top && (key == SITE_MARKER || key == ".git")) {
            it.disable_recursion_pending();
            continue;
        }
        if (keep.count(key)) continue;
        bool folder = it->symlink_status().type() == fs::file_type::directory;
        stale.push_back({it->path(), static_cast<std::size_t>(std::distance(rel.begin(), rel.end())), folder});
    }
    std::stable_sort(stale.begin(), stale.end(), [](const Stale& a, const Stale& b) { return a.depth > b.depth; });
    int removed = 0, failed = 0;
    for (const auto& s : stale) {
        auto e = files::remove_entry(s.path, s.folder);
        if (!e) {
            ++removed;
        } else if (!(s.folder && e == std::errc::directory_not_empty)) {
            // A folder left because something in it could not go is counted
            // once, for that something.
            ++failed;
        }
    }

    files::write_whole(marker, marker_text(project, true), false);
    velkin::json result = {{"ok", failed == 0},
                           {"folder", files::str(target)},
                           {"written", written},
                           {"removed", removed},
                           {"entry", files::str(ids.empty() ? target / "index.html" : target / ids.front() / "index.html")}};
    if (failed)
        result["error"] = "Не удалось удалить из папки публикации старые файлы (" + std::to_string(failed) +
                          "): читатели могут их видеть. Проверьте права на папку и опубликуйте снова.";
    return result;
}

}  // namespace

velkin::json publish_to_folder(std::string_view typed, const projects::Project& project,
                               const std::vector<std::string>& ids) {
    // Stages:
    //   1. nothing built: a failed delivery, the target untouched;
    //   2. the target checked (a refusal is a failed delivery);
    //   3. the marker says a publication is under way;
    //   4. every file of the sites copied unless the same bytes are there;
    //   5. everything else deleted, deepest first, links as links;
    //   6. the marker rewritten with the time.
    std::error_code ec;
    fs::path out = project.out();
    if (!fs::is_directory(out, ec)) return {{"ok", false}, {"error", NOT_BUILT}};
    fs::path target;
    try {
        target = check_site_folder(typed, project);
    } catch (const Conflict& refusal) {
        return {{"ok", false}, {"error", refusal.what()}};
    }
    try {
        return mirror(target, project, ids);
    } catch (const std::exception& e) {
        // A full disk where the readers' folder lies is a delivery that
        // failed; every file copied so far is whole (replaced by a rename).
        if (auto full = files::out_of_space(e)) return {{"ok", false}, {"folder", files::str(target)}, {"error", *full}};
        throw;
    }
}

}  // namespace velkin::publish
