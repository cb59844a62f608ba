// The editor's image, icon and Word import operations: file data decoded as
// browsers send it, pictures stored only inside the project's image folder,
// references swapped in the open document alone, project icons that cannot be
// deleted while in use, and imports that never overwrite a page and leave
// nothing half-written behind a failure.
#include <gtest/gtest.h>

#include "tests/docx/package_builder.h"
#include "tests/support/project.h"
#include "velkin/editor/editor.h"
#include "velkin/editor/internal.h"
#include "velkin/projects/icons.h"
#include "velkin/projects/media.h"
#include "velkin/projects/pages.h"
#include "velkin/util/base64.h"
#include "velkin/util/files.h"

namespace fs = std::filesystem;
using namespace velkin::editor;
using velkin::json;
using velkin::files::read;
using velkin::files::write_whole;
using velkin::testing::conflict_of;
using velkin::testing::TempProject;
namespace projects = velkin::projects;
namespace dt = velkin::docx::testing;

namespace {

const fs::path MEDIA = fs::path(VELKIN_SOURCE_DIR) / "tests/fixtures/media";


// A project whose open document has the sections start and setup, no pages.
struct Open : TempProject {
    // Later counts of sections start from these two.
    Open() { two_empty_sections(); }
    // Sorted, because directory order is unspecified and the tests compare the result with whole
    // lists.
    std::vector<std::string> images() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(project.images())) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// The styles name H1 and H2 as heading levels. In the imports below, each h1 paragraph opens a
// page titled with its text.
const std::string HEADINGS = dt::pstyle("H1", "heading 1") + dt::pstyle("H2", "heading 2");
std::string h1(const std::string& text) { return dt::p(dt::r(text), dt::styled("H1")); }

// Returns the bytes of a Word file. The title goes into the document's core properties, which the
// import uses to name a new section. The media keys are file names, and a body refers to a picture
// as "rId" followed by its key.
std::string word(const std::string& body, const std::string& title = "",
                 const std::map<std::string, std::string>& media = {}) {
    dt::Docx d;
    d.body = body;
    d.styles = HEADINGS;
    d.core_title = title;
    d.media = media;
    return d.build();
}

}  // namespace

TEST(FileData, DecodedAsBrowsersSendIt) {
    const std::pair<json, std::string> accepted[] = {
        {json(), ""},
        {"", ""},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {"data:image/png;base64,QUJD", "ABC"},
        {"data:;base64,QU\r\nJD", "ABC"},  // line breaks and stray marks are skipped
        {"Q U*J\tD", "ABC"},
        {"QUI=trailing", "AB"},  // the padding ends the file
        {"data:,", ""},
    };
    for (const auto& [data, bytes] : accepted) {
        // The argument is a pointer because the field may be absent from a request. The result has
        // two levels: no value means unreadable data, while an empty string is a readable, empty
        // file.
        auto got = decode_file_data(&data);
        ASSERT_TRUE(got) << data;
        EXPECT_EQ(*got, bytes) << data;
    }
    // An absent field counts as an empty file, just like null and "". Refusing emptiness is left
    // to the operations, each with its own message.
    EXPECT_EQ(decode_file_data(nullptr), std::string());
    // "QQ" and "QUI" lack padding, a lone "Q" does not hold a whole byte, and "QQ=Q" has a
    // character where the second padding mark belongs. "QUI=trailing" passes above because one
    // mark already completes its group. Values that are not strings are refused, not converted.
    for (const json& data : {json("QQ"), json("QUI"), json("Q"), json("QQ=Q"), json(42), json::array({"QUJD"})})
        EXPECT_FALSE(decode_file_data(&data)) << data;
}

