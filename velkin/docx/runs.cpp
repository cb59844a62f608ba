// Runs to inline text: the pieces of a paragraph or cell, the pictures they
// point to (stored through the caller's callback), and the one line of inline
// markup written from them. Paragraph-level decisions belong to body.cpp.
#include "velkin/blocks/blocks.h"
#include "velkin/docx/reader.h"
#include "velkin/util/regex.h"
#include "velkin/util/utf8.h"

namespace velkin::docx {

namespace {

bool blank(std::string_view s) { return utf8::is_blank(s); }

// A picture equals nothing, not even the same picture again, so merge never joins across one. The
// brk flag is left out of the comparison, which lets a line break's space join the text around it.
bool same_style(const Piece& a, const Piece& b) {
    return a.image.empty() && b.image.empty() && a.bold == b.bold && a.italic == b.italic && a.mono == b.mono &&
           a.href == b.href;
}

std::string short_name(std::string_view path) {
    auto slash = path.rfind('/');  // a zip member's name, not a path
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::string alt_of(const xmlNode* el) {
    std::string found;
    // Returning false makes walk skip the subtree below n, not end the whole walk, so the first
    // line turns away the nodes still to come once a description is found. A descr of spaces only
    // collapses to nothing and the search goes on.
    auto test = [&](const xmlNode* n) {
        if (!found.empty()) return false;
        if (is(n, nullptr, "docPr") || is(n, nullptr, "cNvPr")) {
            std::string d = attr_or_empty(n, nullptr, "descr");
            if (!d.empty()) found = collapse(d);
        }
        return found.empty();
    };
    // The element itself is tested by hand first, and its descendants are searched only if it gave
    // no description.
    if (test(el)) walk(el, test);
    return found;
}

// ---------------------------------------------------------------- pieces

std::vector<Piece> Reader::pieces_of(const xmlNode* el, const std::string& href) {
    std::vector<Piece> out;
    if (!el) return out;
    // Children without a branch below add nothing. That is how deleted text (del) and the old
    // place of moved text (moveFrom) stay out of the result.
    for (const xmlNode* c = el->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        std::vector<Piece> more;
        if (is(c, ns::W, "r")) {
            more = run_pieces(c, href);
        } else if (is(c, ns::W, "hyperlink")) {
            // The link's own target replaces the inherited one, even when href_of returns an empty
            // string: the text inside a dropped link is kept, but unlinked.
            more = pieces_of(c, href_of(c));
        } else if (is(c, ns::W, "ins") || is(c, ns::W, "moveTo") || is(c, ns::W, "smartTag") ||
                   is(c, ns::W, "sdtContent") || is(c, ns::W, "bdo") || is(c, ns::W, "dir")) {
            // Moved text is kept where it now stands, as inserted text is.
            more = pieces_of(c, href);
        } else if (is(c, ns::W, "sdt")) {
            // A control without sdtContent passes null here, which the check at the top turns into
            // an empty list.
            more = pieces_of(child(c, ns::W, "sdtContent"), href);
        } else if (is(c, ns::W, "fldSimple")) {
            // A link already around the field wins; the field's instruction is read only when
            // there is none.
            more = pieces_of(c, href.empty() ? instr_href(attr_or_empty(c, ns::W, "instr")) : href);
        } else if (is(c, ns::MC, "AlternateContent")) {
            if (const xmlNode* b = chosen_branch(c)) more = pieces_of(b, href);
        }
        for (auto& p : more) out.push_back(std::move(p));
    }
    return out;
}

std::vector<Piece> Reader::run_pieces(const xmlNode* run, const std::string& href) {
    const xmlNode* rpr = child(run, ns::W, "rPr");
    std::string rstyle;
    if (const xmlNode* rs = child(rpr, ns::W, "rStyle")) rstyle = val(rs).value_or("");
    Piece base;
    // A flag written on the run decides by itself, so a bold element with the value "0" makes the
    // run plain even if its character style is bold. The style is asked only when the run is
    // silent.
    Tri b = flag_of(rpr, "b"), i = flag_of(rpr, "i");
    base.bold = b != Tri::absent ? b == Tri::on : (!rstyle.empty() && styles.flag(rstyle, "bold"));
    base.italic = i != Tri::absent ? i == Tri::on : (!rstyle.empty() && styles.flag(rstyle, "italic"));
    base.mono = mono_font(font_of(rpr)) || (!rstyle.empty() && mono_font(styles.font(rstyle)));
    base.href = href;
    std::vector<Piece> out;
    run_children(run, href, base, out);
    return out;
}

// Appends to out in document order and calls itself for the chosen branch of a compatibility
// wrapper, with the same base, so text in the branch keeps the run's style and link.
void Reader::run_children(const xmlNode* parent, const std::string& href, Piece base, std::vector<Piece>& out) {
    auto text = [&](std::string t, bool brk = false) {
        Piece p = base;
        p.text = std::move(t);
        p.brk = brk;
        out.push_back(std::move(p));
    };
    for (const xmlNode* c = parent->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (is(c, ns::W, "t")) {
            text(text_of(c));
        } else if (is(c, ns::W, "tab")) {
            text(" ");
        } else if (is(c, ns::W, "br") || is(c, ns::W, "cr")) {
            // The space keeps the words on both sides apart, since to_inline writes a single line;
            // brk still lets a caller tell a break from a typed space.
            text(" ", true);
        } else if (is(c, ns::W, "noBreakHyphen")) {
            text("-");
        } else if (is(c, ns::W, "drawing") || is(c, ns::W, "pict") || is(c, ns::W, "object")) {
            // Picture pieces are built from scratch and not from base, so they carry neither the
            // run's style nor its link.
            for (auto& p : image_pieces(c)) out.push_back(std::move(p));
        } else if (is(c, ns::W, "footnoteReference")) {
            // Notes leave no piece in the text, only a key for later. The prefix keeps the two
            // kinds apart, because footnote 2 and endnote 2 may both exist.
            pending_notes.push_back("footnote:" + attr_or_empty(c, ns::W, "id"));
        } else if (is(c, ns::W, "endnoteReference")) {
            pending_notes.push_back("endnote:" + attr_or_empty(c, ns::W, "id"));
        } else if (is(c, ns::MC, "AlternateContent")) {
            if (const xmlNode* b = chosen_branch(c)) run_children(b, href, base, out);
        }
    }
}

std::string Reader::href_of(const xmlNode* hyperlink) {
    static const std::string DROPPED =
        "Ссылка внутрь документа снята: в документации на её месте будет ссылка на страницу";
    // Only an external relationship yields a link. One inside the package is reported and dropped;
    // an id that is unknown or has an empty target falls through to the anchor check below.
    if (auto id = attr(hyperlink, ns::R, "id")) {
        auto it = rels.find(*id);
        if (it != rels.end() && !it->second.target.empty()) {
            if (it->second.mode == "External") return it->second.target;
            trouble.add("link", DROPPED, it->second.target);
            return {};
        }
    }
    std::string anchor = attr_or_empty(hyperlink, ns::W, "anchor");
    if (!anchor.empty()) trouble.add("link", DROPPED, anchor);
    return {};
}

std::string instr_href(std::string_view instr) {
    static const Regex re(R"re(\bHYPERLINK\s+"([^"]*)")re", true);
    auto m = re.search(instr);
    if (!m) return {};
    std::string target = m->str(1);
    // Keeps targets with a scheme separator anywhere in them or with "mailto:" at the very start
    // (rfind from position 0 is a prefix test). A bookmark or a bare file name gives an empty
    // string, that is, no link.
    if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0) return target;
    return {};
}

// ---------------------------------------------------------------- pictures

std::vector<Piece> Reader::image_pieces(const xmlNode* el) {
    std::vector<Piece> out;
    // Worked out at the first blip and shared by all blips of this element, so a group of three
    // pictures gets the same description three times.
    std::optional<std::string> alt;
    walk(el, [&](const xmlNode* n) {
        if (is(n, ns::A, "blip")) {
            auto rid = attr(n, ns::R, "embed");
            if (!rid) rid = attr(n, ns::R, "link");
            if (!alt) alt = alt_of(el);
            out.push_back(one_image(rid.value_or(""), *alt));
        }
        return true;
    });
    // Older VML pictures take a second walk and their alternative text from title. In an element
    // holding both kinds, all blips therefore come before all imagedata pictures.
    walk(el, [&](const xmlNode* n) {
        if (is(n, ns::V, "imagedata"))
            out.push_back(one_image(attr_or_empty(n, ns::R, "id"), attr_or_empty(n, nullptr, "title")));
        return true;
    });
    return out;
}

Piece Reader::one_image(const std::string& rid, const std::string& alt) {
    auto [src, name] = image_src(rid);
    Piece p;
    if (!src.empty()) {
        p.image = src;
        p.alt = alt;
    } else {
        // The failure is shown in place as ordinary text. As image stays empty, to_inline writes
        // this piece like any other words.
        p.text = "«картинка не перенесена: " + name + "»";
    }
    return p;
}

// Returns the stored source and a short name for messages. An empty source means failure, and each
// such return has first added an entry to trouble, so callers need not report again.
std::pair<std::string, std::string> Reader::image_src(const std::string& rid) {
    Rel rel;
    if (auto it = rels.find(rid); it != rels.end()) rel = it->second;
    if (rel.target.empty()) {
        trouble.add("image", "Картинка потеряла ссылку на файл", rid);
        return {{}, rid};
    }
    if (rel.mode == "External") {
        trouble.add("image", "Картинка лежала снаружи документа, внутри её нет", rel.target);
        return {{}, short_name(rel.target)};
    }
    // Resolved before the lookup in saved, so two relationship ids that lead to the same part
    // share one stored picture.
    std::string name = resolve_part(main, rel.target);
    std::string short_ = short_name(name);
    // A picture used many times is stored and counted once; the limits below
    // never refuse its reuse. Reading it again could change nothing.
    if (auto s = saved.find(name); s != saved.end()) return {s->second, short_};
    auto bytes = part(name);
    if (!bytes) {
        trouble.add("image", "Файла картинки не оказалось в документе", short_);
        return {{}, short_};
    }
    // Both limits are tested before storing, and reaching the byte limit exactly is still allowed.
    // A refused picture changes neither counter, so a smaller one later may still fit.
    if (images >= MAX_IMAGES || image_bytes + bytes->size() > MAX_IMAGES_BYTES) {
        trouble.add("image",
                    "Картинок в документе больше " + std::to_string(MAX_IMAGES) +
                        " или они не помещаются — остальные не перенесены",
                    short_);
        return {{}, short_};
    }
    std::string src;
    // Whatever the callback throws becomes an entry in trouble, so one bad picture costs only
    // itself and the import goes on.
    try {
        src = store ? store(name, *bytes, short_) : save_image(*bytes, short_);
    } catch (const std::exception& e) {
        trouble.add("image", std::string("Картинку не удалось прочитать: ") + e.what(), short_);
        return {{}, short_};
    } catch (...) {
        trouble.add("image", "Картинку не удалось прочитать: неизвестная ошибка", short_);
        return {{}, short_};
    }
    if (src.empty()) {
        trouble.add("image", "Картинка не легла в проект", short_);
        return {{}, short_};
    }
    // Reached only after a successful store. A picture that failed is not remembered, so its next
    // use is tried, and reported, again.
    saved[name] = src;
    ++images;
    image_bytes += bytes->size();
    return {src, short_};
}

// ---------------------------------------------------------------- monospace

std::string Reader::run_font(const xmlNode* run, const std::string& para_style) {
    const xmlNode* rpr = child(run, ns::W, "rPr");
    std::string own = font_of(rpr);
    if (!own.empty()) return own;
    std::string rstyle;
    if (const xmlNode* rs = child(rpr, ns::W, "rStyle")) rstyle = val(rs).value_or("");
    if (!rstyle.empty()) {
        std::string f = styles.font(rstyle);
        if (!f.empty()) return f;
    }
    return styles.font(para_style);
}

bool Reader::is_mono(const xmlNode* paragraph, const std::string& para_style) {
    // Both flags are needed: all starts true, so a paragraph without any text would otherwise
    // count as monospace. With one run in Consolas and one in Arial, any is true, all is false and
    // the answer is no.
    bool any = false, all = true;
    walk(paragraph, [&](const xmlNode* n) {
        // Text moved away from here is dropped and must not decide the font.
        if (is(n, ns::W, "del") || is(n, ns::W, "moveFrom")) return false;
        if (all && is(n, ns::W, "r")) {
            const xmlNode* t = child(n, ns::W, "t");
            if (t && !text_of(t).empty()) {
                any = true;
                if (!mono_font(run_font(n, para_style))) all = false;
            }
        }
        // Once one run is not monospace the answer is settled, and false keeps the walk from going
        // deeper.
        return all;
    });
    return any && all;
}

// ---------------------------------------------------------------- inline text

std::vector<Piece> merge(const std::vector<Piece>& pieces) {
    std::vector<Piece> out;
    for (const auto& p : pieces) {
        // Word often splits one word over several runs. Joined first, bold "Hel" and "lo" become
        // "**Hello**"; written one by one they would give "**Hel****lo**".
        if (!out.empty() && same_style(out.back(), p)) {
            out.back().text += p.text;
            out.back().brk = false;
        } else {
            out.push_back(p);
        }
    }
    std::erase_if(out, [](const Piece& p) { return p.image.empty() && p.text.empty(); });
    return out;
}

std::string escape_brackets(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // The backslash is escaped too, or one already in the text would pair up with the
        // backslash added before a bracket. "a[1]" becomes "a\[1\]".
        if (c == '\\') out += "\\\\";
        else if (c == '[') out += "\\[";
        else if (c == ']') out += "\\]";
        else out += c;
    }
    return out;
}

// Moves outer whitespace outside the marks, since emphasis marks next to a space are not read as
// emphasis: " bold " with "**" gives " **bold** ". Blank text comes back without marks.
std::string wrap(std::string_view text, std::string_view mark) {
    if (blank(text)) return std::string(text);
    std::string_view left = utf8::trim_left(text);
    std::string_view core = utf8::trim_right(left);
    std::string out(text.substr(0, text.size() - left.size()));
    out += mark;
    out += core;
    out += mark;
    out += left.substr(core.size());
    return out;
}

std::string to_inline(const std::vector<Piece>& pieces) {
    std::string out;
    for (const auto& p : merge(pieces)) {
        if (!p.image.empty()) {
            out += "![" + escape_brackets(p.alt) + "](" + p.image + ")";
            continue;
        }
        std::string s;
        // Text with a backtick of its own would end the code span early, so it takes the ordinary
        // path. Inside a code span bold and italic are dropped.
        if (p.mono && p.text.find('`') == std::string::npos && !blank(p.text)) {
            s = wrap(p.text, "`");
        } else {
            // Word's text is text: braces that read as a variable stay braces.
            s = blocks::escape_vars(p.text);
            // Bold goes on first and italic around it, so text with both ends up as "***x***".
            if (p.bold) s = wrap(s, "**");
            if (p.italic) s = wrap(s, "*");
        }
        if (!p.href.empty()) {
            // As in wrap, outer whitespace stays outside the link, and a piece of whitespace alone
            // gets no link. The views left and core point into s, so the new value is built in
            // full before s is assigned.
            std::string_view left = utf8::trim_left(s);
            std::string_view core = utf8::trim_right(left);
            std::string inner = escape_brackets(core);
            if (!inner.empty()) {
                s = std::string(std::string_view(s).substr(0, s.size() - left.size())) + "[" + inner + "](" +
                    p.href + ")" + std::string(left.substr(core.size()));
            }
        }
        out += s;
    }
    // Runs of spaces, including those made from tabs and breaks, shrink to one, and both ends are
    // trimmed.
    return collapse(out);
}

}  // namespace velkin::docx
