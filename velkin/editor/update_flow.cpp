// The update flow of the editor: check, background download, install and
// rollback on the writer's request, and the start-up steps that read what the
// replacement script left behind. No workspace lock: a download of many
// megabytes must never freeze the editing of pages. download_state's lock guards
// its fields and is never held while another lock is taken.
#include "velkin/editor/update_flow.h"


#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <typeinfo>

#include "velkin/editor/editor.h"
#include "velkin/editor/internal.h"
#include "velkin/projects/workspace.h"
#include "velkin/update/update.h"
#include "velkin/util/conflict.h"
#include "velkin/util/exceptions.h"
#include "velkin/util/files.h"
#include "velkin/util/system.h"
#include "velkin/util/time.h"
#include "velkin/util/utf8.h"

namespace velkin::editor {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long install and rollback wait for a running build, publication or
// save to finish before they refuse: the program must not end under it.
constexpr auto BUSY_WAIT = 5s;
// The answer leaves before the program closes.
constexpr auto CLOSE_DELAY = 1200ms;

// Check, download, install and rollback all refuse with this text while an install or rollback has
// been begun.
constexpr const char* ALREADY = "Обновление уже ставится";

// The background download and what it produced.
class Downloading {
  public:
    bool running() {
        std::lock_guard g(lock_);
        return running_;
    }
    // Takes all fields under one lock, so the answer never mixes two moments of the download.
    json state() {
        std::lock_guard g(lock_);
        return state_locked();
    }
    // Answers at once; the work goes on in its own thread, and the window follows it through
    // op_update_progress. A call while a download runs starts nothing and only reports that one.
    json start(const fs::path& dir) {
        {
            std::lock_guard g(lock_);
            if (!running_) {
                got_ = total_ = 0;
                file_ = error_ = reason_ = digest_ = version_ = "";
                soft_ = false;
                // A cancel may have been left set, even by a request made when nothing was
                // running. Without this the new download would see it at its first stop test.
                stop.store(false);
                running_ = true;
                // The thread is detached, so it must outlive nothing but the process: `this` is
                // the global download_state, and dir is captured by value.
                std::thread([this, dir] { run(dir); }).detach();
            }
        }
        // Called after the inner block has released lock_, because state() takes the same lock,
        // which is not recursive.
        return state();
    }
    void forget() {
        std::lock_guard g(lock_);
        file_ = digest_ = version_ = "";
    }
    // Compares and clears in one step, so a different build recorded in the meantime keeps its
    // entry.
    void forget_if(const std::string& name) {
        std::lock_guard g(lock_);
        if (file_ == name) file_ = digest_ = version_ = "";
    }
    // Records a build found on disk as if it had just been downloaded. A running download wins,
    // since it will write these fields itself when it ends. Clearing the old error matters:
    // state_locked() puts an error before a file.
    void adopt(const std::string& name, const std::string& digest, const std::string& version) {
        std::lock_guard g(lock_);
        if (running_) return;
        file_ = name;
        digest_ = digest;
        version_ = version;
        got_ = total_ = 0;
        error_ = reason_ = "";
        soft_ = false;
    }
    // Tests and sets under one lock, so of two requests arriving together only one gets true. The
    // flag stays set after a successful install or rollback, because the program is then about to
    // close; only a failure puts it back.
    bool begin_install() {
        std::lock_guard g(lock_);
        if (installing_) return false;
        installing_ = true;
        return true;
    }
    void end_install() {
        std::lock_guard g(lock_);
        installing_ = false;
    }
    bool installing() {
        std::lock_guard g(lock_);
        return installing_;
    }
    std::string file() {
        std::lock_guard g(lock_);
        return file_;
    }
    std::string digest() {
        std::lock_guard g(lock_);
        return digest_;
    }
    std::string version() {
        std::lock_guard g(lock_);
        return version_;
    }
    void reset() {
        std::lock_guard g(lock_);
        got_ = total_ = 0;
        file_ = error_ = reason_ = digest_ = version_ = "";
        soft_ = installing_ = false;
    }

    // Read by the download's stop test without the lock.
    std::atomic<bool> stop{false};

