// Body to blocks and pages: each case is a small package and the pages it
// must give, written out block by block.
#include <gtest/gtest.h>

#include "tests/docx/package_builder.h"
#include "velkin/docx/reader.h"

namespace velkin::docx {
namespace {

using namespace testing;
using blocks::BlockType;

// Flattens a result so that a case can be compared as one string: a "# title" line per page, one
// line per block, then a "! kind count" line per trouble. The document title and the image count
// are not printed, nor are blocks attached to list items, so a case cannot notice a change in
// those; the title and the JSON form have tests of their own below.
std::string dump(const Result& res) {
    std::string out;
    for (const auto& page : res.pages) {
        out += "# " + page.title + "\n";
        for (const auto& b : page.blocks) {
            switch (b.type) {
                case BlockType::heading:
                    // The number is the level stored in the block, not the level of the Word
                    // style: a "heading 3" style can print as h2.
                    out += "h" + std::to_string(b.level) + " " + b.text + "\n";
                    break;
                case BlockType::paragraph:
                    out += "p " + b.text + "\n";
                    break;
                case BlockType::list:
                    out += std::string(b.ordered ? "ol" : "ul");
                    for (const auto& it : b.items) {
                        // The letter o or u appears only when the item carries its own kind. An
                        // ordered list with a bulleted child prints as "ol [0] a [1u] deep"; a
                        // child without a letter follows the list.
                        out += " [" + std::to_string(it.level) + (it.ordered ? (*it.ordered ? "o" : "u") : "") + "] " + it.text;
                    }
                    out += "\n";
                    break;
                case BlockType::code: {
                    std::string t = b.text;
                    // Line breaks become a visible sign so that a block stays on one line of the
                    // dump. The search can resume at the same position because the replacement
                    // contains no LF.
                    for (std::size_t at = t.find('\n'); at != std::string::npos; at = t.find('\n', at))
                        t.replace(at, 1, "⏎");
                    out += "code " + t + "\n";
                    break;
                }
                case BlockType::figure:
                    out += "fig";
                    for (const auto& i : b.images) out += " " + i.src + "(" + i.alt + ")";
                    out += "\n";
                    break;
                case BlockType::table: {
                    // Each cell is preceded by a bar and the row is closed by one, so empty cells
                    // remain countable: wide, empty, c prints as |wide||c|.
                    auto row = [](const std::vector<std::string>& cells) {
                        std::string s;
                        for (const auto& c : cells) s += "|" + c;
                        return s + "|";
                    };
                    out += "table " + row(b.head);
                    for (const auto& r : b.rows) out += " / " + row(r);
                    out += "\n";
                    break;
                }
                // Block types the cases do not expect, such as a callout, show up as a question
                // mark and fail the comparison instead of vanishing from it.
                default:
                    out += "?\n";
            }
        }
    }
    // Troubles are printed in the order the reader lists them, so that order is part of each
    // expectation; "structure" comes last wherever it occurs.
    for (const auto& c : res.troubles) out += "! " + c.kind + " " + std::to_string(c.count) + "\n";
    return out;
}

// Paragraph styles shared by the cases. "Heading 3" is capitalised unlike its neighbours, so the
// cases using H3 also need names to match regardless of case. Bullets brings numbering id 2
// through the style, and NoList inherits from it but sets id 0, which has to cancel the inherited
// membership.
const std::string HEADINGS = pstyle("H1", "heading 1") + pstyle("H2", "heading 2") + pstyle("H3", "Heading 3") +
                             pstyle("H4", "heading 4") + pstyle("Pre", "HTML Preformatted") +
                             pstyle("Toc1", "toc 1") + pstyle("Bullets", "List Bullet",
                                                              "<w:pPr><w:numPr><w:numId w:val=\"2\"/></w:numPr></w:pPr>") +
                             pstyle("NoList", "No list", "<w:basedOn w:val=\"Bullets\"/><w:pPr><w:numPr><w:numId w:val=\"0\"/></w:numPr></w:pPr>");
// The first argument is the id that paragraphs refer to, and the braces give the format of each
// level from 0 up. Id 1 needs four levels because a case puts an item at level 3. Id 9 must stay
// undefined: the unknown numbering case relies on it.
const std::string NUMBERING = numdef("1", "0", {"decimal", "bullet", "bullet", "bullet"}) +
                              numdef("2", "1", {"bullet", "bullet"}) + numdef("3", "2", {"decimal", "lowerLetter"}) +
                              numdef("4", "0", {"decimal", "bullet"});

// Builds the style id from the level, so only levels 1 to 4 have a matching style in HEADINGS.
std::string h(int level, const std::string& text) { return p(r(text), styled("H" + std::to_string(level))); }
// The level counts from 0, as in w:ilvl, unlike the heading level above.
std::string item(const std::string& id, int level, const std::string& text) { return p(r(text), numpr(id, level)); }

struct Case {
    const char* name;
    std::string body;
    std::string want;
    // The defaults let most rows stop after the expected dump. A row that switches numbering off
    // has to give the footnotes first, even as an empty string.
    std::string footnotes = "";
    bool with_numbering = true;
};

// Builds a new package and recorder for each row, so nothing carries over between cases. The core
// title is always set, which is why pages without a heading of their own are called "Руководство"
// in the expectations, and the file name is empty so that it plays no part.
void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        Docx d;
        d.styles = HEADINGS;
        if (c.with_numbering) d.numbering = NUMBERING;
        d.footnotes = c.footnotes;
        // Drawings reach these files by ids made of rId and the file name, as in rIda.png; an id
        // such as rIdnone has no picture behind it.
        d.media = {{"a.png", "A"}, {"b.png", "B"}};
        d.body = c.body;
        d.core_title = "Руководство";
        Recorder rec;
        Result res = parse(d.build(), rec.callback(), "");
        EXPECT_EQ(dump(res), c.want) << c.name;
    }
}

