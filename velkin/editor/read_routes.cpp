// The editor's GET routes: the application state, the page tree, one page, a
// page's history, the project's images and icons, search, the build state,
// and the theme list that the settings operation shares. Everything is read
// from disk on every request. REQUIRES: workspace LOCK held.
#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "velkin/blocks/blocks.h"
#include "velkin/editor/editor.h"
#include "velkin/editor/request.h"
#include "velkin/util/conflict.h"
#include "velkin/editor/internal.h"
#include "velkin/editor/update_flow.h"
#include "velkin/projects/icons.h"
#include "velkin/projects/marks.h"
#include "velkin/projects/media.h"
#include "velkin/projects/pages.h"
#include "velkin/projects/project.h"
#include "velkin/projects/search.h"
#include "velkin/projects/slug.h"
#include "velkin/projects/variables.h"
#include "velkin/projects/workspace.h"
#include "velkin/publish/publish.h"
#include "velkin/site/assets.h"
#include "velkin/site/html.h"
#include "velkin/util/conflict.h"
#include "velkin/util/files.h"
#include "velkin/util/utf8.h"

namespace velkin::editor {

namespace {

using projects::Document;
using projects::Project;

using request::text;

// ---- document cards

// What the cards of one answer share: the publication marks are read and
// every page file looked at once, not once per card.
struct Publication {
    projects::Publication state;
    explicit Publication(const Project& p) : state(projects::publication(p)) {}
};

json doc_state(const Project&, const Document& doc, const Publication& pub) {
    json card = doc.describe();
    bool unpublished = pub.state.unpublished.count(doc.id) > 0;
    card["unpublished"] = unpublished;
    card["published"] = pub.state.published.count(doc.id) > 0;
    auto changed = pub.state.changed.find(doc.id);
    card["changed"] = unpublished && changed != pub.state.changed.end() ? changed->second : 0;
    card["variables"] = projects::variables_json(doc.settings);
    return card;
}

// ---- history

// The version folder of a page of the open document.
fs::path version_folder(const json& q) {
    std::string section = text(q, "section"), slug = text(q, "slug");
    if (projects::shared_dir(section)) return projects::history_dir(projects::page_path(section, slug));
    if (!projects::slug_ok(section) || !projects::slug_ok(slug))
        throw Conflict("Недопустимое имя страницы или раздела");
    return projects::P.history() / section / slug;
}

}  // namespace

// ---------------------------------------------------------------- update entries

json doc_card(const Project& project, const Document& doc) { return doc_state(project, doc, Publication(project)); }

// ---------------------------------------------------------------- themes

std::vector<std::string> available_themes(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code form, a themes folder that is missing or cannot be opened gives an empty
    // list instead of an exception.
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (!e.is_directory(ec)) continue;
        // Either file is enough to make a folder a theme; the folder's name is the id that
        // op_save_settings later accepts or refuses.
        if (fs::is_regular_file(e.path() / "page.html", ec) || fs::is_regular_file(e.path() / "theme.json", ec))
            out.push_back(e.path().filename().string());
    }
    // Directory iteration has no defined order; sorting keeps the list the same from one request
    // to the next.
    std::sort(out.begin(), out.end());
    return out;
}

json theme_cards(const fs::path& dir) {
    json cards = json::array();
    for (const auto& id : available_themes(dir)) {
        json meta = read_json_file(dir / id / "theme.json").value_or(json::object());
        if (!meta.is_object()) meta = json::object();
        cards.push_back({
            {"id", id},
            {"title", request::flag(meta, "title") && meta["title"].is_string() ? meta["title"] : json(id)},
            {"note", request::flag(meta, "note") && meta["note"].is_string() ? meta["note"] : json("")},
            {"swatch", request::flag(meta, "swatch") && meta["swatch"].is_array() ? meta["swatch"] : json::array()},
        });
    }
    return cards;
}

std::vector<std::string> available_themes() { return available_themes(engine() / "themes"); }
json theme_cards() { return theme_cards(engine() / "themes"); }

// ---------------------------------------------------------------- state