// Pictures land in the image folder under names of their own content,
// whatever name the request brings.
TEST(Upload, StoredByContentInsideTheImageFolder) {
    Open o;
    std::string png = read(MEDIA / "shot.png");
    // Operations are called directly here and act on the project the fixture opened, so the
    // requests carry no project or document.
    json plain = op_upload({{"data", velkin::base64::encode(png)}, {"name", "../../../etc/escape.png"}});
    EXPECT_TRUE(plain["name"].get<std::string>().ends_with(".webp")) << plain;
    EXPECT_EQ(plain["src"], "img/" + plain["name"].get<std::string>());
    EXPECT_EQ(plain["suggested"], "../../../etc/escape.png");
    // Exactly one file, directly in the image folder: the directories in the suggested name had no
    // effect on where it went.
    EXPECT_EQ(o.images(), std::vector<std::string>{plain["name"].get<std::string>()});
    EXPECT_FALSE(fs::exists(o.home.dir.path / "etc"));

    // Named after the file, never placed by it; the content's digest keeps
    // the same picture under the same name one file.
    EXPECT_TRUE(plain["name"].get<std::string>().starts_with("escape-")) << plain;
    // With its folders dropped, the first name was also "escape", and the bytes are the same, so
    // this upload yields the existing name and adds no file.
    json again = op_upload({{"data", "data:image/png;base64," + velkin::base64::encode(png)}, {"name", "escape.png"}});
    EXPECT_EQ(again["name"], plain["name"]) << "a data URL decodes to the same picture";
    // A Cyrillic name is transliterated and its space becomes a hyphen, so the stored name is
    // plain Latin.
    json url = op_upload({{"data", velkin::base64::encode(png)}, {"name", "Снимок экрана.png"}});
    EXPECT_TRUE(url["name"].get<std::string>().starts_with("snimok-ekrana-")) << url;
    // Without a name there is nothing to put before the digest. The stored name is then ten
    // characters and ".webp", fifteen in all, like the sample it is measured against.
    json bare = op_upload({{"data", velkin::base64::encode(png)}});
    EXPECT_EQ(bare["suggested"], "");
    EXPECT_EQ(bare["name"].get<std::string>().size(), std::string("0123456789.webp").size()) << bare;
    // Four uploads of one picture gave three files: one for "escape", one for the transliterated
    // name and one with no name.
    EXPECT_EQ(o.images().size(), 3u);

    // Messages ending in a colon are prefixes. The empty request passes decoding as an empty file
    // and is refused as a picture, unlike the first two, whose data cannot be decoded at all.
    const std::pair<json, std::string> refused[] = {
        {json{{"data", "QQ"}}, "Не удалось прочитать файл"},
        {json{{"data", 7}}, "Не удалось прочитать файл"},
        {json{{"data", velkin::base64::encode(std::string(MAX_IMAGE + 1, '\0'))}}, "Картинка больше 25 МБ"},
        {json{{"data", velkin::base64::encode(read(MEDIA / "bomb.png"))}}, "Не удалось прочитать изображение: "},
        {json{{"data", velkin::base64::encode(read(MEDIA / "truncated.png"))}}, "Не удалось прочитать изображение: "},
        {json::object(), "Не удалось прочитать изображение: "},
        {json{{"data", velkin::base64::encode("<script>alert(1)</script>")}}, "Не удалось прочитать изображение: "},
    };
    for (const auto& c : refused) {
        const json& req = c.first;
        const std::string& message = c.second;
        std::string got = conflict_of([&] { op_upload(req); });
        EXPECT_TRUE(got.starts_with(message) && !got.empty()) << req.dump().substr(0, 60) << " → " << got;
    }
    EXPECT_EQ(o.images().size(), 3u) << "a refusal writes nothing";
}

