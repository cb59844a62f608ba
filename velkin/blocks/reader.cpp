// The Markdown reader: page text to lines, front matter to meta, lines to
// blocks. Inline markup is read elsewhere (inlines.cpp); here it is only
// asked whether a paragraph is a figure. Rejects nothing: what cannot be
// structured becomes a paragraph or a raw block.
//
// Reading a page:
//   1. Split the text into lines (CR LF and lone CR count as LF).
//   2. Read the front matter between the first two `---` lines, if any.
//   3. Walk the body lines; at each non-blank line try the readers in the
//      order callout, code, heading, table, list, paragraph.
//   4. Callout contents and the chunks under list items are dedented and
//      read by step 3 again, one level deeper.
//
// Lines are views into the page text (or into its LF-normalised copy); a
// dedented group is a fresh list of shorter views, never a copy of the text.
// Line starts are matched by hand: each pattern looks at a few bytes.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "velkin/blocks/blocks.h"
#include "velkin/util/utf8.h"

namespace velkin::blocks {

namespace {

using Views = std::vector<std::string_view>;
constexpr std::size_t NPOS = std::string_view::npos;


// ---------------------------------------------------------------- characters

constexpr bool ascii_space(unsigned char c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
}

std::string_view trim_view(std::string_view s) {
    std::size_t a = 0, b = s.size();
    while (a < b) {
        auto c = static_cast<unsigned char>(s[a]);
        if (c < 0x80) {
            if (!ascii_space(c)) break;
            ++a;
        } else {
            std::size_t k = a;
            if (!utf8::is_space(utf8::next(s, k))) break;
            a = k;
        }
    }
    while (b > a) {
        auto c = static_cast<unsigned char>(s[b - 1]);
        if (c < 0x80) {
            if (!ascii_space(c)) break;
            --b;
        } else {
            std::size_t k = b;
            if (!utf8::is_space(utf8::prev(s, k)) || k < a) break;
            b = k;
        }
    }
    return s.substr(a, b - a);
}

// True when s holds nothing but white space from byte i on.
bool blank_from(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (!ascii_space(c)) return false;
            ++i;
        } else if (!utf8::is_space(utf8::next(s, i))) {
            return false;
        }
    }
    return true;
}

std::size_t spaces_at(std::string_view s, std::size_t i) {
    std::size_t j = i;
    while (j < s.size() && s[j] == ' ') ++j;
    return j - i;
}

// ---------------------------------------------------------------- line shapes

enum class Kind : std::uint8_t { other, blank, heading, fence, callout_open, callout_close, details_open, fragment, item, row };

// What a line's start says about it. The block-starting kinds exclude each
// other: after the indent, their first characters differ.
struct Shape {
    Kind kind = Kind::other;
    std::size_t indent = 0;  // leading U+0020
    std::size_t n = 0;       // heading: number of `#`; fence: backticks; item: marker length in characters
    std::size_t rest = 0;    // byte where the heading text, fence info, summary, fragment name or item text begins
    bool ordered = false;    // item: the marker holds an ASCII digit
    std::string_view callout;  // callout_open: the kind
};

bool starts_block(const Shape& sh) { return sh.kind != Kind::other && sh.kind != Kind::blank; }

// `:::`, spaces, and then either nothing (close), a kind and spaces (open),
// or `details` and its summary after a space (a collapsible block opens).
void callout_shape(std::string_view s, std::size_t i, Shape& sh) {
    const std::size_t n = s.size();
    if (i + 3 > n || s[i] != ':' || s[i + 1] != ':' || s[i + 2] != ':') return;
    std::size_t j = i + 3;
    j += spaces_at(s, j);
    if (j == n) {
        sh.kind = Kind::callout_close;
        return;
    }
    if (s[j] == 'd') {
        constexpr std::string_view word = "details";
        if (s.substr(j, word.size()) == word && (j + word.size() == n || s[j + word.size()] == ' ')) {
            sh.kind = Kind::details_open;
            sh.rest = j + word.size();
        }
        return;
    }
    std::string_view kind = s[j] == 'n' ? "note" : s[j] == 'w' ? "warning" : s[j] == 't' ? "tip" : "";
    if (kind.empty() || s.substr(j, kind.size()) != kind) return;
    j += kind.size();
    if (j + spaces_at(s, j) == n) {
        sh.kind = Kind::callout_open;
        sh.callout = kind;
    }
}

