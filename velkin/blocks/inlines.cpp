// Inline markup of one text (a paragraph, heading, item or cell) read into
// tokens: strong, em, code, link, image; everything else is plain text.
// Knows nothing of lines or blocks.
//
// The reading rules look ahead for a closer from every opener ("the next
// `**`", "the next backtick", "the bracket that closes this one"). Read
// naively, a text of many unmatched openers is rescanned from each of them.
// The tokenizer below gets the same answers from per-text cursors that only
// move forward and, for brackets, from a table built once per text.
#include <array>
#include <cstdint>
#include <memory>

#include "velkin/blocks/blocks.h"
#include "velkin/util/utf8.h"

namespace velkin::blocks {

namespace {

constexpr std::size_t NPOS = std::string_view::npos;

// Constructs nest only through themselves (a link inside a link inside ...);
// past this depth the inner text of a construct stays plain text. Keeps the
// recursion here, and in every walk over the tokens, within a fixed stack.
constexpr int MAX_INLINE_DEPTH = 32;

// A bracket or parenthesis walk longer than this switches to the table, so
// that every opener costs at most this much before the table exists.
constexpr std::size_t LINK_WALK_WINDOW = 256;

constexpr std::array<bool, 256> SPECIAL = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("*_`![{\\")) t[c] = true;
    return t;
}();

// The character that ends just before byte i, looking no further back than lo.
char32_t char_before(std::string_view s, std::size_t lo, std::size_t i) {
    std::string_view t = s.substr(lo, i - lo);
    std::size_t k = t.size();
    return utf8::prev(t, k);
}

char32_t char_at(std::string_view s, std::size_t i) { return utf8::next(s, i); }

// Remembers the first match at or after some position; queries come in
// increasing order (the tokenizer reads left to right, nested texts included),
// so each stretch of text is searched once.
struct Cursor {
    std::size_t from = NPOS;
    std::size_t found = NPOS;

    template <typename Search>
    std::size_t next(std::size_t p, Search search) {
        if (from != NPOS && p >= from && (found == NPOS || found >= p)) return found;
        from = p;
        found = search(p);
        return found;
    }
};

// Where a variable token was read in the text, for the Markdown copies: the
// bytes from `start` (its escaping backslashes included) to `end`.
struct VarSpan {
    std::size_t start, end;
    std::size_t backslashes;  // what the backslashes before it read as
    bool literal;             // an escaped token: its text, not its value
};

// One text being tokenized, with its cursors and its bracket table.
struct Source {
    std::string_view s;
    std::vector<VarSpan>* spans = nullptr;
    Cursor three, two, tick, star_close, under_close;
    // For every `[` and `(`: the index of the bracket or parenthesis that
    // closes it, -1 when none; built at the first walk that outgrows the window.
    std::vector<std::int32_t> close;
    bool table_built = false;

    explicit Source(std::string_view text) : s(text) {}

    // A `*` that may close emphasis, judged with the whole text in view.
    bool star_candidate(std::size_t j) const {
        return s[j] == '*' && j > 0 && s[j - 1] != ' ' && !(j + 1 < s.size() && s[j + 1] == '*');
    }
    bool under_candidate(std::size_t j) const {
        return s[j] == '_' && j > 0 && s[j - 1] != ' ' && !(j + 1 < s.size() && is_word(char_at(s, j + 1)));
    }

    std::size_t next_candidate(char mark, std::size_t p) {
        if (mark == '*')
            return star_close.next(p, [this](std::size_t q) {
                for (q = s.find('*', q); q != NPOS; q = s.find('*', q + 1))
                    if (star_candidate(q)) return q;
                return NPOS;
            });
        return under_close.next(p, [this](std::size_t q) {
            for (q = s.find('_', q); q != NPOS; q = s.find('_', q + 1))
                if (under_candidate(q)) return q;
            return NPOS;
        });
    }