// Pages are cut by the rank of the heading levels present, not by their numbers. The highest level
// used starts a page, the next becomes h2 and lower ones h3: levels 1 to 4 give page, h2, h3, h3,
// while levels 1 and 4 alone give page and h2. Without a heading the content goes to one page and
// "structure" is counted; an empty document gives that trouble and no page.
TEST(DocxPages, CutByHeadingRank) {
    // An outline level on the paragraph itself outweighs its style: 0 makes a heading of a
    // paragraph without a heading style, and 9 turns one with a heading style back into body text.
    check({
        {"levels 2 and 3 only", h(2, "Один") + p(r("a")) + h(3, "Под") + h(2, "Два"),
         "# Один\np a\nh2 Под\n# Два\n"},
        {"levels 1 to 4", h(1, "A") + h(2, "B") + h(3, "C") + h(4, "D"), "# A\nh2 B\nh3 C\nh3 D\n"},
        {"levels 1 and 4 rank as 2", h(1, "A") + h(4, "D"), "# A\nh2 D\n"},
        {"text before the first heading", p(r("вступление")) + h(1, "Глава"), "# Руководство\np вступление\n# Глава\n"},
        {"no heading", p(r("a")) + p(r("b")), "# Руководство\np a\np b\n! structure 1\n"},
        {"empty document", "", "! structure 1\n"},
        {"two top headings in a row", h(1, "A") + h(1, "B") + p(r("x")), "# A\n# B\np x\n"},
        {"outline 9 in a heading style is body text",
         h(1, "A") + p(r("тело"), styled("H2") + "<w:outlineLvl w:val=\"9\"/>"), "# A\np тело\n"},
        {"outline level of the paragraph decides", p(r("X"), "<w:outlineLvl w:val=\"0\"/>") + p(r("y")), "# X\np y\n"},
        {"bold first word leaves no stars in the title", p(r("Важно", "<w:b/>") + r(" дальше"), styled("H1")),
         "# Важно дальше\n"},
        {"heading of only a picture", p(drawing("rIda.png"), styled("H1")) + p(r("x")), "# Без названия\np x\n"},
        {"empty heading adds nothing", h(1, "A") + p("", styled("H2")) + p(r("x")), "# A\np x\n"},
        {"numbered heading is a heading", p(r("Глава"), styled("H1") + numpr("1", 0)) + item("1", 0, "пункт"),
         "# Глава\nol [0] пункт\n"},
        {"content controls in the body", "<w:sdt><w:sdtContent>" + h(1, "A") + "<w:sdt><w:sdtContent>" + p(r("b")) +
                                              "</w:sdtContent></w:sdt></w:sdtContent></w:sdt>",
         "# A\np b\n"},
    });
}