// `::fragment`, spaces, a name of a-z, digits and hyphens, and nothing after
// it but spaces: the line includes that fragment.
void fragment_shape(std::string_view s, std::size_t i, Shape& sh) {
    constexpr std::string_view word = "::fragment ";
    if (s.substr(i, word.size()) != word) return;
    std::size_t j = i + word.size();
    j += spaces_at(s, j);
    std::size_t k = j;
    while (k < s.size() && ((s[k] >= 'a' && s[k] <= 'z') || (s[k] >= '0' && s[k] <= '9') || s[k] == '-')) ++k;
    if (k == j || k + spaces_at(s, k) != s.size()) return;
    sh.kind = Kind::fragment;
    sh.rest = j;
    sh.n = k - j;
}

Shape shape_of(std::string_view s) {
    Shape sh;
    const std::size_t n = s.size();
    std::size_t i = spaces_at(s, 0);
    sh.indent = i;
    if (i == n) {
        sh.kind = Kind::blank;
        return sh;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
        case '#': {
            if (i != 0) break;
            std::size_t k = 0;
            while (k < n && s[k] == '#') ++k;
            if (k <= 6 && k < n && s[k] == ' ') {
                sh.kind = Kind::heading;
                sh.n = k;
                sh.rest = k;
            }
            break;
        }
        case '`': {
            std::size_t k = i;
            while (k < n && s[k] == '`') ++k;
            if (k - i >= 3) {
                sh.kind = Kind::fence;
                sh.n = k - i;
                sh.rest = k;
            }
            break;
        }
        case ':':
            if (i + 2 < n && s[i + 1] == ':' && s[i + 2] != ':')
                fragment_shape(s, i, sh);
            else
                callout_shape(s, i, sh);
            break;
        case '-':
        case '*':
        case '+':
            if (i + 1 < n && s[i + 1] == ' ') {
                sh.kind = Kind::item;
                sh.n = 1;
                sh.rest = i + 1;
            }
            break;
        case '|': sh.kind = Kind::row; break;
        default: {
            if (c < 0x80 && ascii_space(c)) {
                if (blank_from(s, i)) sh.kind = Kind::blank;
                break;
            }
            if (c >= 0x80) {
                std::size_t k = i;
                if (utf8::is_space(utf8::next(s, k))) {
                    if (blank_from(s, k)) sh.kind = Kind::blank;
                    break;
                }
            } else if (c < '0' || c > '9') {
                break;
            }
            // Digits of any script make an item marker; only ASCII ones make it numbered.
            std::size_t j = i, digits = 0;
            bool ascii = false;
            while (j < n) {
                auto b = static_cast<unsigned char>(s[j]);
                if (b >= '0' && b <= '9') {
                    ascii = true;
                    ++j;
                } else if (b >= 0x80) {
                    std::size_t k = j;
                    if (!utf8::is_decimal(utf8::next(s, k))) break;
                    j = k;
                } else {
                    break;
                }
                ++digits;
            }
            if (digits > 0 && j + 1 < n && (s[j] == '.' || s[j] == ')') && s[j + 1] == ' ') {
                sh.kind = Kind::item;
                sh.n = digits + 1;
                sh.rest = j + 1;
                sh.ordered = ascii;
            }
        }
    }
    return sh;
}

bool is_blank_line(std::string_view s) { return shape_of(s).kind == Kind::blank; }

// Three hyphens at the first column and nothing after them but white space.
bool is_front_fence(std::string_view s) { return s.substr(0, 3) == "---" && blank_from(s, 3); }

// A pipe, then only spaces, colons, pipes and hyphens (one hyphen at least
// before the last pipe), the last pipe, optional spaces.
bool is_delimiter(std::string_view s) {
    std::size_t i = spaces_at(s, 0);
    if (i >= s.size() || s[i] != '|') return false;
    std::size_t end = s.size();
    while (end > i + 1 && s[end - 1] == ' ') --end;
    if (end <= i + 1 || s[end - 1] != '|') return false;
    bool hyphen = false;
    for (std::size_t k = i + 1; k < s.size(); ++k) {
        char c = s[k];
        if (c == '-') {
            if (k < end - 1) hyphen = true;
        } else if (c != ' ' && c != ':' && c != '|') {
            return false;
        }
    }
    return hyphen;
}