    // One pass with a stack per bracket kind. An escaped `[` opens nothing
    // for the others, but a link may still start at it (a backslash escapes
    // nothing in running text): it waits at the stack height of its place
    // and closes at the first `]` that pops below that height.
    void build_table() {
        table_built = true;
        const std::size_t n = s.size();
        close.assign(n, -1);
        std::vector<std::int32_t> brackets, parens;
        std::vector<std::pair<std::size_t, std::int32_t>> waiting;  // stack height, position
        std::size_t run = 0;  // backslashes just before x
        for (std::size_t x = 0; x < n; ++x) {
            const char c = s[x];
            const bool escaped = run & 1;
            const auto at = static_cast<std::int32_t>(x);
            if (c == '[') {
                if (escaped)
                    waiting.emplace_back(brackets.size(), at);
                else
                    brackets.push_back(at);
            } else if (c == ']' && !escaped) {
                while (!waiting.empty() && waiting.back().first >= brackets.size()) {
                    close[static_cast<std::size_t>(waiting.back().second)] = at;
                    waiting.pop_back();
                }
                if (!brackets.empty()) {
                    close[static_cast<std::size_t>(brackets.back())] = at;
                    brackets.pop_back();
                }
            } else if (c == '(') {
                parens.push_back(at);
            } else if (c == ')' && !parens.empty()) {
                close[static_cast<std::size_t>(parens.back())] = at;
                parens.pop_back();
            }
            run = c == '\\' ? run + 1 : 0;
        }
    }

    // The closer of the `[` or `(` at `open`, before `hi`, or NPOS.
    std::size_t closer(std::size_t open, std::size_t hi) {
        if (table_built) return from_table(open, hi);
        const bool bracket = s[open] == '[';
        const char up = bracket ? '[' : '(', down = bracket ? ']' : ')';
        std::size_t limit = std::min(hi, open + LINK_WALK_WINDOW);
        std::size_t depth = 0, j = open;
        while (j < limit) {
            char c = s[j];
            if (bracket && c == '\\') {
                j += 2;
                continue;
            }
            if (c == up) {
                ++depth;
            } else if (c == down && --depth == 0) {
                return j;
            }
            ++j;
        }
        if (j >= hi) return NPOS;
        // Texts past 2 GiB keep the plain walk: the table's indices are 32-bit.
        if (s.size() >= 0x7fffffffu) {
            for (; j < hi; ++j) {
                char c = s[j];
                if (bracket && c == '\\') {
                    ++j;
                    continue;
                }
                if (c == up) ++depth;
                else if (c == down && --depth == 0) return j;
            }
            return NPOS;
        }
        build_table();
        return from_table(open, hi);
    }

    std::size_t from_table(std::size_t open, std::size_t hi) const {
        std::int32_t c = close[open];
        return c < 0 || static_cast<std::size_t>(c) >= hi ? NPOS : static_cast<std::size_t>(c);
    }
};

struct LinkSpan {
    std::size_t text_end;  // the closing `]`
    std::size_t href_end;  // the closing `)`
};

std::optional<LinkSpan> link_span(Source& src, std::size_t start, std::size_t hi) {
    std::size_t rb = src.closer(start, hi);
    if (rb == NPOS || rb + 1 >= hi || src.s[rb + 1] != '(') return std::nullopt;
    std::size_t rp = src.closer(rb + 1, hi);
    if (rp == NPOS) return std::nullopt;
    return LinkSpan{rb, rp};
}

// find_em_close within s[lo, hi): the rules read "the character after",
// "before" and "the end" relative to the text being tokenized, which for a
// nested construct is a slice of the whole.
std::ptrdiff_t em_close(Source& src, std::size_t lo, std::size_t hi, std::size_t i) {
    std::string_view s = src.s;
    const char mark = s[i];
    if (i + 1 >= hi || s[i + 1] == ' ' || s[i + 1] == mark) return -1;
    if (mark == '_' && i > lo && is_word(char_before(s, lo, i))) return -1;
    std::size_t c = src.next_candidate(mark, i + 1);
    if (c != NPOS && c < hi) return static_cast<std::ptrdiff_t>(c);
    // The last character of a slice has no next character within it, so it
    // may close where the same character in the whole text would not.
    std::size_t j = hi - 1;
    if (j >= i + 1 && s[j] == mark && s[j - 1] != ' ') return static_cast<std::ptrdiff_t>(j);
    return -1;
}

Inline text_token(std::string_view t) {
    Inline tok;
    tok.type = InlineType::text;
    tok.text = std::string(t);
    return tok;
}

void tokenize_range(Source& src, std::size_t lo, std::size_t hi, int depth, std::vector<Inline>& out);