  private:
    // The caller holds lock_. The order of the tests decides the state: running wins over error,
    // error over a finished file. With nothing running, error_ empty and file_ set the answer is
    // "done"; with both empty it is "idle".
    json state_locked() const {
        std::string s = running_ ? "running" : !error_.empty() ? "error" : !file_.empty() ? "done" : "idle";
        return {{"state", s},         {"got", got_},       {"total", total_}, {"file", file_},
                {"error", error_},    {"reason", reason_}, {"soft", soft_}};
    }
    void run(const fs::path& dir);

    std::mutex lock_;
    bool running_ = false;
    std::uint64_t got_ = 0, total_ = 0;
    // file_ is a bare file name inside update_dir(), not a path; digest_ and version_ belong to
    // that file and are set and cleared together with it.
    std::string file_, digest_, version_, error_, reason_;
    bool soft_ = false;
    bool installing_ = false;
};

Downloading download_state;

// Reads, compares and writes the update settings as one step.
std::mutex SETTINGS;

// A missing or non-text value reads as "". It takes no lock itself: callers that decide on the
// value and then store hold SETTINGS around both, and SETTINGS is not recursive.
std::string setting(const char* key) {
    json s = projects::app_settings();
    return s.contains(key) && s[key].is_string() ? s[key].get<std::string>() : "";
}

void store(const json& values) { projects::save_app_settings(values); }

// Compares the parsed versions rather than the texts, so two spellings that parse alike count as
// the same version.
bool same_version(const std::string& a, const std::string& b) {
    return update::parse_version(a) == update::parse_version(b);
}

// The offered version must be above the running one and not below one the
// feed offered before: a server that serves an older, genuinely signed
// manifest must not take the writer back to a version with known faults.
void refuse_older(const std::string& offered) {
    if (!update::is_newer(offered, version()))
        throw update::fail("trust", "Сервер обновлений предложил версию " + offered + ", а она не новее " +
                                        version() + ". Скачивать её не стали.");
    std::lock_guard g(SETTINGS);
    std::string seen = setting("updateSeenVersion");
    // Example: running 1.4.0, once offered 1.6.0, now offered 1.5.0. The first test passes because
    // 1.5.0 is above 1.4.0; this one refuses because 1.6.0 was seen. With nothing seen yet only
    // the first test counts.
    if (!seen.empty() && update::is_newer(seen, offered))
        throw update::fail("trust", "Сервер обновлений предложил версию " + offered + ", хотя раньше предлагал " +
                                        seen + ". Скачивать её не стали.");
}

// The body of the download thread. It gathers its result in local variables and takes lock_ only
// for short moments, so progress can be asked for throughout. Every exception derived from
// std::exception is turned into the error fields, as nobody waits for this thread.
void Downloading::run(const fs::path& dir) {
    std::string file, digest, version_text, error, reason;
    bool soft = false;
    bool ok = false;
    try {
        update::Feed feed = update::built_in();
        // One reading of the manifest for the whole download: the version,
        // the file and its checksum all come from the same signed bytes.
        json manifest = update::read_manifest(feed);
        version_text = manifest["version"].is_string() ? manifest["version"].get<std::string>()
                                                       : dump_compact(manifest["version"]);
        // Done before the download, so a refused version costs no traffic.
        refuse_older(version_text);
        // Called from within the download, so lock_ must not be held around update::download: the
        // callback would wait for its own thread.
        auto progress = [this](std::uint64_t got, std::uint64_t total) {
            std::lock_guard g(lock_);
            got_ = got;
            total_ = total;
        };
        auto stop_test = [this] { return stop.load(); };
        fs::path path = update::download(feed, manifest, dir, progress, stop_test);
        file = path.filename().string();
        // The checksum kept is the one the manifest names, not one computed from the file, so
        // op_update_install can later hold the file on disk against it.
        digest = update::check_record(manifest, editor::version())["sha256"].get<std::string>();
        std::error_code ec;
        auto size = fs::file_size(path, ec);
        // The result and the end of running_ are published under one lock; otherwise a progress
        // request in between could see "idle" for a download that has just succeeded.
        std::lock_guard g(lock_);
        file_ = file;
        digest_ = digest;
        version_ = version_text;
        // Both counters take the final size, so progress reads as complete whatever the last
        // callback said; if the size cannot be read, both are 0.
        got_ = total_ = ec ? 0 : size;
        running_ = false;
        ok = true;
    } catch (const Conflict& c) {
        // A Conflict carries its own reason and softness to the window. Other exceptions, caught
        // below, get their type name in the text and the general reason "server".
        error = c.what();
        reason = c.reason.value_or("");
        soft = c.soft.value_or(false);
    } catch (const std::exception& e) {
        error = type_name(e) + ": " + e.what();
        reason = "server";
    }
    if (ok) return;
    std::lock_guard g(lock_);
    error_ = error;
    reason_ = reason;
    soft_ = soft;
    running_ = false;
}

// Install and rollback end this program: a build, a publication or a save
// that holds the workspace lock is let finish first, or the request refused.
void wait_until_idle() {
    // Polls every 20 ms for up to 5 seconds, about 250 tries. The workspace lock is recursive, so
    // a caller already holding it would pass at once; this works because the update routes run
    // under Guard::none.
    auto until = std::chrono::steady_clock::now() + BUSY_WAIT;
    while (!projects::LOCK.try_lock()) {
        if (std::chrono::steady_clock::now() >= until)
            throw Conflict("Сейчас идёт сборка или публикация. Дождитесь её окончания и повторите");
        std::this_thread::sleep_for(20ms);
    }
    // The lock is not kept for the install: in browser mode main() takes it after the server
    // stops, and a request thread still holding it would delay the end by up to STOP_WAIT.
    projects::LOCK.unlock();
}

// In the window, the window closes; in browser mode the program ends as on
// Ctrl+C, or the script would wait for it in vain.
void close_soon() {
    // A separate thread does the waiting, so the route can return and its answer can be sent in
    // the meantime.
    std::thread([] {
        std::this_thread::sleep_for(CLOSE_DELAY);
        if (close_window) close_window();
        else sys::request_stop();
    }).detach();
}

// A filled close_window hook means the program runs in its own window, so the relaunch is asked
// for in the same mode; browser mode needs no argument.
std::vector<std::string> relaunch_args() {
    if (close_window) return {"desktop"};
    return {};
}

void log_step(const char* step, const std::exception& e) {
    std::string line = "  ! " + std::string(step) + ": " + e.what() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

fs::path update_dir() { return projects::app_dir() / "update"; }

// ---------------------------------------------------------------- routes

json op_update_check(const json&) {
    if (download_state.installing()) throw Conflict(ALREADY);
    json record = update::check(update::built_in(), version());
    // Stored only once the check has succeeded: a check that throws leaves the earlier time in
    // place.
    store({{"updateCheckedAt", std::to_string(static_cast<long long>(std::time(nullptr)))}});
    std::string offered = record.value("version", "");
    record["rolledBack"] = remember_version(offered);
    // A build left from an earlier run is recognised here, so the writer need not download it
    // twice.
    adopt_downloaded(record);
    return record;
}

json op_update_download(const json&) {
    if (download_state.installing()) throw Conflict(ALREADY);
    return download_state.start(update_dir());
}

json op_update_progress(const json&) { return download_state.state(); }

json op_update_cancel(const json&) {
    // Only raises a flag. The answer does not mean the download has ended: running_ stays true
    // until the thread itself finishes, and the state shows "running" until then.
    download_state.stop.store(true);
    return {{"ok", true}};
}

json op_update_forget(const json&) {
    std::error_code ec;
    // Removes the note that update_note() reads. A note already gone is no error, so the request
    // can be repeated.
    fs::remove(update::note_path(update_dir()), ec);
    return {{"ok", true}};
}

json op_update_install(const json& req) {
    std::string name;
    if (req.is_object() && req.contains("file")) {
        const json& f = req["file"];
        // A missing or null file gives an empty name, refused below; any other non-text value is
        // turned into its JSON text and fails the comparison with the downloaded name.
        name = f.is_string() ? f.get<std::string>() : f.is_null() ? "" : dump_compact(f);
    }
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
        throw Conflict("Плохое имя файла сборки");
    if (name != download_state.file()) throw Conflict("Эта сборка не скачивалась — скачайте заново");
    fs::path dir = update_dir();
    fs::path build = dir / name;
    std::error_code ec;
    if (!fs::is_regular_file(build, ec)) throw Conflict("Скачанной сборки нет на месте");
    std::string digest = download_state.digest();
    // Hashed again because the file has lain on disk since it was downloaded or adopted. A file
    // that cannot be read counts as changed. Either way it is deleted and forgotten, so the state
    // no longer offers it.
    auto now = update::sha256_file(build);
    if (!now || *now != digest) {
        fs::remove(build, ec);
        download_state.forget_if(name);
        throw update::fail("fingerprint", "Скачанная сборка изменилась после проверки — файл не тот");
    }
    // Must come before begin_install(): a refusal here throws, and outside the try block nothing
    // would clear the flag, leaving every later update request refused.
    wait_until_idle();
    if (!download_state.begin_install()) throw Conflict(ALREADY);
    json record;
    try {
        record = update::install(build, dir, download_state.version(), version(), digest, relaunch_args());
    } catch (...) {
        // The program stays open after a failure, so the flag is put back and the writer can try
        // again.
        download_state.end_install();
        throw;
    }
    close_soon();
    record["closing"] = true;
    return record;
}

json op_update_rollback(const json&) {
    wait_until_idle();
    // One script per process: an install and a rollback started together
    // would work on the same folders at once.
    if (!download_state.begin_install()) throw Conflict(ALREADY);
    json record;
    try {
        record = update::rollback(update_dir(), relaunch_args());
    } catch (...) {
        download_state.end_install();
        throw;
    }
    close_soon();
    record["closing"] = true;
    return record;
}

// ---------------------------------------------------------------- versions and downloads

bool remember_version(const std::string& offered) {
    // Keeps the highest version ever offered and never lowers it; true means the feed now offers
    // less. Example: 1.6.0 is stored and gives false, a later 1.5.0 gives true, and 1.6.0 again
    // gives false.
    if (offered.empty()) return false;
    std::lock_guard g(SETTINGS);
    std::string seen = setting("updateSeenVersion");
    if (seen.empty() || update::is_newer(offered, seen)) {
        store({{"updateSeenVersion", offered}});
        return false;
    }
    return update::is_newer(seen, offered);
}

void adopt_downloaded(const json& record) {
    // After a restart download_state is empty though the build may still be on disk. This clears
    // the folder of other builds, then adopts the offered one if its checksum matches.
    if (download_state.installing()) return;
    fs::path dir = update_dir();
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return;
    std::string name = record.contains("file") && record["file"].is_string() ? record["file"].get<std::string>() : "";
    std::string want = record.contains("sha256") && record["sha256"].is_string() ? record["sha256"].get<std::string>() : "";
    // A name with a separator could point outside the folder. With an empty name no build is kept:
    // the loop removes them all and nothing is adopted.
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) name.clear();
    // A download in progress owns its .part file.
    bool busy = download_state.running();
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        std::string n = e.path().filename().string();
        if (e.is_directory(ec) || n.empty() || n[0] == '.') continue;
        auto ends = [&](const char* tail) {
            std::string t = tail;
            // The length test comes first, because for a name shorter than the tail the unsigned
            // subtraction would wrap round.
            return n.size() >= t.size() && n.compare(n.size() - t.size(), t.size(), t) == 0;
        };
        // Scripts, notes and JSON files share this folder with the builds and must survive the
        // clearing.
        if (ends(".sh") || ends(".bat") || ends(".txt") || ends(".json") || n == name) continue;
        if (busy && ends(".part")) continue;
        // Forgotten before it is removed, so the state does not offer a file that is already gone.
        download_state.forget_if(n);
        fs::remove(e.path(), ec);
    }
    if (name.empty()) return;
    fs::path build = dir / name;
    // A SHA-256 in hex has 64 digits. Without one the build cannot be checked, so it is neither
    // adopted nor removed.
    if (!fs::is_regular_file(build, ec) || want.size() != 64) return;
    // Already known: this spares reading the whole build again at each check.
    if (download_state.file() == name) return;
    auto got = update::sha256_file(build);
    if (!got || *got != want) {
        fs::remove(build, ec);
        return;
    }
    download_state.adopt(name, want, record.value("version", ""));
}

