// Saving a page from the editor: what the block check lets through and what it
// refuses, how a raw tail may be given back or repaired but never invented,
// the header fields a save writes, and what a save leaves on disk.
#include <gtest/gtest.h>

#include "tests/support/project.h"
#include "velkin/blocks/blocks.h"
#include "velkin/editor/editor.h"
#include "velkin/editor/internal.h"
#include "velkin/projects/pages.h"
#include "velkin/util/files.h"
#include "velkin/util/regex.h"

namespace fs = std::filesystem;
using namespace velkin::editor;
using velkin::json;
using velkin::dump_compact;
using velkin::files::read;
using velkin::files::write_whole;
using velkin::testing::conflict_of;
using velkin::testing::TempProject;
namespace projects = velkin::projects;

namespace {

// A project with one document opened, as a request scope would leave it.
struct Open : TempProject {
    fs::path page(const std::string& slug) const { return TempProject::page("start", slug); }
    std::size_t versions(const std::string& slug) const {
        return projects::versions(doc.history() / "start" / slug).size();
    }
};

// `n` callouts, each inside the one before, around one paragraph.
json nested_callouts(int n) {
    json inner = json::array({{{"type", "paragraph"}, {"text", "дно"}}});
    for (int i = 0; i < n; ++i) inner = json::array({{{"type", "callout"}, {"kind", "note"}, {"blocks", inner}}});
    return inner;
}

json save_req(const json& blocks, const json& meta = json::object()) {
    return {{"section", "start"}, {"slug", "about"}, {"meta", meta}, {"blocks", blocks}};
}

}  // namespace

// Every model the writer would turn into something else is refused with the
// first failing block's message.
TEST(CheckBlocks, Refused) {
    const std::string FIG = "Картинка должна лежать в папке img";
    const std::string LEVEL = "Уровень заголовка — целое от 1 до 6";
    struct Case {
        const char* model;
        std::string message;
    };
    const Case cases[] = {
        {R"({"type":"paragraph"})", "Страница должна быть списком блоков"},
        {"null", "Страница должна быть списком блоков"},
        {R"([{"type":"paragraph","text":"a"}, "текст"])", "Блок страницы должен быть объектом"},
        {R"([{"type":"quote"}])", "Непонятный вид блока: quote"},
        {R"([{"text":"без вида"}])", "Непонятный вид блока: "},
        {R"([{"type":5}])", "Непонятный вид блока: 5"},
        {R"([{"type":null}])", "Непонятный вид блока: null"},
        {R"([{"type":["heading"]}])", R"(Непонятный вид блока: ["heading"])"},
        {R"([{"type":"Heading","level":2}])", "Непонятный вид блока: Heading"},
        {R"([{"type":"heading","level":7}])", LEVEL},
        {R"([{"type":"heading","level":0}])", LEVEL},
        {R"([{"type":"heading","level":2.0}])", LEVEL},
        {R"([{"type":"heading","level":true}])", LEVEL},
        {R"([{"type":"heading","level":"2"}])", LEVEL},
        {R"([{"type":"heading","text":"без уровня"}])", LEVEL},
        {R"([{"type":"callout","kind":"danger"}])", "Вид выноски бывает note, warning или tip"},
        {R"([{"type":"callout"}])", "Вид выноски бывает note, warning или tip"},
        {R"([{"type":"callout","kind":"tip","blocks":"текст"}])", "Страница должна быть списком блоков"},
        {R"([{"type":"details","summary":["a"]}])", "Заголовок раскрывающегося блока должен быть строкой"},
        {R"([{"type":"details","summary":"a","blocks":"текст"}])", "Страница должна быть списком блоков"},
        {R"([{"type":"details","blocks":[{"type":"heading","level":9}]}])", LEVEL},
        {R"([{"type":"fragment","name":"Вход"}])", "Имя фрагмента — строчные латинские буквы, цифры и дефисы"},
        {R"([{"type":"callout","kind":"note","blocks":[{"type":"fragment"}]}])", "Имя фрагмента — строчные латинские буквы, цифры и дефисы"},
        {R"([{"type":"figure","images":[{"src":"img/sub/shot.png"}]}])", FIG},
        {R"([{"type":"figure","images":[{"src":"../img/shot.png"}]}])", FIG},
        {R"([{"type":"figure","images":[{"src":"img/shot one.png"}]}])", FIG},
        {R"([{"type":"figure","images":[{"src":"img/shot.bmp"}]}])", FIG},
        {R"([{"type":"figure","images":[{"src":"img/shot.png\n"}]}])", FIG},
        {R"([{"type":"figure","images":[{"src":"img\\shot.png"}]}])", FIG},
        {R"([{"type":"figure","images":[{}]}])", FIG},
        {R"([{"type":"figure","images":["img/shot.png"]}])", FIG},
        {R"([{"type":"figure","images":"img/shot.png"}])", FIG},
        {R"([{"type":"table","head":[true]}])", "Шапка таблицы — список ячеек"},
        {R"([{"type":"table","head":["a",null]}])", "Шапка таблицы — список ячеек"},
        {R"([{"type":"table","head":[["a"]]}])", "Шапка таблицы — список ячеек"},
        {R"([{"type":"table","head":"a | b"}])", "Шапка таблицы — список ячеек"},
        {R"([{"type":"table","head":["a"],"rows":[["b"],[{}]]}])", "Строка таблицы — список ячеек"},
        {R"([{"type":"table","rows":["a"]}])", "Строка таблицы — список ячеек"},
        {R"([{"type":"list","items":["пункт"]}])", "Пункт списка должен быть объектом"},
        {R"([{"type":"list","items":[{"text":"a","blocks":"b"}]}])", "Страница должна быть списком блоков"},
        {R"([{"type":"list","items":[{"text":"a","blocks":[{"type":"heading","level":9}]}]}])", LEVEL},
        // The first failing block decides, however deep the later ones fail.
        {R"([{"type":"heading","level":9},{"type":"quote"}])", LEVEL},
    };
    for (const auto& c : cases)
        EXPECT_EQ(conflict_of([&] { check_blocks(json::parse(c.model), ""); }), c.message) << c.model;
}

