// Builds small Word packages in memory from XML strings, so that each test
// shows the markup it is about; and a picture store that records its calls.
#pragma once

#include <zip.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "velkin/docx/docx.h"

namespace velkin::docx::testing {

// Builds test packages by pasting strings together. Small helpers give runs, paragraphs and
// properties, which nest into a body; the wrappers around them add the root element of each part;
// Docx::build() collects the parts, and zip_of() turns them into the bytes that parse() takes. No
// helper escapes its arguments, so callers can pass markup and must write & and < as entities
// themselves. The wrappers for the Word parts paste this constant straight after the root
// element's name, so it has to begin with a space. Recorder and describe() serve the other end,
// catching pictures and printing results.
inline const std::string NS =
    R"( xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")"
    R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")"
    R"( xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")"
    R"( xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture")"
    R"( xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing")"
    R"( xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape")"
    R"( xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006")"
    R"( xmlns:cx="http://schemas.microsoft.com/office/drawing/2014/chartex")"
    R"( xmlns:v="urn:schemas-microsoft-com:vml")"
    R"( xmlns:o="urn:schemas-microsoft-com:office:office")";

// Members in name order; `stored` keeps every member uncompressed, so that
// tests can patch sizes at known places.
inline std::string zip_of(const std::map<std::string, std::string>& members, bool stored = false) {
    zip_error_t err;
    zip_error_init(&err);
    // Starts as an empty buffer in memory that libzip writes the archive into; ZIP_TRUNCATE makes
    // it begin a new archive there.
    zip_source_t* buf = zip_source_buffer_create(nullptr, 0, 0, &err);
    zip_t* z = zip_open_from_source(buf, ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("zip_open_from_source");
    // Closing the archive gives up its hold on the buffer. This extra reference keeps the buffer
    // alive so that the finished bytes can be read back below.
    zip_source_keep(buf);
    for (const auto& [name, data] : members) {
        // The last argument 0 leaves ownership with `members`, and libzip does not copy the data.
        // The strings must stay unchanged until zip_close(), which is when they are read.
        zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
        zip_int64_t idx = zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE);
        if (idx < 0) throw std::runtime_error("zip_file_add");
        // The cast is sound because negative indexes have thrown above. The last 0 asks for the
        // default compression level.
        zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    }
    // The members are compressed and written here, not when they are added, so errors in that work
    // come out at this point.
    if (zip_close(z) != 0) throw std::runtime_error("zip_close");
    zip_source_open(buf);
    // Going to the end and asking for the position gives the archive's size; the second seek goes
    // back for the read.
    zip_source_seek(buf, 0, SEEK_END);
    zip_int64_t size = zip_source_tell(buf);
    zip_source_seek(buf, 0, SEEK_SET);
    std::string out(static_cast<std::size_t>(size), '\0');
    zip_source_read(buf, out.data(), static_cast<zip_uint64_t>(size));
    zip_source_close(buf);
    zip_source_free(buf);
    return out;
}

// document.xml around a body's inner markup.
inline std::string document(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document" + NS + "><w:body>" + body +
           "</w:body></w:document>";
}

// Serves both for the package's own relationships and for those of a single part; only the member
// name it is stored under differs.
inline std::string rels(const std::string& inner) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
           inner + "</Relationships>";
}

// `type` is only the last piece of the type's URI. It comes after `mode`, so naming a type means
// passing a mode first: rel("rId1", "xl/workbook.xml", "", "officeDocument"). An empty mode leaves
// TargetMode out, which makes the target a part inside the package.
inline std::string rel(const std::string& id, const std::string& target, const std::string& mode = "",
                       const std::string& type = "image") {
    return "<Relationship Id=\"" + id + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" +
           type + "\" Target=\"" + target + "\"" + (mode.empty() ? "" : " TargetMode=\"" + mode + "\"") + "/>";
}

// There is no XML declaration here, so the part counts as UTF-8 by default.
inline std::string styles_xml(const std::string& inner) {
    return "<w:styles" + NS + ">" + inner + "</w:styles>";
}