json rollback_info() {
    json s = projects::app_settings();
    auto text = [&](const char* k) { return s.contains(k) && s[k].is_string() ? s[k].get<std::string>() : ""; };
    std::string from = text("updatedFrom");
    std::error_code ec;
    // Going back needs both the recorded version and the folder of the previous build; either
    // alone is not enough.
    bool can = !from.empty() && fs::is_directory(update::previous_build(update_dir()), ec);
    return {{"from", from}, {"at", text("updatedAt")}, {"can", can}, {"shown", !text("updatedShown").empty()}};
}

void reset_download_state() { download_state.reset(); }

// ---------------------------------------------------------------- start-up

void read_update_marker() {
    fs::path marker = update::marker_path(update_dir());
    std::error_code ec;
    if (!fs::exists(marker, ec)) return;
    // An unreadable marker becomes an empty object: it is still removed below, and with no "to"
    // nothing is recorded.
    json m = read_json_file(marker).value_or(json::object());
    if (!m.is_object()) m = json::object();
    auto text = [&](const char* k) -> std::string {
        if (!m.contains(k) || m[k].is_null()) return "";
        return m[k].is_string() ? m[k].get<std::string>() : dump_compact(m[k]);
    };
    std::string to = text("to");
    // Removed first: the script waits for its disappearance, whatever the
    // settings file does next.
    fs::remove(marker, ec);
    // The update counts as done only if the version now running is the one the marker names.
    if (to.empty() || !same_version(to, version())) return;
    std::string at = text("at");
    std::lock_guard g(SETTINGS);
    // An empty updatedShown means the writer has not been told yet; rollback_info() reads it that
    // way.
    store({{"updatedFrom", text("from")}, {"updatedAt", at.empty() ? timefmt::date_today() : at}, {"updatedShown", ""}});
}

