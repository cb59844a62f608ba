// The output folder, the staging folder and the swap. A project may come from
// someone else, so the build refuses to write through a link on the way to a
// site folder inside the project, or over a folder it did not make.
#include "velkin/site/staging.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "velkin/site/site.h"
#include "velkin/util/contained.h"
#include "velkin/util/files.h"
#include "velkin/util/parallel.h"

namespace velkin::site {

std::function<void(std::string_view)> SWAP_HOOK;

namespace {

[[noreturn]] void fail_io(std::string_view what, const fs::path& p, int e) {
    // A full disk keeps its code, so that the writer is told in one sentence.
    if (e == ENOSPC || std::error_code(e, std::generic_category()) == std::errc::no_space_on_device)
        throw fs::filesystem_error(std::string(what), p, std::error_code(e, std::generic_category()));
    throw std::runtime_error(std::string(what) + " " + files::str(p) + ": " + std::strerror(e));
}

// Deletes a tree without following links: a link inside it, or in its
// place, goes and what it points to stays.
void remove_tree(const fs::path& p) {
    std::error_code ec;
    if (fs::symlink_status(p, ec).type() == fs::file_type::not_found) return;
    fs::remove_all(p);
}

bool is_file_at(const fs::path& p) { return files::lstat(p).type == files::Stat::Type::file; }

[[noreturn]] void refuse_link(const fs::path& link) {
    throw OutputRefused("Папка " + files::str(link) +
                        " — символическая ссылка, а сборка не пишет через ссылки. Замените её обычной папкой "
                        "или укажите другую папку в настройке out.");
}

void step(std::string_view name) {
    if (SWAP_HOOK) SWAP_HOOK(name);
}

// Deletes the replaced site, its folders on several threads: a large
// manual's site is tens of thousands of names, and the build is not done
// until they are gone. Failures are ignored, as the site in place is whole.
void drop_old_site(const fs::path& p) {
    constexpr unsigned THREADS = 8;
    std::error_code ec;
    std::vector<fs::path> parts;
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) parts.push_back(it->path());
    velkin::parallel_for(parts.size(), std::min(THREADS, std::max(1u, std::thread::hardware_concurrency())),
                         [&](std::size_t i) {
                             std::error_code e;
                             fs::remove_all(parts[i], e);
                         });
    fs::remove_all(p, ec);
}

// The staging folder being filled and the site it replaces (empty: none to
// take files from). Set before the writing threads start, read by them.
struct Stage {
    fs::path staging, previous;
    std::atomic<std::size_t> written{0}, written_bytes{0}, linked{0};
};
Stage STAGE;

// The path of `p` inside the staging folder; empty when it lies outside.
fs::path staged_part(const fs::path& p) {
    if (STAGE.staging.empty()) return {};
    fs::path rel = p.lexically_relative(STAGE.staging);
    if (rel.empty() || *rel.begin() == ".." || *rel.begin() == ".") return {};
    return rel;
}

// The previous site's file of the same name, when there is one to compare.
std::optional<fs::path> previous_of(const fs::path& p) {
    if (STAGE.previous.empty()) return std::nullopt;
    fs::path rel = staged_part(p);
    if (rel.empty()) return std::nullopt;
    return STAGE.previous / rel;
}

// True when the file holds exactly the pieces, read in blocks so that the
// printable page of a large manual is never held twice.
bool holds(const fs::path& file, const std::vector<std::string_view>& pieces) {
    std::size_t total = 0;
    for (auto piece : pieces) total += piece.size();
    auto st = files::lstat(file);
    if (st.type != files::Stat::Type::file || st.size != total) return false;
    int fd = files::open_read(file);
    if (fd < 0) return false;
    struct Close {
        int fd;
        ~Close() { files::close_file(fd); }
    } close{fd};
    constexpr std::size_t BLOCK = 1 << 16;
    std::string buf(BLOCK, '\0');
    for (std::string_view piece : pieces) {
        while (!piece.empty()) {
            long long n = files::read_some(fd, buf.data(), std::min(piece.size(), BLOCK));
            if (n <= 0 || std::memcmp(buf.data(), piece.data(), static_cast<std::size_t>(n)) != 0) return false;
            piece.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    return files::read_some(fd, buf.data(), 1) == 0;
}

// Links the previous site's file when it holds the pieces. A file system
// without hard links (or a refusal) only costs the write.
bool link_unchanged(const fs::path& p, const std::vector<std::string_view>& pieces) {
    auto prev = previous_of(p);
    if (!prev || !holds(*prev, pieces)) return false;
    std::error_code ec;
    fs::create_hard_link(*prev, p, ec);
    if (ec) return false;
    STAGE.linked.fetch_add(1, std::memory_order_relaxed);
    return true;
}

}  // namespace

fs::path output_folder(const projects::Document& document, const std::optional<fs::path>& out_arg) {
    fs::path out;
    if (out_arg) {
        out = std::filesystem::absolute(*out_arg).lexically_normal();
        if (out.filename().empty()) out = out.parent_path();
        return files::absolute(out.parent_path()) / out.filename();
    }
    const projects::Project& project = document.project;
    std::string setting = text_setting(project.settings, "out");
    fs::path base = (project.root / files::path(setting)).lexically_normal();
    if (base.filename().empty()) base = base.parent_path();
    if (setting.rfind('~', 0) == 0 || files::path(setting).is_absolute() || !files::within(base, project.root)) {
        base = files::absolute(setting.rfind('~', 0) == 0 ? files::path(setting) : base);
    } else if (auto link = files::link_on_way(project.root, base)) {
        refuse_link(*link);
    }
    return base / document.id;
}

// A site folder the build may replace: none yet, an empty folder, or one it
// built (its mark, or the files every earlier build left without a mark).
// Anything else is someone's folder standing where the site should go.
void check_output(const fs::path& out) {
    auto st = files::lstat(out);
    if (!st.exists()) return;
    if (st.type == files::Stat::Type::link) refuse_link(out);
    bool ours = st.type == files::Stat::Type::folder &&
                (fs::is_empty(out) || is_file_at(out / SITE_MARK) ||
                 (is_file_at(out / "index.html") && is_file_at(out / "assets" / "search-index.js")));
    if (!ours)
        throw OutputRefused("Папка " + files::str(out) +
                            " уже есть и собрана не Velkin, поэтому сборка её не заменит. Освободите её или "
                            "укажите другую папку в настройке out.");
}

fs::path make_staging(const fs::path& out) {
    fs::path staging = out.parent_path() / files::path(files::str(out.filename()) + ".building");
    end_staging();
    remove_tree(staging);
    fs::create_directories(staging / "assets");
    fs::create_directories(staging / "img");
    STAGE.staging = staging;
    STAGE.written = 0;
    STAGE.written_bytes = 0;
    STAGE.linked = 0;
    // Only a folder the build made is taken from (check_output let it pass,
    // and a site left by an older build without its mark is written whole).
    if (files::lstat(out).type == files::Stat::Type::folder && is_file_at(out / SITE_MARK)) STAGE.previous = out;
    return staging;
}

bool staged(const fs::path& p) { return !staged_part(p).empty(); }

void end_staging() {
    STAGE.staging.clear();
    STAGE.previous.clear();
}

// Staging files need no temp-and-rename of their own: the whole folder is
// swapped in only when it is complete.
void write_pieces(const fs::path& p, const std::vector<std::string_view>& pieces) {
    // A name the build writes a second time may be a link to the previous
    // site's file by now: it is replaced, never written through.
    if (!STAGE.previous.empty() && staged(p)) {
        std::error_code ec;
        fs::remove(p, ec);
    }
    if (link_unchanged(p, pieces)) return;
    files::write_pieces(p, pieces, "не удалось записать");
    std::size_t n = 0;
    for (auto piece : pieces) n += piece.size();
    STAGE.written.fetch_add(1, std::memory_order_relaxed);
    STAGE.written_bytes.fetch_add(n, std::memory_order_relaxed);
}

void write_text(const fs::path& p, std::string_view text) { write_pieces(p, {text}); }

void copy_into(const fs::path& from, const fs::path& p) {
    write_text(p, files::read(from));
}

WriteTally write_tally() {
    return {STAGE.written.load(), STAGE.written_bytes.load(), STAGE.linked.load()};
}

// One exchange of the two names where the file system can do it; the old
// site is then deleted from the staging name.
void swap_in(const fs::path& staging, const fs::path& out) {
    fs::path previous = out.parent_path() / files::path(files::str(out.filename()) + ".previous");
    remove_tree(previous);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(out, ec))) {
        fs::rename(staging, out);
        return;
    }
    if (files::exchange(staging, out, ec)) {
        step("exchanged");
        drop_old_site(staging);
        return;
    }
    if (ec) fail_io("не удалось заменить", out, ec.value());
    fs::rename(out, previous);
    step("moved-out");
    fs::rename(staging, out);
    drop_old_site(previous);
}

}  // namespace velkin::site
