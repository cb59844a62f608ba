// Loading a document's pages and rendering each into finished body HTML.
//
// Rendering a page, in order:
//   1. parse the body and render the blocks (toc from the same blocks);
//   2. rewrite page links (.md → .html) and record them;
//   3. record same-page anchors;
//   4. measure and emit images, or put the missing-image placeholder;
//   5. make image-only paragraphs figures;
//   6. mark the remaining images as inline icons;
//   7. wrap tables for scrolling.
// Steps 2-7 look only at tags the renderer wrote: text never holds a raw `<`
// (it is escaped), so a quoted href typed into a paragraph or shown in a code
// sample is never taken for a link.
#include "velkin/site/render.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <thread>
#include <tuple>

#include "velkin/projects/slug.h"
#include "velkin/site/assets.h"
#include "velkin/site/machine.h"
#include "velkin/site/site.h"
#include "velkin/util/contained.h"
#include "velkin/util/files.h"
#include "velkin/util/html_entities.h"
#include "velkin/util/parallel.h"
#include "velkin/util/utf8.h"

namespace velkin::site {

namespace {

// ---- small text helpers

bool word_char(char c) {
    // The cast comes first because std::isalnum is undefined for negative values, which is what
    // bytes of non-ASCII text are where char is signed.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The length test must come first: for a tail longer than the text the subtraction would wrap
// round and substr would throw.
bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The value of the first `name="…"` attribute inside `tag`, as written, or nothing.
std::optional<std::string_view> attr(std::string_view tag, std::string_view name) {
    // The value comes back still escaped, as a view into `tag`, so it lives no longer than the
    // text behind `tag`. Callers that need the plain text put it through decode_html_refs;
    // make_figures copies src back into HTML as it is.
    std::size_t pos = 0;
    while ((pos = tag.find(name, pos)) != std::string_view::npos) {
        std::size_t eq = pos + name.size();
        // White space must stand before the name, so that a search for src in a tag holding
        // data-src="a" src="b" passes over the first hit (a hyphen precedes it) and answers b.
        bool starts = pos > 0 && (tag[pos - 1] == ' ' || tag[pos - 1] == '\n' || tag[pos - 1] == '\t');
        if (starts && eq + 1 < tag.size() && tag[eq] == '=' && tag[eq + 1] == '"') {
            std::size_t close = tag.find('"', eq + 2);
            if (close == std::string_view::npos) return std::nullopt;
            return tag.substr(eq + 2, close - eq - 2);
        }
        // Going on behind the failed match keeps the search moving forward, so the loop ends.
        pos = eq;
    }
    return std::nullopt;
}

// Front matter and the section list may hold any JSON type where text is expected. Null becomes
// empty, which callers treat as not given; a number gives its digits (10 becomes "10"); a list or
// an object gives its JSON text.
std::string text_of(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return {};
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    return v.dump();
}

// The span of every `<img…>` tag: "<img" then a non-word character, to the next `>`.
template <typename F>
void each_img_tag(std::string_view html, F f) {
    // The callback gets the offsets of one tag, the end being just past its closing bracket. An
    // unclosed tag ends the walk. The callback must leave the text behind `html` as it is, since
    // the walk goes on in the same view.
    std::size_t pos = 0;
    while ((pos = html.find("<img", pos)) != std::string_view::npos) {
        if (pos + 4 < html.size() && !word_char(html[pos + 4])) {
            std::size_t gt = html.find('>', pos + 4);
            if (gt == std::string_view::npos) return;
            f(pos, gt + 1);
            pos = gt + 1;
        } else {
            pos += 4;
        }
    }
}

// Under the default rounding mode std::nearbyint sends halves to the even neighbour: 2.5 gives 2
// and 3.5 gives 4.
long long round_half_even(double v) { return static_cast<long long>(std::nearbyint(v)); }

// ---- step 2 and 3: links

void rewrite_links(Page& page) {
    // The result grows in `out` while `html` still refers to page.html; the views taken below
    // point into that old text, so page.html may be replaced only after the loop.
    const std::string& html = page.html;
    // Both paths are made absolute so that lexically_relative below compares like with like;
    // between a relative and an absolute path it gives an empty result.
    fs::path content = files::absolute(CONTENT);
    fs::path folder = files::absolute(page.path.parent_path());
    std::string own = page.key();
    std::string out;
    out.reserve(html.size() + 64);
    std::vector<Link> anchors;
    std::size_t last = 0, pos = 0;
    constexpr std::string_view OPEN = "<a href=\"";
    while ((pos = html.find(OPEN, pos)) != std::string::npos) {
        std::size_t vstart = pos + OPEN.size();
        std::size_t vend = html.find('"', vstart);
        if (vend == std::string::npos) break;
        std::string_view value(html.data() + vstart, vend - vstart);
        std::size_t hash = value.find('#');
        // Without a hash the count is npos, and substr then takes the whole value.
        std::string_view address = value.substr(0, hash);
        std::string_view anchor = hash == std::string_view::npos ? std::string_view{} : value.substr(hash);
        if (!address.empty() && ends_with(address, ".md")) {
            // The recorded link holds decoded text, for comparing with file names and anchors,
            // while the address written back further down is cut from the escaped value and so
            // needs no escaping again.
            std::string target = decode_html_refs(address);
            Link link;
            link.target = target;
            link.anchor = decode_html_refs(anchor);
            // From a page in the folder "start" under the content folder, "../setup/install.md"
            // normalises to "setup/install.md" there, and the key becomes "setup/install". This
            // works on the path text alone: the target need not exist.
            fs::path resolved = (folder / files::path(target)).lexically_normal();
            fs::path rel = resolved.lexically_relative(content);
            // A target that climbs out of the content folder, or is that folder itself, gets no
            // key; the link is still recorded with its target and still rewritten.
            if (!rel.empty() && *rel.begin() != ".." && rel != ".") {
                std::string key = rel.generic_string();
                link.key = key.substr(0, key.size() - 3);
            }
            page.links.push_back(std::move(link));
            out.append(html, last, vstart - last);
            out.append(address.substr(0, address.size() - 3));
            out += ".html";
            out.append(anchor);
            // Copying resumes at the closing quote, so the rest of the tag is carried over
            // unchanged with the next piece.
            last = vend;
        } else if (address.empty() && anchor.size() > 1) {
            // A link within the page is left as written and recorded under the page's own key. A
            // lone "#" names no anchor and is not recorded.
            anchors.push_back(Link{std::nullopt, own, decode_html_refs(anchor)});
        }
        pos = vend;
    }
    out.append(html, last, std::string::npos);
    page.html = std::move(out);
    // Same-page anchors follow the links to page files in page.links, whatever their order in the
    // text.
    for (Link& l : anchors) page.links.push_back(std::move(l));
}

// ---- step 4: images

void find_images(Page& page) {
    // The slots hold offsets into page.html as it stands now. Nothing may change that text until
    // render_finish has used them, which is why render_text calls this after rewrite_links.
    page.images.clear();
    each_img_tag(page.html, [&](std::size_t start, std::size_t end) {
        std::string_view tag(page.html.data() + start, end - start);
        ImageSlot slot;
        slot.start = start;
        slot.end = end;
        std::string src = decode_html_refs(attr(tag, "src").value_or(""));
        slot.alt = decode_html_refs(attr(tag, "alt").value_or(""));
        // What counts is the last part of the address, so "../img/a.png" and "a.png" both look for
        // a.png; the folder is added again when the tag is drawn.
        std::size_t slash = src.rfind('/');
        slot.name = slash == std::string::npos ? src : src.substr(slash + 1);
        page.images.push_back(std::move(slot));
    });
}

// Keeps a name from leading to another folder when it is looked up. The empty name, which an img
// tag without src yields, fails here too.
bool plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('\\') == std::string_view::npos &&
           name.find('/') == std::string_view::npos;
}

// ---- step 5 and 6

std::size_t skip_space(std::string_view s, std::size_t i) {
    // Steps by whole code points, so white space outside ASCII is skipped too and no character is
    // split. Returns the text's size when nothing but space is left, which the compare calls in
    // make_figures accept as a start.
    while (i < s.size()) {
        std::size_t j = i;
        char32_t c = utf8::next(s, j);
        if (!utf8::is_space(c)) break;
        i = j;
    }
    return i;
}

// Turns a paragraph made of nothing but images and white space into one figure. It runs after the
// images are drawn, since it reads the width attribute draw_image writes, and a missing-image
// placeholder, being a span, keeps its paragraph from becoming a figure.
std::string make_figures(const std::string& html) {
    std::string out;
    out.reserve(html.size() + 256);
    std::size_t last = 0, pos = 0;
    while ((pos = html.find("<p>", pos)) != std::string::npos) {
        // "<p>" (white space and image tags, at least one) "</p>"
        std::vector<std::pair<std::size_t, std::size_t>> tags;
        std::size_t i = pos + 3;
        for (;;) {
            std::size_t j = skip_space(html, i);
            if (html.compare(j, 4, "<img") == 0 && j + 4 < html.size() && !word_char(html[j + 4])) {
                std::size_t gt = html.find('>', j + 4);
                // Here `i` still stands before the unclosed tag, so the test for the closing p
                // below fails and the paragraph stays as it is.
                if (gt == std::string::npos) break;
                tags.emplace_back(j, gt + 1);
                i = skip_space(html, gt + 1);
                continue;
            }
            i = j;
            break;
        }
        // Text or another element beside the images ends up here: the paragraph is left alone and
        // the search goes on just behind its opening tag.
        if (tags.empty() || html.compare(i, 4, "</p>") != 0) {
            pos += 3;
            continue;
        }
        std::string links, caption;
        for (auto [s, e] : tags) {
            std::string_view tag(html.data() + s, e - s);
            std::string alt = decode_html_refs(attr(tag, "alt").value_or(""));
            // A figure of several images has one caption, the first alt text that is not empty.
            // The alt texts themselves stay in their tags.
            if (caption.empty() && !alt.empty()) caption = alt;
            long long w = 0;
            if (auto ws = attr(tag, "width")) {
                // The whole value must be a number: "300px" stops short of the end and counts as
                // no width, so the link gets no style.
                auto r = std::from_chars(ws->data(), ws->data() + ws->size(), w);
                if (r.ec != std::errc() || r.ptr != ws->data() + ws->size()) w = 0;
            }
            links += "<a class=\"fig-link\"";
            if (w > 0) {
                // The starting width is capped at 780 while the upper limit stays the image's own
                // width, so it is not stretched: 1200 gives a basis of 780px and a maximum of
                // 1200px, 300 gives 300px for both.
                links += " style=\"flex-basis:" + std::to_string(std::min<long long>(w, 780)) + "px;max-width:" +
                         std::to_string(w) + "px\"";
            }
            links += " href=\"";
            links += attr(tag, "src").value_or("");
            links += "\"><img class=\"shot\" ";
            // The class goes in as the first attribute and the rest of the tag follows, closing
            // bracket included. This counts on the tag starting with "<img " and a single space,
            // as draw_image writes it.
            links += tag.substr(5);  // after "<img "
            links += "</a>";
        }
        out.append(html, last, pos - last);
        out += tags.size() > 1 ? "<figure class=\"fig fig-multi\"><div class=\"fig-body\">"
                               : "<figure class=\"fig\"><div class=\"fig-body\">";
        out += links;
        out += "</div>";
        if (!caption.empty()) {
            out += "<figcaption>";
            // The caption was decoded from the alt attribute, so it has to be escaped again before
            // it becomes HTML.
            append_esc_attr(out, caption);
            out += "</figcaption>";
        }
        out += "</figure>";
        // Both positions move past the closing p: the paragraph's own tags are dropped and the
        // search goes on with the text after it.
        last = pos = i + 4;
    }
    out.append(html, last, std::string::npos);
    return out;
}

// Images that make_figures wrapped already carry a class and are passed over; what remains stands
// among text and gets the icon class.
std::string mark_icons(const std::string& html) {
    std::string out;
    out.reserve(html.size() + 64);
    std::size_t last = 0;
    each_img_tag(html, [&](std::size_t start, std::size_t end) {
        std::string_view tag(html.data() + start, end - start);
        if (tag.substr(0, 5) != "<img " || tag.find("class=") != std::string_view::npos) return;
        out.append(html, last, start + 5 - last);
        out += "class=\"ic\" ";
        last = start + 5;
    });
    out.append(html, last, std::string::npos);
    return out;
}

// Goes left to right and does not look into what it has put in, so a replacement may contain the
// searched text, as the table wrapper does. `from` must not be empty: the search would then find
// the same place for ever.
std::string replace_all(const std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t last = 0, pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        out.append(s, last, pos - last);
        out += to;
        pos += from.size();
        last = pos;
    }
    out.append(s, last, std::string::npos);
    return out;
}

}  // namespace

