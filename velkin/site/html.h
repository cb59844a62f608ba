// The block HTML renderer: a walk over a page's block model that produces the
// body HTML of a site page and the page's table of contents. It owns no parsing
// state and no build state; links, images and figures are rewritten later by
// the page renderer. Every text is escaped; link addresses pass a scheme test.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "velkin/blocks/blocks.h"

namespace velkin::site {

// One heading of a page's table of contents.
struct TocEntry {
    std::string id;    // the heading's anchor
    std::string name;  // the heading's plain text
    int level = 2;
    bool operator==(const TocEntry&) const = default;
};

// note → Примечание, warning → Внимание, tip → Совет; anything else → Примечание.
std::string_view callout_title(std::string_view kind);

// The inline markup of a page read once for two renderings of its blocks:
// the first walk records every text's tokens in the order it meets them, a
// later walk of the same blocks with `replaying` set takes them from here
// instead of reading the texts again.
struct InlineTape {
    std::vector<std::vector<blocks::Inline>> texts;
    std::size_t next = 0;
    bool replaying = false;
};

// What another rendering of a page changes from the site page's own: the
// printable page sets the headings of every page one level below the page's
// title, prefixes their ids with the page's anchor, and leads links to
// places on that one page.
struct HtmlFlavour {
    int heading_shift = 0;       // added to every heading's level, up to h6
    std::string_view id_prefix;  // put before every heading's id
    // The address to write for a link whose cleaned address is `url`; when
    // empty, `url` itself. The result is attribute-escaped on writing.
    std::function<std::string(std::string_view url)> link;
    // Where the walk records or replays the tokens of the texts it meets;
    // none: every text is read.
    InlineTape* tape = nullptr;
    // Collapsible blocks shown open: paper cannot be clicked.
    bool open_details = false;
};

// While one lives, every variable token without a value that this thread
// renders is noted in `into`, as written: whatever renders a page's text
// (its blocks, a fragment placed in it) reports to the page.
class MissingVarsScope {
public:
    explicit MissingVarsScope(std::vector<std::string>& into);
    ~MissingVarsScope();
    MissingVarsScope(const MissingVarsScope&) = delete;
    MissingVarsScope& operator=(const MissingVarsScope&) = delete;

private:
    std::vector<std::string>* previous_;
};

// Returns the HTML of every top-level block, joined with LF.
std::string page_html(const std::vector<blocks::Block>& blocks);
std::string page_html(const std::vector<blocks::Block>& blocks, const HtmlFlavour& flavour);
// Returns one entry per top-level heading, in page order.
std::vector<TocEntry> toc_of(const std::vector<blocks::Block>& blocks);

std::string block_html(const blocks::Block& block);
std::string table_html(const blocks::Block& block);
std::string list_html(const blocks::Block& block);
// Returns the HTML lines of one level of items: every change between numbered
// and bulleted closes the open list and starts another.
std::vector<std::string> items_html(const std::vector<blocks::Item>& items, bool ordered);
// True when the item is numbered: its own `ordered` when set, else `dflt`.
bool kind_of(const blocks::Item& item, bool dflt);

// Returns the HTML of inline markup (`inline` is a keyword in C++).
std::string inline_html(std::string_view src);
std::string tokens_html(const std::vector<blocks::Inline>& tokens);

// Returns the address without control characters and surrounding white space,
// or "" when it starts with a scheme other than tel:, http:, https:, mailto:.
// An address without a scheme passes: pages link to each other relatively.
std::string safe_url(std::string_view url);

// The anchor of the heading's visible text: `Шаг **1**` → shag-1.
std::string heading_id(std::string_view text);
// The plain text of inline markup, trimmed.
std::string plain(std::string_view src);

// Text escape: & < > only.
std::string esc(std::string_view text);
// Attribute escape: & < > " '.
std::string esc_attr(std::string_view text);
// The same escapes appended to `out`, for the hot paths.
void append_esc(std::string& out, std::string_view text);
void append_esc_attr(std::string& out, std::string_view text);

}  // namespace velkin::site
