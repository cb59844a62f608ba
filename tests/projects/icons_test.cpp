// The icon library: merging, groups, inline SVG, the checks on icons a writer
// brings in, the project's icons.json, and the built-in library itself.
#include "velkin/projects/icons.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/run.h"
#include "velkin/util/files.h"
#include "velkin/util/utf8.h"

namespace velkin::projects {
namespace {

namespace fs = std::filesystem;
using velkin::testing::TempDir;

// Built from the source directory macro, so the tests read the library in the source tree and can
// run from any working directory.
const fs::path BUILT_IN = fs::path(VELKIN_SOURCE_DIR) / "velkin" / "icons" / "library.json";

// Turns an outcome into text: the message of an std::invalid_argument, or an empty string when f
// returns normally. That lets a table row use an empty message to mean "accepted". Another
// exception type, such as the std::runtime_error of a broken library, is not caught here and fails
// the calling test.
std::string refusal(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

// Keeps the map's iteration order, so comparing the result with a vector checks the order of the
// icons as well as which ones are there.
std::vector<std::string> keys_of(const IconMap& m) {
    std::vector<std::string> out;
    for (const auto& [k, e] : m) out.push_back(k);
    return out;
}

// The argument is pasted in as raw JSON, so it has to be a complete object with its own quotes and
// escapes.
std::string icon_file(const std::string& icons) {
    return R"({"version": 1, "icons": )" + icons + "}";
}

// A project entry replaces a built-in one in its place; new keys follow the
// built-in ones; "book" comes first even when only the fallback provides it.
TEST(IconsLoad, MergesInOrderAndProjectWins) {
    TempDir t;
    files::write_whole(
        t.path / "lib.json",
        icon_file(R"({"start": {"title": "Старт", "group": "A", "body": "<path d=\"M1 1\"/>"},
                                     "mail": {"title": "Почта", "group": "B", "body": "<circle r=\"1\"/>"}})"));
    files::write_whole(t.path / "icons.json",
                       icon_file(R"({"own": {"title": "Своё", "group": "Свои", "body": "<rect/>"},
                                     "start": {"title": "Мой старт", "group": "Свои", "body": "<g/>"}})"));
    // Neither file has "book", so it comes from the fallback and goes in front. "start" keeps its
    // first place from lib.json but takes title and body from icons.json, and "own" lands after
    // "mail".
    IconMap m = load_from(t.path / "lib.json", t.path / "icons.json");
    EXPECT_EQ(keys_of(m), (std::vector<std::string>{"book", "start", "mail", "own"}));
    EXPECT_EQ(m.find("start")->title, "Мой старт");
    EXPECT_EQ(m.find("start")->body, "<g/>");
    EXPECT_EQ(m.find("book")->body, fallback_icon().body);

    // Without a project path the result is the built-in library plus the fallback, so "own" is
    // gone.
    EXPECT_EQ(keys_of(load_from(t.path / "lib.json")),
              (std::vector<std::string>{"book", "start", "mail"}));
}

// Any library that is not an object with an object "icons" reads as empty.
TEST(IconsLoad, UnreadableLibrariesReadAsEmpty) {
    // The size is the number of entries that survive read_library. In the last row "a" stays
    // although its title is a number, while "b" is dropped because its value is a string, which
    // leaves 1.
    struct Case {
        const char* text;  // nullptr: no file at all
        std::size_t size;
    } cases[] = {
        {nullptr, 0},
        {"{not json", 0},
        {"[]", 0},
        {R"({"icons": []})", 0},
        {R"({"version": 1})", 0},
        {R"({"icons": {"a": {"title": 5, "body": "<g/>"}, "b": "text"}})", 1},
    };
    for (const auto& c : cases) {
        TempDir t;
        if (c.text) files::write_whole(t.path / "lib.json", c.text);
        IconMap m = read_library(t.path / "lib.json");
        EXPECT_EQ(m.size(), c.size) << (c.text ? c.text : "(no file)");
        // The project file does not exist either, so this also shows that a missing icons.json is
        // no error and that "book" is there whatever the library holds.
        EXPECT_EQ(keys_of(load_from(t.path / "lib.json", t.path / "none.json")).front(), "book")
            << (c.text ? c.text : "(no file)");
    }
    TempDir t;
    // Index 5 is the last row of the table, the one with the numeric title. A row inserted before
    // it would shift the index and point this check at another text.
    files::write_whole(t.path / "lib.json", cases[5].text);
    EXPECT_EQ(read_library(t.path / "lib.json").find("a")->title, "");  // not a text
}

// A library past MAX_LIBRARY_BYTES, or a pipe, is a broken library: read as
// empty, replaced by a save, refused by a delete; a large one within the bound
// reads whole and in order.
TEST(IconsLoad, OversizedAndSpecialFilesAreBroken) {
    TempDir t;
    fs::path f = t.path / "icons.json";
    std::string big = R"({"icons": {"a": {"body": "<g/>"}}, "pad": ")";
    // The padding brings the text to exactly MAX_LIBRARY_BYTES, and the closing quote and brace
    // put it 2 bytes over. The JSON itself is valid and holds an icon "a", so an empty result can
    // come from the size alone.
    files::write_whole(f, big + std::string(MAX_LIBRARY_BYTES - big.size(), 'x') + "\"}");
    EXPECT_TRUE(read_library(f).empty());
    EXPECT_THROW(delete_project_icon(f, "a"), std::runtime_error);
    // Unlike the delete above, a save starts afresh from a broken file: afterwards "b" is the sole
    // key and "a" is lost.
    save_project_icon(f, "b", "B", "<g/>");
    EXPECT_EQ(keys_of(read_library(f)), (std::vector<std::string>{"b"}));

#ifndef _WIN32  // named pipes in folders are POSIX's
    fs::path fifo = t.path / "pipe.json";
    // Nothing ever writes to this pipe. Opening it for a plain blocking read would hang the test
    // instead of failing it, so the reader has to notice the file type first.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_TRUE(read_library(fifo).empty()) << "a pipe is never waited on";
#endif

