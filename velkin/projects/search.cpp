// Positions and limits count characters, not bytes: texts are handled as code
// point sequences so that a Cyrillic excerpt is as long as a Latin one and a
// cut never falls inside a character.
#include "velkin/projects/search.h"

#include <algorithm>

#include "velkin/blocks/blocks.h"
#include "velkin/projects/pages.h"
#include "velkin/projects/workspace.h"
#include "velkin/util/regex.h"
#include "velkin/util/utf8.h"

namespace velkin::projects {

namespace {

std::u32string decode(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) out.push_back(utf8::next(s, i));
    return out;
}

std::string encode(std::u32string_view s) {
    std::string out;
    for (char32_t c : s) utf8::append(out, c);
    return out;
}

// Lower-cased code point by code point, so positions in the lower-cased text
// are positions in the original.
std::u32string lower(std::u32string_view s) {
    std::u32string out(s);
    for (auto& c : out) {
        std::string one = utf8::to_lower(utf8::encode(c));
        std::size_t i = 0;
        c = utf8::next(one, i);
    }
    return out;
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
    std::u32string t = decode(text);
    std::u32string n = decode(needle);
    std::size_t at = n.empty() ? 0 : lower(t).find(n);
    if (n.empty() || at == std::u32string::npos)
        return {{"before", encode(std::u32string_view(t).substr(0, SNIPPET_HEAD))}, {"match", ""}, {"after", ""}};
    std::size_t start = at > SNIPPET_PAD ? at - SNIPPET_PAD : 0;
    std::size_t hit_end = at + n.size();
    std::size_t end = std::min(t.size(), hit_end + SNIPPET_PAD);
    std::string before = (start > 0 ? "…" : "") + encode(std::u32string_view(t).substr(start, at - start));
    std::string after = encode(std::u32string_view(t).substr(hit_end, end - hit_end)) + (end < t.size() ? "…" : "");
    return {{"before", before}, {"match", encode(std::u32string_view(t).substr(at, n.size()))}, {"after", after}};
}

velkin::json search_pages(std::string_view query) {
    std::u32string needle = lower(decode(utf8::trim(query)));
    velkin::json out = velkin::json::array();
    if (needle.size() < 2) return out;
    std::string needle8 = encode(needle);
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
            auto has = [&](const std::string& s) { return lower(decode(s)).find(needle) != std::u32string::npos; };
            bool in_summary = has(summary), in_flat = has(flat);
            int rank = has(title) ? 3 : in_summary ? 2 : in_flat ? 1 : 0;
            if (!rank) continue;
            velkin::json rec = {{"section", id},
                                {"sectionTitle", sec.contains("title") ? text_of(sec["title"]) : ""},
                                {"icon", icon.empty() ? "book" : icon},
                                {"slug", slug},
                                {"title", title},
                                {"rank", rank},
                                {"snippet", snippet(in_flat && !in_summary ? flat : summary, needle8)}};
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
