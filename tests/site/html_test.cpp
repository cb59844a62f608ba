// The block HTML renderer: exact HTML shapes, escaping and the address test.
#include "velkin/site/html.h"

#include <gtest/gtest.h>

namespace velkin::site {
namespace {

using blocks::Block;
using blocks::BlockType;
using blocks::Image;
using blocks::Item;

// An address as the page's author wrote it and the form expected back. An empty `out` means the
// address is refused, which safe_url reports as an empty string.
struct UrlCase {
    std::string in, out;
};

// Only tel:, http:, https: and mailto: survive; control characters go, spaces are trimmed.
TEST(SafeUrl, SchemesAndCleaning) {
    const UrlCase cases[] = {
        {"javascript:alert(1)", ""},
        {"JavaScript:alert(1)", ""},
        {"ja\tvascript:alert(1)", ""},   // a tab hides nothing
        {"java\nscript:x", ""},
        {"vbscript:x", ""},
        {"data:text/html,<b>", ""},
        {"c:/windows/x.png", ""},        // a drive letter counts as a scheme
        {"TEL:+7 900", "TEL:+7 900"},
        {"HtTpS://example.com", "HtTpS://example.com"},
        {"mailto:a@b.ru", "mailto:a@b.ru"},
        {"  http://a.ru/ \x01", "http://a.ru/"},
        {"\x7f../other/page.md#x", "../other/page.md#x"},
        {"#top", "#top"},
        {"img/shot.png", "img/shot.png"},
        {"1abc:x", "1abc:x"},            // a scheme starts with a letter
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_url(c.in), c.out) << "input: " << c.in;
}

struct HtmlCase {
    std::string in, out;
};

// The five are bold, emphasis, code, link and image. Quotes stay as they are in running text but
// become entities inside href and alt, where a bare one would end the attribute. A refused address
// costs a link its whole tag, leaving only the text, while an image keeps its tag and alt with an
// empty src.
TEST(InlineHtml, EscapesTextAndRendersTheFiveConstructs) {
    const HtmlCase cases[] = {
        {"a <b onclick=\"x\"> & c", "a &lt;b onclick=\"x\"&gt; &amp; c"},
        {"O'Reilly \"quoted\"", "O'Reilly \"quoted\""},
        {"**bold** and *em*", "<strong>bold</strong> and <em>em</em>"},
        {"***both***", "<strong><em>both</em></strong>"},
        {"`<i>` code", "<code>&lt;i&gt;</code> code"},
        {"[text](javascript:alert(1))", "text"},
        {"[**t**](https://e.ru/?a=1&b=\"2\")", "<a href=\"https://e.ru/?a=1&amp;b=&quot;2&quot;\"><strong>t</strong></a>"},
        {"![a \"q\" & 'b'](img/x.png)", "<img src=\"img/x.png\" alt=\"a &quot;q&quot; &amp; &#x27;b&#x27;\">"},
        {"![x](javascript:alert(1))", "<img src=\"\" alt=\"x\">"},
    };
    for (const auto& c : cases) EXPECT_EQ(inline_html(c.in), c.out) << "input: " << c.in;
}

// The level goes in unchecked: 0 stands for a heading without one, which is drawn as h2 and listed
// in the contents as level 2.
Block heading(int level, std::string text) {
    Block b;
    b.type = BlockType::heading;
    b.level = level;
    b.text = std::move(text);
    return b;
}

Block paragraph(std::string text) {
    Block b;
    b.type = BlockType::paragraph;
    b.text = std::move(text);
    return b;
}

Block code(std::string lang, std::string text) {
    Block b;
    b.type = BlockType::code;
    b.lang = std::move(lang);
    b.text = std::move(text);
    return b;
}

// The kind is free text here, since the renderer must cope with one it doesn't know: the class
// keeps it, escaped, and the title falls back to "Примечание".
Block callout(std::string kind, std::vector<Block> inner) {
    Block b;
    b.type = BlockType::callout;
    b.kind = std::move(kind);
    b.blocks = std::move(inner);
    return b;
}

Block list(bool ordered, std::vector<Item> items) {
    Block b;
    b.type = BlockType::list;
    b.ordered = ordered;
    b.items = std::move(items);
    return b;
}

// `ordered` has three states: true and false override the list's kind for this item, and nullopt
// takes the kind from the list. A plain bool couldn't tell "bulleted" from "not said".
Item item(std::string text, int level = 0, std::optional<bool> ordered = std::nullopt, std::vector<Block> inner = {}) {
    return Item{std::move(text), level, ordered, std::move(inner)};
}

// Used by both the block and the list tables; `name` is printed when a case fails.
struct BlockCase {
    std::string name;
    Block block;
    std::string html;
};

TEST(BlockHtml, Shapes) {
    Block raw;
    raw.type = BlockType::raw;
    raw.text = "```js\n<x>";
    Block figure;
    figure.type = BlockType::figure;
    // Both images share one paragraph, parted by a space, and the empty alt is still written out
    // as alt="".
    figure.images = {Image{"img/a.png", "A & B"}, Image{"img/b.png", ""}};
    Block table;
    table.type = BlockType::table;
    table.head = {"Имя", "Число"};
    // The second row is one cell short on purpose: it is drawn with a single td, not padded to the
    // width of the head.
    table.rows = {{"a", "1"}, {"b"}};
    // An empty entry means no style attribute, so only the second column carries one, in its head
    // and body cells alike.
    table.align = std::vector<std::string>{"", "center"};
    Block empty_table;
    empty_table.type = BlockType::table;
    empty_table.head = {"x"};

    // Line breaks are part of the expected shape. A callout is its title, a newline, the inner
    // blocks joined by newlines, then a newline and the closing tag; with no inner blocks the two
    // newlines meet, hence the blank line in the warning case.
    const BlockCase cases[] = {
        {"bold heading gets the id of its plain text", heading(2, "Шаг **1**"),
         "<h2 id=\"shag-1\">Шаг <strong>1</strong></h2>"},
        {"level absent is 2", heading(0, "A"), "<h2 id=\"a\">A</h2>"},
        {"level 3", heading(3, "Установка"), "<h3 id=\"ustanovka\">Установка</h3>"},
        {"typed element shown as characters", paragraph("<script>alert(1)</script>"),
         "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"},
        {"code with lang", code("js", "if (a < b && c) {}"),
         "<pre><code class=\"language-js\">if (a &lt; b &amp;&amp; c) {}</code></pre>"},
        {"code lang is attribute-escaped", code("x\"y", "1"), "<pre><code class=\"language-x&quot;y\">1</code></pre>"},
        {"code without lang", code("", "a\n\nb"), "<pre><code>a\n\nb</code></pre>"},
        {"callout tip", callout("tip", {paragraph("a"), paragraph("b")}),
         "<div class=\"callout callout-tip\"><p class=\"callout-title\">Совет</p>\n<p>a</p>\n<p>b</p>\n</div>"},
        {"callout warning", callout("warning", {}),
         "<div class=\"callout callout-warning\"><p class=\"callout-title\">Внимание</p>\n\n</div>"},
        {"callout of another kind is a note", callout("x\"y", {paragraph("a")}),
         "<div class=\"callout callout-x&quot;y\"><p class=\"callout-title\">Примечание</p>\n<p>a</p>\n</div>"},
        {"raw keeps line breaks, escaped", raw, "<p>```js\n&lt;x&gt;</p>"},
        {"figure", figure, "<p><img src=\"img/a.png\" alt=\"A &amp; B\"> <img src=\"img/b.png\" alt=\"\"></p>"},
        {"table with one centred column", table,
         "<table>\n<thead>\n<tr>\n<th>Имя</th>\n<th style=\"text-align: center;\">Число</th>\n</tr>\n</thead>\n"
         "<tbody>\n<tr>\n<td>a</td>\n<td style=\"text-align: center;\">1</td>\n</tr>\n<tr>\n<td>b</td>\n</tr>\n"
         "</tbody>\n</table>"},
        {"table without rows keeps tbody", empty_table,
         "<table>\n<thead>\n<tr>\n<th>x</th>\n</tr>\n</thead>\n<tbody>\n</tbody>\n</table>"},
    };
    for (const auto& c : cases) EXPECT_EQ(block_html(c.block), c.html) << c.name;
}

TEST(ListHtml, RunsNestingAndItemBlocks) {
    // A change of kind between neighbours on one level closes the list and opens another. In the
    // second case p is numbered by its own flag, n1 falls back to the list's false and gets a ul,
    // and n2 asks for true and gets an ol, both inside p's li.
    const BlockCase cases[] = {
        {"numbered, numbered, bulleted, numbered: three lists",
         list(true, {item("a"), item("b"), item("c", 0, false), item("d")}),
         "<ol>\n<li>a</li>\n<li>b</li>\n</ol>\n<ul>\n<li>c</li>\n</ul>\n<ol>\n<li>d</li>\n</ol>"},
        {"nested items default to the list's kind, not the parent's",
         list(false, {item("p", 0, true), item("n1", 1), item("n2", 1, true)}),
         "<ol>\n<li>p\n<ul>\n<li>n1</li>\n</ul>\n<ol>\n<li>n2</li>\n</ol></li>\n</ol>"},
        {"a parent's blocks come after its nested list",
         list(false, {item("p", 0, std::nullopt, {paragraph("more")}), item("n", 1)}),
         "<ul>\n<li>p\n<ul>\n<li>n</li>\n</ul>\n<p>more</p></li>\n</ul>"},
        {"a nested item without a parent is not drawn", list(false, {item("orphan", 1), item("a")}),
         "<ul>\n<li>a</li>\n</ul>"},
        {"item text is inline markup", list(false, {item("**b** <i>")}),
         "<ul>\n<li><strong>b</strong> &lt;i&gt;</li>\n</ul>"},
    };
    for (const auto& c : cases) EXPECT_EQ(list_html(c.block), c.html) << c.name;
    // items_html gives the lines unjoined, and its last argument is the kind for items that name
    // none: a takes false, b overrides it.
    EXPECT_EQ(items_html({item("a"), item("b", 0, true)}, false),
              (std::vector<std::string>{"<ul>", "<li>a</li>", "</ul>", "<ol>", "<li>b</li>", "</ol>"}));
}

// Only top-level headings are listed; ids come from the visible text.
TEST(TocOf, TopLevelHeadingsOnly) {
    std::vector<Block> page = {heading(2, "Обзор"), paragraph("x"), heading(3, "Шаг **2**"),
                               callout("note", {heading(2, "Скрыт")}), heading(0, "Обзор")};
    auto toc = toc_of(page);
    // Equal headings share an id: both "Обзор" entries give "obzor", with no suffix to tell them
    // apart.
    std::vector<TocEntry> want = {{"obzor", "Обзор", 2}, {"shag-2", "Шаг 2", 3}, {"obzor", "Обзор", 2}};
    EXPECT_EQ(toc, want);
    EXPECT_EQ(page_html({paragraph("a"), paragraph("b")}), "<p>a</p>\n<p>b</p>");
}

// Another flavour of the same blocks moves every heading down (not past h6),
// prefixes its id and leads links where the flavour says; a walk replaying the
// tokens a first walk recorded writes what a walk reading the texts writes.
TEST(FlavourHtml, HeadingsIdsLinksAndReplayedTokens) {
    std::vector<Block> page = {heading(2, "Обзор"), heading(6, "Мелко"),
                               paragraph("См. [там](other.md#a) и [тут](#b)."),
                               callout("tip", {heading(3, "Внутри")})};
    HtmlFlavour flavour{.heading_shift = 1,
                        .id_prefix = "s--p--",
                        .link = [](std::string_view url) { return "[" + std::string(url) + "]"; }};
    const std::string want =
        "<h3 id=\"s--p--obzor\">Обзор</h3>\n<h6 id=\"s--p--melko\">Мелко</h6>\n"
        "<p>См. <a href=\"[other.md#a]\">там</a> и <a href=\"[#b]\">тут</a>.</p>\n"
        "<div class=\"callout callout-tip\"><p class=\"callout-title\">Совет</p>\n"
        "<h4 id=\"s--p--vnutri\">Внутри</h4>\n</div>";
    EXPECT_EQ(page_html(page, flavour), want);

    InlineTape tape;
    // Recording must not alter the output, so the taped walk is compared with a plain one.
    EXPECT_EQ(page_html(page, HtmlFlavour{.tape = &tape}), page_html(page));
    // Three headings and one paragraph make four texts; the heading inside the callout counts, the
    // callout's own title doesn't.
    EXPECT_EQ(tape.texts.size(), 4u);
    tape.replaying = true;
    flavour.tape = &tape;
    // The tape was filled under the default flavour and is replayed under another, so what it
    // holds can't depend on shift, prefix or links. The replay has to walk the same page in the
    // same order.
    EXPECT_EQ(page_html(page, flavour), want);
    EXPECT_EQ(tape.next, 4u);
}

TEST(Escapes, TextAndAttribute) {
    EXPECT_EQ(esc("<a href=\"x\">'&'</a>"), "&lt;a href=\"x\"&gt;'&amp;'&lt;/a&gt;");
    EXPECT_EQ(esc_attr("\"'<>&"), "&quot;&#x27;&lt;&gt;&amp;");
    // An image leaves nothing behind, not even its alt, and the blank before it is trimmed with
    // the outer ones.
    EXPECT_EQ(plain("  **a** [b](c) ![i](x.png) "), "a b");
}

}  // namespace
}  // namespace velkin::site
