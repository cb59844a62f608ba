// The preview renders through the same stages and fragments as the builder,
// in the same order, so that what the writer sees is what a build publishes;
// it differs only where a build writes files: pictures are not re-encoded
// (they are shown from the project under their own names) and the logo is
// not copied.
#include "velkin/site/preview.h"

#include <map>

#include "velkin/projects/settings_yaml.h"
#include "velkin/site/assets.h"
#include "velkin/site/build.h"
#include "velkin/site/fragments.h"
#include "velkin/site/machine.h"
#include "velkin/site/render.h"
#include "velkin/site/theme.h"
#include "velkin/util/files.h"
#include "velkin/util/utf8.h"

namespace velkin::site {

namespace {

// The build context as it was, put back when the preview is done: a build's
// issues stay what the publish panel last saw.
class ContextScope {
  public:
    explicit ContextScope(const projects::Document& document)
        : content_(CONTENT), img_src_(IMG_SRC), cache_(CACHE_DIR), read_root_(READ_ROOT), img_root_(IMG_ROOT),
          icons_(ICONS), document_(DOCUMENT), issues_(std::move(ISSUES)), chain_(CHAIN), vars_(VARS),
          quiet_([](std::string_view) {}, [](std::string_view) {}) {
        const projects::Project& project = document.project;
        ISSUES.clear();
        DOCUMENT = document.id;
        CONTENT = document.content();
        IMG_SRC = project.images();
        CACHE_DIR = project.cache() / "img";
        READ_ROOT = files::absolute(project.root);
        std::string images_setting = text_setting(project.settings, "images");
        IMG_ROOT = images_setting.rfind('~', 0) == 0 || files::path(images_setting).is_absolute() ? IMG_SRC
                                                                                                 : READ_ROOT;
        CHAIN = resolve_theme(project.theme(), BUILD_THEMES.empty() ? THEMES() : BUILD_THEMES);
        VARS = projects::variables_of(document);
    }
    ~ContextScope() {
        CONTENT = std::move(content_);
        IMG_SRC = std::move(img_src_);
        CACHE_DIR = std::move(cache_);
        READ_ROOT = std::move(read_root_);
        IMG_ROOT = std::move(img_root_);
        ICONS = std::move(icons_);
        DOCUMENT = std::move(document_);
        ISSUES = std::move(issues_);
        CHAIN = std::move(chain_);
        VARS = std::move(vars_);
    }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

  private:
    fs::path content_, img_src_, cache_, read_root_, img_root_;
    projects::IconMap icons_;
    std::string document_;
    std::vector<Issue> issues_;
    Chain chain_;
    projects::Variables vars_;
    SinkScope quiet_;
};

// A picture keeps its own name: the preview's img/ serves the project's images folder.
std::string same_name(const std::string& name, const fs::path&) { return name; }

std::optional<std::string> template_text(std::string_view name) {
    auto path = theme_file(name);
    if (!path) return std::nullopt;
    return utf8::sanitize(files::read(*path));
}

// The logo's file name when the project sets one the site would take.
std::string logo_name(const projects::Project& project) {
    std::string name = logo_setting(project);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos)
        return {};
    std::string why;
    return read_site_image(name, why) ? name : std::string();
}

// The document's section list, or nothing when it cannot be read as one.
std::optional<std::vector<Section>> section_list(const projects::Document& document) {
    auto list = files::read_inside(document.sections_file(), READ_ROOT, MAX_LIST_BYTES);
    std::optional<json> parsed;
    if (list.bytes) parsed = parse_json(*list.bytes);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    return sections_from_json(*parsed);
}

std::string with_base(std::string html, std::string_view base) {
    std::string tag = "<base href=\"" + esc_attr(base) + "\">";
    auto head = html.find("<head>");
    if (head == std::string::npos) return tag + html;
    return html.insert(head + 6, tag);
}

}  // namespace