// Models the writer holds as the same blocks pass, every field kept; callouts
// and items come out with their checked block lists.
TEST(CheckBlocks, Accepted) {
    struct Case {
        const char* model;
        const char* expected;  // nullptr: the model itself
    };
    const Case cases[] = {
        {R"([])", nullptr},
        {R"([{"type":"heading","level":1,"text":"a"},{"type":"heading","level":6,"text":"b"}])", nullptr},
        {R"([{"type":"figure","images":[{"src":"img/shot.PNG","alt":"x"},{"src":"img/схема-1.svg"}]}])", nullptr},
        {R"([{"type":"figure"}])", nullptr},
        {R"([{"type":"table","rows":[["a",1,2.5]]}])", nullptr},
        {R"([{"type":"table","head":null,"rows":[]}])", nullptr},
        {R"([{"type":"table","head":["a",2],"rows":[[]],"align":["left"]}])", nullptr},
        {R"([{"type":"paragraph","text":"a","mark":{"x":1}},{"type":"code","lang":"sh","text":"ls"}])", nullptr},
        {R"([{"type":"callout","kind":"warning"}])", R"([{"type":"callout","kind":"warning","blocks":[]}])"},
        {R"([{"type":"callout","kind":"tip","blocks":null}])", R"([{"type":"callout","kind":"tip","blocks":[]}])"},
        {R"([{"type":"details"}])", R"([{"type":"details","blocks":[]}])"},
        {R"([{"type":"fragment","name":"vhod"}])", R"([{"type":"fragment","name":"vhod"}])"},
        {R"([{"type":"details","summary":"Как **узнать**","blocks":[{"type":"raw","text":"Просто текст"}]}])",
         R"([{"type":"details","summary":"Как **узнать**","blocks":[{"type":"paragraph","text":"Просто текст"}]}])"},
        {R"([{"type":"list","ordered":true,"items":[{"text":"a","blocks":[]},{"text":"b","level":1}]}])", nullptr},
        {R"([{"type":"list","items":[{"text":"a","blocks":[{"type":"raw","text":"Просто текст"}]}]}])",
         R"([{"type":"list","items":[{"text":"a","blocks":[{"type":"paragraph","text":"Просто текст"}]}]}])"},
    };
    for (const auto& c : cases) {
        json model = json::parse(c.model);
        json expected = c.expected ? json::parse(c.expected) : model;
        json got;
        EXPECT_EQ(conflict_of([&] { got = check_blocks(model, ""); }), "") << c.model;
        EXPECT_EQ(dump_compact(got), dump_compact(expected)) << c.model;
    }
}

