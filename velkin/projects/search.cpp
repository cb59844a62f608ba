// Positions and limits count characters, not bytes, so that a Cyrillic
// excerpt is as long as a Latin one and a cut never falls inside a character.
#include "velkin/projects/search.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "velkin/blocks/blocks.h"
#include "velkin/projects/kept_pages.h"
#include "velkin/projects/pages.h"
#include "velkin/projects/word_forms.h"
#include "velkin/projects/workspace.h"
#include "velkin/util/parallel.h"
#include "velkin/util/utf8.h"

namespace velkin::projects {

namespace {

bool contains(std::string_view text, std::string_view needle) {
    return utf8::contains(text, needle);
}

// Lower-casing maps every character to exactly one character, so the n-th
// character of the lower-cased text is the n-th of the original lower-cased:
// a hit found in the lower-cased bytes is counted in characters and cut from
// the original at the same character positions.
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

// Appends text to a flattened result: every run of white space and of the
// marks # * ` > | becomes one space, and nothing is put before the first
// character or after the last, which is the trim. Runs continue across
// pieces, as they would in the text that link replacement produces.
template <bool Lower>
class Flat {
  public:
    // With a needle, putting stops as soon as the flat text holds it.
    explicit Flat(std::size_t size, std::string_view needle = {}) : needle_(needle) {
        room(size + size / 8);
    }

    bool found() const { return found_; }
    std::string take() const { return std::string(buf_.get(), len_); }

    // A page is put a couple of kilobytes at a time when a needle is given,
    // so that a page holding it early is not flattened to its end. Pieces
    // are cut before a character's first byte; the gap state carries over.
    void put(std::string_view s) {
        if (needle_.empty()) return piece(s);
        constexpr std::size_t CHUNK = 2048;
        while (!s.empty() && !found_) {
            std::size_t cut = std::min(s.size(), CHUNK);
            while (cut < s.size() && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) ++cut;
            piece(s.substr(0, cut));
            s.remove_prefix(cut);
            // A hit may begin in what was put before: look back by the needle's length.
            std::size_t from = checked_ + 1 >= needle_.size() ? checked_ + 1 - needle_.size() : 0;
            found_ =
                utf8::contains(std::string_view(buf_.get() + from, len_ - from), needle_);
            checked_ = len_;
        }
    }

  private:
    // Written through a raw pointer into room made beforehand: a page is
    // some thousands of characters and this is the search's inner loop.
    void piece(std::string_view s) {
        const auto* p = reinterpret_cast<const unsigned char*>(s.data());
        const std::size_t n = s.size();
        // Each input byte gives at most three output bytes (an invalid byte
        // becomes U+FFFD), plus the one space before it, plus the spare
        // bytes a table entry writes past its length.
        room(len_ + 4 * n + 8);
        char* o = buf_.get();
        std::size_t len = len_;
        bool gap = gap_;
        const Table& t = table();
        std::size_t i = 0;
        while (i < n) {
            unsigned b = p[i];
            std::uint32_t e;
            if (b < 0x80) {
                e = t.ascii[b];
                ++i;
            } else if (b >= 0xC2 && b <= 0xDF && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
                e = t.two[((b & 0x1F) << 6) | (p[i + 1] & 0x3F)];
                i += 2;
            } else {
                // Rare: three- and four-byte characters and invalid bytes.
                // Kept out of line so that the position stays in a register.
                std::size_t from = i;
                std::size_t moved = Flat::other(s, i);
                i = moved / 2;
                if (moved & 1) {
                    if (gap && len) o[len++] = ' ';
                    gap = false;
                    len += Flat::copy_other(s.substr(from, i - from), o + len);
                    continue;
                }
                e = 0;
            }
            if (e == 0) {
                gap = true;
                continue;
            }
            if (gap && len) o[len++] = ' ';
            gap = false;
            std::memcpy(o + len, &e, 4);  // the output bytes, then the length byte and spares
            len += e >> 24;
        }
        len_ = len;
        gap_ = gap;
    }

    // What each ASCII character and each two-byte character becomes: its
    // UTF-8 bytes (lower-cased when Lower) in the low bytes, in memory order,
    // and their number in the top byte; 0 for white space and the marks.
    struct Table {
        std::array<std::uint32_t, 128> ascii{};
        std::array<std::uint32_t, 0x800> two{};
    };

