// The Word reader shared by the importer's own files (xml.cpp, styles.cpp,
// package.cpp, runs.cpp, body.cpp) and their tests: XML names and parsing, the
// package, the state of one import and the element walkers. Other subsystems
// use docx.h only. A reader belongs to one import on one thread: no locking.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zip.h>

#include <memory>
#include <set>

#include "velkin/docx/docx.h"

namespace velkin::docx {

// ---------------------------------------------------------------- XML names

namespace ns {
inline constexpr const char* W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr const char* R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr const char* A = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr const char* PR = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr const char* V = "urn:schemas-microsoft-com:vml";
inline constexpr const char* DC = "http://purl.org/dc/elements/1.1/";
inline constexpr const char* MC = "http://schemas.openxmlformats.org/markup-compatibility/2006";
inline constexpr const char* CT = "http://schemas.openxmlformats.org/package/2006/content-types";
}  // namespace ns

// True for an element of that namespace (nullptr: any) and local name.
bool is(const xmlNode* n, const char* ns, const char* local);
// The first direct element child of that name, or nullptr.
xmlNode* child(const xmlNode* n, const char* ns, const char* local);
// An attribute's value; `ns` nullptr means an attribute without a namespace.
std::optional<std::string> attr(const xmlNode* n, const char* ns, const char* local);
std::string attr_or_empty(const xmlNode* n, const char* ns, const char* local);
// The WordprocessingML `val` attribute.
std::optional<std::string> val(const xmlNode* n);
// The text directly inside the element (text and CDATA children).
std::string text_of(const xmlNode* n);
// All text inside the element, that of its descendants included.
std::string content_of(const xmlNode* n);

// Of a markup-compatibility wrapper, the one branch to read: the first Choice
// whose required namespaces we read, else the Fallback, else nullptr.
const xmlNode* chosen_branch(const xmlNode* alternate);

// Calls f(element) for every element below `n` (not `n` itself) in document
// order, entering only the chosen branch of each compatibility wrapper, so
// that content written twice for old and new readers is seen once.
// f returns false to skip the element's own inside.
template <typename F>
void walk(const xmlNode* n, F&& f) {
    for (const xmlNode* c = n->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (is(c, ns::MC, "AlternateContent")) {
            if (const xmlNode* b = chosen_branch(c)) walk(b, f);
            continue;
        }
        if (f(c)) walk(c, f);
    }
}

// Direct children in order, each content control replaced by the children of
// its sdtContent and each compatibility wrapper by its chosen branch, at any
// depth: how the body, cells, rows, text boxes and notes are read.
std::vector<const xmlNode*> children(const xmlNode* n);

// ---------------------------------------------------------------- parsing

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using XmlDoc = std::unique_ptr<xmlDoc, DocFree>;

// The refusals that come before any parsing: not UTF-8, a NUL, a document
// type declaration. Throws BadDocx.
void vet_xml(std::string_view data);
// The only entry for a whole XML part; never fetches, never loads a DTD.
// Throws BadDocx. The root is xmlDocGetRootElement of the result.
XmlDoc parse_xml(std::string_view data);
// Reads the children of the root's first WordprocessingML `body` one at a
// time and hands each to `each`, so that a long body never becomes one tree.
// Runs vet_xml first. Throws BadDocx on a parse error.
void each_body_child(std::string_view data, const std::function<void(const xmlNode*)>& each);

// Limits libxml2 holds to without XML_PARSE_HUGE (element depth 256) keep
// every recursive walk here shallow.
inline constexpr int XML_OPTIONS = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// ---------------------------------------------------------------- package

struct ZipClose {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using Zip = std::unique_ptr<zip_t, ZipClose>;

// Opens the bytes as an archive held in memory. REQUIRES: `blob` outlives it.
// Throws BadDocx for a compound file or anything that is no zip.
Zip open_zip(std::string_view blob);

// A part name resolved against the folder of `source` ("word/document.xml"):
// "/x" and "../x" climb to the package root, "." and ".." segments fold.
std::string resolve_part(std::string_view source, std::string_view target);

struct Rel {
    std::string target;
    std::string mode = "Internal";
    std::string type;
};
using Rels = std::map<std::string, Rel>;

// ---------------------------------------------------------------- helpers

std::optional<long long> int_of(const xmlNode* el);
std::optional<long long> int_of_attr(const xmlNode* el, const char* name);
Tri flag_of(const xmlNode* props, const char* tag);
std::string font_of(const xmlNode* props);
NumberingOf num_of(const xmlNode* num_pr);

// The first non-empty description of a picture at or inside `el`, collapsed;
// Word's own numbered picture names are never taken for one.
std::string alt_of(const xmlNode* el);

// ---------------------------------------------------------------- reader

class Reader {
public:
    // Opens the package and reads relationships, styles, numbering and notes,
    // in this order. Throws BadDocx. REQUIRES: `blob` outlives the reader.
    Reader(std::string_view blob, SaveImage save_image);

