// The XML layer of the Word import: matching elements and attributes by
// namespace and local name, the compatibility wrappers, and the one entry
// point through which every part is parsed, with its refusals (not UTF-8, a
// NUL, a document type declaration). Knows nothing of zip archives or styles.
#include <libxml/xmlreader.h>

#include <algorithm>
#include <cstring>

#include "velkin/docx/reader.h"
#include "velkin/util/utf8.h"

namespace velkin::docx {

namespace {

const char* const NOT_UTF8 = "Документ внутри файла записан не в UTF-8 — в документах Word такого не бывает";
const char* const DOCTYPE =
    "Внутри документа объявлен тип XML — в документах Word такого не бывает, а разобрать такое опасно";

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

bool same(const xmlChar* a, const char* b) {
    return a && std::strcmp(reinterpret_cast<const char*>(a), b) == 0;
}

std::string str_of(const xmlChar* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

// Collects what libxml2 reports while each_body_child streams. The text of the first error is kept
// for the message, but only fatal decides whether the part is refused.
struct ErrorSink {
    std::string first;
    bool fatal = false;
};

void on_xml_error(void* data, xmlErrorPtr err) {
    auto* sink = static_cast<ErrorSink*>(data);
    // Warnings are ignored. A recoverable error leaves its text in the sink without setting fatal,
    // so reading goes on.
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
// A namespace-scope object, so the library is initialised during static initialisation and not at
// the first parse, which could happen on several threads at once.
const LibXml LIBXML_READY;

}  // namespace

// ---------------------------------------------------------------- XML names

bool is(const xmlNode* n, const char* ns, const char* local) {
    if (!n || n->type != XML_ELEMENT_NODE || !same(n->name, local)) return false;
    // A null namespace here matches any namespace or none. In attr below, null means the opposite:
    // only attributes without a namespace.
    if (!ns) return true;
    return n->ns && same(n->ns->href, ns);
}

xmlNode* child(const xmlNode* n, const char* ns, const char* local) {
    // Null in gives null out, so lookups can be nested, as in child(child(root, ...), ...), with
    // one check at the end.
    if (!n) return nullptr;
    for (xmlNode* c = n->children; c; c = c->next)
        if (is(c, ns, local)) return c;
    return nullptr;
}

std::optional<std::string> attr(const xmlNode* n, const char* ns, const char* local) {
    if (!n || n->type != XML_ELEMENT_NODE) return std::nullopt;
    for (const xmlAttr* a = n->properties; a; a = a->next) {
        if (!same(a->name, local)) continue;
        if (ns ? !(a->ns && same(a->ns->href, ns)) : a->ns != nullptr) continue;
        const xmlNode* v = a->children;
        // The usual value is a single text node and is copied directly. Values in several nodes,
        // such as those with entity references, are put together by libxml2 below, in a buffer
        // that must be freed with xmlFree.
        if (v && !v->next && v->type == XML_TEXT_NODE) return str_of(v->content);
        xmlChar* s = xmlNodeListGetString(n->doc, a->children, 1);
        // str_of turns null into an empty string, so an attribute that is present but empty gives
        // "" and only a missing one gives no value.
        std::string out = str_of(s);
        xmlFree(s);
        return out;
    }
    return std::nullopt;
}

std::string attr_or_empty(const xmlNode* n, const char* ns, const char* local) {
    return attr(n, ns, local).value_or(std::string());
}

std::optional<std::string> val(const xmlNode* n) { return attr(n, ns::W, "val"); }

// Takes the text of all descendants, unlike text_of, which reads only the text directly under the
// element.
std::string content_of(const xmlNode* n) {
    xmlChar* s = xmlNodeGetContent(n);
    std::string out = str_of(s);
    xmlFree(s);
    return out;
}

std::string text_of(const xmlNode* n) {
    std::string out;
    if (!n) return out;
    for (const xmlNode* c = n->children; c; c = c->next)
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
            out += reinterpret_cast<const char*>(c->content);
    return out;
}

// Returns the first Choice whose every required namespace is known, else the first Fallback, else
// null, so callers must check the result.
const xmlNode* chosen_branch(const xmlNode* alternate) {
    const xmlNode* fallback = nullptr;
    for (const xmlNode* c = alternate->children; c; c = c->next) {
        if (is(c, ns::MC, "Choice")) {
            auto requires_ = attr(c, nullptr, "Requires");
            if (!requires_) continue;
            // Stays false when the list is empty or only spaces, so such a Choice is not taken.
            bool known = false;
            std::size_t i = 0;
            const std::string& list = *requires_;
            while (i < list.size()) {
                while (i < list.size() && list[i] == ' ') ++i;
                std::size_t j = list.find(' ', i);
                if (j == std::string::npos) j = list.size();
                if (j > i) {
                    std::string prefix = list.substr(i, j - i);
                    // Requires lists prefixes, and a document may bind a prefix to whatever it
                    // likes, so each is resolved through the declarations in scope at this element
                    // before it is compared.
                    xmlNs* decl = xmlSearchNs(c->doc, const_cast<xmlNode*>(c),
                                              reinterpret_cast<const xmlChar*>(prefix.c_str()));
                    known = decl && decl->href &&
                            KNOWN_NAMESPACES.count(reinterpret_cast<const char*>(decl->href)) > 0;
                    // One unknown namespace rules out the whole Choice, however many known ones
                    // stand before it.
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
void collect_children(const xmlNode* n, std::vector<const xmlNode*>& out) {
    for (const xmlNode* c = n->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        // Content controls and compatibility wrappers are replaced by what they hold, at any depth
        // and in document order, so the caller sees paragraphs inside them as if they stood here
        // directly.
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
    // Only the data side is lowered, so needle must stay in lower case. The whole part is
    // searched, so the declaration is also refused inside a comment or CDATA; in ordinary text the
    // opening bracket is written as an entity and does not match.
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

XmlDoc parse_xml(std::string_view data) {
    vet_xml(data);
    // libxml2 takes the length as an int, so the size is checked before the cast below could cut
    // it short.
    if (data.size() > static_cast<std::size_t>(INT32_MAX)) refuse_parse("слишком большой");
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) throw std::bad_alloc();
    xmlDoc* doc = xmlCtxtReadMemory(ctxt, data.data(), static_cast<int>(data.size()), nullptr, "UTF-8",
                                    PARSE_OPTIONS);
    bool ok = doc && ctxt->wellFormed;
    // The message belongs to the context and must be copied before the context is freed on the
    // next line.
    std::string message = ctxt->lastError.message ? std::string(utf8::trim(ctxt->lastError.message)) : "";
    xmlFreeParserCtxt(ctxt);
    // Owned before the check, so the tree is released when refuse_parse throws.
    XmlDoc owned(doc);
    if (!ok || !xmlDocGetRootElement(doc)) refuse_parse(message);
    return owned;
}

// Streams the part and builds only one child of the body at a time, so a long document never
// stands in memory as a whole tree. Errors may surface late: each may already have run for earlier
// children when this throws.
void each_body_child(std::string_view data, const std::function<void(const xmlNode*)>& each) {
    vet_xml(data);
    if (data.size() > static_cast<std::size_t>(INT32_MAX)) refuse_parse("слишком большой");
    xmlTextReaderPtr rd = xmlReaderForMemory(data.data(), static_cast<int>(data.size()), nullptr, "UTF-8",
                                             PARSE_OPTIONS);
    if (!rd) throw std::bad_alloc();
    std::unique_ptr<xmlTextReader, void (*)(xmlTextReaderPtr)> guard(rd, xmlFreeTextReader);
    ErrorSink sink;
    xmlTextReaderSetStructuredErrorHandler(rd, on_xml_error, &sink);

    bool in_body = false, body_seen = false, root_seen = false;
    // The reader returns 1 for a node, 0 at the end and -1 on an error, so the loop leaves ret
    // telling how it ended.
    int ret = xmlTextReaderRead(rd);
    while (ret == 1) {
        int depth = xmlTextReaderDepth(rd);
        int type = xmlTextReaderNodeType(rd);
        if (type == XML_READER_TYPE_ELEMENT) {
            if (depth == 0) {
                root_seen = true;
            } else if (depth == 1 && !body_seen && is(xmlTextReaderCurrentNode(rd), ns::W, "body")) {
                body_seen = true;
                // An empty body element sends no end event, so in_body must not be set for it;
                // nothing would clear it again.
                in_body = !xmlTextReaderIsEmptyElement(rd);
            } else if (depth == 2 && in_body) {
                // Reads the whole subtree in. The node belongs to the reader and lasts only until
                // it moves on, so the callback must copy whatever it wants to keep.
                xmlNode* n = xmlTextReaderExpand(rd);
                // Leaves with ret still 1, which the final check treats as a failure.
                if (!n) break;
                each(n);
                // Next steps over the subtree just handled and already stands on the following
                // node; the continue avoids the Read below, which would skip that node.
                ret = xmlTextReaderNext(rd);
                continue;
            } else {
                ret = xmlTextReaderNext(rd);
                continue;
            }
        } else if (type == XML_READER_TYPE_END_ELEMENT && depth == 1 && in_body) {
            in_body = false;
        }
        ret = xmlTextReaderRead(rd);
    }
    // A document without a body is no error here; the callback is simply not called.
    if (ret != 0 || sink.fatal || !root_seen) refuse_parse(sink.first);
}

}  // namespace velkin::docx