std::vector<Inline> children_of(Source& src, std::size_t lo, std::size_t hi, int depth) {
    std::vector<Inline> kids;
    if (depth >= MAX_INLINE_DEPTH) {
        if (lo < hi) kids.push_back(text_token(src.s.substr(lo, hi - lo)));
    } else {
        tokenize_range(src, lo, hi, depth + 1, kids);
    }
    return kids;
}

std::vector<Inline> children_of_text(const std::string& text, int depth) {
    std::vector<Inline> kids;
    if (depth >= MAX_INLINE_DEPTH) {
        if (!text.empty()) kids.push_back(text_token(text));
    } else {
        Source inner(text);
        tokenize_range(inner, 0, text.size(), depth + 1, kids);
    }
    return kids;
}

void tokenize_range(Source& src, std::size_t lo, std::size_t hi, int depth, std::vector<Inline>& out) {
    std::string_view s = src.s;
    std::size_t i = lo, buf = lo;
    // Text next to text comes only from an escaped variable token, and is
    // one text token with it.
    auto put_text = [&](std::string_view t) {
        if (t.empty()) return;
        if (!out.empty() && out.back().type == InlineType::text)
            out.back().text += t;
        else
            out.push_back(text_token(t));
    };
    auto flush = [&] {
        if (buf < i) put_text(s.substr(buf, i - buf));
    };
    auto emit = [&](Inline tok, std::size_t next) {
        flush();
        out.push_back(std::move(tok));
        i = buf = next;
    };
    while (i < hi) {
        const char c = s[i];
        if (!SPECIAL[static_cast<unsigned char>(c)]) {
            ++i;
            continue;
        }
        if (c == '*') {
            if (i + 2 < hi && s[i + 1] == '*' && s[i + 2] == '*') {
                std::size_t q = src.three.next(i + 3, [s](std::size_t p) { return s.find("***", p); });
                if (q != NPOS && q + 3 <= hi) {
                    Inline em;
                    em.type = InlineType::em;
                    em.children = children_of(src, i + 3, q, depth + 1);
                    Inline strong;
                    strong.type = InlineType::strong;
                    strong.children.push_back(std::move(em));
                    emit(std::move(strong), q + 3);
                    continue;
                }
            }
            if (i + 1 < hi && s[i + 1] == '*') {
                std::size_t q = src.two.next(i + 2, [s](std::size_t p) { return s.find("**", p); });
                if (q != NPOS && q + 2 <= hi) {
                    Inline strong;
                    strong.type = InlineType::strong;
                    strong.children = children_of(src, i + 2, q, depth);
                    emit(std::move(strong), q + 2);
                    continue;
                }
            }
        }
        if (c == '*' || c == '_') {
            std::ptrdiff_t j = em_close(src, lo, hi, i);
            if (j >= 0) {
                Inline em;
                em.type = InlineType::em;
                em.children = children_of(src, i + 1, static_cast<std::size_t>(j), depth);
                emit(std::move(em), static_cast<std::size_t>(j) + 1);
                continue;
            }
        } else if (c == '`') {
            std::size_t q = src.tick.next(i + 1, [s](std::size_t p) { return s.find('`', p); });
            if (q != NPOS && q < hi) {
                Inline code;
                code.type = InlineType::code;
                code.text = std::string(s.substr(i + 1, q - i - 1));
                emit(std::move(code), q + 1);
                continue;
            }
        } else if (c == '!') {
            if (i + 1 < hi && s[i + 1] == '[') {
                if (auto l = link_span(src, i + 1, hi)) {
                    Inline img;
                    img.type = InlineType::image;
                    img.alt = unescape_brackets(s.substr(i + 2, l->text_end - i - 2));
                    img.src = std::string(s.substr(l->text_end + 2, l->href_end - l->text_end - 2));
                    emit(std::move(img), l->href_end + 1);
                    continue;
                }
            }
        } else if (c == '{') {
            if (auto v = var_at(s, i, hi)) {
                Inline var;
                var.type = InlineType::var;
                var.text = std::string(v->name);
                var.form = std::string(v->form);
                if (src.spans) src.spans->push_back({i, v->next, 0, false});
                emit(std::move(var), v->next);
                continue;
            }
        } else if (c == '\\') {
            // A backslash means something only in front of a variable token:
            // an odd run keeps the token as text, and every pair is one
            // backslash. Elsewhere backslashes are text, as they always were.
            std::size_t k = i;
            while (k < hi && s[k] == '\\') ++k;
            const std::size_t run = k - i;
            auto v = s.size() > k && s[k] == '{' ? var_at(s, k, hi) : std::nullopt;
            if (!v) {
                i = k;
                continue;
            }
            flush();
            if (src.spans) src.spans->push_back({i, v->next, run / 2, (run & 1) != 0});
            put_text(std::string(run / 2, '\\'));
            if (run & 1) {
                put_text(s.substr(k, v->next - k));
            } else {
                Inline var;
                var.type = InlineType::var;
                var.text = std::string(v->name);
                var.form = std::string(v->form);
                out.push_back(std::move(var));
            }
            i = buf = v->next;
            continue;
        } else if (c == '[') {
            if (auto l = link_span(src, i, hi)) {
                Inline link;
                link.type = InlineType::link;
                link.href = std::string(s.substr(l->text_end + 2, l->href_end - l->text_end - 2));
                std::string_view raw = s.substr(i + 1, l->text_end - i - 1);
                // Without a backslash the unescaped text is the slice itself,
                // and the slice can be read with this text's cursors.
                if (raw.find('\\') == NPOS)
                    link.children = children_of(src, i + 1, l->text_end, depth);
                else
                    link.children = children_of_text(unescape_brackets(raw), depth);
                emit(std::move(link), l->href_end + 1);
                continue;
            }
        }
        ++i;
    }
    flush();
}