// Only the open document's pages change, each with a history copy; a name
// that no upload could have made, or a picture the project lacks, is refused.
TEST(ReplaceImage, SwapsReferencesInTheOpenDocumentOnly) {
    Open o;
    auto other = o.project.create_document("Второй");
    // The new picture is a single letter, so the replacement evidently asks for a file of that
    // name and does not decode it.
    write_whole(o.project.images() / "d4e5f6.webp", "x");
    std::string shows = "---\ntitle: A\n---\n\n![a](img/a1b2c3.png) и ещё ![b](img/a1b2c3.png)\n";
    write_whole(o.page("start", "one"), shows);
    write_whole(o.page("setup", "two"), "---\ntitle: B\n---\n\n![a](img/a1b2c3.png)\n");
    // This page mentions the path without brackets. It is plain text, not a reference, and has to
    // survive the replacement.
    write_whole(o.page("setup", "none"), "---\ntitle: C\n---\n\nimg/a1b2c3.png без скобок\n");
    fs::path elsewhere = other.content() / "start" / "x.md";
    write_whole(elsewhere, shows);

    // Each request breaks one rule for names: capitals, five characters where six pass, a .jpg
    // extension, a path, a missing field, a number, and 33 letters before the extension. All get
    // the same message, whether the old or the new name is at fault.
    const json bad[] = {
        {{"old", "A1B2C3.png"}, {"new", "d4e5f6.webp"}}, {{"old", "a1b2c.png"}, {"new", "d4e5f6.webp"}},
        {{"old", "a1b2c3.jpg"}, {"new", "d4e5f6.webp"}}, {{"old", "a1b2c3.png"}, {"new", "../d4e5f6.webp"}},
        {{"old", "a1b2c3.png"}},                         {{"old", 123456}, {"new", "d4e5f6.webp"}},
        {{"old", std::string(33, 'a') + ".png"}, {"new", "d4e5f6.webp"}},
    };
    for (const auto& req : bad) EXPECT_EQ(conflict_of([&] { op_replace_image(req); }), "Плохое имя файла") << req;
    // Here the name is well formed but no such file is stored, which is a separate check with a
    // message that tells the name.
    EXPECT_EQ(conflict_of([&] { op_replace_image({{"old", "a1b2c3.png"}, {"new", "ffffff.png"}}); }),
              "Картинки ffffff.png нет в проекте");
    EXPECT_EQ(read(o.page("start", "one")), shows) << "a refusal changes no page";

    json r = op_replace_image({{"old", "a1b2c3.png"}, {"new", "d4e5f6.webp"}});
    // "pages" counts changed pages, not references: page "one" has two and page "two" has one, and
    // the answer is 2.
    EXPECT_EQ(r, (json{{"ok", true}, {"pages", 2}}));
    EXPECT_EQ(read(o.page("start", "one")), "---\ntitle: A\n---\n\n![a](img/d4e5f6.webp) и ещё ![b](img/d4e5f6.webp)\n");
    EXPECT_EQ(read(o.page("setup", "none")), "---\ntitle: C\n---\n\nimg/a1b2c3.png без скобок\n");
    EXPECT_EQ(read(elsewhere), shows) << "another document keeps its references";
    // Both references on the page are swapped in one write, so there is one history version,
    // holding the text from before the swap.
    auto kept = projects::versions(o.doc.history() / "start" / "one");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read(kept[0]), shows);
}

