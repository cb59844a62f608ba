// The output folder, the staging folder and the swap. A project may come from
// someone else, so the build refuses to write through a link on the way to a
// site folder inside the project, or over a folder it did not make.
#include "velkin/site/staging.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "velkin/site/site.h"
#include "velkin/util/contained.h"
#include "velkin/util/files.h"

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
    remove_tree(staging);
    fs::create_directories(staging / "assets");
    fs::create_directories(staging / "img");
    return staging;
}

// Staging files need no temp-and-rename of their own: the whole folder is
// swapped in only when it is complete.
void write_pieces(const fs::path& p, const std::vector<std::string_view>& pieces) {
    files::write_pieces(p, pieces, "не удалось записать");
}

void write_text(const fs::path& p, std::string_view text) { write_pieces(p, {text}); }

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
        fs::remove_all(staging, ec);
        return;
    }
    if (ec) fail_io("не удалось заменить", out, ec.value());
    fs::rename(out, previous);
    step("moved-out");
    fs::rename(staging, out);
    fs::remove_all(previous, ec);
}

}  // namespace velkin::site