    std::string many = R"({"version": 1, "icons": {)";
    // Each entry takes about 41 bytes, so the file comes to some 1.6 million bytes. It has to stay
    // within MAX_LIBRARY_BYTES; a higher count or a lower bound could turn this into the oversized
    // case above.
    for (int i = 0; i < 40000; ++i)
        many += (i ? "," : "") + std::string("\"i") + std::to_string(i) + R"(": {"title": "t", "body": "<g/>"})";
    files::write_whole(f, many + "}}");
    IconMap m = load_from(BUILT_IN, f);
    // The sum assumes that no built-in key looks like "i0" to "i39999", since a shared key would
    // be merged and counted once. The last term adds 1 for the fallback "book" when the built-in
    // library has none.
    EXPECT_EQ(m.size(), read_library(BUILT_IN).size() + 40000 + (read_library(BUILT_IN).contains("book") ? 0 : 1));
    EXPECT_EQ(keys_of(m).back(), "i39999");
}

TEST(IconsGroups, FirstAppearanceOrderWithDefaults) {
    IconMap m;
    // The braces fill title, group and body in that order.
    m.set("a", {"А", "Первая", ""});
    m.set("b", {"", "", ""});
    m.set("c", {"В", "Первая", ""});
    m.set("d", {"Г", "Прочее", ""});
    auto g = groups(m);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].group, "Первая");
    ASSERT_EQ(g[0].icons.size(), 2u);
    EXPECT_EQ(g[0].icons[1].key, "c");
    // "b" has no group and "d" names "Прочее" itself, yet both land in one group: the default name
    // is an ordinary group name, not a separate bucket. It comes second because "a" opened
    // "Первая" first.
    EXPECT_EQ(g[1].group, "Прочее");
    ASSERT_EQ(g[1].icons.size(), 2u);
    EXPECT_EQ(g[1].icons[0].title, "b");  // empty title shows the key
    EXPECT_EQ(g[1].icons[1].key, "d");
}

