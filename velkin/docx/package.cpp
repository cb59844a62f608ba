// The package layer of the Word import: the zip archive and its size checks,
// the one XML entry point with its refusals, the report, the style and
// numbering tables, and the construction of a reader. Runs and the body are
// read in runs.cpp and body.cpp.
#include <libxml/xmlreader.h>

#include <algorithm>
#include <cstring>

#include "velkin/docx/reader.h"
#include "velkin/util/regex.h"
#include "velkin/util/utf8.h"

namespace velkin::docx {

namespace {

const char* const OLD_DOC =
    "Это документ Word старого образца (.doc) или защищённый паролем. Откройте его в Word и сохраните как .docx";
const char* const NOT_WORD = "Это не документ Word: внутри файла не оказалось документа";
const char* const NOT_UTF8 = "Документ внутри файла записан не в UTF-8 — в документах Word такого не бывает";
const char* const DOCTYPE =
    "Внутри документа объявлен тип XML — в документах Word такого не бывает, а разобрать такое опасно";

// rel_part appends the kind, such as "styles", to each of the two prefixes and compares the whole
// type.
const char* const REL_TYPES = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
// Strict Open XML names the same relationships under its own address.
const char* const REL_TYPES_STRICT = "http://purl.oclc.org/ooxml/officeDocument/relationships/";
const char* const CORE_TYPE = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";

// Namespaces whose content the reader takes in when a compatibility wrapper
// offers them: the text boxes, shapes, groups, canvases and pictures of newer
// Word versions all carry their text in ordinary paragraphs and their images
// in ordinary blips. Anything else (charts, ink, 3D models) falls back.
const std::set<std::string, std::less<>> KNOWN_NAMESPACES = {
    ns::W,
    ns::R,
    ns::A,
    ns::V,
    "http://schemas.openxmlformats.org/drawingml/2006/picture",
    "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingShape",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingGroup",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing",
    "http://schemas.microsoft.com/office/word/2010/wordml",
    "http://schemas.microsoft.com/office/drawing/2010/main",
    "urn:schemas-microsoft-com:office:office",
    "urn:schemas-microsoft-com:office:word",
};

// A null name or namespace compares as different, so callers may pass optional libxml2 fields
// straight in.
bool same(const xmlChar* a, const char* b) {
    return a && std::strcmp(reinterpret_cast<const char*>(a), b) == 0;
}

std::string str_of(const xmlChar* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

std::string zip_message(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    // The text is copied before zip_error_fini, because the string belongs to the error object.
    return text;
}

// Accepts an optional sign and then digits up to the very end. Empty text, a lone sign, spaces or
// a unit as in "12pt" give nothing rather than a partial number.
std::optional<long long> parse_int(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    if (i == s.size()) return std::nullopt;
    long long v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        // Tested before multiplying: v is at most 2^62 / 10 here, so ten times that plus 9 still
        // fits in a long long.
        if (v > (1ll << 62) / 10) return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    return negative ? -v : v;
}

// "12" → 12; a number too long to hold stays large rather than wrapping.
long long saturating_number(std::string_view digits) {
    long long v = 0;
    for (char c : digits) {
        // The callers pass a group matched by [0-9]+, so each character is a digit. Stopping at
        // 1000000 loses nothing, as clamp_level then cuts the number to 9.
        v = v * 10 + (c - '0');
        if (v > 1000000) return 1000000;
    }
    return v;
}

// Collects what libxml2 reports while each_body_child streams: the first message for the user, and
// whether an error was fatal.
struct ErrorSink {
    std::string first;
    bool fatal = false;
};

void on_xml_error(void* data, xmlErrorPtr err) {
    auto* sink = static_cast<ErrorSink*>(data);
    // Warnings are dropped. A recoverable error may supply the message but does not by itself
    // refuse the document, only a fatal one sets the flag.
    if (!err || err->level < XML_ERR_ERROR) return;
    if (err->level == XML_ERR_FATAL) sink->fatal = true;
    if (sink->first.empty() && err->message) sink->first = std::string(utf8::trim(err->message));
}

[[noreturn]] void refuse_parse(const std::string& message) {
    throw BadDocx(std::string("Документ внутри файла не прочитать: ") +
                  (message.empty() ? std::string("ошибка разметки") : message));
}

struct LibXml {
    LibXml() { xmlInitParser(); }
};
// A static object, so the library is set up once while the program starts and before any import
// can run.
const LibXml LIBXML_READY;

}  // namespace

// ---------------------------------------------------------------- XML names

bool is(const xmlNode* n, const char* ns, const char* local) {
    // A null ns matches the element in any namespace. Namespaces are compared by address and not
    // by prefix, since a document may choose its own prefixes.
    if (!n || n->type != XML_ELEMENT_NODE || !same(n->name, local)) return false;
    if (!ns) return true;
    return n->ns && same(n->ns->href, ns);
}

// Looks at direct children only and returns the first match. Null in gives null out, which lets
// callers chain lookups such as pPr, then numPr, then numId without testing each step.
xmlNode* child(const xmlNode* n, const char* ns, const char* local) {
    if (!n) return nullptr;
    for (xmlNode* c = n->children; c; c = c->next)
        if (is(c, ns, local)) return c;
    return nullptr;
}

std::optional<std::string> attr(const xmlNode* n, const char* ns, const char* local) {
    if (!n || n->type != XML_ELEMENT_NODE) return std::nullopt;
    for (const xmlAttr* a = n->properties; a; a = a->next) {
        if (!same(a->name, local)) continue;
        // Null means something else here than in `is`: it matches only attributes without a
        // namespace, such as Target or Requires. Word's own attributes need ns::W.
        if (ns ? !(a->ns && same(a->ns->href, ns)) : a->ns != nullptr) continue;
        const xmlNode* v = a->children;
        // The usual value is a single text node and is copied directly. Values made of several
        // nodes are put together by libxml2 below, and an attribute that is present but empty
        // comes back as an empty string, not as missing.
        if (v && !v->next && v->type == XML_TEXT_NODE) return str_of(v->content);
        xmlChar* s = xmlNodeListGetString(n->doc, a->children, 1);
        std::string out = str_of(s);
        // The string from xmlNodeListGetString belongs to the caller, so it is freed once copied.
        xmlFree(s);
        return out;
    }
    return std::nullopt;
}

std::string attr_or_empty(const xmlNode* n, const char* ns, const char* local) {
    return attr(n, ns, local).value_or(std::string());
}

std::optional<std::string> val(const xmlNode* n) { return attr(n, ns::W, "val"); }

// Joins the text directly inside the element, CDATA included. Text of nested elements is not
// taken.
std::string text_of(const xmlNode* n) {
    std::string out;
    if (!n) return out;
    for (const xmlNode* c = n->children; c; c = c->next)
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
            out += reinterpret_cast<const char*>(c->content);
    return out;
}

// Takes the first Choice whose required namespaces are all known, else the first Fallback, else
// null. Requires lists prefixes separated by spaces, for example "wps wpg", and they have to be
// resolved where the Choice stands because their meaning depends on the declarations in scope.
const xmlNode* chosen_branch(const xmlNode* alternate) {
    const xmlNode* fallback = nullptr;
    for (const xmlNode* c = alternate->children; c; c = c->next) {
        if (is(c, ns::MC, "Choice")) {
            auto requires_ = attr(c, nullptr, "Requires");
            if (!requires_) continue;
            bool known = false;
            std::size_t i = 0;
            const std::string& list = *requires_;
            while (i < list.size()) {
                while (i < list.size() && list[i] == ' ') ++i;
                std::size_t j = list.find(' ', i);
                if (j == std::string::npos) j = list.size();
                if (j > i) {
                    std::string prefix = list.substr(i, j - i);
                    xmlNs* decl = xmlSearchNs(c->doc, const_cast<xmlNode*>(c),
                                              reinterpret_cast<const xmlChar*>(prefix.c_str()));
                    known = decl && decl->href &&
                            KNOWN_NAMESPACES.count(reinterpret_cast<const char*>(decl->href)) > 0;
                    // One unknown prefix rules out the whole branch. Leaving the loop keeps
                    // `known` false, and a blank Requires ends the same way because it was never
                    // set.
                    if (!known) break;
                }
                i = j;
            }
            if (known) return c;
        } else if (is(c, ns::MC, "Fallback") && !fallback) {
            fallback = c;
        }
    }
    return fallback;
}

namespace {
// Replaces content controls and compatibility wrappers with what they hold, at whatever depth they
// are nested, keeping document order. A table whose second row sits in a content control therefore
// still shows its rows one after another. Text, comments and other non-element nodes are left out.
void collect_children(const xmlNode* n, std::vector<const xmlNode*>& out) {
    for (const xmlNode* c = n->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (is(c, ns::W, "sdt")) {
            if (const xmlNode* content = child(c, ns::W, "sdtContent")) collect_children(content, out);
        } else if (is(c, ns::MC, "AlternateContent")) {
            if (const xmlNode* b = chosen_branch(c)) collect_children(b, out);
        } else {
            out.push_back(c);
        }
    }
}
}  // namespace

// Null gives an empty list, so the result of child or chosen_branch can be passed in unchecked.
std::vector<const xmlNode*> children(const xmlNode* n) {
    std::vector<const xmlNode*> out;
    if (n) collect_children(n, out);
    return out;
}

// ---------------------------------------------------------------- parsing

void vet_xml(std::string_view data) {
    // Markup in UTF-16 or UTF-32 without a byte-order mark is valid UTF-8 half
    // made of NULs, and a search for the declaration below would miss it.
    std::size_t i = 0;
    // ASCII bytes are stepped over one at a time, and longer sequences are left to utf8::next,
    // which moves i itself.
    while (i < data.size()) {
        unsigned char b = static_cast<unsigned char>(data[i]);
        if (b == 0) throw BadDocx(NOT_UTF8);
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t start = i;
        // An invalid sequence reads as U+FFFD one byte long; the real one is three.
        if (utf8::next(data, i) == utf8::REPLACEMENT && i - start != 3) throw BadDocx(NOT_UTF8);
    }
    static const std::string_view needle = "<!doctype";
    // Only the data is folded to lower case, as the needle is lower case already. The whole part
    // is searched and not just its beginning, so the same characters inside a comment or CDATA
    // section refuse the file too. This has to happen before libxml2 sees the bytes, because a
    // document type can declare entities.
    auto it = std::search(data.begin(), data.end(), needle.begin(), needle.end(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
    });
    if (it != data.end()) throw BadDocx(DOCTYPE);
}

namespace {
// Encoding declarations are ignored: the bytes were found to be UTF-8 above,
// and a declaration must not make the parser read them as anything else.
constexpr int PARSE_OPTIONS = XML_OPTIONS | XML_PARSE_IGNORE_ENC;
}  // namespace

// Builds the whole tree, which suits the small parts: styles, numbering, relationships, notes and
// properties. The main body goes through each_body_child instead. A part that is not well-formed
// refuses the import with BadDocx.
XmlDoc parse_xml(std::string_view data) {
    vet_xml(data);
    // libxml2 takes the length as an int, so a larger size has to be refused before the cast
    // below.
    if (data.size() > static_cast<std::size_t>(INT32_MAX)) refuse_parse("слишком большой");
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) throw std::bad_alloc();
    xmlDoc* doc = xmlCtxtReadMemory(ctxt, data.data(), static_cast<int>(data.size()), nullptr, "UTF-8",
                                    PARSE_OPTIONS);
    // A document pointer alone is not proof of success, the parser's own verdict on
    // well-formedness is needed as well.
    bool ok = doc && ctxt->wellFormed;
    // The message lives in the context and must be copied before the context is freed on the next
    // line.
    std::string message = ctxt->lastError.message ? std::string(utf8::trim(ctxt->lastError.message)) : "";
    xmlFreeParserCtxt(ctxt);
    // Ownership is taken before the check that may throw, so a refused document is released as
    // well.
    XmlDoc owned(doc);
    if (!ok || !xmlDocGetRootElement(doc)) refuse_parse(message);
    return owned;
}

// Streams the main part and builds a tree for one top-level body element at a time, so memory
// follows the largest paragraph or table and not the whole document. The node handed to `each` is
// valid only during that call, so whatever is needed later has to be copied out of it.
void each_body_child(std::string_view data, const std::function<void(const xmlNode*)>& each) {
    vet_xml(data);
    if (data.size() > static_cast<std::size_t>(INT32_MAX)) refuse_parse("слишком большой");
    xmlTextReaderPtr rd = xmlReaderForMemory(data.data(), static_cast<int>(data.size()), nullptr, "UTF-8",
                                             PARSE_OPTIONS);
    if (!rd) throw std::bad_alloc();
    // The callback can throw, and the guard frees the text reader on that path too.
    std::unique_ptr<xmlTextReader, void (*)(xmlTextReaderPtr)> guard(rd, xmlFreeTextReader);
    ErrorSink sink;
    xmlTextReaderSetStructuredErrorHandler(rd, on_xml_error, &sink);

    bool in_body = false, body_seen = false, root_seen = false;
    int ret = xmlTextReaderRead(rd);
    // Depth tells where the reader stands: 0 is the root, 1 holds the body, 2 holds the body's own
    // elements. Deeper levels are not stepped through here, they are either expanded or skipped
    // together with their parent.
    while (ret == 1) {
        int depth = xmlTextReaderDepth(rd);
        int type = xmlTextReaderNodeType(rd);
        if (type == XML_READER_TYPE_ELEMENT) {
            if (depth == 0) {
                root_seen = true;
            } else if (depth == 1 && !body_seen && is(xmlTextReaderCurrentNode(rd), ns::W, "body")) {
                body_seen = true;
                // An element written as <w:body/> has no end event to clear the flag, so it must
                // not be set for one.
                in_body = !xmlTextReaderIsEmptyElement(rd);
            } else if (depth == 2 && in_body) {
                // Reads the rest of the element into a complete subtree. If that fails the loop is
                // left with ret still 1, and the check at the end turns this into a refusal.
                xmlNode* n = xmlTextReaderExpand(rd);
                if (!n) break;
                each(n);
                // Next steps over the subtree just handled and already stands on the following
                // node. The `continue` keeps the Read at the bottom of the loop from skipping that
                // node.
                ret = xmlTextReaderNext(rd);
                continue;
            } else {
                // Anything else, such as a sibling of the body, is passed over with its content
                // and without building a tree for it.
                ret = xmlTextReaderNext(rd);
                continue;
            }
        } else if (type == XML_READER_TYPE_END_ELEMENT && depth == 1 && in_body) {
            in_body = false;
        }
        ret = xmlTextReaderRead(rd);
    }
    // Reading ends with 0 at the end of the data, other values mean it stopped early. Elements
    // before the error have already gone to `each`, but the throw makes the import drop them. A
    // part that has a root but no body is accepted and gives no elements.
    if (ret != 0 || sink.fatal || !root_seen) refuse_parse(sink.first);
}

// ---------------------------------------------------------------- package

Zip open_zip(std::string_view blob) {
    // Checked before the zip is opened, because an old .doc would otherwise get the general
    // message instead of advice on how to convert it. A blob shorter than the signature simply
    // compares as different.
    if (blob.substr(0, OLE_SIGN.size()) == OLE_SIGN) throw BadDocx(OLD_DOC);
    zip_error_t err;
    zip_error_init(&err);
    // The 0 tells libzip not to free the buffer. It does not copy it either, so the blob has to
    // outlive the archive and the Reader that holds it.
    zip_source_t* src = zip_source_buffer_create(blob.data(), blob.size(), 0, &err);
    if (!src) {
        zip_error_fini(&err);
        throw BadDocx(NOT_WORD);
    }
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
    zip_error_fini(&err);
    if (!z) {
        // libzip takes over the source only when opening succeeds, so after a failure it is
        // released here.
        zip_source_free(src);
        throw BadDocx(NOT_WORD);
    }
    return Zip(z);
}

// Turns a relationship target into a name as the zip stores it, without a leading slash. From
// "word/document.xml", "styles.xml" gives "word/styles.xml" and "../media/a.png" gives
// "media/a.png". A target starting with a slash counts from the package root.
std::string resolve_part(std::string_view source, std::string_view target) {
    std::string joined;
    if (!target.empty() && target.front() == '/') {
        joined = std::string(target);
    } else {
        auto slash = source.rfind('/');
        joined = std::string(slash == std::string_view::npos ? std::string_view() : source.substr(0, slash + 1));
        joined += target;
    }
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= joined.size()) {
        std::size_t j = joined.find('/', i);
        if (j == std::string::npos) j = joined.size();
        std::string seg = joined.substr(i, j - i);
        if (seg == "..") {
            // A ".." with nothing left to remove is ignored, so the name cannot climb above the
            // package root.
            if (!parts.empty()) parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

// ---------------------------------------------------------------- report

void Trouble::add(const std::string& kind, const std::string& note, const std::string& who) {
    // The map gives the position of a kind in entries_, which itself keeps the order of first
    // appearance. Seven complaints of one kind about seven different names give count 7 and the
    // first five names.
    auto it = index_.find(kind);
    std::size_t at;
    if (it == index_.end()) {
        at = entries_.size();
        entries_.push_back(Complaint{kind, note, 0, {}});
        index_.emplace(kind, at);
    } else {
        at = it->second;
    }
    Complaint& c = entries_[at];
    ++c.count;
    if (!who.empty() && c.who.size() < LIMIT && std::find(c.who.begin(), c.who.end(), who) == c.who.end())
        c.who.push_back(who);
}

json to_json(const Complaint& c) {
    return json{{"kind", c.kind}, {"note", c.note}, {"count", c.count}, {"who", c.who}};
}

// ---------------------------------------------------------------- helpers

int clamp_level(long long n) { return static_cast<int>(std::clamp<long long>(n, 1, 9)); }

// Null, a missing val and a value that is no whole number all give the same empty answer, so
// callers cannot tell them apart.
std::optional<long long> int_of(const xmlNode* el) {
    if (!el) return std::nullopt;
    auto v = val(el);
    return v ? parse_int(*v) : std::nullopt;
}

std::optional<long long> int_of_attr(const xmlNode* el, const char* name) {
    auto v = attr(el, ns::W, name);
    return v ? parse_int(*v) : std::nullopt;
}

// A tag without a value, as in <w:b/>, means on. Absent is kept apart from off, because a style
// that says nothing passes the question to its base while one that says off ends the search.
Tri flag_of(const xmlNode* props, const char* tag) {
    const xmlNode* c = child(props, ns::W, tag);
    if (!c) return Tri::absent;
    auto v = val(c);
    if (v && (*v == "0" || *v == "false" || *v == "off")) return Tri::off;
    return Tri::on;
}

std::string font_of(const xmlNode* props) {
    const xmlNode* fonts = child(props, ns::W, "rFonts");
    if (!fonts) return {};
    // The first slot with a name wins, in this order. Fonts given only for East Asian text are not
    // considered.
    for (const char* name : {"ascii", "hAnsi", "cs"}) {
        std::string f = attr_or_empty(fonts, ns::W, name);
        if (!f.empty()) return f;
    }
    return {};
}

// Either half may be missing. The id stays a string, since it serves as a key into the numbering
// table and is compared with "0" for no list.
NumberingOf num_of(const xmlNode* num_pr) {
    NumberingOf out;
    if (!num_pr) return out;
    if (const xmlNode* id = child(num_pr, ns::W, "numId")) out.id = val(id);
    out.level = int_of(child(num_pr, ns::W, "ilvl"));
    return out;
}

std::string collapse(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // White space is only remembered, and one space is written when the next visible character
    // comes. Leading white space is dropped because the output is still empty, trailing because no
    // character follows: " a \t b " gives "a b".
    bool space = false;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t start = i;
        unsigned char b = static_cast<unsigned char>(text[i]);
        // ASCII is handled without the decoder. In both cases i ends up behind the character, and
        // start still marks its first byte for the copy below.
        char32_t cp = b < 0x80 ? (++i, b) : utf8::next(text, i);
        bool ws = b < 0x80 ? (b == ' ' || (b >= 0x09 && b <= 0x0D) || b == 0x1C || b == 0x1D || b == 0x1E ||
                              b == 0x1F)
                           : utf8::is_space(cp);
        if (ws) {
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        out.append(text.substr(start, i - start));
    }
    return out;
}

// ---------------------------------------------------------------- vocabulary

std::optional<int> heading_by_name(std::string_view name) {
    // The whole name must match, so "Heading 1 Char" is no heading. The number is limited to 1..9
    // afterwards: "heading 12" gives 9 and "heading 0" gives 1.
    static const Regex re(R"(\s*(?:heading|заголовок|überschrift|titre)\s*([0-9]+)\s*)", true);
    auto m = re.full(name);
    if (!m) return std::nullopt;
    return clamp_level(saturating_number(m->group(1)));
}

std::optional<int> heading_by_id(std::string_view id) {
    // Ids are written more tightly than names, as in "Heading1" or "heading-2", so dashes and
    // underscores may stand before the number and no outer spaces are allowed.
    static const Regex re(R"((?:heading|заголовок)[-_ ]*([0-9]+))", true);
    auto m = re.full(id);
    if (!m) return std::nullopt;
    return clamp_level(saturating_number(m->group(1)));
}

bool toc_name(std::string_view name) {
    // "toc" needs a number after it, the Russian words do not. "TOC Heading" therefore does not
    // match.
    static const Regex re(R"(\s*(?:toc\s*[0-9]+|(?:оглавление|содержание)\s*[0-9]*)\s*)", true);
    return re.fully(name);
}

bool code_name(std::string_view name) {
    static const std::set<std::string, std::less<>> names = {
        "code",        "текст кода",  "исходный текст",   "программный код",
        "plain text",  "source text", "html preformatted", "preformatted text"};
    return names.count(utf8::to_lower(utf8::trim(name))) > 0;
}

bool mono_font(std::string_view font) {
    static const std::set<std::string, std::less<>> names = {
        "menlo",         "monaco",         "courier",       "consolas",         "monospace",
        "pt mono",       "sf mono",        "fira code",     "andale mono",      "courier new",
        "roboto mono",   "cascadia code",  "cascadia mono", "ibm plex mono",    "jetbrains mono",
        "lucida console", "liberation mono", "source code pro", "dejavu sans mono"};
    // The whole name is compared after trimming and lowering, so a font that merely contains a
    // listed name does not count.
    return names.count(utf8::to_lower(utf8::trim(font))) > 0;
}

// ---------------------------------------------------------------- styles

Styles::Styles(const std::optional<std::string>& xml) {
    // A document without a style part is accepted. The table stays empty, and questions about a
    // style then rest on its id alone.
    if (!xml || xml->empty()) return;
    XmlDoc doc = parse_xml(*xml);
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (const xmlNode* rd = child(child(root, ns::W, "docDefaults"), ns::W, "rPrDefault"))
        if (const xmlNode* rpr = child(rd, ns::W, "rPr")) doc_font = font_of(rpr);
    for (const xmlNode* s = root->children; s; s = s->next) {
        if (!is(s, ns::W, "style")) continue;
        std::string id = attr_or_empty(s, ns::W, "styleId");
        // Paragraphs refer to styles by id, so a style without one could not be looked up.
        if (id.empty()) continue;
        Style rec;
        if (const xmlNode* n = child(s, ns::W, "name")) rec.name = val(n).value_or("");
        if (const xmlNode* b = child(s, ns::W, "basedOn")) rec.based = val(b).value_or("");
        const xmlNode* ppr = child(s, ns::W, "pPr");
        const xmlNode* rpr = child(s, ns::W, "rPr");
        if (ppr) {
            rec.outline = int_of(child(ppr, ns::W, "outlineLvl"));
            NumberingOf num = num_of(child(ppr, ns::W, "numPr"));
            rec.num_id = num.id;
            rec.num_level = num.level;
        }
        if (rpr) rec.font = font_of(rpr);
        rec.bold = flag_of(rpr, "b");
        rec.italic = flag_of(rpr, "i");
        // If two styles share an id, the later one replaces the earlier.
        by_id[id] = std::move(rec);
        if (attr(s, ns::W, "default") == "1" && attr(s, ns::W, "type") == "paragraph") default_paragraph = id;
    }
}

// Lists the style itself first and then its bases, nearest first. It stops at a style that is not
// in the table or was already visited: if A is based on B and B on A, the chain of A is A, B. An
// unknown id gives an empty chain. Since each id in the result was found in by_id, callers may use
// by_id.at on it.
std::vector<std::string> Styles::chain(const std::string& id) const {
    std::vector<std::string> out;
    std::set<std::string> seen;
    std::string at = id;
    while (!at.empty() && !seen.count(at)) {
        auto it = by_id.find(at);
        if (it == by_id.end()) break;
        out.push_back(at);
        seen.insert(at);
        at = it->second.based;
    }
    return out;
}

// Works out all answers for a style at the first question and keeps them. The returned reference
// stays valid while others are added, because std::map does not move its entries. by_id,
// default_paragraph and doc_font must not change after the first question, or old answers would
// remain.
const Styles::Answers& Styles::answers(const std::string& id) const {
    auto it = cache_.find(id);
    if (it != cache_.end()) return it->second;
    Answers a;
    auto ids = chain(id);
    for (const auto& s : ids) {
        const Style& st = by_id.at(s);
        // The nearest recognised name wins: a style called "My Title" based on "heading 2" is
        // level 2. For contents and code one matching name anywhere along the chain is enough.
        if (!a.heading) a.heading = heading_by_name(st.name);
        a.toc = a.toc || toc_name(st.name);
        a.code = a.code || code_name(st.name);
    }
    // Outline levels are asked only if no name in the chain was recognised, and they are counted
    // from 0 as in a paragraph.
    if (!a.heading) {
        for (const auto& s : ids) {
            const auto& o = by_id.at(s).outline;
            if (o && *o >= 0 && *o <= 8) {
                a.heading = clamp_level(*o + 1);
                break;
            }
        }
    }
    // Last resort, and the one that still works when the style table does not describe this style,
    // as the chain is then empty.
    if (!a.heading) a.heading = heading_by_id(id);
    // The first font along the chain, then along the default paragraph
    // style's chain, then the document default.
    for (const std::string* start : {&id, &default_paragraph}) {
        // The chain of the style itself is already at hand, only the default paragraph style needs
        // a new one.
        for (const auto& s : start == &id ? ids : chain(*start)) {
            if (const auto& f = by_id.at(s).font; !f.empty()) {
                a.font = f;
                break;
            }
        }
        if (!a.font.empty()) break;
    }
    if (a.font.empty()) a.font = doc_font;
    // A flag switched off explicitly overrides one switched on in a base.
    auto first_set = [&](Tri Style::*key) {
        for (const auto& s : ids)
            if (Tri t = by_id.at(s).*key; t != Tri::absent) return t == Tri::on;
        return false;
    };
    a.bold = first_set(&Style::bold);
    a.italic = first_set(&Style::italic);
    return cache_.emplace(id, std::move(a)).first->second;
}

std::optional<int> Styles::heading_level(const std::string& id) const { return answers(id).heading; }
bool Styles::is_toc(const std::string& id) const { return answers(id).toc; }
bool Styles::is_code(const std::string& id) const { return answers(id).code; }
std::string Styles::font(const std::string& id) const { return answers(id).font; }
bool Styles::flag(const std::string& id, std::string_view key) const {
    return key == "bold" ? answers(id).bold : answers(id).italic;
}

// Id and level are taken together from the nearest style that names an id. A level set in a style
// without an id is passed over. Id 0 is returned like any other, and numbering_of reads it as no
// list.
NumberingOf Styles::numbering(const std::string& id) const {
    for (const auto& s : chain(id)) {
        const Style& st = by_id.at(s);
        if (st.num_id) return {st.num_id, st.num_level};
    }
    return {};
}

// ---------------------------------------------------------------- numbering

Numbering::Numbering(const std::optional<std::string>& xml) {
    if (!xml || xml->empty()) return;
    XmlDoc doc = parse_xml(*xml);
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    for (const xmlNode* a = root->children; a; a = a->next) {
        if (!is(a, ns::W, "abstractNum")) continue;
        // Collects the number format of each level that has both an index and a format. Formats
        // are lowered here so that the comparison in `ordered` can be exact.
        std::map<long long, std::string> levels;
        for (const xmlNode* l = a->children; l; l = l->next) {
            if (!is(l, ns::W, "lvl")) continue;
            auto ilvl = int_of_attr(l, "ilvl");
            const xmlNode* fmt = child(l, ns::W, "numFmt");
            if (ilvl && fmt) levels[*ilvl] = utf8::to_lower(val(fmt).value_or(""));
        }
        abstract[attr_or_empty(a, ns::W, "abstractNumId")] = std::move(levels);
    }
    for (const xmlNode* n = root->children; n; n = n->next) {
        if (!is(n, ns::W, "num")) continue;
        std::string id = attr_or_empty(n, ns::W, "numId");
        if (const xmlNode* abs = child(n, ns::W, "abstractNumId")) to_abstract[id] = val(abs).value_or("");
        for (const xmlNode* o = n->children; o; o = o->next) {
            if (!is(o, ns::W, "lvlOverride")) continue;
            auto ilvl = int_of_attr(o, "ilvl");
            const xmlNode* fmt = child(child(o, ns::W, "lvl"), ns::W, "numFmt");
            // An override counts only if it redefines the format. One that merely restarts the
            // count has no lvl/numFmt inside and leaves the abstract definition in force.
            if (ilvl && fmt) override[{id, *ilvl}] = utf8::to_lower(val(fmt).value_or(""));
        }
    }
}

// An override for this exact list and level comes first, then the abstract definition the list
// points to. An id that leads to no described level gives `unknown`, which the body reader
// reports.
Order Numbering::ordered(const std::string& num_id, long long level) const {
    std::optional<std::string> format;
    if (auto o = override.find({num_id, level}); o != override.end()) {
        format = o->second;
    } else if (auto t = to_abstract.find(num_id); t != to_abstract.end()) {
        if (auto a = abstract.find(t->second); a != abstract.end() && !a->second.empty()) {
            auto l = a->second.find(level);
            // A level that is not described takes the format of the deepest one that is: with
            // levels 0 and 1 defined, level 4 uses the format of level 1.
            format = l != a->second.end() ? l->second : a->second.rbegin()->second;
        }
    }
    if (!format) return Order::unknown;
    // "none" shows no number and so counts as a bullet. Whatever else is named, letters and Roman
    // numerals included, is a numbered list.
    return *format == "bullet" || *format == "none" ? Order::bulleted : Order::ordered;
}

// ---------------------------------------------------------------- reader

Reader::Reader(std::string_view blob, SaveImage save) : zip(open_zip(blob)), save_image(std::move(save)) {
    main = find_main();
    auto slash = main.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : main.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? main : main.substr(slash + 1);
    // Relationships of a part lie in a _rels folder next to it: "word/document.xml" has
    // "word/_rels/document.xml.rels".
    rels = read_rels(folder + "_rels/" + name + ".rels");
    styles = Styles(part(rel_part(rels, main, "styles", STYLES)));
    numbering = Numbering(part(rel_part(rels, main, "numbering", NUMBERING)));
    read_notes();
}

// Inflates one part of the archive. A missing or empty part gives nothing and stays silent, a
// damaged or oversized one gives nothing and adds a complaint. The caller decides whether it can
// go on without the part.
std::optional<std::string> Reader::part(const std::string& name) {
    zip_int64_t idx = zip_name_locate(zip.get(), name.c_str(), 0);
    if (idx < 0) return std::nullopt;
    auto broken = [&](const std::string& why) -> std::optional<std::string> {
        trouble.add("size", "Кусок документа не прочитать: " + why, name);
        return std::nullopt;
    };
    zip_stat_t st;
    zip_stat_init(&st);
    // The size may be used only if libzip marks it as known, and both the limit and the buffer
    // below depend on it.
    if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(idx), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        return broken(zip_strerror(zip.get()));
    // Must stand before the buffer is allocated. A part of exactly MAX_PART bytes is still read.
    if (st.size > MAX_PART) {
        trouble.add("size",
                    "Кусок документа не прочитан: в разжатом виде он " + std::to_string(st.size / 1048576) + " МБ",
                    name);
        return std::nullopt;
    }
    if (st.size == 0) return std::nullopt;
    zip_file_t* f = zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(idx), 0);
    if (!f) return broken(zip_strerror(zip.get()));
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closer(f, zip_fclose);
    std::string data(st.size, '\0');
    zip_uint64_t got = 0;
    // One call may return fewer bytes than asked for, so reading goes on until the declared size
    // is reached. Data ending before that is reported as damage and not passed on cut short.
    while (got < st.size) {
        zip_int64_t n = zip_fread(f, data.data() + got, st.size - got);
        if (n < 0) return broken(zip_file_strerror(f));
        if (n == 0) return broken(zip_message(ZIP_ER_EOF));
        got += static_cast<zip_uint64_t>(n);
    }
    // One more byte must meet the end: only there does the reader compare the
    // checksum, and a member that inflates past its declared size is damaged.
    char extra;
    zip_int64_t n = zip_fread(f, &extra, 1);
    if (n < 0) return broken(zip_file_strerror(f));
    if (n > 0) return broken(zip_message(ZIP_ER_INCONS));
    return data;
}

Rels Reader::read_rels(const std::string& name) {
    Rels out;
    auto data = part(name);
    // Without a relationship part the map stays empty, and rel_part then answers with the usual
    // fixed names.
    if (!data) return out;
    XmlDoc doc = parse_xml(*data);
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    for (const xmlNode* r = root->children; r; r = r->next) {
        if (!is(r, ns::PR, "Relationship")) continue;
        Rel rel;
        rel.target = attr_or_empty(r, nullptr, "Target");
        // The mode is normally left out for targets inside the package, so a missing one must read
        // as Internal and only an explicit External is skipped later.
        rel.mode = attr(r, nullptr, "TargetMode").value_or("Internal");
        rel.type = attr_or_empty(r, nullptr, "Type");
        out[attr_or_empty(r, nullptr, "Id")] = std::move(rel);
    }
    return out;
}

// Finds a part by its relationship type, in the ordinary or the strict spelling. The fallback is
// returned without checking that it exists, since part copes with a name that leads nowhere.
std::string Reader::rel_part(const Rels& from, const std::string& source, std::string_view type,
                             std::string_view fallback) {
    for (const auto& [id, rel] : from) {
        if (rel.mode == "External" || rel.target.empty()) continue;
        if (rel.type != std::string(REL_TYPES) + std::string(type) &&
            rel.type != std::string(REL_TYPES_STRICT) + std::string(type))
            continue;
        std::string name = resolve_part(source, rel.target);
        // A relationship pointing at a name the archive does not hold is passed over, so that
        // another one or the fallback gets its chance.
        if (zip_name_locate(zip.get(), name.c_str(), 0) >= 0) return name;
    }
    return std::string(fallback);
}

// The main part is what the package relationships name; an editor may call
// it other than word/document.xml. A name other than that must be declared a
// Word document in the content types, or a spreadsheet would pass for one.
std::string Reader::find_main() {
    // Kept in the reader because title needs the same relationships later. Their targets count
    // from the package root, hence the empty source in the next call.
    package_rels_ = read_rels("_rels/.rels");
    std::string named = rel_part(package_rels_, "", "officeDocument", "");
    if (named == DOCUMENT) return named;
    if (!named.empty()) {
        if (auto types = part("[Content_Types].xml")) {
            XmlDoc doc = parse_xml(*types);
            const xmlNode* root = xmlDocGetRootElement(doc.get());
            for (const xmlNode* o = root->children; o; o = o->next) {
                if (!is(o, ns::CT, "Override")) continue;
                std::string part_name = attr_or_empty(o, nullptr, "PartName");
                // Content types write part names with a leading slash, which resolve_part has
                // removed. Case is ignored because part names in a package do not depend on it.
                if (utf8::to_lower(part_name) != utf8::to_lower("/" + named)) continue;
                std::string type = attr_or_empty(o, nullptr, "ContentType");
                // A part of the type differs between documents, templates and macro-enabled files,
                // so only the piece naming Word is looked for.
                if (type.find("wordprocessingml") != std::string::npos ||
                    type.find("ms-word") != std::string::npos)
                    return named;
            }
        }
    }
    // Reached when no main part was named or the named one is not declared as Word. The standard
    // name is then tried on its own before the file is refused.
    if (zip_name_locate(zip.get(), std::string(DOCUMENT).c_str(), 0) >= 0) return std::string(DOCUMENT);
    throw BadDocx(NOT_WORD);
}

void Reader::read_notes() {
    static const std::pair<const char*, std::string_view> NOTE_PARTS[] = {
        {"footnote", "word/footnotes.xml"}, {"endnote", "word/endnotes.xml"}};
    for (const auto& [kind, fixed] : NOTE_PARTS) {
        // The relationship type is the element name in the plural, so "footnote" asks for
        // "footnotes".
        auto data = part(rel_part(rels, main, std::string(kind) + "s", fixed));
        if (!data) continue;
        // The notes map holds bare pointers into these trees, so the documents must live as long
        // as the reader does.
        note_docs_.push_back(parse_xml(*data));
        const xmlNode* root = xmlDocGetRootElement(note_docs_.back().get());
        for (const xmlNode* n = root->children; n; n = n->next) {
            if (!is(n, ns::W, kind)) continue;
            auto type = attr(n, ns::W, "type");
            // These entries describe the line drawn above the notes and hold no note text.
            if (type == "separator" || type == "continuationSeparator") continue;
            // Footnotes and endnotes are numbered independently, so the kind is part of the key:
            // "footnote:2" and "endnote:2" are different notes.
            notes[std::string(kind) + ":" + attr_or_empty(n, ns::W, "id")] = n;
        }
    }
}

std::string Reader::title() {
    // Core properties hang on a package relationship type of their own.
    std::string name(CORE);
    for (const auto& [id, rel] : package_rels_) {
        if (rel.type != CORE_TYPE || rel.mode == "External" || rel.target.empty()) continue;
        std::string named = resolve_part("", rel.target);
        if (zip_name_locate(zip.get(), named.c_str(), 0) >= 0) name = named;
        // Only the first matching relationship is considered. If its part is not in the archive,
        // the standard name set above remains.
        break;
    }
    auto data = part(name);
    // An empty answer is no failure, parse then takes the title from the file name.
    if (!data) return {};
    XmlDoc doc = parse_xml(*data);
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    const xmlNode* t = child(root, ns::DC, "title");
    if (!t) return {};
    // Gathers the text of the element and everything below it in a string that must be freed here.
    xmlChar* s = xmlNodeGetContent(t);
    std::string text = str_of(s);
    xmlFree(s);
    return collapse(text);
}

}  // namespace velkin::docx