    static_assert(std::endian::native == std::endian::little,
                  "table entries are written in memory order");

    // The position past the character at s[i], times two, plus one when the
    // character is not white space: one value, so nothing of the caller's
    // loop has to live in memory.
    [[gnu::noinline]] static std::size_t other(std::string_view s, std::size_t i) {
        bool text = !utf8::is_space(utf8::next(s, i));
        return i * 2 + text;
    }

    // Writes one character that is neither ASCII nor two bytes long.
    [[gnu::noinline]] static std::size_t copy_other(std::string_view ch, char* o) {
        if constexpr (Lower) {
            std::size_t i = 0;
            return encode(utf8::lower(utf8::next(ch, i)), o);
        } else {
            std::memcpy(o, ch.data(), ch.size());
            return ch.size();
        }
    }

    static std::uint32_t entry(char32_t c) {
        char bytes[4] = {};
        std::size_t n = encode(c, bytes);
        std::uint32_t e = 0;
        std::memcpy(&e, bytes, 3);
        return e | (static_cast<std::uint32_t>(n) << 24);
    }

    static const Table& table() {
        static const Table t = [] {
            Table t;
            for (char32_t c = 0; c < 0x80; ++c) {
                bool gap =
                    c == '#' || c == '*' || c == '`' || c == '>' || c == '|' || utf8::is_space(c);
                t.ascii[c] = gap ? 0 : entry(Lower ? utf8::lower(c) : c);
            }
            for (char32_t c = 0x80; c < 0x800; ++c)
                t.two[c] = utf8::is_space(c) ? 0 : entry(Lower ? utf8::lower(c) : c);
            return t;
        }();
        return t;
    }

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