TEST(Icons, AddedCheckedAndDeletedOnlyWhenUnused) {
    Open o;
    // The outer svg element is accepted in capitals and dropped, together with the XML header and
    // the title element. The fixed fill becomes currentColor, so the icon follows the text colour,
    // while stroke "none" must stay or an outline would appear. The key and title are trimmed and
    // the key is lowercased, so "  Gear " is stored as "gear".
    json whole = op_add_icon({{"svg", "<?xml version=\"1.0\"?><SVG viewBox=\"0 0 24 24\"><title>x</title>"
                                      "<path d=\"M1 1h2\" fill=\"#333\" stroke=\"none\"/></SVG>"},
                              {"key", "  Gear "},
                              {"title", " Шестерня "}});
    EXPECT_EQ(whole["icon"]["body"], "<path d=\"M1 1h2\" fill=\"currentColor\" stroke=\"none\"/>") << whole;
    EXPECT_EQ(whole["icon"]["title"], "Шестерня");
    // No title is sent, so the key serves as the title.
    op_add_icon({{"svg", "<circle cx=\"12\" cy=\"12\" r=\"4\"/>"}, {"key", "dot"}});
    auto lib = projects::read_library(o.project.icons_file());
    ASSERT_TRUE(lib.contains("gear") && lib.contains("dot"));
    EXPECT_EQ(lib.find("dot")->title, "dot");

    // In the case with both a script and a text element, the message names the text element, so
    // the script is not what causes that refusal. The last case shows that a key may not begin
    // with a hyphen.
    const std::pair<json, std::string> refused[] = {
        {{{"svg", ""}, {"key", "a"}}, "Пустой значок"},
        {{{"svg", "<path onclick=\"x()\"/>"}, {"key", "a"}}, "В значке есть запрещённые атрибуты: скрипты, id, class или style"},
        {{{"svg", "<use href=\"#a\"/>"}, {"key", "a"}}, "Тег <use> в значке не разрешён"},
        {{{"svg", "<svg><script>alert(1)</script><text>a</text></svg>"}, {"key", "a"}}, "Тег <text> в значке не разрешён"},
        {{{"svg", "<path d=\"M1 1\"/>"}, {"key", "-x"}}, "Ключ значка: латиница, цифры и дефис, до 39 символов"},
    };
    // The library file is compared as bytes, so a refused icon must not even cause the file to be
    // written out differently.
    std::string before = read(o.project.icons_file());
    for (const auto& c : refused) {
        const json& req = c.first;
        EXPECT_EQ(conflict_of([&] { op_add_icon(req); }), c.second) << req;
    }
    EXPECT_EQ(read(o.project.icons_file()), before);

    // A section of another document still shows the icon.
    auto other = o.project.create_document("Второй");
    // The open document does not use "gear". The check has to look through every document, because
    // they share the project's icons and the section here would lose its picture.
    write_whole(other.sections_file(), R"([{"id":"a","title":"A","icon":"gear","blurb":""}])");
    EXPECT_EQ(conflict_of([&] { op_delete_icon({{"key", "gear"}}); }),
              "Значок используется разделами, сначала смените его там");
    // An unknown key and an empty one get the same answer, since neither is in the project's own
    // library.
    for (const char* key : {"guide", "nosuch", ""})
        EXPECT_EQ(conflict_of([&] { op_delete_icon({{"key", key}}); }), "Такого значка нет среди добавленных вами")
            << key;
    // Nothing uses "dot", so it can go. The file is read again to see that it is really gone from
    // the disk.
    EXPECT_EQ(op_delete_icon({{"key", "dot"}}), (json{{"ok", true}}));
    EXPECT_FALSE(projects::read_library(o.project.icons_file()).contains("dot"));
}

// Equal titles and titles already in the section get numbered addresses;
// orders continue the section's.
TEST(ImportDocx, IntoANamedSectionNeverOverwrites) {
    Open o;
    // This page already has the address that "Настройка" turns into. Its order, 40, is the highest
    // in the section.
    std::string mine = "---\ntitle: Настройка\norder: 40\n---\n\nмоё\n";
    write_whole(o.page("setup", "nastroyka"), mine);
    std::string png = read(MEDIA / "shot.png");
    // Two pages share one title, so the import has to avoid the existing page and also the one it
    // has just named itself.
    std::string file = word(h1("Настройка") + dt::p(dt::r("раз")) + dt::p(dt::drawing("rIdshot.png")) +
                                h1("Настройка") + dt::p(dt::r("два")),
                            "Руководство", {{"shot.png", png}});
    // The section id is sent with spaces around it and is trimmed before it is looked up.
    json r = op_import_docx({{"data", velkin::base64::encode(file)}, {"name", "guide.docx"}, {"section", " setup "}});
    EXPECT_EQ(r["section"], "setup");
    EXPECT_EQ(r["sectionCreated"], false);
    EXPECT_EQ(r["title"], "Руководство");
    EXPECT_EQ(r["images"], 1);
    EXPECT_TRUE(r["troubles"].is_array());
    // The plain address is taken by the existing page, so numbering starts at 2 and the second
    // page gets 3.
    EXPECT_EQ(r["pages"], json::parse(R"([{"section":"setup","slug":"nastroyka-2","title":"Настройка"},
                                          {"section":"setup","slug":"nastroyka-3","title":"Настройка"}])"));
    EXPECT_EQ(read(o.page("setup", "nastroyka")), mine);
    std::string second = read(o.page("setup", "nastroyka-2"));
    // Orders go on in steps of ten from the existing 40: this page gets 50 and the next one 60.
    EXPECT_NE(second.find("order: 50\n"), std::string::npos) << second;
    EXPECT_NE(read(o.page("setup", "nastroyka-3")).find("order: 60\n"), std::string::npos);
    auto stored = o.images();
    ASSERT_EQ(stored.size(), 1u);
    // The page refers to the picture by its stored name, not by the name it has inside the Word
    // file.
    EXPECT_NE(second.find("(img/" + stored[0] + ")"), std::string::npos) << second;
    // The page is new, so there was no earlier text to keep in the history.
    EXPECT_EQ(projects::versions(o.doc.history() / "setup" / "nastroyka-2").size(), 0u);
}