// A name: word characters and hyphens, not starting with a digit 0-9 or a
// hyphen, at most MAX_VAR_NAME characters; returns the byte after it, or lo
// when there is none.
std::size_t name_end(std::string_view s, std::size_t lo, std::size_t hi) {
    std::size_t j = lo, count = 0;
    while (j < hi && count <= MAX_VAR_NAME) {
        const std::size_t at = j;
        const char32_t ch = utf8::next(s, j);
        if (j > hi) return at == lo ? lo : at;
        const bool ok = ch == '-' ? count > 0 : is_word(ch) && !(count == 0 && ch >= '0' && ch <= '9');
        if (!ok) {
            j = at;
            break;
        }
        ++count;
    }
    if (count == 0 || count > MAX_VAR_NAME) return lo;
    return j;
}

}  // namespace

std::optional<VarAt> var_at(std::string_view s, std::size_t i, std::size_t hi) {
    hi = std::min(hi, s.size());
    if (i + 4 >= hi || s[i] != '{' || s[i + 1] != '{') return std::nullopt;
    std::size_t a = i + 2, b = name_end(s, a, hi);
    if (b == a) return std::nullopt;
    VarAt v{s.substr(a, b - a), {}, 0};
    if (b < hi && s[b] == ':') {
        std::size_t c = name_end(s, b + 1, hi);
        if (c == b + 1) return std::nullopt;
        v.form = s.substr(b + 1, c - b - 1);
        b = c;
    }
    if (b + 2 > hi || s[b] != '}' || s[b + 1] != '}') return std::nullopt;
    v.next = b + 2;
    return v;
}

std::optional<VarAt> var_at(std::string_view s, std::size_t i) { return var_at(s, i, s.size()); }

bool var_name_ok(std::string_view name) { return !name.empty() && name_end(name, 0, name.size()) == name.size(); }

std::string var_source(std::string_view name, std::string_view form) {
    std::string out = "{{";
    out += name;
    if (!form.empty()) {
        out += ':';
        out += form;
    }
    out += "}}";
    return out;
}

std::string escape_vars(std::string_view text) {
    if (text.find("{{") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t run = 0;  // backslashes just written
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{' && var_at(text, i)) {
            out.append(run + 1, '\\');
        }
        run = text[i] == '\\' ? run + 1 : 0;
        out += text[i];
    }
    return out;
}

std::string resolve_plain(std::string_view text, const VarValue& value) {
    if (text.find("{{") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t k = i;
        while (k < text.size() && text[k] == '\\') ++k;
        auto v = k < text.size() && text[k] == '{' ? var_at(text, k) : std::nullopt;
        if (!v) {
            // Not a token: the backslashes and one more character as written.
            out.append(text, i, k - i);
            if (k < text.size()) out += text[k];
            i = k + 1;
            continue;
        }
        const std::size_t run = k - i;
        out.append(run / 2, '\\');
        std::string_view token = text.substr(k, v->next - k);
        if (run & 1) {
            out += token;
        } else if (auto got = value(v->name, v->form)) {
            out += *got;
        } else {
            out += token;
        }
        i = v->next;
    }
    return out;
}

