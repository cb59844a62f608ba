// Project and document records, what their settings files hold (the text of
// those files is settings_yaml.cpp's), and the changes of layout on disk (new
// project, new document, migration). Every refusal is raised before the first
// write, so a refused call leaves the folder as it was.
#include "velkin/projects/project.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <set>

#include "velkin/projects/settings_yaml.h"
#include "velkin/projects/slug.h"
#include "velkin/util/conflict.h"
#include "velkin/projects/pages.h"
#include "velkin/util/files.h"
#include "velkin/util/json_build.h"
#include "velkin/util/regex.h"
#include "velkin/util/time.h"
#include "velkin/util/utf8.h"

namespace velkin::projects {
namespace {

using velkin::json;

// ---- Records --------------------------------------------------------------------

bool is_moved(std::string_view key) {
    // Loads project and document settings, lists a project's documents, and creates, migrates and
    // saves both. Loading lays the settings file over a copy of the defaults with overlay, so a
    // missing or null key keeps its default; the save methods write the result back through
    // ordered, in a fixed key order. A new document first passes plan_document, which throws
    // before anything is written. create makes the first document and then saves the project,
    // while migrate moves an old root content folder into a document and saves that document
    // before the project.
    return std::find(MOVED.begin(), MOVED.end(), key) != MOVED.end();
}

// Known keys first in their fixed order (the default standing in for a missing
// or null value), then every other key in its own order.
json ordered(const json& settings, const json& defaults, bool drop_moved) {
    ObjectBuilder out;
    for (const auto& [k, def] : defaults.items()) {
        auto it = settings.find(k);
        out.set(k, (it != settings.end() && !it->is_null()) ? *it : def);
    }
    for (const auto& [k, v] : settings.items()) {
        // Keys already written above are skipped so that none appears twice, and an unknown key
        // with a null value is dropped. A project sheds the MOVED keys here; a document is saved
        // with drop_moved false and keeps them.
        if (defaults.contains(k) || v.is_null() || (drop_moved && is_moved(k))) continue;
        out.set(k, v);
    }
    return out.take();
}

// A null in the file, such as a key left with nothing after it, does not wipe the value already in
// settings. Keys the defaults do not know are taken over too, so a later save writes them back.
void overlay(json& settings, const json& file) {
    ObjectBuilder out(std::move(settings));
    for (const auto& [k, v] : file.items())
        if (!v.is_null()) out.set(k, v);
    settings = out.take();
}

// A missing key gives an empty string, which callers such as title and theme treat like an empty
// value and replace with their own fallback.
std::string text_setting(const json& settings, std::string_view key) {
    auto it = settings.find(std::string(key));
    return it == settings.end() ? std::string() : setting_text(*it);
}

// Looks at the entry itself without following links, so a link to nowhere counts as taken. is_dir
// and is_file below follow links and would call that name free.
bool exists_any(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Names a folder listing with glob's `*` would give: hidden entries left out.
bool visible(const fs::path& p) {
    std::string n = p.filename().string();
    return !n.empty() && n[0] != '.';
}

// The id must match the folder create_document writes about.md into; with another id the tree
// would show the section empty.
const json& first_sections() {
    static const json list = json::array({json::object({
        {"id", "start"},
        {"title", "Начало работы"},
        {"icon", "start"},
        {"blurb", "С чего начать работу с продуктом"},
    })});
    return list;
}

// The title goes into the body and not into the header, so a colon or quote in it cannot upset the
// front matter. With order 10, next_order gives the second page 20.
std::string first_page(std::string_view title) {
    return "---\ntitle: О продукте\nsummary: Коротко о том, что это и для кого\norder: "
           "10\n---\n\n" +
           std::string(title) + ". Замените этот текст описанием продукта.\n";
}

// Each entry, the last included, must end in a line break: write_gitignore cuts the text at "\n"
// and would not come to an end on a final line without one.
constexpr std::string_view GITIGNORE =
    "dist/\n.velkin-cache/\n.velkin-history/\n.velkin-trash/\n.velkin-before-migration-*/"
    "\nvelkin-publish.json\n.DS_Store\n";

// A project made inside an existing repository, or in a home folder whose
// .gitignore is the global one, must not lose the rules already there: only
// the lines the project needs and the file lacks are added at its end.
void write_gitignore(const fs::path& file) {
    auto existing = files::read_if(file);
    if (!existing) {
        files::write_whole(file, GITIGNORE);
        return;
    }
    // These views point into *existing, which must stay unchanged while they are in use; the text
    // to write is built in a copy.
    std::set<std::string_view> present;
    std::string_view rest = *existing;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // Files with Windows line ends would otherwise seem to lack every rule.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        present.insert(utf8::trim(line));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    std::string added;
    std::string_view want = GITIGNORE;
    while (!want.empty()) {
        std::size_t end = want.find('\n');
        std::string_view line = want.substr(0, end);
        // Rules compare as exact text, so "dist" does not stand for "dist/" and the latter is
        // added beside it.
        if (!present.count(line)) added.append(line).append("\n");
        want = want.substr(end + 1);
    }
    if (added.empty()) return;
    std::string text = *existing;
    // Without this the first added rule would run on from an unfinished last line and spoil both.
    if (!text.empty() && text.back() != '\n') text += '\n';
    files::write_whole(file, text + added);
}

// Stands for a document with no usable order and equals LAST for pages, so such a document sorts
// behind those numbered below 999.
constexpr std::int64_t ORDER_UNSET = 999;

// What a new document needs, checked before anything is written.
struct DocumentPlan {
    std::string title;
    std::string id;
};

// Writes nothing, which lets Project::create call it once just for its refusals and again through
// create_document. The title is cleaned and trimmed first, so one of spaces alone is refused.
DocumentPlan plan_document(const fs::path& documents_dir, std::string_view title,
                           std::string_view id) {
    DocumentPlan plan;
    plan.title = std::string(utf8::trim(utf8::sanitize(title)));
    if (plan.title.empty()) throw InvalidValue("Не указано название документа");
    // slugify gets "document" as its fallback for a title that yields no address. An id given by
    // the caller is used as it stands and must pass slug_ok.
    plan.id = id.empty() ? slugify(plan.title, "document") : std::string(id);
    if (!slug_ok(plan.id)) throw InvalidValue("Недопустимый адрес документа");
    // Any entry of that name refuses the document, even a plain file or a broken link that
    // documents() would not list.
    if (exists_any(documents_dir / plan.id))
        throw AlreadyExists("Документ «" + plan.title + "» в этом проекте уже есть");
    return plan;
}

}  // namespace

void write_section_list(const fs::path& file, const json& sections) {
    write_json_file(file, sections);
}

// ---- Project ------------------------------------------------------------------------

fs::path Project::config_path(const fs::path& root) {
    // The first name in CONFIG_NAMES that exists wins, so their order matters when a folder holds
    // several. With none there, the first name is the one save will create.
    for (auto name : CONFIG_NAMES)
        if (is_file(root / name)) return root / name;
    return root / CONFIG_NAMES[0];
}

namespace {

// The project in `folder` with the settings `read` gives of its settings file.
Project load_with(const fs::path& folder, const std::function<json(const fs::path&)>& read) {
    fs::path root = files::absolute(folder);
    if (!is_dir(root)) throw FolderNotFound("Папка проекта не найдена: " + files::str(root));
    json settings = DEFAULTS;
    fs::path cfg = Project::config_path(root);
    if (is_file(cfg)) {
        json file = read(cfg);
        // An older file may name only the product, which then serves as the project's name. This
        // must happen before overlay: afterwards the default project name is in place and a
        // missing one can no longer be told. `product` itself stays, because migrate reads it
        // first.
        auto product = file.find("product");
        auto project = file.find("project");
        if (product != file.end() && !product->is_null() &&
            (project == file.end() || project->is_null()))
            file["project"] = *product;
        overlay(settings, file);
    }
    return Project(std::move(root), std::move(settings));
}

}  // namespace

Project Project::load(const fs::path& folder) {
    return load_with(folder, load_yaml);
}

Project Project::load_title(const fs::path& folder) {
    // Asks for "product" as well because load_with falls back on it. Settings loaded this way hold
    // defaults for the other keys, so saving them would lose what the file says.
    return load_with(folder, [](const fs::path& cfg) { return peek_yaml(cfg, {"project", "product"}); });
}

std::string Project::title() const {
    std::string t = text_setting(settings, "project");
    return t.empty() ? DEFAULTS["project"].get<std::string>() : t;
}

std::string Project::theme() const {
    std::string t = text_setting(settings, "theme");
    return t.empty() ? DEFAULTS["theme"].get<std::string>() : t;
}

std::string Project::name() const {
    return root.filename().string();
}
fs::path Project::documents_dir() const {
    return root / DOCUMENTS_DIR;
}
fs::path Project::images() const {
    // An absolute path in the setting replaces root in the join, so images may lie outside the
    // project folder; out works the same way.
    return files::absolute(root / files::path(text_setting(settings, "images")));
}
fs::path Project::out() const {
    return files::absolute(root / files::path(text_setting(settings, "out")));
}
fs::path Project::icons_file() const {
    return root / ICONS_FILE;
}
fs::path Project::cache() const {
    return root / ".velkin-cache";
}
fs::path Project::history() const {
    return root / ".velkin-history";
}
fs::path Project::trash() const {
    return root / ".velkin-trash";
}

// Called by both save methods before they write. A missing file gives an error code and passes, so
// a first save goes through; a file of exactly MAX_SETTINGS_BYTES passes too.
void refuse_unread(const fs::path& file) {
    std::error_code ec;
    auto size = fs::file_size(file, ec);
    if (!ec && size > MAX_SETTINGS_BYTES)
        throw Conflict("Файл настроек " + files::str(file) +
                       " больше мегабайта: Velkin его не читает и не станет переписывать, чтобы ничего в нём не "
                       "потерять. Уменьшите его и повторите");
}

void Project::save() const {
    refuse_unread(config_path());
    files::write_whole(config_path(), dump_yaml(ordered(settings, DEFAULTS, true), PROJECT_NOTE));
}

// Reads the folder and every document's settings anew on each call, so callers that need several
// answers should keep the list.
std::vector<Document> Project::documents() const {
    std::vector<Document> docs;
    fs::path dir = documents_dir();
    if (!is_dir(dir)) return docs;
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(dir)) entries.push_back(e.path());
    // Directory order differs between systems. Sorting by name first makes the stable sort below
    // settle equal orders and titles by id.
    std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().string() < b.filename().string();
    });
    for (const auto& p : entries) {
        std::string id = p.filename().string();
        // Entries whose name is no valid address are ignored, hidden folders and stray files among
        // them. A folder without a settings file is still listed, with defaults.
        if (!slug_ok(id) || !is_dir(p)) continue;
        json settings = DOC_DEFAULTS;
        if (fs::path cfg = p / DOC_CONFIG; is_file(cfg)) overlay(settings, load_yaml(cfg));
        docs.emplace_back(*this, id, std::move(settings));
    }
    std::stable_sort(docs.begin(), docs.end(), [](const Document& a, const Document& b) {
        auto oa = a.order(), ob = b.order();
        if (oa != ob) return oa < ob;
        return a.title() < b.title();
    });
    return docs;
}