// A list goes on while its items keep the id it started with. Another id at level 0 starts a new
// list, but at a deeper level it is taken as nesting, so id 3, then id 2 at level 1, then id 3
// again is one list. A paragraph with text ends the list; an empty paragraph or a skipped
// table-of-contents entry does not. Levels below the first fold into 1.
TEST(DocxLists, MembershipOrderAndSplitting) {
    // Id and level are looked up separately, first on the paragraph and then in its style, so a
    // paragraph giving only a level still gets its id from Bullets. An id without a definition
    // gives bullets and is counted once per item, hence "numbering 2" for two items.
    check({
        {"two numbered lists in a row", item("1", 0, "a") + item("1", 0, "b") + item("3", 0, "c"),
         "# Руководство\nol [0] a [0] b\nol [0] c\n! structure 1\n"},
        {"empty paragraph inside a list", item("1", 0, "a") + p("") + item("1", 0, "b"),
         "# Руководство\nol [0] a [0] b\n! structure 1\n"},
        {"deep levels fold into one", item("1", 0, "a") + item("1", 3, "deep"),
         "# Руководство\nol [0] a [1u] deep\n! structure 1\n"},
        {"nested list under another id goes on", item("3", 0, "one") + item("2", 1, "bullet") + item("3", 0, "two"),
         "# Руководство\nol [0] one [1u] bullet [0] two\n! structure 1\n"},
        {"a new id at level 0 after nesting starts a list", item("3", 0, "one") + item("2", 1, "b") + item("4", 0, "x"),
         "# Руководство\nol [0] one [1u] b\nol [0] x\n! structure 1\n"},
        {"paragraph between lists", item("1", 0, "a") + p(r("text")) + item("1", 0, "b"),
         "# Руководство\nol [0] a\np text\nol [0] b\n! structure 1\n"},
        {"membership through the style", p(r("s"), styled("Bullets")) + p(r("t"), styled("Bullets") + numpr("3", 0)),
         "# Руководство\nul [0] s\nol [0] t\n! structure 1\n"},
        {"id 0 cancels the style's numbering", p(r("plain"), styled("Bullets") + numpr("0", 0)) + p(r("also"), styled("NoList")),
         "# Руководство\np plain\np also\n! structure 1\n"},
        {"style level used when the paragraph has none",
         p(r("x"), styled("Bullets") + "<w:numPr><w:ilvl w:val=\"1\"/></w:numPr>"), "# Руководство\nul [1] x\n! structure 1\n"},
        {"empty item opens the list only", item("1", 0, "") + item("1", 0, "a"), "# Руководство\nol [0] a\n! structure 1\n"},
        {"unknown numbering is bulleted and counted", item("9", 0, "a") + item("9", 1, "b"),
         "# Руководство\nul [0] a [1] b\n! numbering 2\n! structure 1\n"},
        {"no numbering part", item("1", 0, "a") + item("1", 0, "b"),
         "# Руководство\nul [0] a [0] b\n! numbering 2\n! structure 1\n", "", false},
        {"toc entries are not read and keep the list",
         item("1", 0, "a") + p(r("Глава 1"), styled("Toc1")) + item("1", 0, "b"),
         "# Руководство\nol [0] a [0] b\n! toc 1\n! structure 1\n"},
    });
}