// The writer's bound on nesting is the check's: one level more is refused,
// and a model nested far past it (also in a field the check never looks at)
// is refused without the process running out of stack.
TEST(CheckBlocks, NestingBound) {
    const std::string TOO_DEEP = "Слишком глубокая вложенность блоков";
    json deepest = nested_callouts(velkin::blocks::MAX_NESTING);
    std::string written = velkin::blocks::serialize(json::object(),
                                                    velkin::blocks::blocks_from_json(check_blocks(deepest, "")));
    EXPECT_NE(written.find("дно"), std::string::npos);
    EXPECT_EQ(conflict_of([] { check_blocks(nested_callouts(velkin::blocks::MAX_NESTING + 1), ""); }), TOO_DEEP);

    json items = json::array({{{"type", "paragraph"}, {"text", "x"}}});
    for (int i = 0; i <= velkin::blocks::MAX_NESTING; ++i)
        items = json::array({{{"type", "list"}, {"items", json::array({{{"text", "a"}, {"blocks", items}}})}}});
    EXPECT_EQ(conflict_of([&] { check_blocks(items, ""); }), TOO_DEEP);

    std::string text = R"([{"type":"paragraph","text":"a","extra":)" + std::string(200000, '[') +
                       std::string(200000, ']') + "}]";
    EXPECT_EQ(conflict_of([&] { check_blocks(json::parse(text), ""); }), TOO_DEEP);
    std::string callouts = "[";
    for (int i = 0; i < 100000; ++i) callouts += R"({"type":"callout","kind":"note","blocks":[)";
    for (int i = 0; i < 100000; ++i) callouts += "]}";
    callouts += "]";
    EXPECT_EQ(conflict_of([&] { check_blocks(json::parse(callouts), ""); }), TOO_DEEP);
}