// Spaces, at least `run` backticks, spaces, nothing else.
bool closes_fence(std::string_view s, std::size_t run) {
    std::size_t i = spaces_at(s, 0), k = i;
    while (k < s.size() && s[k] == '`') ++k;
    return k - i >= run && k + spaces_at(s, k) == s.size();
}

bool needs_escape_view(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == '\\') ++i;
    std::string_view rest = s.substr(i);
    return starts_block(shape_of(rest)) || is_front_fence(rest);
}

std::string_view unescape_view(std::string_view s) {
    if (!s.empty() && s[0] == '\\' && needs_escape_view(s)) return s.substr(1);
    return s;
}

// ---------------------------------------------------------------- groups of lines

Views dedent_views(const Views& lines, std::size_t lo, std::size_t hi) {
    std::size_t least = NPOS;
    for (std::size_t i = lo; i < hi; ++i) {
        Shape sh = shape_of(lines[i]);
        if (sh.kind != Kind::blank) least = std::min(least, sh.indent);
    }
    Views out(lines.begin() + static_cast<std::ptrdiff_t>(lo), lines.begin() + static_cast<std::ptrdiff_t>(hi));
    if (least == NPOS || least == 0) return out;
    // A line of white space keeps what lies past the common indent, as
    // every other line does: inside code it is text of its own.
    for (auto& v : out) v = !is_blank_line(v) || spaces_at(v, 0) >= least ? v.substr(least) : std::string_view();
    return out;
}

std::string join(const Views& lines, std::size_t lo, std::size_t hi) {
    std::size_t size = 0;
    for (std::size_t i = lo; i < hi; ++i) size += lines[i].size() + 1;
    std::string out;
    out.reserve(size);
    for (std::size_t i = lo; i < hi; ++i) {
        if (i > lo) out += '\n';
        out += lines[i];
    }
    return out;
}

// ---------------------------------------------------------------- tables

std::vector<std::string> split_row(std::string_view line) {
    std::string_view t = trim_view(line);
    if (!t.empty() && t.front() == '|') t.remove_prefix(1);
    if (!t.empty() && t.back() == '|' && !(t.size() >= 2 && t[t.size() - 2] == '\\')) t.remove_suffix(1);
    std::vector<std::string> cells;
    std::string cell;  // only for a cell that holds an escaped pipe
    std::size_t seg = 0;
    auto end_cell = [&](std::size_t k) {
        if (cell.empty()) {
            cells.emplace_back(trim_view(t.substr(seg, k - seg)));
        } else {
            cell.append(t.substr(seg, k - seg));
            cells.emplace_back(trim_view(cell));
            cell.clear();
        }
    };
    for (std::size_t k = 0; k < t.size(); ++k) {
        if (t[k] == '\\' && k + 1 < t.size() && t[k + 1] == '|') {
            cell.append(t.substr(seg, k - seg));
            cell += '|';
            seg = ++k + 1;
        } else if (t[k] == '|') {
            end_cell(k);
            seg = k + 1;
        }
    }
    end_cell(t.size());
    return cells;
}

std::optional<std::vector<std::string>> read_align(std::string_view line) {
    std::vector<std::string> out;
    bool any = false;
    for (const auto& c : split_row(line)) {
        bool left = !c.empty() && c.front() == ':', right = !c.empty() && c.back() == ':';
        out.emplace_back(left && right ? "center" : right ? "right" : left ? "left" : "");
        any = any || left || right;
    }
    if (!any) return std::nullopt;
    return out;
}

// ---------------------------------------------------------------- front matter

// The numeric value of a decimal digit of any script: digits come in runs of
// ten, zero first, so the value is the distance from the start of the run.
int digit_value(char32_t cp) {
    if (cp < 0x80) return static_cast<int>(cp - '0');
    char32_t z = cp;
    while (z > 0 && utf8::is_decimal(z - 1)) --z;
    return static_cast<int>((cp - z) % 10);
}