std::string resolve_markup(std::string_view src, const VarValue& value) {
    if (src.find("{{") == std::string_view::npos) return std::string(src);
    std::vector<VarSpan> spans;
    Source source(src);
    source.spans = &spans;
    std::vector<Inline> tokens;
    tokenize_range(source, 0, src.size(), 0, tokens);
    std::string out;
    out.reserve(src.size());
    std::size_t last = 0;
    for (const VarSpan& sp : spans) {
        out.append(src, last, sp.start - last);
        std::size_t k = sp.start;
        while (src[k] == '\\') ++k;
        auto v = var_at(src, k);
        out.append(sp.backslashes, '\\');
        std::string_view token = src.substr(k, sp.end - k);
        if (sp.literal) {
            out += token;
        } else if (auto got = value(v->name, v->form)) {
            out += *got;
        } else {
            out += token;
        }
        last = sp.end;
    }
    out.append(src, last, std::string_view::npos);
    return out;
}

bool is_word(char32_t ch) { return ch == '_' || utf8::is_alnum(ch); }

bool is_word(std::string_view ch) {
    if (ch.empty()) return false;
    std::size_t i = 0;
    while (i < ch.size())
        if (!is_word(utf8::next(ch, i))) return false;
    return true;
}

std::vector<Inline> tokenize_inline(std::string_view src) {
    std::vector<Inline> out;
    Source source(src);
    tokenize_range(source, 0, src.size(), 0, out);
    return out;
}

std::optional<LinkAt> read_link_at(std::string_view src, std::size_t start) {
    if (start >= src.size() || src[start] != '[') return std::nullopt;
    std::size_t depth = 0, j = start, rb = NPOS;
    while (j < src.size()) {
        char c = src[j];
        if (c == '\\') {
            j += 2;
            continue;
        }
        if (c == '[') {
            ++depth;
        } else if (c == ']' && --depth == 0) {
            rb = j;
            break;
        }
        ++j;
    }
    if (rb == NPOS || rb + 1 >= src.size() || src[rb + 1] != '(') return std::nullopt;
    depth = 0;
    for (j = rb + 1; j < src.size(); ++j) {
        if (src[j] == '(') {
            ++depth;
        } else if (src[j] == ')' && --depth == 0) {
            return LinkAt{unescape_brackets(src.substr(start + 1, rb - start - 1)),
                          std::string(src.substr(rb + 2, j - rb - 2)), j + 1};
        }
    }
    return std::nullopt;
}

std::ptrdiff_t find_em_close(std::string_view src, std::size_t i) {
    if (i >= src.size() || (src[i] != '*' && src[i] != '_')) return -1;
    const char mark = src[i];
    if (i + 1 >= src.size() || src[i + 1] == ' ' || src[i + 1] == mark) return -1;
    if (mark == '_' && i > 0 && is_word(char_before(src, 0, i))) return -1;
    for (std::size_t j = i + 1; j < src.size(); ++j) {
        if (src[j] != mark) continue;
        const bool has_next = j + 1 < src.size();
        if (mark == '*' && has_next && src[j + 1] == '*') continue;
        if (src[j - 1] == ' ') continue;
        if (mark == '_' && has_next && is_word(char_at(src, j + 1))) continue;
        return static_cast<std::ptrdiff_t>(j);
    }
    return -1;
}

std::string unescape_brackets(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

namespace {
void plain_into(const std::vector<Inline>& tokens, std::string& out) {
    for (const auto& t : tokens) {
        switch (t.type) {
            case InlineType::image: break;
            case InlineType::text:
            case InlineType::code: out += t.text; break;
            case InlineType::var: out += var_source(t.text, t.form); break;
            default: plain_into(t.children, out);
        }
    }
}
}  // namespace

std::string plain_text(const std::vector<Inline>& tokens) {
    std::string out;
    plain_into(tokens, out);
    return out;
}

}  // namespace velkin::blocks
