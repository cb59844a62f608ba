// The history of pages: the folder of versions of each page of the open
// document, taking a version before a page is overwritten, moved or deleted,
// keeping the newest HISTORY_KEEP, and taking the versions along when a page
// moves. Pages themselves are pages.cpp's. REQUIRES: workspace LOCK held.

#include <algorithm>
#include <cstdio>

#include "velkin/projects/pages.h"
#include "velkin/projects/workspace.h"
#include "velkin/util/files.h"
#include "velkin/util/time.h"

namespace velkin::projects {

std::string author() {
    // Read once: the account does not change while the program runs, and the
    // system's account lookup may not be called from several threads at once.
    static const std::string name = [] {
        std::string n = files::login_name();
        return n.empty() ? std::string("локальный пользователь") : n;
    }();
    return name;
}

std::time_t history_system_clock() { return std::time(nullptr); }
std::function<std::time_t()> history_clock = history_system_clock;

namespace {

constexpr std::size_t STAMP_LENGTH = 19;  // 2024-03-05_14-07-09

// The stamp and the suffix digits ("" for none) of a version name.
struct VersionName {
    std::string_view stamp;
    std::string_view number;
};

std::optional<VersionName> parse_version(std::string_view name) {
    constexpr std::string_view shape = "dddd-dd-dd_dd-dd-dd";
    if (name.size() < STAMP_LENGTH + 3 || !name.ends_with(".md")) return std::nullopt;
    for (std::size_t i = 0; i < STAMP_LENGTH; ++i) {
        bool digit = name[i] >= '0' && name[i] <= '9';
        if (shape[i] == 'd' ? !digit : name[i] != shape[i]) return std::nullopt;
    }
    std::string_view rest = name.substr(STAMP_LENGTH, name.size() - STAMP_LENGTH - 3);
    if (rest.empty()) return VersionName{name.substr(0, STAMP_LENGTH), ""};
    if (rest.size() < 2 || rest[0] != '_') return std::nullopt;
    rest.remove_prefix(1);
    for (char c : rest)
        if (c < '0' || c > '9') return std::nullopt;
    return VersionName{name.substr(0, STAMP_LENGTH), rest};
}

// Suffix digits as a number of any length: the first version of a second
// counts as 1, so `_02` follows it.
int compare_numbers(std::string_view a, std::string_view b) {
    auto strip = [](std::string_view d) {
        if (d.empty()) return std::string_view("1");
        while (d.size() > 1 && d.front() == '0') d.remove_prefix(1);
        return d;
    };
    a = strip(a);
    b = strip(b);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

// The moment a stamp names, read as local time as it was written; nothing
// for a stamp that names no moment.
std::optional<std::time_t> stamp_time(std::string_view stamp) {
    std::tm tm{};
    auto num = [&](std::size_t at, std::size_t len) {
        int v = 0;
        for (std::size_t i = at; i < at + len; ++i) v = v * 10 + (stamp[i] - '0');
        return v;
    };
    tm.tm_year = num(0, 4) - 1900;
    tm.tm_mon = num(5, 2) - 1;
    tm.tm_mday = num(8, 2);
    tm.tm_hour = num(11, 2);
    tm.tm_min = num(14, 2);
    tm.tm_sec = num(17, 2);
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return t;
}

fs::path note_of(fs::path version) { return version.replace_extension(".json"); }

// Deletes all versions of the folder but the newest HISTORY_KEEP, each with
// its note; a file already gone is no error.
void keep_newest(const fs::path& dir) {
    std::error_code ec;
    auto kept = versions(dir);
    for (std::size_t i = 0; i + HISTORY_KEEP < kept.size(); ++i) {
        fs::remove(kept[i], ec);
        fs::remove(note_of(kept[i]), ec);
    }
}

}  // namespace

fs::path history_dir(const fs::path& path) {
    // Fragments and templates belong to the project, not to one document:
    // their versions lie beside the documents' histories, under a name no
    // document id can take.
    fs::path folder = path.parent_path();
    for (std::string_view shared : {FRAGMENTS, TEMPLATES}) {
        fs::path dir = *shared_dir(shared);
        std::error_code ec;
        if (folder == dir || folder == files::weakly_canonical(dir, ec))
            return project().history() / files::path("." + files::str(dir.filename())) / path.stem();
    }
    return P.history() / folder.filename() / path.stem();
}

bool is_version_name(std::string_view name) { return parse_version(name).has_value(); }

bool version_before(std::string_view a, std::string_view b) {
    auto va = parse_version(a);
    auto vb = parse_version(b);
    if (!va || !vb) return a < b;
    if (int c = va->stamp.compare(vb->stamp)) return c < 0;
    if (int c = compare_numbers(va->number, vb->number)) return c < 0;
    return a < b;
}

std::vector<fs::path> versions(const fs::path& dir) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(dir, ec))
        if (is_version_name(f.path().filename().string())) found.push_back(f.path());
    std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
        return version_before(a.filename().string(), b.filename().string());
    });
    return found;
}