// Loads all documents to return one, so a lookup costs as much as documents() itself.
std::optional<Document> Project::document(std::string_view id) const {
    for (auto& d : documents())
        if (d.id == id) return d;
    return std::nullopt;
}

Document Project::create_document(std::string_view title, std::string_view id) const {
    DocumentPlan plan = plan_document(documents_dir(), title, id);
    std::int64_t order = 0;
    bool any = false;
    for (const auto& d : documents()) {
        // The first document sets the value even when its order is negative; starting from 0 would
        // hide that. One document at -5 gives the new one 5, and one without an order, read as
        // 999, gives 1009.
        order = any ? std::max(order, d.order()) : d.order();
        any = true;
    }
    // Saturate: an absurd hand-written order must not wrap around to the front.
    constexpr std::int64_t STEP = 10;
    // Close to the largest integer the new order equals the highest one, and the two documents
    // then sort by title.
    order = !any ? STEP
                 : (order > std::numeric_limits<std::int64_t>::max() - STEP ? order : order + STEP);

    json settings = DOC_DEFAULTS;
    settings["title"] = plan.title;
    settings["order"] = order;
    Document doc(*this, plan.id, std::move(settings));
    fs::create_directories(doc.content());
    write_section_list(doc.sections_file(), first_sections());
    files::write_whole(doc.content() / "start" / "about.md", first_page(plan.title));
    doc.save();
    return doc;
}

