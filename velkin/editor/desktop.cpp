// The toolkit-free half of the desktop shell: the failure page and the rule
// that keeps the window on the editor's own address.
#include "velkin/editor/desktop.h"

#include "velkin/editor/editor.h"
#include "velkin/site/html.h"
#include "velkin/util/utf8.h"

namespace velkin::editor {

namespace {

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// `uri` is `origin` itself or a path, query or fragment under it. A bare
// prefix test would let "http://127.0.0.1:8765@elsewhere/" or
// "http://127.0.0.1:87650/" pass as the editor.
bool under_origin(std::string_view uri, std::string_view origin) {
    if (!starts_with_nocase(uri, origin)) return false;
    if (uri.size() == origin.size()) return true;
    char next = uri[origin.size()];
    return next == '/' || next == '?' || next == '#';
}

}  // namespace

std::string failure_page(std::string_view message) {
    std::string body;
    std::size_t start = 0;
    while (start <= message.size()) {
        auto nl = message.find('\n', start);
        std::string_view line = message.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        line = utf8::trim(line);
        if (!line.empty()) body += "<p>" + site::esc(line) + "</p>\n";
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return "<!doctype html>\n"
           "<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<title>" + site::esc(APP_NAME) + "</title>\n"
           "<style>\n"
           ":root { color-scheme: light dark; }\n"
           "html, body { height: 100%; }\n"
           "body { margin: 0; display: flex; align-items: center; justify-content: center;\n"
           "  font: 15px/1.5 -apple-system, \"Segoe UI\", system-ui, sans-serif; }\n"
           "main { max-width: 30rem; padding: 2rem; text-align: center; }\n"
           "h1 { font-size: 1.1rem; margin: 0 0 1rem; }\n"
           "p { margin: 0 0 0.5rem; opacity: 0.85; }\n"
           "</style>\n</head>\n<body>\n<main>\n"
           "<h1>" + site::esc(std::string(APP_NAME) + " не запустился") + "</h1>\n" +
           body +
           "</main>\n</body>\n</html>\n";
}

Navigation navigation_for(std::string_view uri) {
    for (const auto& origin : own_origins()) {
        if (under_origin(uri, origin)) return Navigation::stay;
        // Pictures and files the front end makes in memory carry its origin.
        if (starts_with_nocase(uri, "blob:") && under_origin(uri.substr(5), origin)) return Navigation::stay;
    }
    // Frames begin on these before the front end fills them.
    if (uri == "about:blank" || uri == "about:srcdoc") return Navigation::stay;
    if (starts_with_nocase(uri, "http://") || starts_with_nocase(uri, "https://") ||
        starts_with_nocase(uri, "mailto:"))
        return Navigation::system_browser;
    return Navigation::refuse;
}

}  // namespace velkin::editor
