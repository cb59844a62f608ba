// Theme chain, styles, colour operations and the accent CSS, against themes
// written into a scratch folder, plus the contract of the shipped themes.
#include "velkin/site/theme.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>

#include "velkin/site/site.h"
#include "velkin/util/files.h"

namespace velkin::site {
namespace {

struct Scratch {
    fs::path root;
    Scratch() {
        root = fs::temp_directory_path() / ("velkin-theme-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
    }
    ~Scratch() { fs::remove_all(root); }
    void put(const std::string& rel, const std::string& text) const {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel, std::ios::binary) << text;
    }
};

// Collects the warning lines of one test and starts it with an empty issue list.
struct Warnings {
    std::vector<std::string> lines;
    SinkScope scope{[](std::string_view) {}, [this](std::string_view l) { lines.emplace_back(l); }};
    Warnings() { ISSUES.clear(); }
};

std::vector<std::string> names(const Chain& chain) {
    std::vector<std::string> out;
    for (const auto& f : chain) out.push_back(f.filename().string());
    return out;
}

using Names = std::vector<std::string>;

// A themes folder: default (light base, full set), a child holding only its
// styles, a pair extending each other, one with a damaged description.
Scratch themes_fixture() {
    Scratch s;
    s.put("default/page.html", "PAGE");
    s.put("default/home.html", "HOME");
    s.put("default/app.js", "JS");
    s.put("default/style.css", "body{}\n");
    s.put("default/theme.json", R"({"base_scheme":"light"})");
    s.put("child/style.css", "body{color:red}\n");
    s.put("child/theme.json", R"({"extends":"default","title":"Дочерняя"})");
    s.put("grandchild/theme.json", R"({"extends":"child"})");
    s.put("ping/theme.json", R"({"extends":"pong"})");
    s.put("pong/theme.json", R"({"extends":"ping"})");
    s.put("broken/theme.json", R"({"extends": "default",)");
    s.put("broken/style.css", "p{}\n");
    s.put("darkbase/theme.json", R"({"extends":"default","base_scheme":"dark"})");
    return s;
}

// The chain walk: inheritance, cycles, missing and unsafe names.
TEST(ThemeChain, Resolves) {
    struct Case {
        std::string name;
        Names chain;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        {"default", {"default"}, {}},
        {"child", {"child", "default"}, {}},
        {"grandchild", {"grandchild", "child", "default"}, {}},
        {"ping", {"ping", "pong"}, {}},
        {"missing", {"default"}, {"  ! тема «missing» не найдена"}},
        {"", {"default"}, {}},
        {"..", {"default"}, {"  ! тема «..» не найдена"}},
        {"child/../default", {"default"}, {"  ! тема «child/../default» не найдена"}},
        {"broken", {"broken"}, {"  ! тема «broken»: theme.json повреждён"}},
    };
    Scratch s = themes_fixture();
    for (const auto& c : cases) {
        Warnings w;
        Chain chain = resolve_theme(c.name, s.root);
        EXPECT_EQ(names(chain), c.chain) << "theme " << c.name;
        EXPECT_EQ(chain.front().parent_path(), s.root) << "theme " << c.name;
        EXPECT_EQ(w.lines, c.warnings) << "theme " << c.name;
        for (const auto& issue : ISSUES) {
            EXPECT_EQ(issue.kind, "other") << "theme " << c.name;
            EXPECT_EQ(issue.level, "warn") << "theme " << c.name;
            EXPECT_EQ("  ! " + issue.title, w.lines.front()) << "theme " << c.name;
        }
    }
}

// A theme holding only style.css takes templates and script from its parent,
// and its styles come after the parent's so that they win.
TEST(ThemeChain, FilesAndStylesFollowTheChain) {
    Scratch s = themes_fixture();
    Warnings w;
    Chain chain = resolve_theme("child", s.root);
    EXPECT_EQ(theme_file("page.html", chain), s.root / "default/page.html");
    EXPECT_EQ(theme_file("style.css", chain), s.root / "child/style.css");
    EXPECT_EQ(theme_file("nothing.html", chain), std::nullopt);
    EXPECT_EQ(theme_styles(chain), "/* тема: default */\nbody{}\n\n\n/* тема: child */\nbody{color:red}\n");
    EXPECT_EQ(theme_styles(resolve_theme("grandchild", s.root)), theme_styles(chain));
    EXPECT_EQ(theme_styles(Chain{s.root / "ping"}), "");
    EXPECT_TRUE(w.lines.empty());

    // The process-wide chain is what the builder sets and the defaults read.
    CHAIN = chain;
    EXPECT_EQ(theme_file("app.js"), s.root / "default/app.js");
    CHAIN.clear();
}

TEST(Colour, HexToRgb) {
    const std::vector<std::pair<std::string, Rgb>> accepted = {
        {"0066cc", {0, 102, 204}}, {"#0066cc", {0, 102, 204}}, {"06c", {0, 102, 204}},
        {"#06C", {0, 102, 204}},   {"  ##0066CC ", {0, 102, 204}}, {"#FfFfFf", {255, 255, 255}},
        {"000", {0, 0, 0}},
    };
    for (const auto& [in, rgb] : accepted) EXPECT_EQ(hex_to_rgb(in), rgb) << "value '" << in << "'";
    for (std::string bad : {"", "#", "0066c", "#0066ccc", "#00gg00", "blue", "#06 c", "０６c", "#0066cc80"})
        EXPECT_EQ(hex_to_rgb(bad), std::nullopt) << "value '" << bad << "'";
}

TEST(Colour, ContrastAndLighten) {
    EXPECT_NEAR(contrast({0, 0, 0}, {255, 255, 255}), 21.0, 1e-9);
    EXPECT_NEAR(contrast({255, 255, 255}, {0, 0, 0}), 21.0, 1e-9);
    EXPECT_NEAR(relative_luminance({0, 102, 204}), 0.138624, 1e-6);
    // 255 × 0.5 = 127.5 and 1 + 254 × 0.25 = 64.5: halves go to the even neighbour.
    EXPECT_EQ(lighten({0, 0, 1}, 0.5), (Rgb{128, 128, 128}));
    EXPECT_EQ(lighten({1, 1, 1}, 0.25), (Rgb{64, 64, 64}));
    EXPECT_EQ(lighten({10, 20, 30}, 0), (Rgb{10, 20, 30}));
    EXPECT_EQ(lighten({10, 20, 30}, 1), (Rgb{255, 255, 255}));
}

TEST(Colour, ReadableOnDark) {
    struct Case {
        Rgb in;
        double need;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{0, 102, 204}, 4.5, "#267dd4"}, {{0, 102, 204}, 7.0, "#66a3e0"},
        {{255, 204, 0}, 4.5, "#ffcc00"}, {{255, 204, 0}, 7.0, "#ffcc00"},
        {{0, 0, 0}, 4.5, "#808080"},     {{0, 0, 0}, 7.0, "#a6a6a6"},
        {{0, 0, 0}, 30.0, "#ffffff"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readable_on_dark(c.in, c.need), c.out) << rgb_to_hex(c.in) << " need " << c.need;
}

// The exact CSS of the accent for both base schemes.
TEST(AccentCss, WritesBothSchemes) {
    Scratch s = themes_fixture();
    Warnings w;
    const std::string dark_first =
        "\n/* фирменный цвет проекта */\n"
        ":root, :root[data-theme=\"dark\"] {\n"
        "  --accent: #267dd4;\n"
        "  --accent-soft: #267dd426;\n"
        "  --accent-text: #66a3e0;\n"
        "}\n"
        ":root[data-theme=\"light\"] {\n"
        "  --accent: #0066cc;\n"
        "  --accent-soft: #0066cc14;\n"
        "  --accent-text: #0066cc;\n"
        "}\n";
    const std::string light_first =
        "\n/* фирменный цвет проекта */\n"
        ":root, :root[data-theme=\"light\"] {\n"
        "  --accent: #0066cc;\n"
        "  --accent-soft: #0066cc14;\n"
        "  --accent-text: #0066cc;\n"
        "}\n"
        ":root[data-theme=\"dark\"] {\n"
        "  --accent: #267dd4;\n"
        "  --accent-soft: #267dd426;\n"
        "  --accent-text: #66a3e0;\n"
        "}\n";
    struct Case {
        std::string theme;
        json accent;
        std::string css;
    };
    const std::vector<Case> cases = {
        {"darkbase", "#0066cc", dark_first},
        {"darkbase", " 0066cc ", dark_first},
        {"darkbase", "06c", dark_first},
        {"ping", "#0066CC", dark_first},  // no theme of the chain declares a base
        {"default", "#0066cc", light_first},
        {"child", "#0066cc", light_first},  // inherited from default
        {"default", nullptr, ""},
        {"default", "", ""},
        {"default", "   ", ""},
    };
    for (const auto& c : cases) {
        Chain chain = resolve_theme(c.theme, s.root);
        EXPECT_EQ(accent_css(c.accent, chain), c.css) << c.theme << " " << c.accent.dump();
    }
    EXPECT_TRUE(w.lines.empty());

    // A number read from the settings file is the colour its digits spell.
    EXPECT_NE(accent_css(json(123456), resolve_theme("default", s.root)).find("--accent: #123456;"),
              std::string::npos);
}

TEST(AccentCss, RefusesWhatIsNoColour) {
    Scratch s = themes_fixture();
    Chain chain = resolve_theme("default", s.root);
    for (std::string bad : {"#0066c", "#00zz00", "синий", "#0066cc; } body { display:none"}) {
        Warnings w;
        EXPECT_EQ(accent_css(bad, chain), "") << bad;
        EXPECT_EQ(w.lines, (std::vector<std::string>{"  ! цвет «" + bad + "» не разобран, оставлен цвет темы"}))
            << bad;
    }
}

// A damaged theme.json warns when the chain is resolved and again when the
// accent reads the base scheme.
TEST(AccentCss, DamagedDescriptionWarnsTwice) {
    Scratch s = themes_fixture();
    Warnings w;
    Chain chain = resolve_theme("broken", s.root);
    EXPECT_NE(accent_css("#0066cc", chain).find("*/\n:root, :root[data-theme=\"dark\"] {"), std::string::npos);
    EXPECT_EQ(w.lines, (std::vector<std::string>{"  ! тема «broken»: theme.json повреждён",
                                                 "  ! тема «broken»: theme.json повреждён"}));
}

// ---- The themes shipped with the program.

fs::path shipped() { return fs::path(VELKIN_SOURCE_DIR) / "velkin/themes"; }

std::string slurp(const fs::path& p) { return files::read(p); }

TEST(ShippedThemes, DefaultHoldsTheWholeContract) {
    fs::path d = shipped() / "default";
    Warnings w;
    json meta = theme_meta(d);
    EXPECT_EQ(meta.value("base_scheme", ""), "light");
    EXPECT_TRUE(w.lines.empty());

    const std::map<std::string, std::vector<std::string>> placeholders = {
        {"page.html", {"prefix", "logo", "favicon", "title", "product", "version", "section", "summary", "nav",
                       "crumbs", "toc", "content", "pager", "page_id"}},
        {"home.html", {"prefix", "logo", "favicon", "product", "version", "nav", "cards", "page_count",
                       "home_title", "home_lead"}},
    };
    for (const auto& [file, keys] : placeholders) {
        std::string text = slurp(d / file);
        for (const auto& k : keys)
            EXPECT_NE(text.find("{{" + k + "}}"), std::string::npos) << file << " lacks {{" << k << "}}";
        for (const char* asset : {"assets/style.css", "assets/app.js"})
            EXPECT_NE(text.find(std::string("{{prefix}}") + asset), std::string::npos) << file << " " << asset;
    }
    // The index and the search script wait until a reader opens search.
    std::string app = slurp(d / "app.js");
    for (const char* lazy : {"\"search-index.js\"", "\"search.js\"", "\"highlight.js\""})
        EXPECT_NE(app.find(lazy), std::string::npos) << "app.js does not load " << lazy;

    std::string css = slurp(d / "style.css");
    for (const char* prop : {"--accent", "--accent-soft", "--accent-text", ":root[data-theme=\"dark\"]"})
        EXPECT_NE(css.find(prop), std::string::npos) << prop;

    // A reader's browser loads the theme's own files together on every page.
    auto size = fs::file_size(d / "style.css") + fs::file_size(d / "app.js");
    EXPECT_LT(size, 60u * 1024) << "style.css + app.js = " << size << " bytes";
}

// Every shipped theme resolves cleanly down to default, and no theme file
// asks a reader's browser for anything from another host.
TEST(ShippedThemes, ResolveCleanlyAndStayLocal) {
    static const std::regex remote(R"((https?:)?//[a-z0-9.-]+\.[a-z]{2,}|@import)", std::regex::icase);
    for (const auto& entry : fs::directory_iterator(shipped())) {
        std::string name = entry.path().filename().string();
        Warnings w;
        Chain chain = resolve_theme(name, shipped());
        EXPECT_EQ(chain.back().filename(), "default") << name;
        EXPECT_TRUE(theme_file("page.html", chain) && theme_file("home.html", chain)) << name;
        EXPECT_TRUE(w.lines.empty()) << name << ": " << (w.lines.empty() ? "" : w.lines.front());
        if (name != "default") {
            json meta = theme_meta(entry.path());
            EXPECT_TRUE(meta.value("title", "").size() && meta.value("note", "").size()) << name;
            EXPECT_TRUE(meta.contains("swatch") && meta["swatch"].is_array() && !meta["swatch"].empty()) << name;
            EXPECT_FALSE(fs::exists(entry.path() / "page.html")) << name << " should inherit its templates";
        }
        for (const auto& f : fs::directory_iterator(entry.path())) {
            std::string text = slurp(f.path());
            std::smatch m;
            // The SVG namespace is a name, not an address the browser fetches.
            std::string scrubbed = std::regex_replace(text, std::regex(R"(http://www\.w3\.org/2000/svg)"), "");
            EXPECT_FALSE(std::regex_search(scrubbed, m, remote))
                << f.path() << " refers to " << (m.empty() ? "" : m.str());
        }
    }
}

}  // namespace
}  // namespace velkin::site
