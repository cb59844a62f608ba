// The style and numbering tables of a Word document, the small attribute
// readers they and the runs use, and the style-name vocabulary (headings,
// tables of contents, code). Built once per import and asked by style id; the
// package and the XML are package.cpp's and xml.cpp's.
#include <algorithm>

#include "velkin/docx/reader.h"
#include "velkin/util/regex.h"
#include "velkin/util/utf8.h"

namespace velkin::docx {

namespace {

// The whole string must be an optional sign and digits; "", "-" and "12pt" all give nothing rather
// than a partial number.
std::optional<long long> parse_int(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    if (i == s.size()) return std::nullopt;
    long long v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        // Tested before the multiplication: v is at most 2^62 / 10 here, so v * 10 + 9 still fits
        // in 64 bits. A longer number is refused, not wrapped.
        if (v > (1ll << 62) / 10) return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    return negative ? -v : v;
}

// "12" → 12; a number too long to hold stays large rather than wrapping.
long long saturating_number(std::string_view digits) {
    long long v = 0;
    for (char c : digits) {
        v = v * 10 + (c - '0');
        // The check after each digit keeps v at a million or less, so the next step reaches at
        // most 10000009 and cannot overflow. The input must be digits only, which the patterns of
        // both callers ensure.
        if (v > 1000000) return 1000000;
    }
    return v;
}

}  // namespace

// ---------------------------------------------------------------- helpers

int clamp_level(long long n) { return static_cast<int>(std::clamp<long long>(n, 1, 9)); }

// A missing element, a missing value and a malformed number all look the same to the caller: no
// value.
std::optional<long long> int_of(const xmlNode* el) {
    if (!el) return std::nullopt;
    auto v = val(el);
    return v ? parse_int(*v) : std::nullopt;
}

std::optional<long long> int_of_attr(const xmlNode* el, const char* name) {
    auto v = attr(el, ns::W, name);
    return v ? parse_int(*v) : std::nullopt;
}

// Three answers, because "not mentioned" must let the caller ask the next source while "off" must
// stop it. An element without a value means on, as a bare b element does in Word.
Tri flag_of(const xmlNode* props, const char* tag) {
    const xmlNode* c = child(props, ns::W, tag);
    if (!c) return Tri::absent;
    auto v = val(c);
    if (v && (*v == "0" || *v == "false" || *v == "off")) return Tri::off;
    return Tri::on;
}

std::string font_of(const xmlNode* props) {
    const xmlNode* fonts = child(props, ns::W, "rFonts");
    if (!fonts) return {};
    // The first non-empty name wins, in this order. An rFonts element with none of the three
    // counts as no font, and the search goes on at the caller.
    for (const char* name : {"ascii", "hAnsi", "cs"}) {
        std::string f = attr_or_empty(fonts, ns::W, name);
        if (!f.empty()) return f;
    }
    return {};
}

// The id and the level are filled independently, so either may be missing; the level is left unset
// here and not taken as 0.
NumberingOf num_of(const xmlNode* num_pr) {
    NumberingOf out;
    if (!num_pr) return out;
    if (const xmlNode* id = child(num_pr, ns::W, "numId")) out.id = val(id);
    out.level = int_of(child(num_pr, ns::W, "ilvl"));
    return out;
}

std::string collapse(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool space = false;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t start = i;
        unsigned char b = static_cast<unsigned char>(text[i]);
        // ASCII bytes skip the decoder; for the rest utf8::next moves i past the whole character.
        // Either way i advances, and start to i marks the bytes to copy.
        char32_t cp = b < 0x80 ? (++i, b) : utf8::next(text, i);
        bool ws = b < 0x80 ? (b == ' ' || (b >= 0x09 && b <= 0x0D) || b == 0x1C || b == 0x1D || b == 0x1E ||
                              b == 0x1F)
                           : utf8::is_space(cp);
        if (ws) {
            space = true;
            continue;
        }
        // A gap is written only when a visible character follows it and something stands before
        // it. So "  a \t b " gives "a b", with nothing left over at either end.
        if (space && !out.empty()) out += ' ';
        space = false;
        out.append(text.substr(start, i - start));
    }
    return out;
}

// ---------------------------------------------------------------- vocabulary

std::optional<int> heading_by_name(std::string_view name) {
    static const Regex re(R"(\s*(?:heading|заголовок|überschrift|titre)\s*([0-9]+)\s*)", true);
    // The whole name must match, so "heading 2" gives 2 but "heading 2 char" gives nothing.
    // Numbers outside the range are pulled in: 0 becomes 1 and 12 becomes 9.
    auto m = re.full(name);
    if (!m) return std::nullopt;
    return clamp_level(saturating_number(m->group(1)));
}