TEST(ImportDocx, WithoutASectionMakesOne) {
    Open o;
    std::string file = velkin::base64::encode(word(h1("Обзор") + dt::p(dt::r("x")), "Настройка"));
    // No section is named, so the document's title gives both the new section's title and,
    // transliterated, its id.
    json r = op_import_docx({{"data", file}});
    EXPECT_EQ(r["section"], "nastroyka");
    EXPECT_EQ(r["sectionCreated"], true);
    r = op_import_docx({{"data", file}});
    EXPECT_EQ(r["section"], "nastroyka-2") << "the id is free among the sections";
    auto sections = projects::read_sections();
    // The two sections of the fixture and the two imports make four, so the newest is at index 3.
    // It gets the icon "book" and an empty blurb.
    ASSERT_EQ(sections.size(), 4u);
    EXPECT_EQ(sections[3], (json{{"id", "nastroyka-2"}, {"title", "Настройка"}, {"icon", "book"}, {"blurb", ""}}));
    EXPECT_TRUE(fs::exists(o.page("nastroyka-2", "obzor")));

    // A title that makes no address gives "import"; no title at all names the
    // section for the writer.
    r = op_import_docx({{"data", velkin::base64::encode(word(h1("Глава") + dt::p(dt::r("x")), "!!!"))}});
    EXPECT_EQ(r["section"], "import");
    r = op_import_docx({{"data", velkin::base64::encode(word(h1("Глава") + dt::p(dt::r("x")), "!!!"))}});
    EXPECT_EQ(r["section"], "import-2");
    // A null pointer stands for a request without a section. "import" and "import-2" are taken by
    // the imports above, so the record proposes "import-3".
    auto untitled = import_section(nullptr, "");
    EXPECT_EQ(untitled.record, (json{{"id", "import-3"}, {"title", "Ввезённое из Word"}, {"icon", "book"}, {"blurb", ""}}));
    // Four sections from before and the two named "import" make six. The proposed record is not
    // among them, so the caller has to save it.
    EXPECT_EQ(projects::read_sections().size(), 6u) << "choosing a section writes nothing";
}

