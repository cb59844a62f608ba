// Russian word forms as the built site's search knows them: the stem of a
// word by the site script's own rule (a light stemmer of the Snowball
// scheme), and a query's words matched against a page's words the way the
// site matches them. The site's script (themes/default/search.js) holds the
// same rule for readers; a table test keeps the two in step.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkin::projects {

// Lower case, with ё read as е: the form words are compared in.
std::string norm_word(std::string_view text);

// The stem of one normed word: Cyrillic words longer than three letters lose
// their ending ("склады", "складом" → "склад"); anything else stays as it is.
std::string stem(std::string_view word);

// The words of a query, each matching a page's word by its stem, by a stem
// one or two letters shorter that begins it (at least four letters), and,
// for the last word of at least two letters, by any word it begins.
class WordForms {
  public:
    explicit WordForms(std::string_view query);
    bool empty() const { return terms_.empty(); }
    // Whether every query word answers some word of one of the texts.
    bool all_in(const std::vector<std::string_view>& texts) const;
    // Whether the text might hold an answering word (a quick look for the
    // letters every such word begins with); false means it holds none.
    bool may_be_in(std::string_view normed_text) const;
    // What every word answering each query word begins with (normed).
    std::vector<std::string> word_starts() const;
    // The first word of `text` that answers a query word, as code point
    // positions [from, to); nothing when none does.
    std::optional<std::pair<std::size_t, std::size_t>> first_hit(std::string_view text) const;

  private:
    struct Term {
        std::string stem;
        std::string prefix;  // "" when the word matches no longer words
        std::string start;   // what every answering word begins with
    };
    bool answers(std::string_view normed, const std::string& stem, std::size_t term) const;
    int term_of(std::string_view normed) const;
    std::vector<Term> terms_;
};

// A page body as text a reader sees: block markup (list markers, callout and
// collapsible-block lines, code fences, table delimiter rows, line escapes)
// left out, then flattened as the search flattens it.
std::string plain_text(std::string_view body);

}  // namespace velkin::projects