// `order` as a number when its text is "-?\d+(\.\d+)?". A value no machine
// number holds exactly (an integer past 64 bits, a fraction past the double
// range) stays text, so that it is written back as it was read.
std::optional<json> number_of(std::string_view v) {
    std::string ascii;
    std::size_t i = 0;
    if (i < v.size() && v[i] == '-') {
        ascii += '-';
        ++i;
    }
    auto digits = [&] {
        std::size_t count = 0;
        while (i < v.size()) {
            std::size_t k = i;
            char32_t cp = utf8::next(v, k);
            if (!utf8::is_decimal(cp)) break;
            ascii += static_cast<char>('0' + digit_value(cp));
            i = k;
            ++count;
        }
        return count;
    };
    if (digits() == 0) return std::nullopt;
    bool fraction = false;
    if (i < v.size() && v[i] == '.') {
        ascii += '.';
        ++i;
        if (digits() == 0) return std::nullopt;
        fraction = true;
    }
    if (i != v.size()) return std::nullopt;
    const char* first = ascii.data();
    const char* last = ascii.data() + ascii.size();
    if (fraction) {
        double d = 0;
        auto r = std::from_chars(first, last, d);
        if (r.ec != std::errc() || !std::isfinite(d)) return std::nullopt;
        return json(d);
    }
    std::int64_t n = 0;
    auto r = std::from_chars(first, last, n);
    if (r.ec != std::errc()) return std::nullopt;
    return json(n);
}

std::pair<Meta, std::size_t> front_of(const Views& lines) {
    if (lines.empty() || trim_view(lines[0]) != "---") return {json::object(), 0};
    std::size_t close = 1;
    while (close < lines.size() && trim_view(lines[close]) != "---") ++close;
    if (close == lines.size()) return {json::object(), 0};
    // Entries keep the position of their key's first appearance; a map of
    // positions keeps a front matter of many keys from being searched per key.
    std::vector<std::pair<std::string, json>> entries;
    std::unordered_map<std::string, std::size_t> where;
    where.reserve(close);
    for (std::size_t i = 1; i < close; ++i) {
        std::string_view line = lines[i];
        std::size_t colon = line.find(':');
        if (colon == NPOS || is_blank_line(line)) continue;
        std::string key(trim_view(line.substr(0, colon)));
        std::string text = unquote_meta(trim_view(line.substr(colon + 1)));
        json value;
        if (key == "order") {
            if (auto num = number_of(text)) value = std::move(*num);
        }
        if (value.is_null()) value = std::move(text);
        auto [it, fresh] = where.try_emplace(key, entries.size());
        if (fresh)
            entries.emplace_back(std::move(key), std::move(value));
        else
            entries[it->second].second = std::move(value);
    }
    json meta = json::object();
    auto& obj = meta.get_ref<json::object_t&>();
    auto& seq = static_cast<json::object_t::Container&>(obj);
    seq.reserve(entries.size());
    for (auto& [k, v] : entries) seq.emplace_back(std::move(k), std::move(v));
    return {std::move(meta), close + 1};
}

// ---------------------------------------------------------------- blocks

class Reader {
public:
    Reader(const Views& lines, int depth, bool in_callout = false, std::vector<Span>* spans = nullptr)
        : L(lines), depth_(depth), in_callout_(in_callout), spans_(spans) {}