bool Project::needs_migration() const {
    // The section list straight under the root marks the old layout. migrate renames that content
    // folder away, so this turns false once the move is done.
    return is_file(root / "content" / SECTIONS_FILE);
}

bool Project::is_ready() const {
    // A project waiting for migration counts as ready, since its pages exist even though no
    // document holds them yet.
    if (needs_migration()) return true;
    for (const auto& d : documents())
        if (d.is_ready()) return true;
    return false;
}

Project Project::create(const fs::path& folder, std::string_view title, std::string_view theme,
                        std::string_view first_title) {
    fs::path root = files::absolute(folder);
    // All known settings names are checked, not just the one save would write, or a second
    // settings file could appear beside the first.
    for (auto name : CONFIG_NAMES)
        if (exists_any(root / name))
            throw AlreadyExists("В этой папке уже есть проект документации");
    json settings = DEFAULTS;
    settings["project"] = utf8::sanitize(title);
    settings["theme"] = utf8::sanitize(theme);
    Project p(root, std::move(settings));
    // The first document's refusals come before the first folder is made.
    plan_document(p.documents_dir(), first_title, {});

    fs::create_directories(root);
    fs::create_directories(p.images());
    fs::create_directories(p.documents_dir());
    p.create_document(first_title);
    // Written after the first document, as this file is what makes a later create refuse the
    // folder: a failure earlier on leaves no settings file behind.
    p.save();
    write_gitignore(root / ".gitignore");
    return p;
}