// A raw tail may come back as it was, or repaired into real blocks; text the
// file never held can pass only as ordinary blocks.
TEST(CheckBlocks, RawTails) {
    const std::string INVENTED = "Неразобранный кусок страницы можно только вернуть или починить, но не придумать";
    const std::string earlier = "---\ntitle: a\n---\n\nНачало.\n\n```js\nx = 1\n\nДальше.\n";
    const json tail = {{"type", "raw"}, {"text", "```js\nx = 1\n\nДальше."}, {"id", 7}};
    struct Case {
        std::string text;
        std::string earlier;
        const char* expected;  // model after the check; nullptr: refused
    };
    const Case cases[] = {
        // Given back as it came: unchanged, its own fields kept.
        {"```js\nx = 1\n\nДальше.", earlier, R"([{"type":"raw","text":"```js\nx = 1\n\nДальше.","id":7}])"},
        // The fence closed: a code block and what follows it.
        {"```js\nx = 1\n```\n\nДальше.", earlier,
         R"([{"type":"code","lang":"js","text":"x = 1"},{"type":"paragraph","text":"Дальше."}])"},
        // Part repaired, the rest still a tail the file held.
        {"::: tip\nЗаметка\n:::\n\n```sh\nls", "::: tip\nЗаметка\n\n```sh\nls\n",
         R"([{"type":"callout","kind":"tip","blocks":[{"type":"paragraph","text":"Заметка"}]},{"type":"raw","text":"```sh\nls"}])"},
        // Added text that still reads as a tail.
        {"```js\nx = 1\nпридумано", earlier, nullptr},
        // A new page has held nothing.
        {"```\nкод", "", nullptr},
        {"Просто *текст*", "", R"([{"type":"paragraph","text":"Просто *текст*"}])"},
    };
    for (const auto& c : cases) {
        json block = tail;
        block["text"] = c.text;
        json got;
        std::string refusal = conflict_of([&] { got = mended_raw(block, c.earlier); });
        if (!c.expected) {
            EXPECT_EQ(refusal, INVENTED) << c.text;
            continue;
        }
        EXPECT_EQ(refusal, "") << c.text;
        EXPECT_EQ(dump_compact(got), dump_compact(json::parse(c.expected))) << c.text;
    }
    // Repaired blocks pass the ordinary checks too.
    EXPECT_EQ(conflict_of([] { mended_raw({{"type", "raw"}, {"text", "::: note\n![a](../x.png)\n:::"}}, ""); }),
              "Картинка должна лежать в папке img");
    // Nested tails are tested against the same earlier text.
    json in_callout = json::array({{{"type", "callout"}, {"kind", "tip"}, {"blocks", json::array({tail})}}});
    EXPECT_EQ(conflict_of([&] { check_blocks(in_callout, earlier); }), "");
    EXPECT_EQ(conflict_of([&] { check_blocks(in_callout, ""); }), INVENTED);
    json in_item = json::array({{{"type", "list"}, {"items", json::array({{{"text", "a"}, {"blocks", json::array({tail})}}})}}});
    EXPECT_EQ(conflict_of([&] { check_blocks(in_item, "```js\nx = 1\n\nДальше."); }), "");
    EXPECT_EQ(conflict_of([&] { check_blocks(in_item, "x = 1"); }), INVENTED);
}

// Header fields: text and numbers as trimmed text, an order as a whole number.
TEST(PageMeta, Fields) {
    struct Case {
        const char* meta;
        const char* expected;  // nullptr: refused with `message`
        std::string message;
    };
    const std::string ORDER = "Порядок страницы должен быть числом";
    const Case cases[] = {
        {R"({"title":" Шаги ","summary":"Кратко","order":20})", R"({"title":"Шаги","summary":"Кратко","order":20})"},
        {R"({"order":"20"})", R"({"title":"","summary":"","order":20})"},
        {R"({"order":" 20 "})", R"({"title":"","summary":"","order":20})"},
        {R"({"order":20.9})", R"({"title":"","summary":"","order":20})"},
        {R"({"order":-20.9})", R"({"title":"","summary":"","order":-20})"},
        {R"({"order":"+7"})", R"({"title":"","summary":"","order":7})"},
        {R"({"order":""})", R"({"title":"","summary":""})"},
        {R"({"order":null})", R"({"title":"","summary":""})"},
        {R"({"order":true})", R"({"title":"","summary":""})"},
        {R"({})", R"({"title":"","summary":""})"},
        {R"([1,2])", R"({"title":"","summary":""})"},
        {R"({"title":42,"summary":null})", R"({"title":"42","summary":""})"},
        {R"({"order":"20.5"})", nullptr, ORDER},
        {R"({"order":"first"})", nullptr, ORDER},
        {R"({"order":"99999999999999999999"})", nullptr, ORDER},
        {R"({"order":1e300})", nullptr, ORDER},
        {R"({"order":[20]})", nullptr, ORDER},
        {R"({"order":{}})", nullptr, ORDER},
        {R"({"title":["a"]})", nullptr, "Поле «title» должно быть строкой"},
        {R"({"title":{"a":1}})", nullptr, "Поле «title» должно быть строкой"},
        {R"({"summary":false})", nullptr, "Поле «summary» должно быть строкой"},
    };
    for (const auto& c : cases) {
        json got;
        std::string refusal = conflict_of([&] { got = checked_meta(json::parse(c.meta)); });
        if (!c.expected) {
            EXPECT_EQ(refusal, c.message) << c.meta;
            continue;
        }
        EXPECT_EQ(refusal, "") << c.meta;
        EXPECT_EQ(dump_compact(got), c.expected) << c.meta;
    }
}

