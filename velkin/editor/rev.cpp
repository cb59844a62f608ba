// The fingerprint of a page file that lets a save notice that the page changed
// on disk after the writer's window read it.
#include <openssl/evp.h>

#include <stdexcept>

#include "velkin/editor/editor.h"
#include "velkin/editor/internal.h"
#include "velkin/util/files.h"

namespace velkin::editor {

std::string page_rev(const fs::path& path) {
    auto bytes = files::read_if(path);
    return bytes ? bytes_rev(*bytes) : "";
}

std::string bytes_rev(std::string_view bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 недоступен");
    static const char* hex = "0123456789abcdef";
    std::string out;
    // 16 bytes are plenty to tell two versions of one page apart.
    for (unsigned int i = 0; i < n && i < 16; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

}  // namespace velkin::editor
