// Positions and limits count characters, not bytes, so that a Cyrillic
// excerpt is as long as a Latin one and a cut never falls inside a character.
#include "velkin/projects/search.h"

#include <algorithm>

#include "velkin/blocks/blocks.h"
#include "velkin/projects/pages.h"
#include "velkin/projects/workspace.h"
#include "velkin/util/regex.h"
#include "velkin/util/utf8.h"

namespace velkin::projects {

namespace {

// Lower-casing maps every character to exactly one character, so the n-th
// character of the lower-cased text is the n-th of the original lower-cased:
// a hit found in the lower-cased bytes is counted in characters and cut from
// the original at the same character positions.
bool has(std::string_view text, std::string_view needle) {
    return utf8::to_lower(text).find(needle) != std::string::npos;
}

std::string_view chars(std::string_view s, std::size_t from, std::size_t to) {
    std::size_t a = utf8::offset_of(s, from);
    std::size_t b = a + utf8::offset_of(s.substr(a), to - from);
    return s.substr(a, b - a);
}

std::string text_of(const velkin::json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "";
    return dump_compact(v);
}

}  // namespace

std::string flatten(std::string_view text) {
    static const Regex link(R"(!?\[([^\]]*)\]\([^)]*\))");
    static const Regex marks(R"([#*`>|]+)");
    static const Regex spaces(R"(\s+)");
    std::string s = link.replace(text, [](const Regex::Match& m) { return m.str(1); });
    s = marks.replace(s, [](const Regex::Match&) { return std::string(" "); });
    s = spaces.replace(s, [](const Regex::Match&) { return std::string(" "); });
    return std::string(utf8::trim(s));
}

velkin::json snippet(std::string_view text, std::string_view needle) {
    std::string low = utf8::to_lower(text);
    std::size_t byte = needle.empty() ? std::string::npos : low.find(needle);
    if (byte == std::string::npos)
        return {{"before", std::string(utf8::prefix(text, SNIPPET_HEAD))}, {"match", ""}, {"after", ""}};
    std::size_t total = utf8::length(text);
    std::size_t at = utf8::length(std::string_view(low).substr(0, byte));
    std::size_t hit_end = at + utf8::length(needle);
    std::size_t start = at > SNIPPET_PAD ? at - SNIPPET_PAD : 0;
    std::size_t end = std::min(total, hit_end + SNIPPET_PAD);
    std::string before = (start > 0 ? "…" : "") + std::string(chars(text, start, at));
    std::string after = std::string(chars(text, hit_end, end)) + (end < total ? "…" : "");
    return {{"before", before}, {"match", std::string(chars(text, at, hit_end))}, {"after", after}};
}

velkin::json search_pages(std::string_view query) {
    std::string needle = utf8::to_lower(utf8::trim(query));
    velkin::json out = velkin::json::array();
    if (utf8::length(needle) < 2) return out;
    fs::path content = P.content();
    struct Hit {
        int rank;
        std::string title;
        velkin::json rec;
    };
    std::vector<Hit> hits;
    for (const auto& sec : read_sections()) {
        if (!sec.is_object()) continue;
        std::string id = sec.contains("id") ? text_of(sec["id"]) : "";
        if (id.empty() || id.find('/') != std::string::npos || id == "." || id == "..") continue;
        std::error_code ec;
        fs::path folder = content / id;
        if (!fs::is_directory(folder, ec)) continue;
        std::vector<fs::path> pages;
        for (const auto& f : fs::directory_iterator(folder, ec))
            if (f.path().extension() == ".md" && f.is_regular_file(ec)) pages.push_back(f.path());
        std::sort(pages.begin(), pages.end());
        std::string icon = sec.contains("icon") ? text_of(sec["icon"]) : "";
        for (const auto& file : pages) {
            auto text = read_page_text(file);
            if (!text) continue;
            auto [meta, body] = blocks::split_front(*text);
            std::string slug = file.stem().string();
            std::string title = meta.contains("title") ? text_of(meta["title"]) : "";
            if (title.empty()) title = slug;
            std::string summary = meta.contains("summary") ? text_of(meta["summary"]) : "";
            std::string flat = flatten(body);
            bool in_summary = has(summary, needle), in_flat = has(flat, needle);
            int rank = has(title, needle) ? 3 : in_summary ? 2 : in_flat ? 1 : 0;
            if (!rank) continue;
            velkin::json rec = {{"section", id},
                                {"sectionTitle", sec.contains("title") ? text_of(sec["title"]) : ""},
                                {"icon", icon.empty() ? "book" : icon},
                                {"slug", slug},
                                {"title", title},
                                {"rank", rank},
                                {"snippet", snippet(in_flat && !in_summary ? flat : summary, needle)}};
            hits.push_back({rank, title, std::move(rec)});
        }
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        if (a.rank != b.rank) return a.rank > b.rank;
        return a.title < b.title;
    });
    for (std::size_t i = 0; i < hits.size() && i < SEARCH_LIMIT; ++i) out.push_back(std::move(hits[i].rec));
    return out;
}

}  // namespace velkin::projects