TEST(ImportDocx, RefusalsWriteNothing) {
    Open o;
    std::string sections = read(o.doc.sections_file());
    ASSERT_TRUE(o.images().empty());
    // This document can be imported as it is and carries a real picture, so when it is refused for
    // its section, the empty image folder shows that the section is checked before pictures are
    // stored.
    std::string good = velkin::base64::encode(word(h1("A") + dt::p(dt::r("x")) + dt::p(dt::drawing("rIdshot.png")), "",
                                   {{"shot.png", read(MEDIA / "shot.png")}}));
    // An empty message means that the refusal is required but its wording is not compared. An
    // absent file and a data URL with nothing after the comma count as the same empty file. A
    // section that is not a string is a bad address and does not fall back to making a new
    // section.
    const std::pair<json, std::string> refused[] = {
        {{{"data", "QQ"}}, "Не удалось прочитать файл"},
        {json::object(), "Файл пустой"},
        {{{"data", "data:application/octet-stream;base64,"}}, "Файл пустой"},
        {{{"data", velkin::base64::encode("PK\x03\x04 not really")}}, ""},  // the reader's own refusal
        {{{"data", velkin::base64::encode(std::string(velkin::docx::OLE_SIGN) + std::string(600, '\0'))}}, ""},
        {{{"data", velkin::base64::encode(word(""))}}, "В документе не нашлось ни текста, ни картинок"},
        {{{"data", good}, {"section", "nosuch"}}, "Раздел не найден"},
        {{{"data", good}, {"section", "../start"}}, "Недопустимый адрес раздела"},
        {{{"data", good}, {"section", json::array({"start"})}}, "Недопустимый адрес раздела"},
    };
    for (const auto& c : refused) {
        const json& req = c.first;
        const std::string& message = c.second;
        std::string got = conflict_of([&] { op_import_docx(req); });
        EXPECT_FALSE(got.empty()) << req.dump().substr(0, 80);
        if (!message.empty()) {
            EXPECT_EQ(got, message) << req.dump().substr(0, 80);
        }
    }
    EXPECT_EQ(read(o.doc.sections_file()), sections);
    EXPECT_TRUE(o.images().empty()) << "a refused section stores no picture";
    // Searches all folders under the content, so a page left in a newly made section would be
    // found too.
    for (const auto& e : fs::recursive_directory_iterator(o.doc.content()))
        EXPECT_NE(e.path().extension(), ".md") << e.path();
}

// A write that fails part-way takes back the pages and the section this
// import made, so that importing again starts clean.
TEST(ImportDocx, AFailedWriteLeavesNoHalfImport) {
    Open o;
    std::string sections = read(o.doc.sections_file());
    // The three headings become the pages "odin", "dva" and "tri", and the title gives the section
    // id "import".
    std::string file = velkin::base64::encode(word(h1("Один") + h1("Два") + h1("Три"), "Импорт"));
    // Something that is no page stands where the third page would go.
    fs::create_directories(o.doc.content() / "import" / "tri.md");
    EXPECT_THROW(op_import_docx({{"data", file}}), std::exception);
    // Compared as bytes: the record of the new section must be gone and the rest of the file
    // exactly as before.
    EXPECT_EQ(read(o.doc.sections_file()), sections);
    EXPECT_FALSE(fs::exists(o.page("import", "odin")));
    EXPECT_FALSE(fs::exists(o.page("import", "dva")));
    EXPECT_TRUE(fs::is_directory(o.doc.content() / "import" / "tri.md")) << "only what the import made goes";

    // The second half repeats the failure in a section that exists beforehand, so the clean-up
    // must remove the new pages but keep the section's folder.
    write_whole(o.doc.sections_file(), R"([{"id":"start","title":"Начало","icon":"start","blurb":""}])");
    fs::create_directories(o.doc.content() / "start" / "tri.md");
    EXPECT_THROW(op_import_docx({{"data", file}, {"section", "start"}}), std::exception);
    EXPECT_FALSE(fs::exists(o.page("start", "odin")));
    EXPECT_TRUE(fs::is_directory(o.doc.content() / "start")) << "a named section stays";
}

