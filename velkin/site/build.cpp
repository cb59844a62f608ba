// Building a document's site, as a lifecycle in execution order:
//   1. set the build context, the theme chain, the icons and the image state;
//   2. take the output folder, read the sections and load the pages;
//   3. make the staging folder "{out}.building" (everything below goes there);
//   4. render the pages: parse and link on all cores, images in page order on
//      one (output names depend on that order), figures and plain text on all;
//   5. check every link and anchor (link_check.cpp);
//   6. fill the templates with the fragments (fragments.cpp; above the page
//      threshold each page's own section and the shared navigation file,
//      shared_nav.cpp) and write the pages (on all cores), the home page, the
//      search index, the styles, the scripts, the pages beside them
//      (print.cpp) and the pages left at old addresses (redirects.cpp); a
//      file the previous site holds byte for byte is linked from it instead
//      of written (staging.cpp);
//   7. mark the site as built here and swap it in (staging.cpp).
// A project's documents are built under its build lock (build_lock.h).
#include "velkin/site/build.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "velkin/projects/icons.h"
#include "velkin/site/assets.h"
#include "velkin/site/build_lock.h"
#include "velkin/site/fragments.h"
#include "velkin/site/html.h"
#include "velkin/site/include.h"
#include "velkin/site/link_check.h"
#include "velkin/site/machine.h"
#include "velkin/site/print.h"
#include "velkin/site/redirects.h"
#include "velkin/site/shared_nav.h"
#include "velkin/site/theme.h"
#include "velkin/util/contained.h"
#include "velkin/util/fault.h"
#include "velkin/util/files.h"
#include "velkin/util/parallel.h"
#include "velkin/util/regex.h"
#include "velkin/util/utf8.h"

