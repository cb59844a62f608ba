// Page loading and rendering for the site build: a document's pages in site
// order, and each page's text turned into finished body HTML (page links
// rewritten and recorded for the link check, images measured and emitted,
// image paragraphs made figures, tables wrapped). Reads the build context of
// site.h; REQUIRES: the builder has set it for the current document.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkin/blocks/blocks.h"
#include "velkin/site/html.h"
#include "velkin/site/include.h"
#include "velkin/util/json_io.h"

namespace velkin::site {

namespace fs = std::filesystem;

struct Page;

// One record of sections.json as the build uses it.
struct Section {
    std::string id;
    std::string title;
    std::string icon = "book";
    std::string blurb;
    std::vector<Page*> pages;  // set by load_pages, in site order

    // The title, or the id when the title is empty (for messages).
    const std::string& label() const { return title.empty() ? id : title; }
};

// Reads the section list: every object of the array; a missing id or title
// reads as "", a missing or empty icon as "book". Anything but an array
// gives an empty list.
std::vector<Section> sections_from_json(const json& list);

// A link found on a page.
struct Link {
    std::optional<std::string> target;  // the page address as written; none within the page
    std::optional<std::string> key;     // "section/slug" it resolves to; none outside the content
    std::string anchor;                 // "#id" or ""
    bool operator==(const Link&) const = default;
};

// An image tag of a page: found in stage 1, measured and emitted in stage 2,
// drawn in stage 3.
struct ImageSlot {
    std::size_t start = 0, end = 0;  // the tag's bytes in Page::html of stage 1
    std::string name;                // file name in IMG_SRC
    std::string alt;                 // decoded
    bool found = false;              // measured; otherwise the placeholder is drawn
    long long width = 0, height = 0; // as shown
    std::string output;              // output file name in the image folder
};

struct Page {
    Section* section = nullptr;  // the record in the section list given to load_pages
    fs::path path;               // the page file
    std::string slug;            // file name without extension
    blocks::Meta meta = json::object();
    std::string body;            // text after the front matter
    std::string title;           // meta title, else the slug
    std::string summary;
    long long order = 999;
    std::vector<blocks::Block> blocks;  // the parsed body with its fragments in place, after render_text
    std::vector<IncludeTrouble> troubles;  // fragment blocks that brought nothing in, after render_text
    bool included = false;       // the body holds fragment blocks: its text is not the page's whole text
    // How the page's Markdown copy is made from its text without writing the
    // whole page again (see machine.h); `ok` false when it cannot be.
    struct CopyPiece {
        enum class Kind { text, fragment, blocks };  // as written; a top-level fragment; re-read and written
        Kind kind = Kind::text;
        std::size_t begin = 0, end = 0;  // bytes of `body`
        std::string name;                // fragment
    };
    struct CopyPlan {
        bool ok = false;
        std::vector<CopyPiece> pieces;
    } copy_plan;
    std::string html;            // finished body HTML, after render_page
    std::vector<TocEntry> toc;
    std::vector<Link> links;
    // Variable tokens of the page without a value, as written, in the order
    // met (repeats included); the builder warns of them in page order.
    std::vector<std::string> missing_vars;
    Page* prev = nullptr;        // neighbours in site order, across sections
    Page* next = nullptr;

    std::string key() const { return section->id + "/" + slug; }
    std::string url() const { return section->id + "/" + slug + ".html"; }
    // The page's image tags in the order of its blocks, kept after stage 3
    // for other renderings of the same blocks.
    std::vector<ImageSlot> images;
};

// A page's `order` meta: a number truncated toward zero, a signed whole
// number in text; missing, empty, zero or anything else → 999.
long long page_order(const json& value);

// Returns the plain text of HTML: script and style elements and every tag
// become spaces, character references are decoded, white space collapses.
std::string strip_tags(std::string_view html);

// Loads the pages of `sections` (folders under CONTENT) in site order: by
// section, then order, then title, then file name. Sets every section's
// `pages` and links prev/next along the whole list. Warns of a section
// without folder and a page without front matter. Page pointers stay valid
// while the returned vector is not resized.
// Throws when a page file cannot be read.
std::vector<Page> load_pages(std::vector<Section>& sections);

// The text with its variable tokens resolved from VARS; a token without a
// value stays as written and is noted in `missing` (when given). `markup`:
// the text is inline markup (tokens inside code stay), else plain text (a
// title, a summary). The one place the build turns tokens into values.
std::string resolve_vars(std::string_view text, bool markup, std::vector<std::string>* missing = nullptr);
// Warns once per distinct token of `page.missing_vars`, naming the page.
void warn_missing_vars(const Page& page);
// Resolves the variables of a section's title and blurb (the navigation and
// the home page show them), warning of missing ones with the section named.
void resolve_section_vars(Section& section);
// The same for the home page's title and lead (document settings).
void resolve_home_vars(std::string& title, std::string& lead);

// Fills html, toc and links of the page: all three stages below in order.
// REQUIRES: IMG_OUT_DIR is the image folder of the site being built.
void render_page(Page& page);

// The stages of render_page, so that a builder may run the pure ones on
// several threads and decide image names in page order on one:
// stage 1 parses the body, renders it, rewrites and records links, and finds
// the image tags (pure);
// With a tape, the tokens of the page's texts are recorded on it for a second
// rendering of the same blocks.
void render_text(Page& page, InlineTape* tape = nullptr);
// A page whose body holds fragment blocks has them in place in `blocks` and
// is marked `included`: a reading of the page's text takes it from the
// blocks, not from the body.
// Warns of the page's troubles (a missing fragment, a fragment including
// itself); REQUIRES: pages passed in site order, on one thread.
void warn_troubles(const Page& page);
// stage 2 measures the images and passes each found one to `emit` (which
// returns its output name), warning of missing ones, in the order of the tags
// (REQUIRES: pages passed in site order, on one thread);
using EmitImage = std::string (*)(const std::string& name, const fs::path& out_dir);
void render_images(Page& page, EmitImage emit = nullptr);  // nullptr: emit_image
// stage 3 places the image tags, makes figures, marks inline images and
// wraps tables (pure).
void render_finish(Page& page);

// Where drawn images point and whether they wait until scrolled to: a site
// page lies one folder below the site root.
struct ImagePlacement {
    std::string_view folder = "../img/";
    bool lazy = true;
};

// Stage 3 over another rendering of the page's blocks (page_html with a
// flavour): its image tags are, in order, those of `page.images`, and are
// drawn as `where` says. REQUIRES: stage 2 has run on the page.
std::string finish_html(const Page& page, std::string_view html, const ImagePlacement& where);

}  // namespace velkin::site