// A paragraph style: id, name, and extra markup inside the style element.
inline std::string pstyle(const std::string& id, const std::string& name, const std::string& extra = "") {
    return "<w:style w:type=\"paragraph\" w:styleId=\"" + id + "\"><w:name w:val=\"" + name + "\"/>" + extra +
           "</w:style>";
}

inline std::string numbering_xml(const std::string& inner) {
    return "<w:numbering" + NS + ">" + inner + "</w:numbering>";
}

// abstractNum `abs` with one format per level from 0, and num `id` → `abs`.
inline std::string numdef(const std::string& id, const std::string& abs, const std::vector<std::string>& formats) {
    std::string s = "<w:abstractNum w:abstractNumId=\"" + abs + "\">";
    // The index is the level: {"decimal", "bullet"} makes level 0 decimal and level 1 a bullet.
    // Levels beyond the list stay undefined, which the numbering test makes use of.
    for (std::size_t i = 0; i < formats.size(); ++i)
        s += "<w:lvl w:ilvl=\"" + std::to_string(i) + "\"><w:numFmt w:val=\"" + formats[i] + "\"/></w:lvl>";
    s += "</w:abstractNum><w:num w:numId=\"" + id + "\"><w:abstractNumId w:val=\"" + abs + "\"/></w:num>";
    return s;
}

inline std::string p(const std::string& runs, const std::string& ppr = "") {
    // Paragraph properties have to come before the runs, and are left out altogether when none are
    // given.
    return "<w:p>" + (ppr.empty() ? "" : "<w:pPr>" + ppr + "</w:pPr>") + runs + "</w:p>";
}
inline std::string r(const std::string& text, const std::string& rpr = "") {
    // Without xml:space="preserve" blanks at the ends of the text could be dropped, and tests of
    // spacing would mean nothing.
    return "<w:r>" + (rpr.empty() ? "" : "<w:rPr>" + rpr + "</w:rPr>") + "<w:t xml:space=\"preserve\">" + text +
           "</w:t></w:r>";
}
// Gives a property for the `ppr` argument of p(), as numpr() does; the two can be joined into one
// string.
inline std::string styled(const std::string& style) { return "<w:pStyle w:val=\"" + style + "\"/>"; }
inline std::string numpr(const std::string& id, int level) {
    return "<w:numPr><w:ilvl w:val=\"" + std::to_string(level) + "\"/><w:numId w:val=\"" + id + "\"/></w:numPr>";
}
// An inline DrawingML picture pointing at relationship `rid`.
inline std::string drawing(const std::string& rid, const std::string& descr = "") {
    // The result is a whole run and belongs inside p(). Every picture gets the same id and name,
    // so only `rid` and `descr` tell two of them apart.
    return "<w:r><w:drawing><wp:inline><wp:docPr id=\"1\" name=\"Рисунок 1\"" +
           (descr.empty() ? std::string() : " descr=\"" + descr + "\"") +
           "/><a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed=\"" + rid +
           "\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
}

// A package: the body plus optional parts. Images named in `media` are
// added under word/media/ with relationships rId<name>.
struct Docx {
    // Inner markup only, without the root element, as for styles, numbering and the notes below.
    // Those others are left out of the package when empty, while the document part is written even
    // for an empty body.
    std::string body;
    std::string styles;
    std::string numbering;
    std::string footnotes;
    std::string endnotes;
    std::string core_title;
    // Ready Relationship elements, as rel() makes them, placed ahead of those for `media`.
    std::string extra_rels;
    std::map<std::string, std::string> media;   // file name → bytes
    std::map<std::string, std::string> parts;   // further members, raw