// Each entry yields a section, even one that is no object: it becomes a section with an empty id,
// for which load_pages warns that the folder is missing. A list that is no array yields no
// sections.
std::vector<Section> sections_from_json(const json& list) {
    std::vector<Section> out;
    if (!list.is_array()) return out;
    for (const json& r : list) {
        Section s;
        if (r.is_object()) {
            s.id = text_of(r.value("id", json()));
            s.title = text_of(r.value("title", json()));
            std::string icon = text_of(r.value("icon", json()));
            // The icon stays unset when absent or empty, so the two cases look the same to later
            // code.
            if (!icon.empty()) s.icon = icon;
            s.blurb = text_of(r.value("blurb", json()));
        }
        out.push_back(std::move(s));
    }
    return out;
}

// Reads the order leniently: 7.9 gives 7, " 12 " and "+12" give 12, and negative numbers are kept
// and sort first. Whatever gives no number, and zero itself, becomes 999, so that pages without an
// order come after the usual small ones.
long long page_order(const json& v) {
    long long n = 0;
    if (v.is_number_integer()) {
        // An unsigned value too large for the signed type is held at its maximum; a plain cast
        // would turn it negative and move the page to the front.
        n = v.is_number_unsigned() ? static_cast<long long>(std::min<std::uint64_t>(v.get<std::uint64_t>(), INT64_MAX))
                                   : v.get<long long>();
    } else if (v.is_number_float()) {
        double d = std::trunc(v.get<double>());
        // The bound lies below the largest 64-bit integer, about 9.22e18, so the cast after it is
        // defined; infinities and NaN are turned away as well.
        if (!std::isfinite(d) || std::fabs(d) > 9e18) return 999;
        n = static_cast<long long>(d);
    } else if (v.is_string()) {
        std::string_view s = utf8::trim(v.get_ref<const std::string&>());
        // std::from_chars takes no leading plus, so one is removed here; a second one, as in
        // "++5", makes the value unreadable.
        if (!s.empty() && s[0] == '+') s.remove_prefix(1);
        if (s.empty() || s[0] == '+') return 999;
        auto r = std::from_chars(s.data(), s.data() + s.size(), n);
        if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return 999;
    }
    return n == 0 ? 999 : n;
}