TEST(DocxBlocks, CodeFiguresParagraphs) {
    // Run properties naming a monospace font. They apply to one run, so the same value serves for
    // a paragraph that is monospace throughout, which becomes a code block, and for a single word,
    // which becomes inline code.
    std::string consolas = "<w:rFonts w:ascii=\"Consolas\" w:hAnsi=\"Consolas\"/>";
    // Neighbouring preformatted paragraphs join into one code block, a line each, and leading
    // spaces are dropped: "    run();" is read as "run();". A blank line between breaks is kept,
    // but a break at the very end adds no line. Pictures with nothing but spaces between them form
    // a figure; with words, or when the picture cannot be found, the result is a paragraph, and
    // the latter also counts an "image" trouble.
    check({
        {"preformatted paragraphs, split runs, indentation gone",
         p(r("  if") + r(" (x)") + r(" {"), styled("Pre")) + p(r("    run();"), styled("Pre")) + p(r("}"), styled("Pre")),
         "# Руководство\ncode if (x) {⏎run();⏎}\n! structure 1\n"},
        {"whole paragraph monospace", p(r("ls -la", consolas) + r(" /tmp", consolas)),
         "# Руководство\ncode ls -la /tmp\n! structure 1\n"},
        {"one monospace word is inline code", p(r("Run ") + r("ls", consolas)), "# Руководство\np Run `ls`\n! structure 1\n"},
        {"line breaks end code lines",
         p("<w:r><w:t>first</w:t><w:br/><w:t xml:space=\"preserve\">  second</w:t><w:br/><w:br/><w:t>third</w:t><w:br/></w:r>",
           styled("Pre")),
         "# Руководство\ncode first⏎second⏎⏎third\n! structure 1\n"},
        {"empty code paragraph adds nothing", p("", styled("Pre")) + p(r("x"), styled("Pre")),
         "# Руководство\ncode x\n! structure 1\n"},
        {"two pictures with spaces are a figure", p(drawing("rIda.png", "A") + r("  ") + drawing("rIdb.png")),
         "# Руководство\nfig img/a.png(A) img/b.png()\n! structure 1\n"},
        {"a picture with words is a paragraph", p(r("См. ") + drawing("rIda.png")),
         "# Руководство\np См. ![](img/a.png)\n! structure 1\n"},
        {"a failed picture is a paragraph", p(drawing("rIdnone")),
         "# Руководство\np «картинка не перенесена: rIdnone»\n! image 1\n! structure 1\n"},
    });
}