    void read(std::vector<Block>& out) {
        const std::size_t hi = L.size();
        std::size_t i = 0;
        if (depth_ > MAX_NESTING) {
            while (i < hi && is_blank_line(L[i])) ++i;
            if (i < hi) raw_tail(i, out);
            return;
        }
        // Every pass of the loop reads one block (or skips a blank line);
        // the step notes the lines it took.
        for (std::size_t from = 0; i < hi; note(from, i, out), from = i) {
            Shape sh = shape_of(L[i]);
            switch (sh.kind) {
                case Kind::blank: ++i; continue;
                case Kind::callout_open: {
                    std::size_t end = callout_end(i);
                    if (end == NPOS) return raw_tail(i, out);
                    Block b;
                    b.type = BlockType::callout;
                    b.kind = std::string(sh.callout);
                    Views inner = dedent_views(L, i + 1, end);
                    Reader(inner, depth_ + 1, true).read(b.blocks);
                    out.push_back(std::move(b));
                    i = end + 1;
                    continue;
                }
                case Kind::details_open: {
                    // Without its closer the line stays the paragraph it was
                    // before collapsible blocks existed.
                    std::size_t end = callout_end(i);
                    if (end == NPOS) break;
                    Block b;
                    b.type = BlockType::details;
                    b.summary = std::string(trim_view(L[i].substr(sh.rest)));
                    Views inner = dedent_views(L, i + 1, end);
                    Reader(inner, depth_ + 1, true).read(b.blocks);
                    out.push_back(std::move(b));
                    i = end + 1;
                    continue;
                }
                case Kind::fragment: {
                    Block b;
                    b.type = BlockType::fragment;
                    b.name = std::string(L[i].substr(sh.rest, sh.n));
                    out.push_back(std::move(b));
                    ++i;
                    continue;
                }
                case Kind::fence: {
                    std::size_t end = i + 1;
                    while (end < hi && !closes_fence(L[end], sh.n)) ++end;
                    if (end == hi) return raw_tail(i, out);
                    Block b;
                    b.type = BlockType::code;
                    b.lang = std::string(trim_view(L[i].substr(sh.rest)));
                    b.text = join(L, i + 1, end);
                    out.push_back(std::move(b));
                    i = end + 1;
                    continue;
                }
                case Kind::heading: {
                    Block b;
                    b.type = BlockType::heading;
                    b.level = sh.n <= 2 ? 2 : 3;
                    b.text = std::string(trim_view(L[i].substr(sh.rest)));
                    out.push_back(std::move(b));
                    ++i;
                    continue;
                }
                case Kind::row:
                    if (i + 1 < hi && is_delimiter(L[i + 1])) {
                        i = table(i, out);
                        continue;
                    }
                    break;
                case Kind::item: i = list(i, sh, out); continue;
                default: break;
            }
            i = paragraph(i, out);
        }
    }

private:
    const Views& L;
    int depth_;
    bool in_callout_;  // the lines lie between a callout's opener and closer
    std::vector<Span>* spans_;
    std::size_t noted_ = 0;  // blocks of `out` whose lines are noted

    // The lines [from, to) gave the blocks of `out` past those noted.
    void note(std::size_t from, std::size_t to, const std::vector<Block>& out) {
        if (!spans_ || out.size() == noted_) return;
        while (to > from + 1 && is_blank_line(L[to - 1])) --to;
        spans_->push_back({static_cast<std::size_t>(L[from].data() - L[0].data()),
                           static_cast<std::size_t>(L[to - 1].data() + L[to - 1].size() - L[0].data()), noted_,
                           out.size() - noted_});
        noted_ = out.size();
    }

    void raw_tail(std::size_t i, std::vector<Block>& out) {
        std::size_t end = L.size();
        while (end > i && is_blank_line(L[end - 1])) --end;
        Block b;
        b.type = BlockType::raw;
        b.text = join(L, i, end);
        out.push_back(std::move(b));
        note(i, end, out);
    }

    std::size_t callout_end(std::size_t open) const {
        std::size_t depth = 1;
        for (std::size_t j = open + 1; j < L.size(); ++j) {
            std::string_view s = L[j];
            std::size_t k = spaces_at(s, 0);
            if (k >= s.size() || s[k] != ':') continue;
            Shape sh;
            callout_shape(s, k, sh);
            if (sh.kind == Kind::callout_open || sh.kind == Kind::details_open) {
                ++depth;
            } else if (sh.kind == Kind::callout_close && --depth == 0) {
                return j;
            }
        }
        return NPOS;
    }

    std::size_t table(std::size_t i, std::vector<Block>& out) {
        Block b;
        b.type = BlockType::table;
        b.head = split_row(L[i]);
        b.align = read_align(L[i + 1]);
        std::size_t j = i + 2;
        for (; j < L.size() && shape_of(L[j]).kind == Kind::row; ++j) b.rows.push_back(split_row(L[j]));
        out.push_back(std::move(b));
        return j;
    }

    // The end of the list that begins with the item at `first`; never after a blank line.
    std::size_t list_region_end(std::size_t first, bool ordered) const {
        const std::size_t hi = L.size();
        std::size_t end = first + 1, j = first + 1;
        while (j < hi) {
            Shape sh = shape_of(L[j]);
            if (sh.kind == Kind::blank) {
                std::size_t k = j + 1;
                while (k < hi && is_blank_line(L[k])) ++k;
                if (k == hi) break;
                Shape next = shape_of(L[k]);
                bool goes_on = next.kind == Kind::item ? next.indent >= 2 || next.ordered == ordered : next.indent >= 2;
                if (!goes_on) break;
                j = k;
                continue;
            }
            if (sh.kind != Kind::item && sh.indent < 2) break;
            end = ++j;
        }
        return end;
    }