// A model-form save writes the page through the writer, keeps header keys the
// editor does not show after its own, and answers the new fingerprint.
TEST(Save, ModelFormWritesPage) {
    Open o;
    write_whole(o.page("about"),
                "---\ntitle: Старое\nowner: Иванов\norder: 5\nsource: \"a: b\"\n---\n\nТекст.\n");
    json answer = op_save(save_req(
        json::parse(R"([{"type":"heading","level":2,"text":"Шаг"},{"type":"paragraph","text":"# не заголовок"}])"),
        json{{"title", "О программе: кратко"}, {"summary", "Что это"}, {"order", "30"}}));
    std::string text = read(o.page("about"));
    EXPECT_EQ(text,
              "---\ntitle: \"О программе: кратко\"\nsummary: Что это\norder: 30\nowner: Иванов\nsource: \"a: b\"\n"
              "---\n\n## Шаг\n\n\\# не заголовок\n");
    EXPECT_EQ(answer["ok"], true);
    EXPECT_TRUE(velkin::Regex(R"(^\d\d:\d\d:\d\d$)").fully(answer["saved"].get<std::string>())) << answer;
    EXPECT_EQ(answer["rev"], page_rev(o.page("about")));
    EXPECT_EQ(o.versions("about"), 1u);

    // Without an order in the request the page has none.
    op_save(save_req(json::array(), json{{"title", "T"}}));
    EXPECT_EQ(read(o.page("about")), "---\ntitle: T\nsummary: \nowner: Иванов\nsource: \"a: b\"\n---\n\n");
}

// A refused save writes nothing: no page, no folder, no history.
TEST(Save, RefusalsWriteNothing) {
    Open o;
    std::string before = read(o.page("about"));
    struct Case {
        json req;
        std::string message;
    };
    const Case cases[] = {
        {save_req(json::parse(R"([{"type":"heading","level":7}])")), "Уровень заголовка — целое от 1 до 6"},
        {save_req(json::array(), json{{"order", "first"}}), "Порядок страницы должен быть числом"},
        {save_req(json::parse(R"([{"type":"raw","text":"```\nновое"}])")),
         "Неразобранный кусок страницы можно только вернуть или починить, но не придумать"},
        {{{"section", "start"}, {"slug", "about"}, {"markdown", "\n---\ntitle: a\n---\n"}},
         "В тексте страницы потерялся заголовок"},
        {{{"section", "start"}, {"slug", "../about"}, {"blocks", json::array()}},
         "Недопустимое имя страницы или раздела"},
        {{{"section", "/tmp"}, {"slug", "about"}, {"blocks", json::array()}},
         "Недопустимое имя страницы или раздела"},
        {{{"section", 5}, {"slug", "about"}, {"blocks", json::array()}}, "Недопустимое имя страницы или раздела"},
        {{{"section", "fresh"}, {"slug", "new"}, {"blocks", json::parse(R"([{"type":"raw","text":"```\nx"}])")}},
         "Неразобранный кусок страницы можно только вернуть или починить, но не придумать"},
    };
    for (const auto& c : cases) EXPECT_EQ(conflict_of([&] { op_save(c.req); }), c.message) << c.req;
    EXPECT_EQ(read(o.page("about")), before);
    EXPECT_FALSE(fs::exists(o.doc.history()));
    EXPECT_FALSE(fs::exists(o.doc.content() / "fresh"));

    fs::create_directories(o.home.dir.path / "elsewhere");
    fs::create_directory_symlink(o.home.dir.path / "elsewhere", o.doc.content() / "linked");
    EXPECT_EQ(conflict_of([] { op_save({{"section", "linked"}, {"slug", "x"}, {"blocks", json::array()}}); }),
              "Путь за пределами папки содержания");
    EXPECT_TRUE(fs::is_empty(o.home.dir.path / "elsewhere"));

    // Missing required fields are failures of the request, not refusals.
    for (const char* text : {R"({"slug":"about","blocks":[]})", R"({"section":"start","blocks":[]})",
                             R"({"section":"start","slug":"about"})", R"({"section":"start","slug":"about","markdown":null})"}) {
        try {
            op_save(json::parse(text));
            ADD_FAILURE() << "saved: " << text;
        } catch (const velkin::Conflict&) {
            ADD_FAILURE() << "refused as the writer's fault: " << text;
        } catch (const std::exception&) {
        }
    }
}