std::optional<Preview> preview_page(const projects::Document& document, std::string_view section,
                                    std::string_view slug, const std::optional<std::string>& text,
                                    std::string_view base) {
    ContextScope context(document);
    const projects::Project& project = document.project;
    load_icons(project);
    load_fragments(project.root / "fragments");
    auto listed = section_list(document);
    if (!listed) return std::nullopt;
    std::vector<Section>& sections = *listed;
    std::vector<Page> pages = load_pages(sections);
    Page* page = nullptr;
    for (Page& p : pages)
        if (p.section->id == section && p.slug == slug) page = &p;
    if (!page) return std::nullopt;
    if (text) {
        auto [meta, body] = blocks::split_front(*text);
        page->meta = meta;
        page->body = std::move(body);
        page->title = meta.contains("title") && meta["title"].is_string() ? meta["title"].get<std::string>() : "";
        if (page->title.empty()) page->title = page->slug;
        page->summary = meta.contains("summary") && meta["summary"].is_string() ? meta["summary"].get<std::string>() : "";
    }
    // Only this page's own issues: the others come from the rest of the
    // document, which the preview does not render.
    ISSUES.clear();
    render_text(*page);
    warn_troubles(*page);
    render_images(*page, same_name);
    const bool machine = machine_pages(document);
    std::string markdown = machine ? page_markdown(*page) : std::string();
    render_finish(*page);

    auto tpl = template_text("page.html");
    if (!tpl) return std::nullopt;
    std::string logo = logo_name(project);
    std::map<std::string, std::string, std::less<>> v;
    v["prefix"] = "../";
    v["logo"] = logo_img(logo, "../");
    v["favicon"] = favicon_link(logo, "../");
    v["title"] = esc_attr(page->title);
    v["product"] = esc_attr(document.title());
    v["version"] = esc_attr(document.version());
    v["section"] = esc_attr(page->section->title);
    v["summary"] = esc_attr(page->summary);
    v["nav"] = nav_html(sections, page, "../");
    v["crumbs"] = crumbs_html(*page);
    v["toc"] = toc_html(*page);
    v["content"] = page->html;
    v["pager"] = pager_html(*page);
    v["page_id"] = esc_attr(page->key());
    v["machine"] = machine ? machine_html(markdown) : "";
    Preview out;
    out.html = with_base(fill(*tpl, v), base);
    out.content = page->html;
    for (const Issue& i : ISSUES)
        if (i.section == page->section->id && i.slug == page->slug) out.issues.push_back(i);
    return out;
}

std::optional<Asset> preview_asset(const projects::Document& document, std::string_view name) {
    ContextScope context(document);
    const projects::Project& project = document.project;
    if (name == "style.css") {
        auto accent = project.settings.find("accent");
        return Asset{theme_styles() + accent_css(accent == project.settings.end() ? json() : *accent),
                     "text/css; charset=utf-8"};
    }
    for (const char* script : {"app.js", "mode.js", "search.js", "highlight.js"})
        if (name == script) {
            auto f = theme_file(name);
            if (!f) return std::nullopt;
            return Asset{files::read(*f), "text/javascript; charset=utf-8"};
        }
    // The site has no search index until it is built: the site's search
    // then finds nothing rather than failing.
    if (name == "search-index.js") return Asset{"window.__HELP_INDEX=[];", "text/javascript; charset=utf-8"};
    std::string logo = logo_name(project);
    if (logo.empty() && name == FAVICON_FILE) {
        std::vector<Section> sections = section_list(document).value_or(std::vector<Section>{});
        auto accent = project.settings.find("accent");
        auto rgb = accent == project.settings.end() ? std::nullopt : hex_to_rgb(projects::setting_text(*accent));
        return Asset{favicon_svg(sections, rgb ? rgb_to_hex(*rgb) : std::string(FAVICON_COLOUR)), "image/svg+xml"};
    }
    if (!logo.empty() && name == logo) {
        std::string why;
        if (auto bytes = read_site_image(logo, why)) {
            auto ext = utf8::to_lower(files::str(files::path(logo).extension()));
            std::string type(icon_type(ext));
            return Asset{std::move(*bytes), type.empty() ? "application/octet-stream" : type};
        }
    }
    return std::nullopt;
}

}  // namespace velkin::site