    std::string_view needle_;
    bool found_ = false;
    std::size_t checked_ = 0;  // output before this holds no hit
    std::unique_ptr<char[]> buf_;
    std::size_t cap_ = 0;
    std::size_t len_ = 0;
    bool gap_ = false;
};

// A link or image is an optional "!", "[" text without "]" "]", "(" target
// without ")" ")". For a "[" the only candidate "]" is the next one, and for
// its "(" the next ")": both are found once and reused by every "[" before
// them, so a text full of unmatched brackets stays linear.
template <class Sink>
void flatten_into(std::string_view text, Sink& flat) {
    constexpr std::size_t NPOS = std::string_view::npos;
    std::size_t close = 0;  // the next "]" at or after the position searched from
    bool close_known = false;
    std::size_t paren = 0;  // the next ")" at or after the position searched from
    bool paren_known = false;
    bool no_links = false;   // no "]" or no ")" is left: nothing further is a link
    std::size_t copied = 0;  // text before this has been put
    std::size_t i = 0;
    while (!no_links && !flat.found()) {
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
}

std::string flat_text(std::string_view text) {
    Flat<false> flat(text.size());
    flatten_into(text, flat);
    return flat.take();
}

// The text with its links and images replaced by their bracketed text: the
// first step of flattening alone.
struct Unlinked {
    std::string out;
    void put(std::string_view s) { out.append(s); }
    bool found() const { return false; }
};

// Every code point whose lower case is c (c itself among them when it is its
// own lower case): the forms a letter of the needle can take in a page.
std::vector<char32_t> cased_forms(char32_t c) {
    // Only the letters that are not their own lower case are kept (a few thousand).
    static const auto others = [] {
        std::unordered_map<char32_t, std::vector<char32_t>> m;
        for (char32_t x = 0; x <= 0x10FFFF; ++x) {
            if (x >= 0xD800 && x <= 0xDFFF) continue;
            if (char32_t l = utf8::lower(x); l != x) m[l].push_back(x);
        }
        return m;
    }();
    auto it = others.find(c);
    std::vector<char32_t> out;
    out.reserve(1 + (it != others.end() ? it->second.size() : 0));
    if (utf8::lower(c) == c) out.push_back(c);
    if (it != others.end())
        for (char32_t x : it->second) out.push_back(x);
    return out;
}

// A needle of one word: no white space, none of the marks flattening turns
// into spaces, and no U+FFFD (which an invalid byte also reads as). Such a
// word lies in the lower-cased flat text exactly when it lies in the
// lower-cased text with links taken out, because flattening past that
// step only touches runs of white space and marks. That is looked for
// without lower-casing the page: every place where the word's first letter
// stands in any of its cased forms is checked letter by letter.
class Word {
  public:
    explicit Word(std::string_view needle) {
        for (std::size_t i = 0; i < needle.size();) {
            char32_t c = utf8::next(needle, i);
            if (utf8::is_space(c) || c == '#' || c == '*' || c == '`' || c == '>' || c == '|' ||
                c == utf8::REPLACEMENT)
                return;
            chars_.push_back(c);
        }
        if (chars_.empty()) return;
        for (char32_t f : cased_forms(chars_[0])) firsts_.push_back(utf8::encode(f));
        usable_ = !firsts_.empty();
    }

    bool usable() const { return usable_; }

    bool in(std::string_view body) const {
        Unlinked text;
        flatten_into(body, text);
        std::string_view t = text.out;
        // The places of every form of the first letter are taken in text
        // order, so that a word met early ends the look early whatever its case.
        std::vector<std::size_t> next(firsts_.size());
        for (std::size_t f = 0; f < firsts_.size(); ++f) next[f] = find(t, firsts_[f], 0);
        for (;;) {
            std::size_t f = std::min_element(next.begin(), next.end()) - next.begin();
            std::size_t pos = next[f];
            if (pos == std::string_view::npos) return false;
            if (matches_at(t, pos)) return true;
            next[f] = find(t, firsts_[f], pos + 1);
        }
    }

  private:
    // Where `what` (one letter's UTF-8) next stands from `from` on. The scan
    // is for its last byte: in Cyrillic text every other byte is a lead
    // byte 0xD0 or 0xD1, so the first byte would stop it at every letter.
    static std::size_t find(std::string_view t, const std::string& what, std::size_t from) {
        const std::size_t k = what.size() - 1;
        for (std::size_t at = from + k; at < t.size();) {
            const void* hit = std::memchr(t.data() + at, what[k], t.size() - at);
            if (!hit) break;
            std::size_t end = static_cast<std::size_t>(static_cast<const char*>(hit) - t.data());
            if (std::memcmp(t.data() + end - k, what.data(), k) == 0) return end - k;
            at = end + 1;
        }
        return std::string_view::npos;
    }

    bool matches_at(std::string_view t, std::size_t i) const {
        for (char32_t w : chars_) {
            if (i >= t.size() || utf8::lower(utf8::next(t, i)) != w) return false;
        }
        return true;
    }

    std::vector<char32_t> chars_;
    std::vector<std::string> firsts_;
    bool usable_ = false;
};

// Whether the lower-cased flat text of `text` holds the needle, stopping at the first hit.
bool flat_has(std::string_view text, std::string_view needle) {
    Flat<true> flat(text.size(), needle);
    flatten_into(text, flat);
    return flat.found();
}

// A text that `make` makes from a kept page's body, made once and kept
// until the page changes.
template <class Make>
std::shared_ptr<const std::string> kept_text(const PageFolder& pages, const std::string& name, kept::Text which,
                                             Make make) {
    kept::Shelf* shelf = pages.shelf();
    if (auto known = shelf->search_text(name, which)) return known;
    std::uint64_t since = kept::generation();
    auto raw = pages.bytes(name);
    if (!raw) return nullptr;
    auto made = std::make_shared<const std::string>(make(std::string_view(*raw).substr(front_length(*raw))));
    shelf->keep_search_text(name, made, since, which);
    return made;
}

// The lower-cased flat text of a kept page's body: what flat_has and Word
// look for the needle in.
std::shared_ptr<const std::string> kept_search_text(const PageFolder& pages, const std::string& name) {
    return kept_text(pages, name, kept::Text::search, [](std::string_view body) {
        Flat<true> flat(body.size());
        flatten_into(body, flat);
        return flat.take();
    });
}

// Whether the kept text holds the needle: the C library's substring search,
// which steps over Cyrillic text, where every other byte is the same lead
// byte, several times faster than a search keyed on single bytes.
bool in_kept(std::string_view text, std::string_view needle) {
#ifdef __GLIBC__
    return ::memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
#else
    return contains(text, needle);
#endif
}

}  // namespace

std::string flatten(std::string_view text) {
    return flat_text(text);
}

velkin::json snippet(std::string_view text, std::string_view needle) {
    std::string low = utf8::to_lower(text);
    std::size_t byte = needle.empty() ? std::string::npos : low.find(needle);
    if (byte == std::string::npos)
        return {{"before", std::string(utf8::prefix(text, SNIPPET_HEAD))},
                {"match", ""},
                {"after", ""}};
    std::size_t at = utf8::length(std::string_view(low).substr(0, byte));
    return snippet_at(text, at, at + utf8::length(needle));
}

velkin::json snippet_at(std::string_view text, std::size_t at, std::size_t hit_end) {
    std::size_t total = utf8::length(text);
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
    const Word word(needle);
    const WordForms forms(query);
    // A page can hold a form of a query word only where the word's start
    // stands; that is looked for as the text typed is, without lower-casing
    // the page. A start with е is left to the full look (the page may write ё).
    std::vector<std::pair<std::string, Word>> form_starts;
    for (const std::string& s : forms.word_starts())
        if (s.find("е") == std::string::npos) form_starts.emplace_back(s, Word(s));
    fs::path content = P.content();
    // The excerpt is cut only for the results returned, so a hit keeps the
    // text its excerpt will come from.
    struct Hit {
        int rank;
        std::string title;
        std::string summary;
        bool from_flat;  // the excerpt comes from the flat text, not the summary
        std::size_t file;
        bool form = false;  // found by word form only, not by the text typed
    };
    struct Section {
        std::string id, title, icon;
        std::unique_ptr<PageFolder> pages;
    };
    std::vector<Section> sections;
    std::vector<std::pair<std::size_t, std::size_t>> files;  // section, page
    for (const auto& sec : read_sections()) {
        if (!sec.is_object()) continue;
        std::string id = sec.contains("id") ? text_of(sec["id"]) : "";
        if (id.empty() || id.find('/') != std::string::npos || id == "." || id == "..") continue;
        std::error_code ec;
        fs::path folder = content / id;
        if (!fs::is_directory(folder, ec)) continue;
        std::string icon = sec.contains("icon") ? text_of(sec["icon"]) : "";
        sections.push_back({id, sec.contains("title") ? text_of(sec["title"]) : "",
                            icon.empty() ? "book" : icon, std::make_unique<PageFolder>(folder)});
        for (std::size_t k = 0; k < sections.back().pages->names().size(); ++k)
            files.emplace_back(sections.size() - 1, k);
    }
    // A page is found by the text of the fragments it includes as well: the
    // few fragments are matched once, the pages only asked whether they
    // include one of those found.
    const std::vector<std::string> via = fragments_matching(
        [&](std::string_view body) { return word.usable() ? word.in(body) : flat_has(body, needle); });
    auto includes_found = [&](std::string_view body) {
        if (via.empty()) return false;
        for (const auto& name : included_fragments(body))
            if (std::binary_search(via.begin(), via.end(), name)) return true;
        return false;
    };
    // Pages are read and matched on the processor's threads; each result
    // keeps its page's place, so the order is that of sections and files.
    std::vector<std::optional<Hit>> found(files.size());
    parallel_for(files.size(), cores(4), [&](std::size_t f) {
        const Section& sec = sections[files[f].first];
        const std::string& name = sec.pages->names()[files[f].second];
        // The bytes are not checked as UTF-8 first: the flattening pass reads
        // an invalid byte as U+FFFD, as the checked text would hold it, and
        // the header is checked on its own.
        // A kept page is matched against its kept header and text; its file
        // is not read.
        std::shared_ptr<const std::string> low;
        if (sec.pages->kept() && !(low = kept_search_text(*sec.pages, name))) return;
        std::optional<std::string> raw;
        if (!low && !(raw = sec.pages->bytes(name))) return;
        std::size_t head = raw ? front_length(*raw) : 0;
        velkin::json meta =
            low ? sec.pages->meta(name)
            : head ? blocks::read_meta(utf8::sanitize(std::string_view(*raw).substr(0, head)))
                   : velkin::json::object();
        std::string_view body = raw ? std::string_view(*raw).substr(head) : std::string_view();
        std::string slug = name.substr(0, name.size() - 3);
        std::string title = meta.contains("title") ? text_of(meta["title"]) : "";
        if (title.empty()) title = slug;
        std::string summary = meta.contains("summary") ? text_of(meta["summary"]) : "";
        // The flat text matters only when the summary lacks the needle: for
        // the rank below 2 and for where the excerpt comes from.
        bool in_summary = has(summary, needle);
        bool in_flat = !in_summary && (low            ? in_kept(*low, needle)
                                       : word.usable() ? word.in(body)
                                                       : flat_has(body, needle));
        in_flat = in_flat || (!in_summary && includes_found(body));
        int rank = has(title, needle) ? 3 : in_summary ? 2 : in_flat ? 1 : 0;
        if (!rank) {
            // Other forms of the words typed ("склады" for "склад"), ranked
            // by the same places; they come after every page the text
            // itself was found in.
            if (forms.empty()) return;
            std::string head = norm_word(title + " " + summary);
            // A kept page's file is not read: its kept texts stand in for it.
            for (const auto& [start, word] : form_starts)
                if (word.usable() && !utf8::contains(head, start) && !(low ? in_kept(*low, start) : word.in(body)))
                    return;
            std::string flat;
            if (!low) {
                flat = flatten(body);
                if (!forms.may_be_in(norm_word(title + " " + summary + " " + flat))) return;
            } else {
                auto words = kept_text(*sec.pages, name, kept::Text::words, [&](std::string_view b) {
                    return norm_word(title + " " + summary + " " + flatten(b));
                });
                if (!words || !forms.may_be_in(*words)) return;
                auto kf = kept_text(*sec.pages, name, kept::Text::flat, [](std::string_view b) { return flatten(b); });
                if (!kf) return;
                flat = *kf;
            }
            rank = forms.all_in({title}) ? 3 : forms.all_in({summary}) ? 2 : forms.all_in({title, summary, flat}) ? 1 : 0;
            if (!rank) return;
            bool from_flat = rank != 2 && !forms.all_in({summary});
            found[f] = Hit{rank, std::move(title), std::move(summary), from_flat, f, true};
            return;
        }
        found[f] = Hit{rank, std::move(title), std::move(summary), in_flat && !in_summary, f};
    }, LIGHT_STEPS);
    std::vector<Hit> hits;
    for (auto& h : found)
        if (h) hits.push_back(std::move(*h));
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        if (a.form != b.form) return !a.form;
        if (a.rank != b.rank) return a.rank > b.rank;
        return a.title < b.title;
    });
    // The flat text of a result is made again, from the file, only for the
    // results returned: keeping every matching page's text until the end
    // costs more than reading forty pages twice.
    // Records are made for the results returned only.
    for (std::size_t i = 0; i < hits.size() && i < SEARCH_LIMIT; ++i) {
        const Hit& h = hits[i];
        const Section& sec = sections[files[h.file].first];
        const std::string& name = sec.pages->names()[files[h.file].second];
        // The excerpt is text as a reader sees it, without the page's block markup.
        std::string flat;
        if (h.from_flat) {
            if (auto text = sec.pages->text(name))
                flat = plain_text(blocks::split_front(*text).second);
        }
        velkin::json rec = velkin::json::object();
        rec["section"] = sec.id;
        rec["sectionTitle"] = sec.title;
        rec["icon"] = sec.icon;
        rec["slug"] = name.substr(0, name.size() - 3);
        rec["title"] = h.title;
        rec["rank"] = h.rank;
        const std::string& from = h.from_flat ? flat : h.summary;
        if (!h.form) {
            rec["snippet"] = snippet(from, needle);
        } else if (auto hit = forms.first_hit(from)) {
            rec["snippet"] = snippet_at(from, hit->first, hit->second);
        } else {
            rec["snippet"] = snippet(from, "");
        }
        out.push_back(std::move(rec));
    }
    return out;
}

}  // namespace velkin::projects