namespace velkin::site {

unsigned BUILD_THREADS = 0;
std::size_t SHARED_NAV_ABOVE = SHARED_NAV_FROM;
fs::path BUILD_THEMES;
fs::path BUILD_ICON_LIBRARY;

namespace {

using projects::Document;
using projects::Project;

const Regex& placeholder() {
    static const Regex re("\\{\\{(\\w+)\\}\\}");
    return re;
}

// Beyond a few threads the build waits on the disk, not the processor.
constexpr unsigned MAX_THREADS = 8;

unsigned workers() {
    unsigned n = BUILD_THREADS ? BUILD_THREADS : std::thread::hardware_concurrency();
    return std::clamp(n, 1u, MAX_THREADS);
}

// Runs f(0) … f(n-1) on the build's threads.
template <typename F>
void parallel_for(std::size_t n, F&& f) {
    velkin::parallel_for(n, workers(), std::forward<F>(f));
}

void copy_over(const fs::path& from, const fs::path& to) { copy_into(from, to); }

// ---- templates compiled once per document

struct Template {
    std::string text;
    struct Seg {
        std::string_view literal;  // when slot < 0
        int slot = -1;
    };
    std::vector<Seg> segs;
};

Template compile(std::string text, const std::vector<std::string_view>& names) {
    Template t;
    t.text = std::move(text);
    std::string_view s = t.text;
    std::size_t last = 0;
    for (const auto& m : placeholder().all(s)) {
        auto it = std::find(names.begin(), names.end(), m.group(1));
        if (it == names.end()) continue;  // stays as written
        if (m.start() > last) t.segs.push_back({s.substr(last, m.start() - last)});
        t.segs.push_back({{}, static_cast<int>(it - names.begin())});
        last = m.end();
    }
    if (last < s.size()) t.segs.push_back({s.substr(last)});
    return t;
}

// Writes the template filled as `fill` does, in pieces: the printable page's
// content is the whole document and is not copied once more.
void write_filled(const fs::path& path, std::string tmpl, const std::map<std::string, std::string, std::less<>>& values) {
    std::vector<std::string_view> names;
    for (const auto& [name, value] : values) names.push_back(name);
    Template t = compile(std::move(tmpl), names);
    std::vector<std::string_view> pieces;
    pieces.reserve(t.segs.size());
    for (const auto& seg : t.segs) pieces.push_back(seg.slot < 0 ? seg.literal : std::string_view(values.find(names[seg.slot])->second));
    write_pieces(path, pieces);
}

// Order of the page template's values (the slot numbers of Template::Seg).
enum PageSlot { P_PREFIX, P_LOGO, P_FAVICON, P_TITLE, P_PRODUCT, P_VERSION, P_SECTION, P_SUMMARY,
                P_NAV, P_CRUMBS, P_TOC, P_CONTENT, P_PAGER, P_PAGE_ID, P_MACHINE };
const std::vector<std::string_view> PAGE_SLOTS = {"prefix", "logo",  "favicon", "title",  "product",
                                                  "version", "section", "summary", "nav",  "crumbs",
                                                  "toc",    "content", "pager",   "page_id", "machine"};

std::string read_template(std::string_view name) {
    auto path = theme_file(name);
    if (!path)
        throw std::runtime_error("в теме нет шаблона " + std::string(name) +
                                 ": его нет ни в выбранной теме, ни в темах, которые она расширяет");
    return utf8::sanitize(files::read(*path));
}

// The page count above which a document's pages share their navigation.
std::size_t shared_nav_above() {
    const char* env = std::getenv("VELKIN_SHARED_NAV_FROM");
    if (!env || !*env) return SHARED_NAV_ABOVE;
    std::size_t n = 0;
    std::string_view text(env);
    auto r = std::from_chars(text.data(), text.data() + text.size(), n);
    return r.ec == std::errc() && r.ptr == text.data() + text.size() ? n : SHARED_NAV_ABOVE;
}

std::string one_decimal(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

}  // namespace

// The project's own icons, read only from inside the project and held to the
// same check as an icon added in the editor: the body lands in every page.
void load_icons(const Project& project) {
    ICONS = projects::load_from(BUILD_ICON_LIBRARY.empty() ? projects::engine_library() : BUILD_ICON_LIBRARY);
    fs::path file = project.icons_file();
    auto r = files::read_inside(file, READ_ROOT, MAX_LIST_BYTES);
    if (!r.bytes) {
        if (r.refusal != files::Refusal::missing)
            warn("значки проекта не взяты: " + files::str(file) + ": " + refusal_text(r.refusal, MAX_LIST_BYTES),
                 {.kind = "icon", .level = "warn", .title = "Файл значков проекта не прочитан",
                  .where = files::str(file)});
        return;
    }
    for (auto [key, entry] : projects::parse_library(*r.bytes)) {
        try {
            projects::validate_body(entry.body);
        } catch (const std::invalid_argument& e) {
            warn("значок «" + key + "» из icons.json не прошёл проверку (" + e.what() + "), подставлен запасной",
                 {.kind = "icon", .level = "warn", .title = "Значок проекта не прошёл проверку",
                  .where = "значок «" + key + "», подставлен запасной"});
            entry.body = projects::fallback_icon().body;
        }
        ICONS.set(key, std::move(entry));
    }
}

namespace {

json index_record(const Page& p, std::string body) {
    json h = json::array();
    for (const TocEntry& e : p.toc) h.push_back(json{{"i", e.id}, {"n", e.name}});
    return json{{"u", p.url()}, {"t", p.title}, {"s", p.section->title}, {"d", p.summary}, {"h", std::move(h)},
                {"b", std::move(body)}};
}

std::string index_text(const json& records) { return "window.__HELP_INDEX=" + dump_compact(records) + ";"; }
}  // namespace

std::string fill(std::string_view tmpl, const std::map<std::string, std::string, std::less<>>& values) {
    return placeholder().replace(tmpl, [&](const Regex::Match& m) -> std::string {
        auto it = values.find(m.group(1));
        return it == values.end() ? m.str(0) : it->second;
    });
}

std::string search_index(const std::vector<Page>& pages) {
    json records = json::array();
    for (const Page& p : pages) records.push_back(index_record(p, strip_tags(p.html)));
    return index_text(records);
}

void build(const Document& document, const std::optional<fs::path>& out_arg) {
    const Project& project = document.project;

    // 1. Build context.
    DOCUMENT = document.id;
    CONTENT = document.content();
    IMG_SRC = project.images();
    CACHE_DIR = project.cache() / "img";
    // The bounds belong to this build: the build's functions used on their
    // own afterwards (tests, the editor) keep none of a finished one.
    struct ClearBounds {
        ~ClearBounds() {
            READ_ROOT.clear();
            IMG_ROOT.clear();
            VARS.clear();
        }
    } clear_bounds;
    READ_ROOT = files::absolute(project.root);
    std::string images_setting = text_setting(project.settings, "images");
    IMG_ROOT = images_setting.rfind('~', 0) == 0 || files::path(images_setting).is_absolute() ? IMG_SRC : READ_ROOT;
    CHAIN = resolve_theme(project.theme(), BUILD_THEMES.empty() ? THEMES() : BUILD_THEMES);
    load_icons(project);
    reset_images();
    load_fragments(project.root / "fragments");
    VARS = projects::variables_of(document);

    // 2. Output folder, sections and pages.
    fs::path out = output_folder(document, out_arg);
    check_output(out);
    auto sections_text = files::read_inside(document.sections_file(), READ_ROOT, MAX_LIST_BYTES);
    if (sections_text.refusal != files::Refusal::none && sections_text.refusal != files::Refusal::missing) {
        warn("документ «" + document.id + "» не собран: " + files::str(document.sections_file()) + ": " +
                 refusal_text(sections_text.refusal, MAX_LIST_BYTES),
             {.kind = "section", .level = "fail", .title = "Документ не собран",
              .where = files::str(document.sections_file())});
        return;
    }
    std::optional<json> sections_json;
    if (sections_text.bytes) sections_json = parse_json(*sections_text.bytes);
    if (!sections_json || !sections_json->is_array())
        throw std::runtime_error("список разделов не читается: " + files::str(document.sections_file()));
    std::vector<Section> sections = sections_from_json(*sections_json);
    for (Section& s : sections) resolve_section_vars(s);
    std::string home_title = text_setting(document.settings, "home_title");
    std::string home_lead = text_setting(document.settings, "home_lead");
    resolve_home_vars(home_title, home_lead);
    std::vector<Page> pages = load_pages(sections);
    say("страниц: " + std::to_string(pages.size()));

    // 3. Staging folder.
    fs::path staging = make_staging(out);
    // A build that fails (a full disk above all) gives its space back; after
    // the swap nothing is left under this name anyway.
    struct DropStaging {
        fs::path path;
        ~DropStaging() {
            end_staging();
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } drop_staging{staging};
    IMG_OUT_DIR = staging / "img";

    // 4. Render.
    // The printable page is rendered from the same blocks at the same time, so
    // that no page keeps its blocks past this step, and from the same tokens.
    std::optional<fs::path> print_tpl = theme_file("print.html");
    std::optional<PrintPage> print;
    if (print_tpl) print.emplace(pages);
    const bool machine = machine_pages(document);
    parallel_for(pages.size(), [&](std::size_t i) {
        InlineTape tape;
        render_text(pages[i], print ? &tape : nullptr);
        if (print) print->render(pages[i], &tape);
        // A Markdown copy without a plan is written from the blocks, which
        // are not read a second time for it.
        if (!machine || pages[i].copy_plan.ok ||
            (!pages[i].included && pages[i].body.find("{{") == std::string::npos))
            pages[i].blocks = {};
    });
    for (const Page& p : pages) {
        warn_troubles(p);
        warn_missing_vars(p);
    }
    for (Page& p : pages) render_images(p, plan_image);
    // An image whose encoding failed is copied under another name than planned.
    std::map<std::string, std::string> renamed;
    for (const ImageRename& r : run_planned_images(BUILD_THREADS)) renamed[r.planned] = r.actual;
    if (!renamed.empty())
        for (Page& p : pages)
            for (ImageSlot& slot : p.images)
                if (auto it = renamed.find(slot.output); slot.found && it != renamed.end()) slot.output = it->second;
    // Each page's search record is made beside its rendering: the index is
    // written as the records' pieces, never held as one more copy of the text.
    std::vector<std::string> records(pages.size());
    std::vector<std::string> markdown(machine ? pages.size() : 0);
    const FragmentCopies copies = machine ? fragment_copies(pages) : FragmentCopies();
    parallel_for(pages.size(), [&](std::size_t i) {
        if (machine) markdown[i] = page_markdown(pages[i], &copies);
        pages[i].blocks = {};
        render_finish(pages[i]);
        if (print) print->finish(pages[i]);
        records[i] = dump_compact(index_record(pages[i], strip_tags(pages[i].html)));
        // The text is in the rendering, the Markdown copy and the record now.
        std::string().swap(pages[i].body);
    });
    std::string images_line = "изображений: " + std::to_string(IMG_CACHE.size());
    if (IMG_SAVED > 0) images_line += ", сжатие сэкономило " + one_decimal(static_cast<double>(IMG_SAVED) / 1048576.0) + " МБ";
    say(images_line);

    // 5. Links.
    check_links(pages);

    // 6. Files.
    Template page_tpl = compile(read_template("page.html"), PAGE_SLOTS);
    std::string home_tpl = read_template("home.html");

    std::string logo_name = logo_file(project, staging);
    std::string logo_set = logo_setting(project);
    std::string page_logo = logo_img(logo_name, "../");
    std::string page_favicon = favicon_link(logo_name, "../");
    std::string product = esc_attr(document.title());
    std::string version = esc_attr(document.version());
    // A large document's pages carry their own section and load the rest of
    // the tree from one shared file; a smaller one's carry all of it.
    const bool shared = pages.size() > shared_nav_above();
    Nav nav;
    SharedNav shared_nav;
    if (shared) {
        shared_nav = make_shared_nav(sections, "../");
        write_text(staging / "assets" / shared_nav.file, shared_nav.text);
    } else {
        nav = make_nav(sections, "../");
    }

    // The warnings each page's header and navigation give, in page order,
    // before the pages are written on several threads.
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (logo_name.empty() && !logo_set.empty()) warn_logo(logo_set);
        warn_nav_icons(sections);
    }
    for (const Section& s : sections) {
        if (s.pages.empty()) continue;
        fs::create_directories(staging / s.id);
    }
    // Pages are written in turns across the section folders: creating files
    // in one folder takes that folder's lock, and threads that all write into
    // the same folder (twice per page with the Markdown copies) wait on it.
    std::vector<std::size_t> turns;
    turns.reserve(pages.size());
    std::size_t rounds = 0;
    for (const Section& s : sections) rounds = std::max(rounds, s.pages.size());
    for (std::size_t round = 0; round < rounds; ++round)
        for (const Section& s : sections)
            if (round < s.pages.size()) turns.push_back(static_cast<std::size_t>(s.pages[round] - pages.data()));
    if (turns.size() != pages.size()) {
        turns.resize(pages.size());
        for (std::size_t i = 0; i < pages.size(); ++i) turns[i] = i;
    }
    parallel_for(pages.size(), [&](std::size_t turn) {
        const std::size_t i = turns[turn];
        const Page& page = pages[i];
        std::string values[PAGE_SLOTS.size()];
        values[P_TITLE] = esc_attr(page.title);
        values[P_SECTION] = esc_attr(page.section->title);
        values[P_SUMMARY] = esc_attr(page.summary);
        values[P_CRUMBS] = crumbs_html(page);
        values[P_TOC] = toc_html(page);
        values[P_PAGER] = pager_html(page);
        values[P_PAGE_ID] = esc_attr(page.key());
        if (machine) values[P_MACHINE] = machine_html(markdown[i]);
        if (shared) values[P_NAV] = shared_nav_html(shared_nav, sections, page, "../");
        std::vector<std::string_view> pieces;
        pieces.reserve(page_tpl.segs.size() + 8);
        for (const auto& seg : page_tpl.segs) {
            switch (seg.slot) {
                case -1: pieces.push_back(seg.literal); break;
                case P_PREFIX: pieces.push_back("../"); break;
                case P_LOGO: pieces.push_back(page_logo); break;
                case P_FAVICON: pieces.push_back(page_favicon); break;
                case P_PRODUCT: pieces.push_back(product); break;
                case P_VERSION: pieces.push_back(version); break;
                case P_NAV:
                    if (shared) pieces.push_back(values[P_NAV]);
                    else nav_pieces(nav, sections, &page, pieces);
                    break;
                case P_CONTENT: pieces.push_back(page.html); break;
                default: pieces.push_back(values[seg.slot]); break;
            }
        }
        write_pieces(staging / page.url(), pieces);
        if (machine) write_text(staging / markdown_url(page), markdown[i]);
    });
    fault::point("build:pages");
    if (machine) {
        write_text(staging / "llms.txt", llms_txt(document, home_lead, sections));
        write_text(staging / "llms-full.txt", llms_full_txt(document, home_lead, sections, pages, markdown));
        markdown = {};
    }

    std::map<std::string, std::string, std::less<>> home;
    home["prefix"] = "";
    if (logo_name.empty() && !logo_set.empty()) warn_logo(logo_set);
    home["logo"] = logo_img(logo_name, "");
    home["favicon"] = favicon_link(logo_name, "");
    home["product"] = product;
    home["version"] = version;
    home["nav"] = nav_html(sections, nullptr, "");
    std::string cards;
    for (const Section& s : sections) cards += card_html(s);
    home["cards"] = std::move(cards);
    home["page_count"] = std::to_string(pages.size());
    home["home_title"] = esc_attr(home_title.empty() ? std::string("Документация") : home_title);
    home["home_lead"] = esc_attr(home_lead);
    write_text(staging / "index.html", fill(home_tpl, home));

    {
        // The compact array, record by record: "[" the records joined by "," "]".
        std::vector<std::string_view> index{"window.__HELP_INDEX=["};
        index.reserve(2 * records.size() + 2);
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (i) index.push_back(",");
            index.push_back(records[i]);
        }
        index.push_back("];");
        write_pieces(staging / "assets" / "search-index.js", index);
        records = {};
    }