json read_app(const json&) {
    // The open project's files are looked at once for its cards and again
    // for the recent projects' list: the second time costs nothing.
    projects::ScansOnce once;
    json out = json::object();
    out["app"] = APP_NAME;
    out["version"] = version();
    out["desktop"] = static_cast<bool>(folder_picker);

    std::optional<Project> project;
    if (projects::has_project()) project = projects::project();
    if (project) {
        Publication pub(*project);
        json docs = json::array();
        std::optional<std::string> open_id;
        if (projects::has_document()) open_id = projects::document().id;
        json open_card = nullptr;
        for (const auto& d : project->documents()) {
            docs.push_back(doc_state(*project, d, pub));
            if (open_id && d.id == *open_id) open_card = docs.back();
        }
        out["project"] = {
            {"path", files::str(project->root)},
            {"name", project->name()},
            {"title", project->title()},
            {"theme", project->theme()},
            {"accent", projects::setting_text(project->settings.value("accent", json("")))},
            {"logo", projects::setting_text(project->settings.value("logo", json("")))},
            {"documents", std::move(docs)},
            {"variables", projects::variables_json(project->settings)},
            {"publishedAt", projects::published_at(*project)},
        };
        // The open document is among the project's: its card is the one made above.
        if (open_id && open_card.is_null()) open_card = doc_state(*project, projects::document(), pub);
        out["document"] = std::move(open_card);
    } else {
        out["project"] = nullptr;
        out["document"] = nullptr;
    }

    json covers = json::object();
    std::error_code ec;
    for (const char* kind : {"document", "project"}) {
        std::string file = std::string("cover-") + kind + ".png";
        if (fs::is_regular_file(static_dir() / file, ec)) covers[kind] = "/static/" + file;
    }
    out["covers"] = std::move(covers);
    out["recent"] = projects::recent_projects();
    out["projectsHome"] = files::str(projects::projects_home());
    out["settings"] = projects::app_settings();
    out["rollback"] = rollback_info();
    out["updateNote"] = update_note();
    out["updates"] = updates_possible();
    out["support"] = support_address();
    out["themes"] = theme_cards();
    out["publish"] = project ? publish::config(*project) : publish::DEFAULT_CONFIG;
    return out;
}

json read_status(const json&) {
    publish::BuildState state = publish::build_state();
    std::error_code ec;
    // The project is asked for its output folder only once one is known to be open; otherwise the
    // answer is false.
    bool dist = projects::has_project() && fs::is_directory(projects::project().out(), ec);
    return {{"build", {{"at", state.at}, {"ok", state.ok}, {"running", state.running}}}, {"dist", dist}};
}

json read_suggest(const json& q) {
    std::string product = request::trimmed(q, "product");
    fs::path path = product.empty() ? projects::projects_home() : projects::suggest_project_path(product);
    return {{"path", files::str(path)}};
}

// ---------------------------------------------------------------- pages

json read_tree(const json&) { return {{"sections", projects::build_tree()}}; }

std::string read_tree_text(const json& q) {
    projects::TreeAsk ask;
    std::string open = text(q, "open");
    if (open == "*") {
        ask.all = true;
    } else {
        for (std::size_t at = 0; at <= open.size();) {
            std::size_t comma = std::min(open.find(',', at), open.size());
            if (comma > at) ask.open.insert(open.substr(at, comma - at));
            at = comma + 1;
        }
    }
    ask.filter = request::trimmed(q, "filter");
    return projects::build_tree_text(ask);
}

json read_fragment_users(const json& q) {
    std::string slug = text(q, "slug");
    projects::page_path(projects::FRAGMENTS, slug);  // refuses a name that is no address
    return {{"pages", projects::pages_using_fragment(slug)}};
}

json read_page(const json& q) {
    std::string section = text(q, "section"), slug = text(q, "slug");
    fs::path path = projects::page_path(section, slug);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) throw Conflict("Страница не найдена");
    // One read gives both the text and its fingerprint, so the fingerprint
    // always belongs to the text the window is shown.
    auto text = files::read_if(path);
    if (!text) throw std::runtime_error("Не удалось прочитать страницу: " + files::str(path));
    std::string rev = bytes_rev(*text);
    if (!utf8::is_valid(*text)) text = utf8::sanitize(*text);
    blocks::Page parsed = blocks::parse(*text);
    // The ids the site gives the page's headings, made by the site's own rule,
    // so that a link the editor offers is a link the build accepts.
    json headings = json::array();
    for (const site::TocEntry& e : site::toc_of(parsed.blocks))
        headings.push_back({{"id", e.id}, {"name", e.name}, {"level", e.level}});
    json model = blocks::to_json(parsed);
    json out = json::object();
    out["markdown"] = *text;
    out["meta"] = std::move(model["meta"]);
    out["blocks"] = std::move(model["blocks"]);
    out["links"] = projects::incoming_links(section, slug);
    out["rev"] = rev;
    out["headings"] = std::move(headings);
    return out;
}

json read_search(const json& q) { return {{"results", projects::search_pages(text(q, "q"))}}; }

// ---------------------------------------------------------------- history

json version_note(const fs::path& version) {
    // The note lies beside its version under the same stem: "x.md" has "x.json". Without a
    // readable note, or without an author in it, the author is empty text.
    fs::path note = version;
    note.replace_extension(".json");
    auto j = read_json_file(note);
    std::string author;
    if (j && j->is_object() && j->contains("author")) author = blocks::text_form((*j)["author"]);
    return {{"author", author}};
}

