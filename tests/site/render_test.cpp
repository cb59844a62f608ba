// Page loading and rendering against the fixture content folder
// site/render_pages: site order, front matter, links, images, figures.
#include "velkin/site/render.h"

#include <gtest/gtest.h>

#include "velkin/site/assets.h"
#include "velkin/site/site.h"
#include "velkin/util/files.h"

namespace velkin::site {
namespace {

// Checks page loading and rendering by comparing exact output with expected values for a fixture
// folder. Each loading or rendering test first builds a `Build`, which points the global settings
// at the fixture and a scratch folder and captures warnings. The tests then turn section JSON into
// sections, load pages from them and, where HTML matters, render one page. Pages and sections
// point at each other, so both vectors must stay alive and in place while a test follows those
// links. The page-order and tag-stripping tests are plain input and output tables that need none
// of this state.
const fs::path FIXTURE = fs::path(VELKIN_SOURCE_DIR) / "tests/fixtures/site/render_pages";

// Collects warning lines; starts with an empty issue list and the fixture as context.
struct Build {
    std::vector<std::string> lines;
    // The second sink captures `this`, so a `Build` must not be copied or moved. Declared after
    // `lines`, the scope is destroyed before the vector its sink appends to.
    SinkScope scope{[](std::string_view) {}, [this](std::string_view l) { lines.emplace_back(l); }};
    fs::path out;
    // The settings, issue list and image maps are globals that outlive a test, so each is reset
    // here; otherwise results from one test would leak into the next.
    Build() {
        ISSUES.clear();
        DOCUMENT = "guide";
        CONTENT = FIXTURE / "content";
        IMG_SRC = FIXTURE / "img";
        // The process id keeps parallel test processes apart, but two `Build` objects alive in one
        // process would share this folder, and the first destroyed would delete it for both.
        out = fs::temp_directory_path() / ("velkin-render-" + std::to_string(::getpid()));
        fs::remove_all(out);
        fs::create_directories(out / "img");
        CACHE_DIR = out / "cache";
        IMG_OUT_DIR = out / "img";
        IMG_CACHE.clear();
        IMG_OWNER.clear();
        IMG_SAVED = 0;
    }
    ~Build() { fs::remove_all(out); }
};

// Besides two usable sections there are two that yield no pages: one with no folder and an empty
// title, and one whose id tries to climb out of the content folder.
std::vector<Section> fixture_sections() {
    return sections_from_json(json::parse(R"([
        {"id": "start", "title": "Начало", "icon": "start"},
        {"id": "ghost", "title": "", "icon": ""},
        {"id": "../start", "title": "Хитрый"},
        {"id": "guide", "title": "Руководство", "icon": "book", "blurb": "Всё о настройке"}])"));
}

std::vector<std::string> keys(const std::vector<Page>& pages) {
    std::vector<std::string> out;
    for (const auto& p : pages) out.push_back(p.key());
    return out;
}

// Pages follow section order, then order, then title; prev/next run across sections.
TEST(LoadPages, SiteOrderAndNeighbours) {
    Build b;
    auto sections = fixture_sections();
    auto pages = load_pages(sections);
    EXPECT_EQ(keys(pages), (std::vector<std::string>{"start/c", "start/a", "start/b", "start/z", "guide/setup"}));
    // Stops the test here on a wrong count, because the checks below index up to `pages[4]`.
    ASSERT_EQ(pages.size(), 5u);
    EXPECT_EQ(pages[0].prev, nullptr);
    EXPECT_EQ(pages[3].next, &pages[4]);  // last of one section → first of the next
    EXPECT_EQ(pages[4].prev, &pages[3]);
    EXPECT_EQ(pages[4].next, nullptr);
    EXPECT_EQ(sections[0].pages.size(), 4u);
    EXPECT_TRUE(sections[1].pages.empty());
    EXPECT_EQ(sections[3].pages.front(), &pages[4]);
    EXPECT_EQ(pages[4].section, &sections[3]);
    EXPECT_EQ(pages[0].order, 10);  // "10" as text
    EXPECT_EQ(pages[0].summary, "Про ссылки");
    EXPECT_EQ(pages[3].title, "z");  // no front matter: the file name
    EXPECT_EQ(pages[3].order, 999);
    EXPECT_EQ(pages[3].body, "Страница без служебного заголовка.\n");
    EXPECT_EQ(pages[4].url(), "guide/setup.html");
}

// A missing folder and a name that is not a plain folder name are both
// `section` failures; a page without front matter is a `meta` warning.
TEST(LoadPages, Warnings) {
    Build b;
    auto sections = fixture_sections();
    // Only the warnings matter here. The returned pages are destroyed at once, so the page
    // pointers left in `sections` must not be followed afterwards.
    load_pages(sections);
    std::string content = files::str(FIXTURE / "content");
    EXPECT_EQ(b.lines, (std::vector<std::string>{
                           "  ! " + files::str(FIXTURE / "content/start/z.md") + ": нет frontmatter",
                           "  ! нет папки раздела " + content + "/ghost",
                           "  ! нет папки раздела " + content + "/../start",
                       }));
    ASSERT_EQ(ISSUES.size(), 3u);
    EXPECT_EQ(ISSUES[0], (Issue{"meta", "warn", "У страницы нет служебного заголовка", "Начало → z", "guide", "start", "z"}));
    // With an empty title the id stands in for it, hence "ghost: ghost".
    EXPECT_EQ(ISSUES[1], (Issue{"section", "fail", "У раздела нет папки с текстами", "ghost: ghost", "guide", "ghost", ""}));
    // The issue shows only the last part of the id "../start", while the warning line above keeps
    // the whole path.
    EXPECT_EQ(ISSUES[2].where, "Хитрый: start");
}

struct OrderCase {
    json value;
    long long order;
};

TEST(PageOrder, NumbersTextAndFallback) {
    // Numbers are cut toward zero, so -2.9 gives -2. A result of zero counts as no order, so 0.4
    // becomes 0 and then 999. Text must be a whole integer, with a sign and outer spaces allowed:
    // "2.5" fails, as does the twenty-digit value, which does not fit in `long long`.
    const OrderCase cases[] = {{10, 10},       {2.9, 2},   {-2.9, -2}, {"-3", -3}, {"+4", 4},  {" 7 ", 7},
                               {"2.5", 999},   {"x", 999}, {"", 999},  {0, 999},   {0.4, 999}, {json(), 999},
                               {true, 999},    {"0", 999}, {"99999999999999999999", 999}};
    for (const auto& c : cases) EXPECT_EQ(page_order(c.value), c.order) << "value: " << c.value.dump();
}

// The reference points into `pages` and is valid only as long as that vector; a missing key
// throws, which fails the test.
const Page& find(const std::vector<Page>& pages, std::string_view key) {
    for (const auto& p : pages)
        if (p.key() == key) return p;
    throw std::runtime_error("no page");
}

// Page links become .html links and are recorded with the key they resolve to;
// text and code that merely look like links are left alone.
TEST(RenderPage, LinksAreRewrittenAndRecorded) {
    Build b;
    auto sections = fixture_sections();
    auto pages = load_pages(sections);
    // Casting away const is allowed because `pages` itself is not const; rendering writes the
    // HTML, links and contents list into this page.
    Page& page = const_cast<Page&>(find(pages, "start/c"));
    render_page(page);
    EXPECT_EQ(page.html,
              "<h2 id=\"obzor\">Обзор</h2>\n"
              "<p>См. <a href=\"../guide/setup.html#nastroyka\">настройку</a>, <a href=\"a.html\">альфу</a>, "
              "<a href=\"#obzor\">наверх</a>, <a href=\"../../outside.html\">чужое</a> и "
              "<a href=\"https://example.com/readme.html\">сайт</a>.</p>\n"
              "<pre><code>&lt;a href=\"code.md\"&gt;пример&lt;/a&gt;</code></pre>\n"
              "<p>Текст href=\"typed.md\" остаётся текстом.</p>");
    // Targets resolve against the page's folder: from `start`, "../guide/setup.md" gives
    // "guide/setup", while "../../outside.md" climbs above the content root and gets no key. The
    // fragment-only link resolves to the page itself and is listed last, although it comes third
    // in the text.
    std::vector<Link> want = {
        {"../guide/setup.md", "guide/setup", "#nastroyka"},
        {"a.md", "start/a", ""},
        {"../../outside.md", std::nullopt, ""},
        {"https://example.com/readme.md", "start/https:/example.com/readme", ""},
        {std::nullopt, "start/c", "#obzor"},
    };
    EXPECT_EQ(page.links, want);
    EXPECT_EQ(page.toc, (std::vector<TocEntry>{{"obzor", "Обзор", 2}}));
}

// Images are measured, emitted and sized; image paragraphs become figures,
// other images icons; missing or unsupported files become placeholders.
TEST(RenderPage, ImagesFiguresAndPlaceholders) {
    Build b;
    auto sections = fixture_sections();
    auto pages = load_pages(sections);
    // Loading has already produced three warnings and issues; dropping them leaves only what
    // rendering reports.
    b.lines.clear();
    ISSUES.clear();
    Page& page = pages.back();
    render_page(page);
    // Emitted file names are known only after rendering, so they are looked up by source name;
    // `at` throws if an image was not emitted.
    std::string wide = IMG_CACHE.at("wide.png"), shot = IMG_CACHE.at("shot.png"), icon = IMG_CACHE.at("icon.png");
    EXPECT_TRUE(fs::exists(IMG_OUT_DIR / wide));
    // The paragraph, not the image, decides the form: the same icon is a `shot` in a figure and an
    // `ic` inside text or a table cell. The 1600-pixel image gets a flex basis of 780, while the
    // 400 and 16 pixel ones keep their own width. Empty alt text adds nothing to a caption, and a
    // placeholder without alt text uses a default word.
    EXPECT_EQ(page.html,
              "<h2 id=\"nastroyka\">Настройка</h2>\n"
              "<figure class=\"fig\"><div class=\"fig-body\"><a class=\"fig-link\" "
              "style=\"flex-basis:780px;max-width:1600px\" href=\"../img/" + wide + "\"><img class=\"shot\" src=\"../img/" +
                  wide + "\" alt=\"Окно &quot;Настройки&quot; &amp; меню\" width=\"1600\" height=\"500\" loading=\"lazy\">"
              "</a></div><figcaption>Окно &quot;Настройки&quot; &amp; меню</figcaption></figure>\n"
              "<figure class=\"fig fig-multi\"><div class=\"fig-body\">"
              "<a class=\"fig-link\" style=\"flex-basis:400px;max-width:400px\" href=\"../img/" + shot +
                  "\"><img class=\"shot\" src=\"../img/" + shot + "\" alt=\"\" width=\"400\" height=\"300\" loading=\"lazy\"></a>"
              "<a class=\"fig-link\" style=\"flex-basis:16px;max-width:16px\" href=\"../img/" + icon +
                  "\"><img class=\"shot\" src=\"../img/" + icon + "\" alt=\"Второй\" width=\"16\" height=\"16\" loading=\"lazy\"></a>"
              "</div><figcaption>Второй</figcaption></figure>\n"
              "<p>Нажмите <img class=\"ic\" src=\"../img/" + icon + "\" alt=\"\" width=\"16\" height=\"16\" loading=\"lazy\"> чтобы начать.</p>\n"
              "<p><span class=\"img-missing\" title=\"photo.jpg\">[Фото]</span></p>\n"
              "<p><span class=\"img-missing\" title=\"nothing.png\">[изображение]</span></p>\n"
              "<div class=\"table-wrap\"><table>\n<thead>\n<tr>\n<th>a</th>\n<th>b</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n"
              "<td><img class=\"ic\" src=\"../img/" + icon + "\" alt=\"\" width=\"16\" height=\"16\" loading=\"lazy\"></td>\n"
              "<td>2</td>\n</tr>\n</tbody>\n</table></div>");
    EXPECT_EQ(b.lines, (std::vector<std::string>{"  ! setup.md: нет изображения photo.jpg",
                                                 "  ! setup.md: нет изображения nothing.png"}));
    ASSERT_EQ(ISSUES.size(), 2u);
    EXPECT_EQ(ISSUES[0], (Issue{"image", "fail", "Пропала картинка", "Руководство → Настройка: photo.jpg", "guide",
                                "guide", "setup", "photo.jpg"}));
    // The icon appears three times but takes one entry, and the two failed images add none.
    EXPECT_EQ(IMG_CACHE.size(), 3u);
}

struct StripCase {
    std::string html, text;
};

TEST(StripTags, PlainTextOfHtml) {
    // Script and style blocks go with their contents and leave a space; an unclosed script loses
    // only its tag. Anything from "<" to the next ">" counts as a tag, so "1 < 2 and <> stays"
    // loses "< 2 and <>", while "a < b" has no ">" and stays whole.
    const StripCase cases[] = {
        {"<p>Один</p>\n<p>два&nbsp;три &amp; &#x4D;&#1078;</p>", "Один два три & Mж"},
        {"a<script type=\"x\">var x = '<p>';</script>b", "a b"},
        {"a<style>\np{}\n</style>b<STYLE>x</STYLE>c", "a b x c"},
        {"<script>never closed", "never closed"},
        {"1 < 2 and <> stays", "1 stays"},
        {"a < b", "a < b"},
        {"  <h2 id=\"x\">Заголовок</h2>\n\n\t  ", "Заголовок"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_tags(c.html), c.text) << "input: " << c.html;
}

}  // namespace
}  // namespace velkin::site
