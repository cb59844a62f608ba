#define PCRE2_CODE_UNIT_WIDTH 8
#include "velkin/util/regex.h"

#include <pcre2.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

namespace velkin {

namespace {
// Match data is lent to one match at a time from shared slots: patterns are
// shared between request threads. Not a thread_local: an object with a
// destructor in thread storage crashes at the exit of a detached thread
// under the Windows threads library, and the editor's request threads are
// detached. No lock either: the slots are taken and given back by atomic
// exchange, starting where the thread's id points, so parallel builds do not
// queue on one mutex (a contended one costs a trip to the kernel, under Wine
// to its server).
constexpr std::size_t SLOTS = 64;
std::atomic<pcre2_match_data*> slots[SLOTS];

std::size_t first_slot() { return std::hash<std::thread::id>{}(std::this_thread::get_id()) % SLOTS; }

struct Lent {
    pcre2_match_data* md = nullptr;
    Lent() {
        std::size_t at = first_slot();
        for (std::size_t k = 0; k < SLOTS && !md; ++k) md = slots[(at + k) % SLOTS].exchange(nullptr);
        if (!md) md = pcre2_match_data_create(64, nullptr);
    }
    ~Lent() {
        std::size_t at = first_slot();
        for (std::size_t k = 0; k < SLOTS; ++k) {
            pcre2_match_data* empty = nullptr;
            if (slots[(at + k) % SLOTS].compare_exchange_strong(empty, md)) return;
        }
        pcre2_match_data_free(md);  // every slot full: more matches at once than slots
    }
    Lent(const Lent&) = delete;
    Lent& operator=(const Lent&) = delete;
};
}  // namespace

Regex::Regex(std::string_view pattern, bool caseless, bool multiline) {
    // PCRE2 ignores DOLLAR_ENDONLY once MULTILINE is set, and `$` then matches before line feeds
    // too. MATCH_INVALID_UTF lets a subject with broken UTF-8 be searched instead of failing with
    // an error.
    uint32_t opts = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_INVALID_UTF;
    if (caseless) opts |= PCRE2_CASELESS;
    if (multiline) opts |= PCRE2_MULTILINE;
    int err = 0;
    PCRE2_SIZE off = 0;
    auto* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), opts, &err,
                               &off, nullptr);
    if (!code) {
        PCRE2_UCHAR buf[256];
        pcre2_get_error_message(err, buf, sizeof buf);
        throw std::logic_error("bad pattern " + std::string(pattern) + ": " +
                               reinterpret_cast<const char*>(buf));
    }
    // The result can be ignored: without JIT code pcre2_match falls back to the interpreter.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    code_ = code;
}

Regex::~Regex() { pcre2_code_free(static_cast<pcre2_code*>(code_)); }

std::optional<Regex::Match> Regex::run(std::string_view s, std::size_t pos, unsigned options) const {
    auto* code = static_cast<pcre2_code*>(code_);
    Lent lent;
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), pos, options, lent.md,
                         nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (rc < 0) {
        if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT)
            return std::nullopt;
        PCRE2_UCHAR buf[256];
        pcre2_get_error_message(rc, buf, sizeof buf);
        throw std::runtime_error(std::string("regex: ") + reinterpret_cast<const char*>(buf));
    }
    uint32_t groups = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
    if (groups + 1 > pcre2_get_ovector_count(lent.md)) {
        pcre2_match_data_free(lent.md);
        lent.md = pcre2_match_data_create_from_pattern(code, nullptr);
        rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), pos, options, lent.md, nullptr);
        if (rc < 0) return std::nullopt;
    }
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(lent.md);
    Match m;
    m.subject = s;
    m.spans.resize(groups + 1);
    for (uint32_t g = 0; g <= groups; ++g) {
        if (ov[2 * g] == PCRE2_UNSET)
            m.spans[g] = {std::string_view::npos, std::string_view::npos};
        else
            m.spans[g] = {ov[2 * g], ov[2 * g + 1]};
    }
    return m;
}

std::optional<Regex::Match> Regex::full(std::string_view s) const {
    // ENDANCHORED takes part in the matching itself: `a|ab` on "ab" backtracks to the second
    // branch instead of stopping at "a".
    return run(s, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

std::optional<Regex::Match> Regex::at(std::string_view s, std::size_t pos) const {
    // pos == s.size() is allowed, since an empty match can sit at the end; beyond it PCRE2 reports
    // a bad offset, which run would throw.
    if (pos > s.size()) return std::nullopt;
    return run(s, pos, PCRE2_ANCHORED);
}

std::optional<Regex::Match> Regex::search(std::string_view s, std::size_t pos) const {
    if (pos > s.size()) return std::nullopt;
    return run(s, pos, 0);
}

std::vector<Regex::Match> Regex::all(std::string_view s) const {
    std::vector<Match> out;
    std::size_t pos = 0;
    while (pos <= s.size()) {
        auto m = search(s, pos);
        if (!m) break;
        // An empty match steps one byte further, or the loop would find it forever. `a*` on "baa"
        // gives 0-0, 1-3 and 3-3, then pos becomes 4 and the loop ends.
        pos = m->end() > m->start() ? m->end() : m->end() + 1;
        out.push_back(std::move(*m));
    }
    return out;
}

}  // namespace velkin