    std::string build() const {
        // Starting from `parts` lets a test replace a generated part: emplace() below leaves a
        // name that is already there alone. No content types or package relationships are added
        // unless `parts` brings them, so such packages import only because the reader finds
        // word/document.xml by its usual name.
        std::map<std::string, std::string> m = parts;
        m.emplace("word/document.xml", document(body));
        std::string rs = extra_rels;
        for (const auto& [name, bytes] : media) {
            // Plain assignment, so here `media` wins over an entry of the same name in `parts`.
            m["word/media/" + name] = bytes;
            // The file "big.png" gets the id "rIdbig.png", which is what drawing() must be given.
            // The target is relative to the word/ folder.
            rs += rel("rId" + name, "media/" + name);
        }
        m.emplace("word/_rels/document.xml.rels", rels(rs));
        if (!styles.empty()) m.emplace("word/styles.xml", styles_xml(styles));
        if (!numbering.empty()) m.emplace("word/numbering.xml", numbering_xml(numbering));
        if (!footnotes.empty()) m.emplace("word/footnotes.xml", "<w:footnotes" + NS + ">" + footnotes + "</w:footnotes>");
        if (!endnotes.empty()) m.emplace("word/endnotes.xml", "<w:endnotes" + NS + ">" + endnotes + "</w:endnotes>");
        if (!core_title.empty())
            m.emplace("docProps/core.xml",
                      "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
                      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>" + core_title +
                          "</dc:title></cp:coreProperties>");
        return zip_of(m);
    }
};

// Stores nothing; answers "img/{name}" and remembers what it was given.
struct Recorder {
    // Keeps the length and not the bytes, which is enough to see that a picture arrived whole.
    struct Call {
        std::string name;
        std::size_t size;
    };
    std::vector<Call> calls;
    std::string refuse;  // when set, every call throws with this text

    // The callback holds a pointer to this object, so the Recorder must outlive its last call.
    // `refuse` is read at each call and can be set after the callback was handed out.
    SaveImage callback() {
        return [this](const std::string& bytes, const std::string& name) -> std::string {
            // Comes before the recording, so a refused picture does not show up in `calls`.
            if (!refuse.empty()) throw std::runtime_error(refuse);
            calls.push_back({name, bytes.size()});
            return "img/" + name;
        };
    }
};

// A compact, readable account of a result: what golden files pin and what
// failure messages print.
inline std::string describe(const Result& res) {
    std::string out = "title: " + res.title + "\nimages: " + std::to_string(res.images) + "\n";
    for (const auto& page : res.pages) {
        out += "page: " + page.title + "\n";
        // Only headings print their text; other blocks give a type and at most some measures.
        // Golden files thus pin the structure, and wording has to be checked in a test of its own.
        for (const auto& b : page.blocks) {
            out += "  " + std::string(blocks::block_type_name(b.type));
            switch (b.type) {
                case blocks::BlockType::heading:
                    out += " " + std::to_string(b.level) + ": " + b.text;
                    break;
                case blocks::BlockType::list:
                    out += std::string(b.ordered ? " ordered" : " bulleted") + " ×" + std::to_string(b.items.size());
                    break;
                case blocks::BlockType::table:
                    // The header row is kept apart from `rows` and is added back: three header
                    // cells and one row print as 2×3.
                    out += " " + std::to_string(b.rows.size() + 1) + "×" + std::to_string(b.head.size());
                    break;
                case blocks::BlockType::figure:
                    out += " ×" + std::to_string(b.images.size());
                    break;
                case blocks::BlockType::code: {
                    // Newlines stand between lines, so there is one line more than there are
                    // newlines: "a\nb" counts 2, and empty text counts 1.
                    std::size_t lines = 1;
                    for (char c : b.text) lines += c == '\n';
                    out += " " + std::to_string(lines) + " lines";
                    break;
                }
                default:
                    break;
            }
            out += "\n";
        }
    }
    for (const auto& c : res.troubles) {
        out += "trouble: " + c.kind + " ×" + std::to_string(c.count);
        // There can be fewer names than the count, since Trouble stops at five names and goes on
        // counting.
        for (const auto& w : c.who) out += " | " + w;
        out += "\n";
    }
    return out;
}

}  // namespace velkin::docx::testing
