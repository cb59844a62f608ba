// Runs to inline text: formatting, links, fields, revisions and pictures, as
// they come out in the one line of inline markup.
#include <gtest/gtest.h>

#include "tests/docx/package_builder.h"
#include "velkin/docx/reader.h"

namespace velkin::docx {
namespace {

using namespace testing;

// Checks the way from runs to inline markup at two levels. Some tests build lists of Piece by hand
// with text and image and pass them to to_inline or merge; others wrap run XML in a package,
// import it and compare the text of the resulting block. The picture tests also look at what the
// Recorder was given and at the complaints in the result. Package cases that fail print a
// description of the whole result, since the text alone seldom tells why.
Piece text(std::string t, bool b = false, bool i = false, bool m = false, std::string href = "") {
    Piece p;
    p.text = std::move(t);
    p.bold = b;
    p.italic = i;
    p.mono = m;
    p.href = std::move(href);
    return p;
}
// The text stays empty. Such a piece must still survive merging, which drops pieces that have
// neither text nor a picture.
Piece image(std::string src, std::string alt) {
    Piece p;
    p.image = std::move(src);
    p.alt = std::move(alt);
    return p;
}

// The text of the one block a body gives, and the result for messages.
struct One {
    Result res;
    // Stays empty unless the import gave exactly one page with exactly one block.
    std::string text;
};
// The recorder belongs to the caller, who can set a refusal before the import and read the
// recorded calls after it.
One read_body(const Docx& d, Recorder& rec) {
    One o{parse(d.build(), rec.callback(), "t.docx"), {}};
    // The sizes are checked before indexing, so a body that gives no page or several blocks ends
    // in a failed comparison and not in a read out of range.
    if (o.res.pages.size() == 1 && o.res.pages[0].blocks.size() == 1) o.text = o.res.pages[0].blocks[0].text;
    return o;
}

// Spaces at the edge of a formatted piece belong outside its marks: an italic " b " between a and
// c gives "a *b* c". Monospace wins over bold, except where the text holds a backquote, which
// would close the code early; then the bold is kept and the backquote stays plain.
TEST(DocxInline, PiecesToInlineText) {
    struct Case {
        const char* name;
        // Neighbours join only when their formatting is the same, so one link over a bold and a
        // plain piece comes out as two links to the same address. A link with nothing but spaces
        // leaves no link, only a space.
        std::vector<Piece> pieces;
        // Brackets and backslashes are escaped inside links and picture descriptions, while plain
        // text keeps its stars and brackets. Double braces get a backslash in front; one that
        // already stands there is doubled first, which makes three in a row.
        std::string out;
    } cases[] = {
        {"one word in three runs", {text("Сло"), text("в"), text("о")}, "Слово"},
        {"bold with trailing space", {text("жирный ", true), text("дальше")}, "**жирный** дальше"},
        {"bold italic", {text("оба", true, true)}, "***оба***"},
        {"italic inside spaces", {text("a"), text(" b ", false, true), text("c")}, "a *b* c"},
        {"monospace", {text("x"), text(" ls -l ", false, false, true)}, "x `ls -l`"},
        {"monospace bold", {text("cmd", true, false, true)}, "`cmd`"},
        {"monospace with backquote", {text("a`b", true, false, true)}, "**a`b**"},
        {"link with brackets", {text("см. [1]", false, false, false, "http://x/")}, "[см. \\[1\\]](http://x/)"},
        {"link keeps spaces outside", {text("a"), text(" site ", false, false, false, "u"), text("b")}, "a [site](u) b"},
        {"link over two formats", {text("a", true, false, false, "u"), text(" b", false, false, false, "u")},
         "[**a**](u) [b](u)"},
        {"blank link dropped", {text("a "), text("  ", false, false, false, "u"), text("b")}, "a b"},
        {"backslash in link", {text("a\\b", false, false, false, "u")}, "[a\\\\b](u)"},
        {"image", {text("see "), image("img/a.png", "схема [1]")}, "see ![схема \\[1\\]](img/a.png)"},
        {"stars stay as written", {text("2 * 3 _x_ [y]")}, "2 * 3 _x_ [y]"},
        {"braces that read as a variable stay text", {text("шаблон {{имя}} и \\{{x}}")}, "шаблон \\{{имя}} и \\\\\\{{x}}"},
        {"white space collapses", {text("  a \t\u00A0 b  ")}, "a b"},
        {"nothing", {text(""), text("", true)}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(to_inline(c.pieces), c.out) << c.name;
}

TEST(DocxInline, MergeLeavesItsInputAlone) {
    // Four pieces become two: a and b join, the empty one goes, and the picture stays although its
    // description is empty.
    std::vector<Piece> in = {text("a"), text("b"), text(""), image("img/x", "")};
    auto out = merge(in);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].text, "ab");
    // Joining by appending to the first piece of the input would leave "ab" here.
    EXPECT_EQ(in[0].text, "a");
}

TEST(DocxInline, WrapEscapeInstr) {
    // The marks go inside the outer spaces, since Markdown does not read stars followed by a space
    // as opening emphasis.
    EXPECT_EQ(wrap(" a b ", "**"), " **a b** ");
    // Text of spaces alone comes back as it was, because marks around nothing would show up as
    // bare stars.
    EXPECT_EQ(wrap("  ", "*"), "  ");
    // The backslash is doubled and the bracket then gets its own, so the one backslash before "["
    // becomes three.
    EXPECT_EQ(escape_brackets("a\\[b]"), "a\\\\\\[b\\]");
    // The keyword matches in any case. A target without a scheme, such as file.docx, gives no
    // link, and neither does one that follows the \l switch, even if it looks like a web address.
    struct {
        const char* instr;
        const char* href;
    } fields[] = {{" HYPERLINK \"http://example.com/a\" ", "http://example.com/a"},
                  {"hyperlink \"mailto:a@b.c\"", "mailto:a@b.c"},
                  {"HYPERLINK \"file.docx\"", ""},
                  {"HYPERLINK \\l \"http://x\"", ""},
                  {"FILENAME", ""}};
    for (const auto& f : fields) EXPECT_EQ(instr_href(f.instr), f.href) << f.instr;
}

// Formatting of runs: own properties first, then the character style; the
// paragraph style never makes a run bold.
TEST(DocxRuns, FormattingAndSpecialCharacters) {
    // Two character styles and one paragraph style. Code is monospace only through its font, so
    // the case that uses it shows the font being looked up through the style.
    std::string styles =
        "<w:style w:type=\"character\" w:styleId=\"Strong\"><w:name w:val=\"Strong\"/><w:rPr><w:b/></w:rPr></w:style>"
        "<w:style w:type=\"character\" w:styleId=\"Code\"><w:name w:val=\"Code Char\"/><w:rPr><w:rFonts w:ascii=\"Courier New\"/></w:rPr></w:style>" +
        pstyle("BoldPara", "Bold para", "<w:rPr><w:b/></w:rPr>");
    // Points that are easy to break: a bold switched off in the run beats the bold of its style; a
    // page break, a tab and a carriage return each become a space; deleted text and the old place
    // of a move vanish. A simple field with a web address becomes a link, but a field built from
    // fldChar marks leaves only its shown text. Elements are told by namespace, so x:r bound to
    // the Word namespace is read and w:r bound to another is not.
    struct Case {
        const char* name;
        std::string body;
        std::string out;
    } cases[] = {
        {"character style bold", p(r("a", "<w:rStyle w:val=\"Strong\"/>") + r(" b")), "**a** b"},
        {"own off beats style", p(r("a", "<w:rStyle w:val=\"Strong\"/><w:b w:val=\"0\"/>")), "a"},
        {"paragraph style not bold", p(r("a"), styled("BoldPara")), "a"},
        {"own monospace font", p(r("x ") + r("grep", "<w:rFonts w:ascii=\"Consolas\"/>")), "x `grep`"},
        {"style monospace font", p(r("x ") + r("ls", "<w:rStyle w:val=\"Code\"/>")), "x `ls`"},
        {"breaks and tabs", p("<w:r><w:t>a</w:t><w:br w:type=\"page\"/><w:t>b</w:t><w:tab/><w:t>c</w:t><w:cr/>"
                              "<w:noBreakHyphen/><w:t>d</w:t></w:r>"),
         "a b c -d"},
        {"deleted and inserted", p(r("keep ") + "<w:del><w:r><w:delText>gone</w:delText></w:r></w:del>" +
                                   "<w:ins><w:r><w:t>new</w:t></w:r></w:ins>"),
         "keep new"},
        {"tracked move", p(r("A ") + "<w:moveFrom><w:r><w:t>old place</w:t></w:r></w:moveFrom>" +
                           "<w:moveTo><w:r><w:t>new place</w:t></w:r></w:moveTo>"),
         "A new place"},
        {"content control and smart tag",
         p("<w:sdt><w:sdtPr/><w:sdtContent>" + r("in sdt ") + "</w:sdtContent></w:sdt><w:smartTag>" + r("tag") +
           "</w:smartTag>"),
         "in sdt tag"},
        {"complex field result plain",
         p("<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>HYPERLINK \"http://x\"</w:instrText></w:r>"
           "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + r("shown") + "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"),
         "shown"},
        {"simple field link", p("<w:fldSimple w:instr=\" HYPERLINK &quot;https://a.b/c&quot; \">" + r("site") + "</w:fldSimple>"),
         "[site](https://a.b/c)"},
        {"simple field relative", p("<w:fldSimple w:instr=\"HYPERLINK &quot;other.docx&quot;\">" + r("file") + "</w:fldSimple>"),
         "file"},
        {"prefix does not matter",
         p("<x:r xmlns:x=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><x:t>other prefix</x:t></x:r>"
           "<w:r xmlns:w=\"urn:not-word\"><w:t>not word</w:t></w:r>"),
         "other prefix"},
    };
    for (const auto& c : cases) {
        Docx d;
        d.styles = styles;
        d.body = c.body;
        Recorder rec;
        One o = read_body(d, rec);
        EXPECT_EQ(o.text, c.out) << c.name << "\n" << describe(o.res);
    }
}

TEST(DocxRuns, Hyperlinks) {
    Docx d;
    // One target lies outside the package and one inside it. Only the External mode tells them
    // apart for the importer, so both are declared as hyperlinks.
    d.extra_rels = rel("rIdW", "http://example.com/a?b#c", "External", "hyperlink") +
                   rel("rIdI", "other.xml", "", "hyperlink");
    d.body = p("<w:hyperlink r:id=\"rIdW\">" + r("web") + "</w:hyperlink> " + r(" ") +
               "<w:hyperlink w:anchor=\"_Toc1\">" + r("bookmark") + "</w:hyperlink>" + r(" ") +
               "<w:hyperlink r:id=\"rIdI\">" + r("inside") + "</w:hyperlink>" + r(" ") +
               "<w:hyperlink r:id=\"rIdNone\">" + r("none") + "</w:hyperlink>");
    Recorder rec;
    One o = read_body(d, rec);
    // Only the external target becomes a link. The other three lose the link but keep their words
    // in the line.
    EXPECT_EQ(o.text, "[web](http://example.com/a?b#c) bookmark inside none") << describe(o.res);
    ASSERT_EQ(o.res.troubles.size(), 2u) << describe(o.res);
    EXPECT_EQ(o.res.troubles[0].kind, "link");
    EXPECT_EQ(o.res.troubles[0].count, 2);
    // A bookmark is named by its anchor and an inner target by its path. The id that matches no
    // relationship adds nothing to this complaint, so the count is 2 and not 3.
    EXPECT_EQ(o.res.troubles[0].who, (std::vector<std::string>{"_Toc1", "other.xml"}));
}

// ---------------------------------------------------------------- pictures

TEST(DocxImages, StoredOnceWithDescriptions) {
    Docx d;
    d.media = {{"a.png", "AAAA"}, {"b.png", "BB"}};
    // Four drawings of two parts. The double space in the first description also checks that
    // descriptions are collapsed like other text.
    d.body = p(r("Вот ") + drawing("rIda.png", "Схема  сети") + r(" и ") + drawing("rIdb.png")) +
             p(drawing("rIda.png")) + p(drawing("rIda.png", "x"));
    Recorder rec;
    Result res = parse(d.build(), rec.callback(), "");
    ASSERT_EQ(res.pages.size(), 1u);
    const auto& b = res.pages[0].blocks;
    ASSERT_EQ(b.size(), 3u) << describe(res);
    EXPECT_EQ(b[0].text, "Вот ![Схема сети](img/a.png) и ![](img/b.png)");
    // A paragraph with nothing but a picture becomes a figure, while the first one, which mixes
    // words and pictures, keeps them inline.
    EXPECT_EQ(b[1].type, blocks::BlockType::figure);
    // One call for each part and not for each drawing: a.png is shown three times and saved once.
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[0].name, "a.png");
    EXPECT_EQ(rec.calls[0].size, 4u);
    EXPECT_EQ(res.images, 2);
    // The single complaint is about structure, which shows that repeating a picture raises none of
    // its own.
    EXPECT_TRUE(res.troubles.size() == 1 && res.troubles[0].kind == "structure") << describe(res);
}

TEST(DocxImages, FailuresLeaveTracesAndComplaints) {
    struct Case {
        const char* name;
        std::string body;
        std::string refuse;     // the callback throws with this
        std::string trace;      // text left in the line
        std::string note;
        std::string who;
    } cases[] = {
        {"external picture", p(drawing("rIdX")), "", "«картинка не перенесена: pic.png»",
         "Картинка лежала снаружи документа, внутри её нет", "file:///C:/Users/me/pic.png"},
        {"unknown relationship", p(drawing("rId404")), "", "«картинка не перенесена: rId404»",
         "Картинка потеряла ссылку на файл", "rId404"},
        {"missing part", p(drawing("rIdM")), "", "«картинка не перенесена: gone.png»",
         "Файла картинки не оказалось в документе", "gone.png"},
        {"refused by the store", p(drawing("rIdok.png")), "битый PNG", "«картинка не перенесена: ok.png»",
         "Картинку не удалось прочитать: битый PNG", "ok.png"},
    };
    for (const auto& c : cases) {
        Docx d;
        d.media = {{"ok.png", "png"}};
        // The first relationship points outside the package; the second names a part inside it
        // that is never added.
        d.extra_rels = rel("rIdX", "file:///C:/Users/me/pic.png", "External") + rel("rIdM", "media/gone.png");
        d.body = c.body;
        Recorder rec;
        // Empty in all but the last case, so there the failure comes before the store could
        // object.
        rec.refuse = c.refuse;
        One o = read_body(d, rec);
        // The trace shows a short name, the last step of the path, while the complaint below keeps
        // the full external target. With no relationship to follow, both fall back to the id.
        EXPECT_EQ(o.text, c.trace) << c.name << "\n" << describe(o.res);
        ASSERT_FALSE(o.res.troubles.empty()) << c.name;
        EXPECT_EQ(o.res.troubles[0].kind, "image") << c.name;
        EXPECT_EQ(o.res.troubles[0].note, c.note) << c.name;
        EXPECT_EQ(o.res.troubles[0].who, std::vector<std::string>{c.who}) << c.name;
        // The paragraph held nothing but a picture, yet it must not become a figure once only the
        // trace is left.
        EXPECT_EQ(o.res.pages[0].blocks[0].type, blocks::BlockType::paragraph) << c.name << ": a trace is text";
    }
    Docx d;
    d.media = {{"e.png", "png"}};
    d.body = p(drawing("rIde.png"));
    // A callback that returns an empty path without throwing has failed as well. It gets its own
    // note, and the picture is not counted.
    Result res = parse(d.build(), [](const std::string&, const std::string&) { return std::string(); }, "");
    ASSERT_FALSE(res.troubles.empty());
    EXPECT_EQ(res.troubles[0].note, "Картинка не легла в проект");
    EXPECT_EQ(res.images, 0);
}

TEST(DocxImages, LimitOfDistinctPictures) {
    Docx d;
    std::string body;
    // The bound is inclusive, which makes one picture more than the limit: 0 to 2000 are 2001
    // parts when the limit is 2000.
    for (int i = 0; i <= MAX_IMAGES; ++i) {
        std::string name = std::to_string(i) + ".png";
        // The bytes are the same in every part, so with a plain callback pictures are told apart
        // by part and not by content.
        d.media[name] = "p";
        body += drawing("rId" + name);
    }
    // The second paragraph shows the first picture again after the limit has been reached.
    d.body = p(body) + p(drawing("rId0.png"));
    Recorder rec;
    Result res = parse(d.build(), rec.callback(), "");
    EXPECT_EQ(res.images, MAX_IMAGES);
    EXPECT_EQ(rec.calls.size(), static_cast<std::size_t>(MAX_IMAGES));
    ASSERT_FALSE(res.troubles.empty());
    EXPECT_EQ(res.troubles[0].note, "Картинок в документе больше 2000 или они не помещаются — остальные не перенесены");
    // Only the one new picture past the limit is counted; the reuse of 0.png adds nothing.
    EXPECT_EQ(res.troubles[0].count, 1);
    const auto& got = res.pages.at(0).blocks;
    ASSERT_EQ(got.size(), 2u);
    // Pictures are taken in the order of the text, so the one left out is the last new one, number
    // 2000. The message prints only the tail, as the line holds thousands of pictures.
    EXPECT_TRUE(got[0].text.ends_with("«картинка не перенесена: 2000.png»")) << got[0].text.substr(got[0].text.size() - 80);
    EXPECT_EQ(got[1].type, blocks::BlockType::figure) << "reuse is never refused";
}

// A picture written twice for old and new readers is read once: the first
// branch we understand, else the fallback; content in a branch we do not
// read (a chart of a newer kind) gives way to its fallback picture.
TEST(DocxImages, CompatibilityWrappersReadOneBranch) {
    // The older picture markup names its file by r:id and not r:embed. It has two titles, and the
    // empty one in the o namespace must not hide the plain one.
    std::string vml = "<w:pict><v:shape><v:imagedata r:id=\"rIdold.png\" o:title=\"\" title=\"старый\"/></v:shape></w:pict>";
    struct Case {
        const char* name;
        std::string body;
        // Names of the saved files in order; empty means that the callback must not be called at
        // all.
        std::vector<std::string> stored;
    } cases[] = {
        {"choice in a run",
         p("<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wp:inline><a:graphic><a:graphicData>"
           "<a:blip r:embed=\"rIdnew.png\"/></a:graphicData></a:graphic></wp:inline></w:drawing></mc:Choice>"
           "<mc:Fallback>" + vml + "</mc:Fallback></mc:AlternateContent></w:r>"),
         {"new.png"}},
        {"fallback for unknown content",
         p("<mc:AlternateContent><mc:Choice Requires=\"cx\">" + drawing("rIdnew.png") + "</mc:Choice><mc:Fallback><w:r>" +
           vml + "</w:r></mc:Fallback></mc:AlternateContent>"),
         {"old.png"}},
        {"no branch understood, no fallback",
         p(r("x") + "<mc:AlternateContent><mc:Choice Requires=\"cx\">" + drawing("rIdnew.png") +
           "</mc:Choice></mc:AlternateContent>"),
         {}},
    };
    // Content that requires wps is understood, so new.png is stored and its fallback is passed
    // over. Content that requires cx is not, so old.png is stored, or nothing where there is no
    // fallback.
    for (const auto& c : cases) {
        Docx d;
        d.media = {{"new.png", "n"}, {"old.png", "o"}};
        d.body = c.body;
        Recorder rec;
        Result res = parse(d.build(), rec.callback(), "");
        // Comparing names and not just a count shows which branch was read, and two names would
        // mean that both were.
        std::vector<std::string> names;
        for (const auto& call : rec.calls) names.push_back(call.name);
        EXPECT_EQ(names, c.stored) << c.name << "\n" << describe(res);
    }
    Docx d;
    d.media = {{"old.png", "o"}};
    // The same old markup straight in a run, with no wrapper around it, must be read as well.
    d.body = p("<w:r>" + vml + "</w:r>");
    Recorder rec;
    One o = read_body(d, rec);
    ASSERT_EQ(o.res.pages.at(0).blocks.size(), 1u);
    // In a figure the picture sits in the images list, with its stored path and the description
    // taken from the title.
    EXPECT_EQ(o.res.pages[0].blocks[0].images, (std::vector<blocks::Image>{{"img/old.png", "старый"}}));
}

}  // namespace
}  // namespace velkin::docx