    auto accent_it = project.settings.find("accent");
    write_text(staging / "assets" / "style.css",
               theme_styles() + accent_css(accent_it == project.settings.end() ? json() : *accent_it));
    if (auto app = theme_file("app.js")) copy_over(*app, staging / "assets" / "app.js");
    // The colour scheme set before the first paint, from a file: an inline
    // script would not run on a site served with script-src 'self'.
    if (auto mode = theme_file("mode.js")) copy_over(*mode, staging / "assets" / "mode.js");
    // Scripts the site script loads only when a reader needs them: search, and
    // code highlighting on pages that hold code.
    for (const char* lazy : {"search.js", "highlight.js"})
        if (auto f = theme_file(lazy)) copy_over(*f, staging / "assets" / lazy);
    // And the one that completes a large manual's navigation.
    if (shared)
        if (auto f = theme_file("nav.js")) copy_over(*f, staging / "assets" / "nav.js");
    if (logo_name.empty()) {
        auto accent = accent_it == project.settings.end() ? std::nullopt
                                                          : hex_to_rgb(projects::setting_text(*accent_it));
        write_text(staging / "assets" / files::path(FAVICON_FILE),
                   favicon_svg(sections, accent ? rgb_to_hex(*accent) : std::string(FAVICON_COLOUR)));
    }