// Rows are expected to come out equally wide: a span is filled up with empty cells and short rows
// are padded, the head included. A cell holds a single line of text, so its paragraphs and a
// nested table are joined with spaces.
TEST(DocxTables, HeadSpansNestingControls) {
    // Cell properties go before the content, where WordprocessingML expects them, and the element
    // is left out when there are none.
    auto tc = [](const std::string& inner, const std::string& pr = "") {
        return "<w:tc>" + (pr.empty() ? "" : "<w:tcPr>" + pr + "</w:tcPr>") + inner + "</w:tc>";
    };
    auto cell = [&](const std::string& t) { return tc(p(r(t))); };
    auto tr = [](const std::string& cells) { return "<w:tr>" + cells + "</w:tr>"; };
    auto tbl = [](const std::string& rows) { return "<w:tbl><w:tblPr/>" + rows + "</w:tbl>"; };
    // A span of 2 gives "wide" and one empty cell, so c stays in the third column. The huge span
    // has to stop at MAX_SPAN cells: x and MAX_SPAN - 1 empty ones. The text of a note referred to
    // in a cell becomes a paragraph after the whole table, ahead of the paragraph that follows. A
    // table without rows leaves no block, and so no page either.
    check({
        {"first row is the head", tbl(tr(cell("1") + cell("2")) + tr(cell("3") + cell("4"))),
         "# Руководство\ntable |1|2| / |3|4|\n! structure 1\n"},
        {"span keeps columns under their heads",
         tbl(tr(tc(p(r("wide")), "<w:gridSpan w:val=\"2\"/>") + cell("c")) + tr(cell("a") + cell("b") + cell("c"))),
         "# Руководство\ntable |wide||c| / |a|b|c|\n! structure 1\n"},
        {"short rows padded", tbl(tr(cell("a")) + tr(cell("b") + cell("c"))),
         "# Руководство\ntable |a|| / |b|c|\n! structure 1\n"},
        {"absurd span is bounded", tbl(tr(tc(p(r("x")), "<w:gridSpan w:val=\"999999999\"/>"))),
         "# Руководство\ntable |x" + std::string(MAX_SPAN - 1, '|') + "|\n! structure 1\n"},
        {"paragraphs and a nested table in one cell",
         tbl(tr(tc(p(r("top")) + p("") + tbl(tr(cell("h1") + tc(p(""))) + tr(cell("") + cell("")) + tr(cell("x") + cell("y")))))),
         "# Руководство\ntable |top h1  x y|\n! structure 1\n"},
        {"cells and rows inside content controls",
         tbl(tr(cell("a") + "<w:sdt><w:sdtPr/><w:sdtContent>" + cell("b") + "</w:sdtContent></w:sdt>" + cell("c")) +
             "<w:sdt><w:sdtContent>" + tr(cell("1") + cell("2") + cell("3")) + "</w:sdtContent></w:sdt>"),
         "# Руководство\ntable |a|b|c| / |1|2|3|\n! structure 1\n"},
        {"table without rows", tbl(""), "! structure 1\n"},
        {"note in a cell comes after the table",
         tbl(tr(tc(p(r("cell") + "<w:r><w:footnoteReference w:id=\"1\"/></w:r>")))) + p(r("after")),
         "# Руководство\ntable |cell|\np сноска\np after\n! note 1\n! structure 1\n",
         "<w:footnote w:id=\"1\">" + p(r("сноска")) + "</w:footnote>"},
    });
}

// The text of a note is placed right after the paragraph that refers to it, and the "note" count
// goes up for each reading or failed lookup rather than for each distinct note.
TEST(DocxNotes, TextFollowsTheParagraph) {
    // Id -1 is a separator, 1 is plain, 2 refers to itself and 3 refers to 1. The self reference
    // would never end if a note already read for the paragraph were read again.
    std::string notes = "<w:footnote w:type=\"separator\" w:id=\"-1\">" + p(r("----")) + "</w:footnote>" +
                        "<w:footnote w:id=\"1\">" + p(r("первая")) + "</w:footnote>" +
                        "<w:footnote w:id=\"2\">" + p(r("сама") + "<w:r><w:footnoteReference w:id=\"2\"/></w:r>") +
                        "</w:footnote>" + "<w:footnote w:id=\"3\">" +
                        p(r("третья") + "<w:r><w:footnoteReference w:id=\"1\"/></w:r>") + "</w:footnote>";
    auto ref = [](const std::string& id) { return "<w:r><w:footnoteReference w:id=\"" + id + "\"/></w:r>"; };
    // Repeats are held back only within the notes of one paragraph: two paragraphs referring to
    // note 1 both get its text, and the count is 2. Note 3 brings note 1 after it, also 2. The
    // missing id 7 and the separator add to the count but give no text.
    check({
        {"footnote after its paragraph", p(r("текст") + ref("1")) + p(r("дальше")),
         "# Руководство\np текст\np первая\np дальше\n! note 1\n! structure 1\n", notes},
        {"self reference read once", p(r("a") + ref("2")), "# Руководство\np a\np сама\n! note 1\n! structure 1\n", notes},
        {"note referring to another", p(r("a") + ref("3")),
         "# Руководство\np a\np третья\np первая\n! note 2\n! structure 1\n", notes},
        {"read again after each paragraph", p(r("a") + ref("1")) + p(r("b") + ref("1")),
         "# Руководство\np a\np первая\np b\np первая\n! note 2\n! structure 1\n", notes},
        {"missing and separator notes", p(r("a") + ref("7") + ref("-1")), "# Руководство\np a\n! note 2\n! structure 1\n",
         notes},
    });
}

