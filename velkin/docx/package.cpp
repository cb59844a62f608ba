// The package layer of the Word import: the zip archive and its size checks,
// part names and relationships, the import report, and the construction of a
// reader (main part, relationships, styles, numbering, notes, title); not the
// XML (xml.cpp), the tables (styles.cpp), runs or body (runs.cpp, body.cpp).
#include <algorithm>

#include "velkin/docx/reader.h"
#include "velkin/util/utf8.h"

namespace velkin::docx {

namespace {

// Thrown by open_zip when the bytes start with OLE_SIGN, before libzip is tried, so that the user
// is told how to convert the file and not merely that it is no Word document.
const char* const OLD_DOC =
    "Это документ Word старого образца (.doc) или защищённый паролем. Откройте его в Word и сохраните как .docx";
const char* const NOT_WORD = "Это не документ Word: внутри файла не оказалось документа";

// rel_part appends a short type to this prefix, so "styles" is looked up as the full address
// ending in "/relationships/styles".
const char* const REL_TYPES = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
// Strict Open XML names the same relationships under its own address.
const char* const REL_TYPES_STRICT = "http://purl.oclc.org/ooxml/officeDocument/relationships/";
const char* const CORE_TYPE = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";

// Words a libzip error code for failures that read_member detects itself, where no archive or file
// handle carries an error. The text is copied into a std::string before zip_error_fini, because
// the pointer from zip_error_strerror belongs to `e`.
std::string zip_message(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return text;
}

}  // namespace

// ---------------------------------------------------------------- package

Zip open_zip(std::string_view blob) {
    // substr clamps to the length of the blob, so input shorter than the signature, even empty,
    // compares unequal and goes on to libzip.
    if (blob.substr(0, OLE_SIGN.size()) == OLE_SIGN) throw BadDocx(OLD_DOC);
    zip_error_t err;
    zip_error_init(&err);
    // The 0 leaves ownership with the caller: libzip neither copies nor frees the buffer, and
    // later reads go straight to `blob`.
    zip_source_t* src = zip_source_buffer_create(blob.data(), blob.size(), 0, &err);
    if (!src) {
        zip_error_fini(&err);
        throw BadDocx(NOT_WORD);
    }
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
    zip_error_fini(&err);
    if (!z) {
        // Only a successful open hands the source to the archive. After a failure it is still ours
        // and would leak without this call.
        zip_source_free(src);
        throw BadDocx(NOT_WORD);
    }
    return Zip(z);
}

// Joins the target to the source's folder, or takes it from the package root when it starts with a
// slash, then folds the segments. The result has no leading slash, as archive member names need:
// "word/document.xml" with "../media/a.png" joins to "word/../media/a.png" and gives
// "media/a.png".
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
    // `<=` lets the last segment through: for "a/b" the passes start at 0 and 2, then i becomes 4
    // and the loop ends. An empty string makes one pass with an empty segment, which is dropped.
    while (i <= joined.size()) {
        std::size_t j = joined.find('/', i);
        if (j == std::string::npos) j = joined.size();
        std::string seg = joined.substr(i, j - i);
        if (seg == "..") {
            // A ".." above the root is ignored, so the result can't climb out of the package.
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
    // Complaints of one kind share one entry, kept in order of first appearance; the note of the
    // first is the one that stays.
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
    // The count covers every call, while `who` holds distinct names up to LIMIT, so the count may
    // exceed the length of the list.
    ++c.count;
    if (!who.empty() && c.who.size() < LIMIT && std::find(c.who.begin(), c.who.end(), who) == c.who.end())
        c.who.push_back(who);
}

json to_json(const Complaint& c) {
    return json{{"kind", c.kind}, {"note", c.note}, {"count", c.count}, {"who", c.who}};
}

// ---------------------------------------------------------------- reader

Reader::Reader(std::string_view blob, SaveImage save) : zip(open_zip(blob)), save_image(std::move(save)) {
    // The order matters: the relationships file is found from the name of the main part, and the
    // styles, numbering and notes are found through `rels`. For "word/document.xml" the file is
    // "word/_rels/document.xml.rels".
    main = find_main();
    auto slash = main.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : main.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? main : main.substr(slash + 1);
    rels = read_rels(folder + "_rels/" + name + ".rels");
    styles = Styles(part(rel_part(rels, main, "styles", STYLES)));
    numbering = Numbering(part(rel_part(rels, main, "numbering", NUMBERING)));
    read_notes();
}

std::optional<std::string> Reader::part(const std::string& name) { return read_member(zip.get(), name, trouble); }

std::optional<std::string> read_member(zip_t* zip, const std::string& name, Trouble& trouble) {
    // A missing member is no complaint, since many parts are optional; callers see only nullopt.
    zip_int64_t idx = zip_name_locate(zip, name.c_str(), 0);
    if (idx < 0) return std::nullopt;
    auto broken = [&](const std::string& why) -> std::optional<std::string> {
        trouble.add("size", "Кусок документа не прочитать: " + why, name);
        return std::nullopt;
    };
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(idx), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        return broken(zip_strerror(zip));
    // The declared size is checked before the buffer is allocated, so an oversized part costs no
    // memory. The division drops the remainder: 70000000 bytes are reported as 66.
    if (st.size > MAX_PART) {
        trouble.add("size",
                    "Кусок документа не прочитан: в разжатом виде он " + std::to_string(st.size / 1048576) + " МБ",
                    name);
        return std::nullopt;
    }
    if (st.size == 0) return std::nullopt;
    zip_file_t* f = zip_fopen_index(zip, static_cast<zip_uint64_t>(idx), 0);
    if (!f) return broken(zip_strerror(zip));
    // Closes the member on every return below, the failing ones included.
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closer(f, zip_fclose);
    std::string data(st.size, '\0');
    zip_uint64_t got = 0;
    // zip_fread may deliver less than asked, so reading goes on until the declared size is
    // reached; a 0 before that means the data ended early.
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
    // A missing relationships part gives an empty map, which sends rel_part to its fallback names.
    if (!data) return out;
    XmlDoc doc = parse_xml(*data);
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    for (const xmlNode* r = root->children; r; r = r->next) {
        if (!is(r, ns::PR, "Relationship")) continue;
        Rel rel;
        rel.target = attr_or_empty(r, nullptr, "Target");
        rel.mode = attr(r, nullptr, "TargetMode").value_or("Internal");
        rel.type = attr_or_empty(r, nullptr, "Type");
        // A repeated Id overwrites the earlier entry.
        out[attr_or_empty(r, nullptr, "Id")] = std::move(rel);
    }
    return out;
}

std::string Reader::rel_part(const Rels& from, const std::string& source, std::string_view type,
                             std::string_view fallback) {
    // The map runs in string order of the ids, so "rId10" is tried before "rId2". The first
    // internal target that exists in the archive wins; the fallback is returned unchecked, and
    // part() then answers nullopt if it is absent.
    for (const auto& [id, rel] : from) {
        if (rel.mode == "External" || rel.target.empty()) continue;
        if (rel.type != std::string(REL_TYPES) + std::string(type) &&
            rel.type != std::string(REL_TYPES_STRICT) + std::string(type))
            continue;
        std::string name = resolve_part(source, rel.target);
        if (zip_name_locate(zip.get(), name.c_str(), 0) >= 0) return name;
    }
    return std::string(fallback);
}

// The main part is what the package relationships name; an editor may call
// it other than word/document.xml. A name other than that must be declared a
// Word document in the content types, or a spreadsheet would pass for one.
std::string Reader::find_main() {
    // Kept in a member because title() looks up the core properties in it later.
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
                // Part names in the content types start with a slash, ours don't; letter case is
                // ignored.
                if (utf8::to_lower(part_name) != utf8::to_lower("/" + named)) continue;
                std::string type = attr_or_empty(o, nullptr, "ContentType");
                if (type.find("wordprocessingml") != std::string::npos ||
                    type.find("ms-word") != std::string::npos)
                    return named;
            }
        }
    }
    // Also reached when the named part was not declared a Word document: the usual name may still
    // be present.
    if (zip_name_locate(zip.get(), std::string(DOCUMENT).c_str(), 0) >= 0) return std::string(DOCUMENT);
    throw BadDocx(NOT_WORD);
}

