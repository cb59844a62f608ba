// The build download (streamed to a .part file while hashed, named finally
// only once its SHA-256 matched the signed manifest), and installing and
// rolling back by a detached script that acts after this program has quit.
// Everything that can be asked before the program closes is asked here: a
// refusal found by the script would reach the writer only as a note.
#include <openssl/evp.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <system_error>
#include <thread>

#include "velkin/update/update.h"
#include "velkin/util/files.h"
#include "velkin/util/process.h"
#include "velkin/util/system.h"
#include "velkin/util/time.h"
#include "velkin/util/utf8.h"

extern char** environ;

namespace velkin::update {

namespace {

constexpr const char* SCRIPT_INSTALL = "поставить.sh";
constexpr const char* SCRIPT_WINDOWS = "postavit.bat";
constexpr const char* SCRIPT_ROLLBACK = "вернуть.sh";

// What an installed program folder on Linux may hold at its top: the shape
// `cmake --install` gives a prefix of its own. A prefix shared with other
// programs (/usr, /usr/local) belongs to the system's package manager.
const std::set<std::string> OWN_TOP = {"bin", "share", "lib", "lib64", "libexec"};

// On the last branch the name is whatever current_platform() has before its first '-':
// "linux-x86_64" gives "linux". With no '-' find() returns npos and substr() keeps the whole
// string, so can_install() still gets a name to refuse.
std::string system_name() {
#if defined(__APPLE__)
    return "darwin";
#elif defined(_WIN32)
    return "win32";
#else
    std::string p = current_platform();
    return p.substr(0, p.find('-'));
#endif
}

fs::path executable() { return files::program_file().value_or(fs::path()); }

bool writable(const fs::path& dir) { return files::writable_folder(dir); }

// A non-zero result is taken as an errno code and thrown with its system message. The text names
// the last argument, which in each call here is the script's path, so argv must not be empty.
void spawn_detached(const std::vector<std::string>& argv) {
    if (int rc = process::spawn_detached(argv))
        throw std::system_error(rc, std::generic_category(), "Не удалось запустить " + argv.back());
}

// The mode is set outright to 0755 after the write, so the umask has no say in it. Either step may
// throw, and then the script is not started.
void write_script(const fs::path& path, const std::string& text) {
    files::write_whole(path, text);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

// Rebuilds the text from three parsed numbers, so nothing else written in v survives. Blank input
// returns "" before parse_version() is asked.
std::string canonical_version(const std::string& v) {
    if (utf8::trim(v).empty()) return "";
    Version p = parse_version(v);
    return std::to_string(p.major) + "." + std::to_string(p.minor) + "." + std::to_string(p.patch);
}

}  // namespace

// ---------------------------------------------------------------- download

fs::path download(const Feed& feed, const json& manifest, const fs::path& into, const Progress& progress,
                  const Stop& stop) {
    std::string platform = current_platform();
    json entry;
    if (manifest.contains("platforms") && manifest["platforms"].is_object() && manifest["platforms"].contains(platform))
        entry = manifest["platforms"][platform];
    if (!entry.is_object() || entry.empty()) throw fail("platform", "Для " + platform + " сборки этой версии нет");
    std::string want = entry.contains("sha256") && entry["sha256"].is_string() ? entry["sha256"].get<std::string>() : "";
    for (auto& c : want)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (want.size() != 64 || want.find_first_not_of("0123456789abcdef") != std::string::npos)
        throw fail("server", "В описании версии нет отпечатка сборки");
    std::string url = build_url(feed_url(feed), entry);
    std::string name = build_name(entry);
    // The signed size bounds what the server may send: more bytes than the
    // maker announced can never be the build.
    std::uint64_t limit = MAX_BUILD;
    if (entry.contains("size") && entry["size"].is_number_unsigned()) {
        std::uint64_t size = entry["size"].get<std::uint64_t>();
        if (size > 0 && size < limit) limit = size;
    }

    fs::create_directories(into);
    fs::path final_path = into / files::path(name);
    fs::path part = into / files::path(name + ".part");
    auto file = std::make_unique<files::Output>(part);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    auto sink = [&](const char* data, std::size_t n) {
        EVP_DigestUpdate(ctx.get(), data, n);
        file->write(data, n);
    };
    auto drop_part = [&] {
        file.reset();
        std::error_code ec;
        fs::remove(part, ec);
    };
    try {
        fetch(feed, url, limit, sink, progress, stop, false);
        unsigned char d[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        EVP_DigestFinal_ex(ctx.get(), d, &len);
        static const char* hex = "0123456789abcdef";
        std::string got;
        for (unsigned i = 0; i < len; ++i) {
            got += hex[d[i] >> 4];
            got += hex[d[i] & 15];
        }
        if (got != want) throw fail("fingerprint", "Скачанная сборка не совпала с отпечатком — файл не тот");
        file->finish();
        file.reset();
        fs::rename(part, final_path);
    } catch (...) {
        drop_part();
        throw;
    }
    return final_path;
}

// ---------------------------------------------------------------- paths

fs::path note_path(const fs::path& work) { return work / "не-встало.txt"; }
fs::path marker_path(const fs::path& work) { return work / "обновление.json"; }
// install() hands this path to its script as the place for the replaced version, and rollback()
// looks for it there, so both must go on taking it from here.
fs::path previous_build(const fs::path& work) {
#if defined(__APPLE__)
    return work / "Предыдущая версия.app";
#else
    return work / "Предыдущая версия";
#endif
}

// Returns the folder that stands for the whole program, or nullopt when the binary's surroundings
// don't look like an installation. can_install() and rollback() both refuse on nullopt.
std::optional<fs::path> installed_app() {
    fs::path exe = executable();
    if (exe.empty()) return std::nullopt;
#if defined(__APPLE__)
    // Climbs from the binary to the nearest enclosing .app folder. The root test is needed because
    // the parent of "/" is "/" itself, and the loop would never end.
    for (fs::path p = exe.parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path())
        if (utf8::trim(p.extension().string()) == ".app") return p;
    return std::nullopt;
#else
    // A build tree holds the CMake cache next to bin/; it is updated through git.
    fs::path bin = exe.parent_path();
    fs::path prefix = bin.parent_path();
    std::error_code ec;
    if (fs::exists(prefix / "CMakeCache.txt", ec)) return std::nullopt;
#if defined(_WIN32)
    return bin;
#else
    // Only a binary in a folder named bin counts: /opt/velkin/bin/velkin gives /opt/velkin.
    if (bin.filename() != "bin") return std::nullopt;
    return prefix;
#endif
#endif
}

// Changes nothing on disk. The text is the reason shown to the writer, empty when the answer is
// yes; install() throws it as a Conflict.
std::pair<bool, std::string> can_install() {
    auto app = installed_app();
    if (!app) return {false, "Программа запущена из исходников — обновляйтесь через git"};
    std::string system = system_name();
    if (system != "darwin" && system != "win32" && system != "linux")
        return {false, "Установка обновления для " + system + " пока не сделана"};
    // rfind() with position 0 is a "starts with" test. Mounted disk images appear under /Volumes.
    if (system == "darwin" && app->string().rfind("/Volumes/", 0) == 0)
        return {false, "Программа запущена из образа. Перетащите Velkin в «Программы» и обновляйтесь оттуда"};
    if (system == "linux") {
        std::error_code ec;
        // One unfamiliar name is enough to refuse: /usr, for instance, usually holds sbin, which
        // is not in OWN_TOP.
        for (const auto& e : fs::directory_iterator(*app, ec))
            if (!OWN_TOP.count(e.path().filename().string()))
                return {false, "Velkin поставлен в общую папку " + files::str(*app) +
                                   " — обновляйте его тем же способом, каким ставили"};
    }
    // The right to write is asked of the folder around the program, not of the program's own
    // folder.
    fs::path parent = app->parent_path();
    if (!writable(parent))
        return {false, "Нет прав на папку " + files::str(parent) +
                           ". Обновление ставится с правами администратора или из папки, куда вам можно писать"};
    return {true, ""};
}

std::string marker_text(const std::string& to, const std::string& from, const std::string& day) {
    json m = json::object();
    m["to"] = to;
    m["from"] = from;
    m["at"] = day;
    // One line, ", " between members and ": " inside them.
    std::string out = "{";
    bool first = true;
    // Members are joined by hand because dump() without indentation puts no spaces after ':' and
    // ','. One member comes out as "to": "1.3.0". The replace handler turns invalid UTF-8 into a
    // substitute character where dump() would otherwise throw.
    for (const auto& [k, v] : m.items()) {
        if (!first) out += ", ";
        first = false;
        out += json(k).dump() + ": " + v.dump(-1, ' ', false, json::error_handler_t::replace);
    }
    return out + "}";
}

// ---------------------------------------------------------------- install and rollback

json install(const fs::path& build, const fs::path& work, const std::string& version, const std::string& came_from,
             const std::string& digest, const std::vector<std::string>& relaunch) {
    auto [allowed, why] = can_install();
    if (!allowed) throw Conflict(why);
    std::error_code ec;
    if (!fs::is_regular_file(build, ec)) throw Conflict("Скачанной сборки нет на месте");
    // A signed but older build would take the writer back to a version with
    // known faults: only a higher version is ever installed.
    if (!version.empty() && !is_newer(version, came_from))
        throw Conflict("Скачанная сборка не новее работающей версии — ставить её незачем");
    fs::create_directories(work);
    fs::path app = *installed_app();
    ScriptArgs a;
    a.build = build;
    a.app = app;
    a.keep = previous_build(work);
    a.pid = sys::process_id();
    a.note = note_path(work);
    a.marker = marker_path(work);
    // The marker carries the version in its own digits only: no text from
    // the manifest reaches a script but the checked file name.
    a.marker_text = marker_text(canonical_version(version), came_from, timefmt::date_today());
    a.checksum = digest;
    a.relaunch = relaunch;
    fs::remove(note_path(work), ec);
    fs::remove(marker_path(work), ec);
    std::string system = system_name();
    json out = {{"ok", true}, {"restarting", true}, {"keep", files::str(a.keep)}};
    if (system == "darwin") {
        a.proc = app.stem().string();
        fs::path script = work / SCRIPT_INSTALL;
        write_script(script, script_macos(a));
        spawn_detached({"/bin/bash", script.string()});
    } else if (system == "win32") {
        // The script waits for and restarts the program by its own file name,
        // whatever the setup or the writer named it.
        fs::path exe = executable();
        if (!exe.empty()) {
            a.proc = files::str(exe.stem());
            a.exe = files::str(exe.filename());
        }
        fs::path script = work / SCRIPT_WINDOWS;
        write_script(script, script_windows(a));
        spawn_detached({"cmd", "/c", script.string()});
        out["keep"] = files::str(work / "предыдущей версии нет");
    } else {
        a.proc = "velkin";
        fs::path script = work / SCRIPT_INSTALL;
        write_script(script, script_linux(a));
        spawn_detached({"/bin/bash", script.string()});
    }
    return out;
}

json rollback(const fs::path& work, const std::vector<std::string>& relaunch) {
    std::string system = system_name();
    if (system != "darwin" && system != "linux") throw Conflict("Возврат прежней версии пока сделан только для macOS");
    std::error_code ec;
    if (!fs::is_directory(previous_build(work), ec)) throw Conflict("Прежней версии рядом нет");
    auto app = installed_app();
    if (!app) throw Conflict("Программа запущена из исходников");
    fs::path parent = app->parent_path();
    if (!writable(parent)) throw Conflict("Нет прав на папку " + files::str(parent));
    ScriptArgs a;
    a.app = *app;
    a.keep = previous_build(work);
    a.pid = sys::process_id();
    a.note = note_path(work);
    a.marker = marker_path(work);
    a.relaunch = relaunch;
    a.proc = system == "darwin" ? app->stem().string() : "velkin";
    fs::path script = work / SCRIPT_ROLLBACK;
    write_script(script, script_rollback(a, system == "linux"));
    spawn_detached({"/bin/bash", script.string()});
    return {{"ok", true}, {"restarting", true}};
}

}  // namespace velkin::update