TEST(IconsSvg, WrapsTheBodyAndFallsBackToBook) {
    IconMap m;
    m.set("book", {"Книга", "Д", "<circle/>"});
    m.set("mail", {"Почта", "Д", "<rect/>"});
    EXPECT_EQ(svg(m, "mail"),
              R"(<svg class="i" viewBox="0 0 24 24" aria-hidden="true"><rect/></svg>)");
    // An unknown key takes the map's own "book", here the circle. The built-in fallback drawing is
    // used when the map has no "book" either, as the empty map below shows.
    EXPECT_EQ(svg(m, "nope", "i big"),
              R"(<svg class="i big" viewBox="0 0 24 24" aria-hidden="true"><circle/></svg>)");
    EXPECT_EQ(svg(IconMap{}, "nope"), R"(<svg class="i" viewBox="0 0 24 24" aria-hidden="true">)" +
                                          fallback_icon().body + "</svg>");
    // The fallback drawing is pinned character by character, because the other tests compare
    // against fallback_icon() itself and would follow a changed drawing without failing.
    EXPECT_EQ(
        fallback_icon().body,
        R"(<path d="M4 4h7a3 3 0 0 1 3 3v13a2 2 0 0 0-2-2H4zm16 0h-7a3 3 0 0 0-3 3v13a2 2 0 0 1 2-2h8z" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linejoin="round"/>)");
}