std::optional<int> heading_by_id(std::string_view id) {
    // Ids may join word and number with hyphens, underscores or spaces, as in "heading_3", but
    // unlike names they may have no spaces around them.
    static const Regex re(R"((?:heading|заголовок)[-_ ]*([0-9]+))", true);
    auto m = re.full(id);
    if (!m) return std::nullopt;
    return clamp_level(saturating_number(m->group(1)));
}

bool toc_name(std::string_view name) {
    // "toc" needs a number after it, while the Russian words also match without one.
    static const Regex re(R"(\s*(?:toc\s*[0-9]+|(?:оглавление|содержание)\s*[0-9]*)\s*)", true);
    return re.fully(name);
}

bool code_name(std::string_view name) {
    // The name is trimmed and lowered before the lookup, so entries must be written in lower case
    // or they will never match.
    static const std::set<std::string, std::less<>> names = {
        "code",        "текст кода",  "исходный текст",   "программный код",
        "plain text",  "source text", "html preformatted", "preformatted text"};
    return names.count(utf8::to_lower(utf8::trim(name))) > 0;
}

bool mono_font(std::string_view font) {
    // Whole names are compared, not beginnings: "courier" does not cover "courier new", so each
    // variant needs its own lower-case entry.
    static const std::set<std::string, std::less<>> names = {
        "menlo",         "monaco",         "courier",       "consolas",         "monospace",
        "pt mono",       "sf mono",        "fira code",     "andale mono",      "courier new",
        "roboto mono",   "cascadia code",  "cascadia mono", "ibm plex mono",    "jetbrains mono",
        "lucida console", "liberation mono", "source code pro", "dejavu sans mono"};
    return names.count(utf8::to_lower(utf8::trim(font))) > 0;
}

// ---------------------------------------------------------------- styles

Styles::Styles(const std::optional<std::string>& xml) {
    // Without a styles part the table stays empty and lookups still work: chain returns nothing,
    // and headings can then come only from the id itself.
    if (!xml || xml->empty()) return;
    XmlDoc doc = parse_xml(*xml);
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (const xmlNode* rd = child(child(root, ns::W, "docDefaults"), ns::W, "rPrDefault"))
        if (const xmlNode* rpr = child(rd, ns::W, "rPr")) doc_font = font_of(rpr);
    for (const xmlNode* s = root->children; s; s = s->next) {
        if (!is(s, ns::W, "style")) continue;
        std::string id = attr_or_empty(s, ns::W, "styleId");
        // A style without an id cannot be referred to, so it is skipped.
        if (id.empty()) continue;
        Style rec;
        if (const xmlNode* n = child(s, ns::W, "name")) rec.name = val(n).value_or("");
        if (const xmlNode* b = child(s, ns::W, "basedOn")) rec.based = val(b).value_or("");
        const xmlNode* ppr = child(s, ns::W, "pPr");
        const xmlNode* rpr = child(s, ns::W, "rPr");
        if (ppr) {
            rec.outline = int_of(child(ppr, ns::W, "outlineLvl"));
            NumberingOf num = num_of(child(ppr, ns::W, "numPr"));
            rec.num_id = num.id;
            rec.num_level = num.level;
        }
        if (rpr) rec.font = font_of(rpr);
        rec.bold = flag_of(rpr, "b");
        rec.italic = flag_of(rpr, "i");
        // When an id occurs twice, the later definition replaces the earlier one.
        by_id[id] = std::move(rec);
        if (attr(s, ns::W, "default") == "1" && attr(s, ns::W, "type") == "paragraph") default_paragraph = id;
    }
}

// Lists the style itself and then its bases, nearest first. The walk ends at an empty or unknown
// base, and seen ends it when styles are based on each other: A on B on A gives A, B.
std::vector<std::string> Styles::chain(const std::string& id) const {
    std::vector<std::string> out;
    std::set<std::string> seen;
    std::string at = id;
    while (!at.empty() && !seen.count(at)) {
        auto it = by_id.find(at);
        if (it == by_id.end()) break;
        out.push_back(at);
        seen.insert(at);
        at = it->second.based;
    }
    return out;
}

