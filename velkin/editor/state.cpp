// Process-wide facts of the editor that every route may read: its port and
// address, where the data folders lie, the running version, and the hooks the
// desktop window fills in.
#include <cstdlib>
#include <string>

#include "velkin/editor/editor.h"
#include "velkin/util/files.h"
#include "velkin/util/utf8.h"

namespace velkin::editor {

std::function<std::string(const std::string&)> folder_picker;
std::function<void()> close_window;

int port() {
    // Read once: the address a running editor answers on never changes.
    static const int value = [] {
        const char* text = std::getenv("VELKIN_PORT");
        if (!text || !*text) return DEFAULT_PORT;
        long n = 0;
        for (const char* c = text; *c; ++c) {
            if (*c < '0' || *c > '9' || n > 65535) return DEFAULT_PORT;
            n = n * 10 + (*c - '0');
        }
        return n >= 1 && n <= 65535 ? static_cast<int>(n) : DEFAULT_PORT;
    }();
    return value;
}

std::string url() { return "http://127.0.0.1:" + std::to_string(port()) + "/"; }

std::vector<std::string> own_origins() {
    std::string p = std::to_string(port());
    return {"http://127.0.0.1:" + p, "http://localhost:" + p};
}

fs::path engine() { return files::install_dir() / "velkin"; }
fs::path static_dir() { return engine() / "static"; }

const std::string& version() {
    static const std::string value = [] {
        auto text = files::read_if(files::install_dir() / "VERSION");
        std::string v = text ? std::string(utf8::trim(*text)) : "";
        return v.empty() ? std::string("0.0.0") : v;
    }();
    return value;
}

}  // namespace velkin::editor