void snapshot(const fs::path& path) { snapshot_in(history_dir(path), path); }

void snapshot_in(const fs::path& dir, const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return;
    fs::create_directories(dir);
    std::time_t now = history_clock();
    std::string stamp = timefmt::stamp(now);
    std::string at = timefmt::iso_local(now).substr(0, STAMP_LENGTH);

    // The name: the bare stamp when the second has no version yet, else one
    // past the highest suffix the second has (a gap left by hand stays a gap).
    std::vector<fs::path> shots = versions(dir);
    std::string taken;
    for (const auto& f : shots) {
        std::string file = f.filename().string();
        auto v = parse_version(file);
        if (v->stamp == stamp && (taken.empty() || compare_numbers(v->number, taken) > 0))
            taken = v->number.empty() ? "1" : std::string(v->number);
    }
    std::string name = stamp;
    if (!taken.empty()) {
        unsigned long long next = std::stoull(taken) + 1;
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "_%02llu", next);
        name += suffix;
    }
    files::write_whole(dir / (name + ".md"), files::read(path));
    // The note only names who and when: a version whose note a crash lost
    // still lists, with no author, so the note waits for no disk flush.
    files::write_whole(dir / (name + ".json"),
                       "{\"author\": " + velkin::json(author()).dump() + ", \"at\": " + velkin::json(at).dump() + "}\n",
                       false);

    keep_newest(dir);
}

void snapshot_on_save(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return;
    std::vector<fs::path> shots = versions(history_dir(path));
    std::time_t now = history_clock();

    // The age is read from the version's name rather than its note: the name
    // is always there, notes may be lost or edited by hand. The stamp is local
    // time without an offset, so a version stamped after now (the clock was
    // set back, or summer time ended) is passed over: the first save then
    // takes a version at the new time and the stretch goes on from there. A
    // clock change thus costs one extra version; it neither stops history nor
    // lets every save take one.
    const fs::path* newest = nullptr;
    std::time_t taken = 0;
    for (auto it = shots.rbegin(); it != shots.rend() && !newest; ++it) {
        auto t = stamp_time(parse_version(it->filename().string())->stamp);
        if (t && *t <= now) {
            newest = &*it;
            taken = *t;
        }
    }
    if (!newest || now - taken > HISTORY_QUIET_SECONDS) return snapshot(path);

    // A note that names nobody (missing, unreadable) leaves the age to decide.
    auto note = read_json_file(note_of(*newest));
    if (note && note->is_object() && note->contains("author") && (*note)["author"].is_string() &&
        (*note)["author"].get<std::string>() != author())
        snapshot(path);
}

void move_history(const fs::path& from, const fs::path& to) { join_history(history_dir(from), to); }

void join_history(const fs::path& old_dir, const fs::path& to) {
    fs::path new_dir = history_dir(to);
    std::error_code ec;
    if (!fs::is_directory(old_dir, ec) || old_dir == new_dir) return;
    if (!fs::exists(new_dir, ec)) {
        fs::create_directories(new_dir.parent_path());
        fs::rename(old_dir, new_dir);
        return;
    }
    auto taken = [&](const std::string& stem) {
        return fs::exists(new_dir / (stem + ".md"), ec) || fs::exists(new_dir / (stem + ".json"), ec);
    };
    for (const auto& version : versions(old_dir)) {
        std::string stem = version.stem().string();
        std::string stamp = stem.substr(0, STAMP_LENGTH);
        for (int n = 2; taken(stem); ++n) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, "_%02d", n);
            stem = stamp + suffix;
        }
        fs::path note = note_of(version);
        fs::rename(version, new_dir / (stem + ".md"));
        if (fs::exists(note, ec)) fs::rename(note, new_dir / (stem + ".json"));
    }
    fs::remove(old_dir, ec);  // only when nothing else was left in it
    keep_newest(new_dir);
}

}  // namespace velkin::projects
