// The site builder end to end on the fixture projects of tests/fixtures/site,
// with the fixture theme "plain" whose templates show every filled value on a
// line of its own, and the stand-alone command run as the real program.
#include "velkin/site/build.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "velkin/projects/icons.h"
#include "velkin/site/assets.h"
#include "velkin/site/fragments.h"
#include "velkin/util/files.h"
#include "velkin/util/regex.h"

namespace velkin::site {
namespace {

const fs::path FIXTURES = fs::path(VELKIN_SOURCE_DIR) / "tests/fixtures/site";

// A fixture project copied into a scratch folder, built with captured output.
struct Scratch {
    fs::path root;
    std::vector<std::string> out, err;
    explicit Scratch(const std::string& fixture) {
        root = fs::temp_directory_path() /
               ("velkin-build-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::copy(FIXTURES / fixture, root, fs::copy_options::recursive);
        BUILD_THEMES = FIXTURES / "themes";
        BUILD_ICON_LIBRARY = fs::path(VELKIN_SOURCE_DIR) / "velkin/icons/library.json";
    }
    ~Scratch() {
        fs::remove_all(root);
        BUILD_THEMES.clear();
        BUILD_ICON_LIBRARY.clear();
        BUILD_THREADS = 0;
    }
    std::vector<projects::Document> build() {
        out.clear();
        err.clear();
        return build_project(projects::Project::load(root), [this](std::string_view l) { out.emplace_back(l); },
                             [this](std::string_view l) { err.emplace_back(l); });
    }
    fs::path site(const std::string& doc = "guide") const { return root / "dist" / doc; }
};

std::string read(const fs::path& p) { return files::read(p); }

// The value of the template line "{key}={value}".
std::string value(const std::string& page, const std::string& key) {
    std::string head = key + "=";
    std::size_t at = page.rfind("\n" + head);
    if (page.rfind(head, 0) == 0 && at == std::string::npos) at = 0;
    else if (at == std::string::npos) return "<no line " + key + ">";
    else at += 1;
    std::size_t start = at + head.size();
    return page.substr(start, page.find('\n', start) - start);
}

// Everything after the first `head`: a value that spans lines.
std::string after(const std::string& text, const std::string& head) {
    std::size_t at = text.find(head);
    return at == std::string::npos ? "<no " + head + ">" : text.substr(at + head.size());
}

// Every file of a tree with its bytes.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[fs::relative(e.path(), root).generic_string()] = read(e.path());
    return files;
}

std::string svg(std::string_view key) { return projects::svg(ICONS, key, "i"); }

// A clean project builds every file of the site with the exact fragments.
TEST(Build, TwoSectionsSite) {
    Scratch s("two_sections");
    auto built = s.build();
    ASSERT_EQ(built.size(), 1u);
    // A title written before variables that reads as a token of a name the
    // project does not define shows as it always did, and is told of.
    EXPECT_EQ(s.err, std::vector<std::string>{"  ! faq.md: переменная {{content}} не задана"});
    ASSERT_EQ(s.out.size(), 4u);
    EXPECT_EQ(s.out[0], "  документ «Руководство»");
    EXPECT_EQ(s.out[1], "  страниц: 3");
    EXPECT_EQ(s.out[2].rfind("  изображений: 1", 0), 0u) << s.out[2];
    EXPECT_EQ(s.out[3], "  готово → " + files::str(s.site()));

    std::string intro = read(s.site() / "start/intro.html");
    std::string chev = projects::ui_svg("chevron", "i chev");
    EXPECT_EQ(value(intro, "prefix"), "../");
    EXPECT_EQ(value(intro, "logo"), "<img class=\"logo-img\" src=\"../assets/logo.svg\" alt=\"\">");
    EXPECT_EQ(value(intro, "favicon"), "<link rel=\"icon\" type=\"image/svg+xml\" href=\"../assets/logo.svg\">");
    EXPECT_EQ(value(intro, "title"), "Введение");
    EXPECT_EQ(value(intro, "product"), "Руководство");
    EXPECT_EQ(value(intro, "version"), "2.1");
    EXPECT_EQ(value(intro, "section"), "Начало");
    EXPECT_EQ(value(intro, "summary"), "Коротко о продукте");
    EXPECT_EQ(value(intro, "nav"),
              "<details class=\"nav-section\" open><summary>" + svg("book") + "<span>Начало</span>" + chev +
                  "</summary><ul><li><a href=\"../start/intro.html\" class=\"active\" aria-current=\"page\">Введение</a>"
                  "</li><li><a href=\"../start/faq.html\">{{content}} и &lt;b&gt;теги&lt;/b&gt;</a></li></ul></details>"
                  "<details class=\"nav-section\"><summary>" + svg("gear") + "<span>Настройка</span>" + chev +
                  "</summary><ul><li><a href=\"../setup/install.html\">Установка</a></li></ul></details>");
    EXPECT_EQ(value(intro, "crumbs"),
              "<a href=\"../index.html\">Документация</a><span class=\"sep\">/</span><a href=\"../start/intro.html\">"
              "Начало</a><span class=\"sep\">/</span><span>Введение</span>");
    EXPECT_EQ(value(intro, "toc"),
              "<nav class=\"toc\" aria-label=\"Содержание страницы\"><div class=\"toc-title\">На этой странице</div>"
              "<ul><li class=\"lvl2\"><a href=\"#chto-eto\">Что это</a></li></ul></nav>");
    EXPECT_EQ(value(intro, "content"), "<h2 id=\"chto-eto\">Что это</h2>");
    EXPECT_EQ(value(intro, "pager"),
              "<a class=\"pager-link next\" href=\"../start/faq.html\"><small>Далее</small><span>{{content}} и "
              "&lt;b&gt;теги&lt;/b&gt;</span></a>");
    EXPECT_EQ(value(intro, "page_id"), "start/intro");
    EXPECT_EQ(value(intro, "unknown"), "{{unknown}}");

    // The last page of a section links to the first of the next; a title
    // holding a placeholder is shown as typed and the body comes once.
    std::string faq = read(s.site() / "start/faq.html");
    EXPECT_EQ(value(faq, "title"), "{{content}} и &lt;b&gt;теги&lt;/b&gt;");
    EXPECT_EQ(value(faq, "pager"),
              "<a class=\"pager-link prev\" href=\"../start/intro.html\"><small>Назад</small><span>Введение</span></a>"
              "<a class=\"pager-link next\" href=\"../setup/install.html\"><small>Далее</small><span>Установка</span></a>");
    EXPECT_EQ(value(faq, "toc"), "");
    std::string faq_html = faq.substr(0, faq.find("\nmachine="));
    EXPECT_EQ(faq_html.find("Ответы."), faq_html.rfind("Ответы."));
    std::string install = read(s.site() / "setup/install.html");
    EXPECT_NE(value(install, "nav").find("<details class=\"nav-section\" open><summary>" + svg("gear")), std::string::npos);
    EXPECT_EQ(value(install, "pager"),
              "<a class=\"pager-link prev\" href=\"../start/faq.html\"><small>Назад</small><span>{{content}} и "
              "&lt;b&gt;теги&lt;/b&gt;</span></a>");
    EXPECT_NE(install.find("<figure class=\"fig\">"), std::string::npos);

    std::string home = read(s.site() / "index.html");
    EXPECT_EQ(value(home, "prefix"), "");
    EXPECT_EQ(value(home, "favicon"), "<link rel=\"icon\" type=\"image/svg+xml\" href=\"assets/logo.svg\">");
    EXPECT_EQ(value(home, "nav").find(" open"), std::string::npos);
    EXPECT_EQ(value(home, "cards"),
              "<section class=\"card\"><h2>" + svg("book") + "<a href=\"start/intro.html\">Начало</a></h2>"
              "<p class=\"blurb\">С чего начать</p><ul><li><a href=\"start/intro.html\">Введение</a></li>"
              "<li><a href=\"start/faq.html\">{{content}} и &lt;b&gt;теги&lt;/b&gt;</a></li></ul></section>"
              "<section class=\"card\"><h2>" + svg("gear") + "<a href=\"setup/install.html\">Настройка</a></h2>"
              "<p class=\"blurb\">Установка &amp; запуск</p><ul><li><a href=\"setup/install.html\">Установка</a>"
              "</li></ul></section>");
    EXPECT_EQ(value(home, "page_count"), "3");
    EXPECT_EQ(value(home, "home_title"), "Справка");
    EXPECT_EQ(value(home, "home_lead"), "Всё о &lt;продукте&gt;");
    EXPECT_EQ(value(home, "title"), "{{title}}");

    std::string index = read(s.site() / "assets/search-index.js");
    EXPECT_EQ(index.rfind("window.__HELP_INDEX=[{\"u\":\"start/intro.html\",\"t\":\"Введение\",\"s\":\"Начало\",", 0), 0u)
        << index;
    EXPECT_NE(index.find("\"h\":[{\"i\":\"chto-eto\",\"n\":\"Что это\"}],\"b\":\"Что это См. установку .\"}"),
              std::string::npos);
    EXPECT_EQ(index.back(), ';');
    std::string css = read(s.site() / "assets/style.css");
    EXPECT_EQ(css.rfind("/* тема: plain */\nbody { color: black; }\n", 0), 0u);
    EXPECT_NE(css.find("--accent: #0066cc;"), std::string::npos);
    EXPECT_EQ(read(s.site() / "assets/app.js"), "// plain\n");
    EXPECT_TRUE(fs::exists(s.site() / "assets/logo.svg"));
    EXPECT_TRUE(fs::exists(s.site() / "img/shot.webp"));
}

// The printable page holds every page in site order under its section's
// title, headings one level down, ids and links between pages turned into
// anchors of this one page, images addressed from the site root; the page for
// missing addresses is filled like the home page.
TEST(Build, PrintPageAndMissingAddressPage) {
    Scratch s("two_sections");
    s.build();
    std::string print = after(read(s.site() / "print.html"), "content=");
    EXPECT_EQ(value(read(s.site() / "print.html"), "favicon"),
              "<link rel=\"icon\" type=\"image/svg+xml\" href=\"assets/logo.svg\">");
    const std::vector<std::string> in_order = {
        "<nav class=\"print-toc\" aria-label=\"Содержание\"><ol><li><a href=\"#start\">Начало</a><ol><li><a "
        "href=\"#start--intro\">Введение</a></li>",
        "<h1 class=\"print-section-title\" id=\"start\">Начало</h1>",
        "<article class=\"print-page\" id=\"start--intro\"><h2>Введение</h2>",
        "<p class=\"lead\">Коротко о продукте</p>",
        "<h3 id=\"start--intro--chto-eto\">Что это</h3>",
        "<a href=\"#setup--install--ustanovka-programmy\">установку</a>",
        "<article class=\"print-page\" id=\"start--faq\"><h2>{{content}} и &lt;b&gt;теги&lt;/b&gt;</h2>",
        "<h1 class=\"print-section-title\" id=\"setup\">Настройка</h1>",
        "<h3 id=\"setup--install--ustanovka-programmy\">Установка программы</h3>",
        "href=\"img/shot.webp\"><img class=\"shot\" src=\"img/shot.webp\"",
    };
    std::size_t at = 0;
    for (const auto& piece : in_order) {
        std::size_t found = print.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece << "\nin\n" << print;
        at = found + piece.size();
    }
    EXPECT_EQ(print.find("../"), std::string::npos) << print;
    EXPECT_EQ(print.find(".html"), std::string::npos) << print;
    EXPECT_EQ(print.find("loading=\"lazy\""), std::string::npos) << print;

    std::string missing = read(s.site() / "404.html");
    EXPECT_EQ(value(missing, "prefix"), "");
    EXPECT_EQ(value(missing, "product"), "Руководство");
    EXPECT_EQ(value(missing, "nav").find(" open"), std::string::npos);
}

// On the printable page a link that leads to no page of the document leads
// nowhere, and one within a page stays within that page.
TEST(Build, PrintPageLeavesNoLinkOut) {
    Scratch s("broken_links");
    s.build();
    std::string print = after(read(s.site() / "print.html"), "content=");
    EXPECT_EQ(print.find(".html"), std::string::npos) << print;
    EXPECT_EQ(print.find(".md"), std::string::npos) << print;
    EXPECT_NE(print.find("href=\"#\""), std::string::npos) << print;
    EXPECT_NE(print.find("href=\"#main--a--tozhe-net\""), std::string::npos) << print;
}

// The printable page shows a code sample as the page shows it: the attributes
// it drops from the images it draws stay in text that only looks like them.
TEST(Build, PrintPageShowsCodeAsTyped) {
    Scratch s("broken_links");
    s.build();
    const std::string sample = "&lt;img src=\"shot.png\" loading=\"lazy\"&gt;";
    EXPECT_NE(after(read(s.site() / "main/c.html"), "content=").find(sample), std::string::npos);
    EXPECT_NE(after(read(s.site() / "print.html"), "content=").find(sample), std::string::npos);
}

// Built with the shipped theme, no file of a site runs script from the page
// itself: no inline script, no event attribute, no javascript: address, so
// that the site can be served with Content-Security-Policy script-src 'self'.
TEST(Build, ShippedThemeSitesNeedNoInlineScript) {
    static const Regex handler(R"(<[a-zA-Z][^>]*[\s/"'](on[a-z]+)\s*=)", true);
    static const Regex script_address(R"((href|src|action|formaction)\s*=\s*["']?\s*javascript:)", true);
    static const Regex inline_script(R"(<script\b(?![^>]*\ssrc=)[^>]*>|<script\b[^>]*>[^<]+</script>)", true);
    const fs::path example = fs::path(VELKIN_SOURCE_DIR) / "examples/planer";
    for (const std::string fixture : {"example", "two_sections", "broken_links", "missing_logo_and_icon",
                                      "empty_document"}) {
        SCOPED_TRACE(fixture);
        Scratch s(fixture == "example" ? "no_documents" : fixture);
        if (fixture == "example") {
            fs::remove_all(s.root);
            fs::copy(example, s.root, fs::copy_options::recursive);
        }
        BUILD_THEMES = fs::path(VELKIN_SOURCE_DIR) / "velkin/themes";
        std::string yaml = read(s.root / "velkin.yaml");
        if (auto at = yaml.find("theme: plain"); at != std::string::npos) yaml.replace(at, 12, "theme: default");
        files::write_whole(s.root / "velkin.yaml", yaml);
        auto built = s.build();
        ASSERT_FALSE(built.empty());
        std::size_t files_seen = 0;
        for (const auto& e : fs::recursive_directory_iterator(s.root / "dist")) {
            std::string name = e.path().filename().string();
            if (!e.is_regular_file() || name.ends_with(".webp") || name.ends_with(".png")) continue;
            ++files_seen;
            std::string text = read(e.path());
            EXPECT_FALSE(script_address.contains(text)) << e.path();
            if (name.ends_with(".js")) continue;  // code, not markup: `s.onload = …` is no attribute
            if (auto m = handler.search(text)) ADD_FAILURE() << e.path() << ": " << m->group(0);
            if (auto m = inline_script.search(text)) ADD_FAILURE() << e.path() << ": " << m->group(0);
        }
        EXPECT_GT(files_seen, 5u);
        for (const auto& d : built) EXPECT_TRUE(fs::exists(s.root / "dist" / d.id / "assets/mode.js")) << d.id;
    }
}

// Same input, same output: a rebuild, and a build on one thread, give the
// same bytes; the swap leaves neither the staging nor the previous folder.
TEST(Build, RebuildIsByteIdenticalAndSwapsCleanly) {
    Scratch s("two_sections");
    s.build();
    auto first = tree(s.site());
    s.build();
    EXPECT_EQ(tree(s.site()), first);
    BUILD_THREADS = 1;
    s.build();
    EXPECT_EQ(tree(s.site()), first);
    EXPECT_FALSE(fs::exists(s.root / "dist/guide.building"));
    EXPECT_FALSE(fs::exists(s.root / "dist/guide.previous"));
}

// Beside every page its Markdown, links and pictures addressed as the site
// holds them; llms.txt lists the pages in navigation order, llms-full.txt
// holds their texts; every page carries its own Markdown and a copy button
// that no attribute handler drives.
TEST(Build, MachinePages) {
    Scratch s("machine_pages");
    s.build();
    EXPECT_EQ(s.err, std::vector<std::string>{});
    const std::string intro_md =
        "# Введение\n\n> Коротко о <продукте>\n\n## Что это\n\nСм. [установку](../setup/install.md#ustanovka).\n\n"
        ":::details Подробнее о **версиях**\nВерсия 2.1 — текущая.\n\n:::note\nСтарые версии не поддерживаются.\n:::\n:::\n";
    const std::string later_md = "# Потом\n\nБез краткого описания.\n";
    const std::string install_md =
        "# Установка\n\n> Как поставить\n\n## Установка\n\n![Окно установки](../img/shot.webp)\n\n"
        "Код `![не картинка](img/shot.png)` и картинка ![значок](../img/shot.webp) в строке.\n";
    EXPECT_EQ(read(s.site() / "start/intro.md"), intro_md);
    EXPECT_EQ(read(s.site() / "start/later.md"), later_md);
    EXPECT_EQ(read(s.site() / "setup/install.md"), install_md);
    EXPECT_TRUE(fs::exists(s.site() / "img/shot.webp"));
    EXPECT_EQ(read(s.site() / "llms.txt"),
              "# Руководство\n\n> Всё о <продукте>\n\n## Начало\n\n"
              "- [Введение](start/intro.md): Коротко о <продукте>\n- [Потом](start/later.md)\n\n"
              "## Настройка\n\n- [Установка](setup/install.md): Как поставить\n\n");
    EXPECT_EQ(read(s.site() / "llms-full.txt"),
              "# Руководство\n\n> Всё о <продукте>\n\n" + intro_md + "\n" + later_md + "\n" + install_md + "\n");

    std::string intro = read(s.site() / "start/intro.html");
    EXPECT_EQ(value(intro, "machine"),
              "<p><button class=\"md-copy\" type=\"button\" hidden>Скопировать как Markdown</button></p>");
    EXPECT_NE(intro.find("<template id=\"page-markdown\"># Введение\n\n&gt; Коротко о &lt;продукте&gt;\n"),
              std::string::npos);
    EXPECT_EQ(Regex(R"(\son[a-z]+\s*=)").contains(intro), false);

}

// Variables take their values from the project's table with the document's
// entries over it, in the form a token names, in every place a page's text
// shows; a missing name or form is a warning naming the page and stays
// visible as written, and an escaped token is its text.
TEST(Build, Variables) {
    Scratch s("variables");
    auto built = s.build();
    ASSERT_EQ(built.size(), 1u);
    EXPECT_EQ(s.err, (std::vector<std::string>{"  ! раздел «Начало работы с {{продукт:твор}}»: у переменной «продукт» нет формы «твор»",
                                               "  ! главная страница: переменная {{выпуск}} не задана",
                                               "  ! intro.md: переменная {{выпуск}} не задана",
                                               "  ! intro.md: у переменной «продукт» нет формы «твор»"}));
    ASSERT_EQ(ISSUES.size(), 4u);
    EXPECT_EQ(ISSUES[2].kind, "var");
    EXPECT_EQ(ISSUES[2].slug, "intro");
    EXPECT_EQ(ISSUES[2].target, "{{выпуск}}");

    const std::string intro = read(s.site() / "start/intro.html");
    const std::string content = after(intro, "content=");
    const std::string index = read(s.site() / "assets/search-index.js");
    const std::string md = read(s.site() / "start/intro.md");
    struct {
        std::string where, got, expected;
    } cases[] = {
        {"title", value(intro, "title"), "О Планере"},
        {"summary", value(intro, "summary"), "Что нового в 3.0 &lt;бета&gt;"},
        {"heading", content.substr(0, content.find('\n')), "<h2 id=\"ustanovka-produkt-rod\">Установка Планера</h2>"},
        {"contents box", value(intro, "toc").find(">Установка Планера<") != std::string::npos ? "yes" : value(intro, "toc"), "yes"},
        {"navigation", value(intro, "nav").find(">О Планере<") != std::string::npos ? "yes" : value(intro, "nav"), "yes"},
        {"section card", read(s.site() / "index.html").find("Всё о Планере") != std::string::npos ? "yes" : "no", "yes"},
        {"home title", value(read(s.site() / "index.html"), "home_title"), "Справка о Планере"},
        {"home lead", value(read(s.site() / "index.html"), "home_lead"), "Версия 3.0 &lt;бета&gt;, выпуск {{выпуск}}"},
        {"llms.txt lead", read(s.site() / "llms.txt").substr(0, read(s.site() / "llms.txt").find("\n\n##")),
         "# Руководство\n\n> Версия 3.0 <бета>, выпуск {{выпуск}}"},
        {"paragraph", content.substr(content.find("<p>Пишите"), content.find("</p>") - content.find("<p>Пишите") + 4),
         "<p>Пишите на help@example.ru, а не на {{support}}; в коде <code>{{версия}}</code> как есть.</p>"},
        {"table cell", content.find("<td><strong>Планер</strong></td>\n<td>3.0 &lt;бета&gt;</td>") != std::string::npos ? "yes" : content, "yes"},
        {"missing", content.substr(content.find("<p>Скоро"), content.find("</p>", content.find("<p>Скоро")) + 4 - content.find("<p>Скоро")),
         "<p>Скоро: <span class=\"var-missing\">{{выпуск}}</span> и <span class=\"var-missing\">{{продукт:твор}}</span>.</p>"},
        {"search title", index.find("\"t\":\"О Планере\"") != std::string::npos ? "yes" : index, "yes"},
        {"search summary", index.find("\"d\":\"Что нового в 3.0 <бета>\"") != std::string::npos ? "yes" : index, "yes"},
        {"search heading", index.find("\"n\":\"Установка Планера\"") != std::string::npos ? "yes" : index, "yes"},
        {"search body", index.find("Пишите на help@example.ru") != std::string::npos ? "yes" : index, "yes"},
        {"print", after(read(s.site() / "print.html"), "content=").find("Установка Планера</h") != std::string::npos ? "yes" : "no", "yes"},
        {"markdown", md,
         "# О Планере\n\n> Что нового в 3.0 <бета>\n\n## Установка Планера\n\n"
         "Пишите на help@example.ru, а не на {{support}}; в коде `{{версия}}` как есть.\n\n"
         "| Продукт | Версия |\n|---|---|\n| **Планер** | 3.0 <бета> |\n\nСкоро: {{выпуск}} и {{продукт:твор}}.\n"},
        {"llms.txt", read(s.site() / "llms.txt").find("- [О Планере](start/intro.md): Что нового в 3.0 <бета>\n") != std::string::npos ? "yes" : read(s.site() / "llms.txt"), "yes"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.where;
}

// A collapsible block is the browser's own: closed on the page, open on the
// printable page, and no script in the page's text.
TEST(Build, CollapsibleBlock) {
    Scratch s("machine_pages");
    s.build();
    std::string intro = read(s.site() / "start/intro.html");
    std::string content = after(intro, "content=");
    content = content.substr(0, content.find("\npager="));
    EXPECT_NE(content.find("<details class=\"details\"><summary>Подробнее о <strong>версиях</strong></summary>\n"
                           "<p>Версия 2.1 — текущая.</p>\n<div class=\"callout callout-note\">"),
              std::string::npos)
        << content;
    EXPECT_EQ(content.find("<script"), std::string::npos);
    std::string print = read(s.site() / "print.html");
    EXPECT_NE(print.find("<details class=\"details\" open><summary>Подробнее о <strong>версиях</strong></summary>"),
              std::string::npos);
    EXPECT_EQ(print.find("<details class=\"details\">"), std::string::npos);
}

// `machine_pages: false` leaves out every machine file and the copy button,
// and the rest of the site stays byte for byte what it was.
TEST(Build, MachinePagesTurnedOff) {
    Scratch s("machine_pages");
    s.build();
    auto on = tree(s.site());
    {
        std::ofstream yaml(s.root / "documents/guide/document.yaml", std::ios::app);
        yaml << "machine_pages: false\n";
    }
    s.build();
    auto off = tree(s.site());
    for (const char* gone : {"start/intro.md", "start/later.md", "setup/install.md", "llms.txt", "llms-full.txt"}) {
        EXPECT_EQ(off.count(gone), 0u) << gone;
        on.erase(gone);
    }
    EXPECT_EQ(value(off.at("start/intro.html"), "machine"), "");
    for (const char* page : {"start/intro.html", "start/later.html", "setup/install.html"}) {
        std::string& html = on.at(page);
        std::size_t at = html.find("\nmachine=") + 9;
        html.erase(at, html.find("\nunknown=") - at);
    }
    EXPECT_EQ(off, on);
}

// A build that fails half-way leaves the previous site as it was.
TEST(Build, FailureKeepsThePreviousSite) {
    Scratch s("two_sections");
    s.build();
    auto before = tree(s.site());
    // A theme without its page template stops the build after the staging
    // folder is made, for root as for anyone.
    fs::path broken = s.root / "broken-themes";
    fs::copy(FIXTURES / "themes", broken, fs::copy_options::recursive);
    fs::remove(broken / "plain/page.html");
    BUILD_THEMES = broken;
    EXPECT_THROW(s.build(), std::exception);
    EXPECT_EQ(tree(s.site()), before);
    BUILD_THEMES = FIXTURES / "themes";
    s.build();
    EXPECT_EQ(tree(s.site()), before);
}

// Broken links and missing anchors are failures with their places; the total
// comes last; a link into another document counts as broken.
TEST(Build, BrokenLinksAndAnchors) {
    Scratch s("broken_links");
    auto built = s.build();
    ASSERT_EQ(built.size(), 2u);
    EXPECT_EQ(s.err, (std::vector<std::string>{
                         "  ! main/a.md: битая ссылка → ../../../admin/content/main/x.md",
                         "  ! main/a.md: битая ссылка → missing.md",
                         "  ! main/a.md: нет якоря #net в main/b (есть: g1, g2, g3, g4, g5, g6)",
                         "  ! main/a.md: нет якоря #net в main/c (есть: нет заголовков)",
                         "  ! main/a.md: нет якоря #tozhe-net в main/a (есть: нет заголовков)",
                         "  ! всего проблем со ссылками: 5",
                     }));
    ASSERT_EQ(ISSUES.size(), 6u);
    EXPECT_EQ(ISSUES[1], (Issue{"link", "fail", "Ссылка ведёт на страницу, которой нет",
                                "Главное → Страница А: ссылка «missing.md»", "guide", "main", "a", "missing.md"}));
    EXPECT_EQ(ISSUES[2], (Issue{"link", "fail", "Ссылка ведёт на заголовок, которого нет",
                                "Главное → Страница А: #net на странице main/b", "guide", "main", "a", "#net"}));
    EXPECT_EQ(ISSUES[5], (Issue{"summary", "warn", "всего проблем со ссылками: 5", "", "guide", "", ""}));
}

// Every use of a missing logo and of an unknown icon warns: per page (header
// and navigation) and on the home page (header, navigation, card).
TEST(Build, MissingLogoAndIconWarnEachUse) {
    Scratch s("missing_logo_and_icon");
    s.build();
    const std::string logo = "  ! логотип «gone.png» не найден";
    const std::string icon = "  ! раздел ссылается на несуществующий значок «no-such-icon», подставлен запасной";
    EXPECT_EQ(s.err, (std::vector<std::string>{logo, icon, logo, icon, logo, icon, icon}));
    EXPECT_EQ(ISSUES[0], (Issue{"theme", "warn", "Логотип не найден", "gone.png", "guide", "", ""}));
    EXPECT_EQ(ISSUES[1], (Issue{"icon", "warn", "Значка нет в справочнике",
                                "значок «no-such-icon», подставлен запасной", "guide", "", ""}));
    std::string page = read(s.site() / "main/a.html");
    EXPECT_EQ(value(page, "logo"), DEFAULT_MARK);
    // Without a logo the tab icon is the first section's icon, in the theme's colour.
    EXPECT_EQ(value(page, "favicon"), "<link rel=\"icon\" type=\"image/svg+xml\" href=\"../assets/favicon.svg\">");
    std::string tab = read(s.site() / "assets/favicon.svg");
    EXPECT_EQ(tab.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"i\"", 0), 0u) << tab;
    EXPECT_EQ(tab.find("currentColor"), std::string::npos) << tab;
    EXPECT_NE(tab.find("#2563eb"), std::string::npos) << tab;
    EXPECT_NE(value(page, "nav").find(svg("book")), std::string::npos);  // the substitute
}

// A document without pages still gets a home page and an empty index.
TEST(Build, DocumentWithoutPages) {
    Scratch s("empty_document");
    s.build();
    EXPECT_EQ(s.err, std::vector<std::string>{"  ! нет папки раздела " +
                                              files::str(s.root / "documents/guide/content/lost")});
    std::string home = read(s.site() / "index.html");
    EXPECT_EQ(value(home, "cards"),
              "<section class=\"card\"><h2>" + svg("book") + "<a href=\"#\">Пустой</a></h2><p class=\"blurb\">"
              "Пока ничего</p><ul></ul></section><section class=\"card\"><h2>" + svg("book") +
              "<a href=\"#\">Потерянный</a></h2><p class=\"blurb\"></p><ul></ul></section>");
    EXPECT_EQ(value(home, "page_count"), "0");
    EXPECT_EQ(read(s.site() / "assets/search-index.js"), "window.__HELP_INDEX=[];");
}

// No ready document: nothing is built and the one issue says so.
TEST(Build, NoDocuments) {
    Scratch s("no_documents");
    ISSUES.push_back(Issue{});  // left from an earlier run: cleared
    EXPECT_TRUE(s.build().empty());
    EXPECT_EQ(s.err, std::vector<std::string>{"  ! в проекте нет ни одного документа"});
    EXPECT_EQ(s.out, std::vector<std::string>{});
    EXPECT_EQ(ISSUES, (std::vector<Issue>{{"empty", "fail", "В проекте нет ни одного документа", "", "", "", ""}}));
    EXPECT_FALSE(fs::exists(s.root / "dist"));
}

TEST(Fill, OnePassAndUnknownNamesStay) {
    EXPECT_EQ(fill("<h1>{{title}}</h1>{{content}}{{ nope }}{{other}}{{заголовок}}",
                   {{"title", "{{content}}"}, {"content", "тело"}, {"заголовок", "З"}}),
              "<h1>{{content}}</h1>тело{{ nope }}{{other}}З");
    EXPECT_EQ(icon_type(".svg"), "image/svg+xml");
    EXPECT_EQ(icon_type(".jpeg"), "image/jpeg");
    EXPECT_EQ(icon_type(".ico"), "image/x-icon");
    EXPECT_EQ(icon_type(".gif"), "");
}

// ---- the stand-alone command, run as the real program

struct Finished {
    int status;
    std::string out, err;
};

Finished run_build(const std::string& args) {
    fs::path bin = fs::path(VELKIN_BINARY).parent_path() / "velkin-build";
    fs::path o = fs::temp_directory_path() / ("velkin-build-out-" + std::to_string(::getpid()));
    fs::path e = fs::temp_directory_path() / ("velkin-build-err-" + std::to_string(::getpid()));
    int rc = std::system(("'" + bin.string() + "' " + args + " >'" + o.string() + "' 2>'" + e.string() + "'").c_str());
    Finished r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read(o), read(e)};
    fs::remove(o);
    fs::remove(e);
    return r;
}

TEST(BuildCommand, HelpRefusalsAndABuild) {
    Finished help = run_build("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Сборка сайта документации"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("папка проекта документации"), std::string::npos) << help.out;

    Finished missing = run_build("/no/such/folder");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "\n  Папка проекта не найдена: /no/such/folder\n\n");

    Finished extra = run_build("a b");
    EXPECT_EQ(extra.status, 2);

    Scratch none("no_documents");
    Finished empty = run_build("'" + none.root.string() + "'");
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "  ! в проекте нет ни одного документа\n");

    // With the shipped default theme and icon library.
    Scratch s("two_sections");
    std::string yaml = read(s.root / "velkin.yaml");
    files::write_whole(s.root / "velkin.yaml", yaml.replace(yaml.find("theme: plain"), 12, "theme: default"));
    Finished ok = run_build("'" + s.root.string() + "'");
    EXPECT_EQ(ok.status, 0) << ok.err;
    // The fixture's title that reads as a token of no defined variable.
    EXPECT_EQ(ok.err, "  ! faq.md: переменная {{content}} не задана\n");
    EXPECT_NE(ok.out.find("  готово → " + files::str(s.site()) + "\n"), std::string::npos) << ok.out;
    EXPECT_TRUE(fs::exists(s.site() / "index.html"));
    EXPECT_TRUE(fs::exists(s.site() / "assets/app.js"));
}

// A fragment is rendered in place wherever it is used, fragments inside it
// too: on the site page, on the printable page, in the search index and in
// the Markdown copy, whose text holds the fragment's text, not its line.
TEST(Build, FragmentsInPlace) {
    Scratch s("fragments");
    s.build();
    EXPECT_EQ(s.err, std::vector<std::string>{});
    const std::string warning = "<div class=\"callout callout-warning\"><p class=\"callout-title\">Внимание</p>\n"
                                "<p>Войдите под учётной записью администратора.</p>\n</div>";
    const std::string steps = "<li>Откройте <a href=\"../setup/install.html#ustanovka\">установку</a>.</li>";
    std::string intro = read(s.site() / "start/intro.html");
    EXPECT_NE(intro.find(warning), std::string::npos) << intro;
    EXPECT_NE(intro.find(steps), std::string::npos) << intro;
    std::string install = read(s.site() / "setup/install.html");
    std::size_t first = install.find(steps);
    ASSERT_NE(first, std::string::npos) << install;
    EXPECT_NE(install.find(steps, first + 1), std::string::npos) << "used twice, shown twice";
    EXPECT_NE(read(s.site() / "print.html").find("Войдите под учётной записью администратора."), std::string::npos);
    EXPECT_NE(read(s.site() / "assets/search-index.js").find("Введите пароль."), std::string::npos);
    std::string md = read(s.site() / "start/intro.md");
    EXPECT_NE(md.find(":::warning\nВойдите под учётной записью администратора.\n:::\n\n1. Откройте"), std::string::npos)
        << md;
    EXPECT_EQ(md.find("::fragment"), std::string::npos) << md;
}

// A page's Markdown copy holds what its variables and fragments stand for,
// wherever they sit: it reads as the page written out reads, which renders
// the same, and a fragment taken whole is its blocks as the writer writes
// them. Each case is a page with tokens and its twin with the text written
// out, built side by side.
TEST(Build, MarkdownCopiesWriteOutVariablesAndFragments) {
    Scratch s("machine_pages");
    files::write_whole(s.root / "velkin.yaml",
                       read(s.root / "velkin.yaml") + "variables: {p: {им: Планер, род: Планера}}\n");
    files::write_whole(s.root / "fragments/warn.md", "---\ntitle: W\n---\n\n:::warning\nВнимание, {{p}}.\n:::\n");
    files::write_whole(s.root / "fragments/outer.md", "---\ntitle: O\n---\n\n::fragment warn\n\nЕщё {{p:род}}.\n");
    files::write_whole(s.root / "fragments/pic.md", "---\ntitle: P\n---\n\n![Окно](img/shot.png)\n");
    files::write_whole(s.root / "fragments/steps.md", "---\ntitle: S\n---\n\n1. Шаг {{p}}\n");
    const std::string warn = ":::warning\nВнимание, Планер.\n:::";
    struct {
        const char* what;
        std::string page, twin;
    } cases[] = {
        {"top level", "Текст {{p}}.\n\n::fragment warn\n\n\n# Дальше\n", "Текст Планер.\n\n" + warn + "\n\n# Дальше\n"},
        {"nested fragments", "::fragment outer\n", warn + "\n\nЕщё Планера.\n"},
        {"in a list item", "1. Шаг {{p}}\n\n    ::fragment warn\n2. Дальше\n",
         "1. Шаг Планер\n\n    :::warning\n    Внимание, Планер.\n    :::\n2. Дальше\n"},
        {"in a callout", ":::note\n::fragment outer\n:::\n", ":::note\n" + warn + "\n\nЕщё Планера.\n:::\n"},
        {"code keeps tokens", "```\n{{p}} ::fragment warn\n```\n\n{{p}}\n", "```\n{{p}} ::fragment warn\n```\n\nПланер\n"},
        {"pictures", "::fragment pic\n\n![Снова](img/shot.png)\n", "![Окно](img/shot.png)\n\n![Снова](img/shot.png)\n"},
        {"CR line ends", "Текст {{p}}.\r\n\r\n::fragment warn\r\n", "Текст Планер.\n\n" + warn + "\n"},
        {"indented text after a list", "::fragment steps\n\n  Абзац.\n", "1. Шаг Планер\n\nАбзац.\n"},
    };
    const fs::path content = s.root / "documents/guide/content/start";
    int n = 0;
    for (const auto& c : cases) {
        ++n;
        files::write_whole(content / ("a" + std::to_string(n) + ".md"), "---\ntitle: T\n---\n\n" + c.page);
        files::write_whole(content / ("b" + std::to_string(n) + ".md"), "---\ntitle: T\n---\n\n" + c.twin);
    }
    s.build();
    EXPECT_EQ(s.err, std::vector<std::string>{});
    n = 0;
    for (const auto& c : cases) {
        ++n;
        std::string a = read(s.site() / ("start/a" + std::to_string(n) + ".md"));
        std::string b = read(s.site() / ("start/b" + std::to_string(n) + ".md"));
        EXPECT_EQ(blocks::parse(a), blocks::parse(b)) << c.what << "\n" << a << "\n---\n" << b;
        std::string ha = read(s.site() / ("start/a" + std::to_string(n) + ".html"));
        std::string hb = read(s.site() / ("start/b" + std::to_string(n) + ".html"));
        EXPECT_EQ(value(ha, "content"), value(hb, "content")) << c.what;
        EXPECT_EQ(a.find("{{p"), c.page.find("```") == 0 ? a.find("{{p}} ::fragment") : std::string::npos) << c.what;
    }
    EXPECT_EQ(read(s.site() / "start/a1.md"), "# T\n\nТекст Планер.\n\n" + warn + "\n\n## Дальше\n");
    EXPECT_EQ(read(s.site() / "start/a2.md"), "# T\n\n" + warn + "\n\nЕщё Планера.\n");
    EXPECT_NE(read(s.site() / "start/a6.md").find("![Окно](../img/shot.webp)"), std::string::npos);
}

// Variables in a fragment take the values of the document that shows it, and
// a name nobody defined is a warning of each page that shows it.
TEST(Build, VariablesInFragments) {
    Scratch s("fragments");
    files::write_whole(s.root / "velkin.yaml", read(s.root / "velkin.yaml") + "variables: {produkt: Планер}\n");
    files::write_whole(s.root / "fragments/shagi.md", "---\ntitle: Шаги\n---\n\nОткройте {{produkt}} и {{netu}}.\n");
    s.build();
    EXPECT_EQ(s.err, (std::vector<std::string>{"  ! intro.md: переменная {{netu}} не задана",
                                               "  ! install.md: переменная {{netu}} не задана"}));
    std::string intro = read(s.site() / "start/intro.html");
    EXPECT_NE(intro.find("<p>Откройте Планер и <span class=\"var-missing\">{{netu}}</span>.</p>"), std::string::npos) << intro;
    EXPECT_NE(read(s.site() / "start/intro.md").find("Откройте Планер и"), std::string::npos);
}

// What a fragment cannot bring in fails the build, naming the page that uses
// it: a missing fragment, a fragment that includes itself (with the chain),
// and a link inside a fragment that leads nowhere, at every page using it.
TEST(Build, FragmentTroubles) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        std::vector<std::string> err;
    };
    const std::vector<Case> cases = {
        {"missing",
         {{"documents/guide/content/start/intro.md", "---\ntitle: Введение\n---\n\n::fragment netu\n"}},
         {"  ! intro.md: нет фрагмента «netu»"}},
        {"itself",
         {{"fragments/shagi.md", "---\ntitle: Шаги\n---\n\n::fragment shagi\n"}},
         {"  ! intro.md: фрагмент «shagi» включает сам себя: vhod → shagi → shagi",
          "  ! install.md: фрагмент «shagi» включает сам себя: vhod → shagi → shagi",
          "  ! install.md: фрагмент «shagi» включает сам себя: shagi → shagi"}},
        {"through another",
         {{"fragments/shagi.md", "---\ntitle: Шаги\n---\n\n::fragment vhod\n"}},
         {"  ! intro.md: фрагмент «vhod» включает сам себя: vhod → shagi → vhod",
          "  ! install.md: фрагмент «vhod» включает сам себя: vhod → shagi → vhod",
          "  ! install.md: фрагмент «shagi» включает сам себя: shagi → vhod → shagi"}},
        {"broken link inside",
         {{"fragments/shagi.md", "---\ntitle: Шаги\n---\n\nСм. [раздел](../setup/install.md#net).\n"}},
         {"  ! start/intro.md: нет якоря #net в setup/install (есть: shagi, ustanovka)",
          "  ! setup/install.md: нет якоря #net в setup/install (есть: shagi, ustanovka)",
          "  ! setup/install.md: нет якоря #net в setup/install (есть: shagi, ustanovka)",
          "  ! всего проблем со ссылками: 3"}},
    };
    Case deep{"too deep", {{"documents/guide/content/start/intro.md", "---\ntitle: Введение\n---\n\n::fragment f0\n"}},
              {"  ! intro.md: фрагменты вложены друг в друга глубже 8 уровней: f0 → f1 → f2 → f3 → f4 → f5 → f6 → f7 → f8"}};
    for (int i = 0; i < 10; ++i)
        deep.files["fragments/f" + std::to_string(i) + ".md"] = "::fragment f" + std::to_string(i + 1) + "\n";
    Case many{"too many blocks",
              {{"documents/guide/content/start/intro.md", "---\ntitle: Введение\n---\n\n::fragment mnogo\n"}},
              {"  ! intro.md: фрагменты приносят на страницу больше 20000 блоков, остальные не вставлены: mnogo → sto"}};
    std::string includes, paragraphs;
    for (int i = 0; i < 200; ++i) includes += "::fragment sto\n\n", paragraphs += "Абзац.\n\n";
    many.files["fragments/mnogo.md"] = includes;
    many.files["fragments/sto.md"] = paragraphs;
    std::vector<Case> all = cases;
    all.push_back(deep);
    all.push_back(many);
    for (const Case& c : all) {
        Scratch s("fragments");
        for (const auto& [path, text] : c.files) files::write_whole(s.root / path, text);
        s.build();
        EXPECT_EQ(s.err, c.err) << c.what;
        EXPECT_FALSE(ISSUES.empty()) << c.what;
        if (!ISSUES.empty()) {
            EXPECT_EQ(ISSUES.front().level, "fail") << c.what;
        }
    }
}

}  // namespace
}  // namespace velkin::site
