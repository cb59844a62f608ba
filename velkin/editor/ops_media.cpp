// The editor's write routes that bring material into the project: images
// uploaded or swapped in the pages of the open document, the project's own
// icons, and Word files imported as a section of pages. Storing, cleaning and
// decoding belong to the projects and docx modules; this file decodes the
// request, checks it, and writes pages only once every page is ready.
// REQUIRES: workspace LOCK held (the request scope).
#include <array>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "velkin/blocks/blocks.h"
#include "velkin/docx/docx.h"
#include "velkin/editor/editor.h"
#include "velkin/editor/request.h"
#include "velkin/util/conflict.h"
#include "velkin/editor/internal.h"
#include "velkin/projects/journal.h"
#include "velkin/projects/icons.h"
#include "velkin/projects/media.h"
#include "velkin/projects/pages.h"
#include "velkin/projects/workspace.h"
#include "velkin/util/base64.h"
#include "velkin/util/conflict.h"
#include "velkin/util/fault.h"
#include "velkin/util/files.h"
#include "velkin/util/parallel.h"
#include "velkin/util/system.h"
#include "velkin/util/utf8.h"

namespace velkin::editor {

namespace {

constexpr const char* UNREADABLE_FILE = "Не удалось прочитать файл";
constexpr const char* BAD_FILE_NAME = "Плохое имя файла";
// A section imported without a title of its own is still named for the writer.
constexpr const char* IMPORTED_TITLE = "Ввезённое из Word";

// True when "<svg" occurs in any letter case: a whole file, not a body.
bool has_svg_tag(std::string_view text) {
    for (std::size_t i = 0; i + 4 <= text.size(); ++i)
        if (text[i] == '<' && (text[i + 1] | 0x20) == 's' && (text[i + 2] | 0x20) == 'v' && (text[i + 3] | 0x20) == 'g')
            return true;
    return false;
}

// ---- Image names

// "[0-9a-f]{6,32}\.(png|webp|svg)", the whole name: what the image store
// names a file. Nothing else may stand in a page's image reference we rewrite.
bool image_file_name(std::string_view name) {
    std::size_t dot = name.find('.');
    if (dot == std::string_view::npos || dot < 6 || dot > 32) return false;
    for (std::size_t i = 0; i < dot; ++i) {
        char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    std::string_view ext = name.substr(dot + 1);
    return ext == "png" || ext == "webp" || ext == "svg";
}

std::string image_name_field(const json& req, const char* key) {
    const json* v = request::find(req, key);
    if (!v || !v->is_string() || !image_file_name(v->get_ref<const std::string&>())) throw Conflict(BAD_FILE_NAME);
    return v->get<std::string>();
}

// ---- Word import

// What all pictures being stored at once may hold by their estimate, less
// four times the Word file: the request's text and its parsed copy (base64,
// a third larger each) and the file itself stay in memory meanwhile. What
// the image library keeps between pictures comes on top: measured on a
// 700-page manual of 10 MB with 175 screenshots imported three times in a
// row, the editor then peaks under 400 MB whatever the number of cores, at
// four or five screenshots in flight; a file of 64 MB still gets room for
// a screenshot at a time.
constexpr std::uint64_t PICTURE_MEMORY = 232ull * 1024 * 1024;
constexpr std::uint64_t LEAST_PICTURE_MEMORY = 48ull * 1024 * 1024;

std::uint64_t picture_budget(std::size_t file_bytes) {
    std::uint64_t held = 4 * static_cast<std::uint64_t>(file_bytes);
    return held + LEAST_PICTURE_MEMORY < PICTURE_MEMORY ? PICTURE_MEMORY - held : LEAST_PICTURE_MEMORY;
}

// The import under way (or the last one), as its progress route tells it. The
// front end names its import with a job id of its own and polls with it: the
// import holds the workspace lock, the progress route takes none.
struct Progress {
    std::mutex m;
    std::string job;
    std::string stage;
    int stored = 0;
    int of = 0;
};
Progress progress;

void report_progress(const std::string& job, const char* stage, int stored = 0, int of = 0) {
    std::lock_guard lock(progress.m);
    if (stage == std::string_view("reading")) progress.job = job;
    else if (progress.job != job) return;
    progress.stage = stage;
    progress.stored = stored;
    progress.of = of;
}

// However the import ends, its progress says so; the counts stay.
struct ProgressEnd {
    const std::string& job;
    ~ProgressEnd() {
        std::lock_guard lock(progress.m);
        if (progress.job == job) progress.stage = "done";
    }
};

// One page of an import, made whole before the first file is written.
struct PlannedPage {
    std::string slug;
    std::string title;
    fs::path path;
    std::string text;
};

std::string section_of(const json& record) {
    const json* id = request::find(record, "id");
    return id && id->is_string() ? id->get<std::string>() : "";
}

// Undoes what an import wrote when a write fails part-way, so that importing
// again does not leave a half-filled section beside a new one. Pictures stay:
// they are named by content and harm nothing.
// The record names the import's section, whether the import made it, and the
// new slugs it chose (free in that section before the import); an import cut
// short by a crash is taken back by it the same way, at the next start.
void undo_import(const json& record) {
    std::string id = record.at("section");
    std::error_code ec;
    // Only page files: something else standing at a chosen name (a folder
    // named like a page) was there before and made the import fail.
    for (const auto& slug : record.at("pages")) {
        fs::path page = projects::page_path(id, slug.get<std::string>());
        if (fs::is_regular_file(fs::symlink_status(page, ec))) fs::remove(page, ec);
    }
    if (!record.at("created").get<bool>()) return;
    json kept = json::array();
    bool listed = false;
    for (const auto& s : projects::read_sections()) {
        if (section_of(s) == id) listed = true;
        else kept.push_back(s);
    }
    if (listed) projects::write_sections(kept);
    fs::remove(projects::P.content() / id, ec);  // only when nothing else is in it
}

[[maybe_unused]] const bool FINISHER = projects::journal::on_recover("import", undo_import);

}  // namespace

std::optional<std::string> decode_file_data(const json* data) {
    if (!data || data->is_null()) return std::string();
    if (!data->is_string()) return std::nullopt;
    std::string_view text = data->get_ref<const std::string&>();
    if (text.starts_with("data:")) {
        std::size_t comma = text.find(',');
        if (comma != std::string_view::npos) text.remove_prefix(comma + 1);
    }
    return base64::decode_lenient(text);
}

json op_upload(const json& req) {
    auto bytes = decode_file_data(request::find(req, "data"));
    if (!bytes) throw Conflict(UNREADABLE_FILE);
    if (bytes->size() > MAX_IMAGE) throw Conflict(IMAGE_TOO_BIG);
    // The stored name is the slug of the writer's file name (which can hold
    // no folder) and a part of the content's digest, so a page's text says
    // which picture it shows and no name in a request can place a file anywhere.
    json saved = projects::to_json(projects::save_image(projects::P.img(), *bytes, request::text(req, "name"), true));
    saved["ok"] = true;  // like every write route's answer
    return saved;
}

json op_replace_image(const json& req) {
    std::string old_name = image_name_field(req, "old");
    std::string new_name = image_name_field(req, "new");
    // A name that is in no page's reach would break the picture on every page
    // that shows the old one; store names come only from uploads.
    std::error_code ec;
    if (!fs::is_regular_file(projects::P.img() / new_name, ec))
        throw Conflict("Картинки " + new_name + " нет в проекте");
    const std::string from = "(img/" + old_name + ")";
    const std::string to = "(img/" + new_name + ")";

    fs::path content = projects::P.content();
    std::vector<std::pair<fs::path, std::string>> changed;
    // The document's sections, then the project's fragments and templates,
    // which show pictures in pages too.
    std::vector<std::pair<fs::path, fs::path>> folders;  // folder, the root its pages must stay in
    for (const auto& entry : fs::directory_iterator(content, ec)) {
        std::string section = entry.path().filename().string();
        if (entry.is_directory(ec) && projects::resolve_inside(content, section)) folders.emplace_back(entry.path(), content);
    }
    for (std::string_view shared : {projects::FRAGMENTS, projects::TEMPLATES})
        if (fs::is_directory(*projects::shared_dir(shared), ec))
            folders.emplace_back(*projects::shared_dir(shared), projects::project().root);
    for (const auto& [folder, within] : folders) {
        projects::PageFolder pages(folder);
        for (const auto& name : pages.names()) {
            // A page that links to a file outside the content folder is not
            // the document's to rewrite.
            if (!projects::resolve_inside(within, folder.lexically_relative(within) / files::path(name))) continue;
            auto bytes = pages.bytes(name);
            if (!bytes || bytes->find(from) == std::string::npos) continue;
            std::string text;
            text.reserve(bytes->size());
            std::size_t at = 0;
            for (std::size_t hit; (hit = bytes->find(from, at)) != std::string::npos; at = hit + from.size())
                text.append(*bytes, at, hit - at).append(to);
            text.append(*bytes, at);
            changed.emplace_back(folder / files::path(name), std::move(text));
        }
    }
    for (const auto& [path, text] : changed) {
        projects::snapshot(path);
        files::write_whole(path, text);
    }
    return json{{"ok", true}, {"pages", changed.size()}};
}

json op_add_icon(const json& req) {
    std::string svg = request::text(req, "svg");
    std::string key = utf8::to_lower(request::trimmed(req, "key"));
    std::string title = request::trimmed(req, "title");
    try {
        std::string body = has_svg_tag(svg) ? projects::extract_body(svg) : projects::validate_body(svg);
        auto icon = projects::save_project_icon(projects::P.icons(), key, title, body);
        return json{{"ok", true}, {"icon", projects::entry_json(icon)}};
    } catch (const std::invalid_argument& e) {
        throw Conflict(e.what());
    }
}

json op_delete_icon(const json& req) {
    std::string key = request::text(req, "key");
    fs::path library = projects::P.icons();
    auto usage = projects::section_icon_usage();
    if (auto it = usage.find(key); it != usage.end() && it->second > 0)
        throw Conflict("Значок используется разделами, сначала смените его там");
    if (!projects::delete_project_icon(library, key)) throw Conflict("Такого значка нет среди добавленных вами");
    return json{{"ok", true}};
}

ImportSection import_section(const json* named, const std::string& title) {
    json sections = projects::read_sections();
    ImportSection out;
    if (request::given(named)) {
        out.id = section_id(*named);
        for (const auto& s : sections)
            if (section_of(s) == out.id) return out;
        throw Conflict("Раздел не найден");
    }
    std::vector<std::string> ids;
    for (const auto& s : sections) ids.push_back(section_of(s));
    out.id = free_slug(title, ids, "import");
    out.created = true;
    out.record = json{{"id", out.id}, {"title", title.empty() ? IMPORTED_TITLE : title}, {"icon", "book"}, {"blurb", ""}};
    return out;
}

json op_import_docx(const json& req) {
    auto bytes = decode_file_data(request::find(req, "data"));
    if (!bytes) throw Conflict(UNREADABLE_FILE);
    if (bytes->empty()) throw Conflict("Файл пустой");
    if (bytes->size() > MAX_IMPORT) throw Conflict(IMPORT_TOO_BIG);
    // Everything the writer can get wrong is refused before a picture is stored.
    fs::path img = projects::P.img();
    fs::path content = projects::P.content();
    const json* named = request::find(req, "section");
    std::optional<ImportSection> target;
    if (request::given(named)) target = import_section(named, "");

    const std::string job = request::text(req, "job");
    report_progress(job, "reading");
    ProgressEnd end{job};
    docx::ImageStore store;
    // The image store is safe on several threads: names come from content and
    // a file that exists is never replaced.
    store.save = [&](const std::string& picture, const std::string& name) {
        std::string src = projects::save_image(img, picture, name).src;
        sys::give_back_memory();
        return src;
    };
    store.threads = cores(64);
    static std::once_flag small_heap;
    std::call_once(small_heap, sys::keep_heap_small);
    store.weight = projects::save_weight;
    store.budget = picture_budget(bytes->size());
    store.progress = [&](int stored, int of) { report_progress(job, "pictures", stored, of); };
    docx::Result result;
    {
        // Under the workspace lock no other image work runs meanwhile.
        projects::image_library_threads(1);
        struct Restore {
            ~Restore() {
                projects::image_library_threads(0);
                sys::give_back_memory();
            }
        } restore;
        try {
            result = docx::parse(*bytes, store, request::text(req, "name"));
        } catch (const docx::BadDocx& e) {
            throw Conflict(e.what());
        }
    }
    report_progress(job, "pages", result.images, result.images);
    if (result.pages.empty()) throw Conflict("В документе не нашлось ни текста, ни картинок");
    if (!target) target = import_section(nullptr, result.title);

    // 1. Every page gets its address, order and checked text; a refusal here
    //    leaves the document as it was.
    std::vector<std::string> taken;
    projects::PageFolder existing(content / target->id);
    for (const auto& name : existing.names()) taken.push_back(files::path(name).stem().string());
    long long order = projects::next_order(target->id);
    std::vector<PlannedPage> plan;
    for (const auto& page : result.pages) {
        PlannedPage p;
        p.title = page.title;
        p.slug = free_slug(page.title, taken, "page");
        taken.push_back(p.slug);
        p.path = projects::page_path(target->id, p.slug);
        json meta = json{{"title", page.title}, {"summary", ""}, {"order", order}};
        json checked = check_blocks(blocks::to_json(page.blocks), "");
        p.text = blocks::serialize(meta, blocks::blocks_from_json(checked));
        plan.push_back(std::move(p));
        order += 10;
    }

    // 2. The section, then the pages. A failed write takes back what this
    //    import wrote.
    json record = {{"op", "import"}, {"document", projects::document().id}, {"section", target->id},
                   {"created", target->created}, {"pages", json::array()}};
    for (const auto& p : plan) record["pages"].push_back(p.slug);
    projects::journal::Intent intent(record);
    try {
        if (target->created) {
            json sections = projects::read_sections();
            sections.push_back(target->record);
            fs::create_directories(content / target->id);
            projects::write_sections(sections);
            fault::point("import:section");
        }
        // Each page reaches the disk before the import answers; waiting for
        // the disk one page after another took seconds on a long manual,
        // while several waits at once are served together.
        parallel_for(plan.size(), cores(8), [&](std::size_t i) {
            files::write_whole(plan[i].path, plan[i].text);
            fault::point("import:page");
        }, 16);
    } catch (...) {
        undo_import(record);
        intent.done();
        throw;
    }
    intent.done();

    json pages = json::array();
    for (const auto& p : plan) pages.push_back(json{{"section", target->id}, {"slug", p.slug}, {"title", p.title}});
    json troubles = json::array();
    for (const auto& c : result.troubles) troubles.push_back(docx::to_json(c));
    return json{{"ok", true},         {"section", target->id}, {"sectionCreated", target->created},
                {"title", result.title}, {"pages", pages},      {"images", result.images},
                {"troubles", troubles}};
}

json op_import_progress(const json& q) {
    std::string job = request::text(q, "job");
    std::lock_guard lock(progress.m);
    if (job.empty() || job != progress.job) return json{{"known", false}};
    return json{{"known", true}, {"stage", progress.stage}, {"stored", progress.stored}, {"of", progress.of}};
}

}  // namespace velkin::editor