// With `rev` a save writes only over the text the window read; a page that
// was deleted or renamed elsewhere does not come back.
TEST(Save, StaleSaveRefused) {
    Open o;
    const std::string STALE =
        "Страницу уже изменили в другом окне или другой программой. Обновите её и повторите правку.";
    std::string rev = page_rev(o.page("about"));
    json req = save_req(json::array(), json{{"title", "Моя правка"}});
    req["rev"] = rev;
    write_whole(o.page("about"), "---\ntitle: Чужая правка\n---\n");
    try {
        op_save(req);
        FAIL() << "stale save written";
    } catch (const velkin::Conflict& c) {
        EXPECT_EQ(std::string(c.what()), STALE);
        EXPECT_EQ(c.reason, "stale");
    }
    EXPECT_EQ(read(o.page("about")), "---\ntitle: Чужая правка\n---\n");
    EXPECT_FALSE(fs::exists(o.doc.history()));

    req["rev"] = page_rev(o.page("about"));
    json answer = op_save(req);
    EXPECT_EQ(answer["rev"], page_rev(o.page("about")));
    EXPECT_NE(answer["rev"], req["rev"]);

    fs::remove(o.page("about"));
    EXPECT_EQ(conflict_of([&] { op_save(req); }), STALE);
    EXPECT_FALSE(fs::exists(o.page("about")));

    // A new page is saved against the empty fingerprint.
    json fresh = {{"section", "start"}, {"slug", "fresh"}, {"rev", ""}, {"blocks", json::array()}};
    EXPECT_EQ(op_save(fresh)["ok"], true);
    EXPECT_EQ(conflict_of([&] { op_save(fresh); }), STALE);
}

// A restore always keeps the text it replaces; ordinary saves keep one
// version per stretch of editing; a new page has no earlier text to keep.
TEST(Save, HistoryCopies) {
    Open o;
    std::string original = read(o.page("about"));
    op_save(save_req(json::array(), json{{"title", "Раз"}}));
    op_save(save_req(json::array(), json{{"title", "Два"}}));
    EXPECT_EQ(o.versions("about"), 1u);
    EXPECT_EQ(read(projects::versions(o.doc.history() / "start" / "about").at(0)), original);

    std::string restored = "---\ntitle: Из истории\n---\n\nБыло так.\n";
    op_save({{"section", "start"}, {"slug", "about"}, {"markdown", restored}});
    EXPECT_EQ(read(o.page("about")), restored);
    auto versions = projects::versions(o.doc.history() / "start" / "about");
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(read(versions[1]), "---\ntitle: Два\nsummary: \n---\n\n");

    op_save({{"section", "other"}, {"slug", "new"}, {"blocks", json::array()}});
    EXPECT_TRUE(fs::exists(o.doc.content() / "other" / "new.md"));
    EXPECT_FALSE(fs::exists(o.doc.history() / "other"));
}
