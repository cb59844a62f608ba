// Self-update: the signed release manifest on the maker's feed (fetched over
// verified HTTPS, proved by Ed25519 before it is parsed), the download of the
// build it names (streamed, limited, proved by SHA-256 before it gets its
// final name), and the detached scripts that replace the program after it has
// quit and put the previous build back. No shared state: every function may
// run on any thread; the editor's update flow owns the download state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkin/update/feed_values.h"
#include "velkin/util/base64.h"
#include "velkin/util/conflict.h"
#include "velkin/util/json_io.h"

namespace velkin::update {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- limits and names

inline constexpr const char* MANIFEST_NAME = "latest.json";
inline constexpr const char* ENVELOPE_NAME = "latest.signed.json";
inline constexpr std::size_t SIGNATURE_BYTES = 64;
// Byte limits of what the feed may send; enforced on the bytes received.
inline constexpr std::uint64_t MAX_SIGNATURE = 4096;
inline constexpr std::uint64_t MAX_MANIFEST = 65536;
inline constexpr std::uint64_t MAX_ENVELOPE = 131072;
inline constexpr std::uint64_t MAX_BUILD = 524288000;  // 500 MiB
// Read size while fetching: progress and cancellation are noticed this often.
inline constexpr std::size_t CHUNK = 65536;
inline constexpr int STALE_DAYS = 100;

// ---------------------------------------------------------------- the feed
// Feed, built_in(), manual_url() and support_mail() (feed_values.h).

// ---------------------------------------------------------------- failures

// A Conflict with `reason` ("server", "network", "trust", "cancelled",
// "platform", "fingerprint").
Conflict fail(std::string_view reason, const std::string& message);
// A trust failure that most likely clears by itself (missing or damaged signature).
Conflict soft_fail(const std::string& message);

// ---------------------------------------------------------------- versions and platform

// "linux-x64", "darwin-arm64", "win32-x64", ...
std::string current_platform();
struct Version {
    long long major = 0, minor = 0, patch = 0;
    auto operator<=>(const Version&) const = default;
};
// Trimmed, split at dots, digits of each piece kept: "1.2.0-beta3" -> 1.2.3.
Version parse_version(std::string_view text);
bool is_newer(std::string_view there, std::string_view here);
// Whole days from an ISO 8601 stamp until now (UTC), never below 0; nothing
// when the text does not read as a date.
std::optional<long long> days_since(std::string_view stamp);

// ---------------------------------------------------------------- addresses

std::string feed_url(const Feed& feed);
std::string manifest_url(const std::string& feed);
std::string signature_url(const std::string& feed);
std::string envelope_url(const std::string& feed);
// Next to the manifest, the entry's `file` percent-encoded. Fails ("server",
// "В описании версии плохое имя файла") for an empty name, one holding "/" or
// "\", or one beginning with ".".
std::string build_url(const std::string& feed, const json& entry);
// The entry's file name once it passed the checks of build_url.
std::string build_name(const json& entry);

// ---------------------------------------------------------------- fetching

using Progress = std::function<void(std::uint64_t got, std::uint64_t total)>;
using Stop = std::function<bool()>;
using Sink = std::function<void(const char* data, std::size_t size)>;

// One GET: certificate and host always verified, redirects refused, the limit
// enforced on the announced and on the received length. `sink` receives the
// body piece by piece. Fails with the failure record.
void fetch(const Feed& feed, const std::string& url, std::uint64_t limit, const Sink& sink,
           const Progress& progress = {}, const Stop& stop = {}, bool fresh = false);
// The whole body.
std::string get(const Feed& feed, const std::string& url, std::uint64_t limit,
                const Progress& progress = {}, const Stop& stop = {}, bool fresh = false);

// ---------------------------------------------------------------- signatures and manifest

// SHA-256 in lower-case hexadecimal.
std::string sha256_hex(std::string_view bytes);
// Of a file read in pieces; nothing when it cannot be read.
std::optional<std::string> sha256_file(const fs::path& p);

// Returns when one signature verifies with one of the feed's keys; fails otherwise.
void verify_signatures(const Feed& feed, std::string_view bytes, const std::vector<std::string>& signatures);
void verify_manifest(const Feed& feed, std::string_view bytes, std::string_view signature);
// Verified manifest bytes from the envelope; nothing when the server has none (404).
std::optional<std::string> read_envelope(const Feed& feed);
// Verified manifest bytes, from the envelope or from the manifest and its .sig.
std::string signed_manifest(const Feed& feed);
// The verified, parsed manifest (one retry after a signature failure).
json read_manifest(const Feed& feed);

// The check record: version, current, newer, notes, pubDate, staleDays,
// stale, platform, available, size, file, sha256, platforms.
json check_record(const json& manifest, const std::string& current);
json check(const Feed& feed, const std::string& current);

// ---------------------------------------------------------------- download (8.2)

// The build for this platform named by the verified `manifest`, into the
// folder `into`: streamed to "{file}.part" while hashed, renamed to its final
// name only when the SHA-256 matches; the .part file is removed on any
// failure. Returns the final path.
fs::path download(const Feed& feed, const json& manifest, const fs::path& into,
                  const Progress& progress = {}, const Stop& stop = {});

// ---------------------------------------------------------------- install and rollback

fs::path note_path(const fs::path& work);      // "не-встало.txt"
fs::path marker_path(const fs::path& work);    // "обновление.json"
fs::path previous_build(const fs::path& work); // the previous build set aside

// The installed program folder: the .app bundle on macOS; the folder of the
// executable on Windows; on Linux the prefix holding bin/ and share/. Nothing
// when the program runs from a build tree.
std::optional<fs::path> installed_app();
// (allowed, reason text).
std::pair<bool, std::string> can_install();

// The marker text: {"to": ..., "from": ..., "at": "YYYY-MM-DD"} on one line.
std::string marker_text(const std::string& to, const std::string& from, const std::string& day);

// Writes the install script for this system into `work`, starts it detached
// and returns {ok, restarting, keep}. `relaunch` are the arguments the new
// copy is started with. The caller must then end the program.
json install(const fs::path& build, const fs::path& work, const std::string& version,
             const std::string& came_from, const std::string& digest,
             const std::vector<std::string>& relaunch = {});
// Starts the rollback script; {ok, restarting}. The caller must then end the program.
json rollback(const fs::path& work, const std::vector<std::string>& relaunch = {});

// ---------------------------------------------------------------- scripts

// Every value is quoted for the interpreter that reads it; `waits` checks
// 0.2 s apart for the old copy to end, `starts` checks 1 s apart for the new
// copy to answer.
struct ScriptArgs {
    fs::path build;       // the downloaded image, setup program or archive
    fs::path app;         // the installed program folder
    fs::path keep;        // where the previous build is set aside
    long pid = 0;
    fs::path note;
    fs::path marker;
    std::string marker_text;
    std::string checksum;  // "" skips the check
    std::string proc = "Velkin";
    std::string exe = "velkin.exe";  // the program's file name in `app` (Windows)
    int waits = 100;
    int starts = 60;
    std::string launch;    // shell command; "" for the system's default
    std::vector<std::string> relaunch;  // arguments of the relaunched program (Linux)
};
std::string script_macos(const ScriptArgs& a);
std::string script_windows(const ScriptArgs& a);
std::string script_linux(const ScriptArgs& a);
// Rollback on macOS and Linux (`linux` picks the way processes are looked at).
std::string script_rollback(const ScriptArgs& a, bool linux);
// POSIX shell quoting: 'it'\''s'.
std::string shell_quote(std::string_view s);

}  // namespace velkin::update