// Pictures stored on every core land as one thread stores them: the same
// files byte for byte, each distinct picture once, and a broken one told in
// the report as before while the good ones and every page are written.
TEST(ImportDocx, PicturesStoredInParallelAsOneThreadStoresThem) {
    Open o;
    std::string shot = read(MEDIA / "shot.png");
    // "same.png" has the bytes of "shot.png", and "cut.png" cannot be decoded. Six entries
    // therefore hold five distinct pictures, of which four can be stored.
    std::map<std::string, std::string> media = {{"shot.png", shot},
                                                {"same.png", shot},
                                                {"grey.png", read(MEDIA / "grey.png")},
                                                {"photo.jpg", read(MEDIA / "photo.jpg")},
                                                {"alpha.png", read(MEDIA / "alpha.png")},
                                                {"cut.png", read(MEDIA / "truncated.png")}};
    // "shot.png" is drawn twice and its twin once, on different pages, so repeats have to be
    // recognised both by name and by content.
    std::string body = h1("Окна") + dt::p(dt::drawing("rIdshot.png")) + dt::p(dt::drawing("rIdcut.png")) +
                       dt::p(dt::r("Серое ") + dt::drawing("rIdgrey.png")) + h1("Снимки") +
                       dt::p(dt::drawing("rIdphoto.jpg") + dt::drawing("rIdsame.png")) +
                       dt::p(dt::drawing("rIdalpha.png")) + dt::p(dt::drawing("rIdshot.png"));
    std::string file = word(body, "Снимки экрана", media);

    // The one-thread import into a folder of its own.
    fs::path alone = o.home.dir.path / "alone";
    fs::create_directories(alone);
    // The reader hands each picture to this callback and puts the returned src into the page.
    // Storing right here, inside the parse, gives the plain sequential result the import is
    // measured against.
    velkin::docx::SaveImage one = [&](const std::string& b, const std::string& n) {
        return projects::save_image(alone, b, n).src;
    };
    auto expected = velkin::docx::parse(file, one);

    json r = op_import_docx({{"data", velkin::base64::encode(file)}, {"job", "j1"}});
    // The count and the troubles are compared with the sequential result, order included, so the
    // report may not depend on which picture finished first.
    EXPECT_EQ(r["images"], expected.images);
    json troubles = json::array();
    for (const auto& c : expected.troubles) troubles.push_back(velkin::docx::to_json(c));
    EXPECT_EQ(r["troubles"], troubles);
    ASSERT_FALSE(expected.troubles.empty());
    // The note wraps the message of the picture reader in a longer one, so the prefix has two
    // parts. The trouble also tells the file's name inside the document.
    EXPECT_EQ(expected.troubles[0].note.rfind("Картинку не удалось прочитать: Не удалось прочитать изображение: ", 0), 0u)
        << expected.troubles[0].note;
    EXPECT_EQ(expected.troubles[0].who, std::vector<std::string>{"cut.png"});

    std::vector<std::string> stored = o.images();
    std::vector<std::string> reference;
    // Listed and sorted the same way as the project's images, so the two lists can be compared
    // directly. The names must agree before the bytes are compared below.
    for (const auto& e : fs::directory_iterator(alone)) reference.push_back(e.path().filename().string());
    std::sort(reference.begin(), reference.end());
    EXPECT_EQ(stored, reference);
    EXPECT_EQ(stored.size(), 4u) << "shot.png and same.png hold one picture";
    for (const auto& name : stored) EXPECT_EQ(read(o.project.images() / name), read(alone / name)) << name;

    ASSERT_EQ(r["pages"].size(), expected.pages.size());
    for (std::size_t i = 0; i < expected.pages.size(); ++i) {
        // The section is new, so orders start at 10: the first page gets 10 and the second 20.
        json meta = {{"title", expected.pages[i].title}, {"summary", ""}, {"order", 10 * (i + 1)}};
        // The expected text passes the parsed blocks through JSON and check_blocks before writing
        // them, so a page is compared in its checked form and not as the reader first produced it.
        std::string text = velkin::blocks::serialize(
            meta, velkin::blocks::blocks_from_json(check_blocks(velkin::blocks::to_json(expected.pages[i].blocks), "")));
        EXPECT_EQ(read(o.page(r["section"].get<std::string>(), r["pages"][i]["slug"].get<std::string>())), text) << i;
    }

    // The progress counts pictures dealt with, so "stored" reaches 5 although four files were
    // written. Otherwise a broken picture would keep it from ever reaching "of".
    EXPECT_EQ(op_import_progress({{"job", "j1"}}), (json{{"known", true}, {"stage", "done"}, {"stored", 5}, {"of", 5}}))
        << "five distinct pictures tried, the cut one among them";
    EXPECT_EQ(op_import_progress({{"job", "other"}}), (json{{"known", false}}));
}