// Works out everything about a style in one go and keeps it in cache_, so repeated questions about
// one id walk the chain once. An unknown id gets an entry too, with an empty chain and the
// fallback font.
const Styles::Answers& Styles::answers(const std::string& id) const {
    auto it = cache_.find(id);
    if (it != cache_.end()) return it->second;
    Answers a;
    auto ids = chain(id);
    // The nearest style with a heading name sets the level, whereas one contents or code name
    // anywhere in the chain is enough for those flags.
    for (const auto& s : ids) {
        const Style& st = by_id.at(s);
        if (!a.heading) a.heading = heading_by_name(st.name);
        a.toc = a.toc || toc_name(st.name);
        a.code = a.code || code_name(st.name);
    }
    // Names of the whole chain come before any outline level. Outline levels count from 0, so 0
    // becomes heading 1 and 8 becomes heading 9; the value 9, Word's body text, is out of range
    // and the search moves on to the base.
    if (!a.heading) {
        for (const auto& s : ids) {
            const auto& o = by_id.at(s).outline;
            if (o && *o >= 0 && *o <= 8) {
                a.heading = clamp_level(*o + 1);
                break;
            }
        }
    }
    if (!a.heading) a.heading = heading_by_id(id);
    // The first font along the chain, then along the default paragraph
    // style's chain, then the document default.
    for (const std::string* start : {&id, &default_paragraph}) {
        // The pointer comparison reuses the chain already built for id; only the default paragraph
        // style needs a new one.
        for (const auto& s : start == &id ? ids : chain(*start)) {
            if (const auto& f = by_id.at(s).font; !f.empty()) {
                a.font = f;
                break;
            }
        }
        if (!a.font.empty()) break;
    }
    if (a.font.empty()) a.font = doc_font;
    // A flag switched off explicitly overrides one switched on in a base.
    auto first_set = [&](Tri Style::*key) {
        for (const auto& s : ids)
            if (Tri t = by_id.at(s).*key; t != Tri::absent) return t == Tri::on;
        return false;
    };
    a.bold = first_set(&Style::bold);
    a.italic = first_set(&Style::italic);
    return cache_.emplace(id, std::move(a)).first->second;
}

std::optional<int> Styles::heading_level(const std::string& id) const { return answers(id).heading; }
bool Styles::is_toc(const std::string& id) const { return answers(id).toc; }
bool Styles::is_code(const std::string& id) const { return answers(id).code; }
std::string Styles::font(const std::string& id) const { return answers(id).font; }
bool Styles::flag(const std::string& id, std::string_view key) const {
    // Any key other than "bold" is answered as italic.
    return key == "bold" ? answers(id).bold : answers(id).italic;
}

NumberingOf Styles::numbering(const std::string& id) const {
    for (const auto& s : chain(id)) {
        const Style& st = by_id.at(s);
        // Id and level come from the same style and are never mixed: a style with only a level is
        // passed over, and its level is not combined with an id from its base.
        if (st.num_id) return {st.num_id, st.num_level};
    }
    return {};
}

// ---------------------------------------------------------------- numbering

Numbering::Numbering(const std::optional<std::string>& xml) {
    if (!xml || xml->empty()) return;
    XmlDoc doc = parse_xml(*xml);
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    for (const xmlNode* a = root->children; a; a = a->next) {
        if (!is(a, ns::W, "abstractNum")) continue;
        std::map<long long, std::string> levels;
        for (const xmlNode* l = a->children; l; l = l->next) {
            if (!is(l, ns::W, "lvl")) continue;
            auto ilvl = int_of_attr(l, "ilvl");
            const xmlNode* fmt = child(l, ns::W, "numFmt");
            // A level without a number or a format is left out, which matters to ordered, as it
            // falls back to the last level listed.
            if (ilvl && fmt) levels[*ilvl] = utf8::to_lower(val(fmt).value_or(""));
        }
        abstract[attr_or_empty(a, ns::W, "abstractNumId")] = std::move(levels);
    }
    for (const xmlNode* n = root->children; n; n = n->next) {
        if (!is(n, ns::W, "num")) continue;
        std::string id = attr_or_empty(n, ns::W, "numId");
        if (const xmlNode* abs = child(n, ns::W, "abstractNumId")) to_abstract[id] = val(abs).value_or("");
        for (const xmlNode* o = n->children; o; o = o->next) {
            if (!is(o, ns::W, "lvlOverride")) continue;
            auto ilvl = int_of_attr(o, "ilvl");
            const xmlNode* fmt = child(child(o, ns::W, "lvl"), ns::W, "numFmt");
            // Keyed by list and level together. An override that only restarts the count has no
            // lvl inside, so fmt is null and the shared definition stays in force.
            if (ilvl && fmt) override[{id, *ilvl}] = utf8::to_lower(val(fmt).value_or(""));
        }
    }
}

Order Numbering::ordered(const std::string& num_id, long long level) const {
    std::optional<std::string> format;
    // The list's own override comes first, then the shared definition it points to.
    if (auto o = override.find({num_id, level}); o != override.end()) {
        format = o->second;
    } else if (auto t = to_abstract.find(num_id); t != to_abstract.end()) {
        if (auto a = abstract.find(t->second); a != abstract.end() && !a->second.empty()) {
            auto l = a->second.find(level);
            // A level that is not defined takes the format of the deepest one that is: with 0
            // decimal and 1 bullet, level 5 counts as bullet. The map was checked to be non-empty
            // above, so rbegin exists.
            format = l != a->second.end() ? l->second : a->second.rbegin()->second;
        }
    }
    if (!format) return Order::unknown;
    // Every format other than these two counts as ordered, including ones this code has never
    // heard of. The names were lowered when the table was read.
    return *format == "bullet" || *format == "none" ? Order::bulleted : Order::ordered;
}

}  // namespace velkin::docx