    // A chunk runs to the next item line, but not into a code block, a
    // callout or a collapsible block that the chunk opened: the command
    // under a step may hold lines such as `- name: x` or `1. y`, and they
    // belong to the code, not to the list. An opener without its closer
    // inside the list is an ordinary line.
    std::size_t chunk_end(std::size_t j, std::size_t end) const {
        while (j < end) {
            Shape sh = shape_of(L[j]);
            if (sh.kind == Kind::item) break;
            std::size_t close = NPOS;
            if (sh.kind == Kind::fence) {
                close = j + 1;
                while (close < end && !closes_fence(L[close], sh.n)) ++close;
            } else if (sh.kind == Kind::callout_open || sh.kind == Kind::details_open) {
                close = callout_end(j);
            }
            j = close != NPOS && close < end ? close + 1 : j + 1;
        }
        return j;
    }

    std::size_t list(std::size_t first, const Shape& head, std::vector<Block>& out) {
        Block b;
        b.type = BlockType::list;
        b.ordered = head.ordered;
        const std::size_t base = head.indent;
        const std::size_t end = list_region_end(first, b.ordered);
        // Candidate owners of a chunk: an item drops out once a later item
        // has a content indent no larger, since the later one then wins every
        // search. What stays has rising content indents: a binary search
        // finds the owner.
        std::vector<std::pair<std::size_t, std::size_t>> owners;  // content indent, item index
        bool blank_seen = false;
        std::size_t j = first;
        while (j < end) {
            Shape sh = shape_of(L[j]);
            if (sh.kind == Kind::blank) {
                blank_seen = true;
                ++j;
            } else if (sh.kind == Kind::item) {
                Item it;
                it.text = std::string(trim_view(L[j].substr(sh.rest)));
                it.level = sh.indent >= base + 2 ? 1 : 0;
                if (sh.ordered != b.ordered) it.ordered = sh.ordered;
                b.items.push_back(std::move(it));
                const std::size_t content = sh.indent + sh.n + 1;
                while (!owners.empty() && owners.back().first >= content) owners.pop_back();
                owners.emplace_back(content, b.items.size() - 1);
                blank_seen = false;
                ++j;
            } else if (!blank_seen) {
                // An item that is only its marker takes the next line as its
                // text, without a leading space that writing would drop.
                std::string& text = b.items.back().text;
                if (!text.empty()) text += ' ';
                text += trim_view(L[j]);
                ++j;
            } else {
                std::size_t k = chunk_end(j, end);
                auto it = std::upper_bound(owners.begin(), owners.end(), sh.indent,
                                           [](std::size_t v, const auto& o) { return v < o.first; });
                std::size_t owner = it == owners.begin() ? b.items.size() - 1 : std::prev(it)->second;
                std::size_t stop = k;
                while (stop > j && is_blank_line(L[stop - 1])) --stop;
                Views chunk = dedent_views(L, j, stop);
                Reader(chunk, depth_ + 1, in_callout_).read(b.items[owner].blocks);
                blank_seen = false;
                j = k;
            }
        }
        out.push_back(std::move(b));
        return end;
    }

    std::size_t paragraph(std::size_t i, std::vector<Block>& out) {
        std::string text(unescape_view(trim_view(L[i])));
        std::size_t j = i + 1;
        // Inside a callout a stray closer is the one that balanced an opener
        // shown in code: it stands alone, as it does after other lines, since
        // only as a paragraph of its own can the writer keep it a closer.
        const bool stray_closer = in_callout_ && shape_of(L[i]).kind == Kind::callout_close;
        for (; !stray_closer && j < L.size(); ++j) {
            Shape sh = shape_of(L[j]);
            if (sh.kind == Kind::blank || starts_block(sh)) break;
            text += ' ';
            text += unescape_view(trim_view(L[j]));
        }
        Block b;
        if (auto images = images_of(text)) {
            b.type = BlockType::figure;
            b.images = std::move(*images);
        } else {
            b.type = BlockType::paragraph;
            b.text = std::move(text);
        }
        out.push_back(std::move(b));
        return j;
    }
};

std::vector<Block> read_views(const Views& lines) {
    std::vector<Block> out;
    Reader(lines, 0).read(out);
    return out;
}

Views views_of(const std::vector<std::string>& lines) {
    Views out;
    out.reserve(lines.size());
    for (const auto& l : lines) out.emplace_back(l);
    return out;
}