json read_history(const json& q) {
    fs::path dir = version_folder(q);
    auto found = projects::versions(dir);
    json list = json::array();
    std::error_code ec;
    // Walks the found versions backwards, so the answer lists them in the reverse of the order
    // versions() gives.
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        if (!fs::is_regular_file(*it, ec)) continue;
        std::string name = it->filename().string();
        // The stamp is the name less its last three characters, the length of ".md". The full name
        // goes along too, because read_history_version takes that as its "name".
        list.push_back({{"stamp", name.substr(0, name.size() - 3)},
                        {"name", name},
                        {"author", version_note(*it)["author"]}});
    }
    return {{"versions", std::move(list)}};
}

namespace {

// The title, the summary and each top-level block as HTML of a page's text.
json rendered(std::string_view text) {
    blocks::Page page = blocks::parse(text);
    json list = json::array();
    for (const auto& b : page.blocks) list.push_back(site::block_html(b));
    auto field = [&](const char* key) {
        auto v = page.meta.find(key);
        return v != page.meta.end() && !v->is_null() ? blocks::text_form(*v) : "";
    };
    return {{"title", field("title")}, {"summary", field("summary")}, {"blocks", std::move(list)}};
}

}  // namespace

json read_history_version(const json& q) {
    fs::path dir = version_folder(q);
    std::string name = text(q, "name");
    // Only names the history itself writes are looked up, so no name can
    // lead out of the version folder (nor name a drive, nor a note).
    if (!projects::is_version_name(name)) throw Conflict("Плохое имя версии");
    auto path = projects::resolve_inside(dir, name);
    std::error_code ec;
    if (!path || !fs::is_regular_file(*path, ec)) throw Conflict("Версия не найдена");
    auto text = files::read_if(*path);
    if (!text) throw std::runtime_error("Не удалось прочитать версию: " + files::str(*path));
    std::string markdown = utf8::sanitize(*text);
    json out = {{"markdown", markdown}};
    // The version as the site shows it, block by block, beside the page as
    // it stands now (none when the page was deleted): the window compares
    // the two by blocks and words, not by lines of page text.
    out["version"] = rendered(markdown);
    auto now = projects::read_page_text(projects::page_path(editor::text(q, "section"), editor::text(q, "slug")));
    out["current"] = now ? rendered(*now) : json();
    return out;
}

// ---------------------------------------------------------------- images and icons

json read_images(const json&) {
    Project project = projects::project();
    // Use counts are keyed by bare file name, which is why the lookup below uses the name and not
    // the path.
    auto usage = projects::image_usage(project.root);
    json images = json::array();
    for (const auto& path : projects::source_images(project.images())) {
        std::string name = path.filename().string();
        auto size = site::png_size(path);
        auto used = usage.find(name);
        std::error_code ec;
        // On failure file_size returns the largest value its type holds, not 0; the error code
        // decides below whether the number is used.
        auto bytes = fs::file_size(path, ec);
        // An image whose size png_size cannot tell is listed with width and height 0, and one
        // absent from the usage map with 0 uses.
        images.push_back({
            {"name", name},
            {"width", size ? size->first : 0},
            {"height", size ? size->second : 0},
            {"used", used == usage.end() ? 0 : used->second},
            {"bytes", ec ? 0 : bytes},
            {"vector", utf8::to_lower(path.extension().string()) == ".svg"},
        });
    }
    return {{"images", std::move(images)}};
}

json read_icons(const json&) {
    std::optional<fs::path> own_file;
    // Stays empty with no project open: the library is then loaded without a project file, no icon
    // is marked as own, and "used" is an empty object.
    if (projects::has_project()) own_file = projects::project().icons_file();
    projects::IconMap library = projects::load(own_file);
    std::set<std::string> own;
    // The project's file is read again by itself because the merged library does not tell here
    // which keys came from it.
    if (own_file)
        for (const auto& [key, entry] : projects::read_library(*own_file)) own.insert(key);

    json groups = json::array();
    for (const auto& g : projects::groups(library)) {
        json icons = json::array();
        for (const auto& ref : g.icons) {
            bool mine = own.count(ref.key) > 0;
            std::string body = library.find(ref.key)->body;
            // A project's icons travel between writers with its sources and can
            // be edited by hand: markup that fails the check a new icon passes
            // is never handed to the editor to inline.
            if (mine) {
                // The check returns the markup to use, and that replaces the stored text. A
                // failure costs only this icon its drawing: it keeps its key and title, shows the
                // fallback, and the rest of the list is still answered.
                try {
                    body = projects::validate_body(body);
                } catch (const std::invalid_argument&) {
                    body = projects::fallback_icon().body;
                }
            }
            icons.push_back({{"key", ref.key}, {"title", ref.title}, {"own", mine}, {"svg", body}});
        }
        groups.push_back({{"group", g.group}, {"icons", std::move(icons)}});
    }
    json used = json::object();
    if (own_file)
        for (const auto& [key, n] : projects::section_icon_usage()) used[key] = n;
    return {{"groups", std::move(groups)}, {"used", std::move(used)}};
}

}  // namespace velkin::editor
