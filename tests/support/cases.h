// Test cases kept as files, one case a file, in sections:
//
//   Free text before the first header says what the case shows.
//   == text
//   # Заголовок
//   == model
//   {"meta":{},"blocks":[{"type":"heading","level":2,"text":"Заголовок"}]}
//
// A header is a line "== <name>" or "== <name> escaped". A section holds the
// bytes between its header line and the line break before the next header
// (or the end of the file, whose final line break is not part of it): a
// blank line before the next header is a final line break of the section.
// Sections are written as visible text; what a reader could not see (a
// carriage return, a tab, white space at the end of a line, control bytes,
// bytes that are not UTF-8, invisible spaces) goes into an escaped section,
// which reads \\ \n \r \t \xHH and \uHHHH. tests/README.md shows the sections
// each suite reads.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace velkin::testing {

struct CaseFile {
    std::string name;                             // the file name without .txt
    std::map<std::string, std::string> sections;  // by section name
    std::string error;                            // why the file cannot be read, empty when it can

    bool has(const std::string& section) const { return sections.count(section) > 0; }
    const std::string& at(const std::string& section) const { return sections.at(section); }
};

// A failing case names its file, not its bytes.
inline void PrintTo(const CaseFile& c, std::ostream* os) { *os << c.name << ".txt"; }

namespace cases_detail {

inline int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Empty when `s` decodes; else what is wrong, and `out` is unusable.
inline std::string unescape(const std::string& s, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        if (++i == s.size()) return "a backslash ends the section";
        char c = s[i];
        if (c == '\\') out += '\\';
        else if (c == 'n') out += '\n';
        else if (c == 'r') out += '\r';
        else if (c == 't') out += '\t';
        else if (c == 'x' || c == 'u') {
            std::size_t digits = c == 'x' ? 2 : 4;
            std::uint32_t v = 0;
            for (std::size_t k = 1; k <= digits; ++k) {
                int d = i + k < s.size() ? hex_digit(s[i + k]) : -1;
                if (d < 0) return std::string("\\") + c + " needs " + std::to_string(digits) + " hex digits";
                v = v * 16 + static_cast<std::uint32_t>(d);
            }
            i += digits;
            if (c == 'x') out += static_cast<char>(v);
            else append_utf8(out, v);
        } else {
            return std::string("unknown escape \\") + c;
        }
    }
    return "";
}

// Length of the UTF-8 sequence at s[i], 0 when it is not one.
inline std::size_t utf8_length_at(const std::string& s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2)) return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((b(i + k) >> 6) != 2) return 0;
    if (n == 3 && c == 0xE0 && b(i + 1) < 0xA0) return 0;
    if (n == 3 && c == 0xED && b(i + 1) >= 0xA0) return 0;
    if (n == 4 && (c > 0xF4 || (c == 0xF0 && b(i + 1) < 0x90) || (c == 0xF4 && b(i + 1) >= 0x90))) return 0;
    return n;
}

// Empty when the file text of a section is visible text as the format asks.
inline std::string visible(const std::string& s) {
    static const std::vector<std::string> invisible = {"\u00a0", "\u2002", "\u2003", "\u200b", "\u2028", "\u2029", "\u3000", "\ufeff"};
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\n') {
            if (i > 0 && s[i - 1] == ' ') return "white space at the end of a line (escape it)";
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7f) return "a control byte (escape it)";
        std::size_t n = utf8_length_at(s, i);
        if (n == 0) return "bytes that are not UTF-8 (escape them)";
        for (const auto& inv : invisible)
            if (s.compare(i, inv.size(), inv) == 0) return "an invisible space (escape it)";
        i += n;
    }
    if (!s.empty() && s.back() == ' ') return "white space at the end of a line (escape it)";
    return "";
}

}  // namespace cases_detail

// Reads one case file; a file that does not follow the format comes back
// with `error` set, so that its test fails saying why.
inline CaseFile read_case(const std::filesystem::path& file) {
    CaseFile c;
    c.name = file.stem().string();
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) {
        c.error = "cannot read " + file.string();
        return c;
    }
    std::string text{std::istreambuf_iterator<char>(in), {}};
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::string name;
    bool escaped = false;
    std::string body;
    bool in_section = false;
    auto close = [&]() -> bool {
        if (!in_section) return true;
        if (std::string why = cases_detail::visible(body); !why.empty()) {
            c.error = "section " + name + ": " + why;
            return false;
        }
        std::string value = body;
        if (escaped) {
            if (std::string why = cases_detail::unescape(body, value); !why.empty()) {
                c.error = "section " + name + ": " + why;
                return false;
            }
        }
        if (!c.sections.emplace(name, value).second) {
            c.error = "section " + name + " twice";
            return false;
        }
        return true;
    };
    std::size_t pos = 0;
    bool first_line_of_section = false;
    while (pos <= text.size()) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        if (line.rfind("== ", 0) == 0) {
            if (!close()) return c;
            std::string head = line.substr(3);
            escaped = head.size() > 8 && head.compare(head.size() - 8, 8, " escaped") == 0;
            name = escaped ? head.substr(0, head.size() - 8) : head;
            if (name.empty() || !std::all_of(name.begin(), name.end(), [](char ch) { return ch >= 'a' && ch <= 'z'; })) {
                c.error = "bad section header: " + line;
                return c;
            }
            body.clear();
            in_section = true;
            first_line_of_section = true;
        } else if (in_section) {
            if (!first_line_of_section) body += '\n';
            body += line;
            first_line_of_section = false;
        }
        pos = eol + 1;
    }
    if (!close()) return c;
    if (c.sections.empty()) c.error = "no sections";
    return c;
}

// Every *.txt file of `folder`, sorted by name.
inline std::vector<CaseFile> read_cases(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().extension() == ".txt") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<CaseFile> out;
    for (const auto& f : files) out.push_back(read_case(f));
    return out;
}

// The name of a case in a test name: letters, digits and underscores.
inline std::string case_test_name(const CaseFile& c) {
    std::string n = c.name;
    for (auto& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n.empty() ? "unnamed" : n;
}

}  // namespace velkin::testing