// Gives the readable text of a piece of HTML in three steps: tags become spaces, character
// references are decoded, runs of white space shrink to one space. A paragraph holding "a" and a
// bold "b" gives "a b". The result is plain text and must be escaped before it goes into HTML
// again.
std::string strip_tags(std::string_view html) {
    std::string spaced;
    spaced.reserve(html.size());
    std::size_t i = 0;
    auto element_at = [&](std::size_t at, std::string_view name) {
        // "<script" or "<style" followed by the end of the name.
        if (html.compare(at + 1, name.size(), name) != 0) return false;
        std::size_t k = at + 1 + name.size();
        return k < html.size() && !word_char(html[k]);
    };
    while (i < html.size()) {
        char c = html[i];
        if (c != '<') {
            spaced += c;
            ++i;
            continue;
        }
        bool done = false;
        for (std::string_view name : {std::string_view("script"), std::string_view("style")}) {
            if (!element_at(i, name)) continue;
            std::size_t gt = html.find('>', i);
            std::string close = "</" + std::string(name) + ">";
            // A script or style element goes together with its content. When its closing tag is
            // absent, `done` stays false and just the opening tag is removed by the general case
            // below.
            std::size_t end = gt == std::string_view::npos ? gt : html.find(close, gt + 1);
            if (end != std::string_view::npos) {
                spaced += ' ';
                i = end + close.size();
                done = true;
            }
            break;
        }
        if (done) continue;
        std::size_t gt = html.find('>', i + 1);
        // A bracket that opens no tag, being unclosed or directly followed by the closing one, is
        // kept as a character.
        if (gt != std::string_view::npos && gt > i + 1) {
            spaced += ' ';
            i = gt + 1;
        } else {
            spaced += c;
            ++i;
        }
    }
    // Decoding waits until the tags are gone: an escaped "<b>" shown in the text would otherwise
    // be taken for a tag and lost.
    std::string decoded = decode_html_refs(spaced);
    std::string out;
    out.reserve(decoded.size());
    // A space is written only when another character follows and something is already there, so
    // the result neither starts nor ends with white space.
    bool pending_space = false;
    std::size_t k = 0;
    while (k < decoded.size()) {
        std::size_t start = k;
        char32_t cp = utf8::next(decoded, k);
        if (utf8::is_space(cp)) {
            pending_space = true;
            continue;
        }
        if (pending_space && !out.empty()) out += ' ';
        pending_space = false;
        out.append(decoded, start, k - start);
    }
    return out;
}

