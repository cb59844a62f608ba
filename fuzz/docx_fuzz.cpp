// Feeds the Word import with mutated input, two ways chosen by the first byte:
// even: the rest is a whole package, as uploaded;
// odd: the rest is the XML parts of a package separated by NUL bytes (body,
//      its relationships, styles, numbering, footnotes, endnotes), packed into
//      a fresh archive, so that mutations reach the XML readers instead of
//      breaking checksums.
// Refusals are expected outcomes; anything else escaping is a fault.
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "velkin/docx/docx.h"

namespace {

const char* const PARTS[] = {"word/document.xml", "word/_rels/document.xml.rels", "word/styles.xml",
                             "word/numbering.xml", "word/footnotes.xml", "word/endnotes.xml"};

std::string pack(std::string_view text) {
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == '\0' && parts.size() < std::size(PARTS)) parts.emplace_back();
        else parts.back() += c;
    }
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* buf = zip_source_buffer_create(nullptr, 0, 0, &err);
    zip_t* z = zip_open_from_source(buf, ZIP_TRUNCATE, &err);
    if (!z) return {};
    zip_source_keep(buf);
    static const std::string picture = "\x89PNG\r\n\x1a\n";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        zip_source_t* s = zip_source_buffer(z, parts[i].data(), parts[i].size(), 0);
        zip_file_add(z, PARTS[i], s, ZIP_FL_OVERWRITE);
    }
    zip_file_add(z, "word/media/image1.png", zip_source_buffer(z, picture.data(), picture.size(), 0), 0);
    std::string out;
    if (zip_close(z) == 0 && zip_source_open(buf) == 0) {
        zip_source_seek(buf, 0, SEEK_END);
        zip_int64_t size = zip_source_tell(buf);
        zip_source_seek(buf, 0, SEEK_SET);
        out.resize(static_cast<std::size_t>(size));
        zip_source_read(buf, out.data(), static_cast<zip_uint64_t>(size));
        zip_source_close(buf);
    } else {
        zip_discard(z);
    }
    zip_source_free(buf);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string blob = data[0] % 2 == 0 ? std::string(rest) : pack(rest);
    int calls = 0;
    velkin::docx::SaveImage save = [&](const std::string& bytes, const std::string& name) -> std::string {
        if (bytes.size() % 7 == 3) throw std::runtime_error("refused");
        return ++calls % 5 == 0 ? std::string() : "img/" + name;
    };
    try {
        auto result = velkin::docx::parse(blob, save, "fuzz.docx");
        (void)velkin::docx::to_json(result).dump();
    } catch (const velkin::docx::BadDocx&) {
    }
    return 0;
}
