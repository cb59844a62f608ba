// A port of the stemmer of the site's search script, step by step, so that a
// word gives the same stem in the editor as on the site; the endings lists
// are the script's, tried longest first, ties in the script's order.
#include "velkin/projects/word_forms.h"

#include <algorithm>

#include "velkin/projects/search.h"
#include "velkin/util/utf8.h"

namespace velkin::projects {

namespace {

using Word = std::u32string;

// One ending; `after_a` endings count only after "а" or "я".
struct Ending {
    Word text;
    bool after_a;
};
using Endings = std::vector<Ending>;

// Stemming works on code points, so that one index is one letter; in UTF-8 a Cyrillic letter takes
// two bytes.
Word u32(std::string_view s) {
    Word out;
    for (std::size_t i = 0; i < s.size();) out.push_back(utf8::next(s, i));
    return out;
}

std::string u8(const Word& w) {
    std::string out;
    for (char32_t c : w) utf8::append(out, c);
    return out;
}

Endings list(std::initializer_list<std::string_view> after_a, std::initializer_list<std::string_view> plain) {
    Endings out;
    for (auto s : after_a) out.push_back({u32(s), true});
    for (auto s : plain) out.push_back({u32(s), false});
    // Longest first is what lets cut stop at its first match: "ившись" has to be tried before
    // "ив".
    std::stable_sort(out.begin(), out.end(),
                     [](const Ending& a, const Ending& b) { return a.text.size() > b.text.size(); });
    return out;
}

struct Rules {
    Endings gerund = list({"в", "вши", "вшись"}, {"ив", "ивши", "ившись", "ыв", "ывши", "ывшись"});
    Endings reflexive = list({}, {"ся", "сь"});
    Endings adjective = list({}, {"ее", "ие", "ые", "ое", "ими", "ыми", "ей", "ий", "ый", "ой", "ем", "им", "ым", "ом",
                                  "его", "ого", "ему", "ому", "их", "ых", "ую", "юю", "ая", "яя", "ою", "ею"});
    Endings participle = list({"ем", "нн", "вш", "ющ", "щ"}, {"ивш", "ывш", "ующ"});
    Endings verb = list({"ла", "на", "ете", "йте", "ли", "й", "л", "ем", "н", "ло", "но", "ет", "ют", "ны", "ть",
                         "ешь", "нно"},
                        {"ила", "ыла", "ена", "ейте", "уйте", "ите", "или", "ыли", "ей", "уй", "ил", "ыл", "им", "ым",
                         "ен", "ило", "ыло", "ено", "ят", "ует", "уют", "ит", "ыт", "ены", "ить", "ыть", "ишь", "ую",
                         "ю"});
    Endings noun = list({}, {"а", "ев", "ов", "ие", "ье", "е", "иями", "ями", "ами", "еи", "ии", "и", "ией", "ей", "ой",
                             "ий", "й", "иям", "ям", "ием", "ем", "ам", "ом", "о", "у", "ах", "иях", "ях", "ы", "ь",
                             "ию", "ью", "ю", "ия", "ья", "я"});
    Endings superlative = list({}, {"ейше", "ейш"});
    Endings derivational = list({}, {"ость", "ост"});
};

// Built once, on the first call, and then shared read-only; C++ makes the initialisation of a
// local static thread-safe.
const Rules& rules() {
    static const Rules r;
    return r;
}

// ё is not listed: WordForms stems words that have passed norm_word, which makes it е.
bool vowel(char32_t c) { return std::u32string_view(U"аеиоуыэюя").find(c) != std::u32string_view::npos; }

// The word without the longest ending of `endings` that lies at or after `from`.
std::optional<Word> cut(const Word& w, std::size_t from, const Endings& endings) {
    for (const Ending& e : endings) {
        if (e.text.size() > w.size()) continue;
        std::size_t at = w.size() - e.text.size();
        if (at < from || w.compare(at, e.text.size(), e.text) != 0) continue;
        // The а or я must itself lie at or after `from`, and it stays in the word: "делал" with
        // `from` 2 loses only "л" and gives "дела".
        if (e.after_a && !(at >= from + 1 && (w[at - 1] == U'а' || w[at - 1] == U'я'))) continue;
        return w.substr(0, at);
    }
    return std::nullopt;
}

// Returns the position after the first consonant that follows a vowel, or the word's length when
// there is none, which leaves an empty region where no ending fits. The search starts at 1 at the
// earliest because it looks one letter back.
std::size_t region(const Word& w, std::size_t start) {
    for (std::size_t i = std::max<std::size_t>(start, 1); i < w.size(); ++i)
        if (!vowel(w[i]) && vowel(w[i - 1])) return i + 1;
    return w.size();
}

bool ends_nn(const Word& w, std::size_t rv) {
    return w.size() >= rv + 2 && w[w.size() - 2] == U'н' && w[w.size() - 1] == U'н';
}

// Cuts are made only at the end, so w stays a beginning of `word` and the positions rv and r2,
// measured once on the whole word, hold through all steps. Example: "читающийся" loses "ся", then
// "ий", then "ющ" after а, and gives "чита".
Word russian(const Word& word) {
    const Rules& r = rules();
    std::size_t rv = 0;
    while (rv < word.size() && !vowel(word[rv])) ++rv;
    ++rv;
    // Also met by a word without vowels, where rv ends one past the length. A word whose first
    // vowel is its last letter, such as "мгла", has nothing after it to cut.
    if (rv >= word.size()) return word;
    std::size_t r2 = region(word, region(word, 0) + 1);
    Word w;
    if (auto g = cut(word, rv, r.gerund)) {
        w = *g;
    } else {
        w = cut(word, rv, r.reflexive).value_or(word);
        if (auto a = cut(w, rv, r.adjective)) {
            w = cut(*a, rv, r.participle).value_or(*a);
        } else if (auto v = cut(w, rv, r.verb)) {
            w = *v;
        } else if (auto n = cut(w, rv, r.noun)) {
            w = *n;
        }
    }
    if (w.size() >= rv + 1 && w.back() == U'и') w.pop_back();
    // Needs the second region, not just rv: in "молодость", by now "молодост", "ост" starts at 5 =
    // r2 and goes, giving "молод"; in "радость" it starts at 3, before r2 = 5, and stays.
    w = cut(w, r2, r.derivational).value_or(w);
    // Only one of the three endings below applies: a double н made single, a superlative cut, or a
    // final ь dropped. "длинный" arrives here as "длинн" and leaves as "длин".
    if (ends_nn(w, rv)) return w.substr(0, w.size() - 1);
    if (auto s = cut(w, rv, r.superlative)) return ends_nn(*s, rv) ? s->substr(0, s->size() - 1) : *s;
    if (w.size() >= rv + 1 && w.back() == U'ь') w.pop_back();
    return w;
}

bool cyrillic_letter(char32_t c) { return c >= U'а' && c <= U'я'; }

// The script's "shorter stem" rule: a page's stem that begins the query's and
// is at most this much shorter counts, from this many letters on.
constexpr std::size_t SHORTER_BY = 2, SHORTER_MIN = 4;
// One letter begins too many words to be a prefix worth matching.
constexpr std::size_t MIN_PREFIX = 2;

// The words of a text: runs of letters and digits, as code point positions.
template <class F>
void each_word(std::string_view text, F&& f) {
    // Positions are half-open and count characters, while the slices are cut by bytes: "Шаг 12"
    // gives "Шаг" at 0 to 3 and "12" at 4 to 6. A callback that returns true ends the walk.
    std::size_t i = 0, n = 0, start = 0, start_byte = 0;
    bool in = false;
    while (i < text.size()) {
        std::size_t at = i;
        char32_t c = utf8::next(text, i);
        bool word = utf8::is_alnum(c);
        if (word && !in) {
            in = true;
            start = n;
            start_byte = at;
        } else if (!word && in) {
            in = false;
            if (f(text.substr(start_byte, at - start_byte), start, n)) return;
        }
        ++n;
    }
    // A word that runs to the end of the text has no character after it to close it.
    if (in) f(text.substr(start_byte), start, n);
}

bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

std::string norm_word(std::string_view text) {
    std::string low = utf8::to_lower(text);
    std::string out;
    out.reserve(low.size());
    for (std::size_t i = 0; i < low.size();) {
        char32_t c = utf8::next(low, i);
        utf8::append(out, c == U'ё' ? U'е' : c);
    }
    return out;
}

std::string stem(std::string_view word) {
    Word w = u32(word);
    // Expects lower case: capitals match no vowel and no ending. One Cyrillic letter is enough for
    // a mixed word to go through the stemmer.
    if (w.size() <= 3 || std::none_of(w.begin(), w.end(), cyrillic_letter)) return std::string(word);
    return u8(russian(w));
}

WordForms::WordForms(std::string_view query) {
    std::vector<std::string> words;
    // The normed text is a temporary that dies with this call, so the words are copied, not kept
    // as views.
    each_word(norm_word(query), [&](std::string_view w, std::size_t, std::size_t) {
        if (std::find(words.begin(), words.end(), w) == words.end()) words.emplace_back(w);
        return false;
    });
    for (std::size_t i = 0; i < words.size(); ++i) {
        Term t;
        t.stem = stem(words[i]);
        if (i + 1 == words.size() && utf8::length(words[i]) >= MIN_PREFIX) t.prefix = words[i];
        std::size_t len = utf8::length(t.stem);
        // The start is the beginning shared by all words that can answer the term, since a stem is
        // always a beginning of its word. A stem of 8 letters keeps 6, one of 5 keeps 4, one of 3
        // stays whole. A looser rule in answers needs a shorter start here, or all_in and
        // may_be_in would miss words.
        std::size_t keep = len > SHORTER_MIN ? std::max(SHORTER_MIN, len - SHORTER_BY) : len;
        t.start = std::string(utf8::prefix(t.stem, keep));
        terms_.push_back(std::move(t));
    }
}

// `s` must be the stem of `w`; it is passed in so that term_of stems a word once for all terms.
// The tolerance runs one way: a query stem of 7 letters takes page stems of 5 or 6 that begin it,
// never a longer one.
bool WordForms::answers(std::string_view w, const std::string& s, std::size_t i) const {
    const Term& t = terms_[i];
    if (s == t.stem || (!t.prefix.empty() && starts(w, t.prefix))) return true;
    std::size_t slen = utf8::length(s), tlen = utf8::length(t.stem);
    return slen < tlen && slen >= SHORTER_MIN && tlen - slen <= SHORTER_BY && starts(t.stem, s);
}

int WordForms::term_of(std::string_view w) const {
    const std::string s = stem(w);
    for (std::size_t i = 0; i < terms_.size(); ++i)
        if (answers(w, s, i)) return static_cast<int>(i);
    return -1;
}

std::vector<std::string> WordForms::word_starts() const {
    std::vector<std::string> out;
    for (const Term& t : terms_) out.push_back(t.start);
    return out;
}

// A quick test that can say yes wrongly, as a start may sit in the middle of a word, but a no is
// certain for this text. The text must have passed norm_word. Where all_in gets several texts, a
// no for one of them settles nothing, because the words may be spread over them.
bool WordForms::may_be_in(std::string_view normed_text) const {
    for (const Term& t : terms_)
        if (!utf8::contains(normed_text, t.start)) return false;
    return !terms_.empty();
}

bool WordForms::all_in(const std::vector<std::string_view>& texts) const {
    // Without this, a query with no words would have nothing left to meet and would match after
    // the first text.
    if (terms_.empty()) return false;
    std::vector<bool> met(terms_.size(), false);
    std::size_t left = terms_.size();
    for (std::string_view text : texts) {
        std::string normed = norm_word(text);
        each_word(normed, [&](std::string_view w, std::size_t, std::size_t) {
            // Only a word that begins as an answering word can be one.
            for (std::size_t i = 0; i < terms_.size(); ++i) {
                // The cheap test of the start comes before stemming, which then runs for few
                // words. There is no break after a match: one word may meet several terms, such as
                // two forms of the same word in the query.
                if (met[i] || !starts(w, terms_[i].start) || !answers(w, stem(w), i)) continue;
                met[i] = true;
                --left;
            }
            return left == 0;
        });
        if (left == 0) return true;
    }
    return false;
}

std::optional<std::pair<std::size_t, std::size_t>> WordForms::first_hit(std::string_view text) const {
    // Lower-casing and ё → е keep every character one character, so the
    // positions in the normed text are those of the text.
    std::optional<std::pair<std::size_t, std::size_t>> hit;
    each_word(norm_word(text), [&](std::string_view w, std::size_t from, std::size_t to) {
        if (term_of(w) < 0) return false;
        hit = {from, to};
        return true;
    });
    return hit;
}

std::string plain_text(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    bool in_code = false;
    std::size_t pos = 0;
    // The bound includes the length so that a last line without a line feed is read; `pos` then
    // becomes length + 1 and ends the loop.
    while (pos <= body.size()) {
        std::size_t end = body.find('\n', pos);
        if (end == std::string_view::npos) end = body.size();
        std::string_view line = utf8::trim(body.substr(pos, end - pos));
        pos = end + 1;
        // Fence lines drop out but the code between them stays searchable, and its dashes and
        // numbers are not taken for list markers.
        if (line.starts_with("```") || line.starts_with("~~~")) {
            in_code = !in_code;
            continue;
        }
        if (!in_code) {
            if (line.starts_with(":::")) {
                // ":::note", ":::details Что видно", ":::": the word after the colons is markup.
                line.remove_prefix(3);
                std::size_t sp = line.find(' ');
                line = sp == std::string_view::npos ? std::string_view() : utf8::trim(line.substr(sp));
            }
            // A table's delimiter row: nothing but bars, dashes, colons and spaces.
            if (!line.empty() && line.find('-') != std::string_view::npos &&
                line.find_first_not_of("|-: ") == std::string_view::npos)
                continue;
            // Markers can be nested, so stripping repeats until none is found: "- 1. Шаг" becomes
            // "1. Шаг", then "Шаг".
            for (bool again = true; again;) {
                again = false;
                if (line.size() >= 2 && (line[0] == '-' || line[0] == '*' || line[0] == '+') && line[1] == ' ') {
                    line = utf8::trim(line.substr(2));
                    again = true;
                    continue;
                }
                std::size_t d = 0;
                while (d < line.size() && d < 9 && line[d] >= '0' && line[d] <= '9') ++d;
                // The bound on d + 1 keeps both reads inside the line. "2024 год" keeps its
                // number, having no point or bracket after the digits.
                if (d > 0 && d + 1 < line.size() && (line[d] == '.' || line[d] == ')') && line[d + 1] == ' ') {
                    line = utf8::trim(line.substr(d + 2));
                    again = true;
                }
            }
            // Has to follow the marker loop: "\- текст" is escaped text and keeps its dash, which
            // the loop would otherwise strip.
            if (line.starts_with("\\")) line.remove_prefix(1);
        }
        out.append(line);
        out.push_back('\n');
    }
    return flatten(out);
}

}  // namespace velkin::projects
