// The page writer: a page record back to page text. It owns no reading; every
// escape it adds is decided by the reader's own line tests, so that text
// written here reads back into the same model. The model may come from a
// browser window, so every field is treated as untrusted: nothing in it may
// make a line mean something other than the block it came from.
#include <algorithm>
#include <functional>
#include <optional>
#include <tuple>
#include <charconv>
#include <cmath>

#include "velkin/blocks/blocks.h"
#include "velkin/util/utf8.h"

namespace velkin::blocks {

namespace {

const std::string NEST_INDENT = "    ";
const std::string ITEM_BLOCK_INDENT = "    ";

// Line breaks inside single-line fields turn into one space; untrimmed, for
// fields whose surrounding spaces the reader keeps (image alt and address).
std::string fold_breaks(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    // Runs between breaks go in whole: most fields hold no break at all.
    for (std::size_t i = 0; i < value.size();) {
        std::size_t b = value.find_first_of("\r\n", i);
        if (b == std::string_view::npos) {
            out.append(value.substr(i));
            break;
        }
        out.append(value.substr(i, b - i));
        out += ' ';
        i = value.find_first_not_of("\r\n", b);
        if (i == std::string_view::npos) break;
    }
    return out;
}

// Code and raw text keep their line breaks, but a lone CR or a CR LF would be
// read as a break of its own: the file gets LF only, which reads back the same.
std::vector<std::string> split_lf(std::string_view text) {
    std::vector<std::string> lines;
    std::string cur;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            lines.push_back(std::move(cur));
            cur.clear();
        } else if (c == '\n') {
            lines.push_back(std::move(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    lines.push_back(std::move(cur));
    return lines;
}

// An image address is written as is, except that the reader ends it at the
// parenthesis that balances the opening one: an address whose parentheses do
// not balance would spill into the text after it. Such parentheses are written
// percent-encoded, which a browser resolves to the same file.
std::string image_src(std::string_view src) {
    std::string folded = fold_breaks(src);
    int depth = 1;
    bool balanced = true;
    for (char c : folded) {
        if (c == '(') ++depth;
        if (c == ')' && --depth == 0) {
            balanced = false;
            break;
        }
    }
    if (balanced && depth == 1) return folded;
    std::string out;
    for (char c : folded) {
        if (c == '(') out += "%28";
        else if (c == ')') out += "%29";
        else out += c;
    }
    return out;
}

std::size_t longest_backtick_run(const std::vector<std::string>& lines) {
    std::size_t best = 0;
    for (const auto& line : lines) {
        std::size_t run = 0;
        for (char c : line) {
            run = c == '`' ? run + 1 : 0;
            best = std::max(best, run);
        }
    }
    return best;
}

bool known_kind(std::string_view kind) { return kind == "note" || kind == "warning" || kind == "tip"; }

// Heading levels outside 1..6 would not read as a heading at all: a missing,
// zero or negative level is the default 2, anything deeper than 6 is 6.
int heading_level(int level) {
    if (level <= 0) return 2;
    return std::min(level, 6);
}

int item_level(const Item& item) { return item.level == 1 ? 1 : 0; }

void append_indented(std::vector<std::string>& out, const std::vector<std::string>& lines,
                     const std::string& prefix) {
    for (const auto& line : lines) out.push_back(line.empty() ? std::string() : prefix + line);
}

// How a line moves the reader's callout depth: +1 for an opener, -1 for a
// closer, 0 otherwise. Indentation does not matter to it.
int callout_step(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && line[i] == ' ') ++i;
    if (line.substr(i, 3) != ":::") return 0;
    i += 3;
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t j = line.size();
    while (j > i && line[j - 1] == ' ') --j;
    std::string_view word = line.substr(i, j - i);
    if (word.empty()) return -1;
    if (word.substr(0, 7) == "details" && (word.size() == 7 || word[7] == ' ')) return 1;
    return known_kind(word) ? 1 : 0;
}

// A place in an item line whose text holds, at a word's start, what reads as
// an opener (+1) or a closer (-1) on a line of its own.
struct Part {
    std::size_t line;
    std::size_t at;  // byte where that part begins
    int step;
    std::size_t col;      // byte where the item's text begins on its marker's line
    std::size_t cut = 0;  // byte where the text after the part begins, when it must leave the part's line
};

// Where, in a callout's inner lines, the count may find the openers and
// closers it needs: escaped paragraphs `:::`, and parts of items' text.
struct Balance {
    std::vector<std::size_t> closers;
    std::vector<Part> parts;
    // Lines that are paragraphs, in the callout or under its items: only
    // these may lose an escape; a line of code or raw text is kept as read.
    std::vector<std::size_t> texts;
};

// The parts of an item's text that, as continuation lines of their own,
// the reader's count would take for an opener or a closer. A split must give
// the text back: one space before the part, none after the text in front.
void parts_in(std::string_view text, std::size_t line, std::size_t offset, std::vector<Part>& out) {
    constexpr auto npos = std::string_view::npos;
    for (std::size_t at = text.find(":::"); at != npos; at = text.find(":::", at + 1)) {
        bool starts = at == 0 || (at >= 2 && text[at - 1] == ' ' && text[at - 2] != ' ');
        if (!starts) continue;
        if (int step = callout_step(text.substr(at))) {
            out.push_back({line, offset + at, step, offset});
            continue;
        }
        // The line the count took may have been followed by more
        // continuation lines: `:::` or `:::note` then ends at a space, and
        // the rest goes to a line of its own (unless it would be an item
        // there, which the reader would not have taken for text).
        for (std::size_t end = text.find(' ', at); end != npos; end = text.find(' ', end + 1)) {
            std::size_t next = end + 1;
            if (text[end - 1] == ' ' || next >= text.size() || text[next] == ' ') continue;
            int step = callout_step(text.substr(at, end - at));
            if (!step) continue;
            std::string_view rest = text.substr(next);
            if (!starts_item(rest)) out.push_back({line, offset + at, step, offset, offset + next});
            break;
        }
    }
}

std::vector<std::string> blocks_to_lines_impl(const std::vector<Block>& blocks, Balance* balance);
std::vector<std::string> list_lines(const Block& block, Balance* balance);

// The lines between a callout's opener and closer. The reader finds the
// closer by counting opener and closer lines and does not look into code, so
// code or raw text holding such lines must stay balanced by the paragraphs
// `:::` that balanced it when the page was read: a paragraph `:::` is
// escaped, as everywhere, except where the count needs it as a closer.
std::vector<std::string> callout_inner(const std::vector<Block>& blocks, const std::string& opener) {
    Balance balance;
    auto lines = blocks_to_lines_impl(blocks, &balance);
    auto& closers = balance.closers;
    auto& parts = balance.parts;
    std::vector<int> depth(lines.size());
    std::vector<bool> tried(lines.size(), true);  // lines not to try unescaped (again)
    for (std::size_t t : balance.texts) tried[t] = false;
    auto count = [&] {
        int d = 1;
        for (std::size_t k = 0; k < lines.size(); ++k) depth[k] = d += callout_step(lines[k]);
        return d;
    };
    auto low_from = [&](std::size_t k) { return *std::min_element(depth.begin() + std::ptrdiff_t(k), depth.end()); };
    auto close_excess = [&] {
        int excess = count() - 1;
        for (auto c = closers.rbegin(); excess > 0 && c != closers.rend(); ++c) {
            if (lines[*c] != "\\:::" || low_from(*c) < 2) continue;
            lines[*c] = ":::";
            for (std::size_t k = *c; k < depth.size(); ++k) --depth[k];
            --excess;
        }
    };
    // An item's text may have been read from its marker's line and
    // continuation lines that the count took for openers or closers. Where
    // the count needs such a line again (code later in the callout shows the
    // line it balanced), the text is written over two lines, split there.
    // Line `l` goes on at byte `at` in a continuation line whose text starts at byte `col`.
    auto split_at = [&](std::size_t l, std::size_t at, std::size_t col) {
        std::string& line = lines[l];
        std::string under(col, ' ');
        under += line.substr(at);
        // The marker keeps its space: without it the line is no item.
        line.resize(at == col ? col : at - 1);
        lines.insert(lines.begin() + std::ptrdiff_t(l) + 1, std::move(under));
        tried.insert(tried.begin() + std::ptrdiff_t(l) + 1, true);
        depth.resize(lines.size());
        for (auto& c : closers)
            if (c > l) ++c;
        for (auto& q : parts) {
            if (q.line > l) ++q.line;
            else if (q.line == l && q.at >= at)
                q = {l + 1, col + (q.at - at), q.step, col, q.cut ? col + (q.cut - at) : 0};
            else if (q.line == l && q.cut >= at)
                q.cut = 0;  // what followed the part has left its line already
        }
    };
    auto split = [&](std::size_t which) {
        Part p = parts[which];
        parts.erase(parts.begin() + std::ptrdiff_t(which));
        split_at(p.line, p.at, p.col);
        if (p.cut) split_at(p.line + 1, p.col + (p.cut - p.at), p.col);
        count();
    };
    auto split_opener = [&](std::size_t dip) {
        for (std::size_t i = parts.size(); i-- > 0;)
            if (parts[i].step > 0 && parts[i].line < dip) return split(i), true;
        return false;
    };
    auto split_closers = [&] {
        for (std::size_t i = parts.size(); depth.back() > 1 && i-- > 0;)
            if (parts[i].step < 0 && low_from(parts[i].line) >= 2) split(i);
    };
    // Whether the callout written with `inner` between its opener and closer
    // reads back as it was.
    auto inner_reads_back = [&](const std::vector<std::string>& inner) {
        std::vector<std::string> all;
        all.reserve(inner.size() + 2);
        all.push_back(opener);
        all.insert(all.end(), inner.begin(), inner.end());
        all.push_back(":::");
        auto back = parse_blocks(all);
        return back.size() == 1 && back[0].blocks == blocks;
    };
    // The same with line `c` written so.
    auto reads_back = [&](std::size_t c, std::string line) {
        std::vector<std::string> trial = lines;
        trial[c] = std::move(line);
        return inner_reads_back(trial);
    };
    // A paragraph that looks like an opener but was read as text, its own
    // part of the page holding no closer, is written escaped. Where the
    // count needs it, it goes unescaped instead.
    auto unescape_paragraph = [&](std::size_t c) -> std::size_t {
        while (c > 0) {
            --c;
            const std::string& line = lines[c];
            std::size_t at = line.find_first_not_of(' ');
            if (tried[c] || at == std::string::npos || line.compare(at, 4, "\\:::") != 0) continue;
            if (callout_step(std::string_view(line).substr(at + 1)) <= 0) continue;
            lines[c].erase(at, 1);
            return c;
        }
        return std::string::npos;
    };
    // A closer paragraph deeper down (under an item, say) may have balanced
    // an opener shown in code just as well; it goes unescaped if the
    // callout then reads back as it was.
    auto close_deeper = [&] {
        int excess = depth.empty() ? 0 : depth.back() - 1;
        for (std::size_t c = lines.size(); excess > 0 && c-- > 0;) {
            std::size_t at = lines[c].find_first_not_of(' ');
            if (at == 0 || at == std::string::npos || lines[c].compare(at, std::string::npos, "\\:::") != 0) continue;
            if (low_from(c) < 2) continue;
            std::string line = lines[c];
            line.erase(at, 1);
            if (!reads_back(c, line)) continue;
            lines[c] = std::move(line);
            for (std::size_t k = c; k < depth.size(); ++k) --depth[k];
            --excess;
        }
        // Where one alone does not do, the last ones together may: two
        // closers under an item that balanced two openers shown in code.
        if (excess < 2) return;
        auto trial = lines;
        auto trial_depth = depth;
        for (std::size_t c = trial.size(); excess > 0 && c-- > 0;) {
            std::size_t at = trial[c].find_first_not_of(' ');
            if (at == 0 || at == std::string::npos || trial[c].compare(at, std::string::npos, "\\:::") != 0) continue;
            if (*std::min_element(trial_depth.begin() + std::ptrdiff_t(c), trial_depth.end()) < 2) continue;
            trial[c].erase(at, 1);
            for (std::size_t k = c; k < trial_depth.size(); ++k) --trial_depth[k];
            --excess;
        }
        if (excess > 0 || !inner_reads_back(trial)) return;
        lines = std::move(trial);
        depth = std::move(trial_depth);
    };
    auto settle_excess = [&] {
        close_excess();
        if (!depth.empty()) split_closers();
        close_deeper();
    };
    auto first_dip = [&] {
        return std::size_t(std::find_if(depth.begin(), depth.end(), [](int d) { return d < 1; }) - depth.begin());
    };
    auto whole_reads_back = [&] { return inner_reads_back(lines); };
    settle_excess();
    // Where the count dips, the paragraphs that could go unescaped are
    // tried first depth first, nearest first at every dip, for a set with
    // which the callout reads back: at one dip more than one may let the
    // count hold out, and the right one may show only at a later dip. The
    // trials are bounded, so that a hostile page stays cheap; past the bound
    // the steps below choose one dip at a time.
    if (first_dip() < depth.size()) {
        auto start = std::make_tuple(lines, closers, parts, depth, tried);
        int budget = 64;
        std::function<bool()> search = [&]() -> bool {
            std::size_t k = first_dip();
            if (k >= depth.size()) return whole_reads_back();
            if (--budget < 0) return false;
            if (split_opener(k)) {
                settle_excess();
                return search();
            }
            for (std::size_t from = k;;) {
                auto saved = std::make_tuple(lines, closers, parts, depth, tried);
                std::size_t c = unescape_paragraph(from);
                if (c == std::string::npos) return false;
                settle_excess();
                if (first_dip() > k && search()) return true;
                std::tie(lines, closers, parts, depth, tried) = std::move(saved);
                from = c;
            }
        };
        if (search()) return lines;
        std::tie(lines, closers, parts, depth, tried) = std::move(start);
    }
    std::optional<decltype(std::make_tuple(lines, closers, parts, depth, tried))> further;
    for (std::size_t k = first_dip(); k < depth.size(); k = first_dip()) {
        if (split_opener(k)) {
            settle_excess();
            continue;
        }
        // An unescaped paragraph stays when the callout then reads back as
        // it was; else it is put back and the next one before the dip is
        // tried. When none reads back, the nearest one after which the
        // count at least holds out further stays.
        auto saved = std::make_tuple(lines, closers, parts, depth, tried);
        std::size_t c = unescape_paragraph(k);
        if (c == std::string::npos) {
            if (!further) break;
            std::tie(lines, closers, parts, depth, tried) = std::move(*further);
            further.reset();
            continue;
        }
        settle_excess();
        if (whole_reads_back()) {
            further.reset();
            continue;
        }
        if (first_dip() > k && !further) further = std::make_tuple(lines, closers, parts, depth, tried);
        std::tie(lines, closers, parts, depth, tried) = std::move(saved);
        tried[c] = true;
    }
    return lines;
}

}  // namespace

std::string text_form(const json& value) {
    switch (value.type()) {
        case json::value_t::string:
            return value.get<std::string>();
        case json::value_t::number_integer:
            return std::to_string(value.get<std::int64_t>());
        case json::value_t::number_unsigned:
            return std::to_string(value.get<std::uint64_t>());
        case json::value_t::number_float: {
            double d = value.get<double>();
            if (!std::isfinite(d)) return "";
            // Fixed notation: the reader's number pattern knows no exponent,
            // and a fraction keeps its point so that it reads back fractional.
            char buf[400];
            auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
            std::string s(buf, res.ptr);
            if (s.find('.') == std::string::npos) s += ".0";
            return s;
        }
        case json::value_t::boolean:
            return value.get<bool>() ? "true" : "false";
        default:
            return "";
    }
}

std::string one_line(std::string_view value) { return std::string(utf8::trim(fold_breaks(value))); }

// The reader trims a value before unquoting it, so white space at either end
// survives only inside quotes: such a value is quoted rather than trimmed.
// Line breaks at the ends are dropped, those inside become one space.
std::string quote_meta(std::string_view value) {
    while (!value.empty() && (value.front() == '\r' || value.front() == '\n')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
    std::string v = fold_breaks(value);
    bool quote = v.find(':') != std::string::npos || (!v.empty() && (v[0] == '"' || v[0] == '\'')) ||
                 utf8::trim(v).size() != v.size();
    if (!quote) return v;
    std::string out = "\"";
    for (char c : v) {
        if (c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string escape_start(std::string_view text) {
    std::string out;
    if (needs_escape(text)) out += '\\';
    out += text;
    return out;
}

// Besides `]` and the backslash, `[` is escaped too: the reader counts
// brackets, and an unbalanced `[` in an alt would keep the image from closing.
std::string escape_alt(std::string_view text) {
    std::string out;
    for (char c : fold_breaks(text)) {
        if (c == '\\' || c == ']' || c == '[') out += '\\';
        out += c;
    }
    return out;
}

std::string escape_cell(std::string_view text) {
    std::string out;
    for (char c : one_line(text)) {
        if (c == '|') out += '\\';
        out += c;
    }
    return out;
}

std::string row_to_line(const std::vector<std::string>& cells) {
    std::string out = "| ";
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i) out += " | ";
        out += escape_cell(cells[i]);
    }
    out += " |";
    return out;
}

std::string align_to_cell(std::string_view kind) {
    if (kind == "left") return ":---";
    if (kind == "center") return ":---:";
    if (kind == "right") return "---:";
    return "---";
}

std::string text_of(const Block& block) { return block.text; }

std::size_t blocks_owner_end(const std::vector<Item>& items, std::size_t index) {
    std::size_t end = index;
    int own = item_level(items[index]);
    while (end + 1 < items.size() && item_level(items[end + 1]) > own) ++end;
    return end;
}

std::vector<std::string> table_to_lines(const Block& block) {
    std::vector<std::string> out;
    out.push_back(row_to_line(block.head));
    std::string delim = "|";
    bool aligned = block.align && std::any_of(block.align->begin(), block.align->end(),
                                              [](const std::string& a) { return align_to_cell(a) != "---"; });
    if (aligned) {
        // One marker per alignment entry, not per head cell: the reader keeps
        // the delimiter row's own length, and so must the text written back.
        for (const auto& a : *block.align) delim += align_to_cell(a) + "|";
    } else {
        std::size_t n = std::max<std::size_t>(block.head.size(), 1);
        for (std::size_t i = 0; i < n; ++i) delim += "---|";
    }
    out.push_back(std::move(delim));
    for (const auto& row : block.rows) out.push_back(row_to_line(row));
    return out;
}

// Two passes: first every item's marker (its width decides where the reader
// will attach indented blocks), then the lines. An item's blocks go after its
// last nested item, as the reader attaches them to the item whose content
// starts left of them; where that placement would hand them to another item
// (the last nested item has blocks of its own, or a marker of four or more
// characters pushes the content too far right), they go right after the
// item's own line instead, which the reader attaches the same way.
namespace {
// With `apart`, the runs of an item's blocks that end in a raw block go
// under item lines of their own; `apart_used` tells whether any did.
std::vector<std::string> list_lines_as(const Block& block, Balance* balance, bool apart, bool* apart_used) {
    const auto& items = block.items;
    const std::size_t n = items.size();
    std::vector<std::string> markers(n);
    std::vector<int> levels(n);
    {
        int counter[2] = {0, 0};
        int run[2] = {-1, -1};  // -1 none, 0 bulleted, 1 numbered
        for (std::size_t i = 0; i < n; ++i) {
            int level = item_level(items[i]);
            bool ordered = items[i].ordered.value_or(block.ordered);
            if (level == 0) counter[1] = 0, run[1] = -1;
            if (run[level] != int(ordered)) counter[level] = 0, run[level] = int(ordered);
            if (ordered) ++counter[level];
            markers[i] = ordered ? std::to_string(counter[level]) + "." : "-";
            levels[i] = level;
        }
    }
    // shift[k]: spaces before a top-level item's marker (0 or 1), see below.
    std::vector<std::size_t> shift(n);
    auto content_indent = [&](std::size_t i) {
        return shift[i] + levels[i] * NEST_INDENT.size() + markers[i].size() + 1;
    };
    auto block_prefix = [&](std::size_t i) {
        std::size_t base = levels[i] * NEST_INDENT.size() + ITEM_BLOCK_INDENT.size();
        return std::max(base, content_indent(i));
    };

    // deferred[k]: the runs of items' blocks written after item k's line.
    struct Run {
        std::size_t owner, from, to, indent;
    };
    std::vector<std::vector<Run>> deferred(n);
    // A raw block (an unclosed fence or callout) takes every line after it
    // up to the next item line, which is where the reader ended it: blocks
    // read after it came from under a later item line. cuts[i]: where item
    // i's blocks split into runs, each but the last ending in a raw block.
    std::vector<std::vector<std::size_t>> cuts(n);
    // The reader gives a chunk to an item by the indent of its first line,
    // which a raw block may begin further right than the rest.
    auto lead = [&](std::size_t i, std::size_t from) -> std::size_t {
        const Block& b = items[i].blocks[from];
        return b.type == BlockType::raw ? b.text.find_first_not_of(' ') == std::string::npos
                                              ? 0
                                              : b.text.find_first_not_of(' ')
                                        : 0;
    };
    // A fence line written after an unclosed one would close it, and the
    // reader would read on to there: nothing moves past a raw block.
    auto has_raw = [&](std::size_t k) {
        return std::any_of(items[k].blocks.begin(), items[k].blocks.end(),
                           [](const Block& b) { return b.type == BlockType::raw; });
    };
    // Where all of item i's blocks go: after its last nested item, unless
    // the reader would hand them to another item there.
    auto whole = [&](std::size_t i) {
        std::size_t end = blocks_owner_end(items, i);
        std::size_t width = block_prefix(i), first = width + lead(i, 0);
        bool safe = end == i || items[end].blocks.empty();
        for (std::size_t k = i + 1; safe && k <= end; ++k) safe = content_indent(k) > first && !has_raw(k);
        deferred[safe ? end : i].push_back({i, 0, items[i].blocks.size(), width});
    };
    for (std::size_t i = 0; i < n; ++i) {
        const auto& blocks = items[i].blocks;
        if (blocks.empty()) continue;
        for (std::size_t b = 0; b + 1 < blocks.size(); ++b)
            if (blocks[b].type == BlockType::raw) cuts[i].push_back(b + 1);
        cuts[i].push_back(blocks.size());
        if (cuts[i].size() == 1) whole(i);
    }
    // Runs go under item lines of their own: the item's, then every later
    // one that has no blocks written after it and after which the reader
    // hands a chunk back to the item, that is while every item in between
    // has its text further right than the chunk. A top-level item whose
    // text would start no further right than the item's moves one space
    // right for this (the reader keeps it at the top level); the chunk goes
    // left of the nearest such text, at the item's usual width where that
    // fits.
    for (std::size_t i = 0; i < n; ++i) {
        if (cuts[i].size() < 2) continue;
        if (!apart) {
            whole(i);
            continue;
        }
        *apart_used = true;
        const std::size_t own = content_indent(i), width = block_prefix(i), runs = cuts[i].size();
        std::vector<std::pair<std::size_t, std::size_t>> places{{i, width}};  // item, indent
        std::size_t nearest = std::string::npos;
        std::vector<std::size_t> moved;
        for (std::size_t k = i + 1; k < n && places.size() < runs; ++k) {
            bool free = items[k].blocks.empty() && deferred[k].empty();
            if (content_indent(k) <= own) {
                if (levels[k] != 0 || shift[k] || content_indent(k) + 1 <= own) break;
                // An item with blocks moves only where they keep their indent.
                if (!items[k].blocks.empty() && content_indent(k) + 1 > block_prefix(k)) break;
                shift[k] = 1;
                moved.push_back(k);
            }
            nearest = std::min(nearest, content_indent(k));
            if (!free) continue;
            std::size_t first = lead(i, cuts[i][places.size() - 1]);
            if (own + first >= nearest) break;
            places.emplace_back(k, std::min(width, nearest - 1 - first));
        }
        if (places.size() < runs) {
            for (std::size_t k : moved) shift[k] = 0;
            whole(i);
            continue;
        }
        for (std::size_t r = 0, from = 0; r < runs; from = cuts[i][r++])
            deferred[places[r].first].push_back({i, from, cuts[i][r], places[r].second});
    }

    // The reader ends a list at a blank line followed by a top-level item of
    // the other kind. Such an item therefore follows item blocks directly:
    // the item line ends the blocks just as well, and the list stays one.
    const bool list_kind = n ? items[0].ordered.value_or(block.ordered) : block.ordered;
    std::vector<std::string> out;
    bool pending = false;
    for (std::size_t i = 0; i < n; ++i) {
        bool splits = levels[i] == 0 && items[i].ordered.value_or(block.ordered) != list_kind;
        if (pending && !splits) out.emplace_back();
        pending = false;
        std::string line(shift[i], ' ');
        for (int l = 0; l < levels[i]; ++l) line += NEST_INDENT;
        line += markers[i];
        line += ' ';
        std::string text = one_line(items[i].text);
        if (balance) parts_in(text, out.size(), line.size(), balance->parts);
        line += text;
        out.push_back(std::move(line));
        for (const Run& run : deferred[i]) {
            const auto& blocks = items[run.owner].blocks;
            out.emplace_back();
            Balance inner;
            Balance* under = balance ? &inner : nullptr;
            auto lines = run.from == 0 && run.to == blocks.size()
                             ? blocks_to_lines_impl(blocks, under)
                             : blocks_to_lines_impl({blocks.begin() + std::ptrdiff_t(run.from),
                                                     blocks.begin() + std::ptrdiff_t(run.to)}, under);
            for (std::size_t t : inner.texts) balance->texts.push_back(out.size() + t);
            append_indented(out, lines, std::string(run.indent, ' '));
            pending = true;
        }
    }
    return out;
}

// Runs kept apart are placed by the reader's rules as this writer knows
// them; where the list does not read back so (a later fence closing one
// left open, say), its items' blocks are written whole as before.
std::vector<std::string> list_lines(const Block& block, Balance* balance) {
    Balance trial;
    bool apart = false;
    auto out = list_lines_as(block, balance ? &trial : nullptr, true, &apart);
    if (apart) {
        auto back = parse_blocks(out);
        if (back.size() != 1 || !(back[0] == block)) {
            apart = false;
            return list_lines_as(block, balance, false, &apart);
        }
    }
    if (balance) {
        balance->parts.insert(balance->parts.end(), trial.parts.begin(), trial.parts.end());
        balance->texts.insert(balance->texts.end(), trial.texts.begin(), trial.texts.end());
    }
    return out;
}

}  // namespace

std::vector<std::string> list_to_lines(const Block& block) { return list_lines(block, nullptr); }

std::vector<std::string> block_to_lines(const Block& block) {
    switch (block.type) {
        case BlockType::heading:
            return {std::string(heading_level(block.level), '#') + " " + one_line(block.text)};
        case BlockType::paragraph: {
            // The reader removes a block escape after trimming the line, so
            // an escaped paragraph may begin with white space ("\\ | x" reads
            // as " | x"); such a text is written escaped and untrimmed.
            std::string t(utf8::trim_right(fold_breaks(block.text)));
            if (needs_escape(t)) return {t.insert(0, 1, '\\')};
            // White space in front survives only behind an escape, which the
            // reader honours only where a block would start: a text read
            // from such a first line and continuation lines goes back over
            // two lines, split after that first line.
            if (utf8::trim_left(t).size() != t.size()) {
                for (std::size_t at = t.find(' '); at != std::string::npos; at = t.find(' ', at + 1)) {
                    std::string_view head = std::string_view(t).substr(0, at), rest = std::string_view(t).substr(at + 1);
                    if (rest.empty() || utf8::trim_left(rest).size() != rest.size()) continue;
                    if (utf8::trim_right(head).size() != head.size() || !needs_escape(head)) continue;
                    return {"\\" + std::string(head), escape_start(rest)};
                }
            }
            return {escape_start(utf8::trim_left(t))};
        }
        case BlockType::figure: {
            std::string line;
            for (const auto& img : block.images) {
                if (!line.empty()) line += ' ';
                line += "![" + escape_alt(img.alt) + "](" + image_src(img.src) + ")";
            }
            return {line};
        }
        case BlockType::code: {
            auto body = split_lf(block.text);
            std::string fence(std::max<std::size_t>(3, longest_backtick_run(body) + 1), '`');
            // A backtick right after the fence would lengthen its run; a
            // space keeps it apart, and the reader trims the space away.
            std::string lang = one_line(block.lang);
            if (!lang.empty() && lang[0] == '`') lang.insert(0, 1, ' ');
            std::vector<std::string> out;
            out.reserve(body.size() + 2);
            out.push_back(fence + lang);
            for (auto& l : body) out.push_back(std::move(l));
            out.push_back(fence);
            return out;
        }
        case BlockType::table:
            return table_to_lines(block);
        case BlockType::callout: {
            // A kind the reader does not know would turn the whole callout
            // into loose text; its blocks are kept in a note instead.
            std::vector<std::string> out{":::" + (known_kind(block.kind) ? block.kind : std::string("note"))};
            auto inner = callout_inner(block.blocks, out[0]);
            out.insert(out.end(), std::make_move_iterator(inner.begin()), std::make_move_iterator(inner.end()));
            out.push_back(":::");
            return out;
        }
        case BlockType::details: {
            std::string summary(utf8::trim(one_line(block.summary)));
            std::vector<std::string> out{summary.empty() ? std::string(":::details") : ":::details " + summary};
            auto inner = callout_inner(block.blocks, out[0]);
            out.insert(out.end(), std::make_move_iterator(inner.begin()), std::make_move_iterator(inner.end()));
            out.push_back(":::");
            return out;
        }
        case BlockType::fragment: {
            if (fragment_name_ok(block.name)) return {"::fragment " + block.name};
            Block text;
            text.text = "::fragment " + block.name;
            return block_to_lines(text);
        }
        case BlockType::list:
            return list_to_lines(block);
        case BlockType::raw:
        default:
            return split_lf(text_of(block));
    }
}

namespace {
std::vector<std::string> blocks_to_lines_impl(const std::vector<Block>& blocks, Balance* balance) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i) out.emplace_back();
        Balance list;
        auto lines = balance && blocks[i].type == BlockType::list ? list_lines(blocks[i], &list)
                                                                  : block_to_lines(blocks[i]);
        if (balance && blocks[i].type == BlockType::paragraph && lines.size() == 1) {
            if (lines[0] == "\\:::") balance->closers.push_back(out.size());
            balance->texts.push_back(out.size());
        }
        if (balance) {
            for (Part p : list.parts) balance->parts.push_back({out.size() + p.line, p.at, p.step, p.col, p.cut});
            for (std::size_t t : list.texts) balance->texts.push_back(out.size() + t);
        }
        out.insert(out.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    }
    return out;
}
}  // namespace

std::vector<std::string> blocks_to_lines(const std::vector<Block>& blocks) { return blocks_to_lines_impl(blocks, nullptr); }

std::string serialize(const Meta& meta, const std::vector<Block>& blocks) {
    std::vector<std::string> lines;
    if (meta.is_object() && !meta.empty()) {
        std::vector<std::string> entries;
        for (auto it = meta.begin(); it != meta.end(); ++it) {
            // A key is everything before the line's first colon: a key with a
            // colon of its own cannot be written so that it reads back, and
            // is left out rather than written as a different key.
            std::string key = one_line(it.key());
            if (key.find(':') != std::string::npos) continue;
            entries.push_back(key + ": " + quote_meta(text_form(it.value())));
        }
        if (!entries.empty()) {
            lines.push_back("---");
            for (auto& e : entries) lines.push_back(std::move(e));
            lines.push_back("---");
            lines.emplace_back();
        }
    }
    auto body = blocks_to_lines(blocks);
    lines.insert(lines.end(), std::make_move_iterator(body.begin()), std::make_move_iterator(body.end()));
    std::string out;
    std::size_t total = 0;
    for (const auto& l : lines) total += l.size() + 1;
    out.reserve(total);
    for (const auto& l : lines) {
        out += l;
        out += '\n';
    }
    if (lines.empty()) out = "\n";
    return out;
}

}  // namespace velkin::blocks