// Interface icons come from a set of their own and take no map. An unknown name such as "menu"
// gives an empty svg element here, not the book.
TEST(IconsSvg, InterfaceIcons) {
    struct Case {
        const char* name;
        const char* body;
    } cases[] = {
        {"chevron",
         R"(<path d="m9 6 6 6-6 6" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"close",
         R"(<path d="M6 6l12 12M18 6 6 18" stroke="currentColor" stroke-width="2" stroke-linecap="round"/>)"},
        {"search",
         R"(<circle cx="11" cy="11" r="7" fill="none" stroke="currentColor" stroke-width="2"/><path d="m20 20-4-4" stroke="currentColor" stroke-width="2" stroke-linecap="round"/>)"},
        {"menu", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui_svg(c.name),
                  std::string(R"(<svg class="i" viewBox="0 0 24 24" aria-hidden="true">)") +
                      c.body + "</svg>")
            << c.name;
    // The first 18 characters end just after "chev", so this checks that the class argument
    // replaces the default "i".
    EXPECT_EQ(ui_svg("chevron", "i chev").substr(0, 18), R"(<svg class="i chev)");
}

// The refusal tests compare whole messages, so a change of wording in the icon checks has to be
// repeated in these texts.
const std::string BAD_ATTR_MSG = "В значке есть запрещённые атрибуты: скрипты, id, class или style";
const std::string OUTSIDE_MSG = "В значке есть ссылки на внешние файлы или закодированные символы";

TEST(IconsValidate, AcceptedBodiesComeBackTrimmed) {
    // A null result means the body has to come back exactly as it was given.
    struct Case {
        const char* body;
        const char* result;
    } cases[] = {
        {"  <path d=\"M1 1h2\"/>\n", "<path d=\"M1 1h2\"/>"},
        {"<Path d=\"M1 1\"/>", "<Path d=\"M1 1\"/>"},  // names compare in lower case
        {"<g fill=\"none\"><circle cx=\"1\" cy=\"1\" r=\"1\"/><polyline points=\"1 1 2 2\"/></g>",
         nullptr},
        {"<rect mask=\"url(#m)\"/><line/><ellipse/><polygon/>",
         nullptr},  // a reference inside the icon
        {"<path data-x=\"1\" d=\"M0 0\"/>", nullptr},
    };
    for (const auto& c : cases) {
        std::string got;
        // The assignment sits inside the macro so that one refused body does not end the loop.
        // After a refusal got stays empty and the comparison below fails as well, naming the same
        // body.
        EXPECT_NO_THROW(got = validate_body(c.body)) << c.body;
        EXPECT_EQ(got, c.result ? c.result : c.body) << c.body;
    }
}

// Each row pins which complaint wins as well as the refusal itself. In the last rows the address
// is disguised: "&#114;" is the letter r in XML and "\75" is the letter u in CSS, so both become
// "url(" once decoded. They are refused for the encoding, without having to be decoded.
TEST(IconsValidate, RefusedBodiesSayWhy) {
    struct Case {
        const char* body;
        std::string message;
    } cases[] = {
        {"", "Пустой значок"},
        {" \n\t ", "Пустой значок"},
        {"<use href=\"#a\"/>", "Тег <use> в значке не разрешён"},
        {"<path/></Use>",
         "Тег <Use> в значке не разрешён"},  // closing tags count, named as written
        {"<g><text>Hi</text></g>", "Тег <text> в значке не разрешён"},
        {"<script>alert(1)</script>", "Тег <script> в значке не разрешён"},
        {"< foreignObject>", "Тег <foreignObject> в значке не разрешён"},
        {"<path style=\"fill:red\"/>", BAD_ATTR_MSG},
        {"<path onclick=\"x()\"/>", BAD_ATTR_MSG},
        {"<path ONLOAD = \"x()\"/>", BAD_ATTR_MSG},
        {"<path id=\"a\"/>", BAD_ATTR_MSG},
        {"<path\nclass=\"a\"/>", BAD_ATTR_MSG},
        // Browsers also start an attribute after "/" or a closing quote.
        {"<path/onclick=\"x()\"/>", BAD_ATTR_MSG},
        {"<path d=\"M0 0\"onmouseover=\"x()\"/>", BAD_ATTR_MSG},
        {"<script onload=\"x()\">", BAD_ATTR_MSG},  // attributes are checked before tags
        {"<path fill=\"url(https://example.com/p.svg#g)\"/>", OUTSIDE_MSG},
        {"<path filter=\"URL( 'data:image/svg+xml,x')\"/>", OUTSIDE_MSG},
        {"<path fill=\"u&#114;l(https://example.com/a#b)\"/>", OUTSIDE_MSG},
        {"<path fill=\"\\75rl(https://example.com/a#b)\"/>", OUTSIDE_MSG},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal([&] { validate_body(c.body); }), c.message) << c.body;
}

// Extraction takes what is inside the outer svg element, drops title, desc, metadata, defs and
// script, and turns colours into currentColor, leaving "none" alone. Here a script is removed,
// while validate_body refuses one. A fill of "url(#g)" also becomes currentColor, since the defs
// it could point into are gone. "stroke-width" must not be mistaken for "stroke", and a
// self-closed defs must not swallow the drawing after it.
TEST(IconsExtract, WholeFilesBecomeThemedBodies) {
    struct Case {
        const char* file;
        const char* body;
    } cases[] = {
        {"<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 "
         "24\">\n"
         "  <title>Дом</title><defs><linearGradient><stop/></linearGradient></defs>\n"
         "  <path d=\"M1 1\" fill=\"#333333\" stroke=\"none\"/>\n</svg>\n",
         "<path d=\"M1 1\" fill=\"currentColor\" stroke=\"none\"/>"},
        {"<SVG><DESC>x</DESC><metadata>\n<rdf/>\n</metadata><circle stroke='red' fill = "
         "'currentcolor'/></SVG>",
         "<circle stroke=\"currentColor\" fill = 'currentcolor'/>"},
        {"<svg><defs id=\"d\"/><script>alert(1)</script><rect fill=\"url(#g)\" "
         "stroke-width=\"2\"/></svg>",
         "<rect fill=\"currentColor\" stroke-width=\"2\"/>"},
        {"<svg><svg><path/></svg></svg>",
         nullptr},  // outer pair only: inner svg stays and is refused
        {"  <path fill=\"black\"/>  ",
         "<path fill=\"currentColor\"/>"},  // no svg element: the whole text
    };
    for (const auto& c : cases) {
        if (c.body) {
            std::string got;
            EXPECT_NO_THROW(got = extract_body(c.file)) << c.file;
            EXPECT_EQ(got, c.body) << c.file;
        } else {
            // What is left after the clean-up still has to pass the tag check, so a null body in
            // the table stands for this refusal.
            EXPECT_EQ(refusal([&] { extract_body(c.file); }), "Тег <svg> в значке не разрешён")
                << c.file;
        }
    }
    EXPECT_EQ(refusal([&] { extract_body("<svg><text>A</text></svg>"); }),
              "Тег <text> в значке не разрешён");
    // The title is dropped before the emptiness check, so a file with nothing else in it counts as
    // an empty icon.
    EXPECT_EQ(refusal([&] { extract_body("<svg><title>x</title></svg>"); }), "Пустой значок");
}

TEST(IconsProjectFile, SaveWritesReplacesInPlaceAndKeepsOtherKeys) {
    TempDir t;
    fs::path f = t.path / "icons.json";
    // The returned entry is the one after defaults: an empty title becomes the key, an omitted
    // group becomes "Свои", and the body is trimmed.
    IconEntry e = save_project_icon(f, "alpha", "", "  <path d=\"M1 1\"/> ");
    EXPECT_EQ(e.title, "alpha");
    EXPECT_EQ(e.group, "Свои");
    EXPECT_EQ(e.body, "<path d=\"M1 1\"/>");
    // Pins the exact bytes of a new file: two-space indent, the version first, Cyrillic written as
    // it is and a newline at the end.
    EXPECT_EQ(
        files::read(f),
        "{\n  \"version\": 1,\n  \"icons\": {\n    \"alpha\": {\n      \"title\": \"alpha\",\n"
        "      \"group\": \"Свои\",\n      \"body\": \"<path d=\\\"M1 1\\\"/>\"\n    }\n  }\n}\n");

    save_project_icon(f, "beta", "Бета", "<g/>", "Мои");
    // Saving "alpha" a second time changes its values but not its place, so it still stands before
    // "beta".
    save_project_icon(f, "alpha", "Альфа", "<rect/>");
    IconMap m = read_library(f);
    EXPECT_EQ(keys_of(m), (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(m.find("alpha")->title, "Альфа");
    EXPECT_EQ(m.find("beta")->group, "Мои");

    // This file has no version and carries a foreign key. The save adds the version in front and
    // keeps "note", and it leaves the empty group of "x" alone: the default group applies to the
    // icon being saved.
    files::write_whole(
        f, R"({"icons": {"x": {"title": "X", "group": "", "body": "<g/>"}}, "note": "kept"})");
    save_project_icon(f, "y", "Y", "<g/>");
    auto data = read_json_file(f);
    ASSERT_TRUE(data);
    EXPECT_EQ(
        dump_compact(*data),
        R"({"version":1,"icons":{"x":{"title":"X","group":"","body":"<g/>"},"y":{"title":"Y","group":"Свои","body":"<g/>"}},"note":"kept"})");

    // Text that does not parse is replaced by a new file, so a save works where a delete throws.
    files::write_whole(f, "{broken");
    save_project_icon(f, "z", "Z", "<g/>");
    EXPECT_EQ(keys_of(read_library(f)), (std::vector<std::string>{"z"}));
}

TEST(IconsProjectFile, RefusalsLeaveTheFileUntouched) {
    const std::string KEY_MSG = "Ключ значка: латиница, цифры и дефис, до 39 символов";
    // The keys sit on both sides of the limits: 39 characters pass and 40 do not, a digit may come
    // first but a hyphen may not. The row "a\n" catches a pattern whose end anchor would let a
    // final newline through.
    struct Case {
        std::string key;
        const char* body;
        std::string message;  // empty: accepted
    } cases[] = {
        {std::string(39, 'a'), "<g/>", ""},
        {"9-lives", "<g/>", ""},
        {std::string(40, 'a'), "<g/>", KEY_MSG},
        {"-x", "<g/>", KEY_MSG},
        {"X", "<g/>", KEY_MSG},
        {"", "<g/>", KEY_MSG},
        {"a_b", "<g/>", KEY_MSG},
        {"ключ", "<g/>", KEY_MSG},
        {"a\n", "<g/>", KEY_MSG},
        {"ok", "<use/>", "Тег <use> в значке не разрешён"},
        {"ok", " ", "Пустой значок"},
    };
    for (const auto& c : cases) {
        TempDir t;
        fs::path f = t.path / "icons.json";
        const std::string before =
            icon_file(R"({"keep": {"title": "K", "group": "G", "body": "<g/>"}})");
        files::write_whole(f, before);
        EXPECT_EQ(refusal([&] { save_project_icon(f, c.key, "T", c.body); }), c.message)
            << c.key << " " << c.body;
        // An accepted icon does change the file, so the comparison is for refusals. The text
        // before is on one line, unlike the indented form a save writes, so even rewriting the
        // same icons would show up here.
        if (!c.message.empty()) {
            EXPECT_EQ(files::read(f), before) << c.key;
        }
    }
}

TEST(IconsProjectFile, Delete) {
    TempDir t;
    fs::path f = t.path / "icons.json";
    // False means there was nothing to delete. The call must not create the file as a side effect.
    EXPECT_FALSE(delete_project_icon(f, "a"));  // no file
    EXPECT_FALSE(fs::exists(f));

    save_project_icon(f, "a", "A", "<g/>");
    save_project_icon(f, "b", "B", "<g/>");
    EXPECT_FALSE(delete_project_icon(f, "book"));  // built-in icons are not the project's
    EXPECT_TRUE(delete_project_icon(f, "a"));
    EXPECT_EQ(keys_of(read_library(f)), (std::vector<std::string>{"b"}));
    EXPECT_FALSE(delete_project_icon(f, "a"));

    // Valid JSON whose "icons" is not an object has nothing to delete and gives false. Text that
    // does not parse throws instead, and the file keeps its bytes, so a writer can still repair it
    // by hand.
    files::write_whole(f, R"({"icons": []})");
    EXPECT_FALSE(delete_project_icon(f, "a"));
    files::write_whole(f, "{broken");
    EXPECT_THROW(delete_project_icon(f, "b"), std::runtime_error);
    EXPECT_EQ(files::read(f), "{broken");
}

// The shipped library: enough icons for a user guide, each one passing the
// same check as a writer's icon, drawn in the one shared stroke style.
TEST(IconsBuiltIn, LibraryIsCompleteSafeAndConsistent) {
    // Uses read_library and not load_from, which would put in the fallback "book" and hide its
    // absence from the shipped file.
    IconMap lib = read_library(BUILT_IN);
    ASSERT_GE(lib.size(), 60u);
    for (const char* key : {"start", "book", "settings", "install", "user", "security", "warning",
                            "search", "download", "api", "database", "chart", "mail", "help",
                            "info", "success", "error", "update"})
        EXPECT_TRUE(lib.contains(key)) << key;

    const std::string style =
        R"(<g fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)";
    std::set<std::string> bodies;
    for (const auto& [key, e] : lib) {
        // Comparing with the body itself also demands that it is stored already trimmed.
        EXPECT_EQ(validate_body(e.body), e.body) << key;
        // Searching backwards from position 0 can match at the very start and nowhere else, so
        // this is a "starts with" check.
        EXPECT_EQ(e.body.rfind(style, 0), 0u) << key;
        // The search begins at 1 to step over the opening group at 0. The two checks below begin
        // after the whole opening tag for the same reason: its own stroke-width and fill are
        // allowed, a later one would override the shared style.
        EXPECT_EQ(e.body.find("<g", 1), std::string::npos) << key;  // one group, so one style
        EXPECT_EQ(e.body.find("stroke-width", style.size()), std::string::npos) << key;
        EXPECT_EQ(e.body.find("fill=", style.size()), std::string::npos) << key;
        EXPECT_TRUE(bodies.insert(e.body).second) << "same drawing twice: " << key;
        bool cyrillic = false;
        // utf8::next moves i forward itself, so the loop has no step of its own. The Cyrillic
        // block begins at 0x400; one such character is enough, so a title may mix in Latin words.
        for (std::size_t i = 0; i < e.title.size();) cyrillic |= (utf8::next(e.title, i) >= 0x400);
        EXPECT_TRUE(cyrillic || e.title == "API") << key << " " << e.title;
        EXPECT_FALSE(e.group.empty()) << key;
    }
    EXPECT_GE(groups(lib).size(), 5u);
}

// Every built-in icon draws something and keeps its stroke inside the view
// box (nothing within half a unit of the edge), at the size the sites use.
TEST(IconsBuiltIn, EveryIconRendersInsideItsBox) {
    if (VIPS_INIT("icons_test")) GTEST_SKIP() << "libvips does not start";
    // 41 is the exact length of this literal and has to change with it. A null answer means
    // libvips has no loader for SVG, which says nothing about the icons, so the test is skipped
    // and not failed.
    if (!vips_foreign_find_load_buffer("<svg xmlns=\"http://www.w3.org/2000/svg\"/>", 41))
        GTEST_SKIP() << "libvips reads no SVG here";
    constexpr int SIZE = 96;  // 4 pixels per unit
    for (const auto& [key, e] : read_library(BUILT_IN)) {
        // The icons draw in currentColor, which takes its value from the color attribute set here.
        // doc has to outlive the images below, because libvips reads the buffer lazily and does
        // not copy it.
        std::string doc =
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"96\" height=\"96\" viewBox=\"0 0 24 "
            "24\" color=\"#000\">" +
            e.body + "</svg>";
        VipsImage* img = nullptr;
        ASSERT_EQ(vips_svgload_buffer(doc.data(), doc.size(), &img, nullptr), 0)
            << key << ": " << vips_error_buffer();
        VipsImage* alpha = nullptr;
        // Bands count from 0, so band 3 of the RGBA picture is alpha. Black ink on a transparent
        // ground shows up there whatever its colour.
        ASSERT_EQ(vips_extract_band(img, &alpha, 3, nullptr), 0) << key;
        double ink = 0, edge = 0;
        vips_avg(alpha, &ink, nullptr);
        // Four strips 2 pixels wide along the top, bottom, left and right edges. At 4 pixels per
        // unit that is half a unit; the bottom and right strips start at pixel 94.
        for (auto [x, y, w, h] : {std::array{0, 0, SIZE, 2}, std::array{0, SIZE - 2, SIZE, 2},
                                  std::array{0, 0, 2, SIZE}, std::array{SIZE - 2, 0, 2, SIZE}}) {
            VipsImage* band = nullptr;
            double m = 0;
            ASSERT_EQ(vips_extract_area(alpha, &band, x, y, w, h, nullptr), 0);
            vips_max(band, &m, nullptr);
            // Keeps the strongest pixel of the four strips. Since the test wants exactly 0, even a
            // faint smoothed pixel at the edge fails.
            edge = std::max(edge, m);
            g_object_unref(band);
        }
        // Alpha runs from 0 to 255, so an average of 5 is about 2 percent of the box fully
        // covered.
        EXPECT_GT(ink, 5.0) << key << " draws almost nothing";
        EXPECT_EQ(edge, 0.0) << key << " touches the edge of its box";
        g_object_unref(alpha);
        g_object_unref(img);
    }
}

}  // namespace
}  // namespace velkin::projects
