// Find and replace across the open document: every hit of a text in the
// pages' bodies, listed with a little of what surrounds it, and replaced in
// the pages the writer chose, each page's old text kept in its history.
// Letters match whatever their case, and ё matches е, as on a page. A hit
// inside a link's or a picture's address is no hit: replacing there would
// break the link, not change what a reader reads.
// REQUIRES: workspace LOCK held (the request scope).
#include <string>
#include <vector>

#include "velkin/blocks/blocks.h"
#include "velkin/editor/editor.h"
#include "velkin/editor/internal.h"
#include "velkin/editor/request.h"
#include "velkin/projects/pages.h"
#include "velkin/projects/slug.h"
#include "velkin/projects/word_forms.h"
#include "velkin/projects/workspace.h"
#include "velkin/util/conflict.h"
#include "velkin/util/files.h"
#include "velkin/util/parallel.h"
#include "velkin/util/utf8.h"

namespace velkin::editor {

namespace {

constexpr std::size_t SAMPLES = 3;      // hits shown per page
constexpr std::size_t SAMPLE_PAD = 40;  // characters on each side of a shown hit
constexpr const char* TOO_SHORT = "Что заменить — не меньше двух знаков";
constexpr const char* NOTHING = "Не выбрано, где заменять";

// A hit: bytes [from, to) of the page text.
struct Hit {
    std::size_t from, to;
};

// The text folded (lower case, ё as е) a character at a time, with the byte
// where each character starts, so that a hit in the folded text is cut from
// the page's own bytes.
struct Folded {
    std::u32string chars;
    std::vector<std::size_t> at;  // at[i]: byte of character i; at[size] = end
};

Folded fold(std::string_view text) {
    Folded f;
    f.chars.reserve(text.size());
    f.at.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size();) {
        f.at.push_back(i);
        char32_t c = utf8::lower(utf8::next(text, i));
        f.chars.push_back(c == U'ё' ? U'е' : c);
    }
    f.at.push_back(text.size());
    return f;
}

std::u32string folded_query(std::string_view q) { return fold(q).chars; }

// Bytes of `text` inside the address of a link or picture: "](" to ")".
std::vector<Hit> addresses(std::string_view text) {
    std::vector<Hit> out;
    for (std::size_t i = text.find("]("); i != std::string_view::npos; i = text.find("](", i + 2)) {
        std::size_t close = text.find(')', i + 2);
        if (close == std::string_view::npos) break;
        out.push_back({i + 2, close});
    }
    return out;
}

// The hits of the query in the body of a page text (after its front matter).
std::vector<Hit> hits_in(std::string_view text, const std::u32string& q) {
    std::vector<Hit> out;
    std::size_t head = projects::front_length(text);
    std::string_view body = text.substr(head);
    Folded f = fold(body);
    std::vector<Hit> skip = addresses(body);
    std::size_t s = 0;
    for (std::size_t at = f.chars.find(q); at != std::u32string::npos; at = f.chars.find(q, at + q.size())) {
        std::size_t from = f.at[at], to = f.at[at + q.size()];
        while (s < skip.size() && skip[s].to <= from) ++s;
        if (s < skip.size() && skip[s].from < to && from < skip[s].to) continue;
        out.push_back({head + from, head + to});
    }
    return out;
}

// What surrounds a hit on its line, as text a reader sees.
json sample(std::string_view text, const Hit& h) {
    std::size_t line_start = text.rfind('\n', h.from == 0 ? 0 : h.from - 1);
    line_start = line_start == std::string_view::npos || h.from == 0 ? 0 : line_start + 1;
    std::size_t line_end = text.find('\n', h.to);
    if (line_end == std::string_view::npos) line_end = text.size();
    std::string_view before = text.substr(line_start, h.from - line_start);
    std::string_view after = text.substr(h.to, line_end - h.to);
    std::size_t blen = utf8::length(before);
    bool cut_before = blen > SAMPLE_PAD;
    if (cut_before) before = before.substr(utf8::offset_of(before, blen - SAMPLE_PAD));
    bool cut_after = utf8::length(after) > SAMPLE_PAD;
    if (cut_after) after = utf8::prefix(after, SAMPLE_PAD);
    // Block markup at the line's start is left out, inline marks kept as spaces.
    std::string b = projects::plain_text(before), a = projects::plain_text(after);
    if (!before.empty() && utf8::is_space(before.back()) && !b.empty()) b += ' ';
    if (!after.empty() && utf8::is_space(static_cast<unsigned char>(after.front())) && !a.empty()) a = ' ' + a;
    return json{{"before", (cut_before ? "…" : "") + b},
                {"match", std::string(text.substr(h.from, h.to - h.from))},
                {"after", a + (cut_after ? "…" : "")}};
}

std::u32string checked_query(const json& req, std::string_view key) {
    std::string q = request::text(req, key);
    if (utf8::length(q) < 2 || utf8::is_blank(q)) throw Conflict(TOO_SHORT);
    return folded_query(q);
}

std::string text_of(const json& v) { return v.is_string() ? v.get<std::string>() : ""; }

}  // namespace