// LF-only text: the page itself when it holds no CR, otherwise a copy.
std::string_view normalised(std::string_view text, std::string& storage) {
    if (text.find('\r') == NPOS) return text;
    storage.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            storage += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            storage += text[i];
        }
    }
    return storage;
}

Views split_lines(std::string_view text) {
    Views out;
    out.reserve(text.size() / 40 + 1);
    std::size_t start = 0;
    while (true) {
        std::size_t nl = text.find('\n', start);
        if (nl == NPOS) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
}

}  // namespace

// ---------------------------------------------------------------- public

std::vector<std::string> as_lines(std::string_view text) {
    std::string storage;
    std::vector<std::string> out;
    for (auto v : split_lines(normalised(text, storage))) out.emplace_back(v);
    return out;
}

bool is_blank(std::string_view line) { return is_blank_line(line); }

std::size_t indent_of(std::string_view line) { return spaces_at(line, 0); }

bool starts_block(std::string_view line) { return starts_block(shape_of(line)); }

bool starts_item(std::string_view line) { return shape_of(line).kind == Kind::item; }

bool needs_escape(std::string_view line) { return needs_escape_view(line); }

std::string unescape_start(std::string_view line) { return std::string(unescape_view(line)); }

std::vector<std::string> dedent(const std::vector<std::string>& lines) {
    Views v = views_of(lines);
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (auto s : dedent_views(v, 0, v.size())) out.emplace_back(s);
    return out;
}

std::vector<std::string> trim_trailing_blank(std::vector<std::string> lines) {
    while (!lines.empty() && is_blank_line(lines.back())) lines.pop_back();
    return lines;
}

bool fragment_name_ok(std::string_view name) {
    Shape sh;
    std::string line = "::fragment " + std::string(name);
    fragment_shape(line, 0, sh);
    return sh.kind == Kind::fragment && sh.n == name.size();
}

std::optional<std::vector<Image>> images_of(std::string_view text) {
    // The same answer as tokenizing and checking the tokens: at every place
    // that is not white space, only an image may begin.
    std::vector<Image> images;
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '!') {
            auto link = i + 1 < text.size() && text[i + 1] == '[' ? read_link_at(text, i + 1) : std::nullopt;
            if (!link) return std::nullopt;
            images.push_back(Image{std::move(link->href), std::move(link->text)});
            i = link->next;
        } else if (c < 0x80) {
            if (!ascii_space(c)) return std::nullopt;
            ++i;
        } else if (!utf8::is_space(utf8::next(text, i))) {
            return std::nullopt;
        }
    }
    if (images.empty()) return std::nullopt;
    return images;
}

std::string unquote_meta(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        std::string_view inner = value.substr(1, value.size() - 2);
        if (value.front() == '\'') return std::string(inner);
        std::string out;
        out.reserve(inner.size());
        for (std::size_t i = 0; i < inner.size(); ++i) {
            if (inner[i] == '\\' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
            out += inner[i];
        }
        return out;
    }
    return std::string(value);
}

std::pair<Meta, std::size_t> read_front(const std::vector<std::string>& lines) { return front_of(views_of(lines)); }

std::pair<Meta, std::string> split_front(std::string_view text) {
    std::string storage;
    std::string_view norm = normalised(text, storage);
    Views lines = split_lines(norm);
    auto [meta, start] = front_of(lines);
    std::string body = start < lines.size() ? std::string(norm.substr(lines[start].data() - norm.data())) : "";
    return {std::move(meta), std::move(body)};
}

Meta read_meta(std::string_view text) { return split_front(text).first; }

std::vector<Block> parse_blocks(const std::vector<std::string>& lines) { return read_views(views_of(lines)); }

std::vector<Block> read_blocks(std::string_view text) {
    std::string storage;
    return read_views(split_lines(normalised(text, storage)));
}

Page parse(std::string_view text, std::vector<Span>* spans) {
    std::string storage;
    Views lines = split_lines(normalised(text, storage));
    auto [meta, start] = front_of(lines);
    Page page;
    page.meta = std::move(meta);
    if (start > 0) lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(start));
    // Offsets are only the text's own when the lines are views into it.
    if (spans && (!storage.empty() || start > 0)) spans = nullptr;
    Reader(lines, 0, false, spans).read(page.blocks);
    return page;
}

}  // namespace velkin::blocks