void Reader::read_notes() {
    static const std::pair<const char*, std::string_view> NOTE_PARTS[] = {
        {"footnote", "word/footnotes.xml"}, {"endnote", "word/endnotes.xml"}};
    for (const auto& [kind, fixed] : NOTE_PARTS) {
        auto data = part(rel_part(rels, main, std::string(kind) + "s", fixed));
        if (!data) continue;
        // `notes` holds bare pointers into this tree, so the document must live as long as the
        // reader. Growth of the vector moves only the owning pointers, not the nodes.
        note_docs_.push_back(parse_xml(*data));
        const xmlNode* root = xmlDocGetRootElement(note_docs_.back().get());
        for (const xmlNode* n = root->children; n; n = n->next) {
            if (!is(n, ns::W, kind)) continue;
            auto type = attr(n, ns::W, "type");
            // Separators are the rules drawn above notes, not notes. An ordinary note usually has
            // no type, and an empty optional equals neither string.
            if (type == "separator" || type == "continuationSeparator") continue;
            // The kind is part of the key because footnotes and endnotes are numbered separately:
            // "footnote:2" and "endnote:2" can both exist.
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
        // Only the first matching relationship counts; if its target is absent, the name stays
        // CORE.
        break;
    }
    auto data = part(name);
    if (!data) return {};
    XmlDoc doc = parse_xml(*data);
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    const xmlNode* t = child(root, ns::DC, "title");
    if (!t) return {};
    return collapse(content_of(t));
}

}  // namespace velkin::docx
