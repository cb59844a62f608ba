// The desktop shell's page for a failed start (every text escaped, one
// paragraph per non-blank line) and the rule that keeps the window on the
// editor's own address.
#include <gtest/gtest.h>

#include "velkin/editor/desktop.h"
#include "velkin/editor/editor.h"

namespace {

namespace ed = velkin::editor;

std::string paragraphs(const std::string& html) {
    std::string out;
    for (auto at = html.find("<p>"); at != std::string::npos; at = html.find("<p>", at + 1))
        out += html.substr(at, html.find("</p>", at) + 4 - at) + "|";
    return out;
}

// Markup in the message is shown as text, blank lines (white space only
// included) make no paragraph, the lines keep their order.
TEST(FailurePage, EscapesAndDropsBlankLines) {
    std::string html = ed::failure_page("Папка <static> не найдена\n\n  \t\nA & B \"в кавычках\"\r\n\nконец");
    EXPECT_EQ(paragraphs(html),
              "<p>Папка &lt;static&gt; не найдена</p>|<p>A &amp; B \"в кавычках\"</p>|<p>конец</p>|")
        << html;
    EXPECT_NE(html.find("<h1>Velkin не запустился</h1>"), std::string::npos) << html;
    EXPECT_EQ(html.find("<static>"), std::string::npos);
    EXPECT_EQ(html.rfind("<!doctype html>\n<html lang=\"ru\">", 0), 0u);
    EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(html.find("color-scheme: light dark"), std::string::npos);
}

// The three-line text of a second running copy: three paragraphs.
TEST(FailurePage, SecondCopyMessage) {
    std::string html = ed::failure_page("Velkin уже запущен в другом окне.\nОткройте его.\nИли закройте.");
    EXPECT_EQ(paragraphs(html), "<p>Velkin уже запущен в другом окне.</p>|<p>Откройте его.</p>|<p>Или закройте.</p>|");
    EXPECT_EQ(paragraphs(ed::failure_page("")), "");
}

TEST(Navigation, OwnAddressStaysEverythingElseLeaves) {
    const std::string own = ed::own_origins()[0];    // http://127.0.0.1:{port}
    const std::string local = ed::own_origins()[1];  // http://localhost:{port}
    const std::string port = own.substr(own.rfind(':') + 1);
    struct Case {
        std::string uri;
        ed::Navigation want;
    };
    const Case cases[] = {
        {own + "/", ed::Navigation::stay},
        {own, ed::Navigation::stay},
        {own + "/preview/guide/page.html#top", ed::Navigation::stay},
        {own + "?x=1", ed::Navigation::stay},
        {local + "/static/app.js", ed::Navigation::stay},
        {"HTTP://127.0.0.1:" + port + "/", ed::Navigation::stay},
        {"blob:" + own + "/5f0c", ed::Navigation::stay},
        {"about:blank", ed::Navigation::stay},
        {"about:srcdoc", ed::Navigation::stay},
        // Look-alikes of the editor's address are somebody else's.
        {own + "@example.com/", ed::Navigation::system_browser},
        {own + "0/", ed::Navigation::system_browser},
        {"http://127.0.0.1/", ed::Navigation::system_browser},
        {"https://127.0.0.1:" + port + "/", ed::Navigation::system_browser},
        {"https://example.com/docs", ed::Navigation::system_browser},
        {"mailto:support@example.com", ed::Navigation::system_browser},
        // Nothing else is followed, neither inside nor outside.
        {"file:///etc/passwd", ed::Navigation::refuse},
        {"javascript:alert(1)", ed::Navigation::refuse},
        {"data:text/html,<b>x</b>", ed::Navigation::refuse},
        {"blob:https://example.com/5f0c", ed::Navigation::refuse},
        {"ftp://example.com/", ed::Navigation::refuse},
        {"", ed::Navigation::refuse},
        {"about:config", ed::Navigation::refuse},
    };
    for (const auto& c : cases) EXPECT_EQ(ed::navigation_for(c.uri), c.want) << c.uri;
}

}  // namespace
