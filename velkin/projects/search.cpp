// Positions and limits count characters, not bytes, so that a Cyrillic
// excerpt is as long as a Latin one and a cut never falls inside a character.
#include "velkin/projects/search.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "velkin/blocks/blocks.h"
#include "velkin/projects/pages.h"
#include "velkin/projects/workspace.h"
#include "velkin/util/utf8.h"

namespace velkin::projects {

namespace {

// Lower-casing maps every character to exactly one character, so the n-th
// character of the lower-cased text is the n-th of the original lower-cased:
// a hit found in the lower-cased bytes is counted in characters and cut from
// the original at the same character positions.
bool contains(std::string_view text, std::string_view needle) {
    return ::memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
}

bool has(std::string_view text, std::string_view needle) {
    return contains(utf8::to_lower(text), needle);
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

namespace {

// Appends text to a flattened result: every run of white space and of the
// marks # * ` > | becomes one space, and nothing is put before the first
// character or after the last, which is the trim. Runs continue across
// pieces, as they would in the text that link replacement produces.
template <bool Lower>
class Flat {
  public:
    explicit Flat(std::size_t size) { room(size + size / 8); }

    // Written through a raw pointer into room made beforehand: a page is
    // some thousands of characters and this is the search's inner loop.
    void put(std::string_view s) {
        const auto* p = reinterpret_cast<const unsigned char*>(s.data());
        const std::size_t n = s.size();
        // Each input byte gives at most three output bytes (an invalid byte
        // becomes U+FFFD), plus the one space before it.
        room(len_ + 4 * n + 8);
        char* o = buf_.get();
        std::size_t len = len_;
        bool gap = gap_;
        const char32_t* low = utf8::two_byte_lower_table();
        std::size_t i = 0;
        while (i < n) {
            unsigned b = p[i];
            if (b < 0x80) {
                if (GAP[b]) {
                    gap = true;
                } else {
                    if (gap && len) o[len++] = ' ';
                    gap = false;
                    o[len++] = static_cast<char>(Lower && b >= 'A' && b <= 'Z' ? b + 32 : b);
                }
                ++i;
                continue;
            }
            char32_t c;
            std::size_t from = i;
            if (b >= 0xC2 && b <= 0xDF && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
                c = ((b & 0x1F) << 6) | (p[i + 1] & 0x3F);
                i += 2;
            } else {
                c = utf8::next(s, i);
            }
            // Below U+0800 only U+0085 and U+00A0 are white space; the check
            // keeps Cyrillic text out of the Unicode category lookup.
            if (c < 0x800 ? (c == 0x85 || c == 0xA0) : utf8::is_space(c)) {
                gap = true;
                continue;
            }
            if (gap && len) o[len++] = ' ';
            gap = false;
            if constexpr (Lower) {
                c = c < 0x800 ? low[c] : utf8::lower(c);
                len += encode(c, o + len);
            } else {
                std::memcpy(o + len, p + from, i - from);
                len += i - from;
            }
        }
        len_ = len;
        gap_ = gap;
    }

    std::string take() const { return std::string(buf_.get(), len_); }

  private:
    static constexpr auto GAP = [] {
        std::array<bool, 128> t{};
        for (char c : {'#', '*', '`', '>', '|', ' ', '\t', '\n', '\v', '\f', '\r', '\x1C', '\x1D',
                       '\x1E', '\x1F'})
            t[static_cast<unsigned char>(c)] = true;
        return t;
    }();

    static std::size_t encode(char32_t c, char* o) {
        if (c < 0x80) {
            o[0] = static_cast<char>(c);
            return 1;
        }
        if (c < 0x800) {
            o[0] = static_cast<char>(0xC0 | (c >> 6));
            o[1] = static_cast<char>(0x80 | (c & 0x3F));
            return 2;
        }
        if (c < 0x10000) {
            o[0] = static_cast<char>(0xE0 | (c >> 12));
            o[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            o[2] = static_cast<char>(0x80 | (c & 0x3F));
            return 3;
        }
        o[0] = static_cast<char>(0xF0 | (c >> 18));
        o[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        o[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        o[3] = static_cast<char>(0x80 | (c & 0x3F));
        return 4;
    }

    // Uninitialised room: a std::string would clear what it grows by.
    void room(std::size_t need) {
        if (need <= cap_) return;
        std::size_t cap = std::max(need, 2 * cap_);
        std::unique_ptr<char[]> grown(new char[cap]);
        if (len_) std::memcpy(grown.get(), buf_.get(), len_);
        buf_ = std::move(grown);
        cap_ = cap;
    }

    std::unique_ptr<char[]> buf_;
    std::size_t cap_ = 0;
    std::size_t len_ = 0;
    bool gap_ = false;
};

// A link or image is an optional "!", "[" text without "]" "]", "(" target
// without ")" ")". For a "[" the only candidate "]" is the next one, and for
// its "(" the next ")": both are found once and reused by every "[" before
// them, so a text full of unmatched brackets stays linear.
template <bool Lower>
std::string flatten_as(std::string_view text) {
    constexpr std::size_t NPOS = std::string_view::npos;
    Flat<Lower> flat(text.size());
    std::size_t close = 0;  // the next "]" at or after the position searched from
    bool close_known = false;
    std::size_t paren = 0;  // the next ")" at or after the position searched from
    bool paren_known = false;
    bool no_links = false;   // no "]" or no ")" is left: nothing further is a link
    std::size_t copied = 0;  // text before this has been put
    std::size_t i = 0;
    while (!no_links) {
        i = text.find('[', i);
        if (i == NPOS) break;
        if (!close_known || close < i + 1) {
            close = text.find(']', i + 1);
            close_known = true;
            if (close == NPOS) break;
        }
        if (close + 1 >= text.size() || text[close + 1] != '(') {
            i = i + 1;
            continue;
        }
        if (!paren_known || paren < close + 2) {
            paren = text.find(')', close + 2);
            paren_known = true;
            if (paren == NPOS) {
                no_links = true;
                break;
            }
        }
        std::size_t from = (i > copied && text[i - 1] == '!') ? i - 1 : i;
        flat.put(text.substr(copied, from - copied));
        flat.put(text.substr(i + 1, close - i - 1));
        copied = paren + 1;
        i = paren + 1;
    }
    flat.put(text.substr(copied));
    return flat.take();
}

}  // namespace

std::string flatten(std::string_view text) {
    return flatten_as<false>(text);
}

velkin::json snippet(std::string_view text, std::string_view needle) {
    std::string low = utf8::to_lower(text);
    std::size_t byte = needle.empty() ? std::string::npos : low.find(needle);
    if (byte == std::string::npos)
        return {{"before", std::string(utf8::prefix(text, SNIPPET_HEAD))},
                {"match", ""},
                {"after", ""}};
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
    // The excerpt is cut only for the results returned, so a hit keeps the
    // text its excerpt will come from.
    struct Hit {
        int rank;
        std::string title;
        velkin::json rec;
        std::string excerpt_from;  // the summary, or the body to flatten
        bool from_flat;
    };
    std::vector<Hit> hits;
    for (const auto& sec : read_sections()) {
        if (!sec.is_object()) continue;
        std::string id = sec.contains("id") ? text_of(sec["id"]) : "";
        if (id.empty() || id.find('/') != std::string::npos || id == "." || id == "..") continue;
        std::error_code ec;
        fs::path folder = content / id;
        if (!fs::is_directory(folder, ec)) continue;
        PageFolder pages(folder);
        std::string icon = sec.contains("icon") ? text_of(sec["icon"]) : "";
        std::string section_title = sec.contains("title") ? text_of(sec["title"]) : "";
        for (const auto& name : pages.names()) {
            auto text = pages.text(name);
            if (!text) continue;
            auto [meta, body] = blocks::split_front(*text);
            std::string slug = name.substr(0, name.size() - 3);
            std::string title = meta.contains("title") ? text_of(meta["title"]) : "";
            if (title.empty()) title = slug;
            std::string summary = meta.contains("summary") ? text_of(meta["summary"]) : "";
            std::string flat_low = flatten_as<true>(body);
            bool in_summary = has(summary, needle), in_flat = contains(flat_low, needle);
            int rank = has(title, needle) ? 3 : in_summary ? 2 : in_flat ? 1 : 0;
            if (!rank) continue;
            velkin::json rec = {{"section", id},
                                {"sectionTitle", section_title},
                                {"icon", icon.empty() ? "book" : icon},
                                {"slug", slug},
                                {"title", title},
                                {"rank", rank}};
            // The flat text itself is made again only for the results returned.
            bool from_flat = in_flat && !in_summary;
            hits.push_back({rank, title, std::move(rec),
                            from_flat ? std::move(body) : std::move(summary), from_flat});
        }
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        if (a.rank != b.rank) return a.rank > b.rank;
        return a.title < b.title;
    });
    for (std::size_t i = 0; i < hits.size() && i < SEARCH_LIMIT; ++i) {
        const Hit& h = hits[i];
        hits[i].rec["snippet"] =
            snippet(h.from_flat ? flatten(h.excerpt_from) : h.excerpt_from, needle);
        out.push_back(std::move(hits[i].rec));
    }
    return out;
}

}  // namespace velkin::projects
