// Request targets as the editor's routes compare them: the raw bytes taken
// as UTF-8 (or, when they are not, each byte as Latin-1), the path
// percent-decoded, the query read as a form. Knows nothing of routes.
#include <algorithm>

#include "velkin/editor/target.h"
#include "velkin/util/utf8.h"

namespace velkin::editor {

std::string percent_decode(std::string_view s, bool plus_as_space) {
    std::string bytes;
    bytes.reserve(s.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            bytes += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else if (c == '+' && plus_as_space) {
            bytes += ' ';
        } else {
            bytes += c;
        }
    }
    return utf8::is_valid(bytes) ? bytes : utf8::sanitize(bytes);
}

Target decode_target(std::string_view raw) {
    std::string text;
    if (utf8::is_valid(raw)) {
        text = raw;
    } else {
        for (unsigned char c : raw) utf8::append(text, c);
    }
    Target t;
    auto q = text.find('?');
    t.path = percent_decode(std::string_view(text).substr(0, q), false);
    if (q == std::string::npos) return t;
    std::string_view query = std::string_view(text).substr(q + 1);
    // A fragment never reaches a server from a browser; if one does, it is
    // not part of the query.
    query = query.substr(0, query.find('#'));
    std::size_t start = 0;
    while (start <= query.size()) {
        auto amp = query.find_first_of("&;", start);
        std::string_view pair = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        auto eq = pair.find('=');
        if (eq != std::string_view::npos && eq + 1 < pair.size()) {
            std::string key = percent_decode(pair.substr(0, eq), true);
            std::string value = percent_decode(pair.substr(eq + 1), true);
            auto it = std::find_if(t.query.begin(), t.query.end(), [&](const auto& kv) { return kv.first == key; });
            if (it == t.query.end())
                t.query.push_back({key, {value}});
            else
                it->second.push_back(value);
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return t;
}

json first_values(const Target& t) {
    json q = json::object();
    for (const auto& [key, values] : t.query) q[key] = values.front();
    return q;
}

}  // namespace velkin::editor