    // Pages beside the site's own, when the theme has their templates: the
    // page static hosts show for a missing address, and the whole document on
    // one page for printing.
    if (auto t = theme_file("404.html")) {
        write_text(staging / "404.html", fill(utf8::sanitize(files::read(*t)), home));
    }
    if (print) {
        std::map<std::string, std::string, std::less<>> v = home;
        v.erase("nav");
        v["content"] = print->take_html(sections);
        write_filled(staging / "print.html", utf8::sanitize(files::read(*print_tpl)), v);
    }

    // Addresses readers have seen and no page holds now lead somewhere.
    write_old_addresses(document, pages, staging);

    write_text(staging / SITE_MARK, SITE_MARK_TEXT);

    // 7. Swap.
    swap_in(staging, out);

    say("готово → " + files::str(out));
}

std::vector<Document> build_project(const Project& project, LineSink out, LineSink err) {
    std::optional<SinkScope> sinks;
    if (out || err) sinks.emplace(out ? std::move(out) : OUT, err ? std::move(err) : ERR);
    ISSUES.clear();
    DOCUMENT.clear();
    std::vector<Document> ready;
    for (Document& d : project.documents())
        if (d.is_ready()) ready.push_back(std::move(d));
    if (ready.empty()) {
        warn("в проекте нет ни одного документа",
             {.kind = "empty", .level = "fail", .title = "В проекте нет ни одного документа"});
        return ready;
    }
    BuildLock lock(project);
    for (const Document& d : ready) {
        say("документ «" + d.title() + "»");
        build(d);
    }
    return ready;
}


}  // namespace velkin::site