// Threads that read page files: beyond a few the disk is the limit.
constexpr unsigned READ_THREADS = 8;

// A page file read and split into its front matter and body.
struct Split {
    blocks::Meta meta;
    std::size_t first = 0;  // the first body line; 0 without front matter
    std::string body;
};

// Works in three passes: list the files, read and split them on several threads, then judge them
// one after another and warn. Pages point at elements of `sections` and sections at the returned
// pages, so afterwards neither vector may grow, be reordered or be copied in place of the
// original.
std::vector<Page> load_pages(std::vector<Section>& sections) {
    struct Loaded {
        Page page;
        std::size_t section_pos;
        std::size_t file_pos;
    };
    // The page files of every section that can be built, listed once and
    // read on several threads; the pass below judges them in order, so the
    // warnings come as from one reading after another.
    std::vector<std::vector<fs::path>> listed(sections.size());
    std::vector<std::vector<files::Contained>> texts(sections.size());
    std::vector<std::pair<std::size_t, std::size_t>> reads;
    for (std::size_t si = 0; si < sections.size(); ++si) {
        const std::string& id = sections[si].id;
        fs::path folder = CONTENT / id;
        std::error_code ec;
        // These conditions decide silently which sections are listed; the judging pass below
        // repeats them to give the warnings. A change to one place has to be made in the other
        // too.
        if (id.empty() || id == "." || id == ".." || id.find('/') != std::string::npos ||
            id.find('\\') != std::string::npos || !projects::slug_ok(id) || !fs::is_directory(folder, ec) ||
            (!READ_ROOT.empty() && !files::inside(folder, READ_ROOT)))
            continue;
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::string name = entry.path().filename().string();
            // Links too: a link leading out of the project is refused with a warning below.
            if (ends_with(name, ".md") && (entry.is_regular_file(ec) || (entry.is_symlink(ec) && entry.exists(ec))))
                listed[si].push_back(entry.path());
        }
        // A directory is listed in no set order. Sorting by name makes the warnings, and the order
        // of pages that tie in the final sort, the same on each run.
        std::sort(listed[si].begin(), listed[si].end(),
                  [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
        texts[si].resize(listed[si].size());
        // A file with a bad name stays in the list but is not read; the judging pass finds it
        // there and warns.
        for (std::size_t fi = 0; fi < listed[si].size(); ++fi)
            if (projects::slug_ok(listed[si][fi].stem().string())) reads.emplace_back(si, fi);
    }
    // Sized in full before the threads start: each then writes to the slots of its own file, so no
    // vector moves and no lock is needed.
    std::vector<std::vector<Split>> splits(sections.size());
    for (std::size_t si = 0; si < sections.size(); ++si) splits[si].resize(listed[si].size());
    // hardware_concurrency may answer 0 when it cannot tell; the clamp turns that into one thread.
    velkin::parallel_for(reads.size(), std::clamp(std::thread::hardware_concurrency(), 1u, READ_THREADS), [&](std::size_t k) {
        auto [si, fi] = reads[k];
        files::Contained& read = texts[si][fi];
        read = files::read_inside(listed[si][fi], READ_ROOT, MAX_PAGE_BYTES);
        if (!read.bytes) return;
        // A page is read as UTF-8; stray bytes become U+FFFD rather than
        // stopping the build over one character.
        std::vector<std::string> lines = blocks::as_lines(utf8::sanitize(*read.bytes));
        // An empty string, not a reset: `bytes` has to keep holding a value, because the judging
        // pass takes a slot without one for a refused file.
        read.bytes = std::string();  // read; the text lives on in the split
        Split& split = splits[si][fi];
        std::tie(split.meta, split.first) = blocks::read_front(lines);
        for (std::size_t i = split.first; i < lines.size(); ++i) {
            // Newlines go between lines and not after the last, so the body has no newline added
            // at its end.
            if (i > split.first) split.body += '\n';
            split.body += lines[i];
        }
    }, 16);

    std::vector<Loaded> loaded;
    std::size_t file_pos = 0;
    for (std::size_t si = 0; si < sections.size(); ++si) {
        Section& section = sections[si];
        // Drops pointers from an earlier load, which would lead to pages that may no longer exist.
        section.pages.clear();
        fs::path folder = CONTENT / section.id;
        const std::string& id = section.id;
        // The tests run in the order slug, containment, existence, and each ends in `continue`, so
        // a section gets at most one of these warnings. An id that is not plain skips the first
        // two and is reported as a missing folder.
        bool plain = !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
                     id.find('\\') == std::string::npos;
        // The id becomes the start of every address in the section: one that is
        // no slug ("javascript:…") would make the site's links run a script.
        if (plain && !projects::slug_ok(id)) {
            warn("раздел «" + id + "»: недопустимый адрес раздела, раздел не собран",
                 {.kind = "section",
                  .level = "fail",
                  .title = "У раздела недопустимый адрес",
                  .where = section.label() + ": " + id,
                  .section = id});
            continue;
        }
        std::error_code ec;
        if (plain && !READ_ROOT.empty() && fs::is_directory(folder, ec) && !files::inside(folder, READ_ROOT)) {
            warn("папка раздела " + files::str(folder) + ": ссылка ведёт за пределы проекта, раздел не собран",
                 {.kind = "section",
                  .level = "fail",
                  .title = "Папка раздела ведёт за пределы проекта",
                  .where = section.label() + ": " + files::str(folder.filename()),
                  .section = id});
            continue;
        }
        if (!plain || !fs::is_directory(folder, ec)) {
            warn("нет папки раздела " + files::str(folder),
                 {.kind = "section",
                  .level = "fail",
                  .title = "У раздела нет папки с текстами",
                  .where = section.label() + ": " + files::str(folder.filename()),
                  .section = id});
            continue;
        }
        for (std::size_t fi = 0; fi < listed[si].size(); ++fi) {
            const fs::path& p = listed[si][fi];
            std::string slug = p.stem().string();
            // The file name is the page's address and lands in attributes.
            if (!projects::slug_ok(slug)) {
                warn(files::str(p) + ": недопустимое имя файла страницы, страница не собрана",
                     {.kind = "meta",
                      .level = "fail",
                      .title = "У страницы недопустимое имя файла",
                      .where = section.label() + " → " + slug,
                      .section = id});
                continue;
            }
            files::Contained& read = texts[si][fi];
            if (read.refusal == files::Refusal::missing) files::read(p);  // throws, naming the file
            if (!read.bytes) {
                warn(files::str(p) + ": страница не собрана: " + refusal_text(read.refusal, MAX_PAGE_BYTES),
                     {.kind = "meta",
                      .level = "fail",
                      .title = "Страница не собрана",
                      .where = section.label() + " → " + slug,
                      .section = id,
                      .slug = slug});
                continue;
            }
            Split& split = splits[si][fi];
            auto& meta = split.meta;
            std::size_t first = split.first;
            Page page;
            page.section = &section;
            page.path = p;
            // The local `slug` is moved from here on; the code below must use page.slug.
            page.slug = std::move(slug);
            if (first == 0) {
                warn(files::str(p) + ": нет frontmatter",
                     {.kind = "meta",
                      .level = "warn",
                      .title = "У страницы нет служебного заголовка",
                      .where = section.label() + " → " + page.slug,
                      .section = id,
                      .slug = page.slug});
            }
            page.body = std::move(split.body);
            // Front matter may be valid and yet no object, a list for instance. The value() calls
            // below throw on such JSON, so an empty object takes its place and the defaults apply.
            page.meta = meta.is_object() ? std::move(meta) : json::object();
            page.title = resolve_vars(text_of(page.meta.value("title", json())), false, &page.missing_vars);
            // The slug also stands in when the title came out empty after its variables were
            // resolved.
            if (page.title.empty()) page.title = page.slug;
            page.summary = resolve_vars(text_of(page.meta.value("summary", json())), false, &page.missing_vars);
            page.order = page_order(page.meta.value("order", json()));
            loaded.push_back({std::move(page), si, file_pos++});
        }
    }
    // Pages sort by section, then order, then title compared by bytes. With orders 2, none and 2
    // and titles B, A and C the result is B, C, A, as none counts as 999. The sort is stable, so
    // full ties keep the file name order.
    std::stable_sort(loaded.begin(), loaded.end(), [](const Loaded& a, const Loaded& b) {
        if (a.section_pos != b.section_pos) return a.section_pos < b.section_pos;
        if (a.page.order != b.page.order) return a.page.order < b.page.order;
        return a.page.title < b.page.title;
    });
    std::vector<Page> pages;
    pages.reserve(loaded.size());
    for (Loaded& l : loaded) pages.push_back(std::move(l.page));
    // Pointers are taken only now that the vector is full and sorted. Returning it moves the
    // buffer at most, so they stay valid. The previous and next links run across section borders:
    // the last page of one section leads to the first of the next.
    for (std::size_t i = 0; i < pages.size(); ++i) {
        pages[i].section->pages.push_back(&pages[i]);
        pages[i].prev = i > 0 ? &pages[i - 1] : nullptr;
        pages[i].next = i + 1 < pages.size() ? &pages[i + 1] : nullptr;
    }
    return pages;
}

// Values come from the VARS table as it stands at the call, so it must be set before pages are
// loaded. Tokens without a value are added to `missing` when it is given, repeats included;
// warn_missing sorts those out.
std::string resolve_vars(std::string_view text, bool markup, std::vector<std::string>* missing) {
    if (text.find("{{") == std::string_view::npos) return std::string(text);
    blocks::VarValue value = [missing](std::string_view name, std::string_view form) {
        auto v = projects::variable_value(VARS, name, form);
        if (!v && missing) missing->push_back(blocks::var_source(name, form));
        return v;
    };
    return markup ? blocks::resolve_markup(text, value) : blocks::resolve_plain(text, value);
}

namespace {

// Warns once per distinct token, each message led by `place`: a variable
// the table lacks, or a form the variable lacks.
void warn_missing(const std::vector<std::string>& tokens, const std::string& place, const std::string& where,
                  const std::string& section, const std::string& slug) {
    // The views point into the strings of `tokens`, which stay unchanged for the whole call.
    std::vector<std::string_view> told;
    for (const std::string& token : tokens) {
        if (std::find(told.begin(), told.end(), token) != told.end()) continue;
        told.push_back(token);
        auto at = blocks::var_at(token, 0);
        // `known` can be set only when the token was parsed, so the message below may use `at`
        // whenever `known` is not null.
        const projects::Variable* known = at ? projects::find_variable(VARS, at->name) : nullptr;
        std::string why = known ? "у переменной «" + std::string(at->name) + "» нет формы «" + std::string(at->form) + "»"
                                : "переменная " + token + " не задана";
        warn(place + ": " + why, {.kind = "var",
                                  .level = "warn",
                                  .title = known ? "У переменной нет такой формы" : "Переменная не задана",
                                  .where = where + ": " + token,
                                  .section = section,
                                  .slug = slug,
                                  .target = token});
    }
}

}  // namespace

// Reports the list that load_pages filled from title and summary and that render_text hands to its
// MissingVarsScope, so it belongs after render_text if the body is to be covered.
void warn_missing_vars(const Page& page) {
    warn_missing(page.missing_vars, files::str(page.path.filename()), page.section->label() + " → " + page.title,
                 page.section->id, page.slug);
}

// Both texts share one list, so a token missing from title and lead alike is reported once.
// Section and slug are empty because the home page belongs to no section.
void resolve_home_vars(std::string& title, std::string& lead) {
    std::vector<std::string> missing;
    title = resolve_vars(title, false, &missing);
    lead = resolve_vars(lead, false, &missing);
    warn_missing(missing, "главная страница", "Главная страница", "", "");
}

void resolve_section_vars(Section& section) {
    std::vector<std::string> missing;
    section.title = resolve_vars(section.title, false, &missing);
    section.blurb = resolve_vars(section.blurb, false, &missing);
    warn_missing(missing, "раздел «" + section.label() + "»", section.label(), section.id, "");
}

// The order matters: the copy plan is made from the blocks as parsed, fragments are then brought
// in, and HTML and contents list come from the completed blocks. Links are rewritten before images
// are located, since the new endings change the text's length and with it the offsets. Problems
// with fragments are only collected; warn_troubles reports them.
void render_text(Page& page, InlineTape* tape) {
    // Only a text with variables, fragments or pictures has a Markdown copy
    // other than itself; its plan needs the reader's steps.
    const std::string& body = page.body;
    bool plan = body.find("{{") != std::string::npos || body.find("![") != std::string::npos ||
                body.find("::fragment") != std::string::npos;
    std::vector<blocks::Span> spans;
    page.blocks = blocks::parse(body, plan ? &spans : nullptr).blocks;
    // Has to precede include_fragments: `spans` describes the blocks parsed from this body, and
    // included blocks have no place in it.
    page.copy_plan = plan ? copy_plan(body, page.blocks, spans) : Page::CopyPlan{};
    page.troubles.clear();
    page.included = include_fragments(page.blocks, page.troubles);
    // A fragment that brought nothing in: the copy shows what the page shows.
    if (!page.troubles.empty()) page.copy_plan.ok = false;
    // Must be alive while page_html runs, as the blocks' variables are resolved there.
    MissingVarsScope missing(page.missing_vars);
    page.html = page_html(page.blocks, HtmlFlavour{.tape = tape});
    page.toc = toc_of(page.blocks);
    page.links.clear();
    rewrite_links(page);
    find_images(page);
}

void warn_troubles(const Page& page) {
    for (const IncludeTrouble& t : page.troubles) {
        std::string where = page.section->label() + " → " + page.title + ": " + t.name;
        std::string file = files::str(page.path.filename());
        std::string message, title;
        // There is no default case: a new reason needs its own entry here, or its warning goes out
        // with an empty message and title.
        switch (t.why) {
            case IncludeTrouble::Why::missing:
                message = "нет фрагмента «" + t.name + "»";
                title = "Нет фрагмента";
                break;
            case IncludeTrouble::Why::cycle:
                message = "фрагмент «" + t.name + "» включает сам себя: " + chain_text(t.chain);
                title = "Фрагмент включает сам себя";
                break;
            case IncludeTrouble::Why::deep:
                message = "фрагменты вложены друг в друга глубже " + std::to_string(MAX_INCLUDE_DEPTH) +
                          " уровней: " + chain_text(t.chain);
                title = "Фрагменты вложены слишком глубоко";
                break;
            case IncludeTrouble::Why::too_many:
                message = "фрагменты приносят на страницу больше " + std::to_string(MAX_INCLUDED_BLOCKS) +
                          " блоков, остальные не вставлены: " + chain_text(t.chain);
                title = "Фрагменты делают страницу слишком длинной";
                break;
        }
        warn(file + ": " + message, {.kind = "fragment", .level = "fail", .title = title, .where = where,
                                     .section = page.section->id, .slug = page.slug, .target = t.name});
    }
}

// Fills in the slots and leaves page.html alone, so the offsets from find_images still hold for
// render_finish. Without an `emit` the build's emit_image is used; the preview passes one that
// returns the name unchanged.
void render_images(Page& page, EmitImage emit) {
    if (!emit) emit = emit_image;
    for (ImageSlot& slot : page.images) {
        std::optional<std::pair<int, int>> size;
        std::string why;
        if (plain_file_name(slot.name)) size = site_image_size(slot.name, why);
        // A filled `why` means the picture was refused, an empty one that there is none. A name
        // that is no plain file name is not looked up and so is reported as missing. Both ways
        // leave `found` unset, and a placeholder is drawn.
        if (!size && !why.empty()) {
            warn(files::str(page.path.filename()) + ": изображение " + slot.name + " не взято: " + why,
                 {.kind = "image",
                  .level = "fail",
                  .title = "Картинка не взята",
                  .where = page.section->label() + " → " + page.title + ": " + slot.name,
                  .section = page.section->id,
                  .slug = page.slug,
                  .target = slot.name});
            continue;
        }
        if (!size) {
            warn(files::str(page.path.filename()) + ": нет изображения " + slot.name,
                 {.kind = "image",
                  .level = "fail",
                  .title = "Пропала картинка",
                  .where = page.section->label() + " → " + page.title + ": " + slot.name,
                  .section = page.section->id,
                  .slug = page.slug,
                  .target = slot.name});
            continue;
        }
        long long w = size->first, h = size->second;
        if (w > MAX_IMG_WIDTH) {
            // The height is worked out before `w` is overwritten, from the original width. With a
            // limit of 1000, a picture of 2000 by 1001 would give 500.5, rounded to the even 500.
            h = round_half_even(static_cast<double>(h) * MAX_IMG_WIDTH / static_cast<double>(w));
            w = MAX_IMG_WIDTH;
        }
        slot.found = true;
        slot.width = w;
        slot.height = h;
        slot.output = emit(slot.name, IMG_OUT_DIR);
    }
}

namespace {

// The slot's texts are decoded, so they are escaped here. Later steps read the tag back:
// make_figures needs "<img " at the front and the width in double quotes, and mark_icons needs it
// to have no class yet.
void draw_image(std::string& out, const ImageSlot& slot, const ImagePlacement& where) {
    if (slot.found) {
        out += "<img src=\"";
        out += where.folder;
        append_esc_attr(out, slot.output);
        out += "\" alt=\"";
        append_esc_attr(out, slot.alt);
        out += "\" width=\"" + std::to_string(slot.width) + "\" height=\"" + std::to_string(slot.height) + '"';
        out += where.lazy ? " loading=\"lazy\">" : ">";
    } else {
        out += "<span class=\"img-missing\" title=\"";
        append_esc_attr(out, slot.name);
        out += "\">[";
        append_esc_attr(out, slot.alt.empty() ? std::string("изображение") : slot.alt);
        out += "]</span>";
    }
}

// Steps 5-7 once the images are drawn.
std::string finish_drawn(std::string html, bool images) {
    // Figures come first, as they give their images a class and mark_icons skips those. The other
    // way round each figure image would end up with two class attributes.
    if (images) html = mark_icons(make_figures(html));
    if (html.find("<table>") != std::string::npos) {
        // The two replacements match only if the renderer opens each table with a bare tag: one
        // with attributes would get the closing div without the opening one.
        html = replace_all(html, "<table>", "<div class=\"table-wrap\"><table>");
        html = replace_all(html, "</table>", "</table></div>");
    }
    return html;
}

}  // namespace

// Runs once after each render_text: the slots' offsets describe the text before this call, and a
// second run would cut the finished HTML at the wrong places.
void render_finish(Page& page) {
    if (!page.images.empty()) {
        std::string out;
        out.reserve(page.html.size() + 128 * page.images.size());
        std::size_t last = 0;
        for (const ImageSlot& slot : page.images) {
            out.append(page.html, last, slot.start - last);
            draw_image(out, slot, ImagePlacement{});
            last = slot.end;
        }
        out.append(page.html, last, std::string::npos);
        page.html = std::move(out);
    }
    page.html = finish_drawn(std::move(page.html), !page.images.empty());
}

// Draws the page's images into another rendering of the same blocks, such as the printable one.
// The slots' offsets do not fit that text, so tags and slots are paired by order: the third img
// tag takes the third slot. render_images must have filled the slots before.
std::string finish_html(const Page& page, std::string_view html, const ImagePlacement& where) {
    std::string out;
    out.reserve(html.size() + 128 * page.images.size());
    std::size_t last = 0, n = 0;
    each_img_tag(html, [&](std::size_t start, std::size_t end) {
        if (n == page.images.size()) return;  // none beyond the page's own: the same blocks
        out.append(html, last, start - last);
        draw_image(out, page.images[n++], where);
        last = end;
    });
    out.append(html, last, std::string_view::npos);
    return finish_drawn(std::move(out), !page.images.empty());
}

// The stages in the order they depend on each other. Warnings about fragments and missing
// variables are not given here; the caller asks for them with warn_troubles and warn_missing_vars.
void render_page(Page& page) {
    render_text(page);
    render_images(page);
    render_finish(page);
}

}  // namespace velkin::site
