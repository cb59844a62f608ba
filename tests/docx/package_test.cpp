// The package layer: refusals of whole files, the size checks before and
// while inflating, and the report.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/docx/package_builder.h"
#include "velkin/docx/reader.h"

namespace velkin::docx {
namespace {

using namespace testing;

// Feeds hand-built packages to the importer and compares what comes out: a refusal message, a
// result with its complaints, or one part read straight from a Reader. Where a test needs a header
// that disagrees with the data behind it, the package is built first and the finished bytes are
// patched afterwards. Refusals go through refusal_of, which turns the exception into text so that
// one table can hold them. The last tests call Trouble, collapse, strip_ext and resolve_part
// directly, with no package at all.
const std::string OLD_DOC =
    "Это документ Word старого образца (.doc) или защищённый паролем. Откройте его в Word и сохраните как .docx";
const std::string NOT_WORD = "Это не документ Word: внутри файла не оказалось документа";
const std::string NOT_UTF8 = "Документ внутри файла записан не в UTF-8 — в документах Word такого не бывает";
const std::string DOCTYPE =
    "Внутри документа объявлен тип XML — в документах Word такого не бывает, а разобрать такое опасно";

// Only BadDocx is caught, so any other exception escapes and fails the test: a case checks the
// kind of error as well as its words. A file that imports gives "(imported)", which matches none
// of the expected messages.
std::string refusal_of(const std::string& blob) {
    Recorder rec;
    try {
        parse(blob, rec.callback(), "x.docx");
    } catch (const BadDocx& e) {
        return e.what();
    }
    return "(imported)";
}

// A zero byte after each character is UTF-16LE only for ASCII input: "<w" becomes 3C 00 77 00.
std::string utf16le(std::string_view ascii, bool bom) {
    std::string out = bom ? std::string("\xFF\xFE", 2) : std::string();
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Patches the 4-byte little-endian field at `offset` past every header with
// signature `sig` (local 0x04034b50, central 0x02014b50) of member `name`.
void patch_u32(std::string& zip, std::uint32_t sig, std::size_t name_at, std::size_t field, const std::string& name,
               std::uint32_t value) {
    char s[4];
    // The number is copied as it lies in memory, so on a little-endian machine 0x04034b50 turns
    // into the bytes 50 4B 03 04 that the zip holds.
    std::memcpy(s, &sig, 4);
    for (std::size_t at = zip.find(std::string(s, 4)); at != std::string::npos; at = zip.find(std::string(s, 4), at + 4)) {
        // The name starts 46 bytes after the signature in a central header and 30 bytes after it
        // in a local one. Comparing it there skips the headers of other members.
        if (zip.compare(at + name_at, name.size(), name) != 0) continue;
        // Overwriting four bytes in place keeps the length of the archive, so the offsets stored
        // in its directory still hold.
        std::memcpy(&zip[at + field], &value, 4);
    }
}
void declare_size(std::string& zip, const std::string& name, std::uint32_t size, bool local_too) {
    // The uncompressed size sits at offset 24 of the central header and at 22 of the local one.
    // The compressed size and the data stay as they were.
    patch_u32(zip, 0x02014b50, 46, 24, name, size);
    if (local_too) patch_u32(zip, 0x04034b50, 30, 22, name, size);
}

// There is no doctype in it: this is a plain one-paragraph document, used whole or cut at its root
// tag so that another prolog can go in front.
const std::string DOC_TYPE_BODY = document(p(r("x")));

// ---------------------------------------------------------------- refusals

TEST(DocxRefusals, WholeFilesRefusedWithTheirMessage) {
    // Only the leading signature is real, so the message must follow from the first bytes and not
    // from reading the rest.
    std::string ole = std::string(OLE_SIGN) + "garbage that is no compound file";
    // A well-formed package whose main relationship leads to a workbook: being a zip with an
    // officeDocument part is not enough.
    std::string sheet = zip_of({{"[Content_Types].xml",
                                 R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/></Types>)"},
                                {"_rels/.rels", rels(rel("rId1", "xl/workbook.xml", "", "officeDocument"))},
                                {"xl/workbook.xml", "<workbook/>"}});
    // XML itself knows only the upper-case spelling, so this case and the mixed-case one below
    // need a search that ignores case. The body is cut at its root tag to leave one prolog.
    std::string doctype_lower = zip_of({{"word/document.xml",
                                         "<?xml version=\"1.0\"?><!doctype w:document [<!ENTITY a \"b\">]>" +
                                             DOC_TYPE_BODY.substr(DOC_TYPE_BODY.find("<w:document"))}});
    // Two small entities are enough here, because the refusal is due to the declaration itself and
    // not to the size after expansion.
    std::string laughs = zip_of({{"word/document.xml",
                                  "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 "
                                  "\"&lol;&lol;&lol;&lol;\">]><lolz>&lol2;</lolz>"}});
    std::string xxe = zip_of({{"word/document.xml",
                               "<?xml version=\"1.0\"?><!DoCtYpE d [<!ENTITY x SYSTEM \"http://127.0.0.1:9/x\">]><d>&x;</d>"}});
    Docx utf16_styles;
    utf16_styles.body = p(r("x"));
    std::string with_bom = utf16_styles.build(), without_bom;
    {
        // Both packages share a good UTF-8 body and differ only in the styles part, so the refusal
        // has to come from there.
        std::map<std::string, std::string> m = {{"word/document.xml", document(p(r("x")))}};
        m["word/styles.xml"] = utf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"?><w:styles/>", true);
        with_bom = zip_of(m);
        // With neither mark nor declaration only the zero bytes give the encoding away. ASCII with
        // zeros between is still well-formed UTF-8, so a plain validity check would let it pass.
        m["word/styles.xml"] = utf16le("<w:styles/>", false);
        without_bom = zip_of(m);
    }
    Docx doctype_notes;
    doctype_notes.body = p(r("x"));
    doctype_notes.parts["word/footnotes.xml"] = "<!DOCTYPE x><x/>";
    std::string broken = zip_of({{"word/document.xml", "<w:document" + NS + "><w:body><w:p></w:body></w:document>"}});
    std::string huge = zip_of({{"word/document.xml", DOC_TYPE_BODY}}, true);
    // Only the central directory claims 80 MiB; the data is still one short paragraph. The refusal
    // therefore rests on the declared number.
    declare_size(huge, "word/document.xml", 80u << 20, false);
    // In UTF-8 the byte E9 opens a three-byte sequence, and the "<" after it cannot continue one.
    std::string bad_latin1 = zip_of({{"word/document.xml", "<w:document" + NS + "><w:body><w:p><w:r><w:t>caf\xE9</w:t></w:r></w:p></w:body></w:document>"}});

    struct Case {
        const char* name;
        std::string blob;
        std::string message;  // exact, or a prefix when ending in ": "
    } cases[] = {
        {"compound file", ole, OLD_DOC},
        {"not a zip", "plain text, not a package", NOT_WORD},
        {"empty file", "", NOT_WORD},
        {"spreadsheet", sheet, NOT_WORD},
        {"zip without document", zip_of({{"word/other.xml", "<x/>"}}), NOT_WORD},
        {"doctype in lower case", doctype_lower, DOCTYPE},
        {"billion laughs", laughs, DOCTYPE},
        {"external entity", xxe, DOCTYPE},
        {"doctype in a notes part", doctype_notes.build(), DOCTYPE},
        {"UTF-16 styles with mark", with_bom, NOT_UTF8},
        {"UTF-16 styles without mark", without_bom, NOT_UTF8},
        {"Latin-1 body", bad_latin1, NOT_UTF8},
        {"malformed body", broken, "Документ внутри файла не прочитать: "},
        {"body declared over the limit", huge, "Документ внутри файла не прочитать"},
    };
    for (const auto& c : cases) {
        std::string got = refusal_of(c.blob);
        // For a prefix the reply must also be longer than the prefix, so a message that lost its
        // detail after the colon fails.
        if (c.message.ends_with(": "))
            EXPECT_TRUE(got.starts_with(c.message) && got.size() > c.message.size()) << c.name << ": " << got;
        else
            EXPECT_EQ(got, c.message) << c.name;
    }
}

// The main part is the one the package relationships name, with its
// relationships beside it; a name other than the usual one still imports.
TEST(DocxPackage, MainPartFoundThroughRelationships) {
    // The bytes are no real picture: the importer hands them to the callback, and this Recorder
    // accepts them.
    std::string png = "\x89PNG fake";
    // Both relationship targets begin with a slash and so count from the package root. The main
    // part also starts with a UTF-8 byte order mark, which must not upset the XML reading.
    std::string blob = zip_of({
        {"[Content_Types].xml",
         R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Override PartName="/word/document22.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)"},
        {"_rels/.rels", rels(rel("rId1", "/word/document22.xml", "", "officeDocument"))},
        {"word/document22.xml", "\xEF\xBB\xBF" + document(p(r("Привет")) + p(drawing("rId7")))},
        {"word/_rels/document22.xml.rels", rels(rel("rId7", "/word/media/pic.png"))},
        {"word/media/pic.png", png},
    });
    Recorder rec;
    Result res = parse(blob, rec.callback(), "Hello.docx");
    ASSERT_EQ(res.pages.size(), 1u) << describe(res);
    ASSERT_EQ(res.pages[0].blocks.size(), 2u) << describe(res);
    EXPECT_EQ(res.pages[0].blocks[0].text, "Привет");
    EXPECT_EQ(res.pages[0].blocks[1].type, blocks::BlockType::figure);
    EXPECT_EQ(res.images, 1);
    EXPECT_EQ(res.title, "Hello");
}

// ---------------------------------------------------------------- size checks

TEST(DocxPackage, PartsCheckedAgainstTheirDeclaredSize) {
    std::string pic(4000, 'p');
    Docx d;
    // A picture is tied to its file by a relationship id made of "rId" and the file name, so the
    // keys of media and these ids must agree.
    d.body = p(drawing("rIdbig.png")) + p(drawing("rIdlong.png")) + p(drawing("rIdcrc.png"));
    d.media = {{"big.png", pic}, {"long.png", pic}, {"crc.png", pic}};
    std::string blob = d.build();
    // Declared far beyond the limit: never inflated.
    declare_size(blob, "word/media/big.png", 70u << 20, false);
    // Declared smaller than what the data inflates to: never more than declared.
    declare_size(blob, "word/media/long.png", 100, true);
    // Same size, wrong checksum.
    patch_u32(blob, 0x02014b50, 46, 16, "word/media/crc.png", 0x12345678);
    // Both headers get the same wrong checksum, so they agree with each other and only the data
    // contradicts them.
    patch_u32(blob, 0x04034b50, 30, 14, "word/media/crc.png", 0x12345678);

    Recorder rec;
    Result res = parse(blob, rec.callback(), "");
    EXPECT_TRUE(rec.calls.empty()) << describe(res);
    ASSERT_GE(res.troubles.size(), 2u) << describe(res);
    // Three failures of one kind fold into a single complaint: the note is that of big.png, which
    // the body shows first, and the other two only add to the count and the names.
    const Complaint& size = res.troubles[0];
    EXPECT_EQ(size.kind, "size");
    // 70u << 20 is 73400320 bytes and is told as 70, so a megabyte here is 2 to the power of 20.
    EXPECT_EQ(size.note, "Кусок документа не прочитан: в разжатом виде он 70 МБ");
    EXPECT_EQ(size.count, 3);
    EXPECT_EQ(size.who, (std::vector<std::string>{"word/media/big.png", "word/media/long.png", "word/media/crc.png"}));
    // A part that could not be read counts as absent for the picture that needs it, so each of the
    // three is reported a second time under this kind.
    EXPECT_EQ(res.troubles[1].kind, "image");
    EXPECT_EQ(res.troubles[1].note, "Файла картинки не оказалось в документе");
    EXPECT_EQ(res.troubles[1].count, 3);
}

TEST(DocxPackage, ReadingStopsAtTheDeclaredSize) {
    std::string blob = zip_of({{"word/document.xml", document("")}, {"word/x.bin", std::string(5000, 'x')}});
    declare_size(blob, "word/x.bin", 10, true);
    Reader reader(blob, Recorder().callback());
    EXPECT_EQ(reader.part("word/x.bin"), std::nullopt);
    ASSERT_EQ(reader.trouble.list().size(), 1u);
    EXPECT_TRUE(reader.trouble.list()[0].note.starts_with("Кусок документа не прочитать: ")) << reader.trouble.list()[0].note;
    // An unreadable part and an absent one both come back as nullopt; only the list of complaints
    // tells them apart.
    EXPECT_EQ(reader.part("word/missing.bin"), std::nullopt);
    EXPECT_EQ(reader.trouble.list()[0].count, 1) << "a missing part is no complaint";
}

// ---------------------------------------------------------------- report

TEST(DocxTrouble, KeepsFirstNoteCountsAllNamesFive) {
    Trouble t;
    t.add("size", "first", "a");
    // An empty name adds to the count but not to the names.
    t.add("image", "img", "");
    t.add("size", "second", "b");
    // Six more make a count of 7. The names stop at five, b to f, so g is counted but not listed.
    for (const char* who : {"b", "c", "d", "e", "f", "g"}) t.add("image", "other", who);
    auto list = t.list();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], (Complaint{"size", "first", 2, {"a", "b"}}));
    EXPECT_EQ(list[1], (Complaint{"image", "img", 7, {"b", "c", "d", "e", "f"}}));
    EXPECT_EQ(to_json(list[0]).dump(), R"({"kind":"size","note":"first","count":2,"who":["a","b"]})");
}