json read_replace_find(const json& q) {
    std::u32string needle = checked_query(q, "q");
    fs::path content = projects::P.content();
    json pages = json::array();
    std::size_t total = 0;
    for (const auto& sec : projects::read_sections()) {
        if (!sec.is_object() || !sec.contains("id")) continue;
        std::string id = text_of(sec["id"]);
        if (!projects::slug_ok(id)) continue;
        projects::PageFolder folder(content / id);
        for (const std::string& name : folder.names()) {
            auto text = folder.text(name);
            if (!text) continue;
            std::vector<Hit> hits = hits_in(*text, needle);
            if (hits.empty()) continue;
            json meta = blocks::read_meta(*text);
            std::string slug = name.substr(0, name.size() - 3);
            std::string title = meta.contains("title") ? text_of(meta["title"]) : "";
            json samples = json::array();
            for (std::size_t i = 0; i < hits.size() && i < SAMPLES; ++i) samples.push_back(sample(*text, hits[i]));
            total += hits.size();
            pages.push_back(json{{"section", id},
                                 {"sectionTitle", sec.contains("title") ? text_of(sec["title"]) : ""},
                                 {"slug", slug},
                                 {"title", title.empty() ? slug : title},
                                 {"rev", bytes_rev(*text)},
                                 {"count", hits.size()},
                                 {"samples", std::move(samples)}});
        }
    }
    return json{{"pages", std::move(pages)}, {"total", total}};
}

json op_replace(const json& req) {
    std::u32string needle = checked_query(req, "q");
    std::string with = request::text(req, "with");
    const json* chosen = request::find(req, "pages");
    if (!chosen || !chosen->is_array() || chosen->empty()) throw Conflict(NOTHING);
    // Every page is checked before any is written: a page changed since the
    // list was made (in this window, another one or another program) stops
    // the whole replacement, as it stops a save.
    struct Work {
        std::string section, slug;
        fs::path path;
        std::string text;
        std::vector<Hit> hits;
    };
    std::vector<Work> work;
    std::vector<std::string> changed;
    for (const auto& p : *chosen) {
        Work w{request::name(p, "section"), request::name(p, "slug"), {}, {}, {}};
        w.path = projects::page_path(w.section, w.slug);
        auto text = files::read_if(w.path);
        if (!text) throw Conflict("Страница не найдена");
        if (bytes_rev(*text) != request::text(p, "rev")) {
            json meta = blocks::read_meta(utf8::sanitize(*text));
            std::string title = meta.contains("title") ? text_of(meta["title"]) : "";
            changed.push_back("«" + (title.empty() ? w.slug : title) + "»");
            continue;
        }
        w.text = std::move(*text);
        std::vector<Hit> all = hits_in(w.text, needle);
        // Hit numbers as the list gave them; none given means every hit.
        const json* only = request::find(p, "hits");
        if (only && only->is_array()) {
            for (const auto& n : *only)
                if (n.is_number_integer() && n.get<long long>() >= 0 && n.get<std::size_t>() < all.size()) w.hits.push_back(all[n.get<std::size_t>()]);
        } else {
            w.hits = std::move(all);
        }
        if (!w.hits.empty()) work.push_back(std::move(w));
    }
    if (!changed.empty()) {
        std::string names;
        for (const auto& n : changed) names += (names.empty() ? "" : ", ") + n;
        throw Conflict("Пока шёл поиск, страницу изменили в другом окне или другой программой: " + names +
                           ". Найдите ещё раз и повторите замену.",
                       "stale");
    }
    // Pages are written on several threads: each write waits for the disk
    // to hold it, and a replacement across a large document touches hundreds.
    // Where the histories lie is read here, where the open document is known.
    std::vector<fs::path> histories;
    for (const Work& w : work) histories.push_back(projects::history_dir(w.path));
    std::vector<std::string> revs(work.size());
    parallel_for(work.size(), cores(8), [&](std::size_t i) {
        Work& w = work[i];
        std::string out;
        out.reserve(w.text.size());
        std::size_t last = 0;
        for (const Hit& h : w.hits) {
            out.append(w.text, last, h.from - last);
            out += with;
            last = h.to;
        }
        out.append(w.text, last, std::string::npos);
        // The text replaced goes into the history, as before every save.
        projects::snapshot_in(histories[i], w.path);
        files::write_whole(w.path, out);
        revs[i] = bytes_rev(out);
    });
    json replaced = json::array();
    for (std::size_t i = 0; i < work.size(); ++i)
        replaced.push_back(json{{"section", work[i].section}, {"slug", work[i].slug}, {"count", work[i].hits.size()}, {"rev", revs[i]}});
    return json{{"ok", true}, {"replaced", std::move(replaced)}};
}

}  // namespace velkin::editor
