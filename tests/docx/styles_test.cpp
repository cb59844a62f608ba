// The style and numbering tables: heading levels by name, outline and id,
// the table-of-contents and code vocabulary, chains through basedOn with
// cycles, flags, fonts and numbering, and ordered, bulleted or unknown lists.
#include <gtest/gtest.h>

#include "tests/docx/package_builder.h"
#include "velkin/docx/reader.h"

namespace velkin::docx {
namespace {

using namespace testing;

// The table sets the sources of a level against each other. A numbered name gives its number held
// to 1 through 9, so 12 becomes 9 and 0 becomes 1. An outline level counts from zero, so 0 is
// level 1, while 9 gives no level and leaves the search to go on: TocHead gets its 1 from H1
// through basedOn.
TEST(DocxStyles, HeadingLevels) {
    Styles s(styles_xml(pstyle("U3", "Überschrift 3") + pstyle("R12", "Заголовок 12") + pstyle("H0", "heading 0") +
                        pstyle("O0", "Intro", "<w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr>") +
                        pstyle("O9", "Body", "<w:pPr><w:outlineLvl w:val=\"9\"/></w:pPr>") +
                        pstyle("H1", "heading 1") +
                        pstyle("TocHead", "TOC Heading",
                               "<w:basedOn w:val=\"H1\"/><w:pPr><w:outlineLvl w:val=\"9\"/></w:pPr>") +
                        pstyle("Plain", "Heading") + pstyle("Ti", "  Titre2 ") +
                        pstyle("Heading3", "Custom", "<w:pPr><w:outlineLvl w:val=\"1\"/></w:pPr>")));
    // The ids heading-2 and Заголовок_4 have no style defined above, so their level is read from
    // the id itself. Heading3 does have a style, and there the outline value 1 (level 2) wins over
    // the 3 in its id. In xheading1 the word is not at the start, so it does not count.
    struct {
        const char* id;
        std::optional<int> level;
    } cases[] = {{"U3", 3},  {"R12", 9},          {"H0", 1},        {"O0", 1},
                 {"O9", {}}, {"TocHead", 1},      {"Plain", {}},    {"Ti", 2},
                 {"heading-2", 2}, {"Заголовок_4", 4}, {"Heading3", 2}, {"xheading1", {}}};
    for (const auto& c : cases) EXPECT_EQ(s.heading_level(c.id), c.level) << c.id;
}

TEST(DocxStyles, TocAndCodeNames) {
    for (const char* yes : {"toc 2", "TOC2", "Оглавление", "Содержание 1", " toc  9 "})
        EXPECT_TRUE(toc_name(yes)) << yes;
    // The bare word toc needs a number after it, while Оглавление stands on its own but not with
    // another word behind it.
    for (const char* no : {"TOC Heading", "toc", "Оглавление раздела"}) EXPECT_FALSE(toc_name(no)) << no;
    for (const char* yes : {"HTML Preformatted", " Code ", "Текст кода", "plain text"}) EXPECT_TRUE(code_name(yes)) << yes;
    // A code name has to match as a whole, apart from case and outer spaces: a word before it or a
    // number after it rules it out.
    for (const char* no : {"Source Code", "code 1"}) EXPECT_FALSE(code_name(no)) << no;
}

TEST(DocxStyles, ChainFlagsFontsNumbering) {
    // A and B are based on each other, so every lookup from A has to notice the cycle to end at
    // all. E, D and C form a plain chain, used for inherited values and for a nearer value hiding
    // a farther one.
    Styles s(styles_xml(
        "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Calibri\"/></w:rPr></w:rPrDefault></w:docDefaults>" +
        pstyle("A", "a", "<w:basedOn w:val=\"B\"/>") + pstyle("B", "b", "<w:basedOn w:val=\"A\"/><w:rPr><w:b w:val=\"off\"/></w:rPr>") +
        pstyle("C", "c", "<w:rPr><w:b w:val=\"False\"/><w:i/><w:rFonts w:hAnsi=\"Consolas\" w:cs=\"Arial\"/></w:rPr>") +
        pstyle("D", "d", "<w:basedOn w:val=\"C\"/><w:pPr><w:numPr><w:numId w:val=\"4\"/></w:numPr></w:pPr>") +
        pstyle("E", "e", "<w:basedOn w:val=\"D\"/><w:pPr><w:numPr><w:numId w:val=\"0\"/></w:numPr></w:pPr>") +
        "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/><w:rPr><w:rFonts w:ascii=\"Times\"/></w:rPr></w:style>"));
    EXPECT_EQ(s.chain("A"), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(s.chain("nope"), std::vector<std::string>{});
    EXPECT_FALSE(s.flag("A", "bold"));
    EXPECT_TRUE(s.flag("D", "bold")) << "False with a capital F is on";
    EXPECT_TRUE(s.flag("D", "italic"));
    // D has no font of its own and C names no ascii font, so the hAnsi one is taken and the cs one
    // is passed over.
    EXPECT_EQ(s.font("D"), "Consolas");
    // Neither A nor B names a font. The answer is Times and not Calibri, so the default paragraph
    // style comes before the document defaults.
    EXPECT_EQ(s.font("A"), "Times") << "the default paragraph style's font";
    EXPECT_EQ(Styles(styles_xml(pstyle("X", "x"))).font("X"), "");
    EXPECT_EQ(s.default_paragraph, "Normal");
    EXPECT_EQ(s.doc_font, "Calibri");
    EXPECT_EQ(s.numbering("D").id, "4");
    EXPECT_EQ(s.numbering("E").id, "0") << "a style's numbering id 0 stops the search";
    EXPECT_FALSE(s.heading_level("A"));
}

TEST(DocxNumbering, OrderedBulletedUnknown) {
    // List 3 shares abstract definition 10 with list 1 but overrides level 0, which turns decimal
    // into bullet there and leaves level 1 as defined. List 4 points at a definition that does not
    // exist, and list 5 is not declared at all; both must come out as unknown, not as a guess.
    Numbering n(numbering_xml(numdef("1", "10", {"decimal", "bullet"}) + numdef("2", "20", {"Bullet"}) +
                              "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"10\"/><w:lvlOverride w:ilvl=\"0\"><w:lvl "
                              "w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/></w:lvl></w:lvlOverride></w:num>" +
                              "<w:num w:numId=\"4\"><w:abstractNumId w:val=\"99\"/></w:num>"));
    struct {
        const char* id;
        long long level;
        Order order;
    } cases[] = {{"1", 0, Order::ordered},  {"1", 1, Order::bulleted}, {"1", 3, Order::bulleted},
                 {"2", 0, Order::bulleted}, {"3", 0, Order::bulleted}, {"3", 1, Order::bulleted},
                 {"4", 0, Order::unknown},  {"5", 0, Order::unknown}};
    for (const auto& c : cases) EXPECT_EQ(n.ordered(c.id, c.level), c.order) << c.id << " level " << c.level;
    EXPECT_EQ(Numbering(std::nullopt).ordered("1", 0), Order::unknown);
}

}  // namespace
}  // namespace velkin::docx