void read_rollback() {
    std::lock_guard g(SETTINGS);
    std::string from = setting("updatedFrom");
    // Running the version that was updated from means the rollback has happened, so the record of
    // that update is cleared.
    if (!from.empty() && same_version(from, version()))
        store({{"updatedFrom", ""}, {"updatedAt", ""}, {"updatedShown", ""}});
}

void tidy_update() {
    std::lock_guard g(SETTINGS);
    std::string at = setting("updatedAt");
    if (at.empty()) return;
    // Stays true for any text that is no proper date, so a damaged setting cannot keep the
    // previous build for ever.
    bool old = true;
    int y, m, d;
    char tail;
    // The %c catches anything after the day: "2024-03-05" gives 3 fields, "2024-03-05T14" gives 4.
    // The length test rejects short forms such as "2024-3-5", which also give 3.
    if (std::sscanf(at.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) == 3 && at.size() == 10 && m >= 1 && m <= 12 &&
        d >= 1 && d <= 31) {
        std::tm tm{};
        tm.tm_year = y - 1900;
        tm.tm_mon = m - 1;
        tm.tm_mday = d;
        // Lets mktime work out whether summer time applied on that day.
        tm.tm_isdst = -1;
        std::time_t start = std::mktime(&tm);
        // mktime moves 31 February to March: such a text is no date.
        if (start != -1 && tm.tm_mday == d && tm.tm_mon == m - 1) {
            double days = std::difftime(std::time(nullptr), start) / 86400.0;
            old = days >= KEEP_DAYS;
        }
    }
    if (!old) return;
    std::error_code ec;
    fs::remove_all(update::previous_build(update_dir()), ec);
    store({{"updatedFrom", ""}, {"updatedAt", ""}, {"updatedShown", ""}});
}