    // The part's bytes, or nothing when it is missing, empty, too large or
    // damaged (the last two with a "size" complaint).
    std::optional<std::string> part(const std::string& name);
    Rels read_rels(const std::string& name);
    void read_notes();
    std::string title();

    // runs.cpp
    std::vector<Piece> pieces_of(const xmlNode* el, const std::string& href = {});
    std::vector<Piece> run_pieces(const xmlNode* run, const std::string& href);
    std::string href_of(const xmlNode* hyperlink);
    std::vector<Piece> image_pieces(const xmlNode* el);
    Piece one_image(const std::string& rid, const std::string& alt);
    std::pair<std::string, std::string> image_src(const std::string& rid);
    std::string run_font(const xmlNode* run, const std::string& para_style);
    bool is_mono(const xmlNode* paragraph, const std::string& para_style);

    Zip zip;
    SaveImage save_image;
    // When set, stores a picture in place of save_image and is told its part
    // name too: how the parallel import plans and then replays the saves.
    std::function<std::string(const std::string& part, const std::string& bytes, const std::string& name)> store;
    Trouble trouble;
    int images = 0;
    std::uint64_t image_bytes = 0;
    std::string main;       // name of the main document part
    Rels rels;
    Styles styles;
    Numbering numbering;
    std::map<std::string, std::string> saved;
    std::string last_num;
    // Numbering id of the level-0 items of the list being read: a nested list
    // under another id must not make the return to level 0 a new list.
    std::string list_top;
    std::map<std::string, const xmlNode*> notes;
    std::vector<std::string> pending_notes;
    std::map<std::string, int> note_reads;

private:
    void run_children(const xmlNode* parent, const std::string& href, Piece base, std::vector<Piece>& out);
    std::string rel_part(const Rels& from, const std::string& source, std::string_view type,
                         std::string_view fallback);
    std::string find_main();
    std::vector<XmlDoc> note_docs_;
    Rels package_rels_;
};

// ---------------------------------------------------------------- body

// Every reading step appends to `out`.
void read_body_child(Reader& r, const xmlNode* el, std::vector<blocks::Block>& out);
void read_paragraph(Reader& r, const xmlNode* p, std::vector<blocks::Block>& out);
void read_one(Reader& r, const xmlNode* p, std::vector<blocks::Block>& out);
void read_notes(Reader& r, std::vector<blocks::Block>& out);
void read_textboxes(Reader& r, const xmlNode* p, std::vector<blocks::Block>& out);
std::optional<blocks::Block> read_table(Reader& r, const xmlNode* tbl);
std::vector<std::string> cell_text(Reader& r, const xmlNode* tc);
std::string style_of(const xmlNode* p);
std::optional<std::pair<std::string, long long>> numbering_of(const Reader& r, const xmlNode* p,
                                                              const std::string& style);
std::optional<int> heading_level(const Reader& r, const xmlNode* p, const std::string& style);
bool only_images(const std::vector<Piece>& pieces);
// Plain text of the pieces, one line per stretch between line breaks, each
// collapsed; blank lines at either end dropped.
std::vector<std::string> plain_of(const std::vector<Piece>& pieces);
void add_item(std::vector<blocks::Block>& out, const std::string& text, int level, bool ordered, bool apart);
void add_code(std::vector<blocks::Block>& out, const std::string& line);
// The whole import on a reader that is set up: body, title, pages, report.
// Throws BadDocx.
Result read_document(Reader& r, std::string_view file_name);
// One member of the archive as Reader::part reads it, its complaints added
// to `report`. Used by the threads that store pictures, each on its own
// archive handle (one handle is not safe across threads).
std::optional<std::string> read_member(zip_t* zip, const std::string& name, Trouble& report);

std::vector<ImportedPage> split_pages(std::vector<blocks::Block> blocks, const std::string& title,
                                      Trouble& report);

}  // namespace velkin::docx