// ---------------------------------------------------------------- helpers

TEST(DocxHelpers, CollapseAndStripExt) {
    // The no-break space and the em space count as white space too, not just the ASCII ones.
    EXPECT_EQ(collapse("  a\u00A0\t b\n\u2003c  "), "a b c");
    EXPECT_EQ(collapse(""), "");
    // Both slash styles end a folder name. The extension is looked for before the outer spaces are
    // trimmed, so "Руководство.Docx " keeps its ending, and .txt is not a Word ending and stays.
    struct {
        const char* in;
        const char* out;
    } names[] = {{"C:\\Manuals\\Guide.DOCX", "Guide"}, {"/tmp/a b.doc", "a b"}, {" x.docx.txt", "x.docx.txt"},
                 {".docx", ""},                         {"", ""},                {"dir/Руководство.Docx ", "Руководство.Docx"}};
    for (const auto& n : names) EXPECT_EQ(strip_ext(n.in), n.out) << n.in;
}

// A target counts from the folder of its source part, or from the root if it starts with a slash.
// Climbing above the root stops there: three steps up from word/ still give a.png. An empty source
// stands for the package itself.
TEST(DocxHelpers, ResolvePart) {
    struct {
        const char* source;
        const char* target;
        const char* out;
    } cases[] = {{"word/document.xml", "media/a.png", "word/media/a.png"},
                 {"word/document.xml", "/media/a.png", "media/a.png"},
                 {"word/document.xml", "../media/a.png", "media/a.png"},
                 {"word/document.xml", "./media/../a.png", "word/a.png"},
                 {"word/document.xml", "../../../a.png", "a.png"},
                 {"", "word/document.xml", "word/document.xml"}};
    for (const auto& c : cases) EXPECT_EQ(resolve_part(c.source, c.target), c.out) << c.source << " + " << c.target;
}

}  // namespace
}  // namespace velkin::docx