// Checks first, then copies, then moves: the backup is complete before the first rename, so a
// failure later on leaves the old content whole in the backup folder.
Document Project::migrate() {
    // 1. Title and id of the new document.
    std::string title = text_setting(settings, "product");
    if (title.empty()) title = text_setting(settings, "project");
    if (title.empty()) title = "Документация";
    std::string id = slugify(title, "spravka");
    fs::path target = documents_dir() / id;
    fs::path old_content = root / "content";
    std::string where = std::string(DOCUMENTS_DIR) + "/" + id;

    // Refused before the backup: whatever lies at the target is someone's work.
    if (exists_any(documents_dir()) && !is_dir(documents_dir()))
        throw AlreadyExists(
            "Не удалось перевести проект на новый формат: «" + std::string(DOCUMENTS_DIR) +
            "» в папке проекта — не папка. Переименуйте этот файл и откройте проект снова.");
    if (exists_any(target) && !is_dir(target))
        throw AlreadyExists("Не удалось перевести проект на новый формат: «" + where +
                            "» — не папка. Переименуйте этот файл и откройте проект снова.");
    // A target folder without "content" is accepted and filled. An existing one is refused,
    // because the rename below needs that name free.
    if (exists_any(target / "content"))
        throw AlreadyExists(
            "Не удалось перевести проект на новый формат: папка «" + where +
            "/content» уже есть. Перенесите её из проекта и откройте проект снова.");

    // 2. Backup of the whole old content folder.
    fs::path backup = root / files::path(std::string(BACKUP_PREFIX) + timefmt::stamp_now());
    // The stamp is taken anew on each try, with a number from 2 up added while the name is taken,
    // so an earlier backup is not written into.
    for (int n = 2; exists_any(backup); ++n)
        backup =
            root / files::path(std::string(BACKUP_PREFIX) + timefmt::stamp_now() + "-" + std::to_string(n));
    fs::create_directories(backup);
    files::copy_tree(old_content, backup / "content");

    // 3. The settings file beside it.
    fs::path cfg = config_path();
    if (is_file(cfg)) fs::copy_file(cfg, backup / cfg.filename());

    // 4-5. The content moves whole into the document.
    fs::create_directories(target);
    // Renames the folder instead of copying it, so files keep their dates and no second full copy
    // is made.
    fs::rename(old_content, target / "content");

    // 6. The old per-book icon library becomes the project's; an icon library
    // already at the root is the newer one and stays.
    fs::path icons = target / "content" / ICONS_FILE;
    // The library is looked for at its new place, since the content folder has just moved.
    if (is_file(icons) && !exists_any(icons_file())) fs::rename(icons, icons_file());

    // 7. The document keeps what the project said about the book.
    json doc_settings = DOC_DEFAULTS;
    doc_settings["title"] = title;
    // Copied before the loop over MOVED erases keys from settings. Empty values are left out so
    // that the document's defaults stand.
    for (std::string_view key : {"version", "home_title", "home_lead"}) {
        auto it = settings.find(std::string(key));
        if (it != settings.end() && !it->is_null() && !setting_text(*it).empty())
            doc_settings[std::string(key)] = *it;
    }

    // 8. The project forgets the book's keys.
    settings["project"] = title;
    for (auto key : MOVED) settings.erase(std::string(key));
    Document doc(*this, id, std::move(doc_settings));
    // The document goes first: its file holds the book's keys before save() writes a project file
    // without them.
    doc.save();
    save();

    // 9. The book, now the project's first document.
    return doc;
}

