// PCRE2 patterns compiled once (UTF + UCP, JIT when available) and matched from
// any thread. Keep instances static: compiling is the expensive part.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkin {

class Regex {
public:
    struct Match {
        std::string_view subject;
        // Byte offsets of each group; an unset group has start == npos.
        std::vector<std::pair<std::size_t, std::size_t>> spans;
        bool has(std::size_t g) const { return g < spans.size() && spans[g].first != std::string_view::npos; }
        std::string_view group(std::size_t g) const {
            if (!has(g)) return {};
            return subject.substr(spans[g].first, spans[g].second - spans[g].first);
        }
        std::string str(std::size_t g) const { return std::string(group(g)); }
        std::size_t start(std::size_t g = 0) const { return spans[g].first; }
        std::size_t end(std::size_t g = 0) const { return spans[g].second; }
    };

    // `caseless` and `multiline` mirror the usual flags; `$` matches only at the
    // very end (never before a final line feed).
    explicit Regex(std::string_view pattern, bool caseless = false, bool multiline = false);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // Whole subject must match.
    std::optional<Match> full(std::string_view s) const;
    bool fully(std::string_view s) const { return full(s).has_value(); }
    // Match anchored at `pos` (need not reach the end).
    std::optional<Match> at(std::string_view s, std::size_t pos = 0) const;
    // First match at or after `pos`.
    std::optional<Match> search(std::string_view s, std::size_t pos = 0) const;
    bool contains(std::string_view s) const { return search(s).has_value(); }
    std::vector<Match> all(std::string_view s) const;

    // Replaces every match with the result of `f(match)`.
    template <typename F>
    std::string replace(std::string_view s, F f) const {
        std::string out;
        std::size_t pos = 0, last = 0;
        while (pos <= s.size()) {
            auto m = search(s, pos);
            if (!m) break;
            out.append(s.substr(last, m->start() - last));
            out += f(*m);
            last = m->end();
            pos = m->end() > m->start() ? m->end() : m->end() + 1;
        }
        out.append(s.substr(std::min(last, s.size())));
        return out;
    }

private:
    std::optional<Match> run(std::string_view s, std::size_t pos, unsigned options) const;
    void* code_ = nullptr;
};

}  // namespace velkin