void run_update_startup() {
    // The order matters: the marker writes updatedFrom and updatedAt, which the next two steps
    // read. Each has its own try, so one failure does not stop the others.
    try {
        read_update_marker();
    } catch (const std::exception& e) {
        log_step("не удалось прочитать отметку об обновлении", e);
    }
    try {
        read_rollback();
    } catch (const std::exception& e) {
        log_step("не удалось узнать о возврате версии", e);
    }
    try {
        tidy_update();
    } catch (const std::exception& e) {
        log_step("не удалось убрать прежнюю версию", e);
    }
}

// ---------------------------------------------------------------- state answer entries


std::string update_note() {
    auto text = files::read_if(update::note_path(update_dir()));
    // A missing note and one that is not valid UTF-8 both count as no note.
    if (!text || !utf8::is_valid(*text)) return "";
    return std::string(utf8::trim(*text));
}

std::string support_address() { return update::support_mail(); }

bool updates_possible() {
    update::Feed feed = update::built_in();
    if (update::feed_url(feed).empty()) return false;
    // One usable key is enough. A key that does not decode, or decodes to anything but 32 bytes,
    // is passed over, and an empty list gives false.
    return std::any_of(feed.keys.begin(), feed.keys.end(), [](const std::string& k) {
        auto raw = base64::decode(std::string(utf8::trim(k)));
        return raw && raw->size() == 32;
    });
}

}  // namespace velkin::editor