// ---- Document -----------------------------------------------------------------------

fs::path Document::root() const {
    return project.documents_dir() / id;
}
fs::path Document::content() const {
    return root() / "content";
}
fs::path Document::sections_file() const {
    return content() / SECTIONS_FILE;
}
fs::path Document::config_file() const {
    return root() / DOC_CONFIG;
}
// The id as a subfolder keeps the builds of several documents apart; history does the same.
fs::path Document::out() const {
    return project.out() / id;
}
fs::path Document::history() const {
    return project.history() / id;
}

std::string Document::title() const {
    // The id is the folder's name and passed slug_ok, so a document without a title still has
    // something to show.
    std::string t = text_setting(settings, "title");
    return t.empty() ? id : t;
}

std::string Document::version() const {
    return text_setting(settings, "version");
}

// Zero counts as no order, as do false and 0.4, which truncate to it. Otherwise 3.9 gives 3, true
// gives 1, " +7 " gives 7 and "7.5" gives ORDER_UNSET.
std::int64_t Document::order() const {
    static const Regex WHOLE("[-+]?[0-9]+");
    auto it = settings.find("order");
    std::int64_t v = 0;
    if (it == settings.end()) return ORDER_UNSET;
    if (it->is_number_integer() || it->is_boolean()) {
        // Unsigned values past the signed range saturate rather than wrap.
        if (it->is_number_unsigned() &&
            it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            v = std::numeric_limits<std::int64_t>::max();
        else
            v = it->is_boolean() ? std::int64_t(it->get<bool>()) : it->get<std::int64_t>();
    } else if (it->is_number_float()) {
        double d = std::trunc(it->get<double>());
        // The limit lies just under 2^63, about 9.22e18, because casting a double beyond the
        // integer's range is undefined. It also turns away infinity and NaN.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return ORDER_UNSET;
        v = static_cast<std::int64_t>(d);
    } else if (it->is_string()) {
        std::string_view s = utf8::trim(it->get_ref<const std::string&>());
        if (!WHOLE.fully(s)) return ORDER_UNSET;
        // from_chars accepts a minus but no plus sign, so "+7" would fail without this.
        if (s[0] == '+') s.remove_prefix(1);
        auto r = std::from_chars(s.data(), s.data() + s.size(), v);
        // A string too long for 64 bits counts as unset, unlike an unsigned number past the range,
        // which saturates above.
        if (r.ec != std::errc()) return ORDER_UNSET;
    } else {
        return ORDER_UNSET;
    }
    return v == 0 ? ORDER_UNSET : v;
}

bool Document::is_ready() const {
    return is_dir(content()) && is_file(sections_file());
}

// Counts by folder, not by sections.json, so pages in a folder no section names are included and
// the total can exceed the tree's.
int Document::page_count() const {
    int n = 0;
    fs::path c = content();
    if (!is_dir(c)) return 0;
    std::error_code ec;
    for (const auto& section : fs::directory_iterator(c, ec)) {
        if (!visible(section.path()) || !is_dir(section.path())) continue;
        // The page files as the tree lists them (kept between the editor's
        // requests where the folder is watched): types from the listing
        // itself, no stat of every page file.
        PageFolder pages(section.path());
        for (const auto& name : pages.names())
            if (name[0] != '.') ++n;
    }
    return n;
}

// Key names change here, home_title to homeTitle and home_lead to homeLead. The page count lists
// every section folder, which makes this costlier than reading the settings.
json Document::describe() const {
    return json::object({
        {"id", id},
        {"title", title()},
        {"version", version()},
        {"cover", text_setting(settings, "cover")},
        {"homeTitle", text_setting(settings, "home_title")},
        {"homeLead", text_setting(settings, "home_lead")},
        {"pages", page_count()},
    });
}

void Document::save() const {
    // Comes before the folder is made, so a refusal leaves the disk as it was.
    refuse_unread(config_file());
    fs::create_directories(root());
    files::write_whole(config_file(),
                       dump_yaml(ordered(settings, DOC_DEFAULTS, false), DOCUMENT_NOTE));
}

}  // namespace velkin::projects