// The content of a text box becomes paragraphs after the one that holds it, outer box before
// inner. A holding paragraph with no text of its own adds nothing, so the nested case starts
// directly with the outer box.
TEST(DocxTextBoxes, ReadOnceAfterTheirParagraph) {
    auto box = [](const std::string& inner) { return "<w:txbxContent>" + inner + "</w:txbxContent>"; };
    // Both forms hold the same words. In the fallback case they describe one box twice, so reading
    // both branches of mc:AlternateContent would show up as a second "p в рамке" line.
    std::string wps = "<w:drawing><wp:anchor><a:graphic><a:graphicData><wps:wsp><wps:txbx>" + box(p(r("в рамке"))) +
                      "</wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing>";
    std::string vml = "<w:pict><v:shape><v:textbox>" + box(p(r("в рамке"))) + "</v:textbox></v:shape></w:pict>";
    check({
        {"box after its paragraph", p(r("до") + "<w:r>" + vml + "</w:r>") + p(r("после")),
         "# Руководство\np до\np в рамке\np после\n! structure 1\n"},
        {"modern box with fallback read once",
         p(r("до") + "<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\">" + wps + "</mc:Choice><mc:Fallback>" + vml +
           "</mc:Fallback></mc:AlternateContent></w:r>"),
         "# Руководство\np до\np в рамке\n! structure 1\n"},
        {"nested box read once",
         p("<w:r><w:pict><v:shape><v:textbox>" + box(p(r("внешняя") + "<w:r>" + vml + "</w:r>")) +
           "</v:textbox></v:shape></w:pict></w:r>"),
         "# Руководство\np внешняя\np в рамке\n! structure 1\n"},
    });
}

// The core title wins over the file name, and a fixed word is used when both are empty. The steps
// share one package, so their order matters: the core title has to stay unset until the first two
// calls are done.
TEST(DocxTitle, PropertiesThenFileName) {
    Docx d;
    d.body = h(1, "A");
    d.styles = HEADINGS;
    Recorder rec;
    // The folder is cut off at backslashes whatever platform the test runs on, the extension goes
    // even in capitals, and the space inside the name stays.
    EXPECT_EQ(parse(d.build(), rec.callback(), "C:\\Docs\\Руководство пользователя.DOCX").title, "Руководство пользователя");
    EXPECT_EQ(parse(d.build(), rec.callback(), "").title, "Документ");
    // Spaces at the ends are trimmed, and the line break with the space before the second word is
    // folded into one space.
    d.core_title = "  Моё\n руководство ";
    EXPECT_EQ(parse(d.build(), rec.callback(), "x.docx").title, "Моё руководство");
}

// Comparing the dumped string fixes the order of the keys as well as their names, and a new key
// anywhere fails the test. "images" is a number, and "troubles" is written even when empty; it is
// empty here because the H1 heading prevents the "structure" trouble.
TEST(DocxResult, JsonHasExactlyTheKeys) {
    Docx d;
    d.styles = HEADINGS;
    d.body = h(1, "A") + p(r("x"));
    Recorder rec;
    json j = to_json(parse(d.build(), rec.callback(), "f.docx"));
    EXPECT_EQ(j.dump(), R"({"title":"f","pages":[{"title":"A","blocks":[{"type":"paragraph","text":"x"}]}],"images":0,"troubles":[]})");
}

}  // namespace
}  // namespace velkin::docx
