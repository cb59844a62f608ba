// Hostile pages for the reader and the inline tokenizer: long runs of
// openers that never close, deep nesting, deeply indented lists. Each case
// grows its input in doubling steps; the fitted complexity must stay O(N)
// (time at most about 2.5x per doubling).
//
//   cmake -S . -B build -G Ninja -DVELKIN_BENCH=ON && ninja -C build pathological_bench
//   build/pathological_bench --benchmark_filter=.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>

#include "velkin/blocks/blocks.h"

namespace vb = velkin::blocks;

namespace {

std::string repeat(std::string_view piece, std::int64_t n) {
    std::string s;
    s.reserve(piece.size() * static_cast<std::size_t>(n));
    for (std::int64_t k = 0; k < n; ++k) s += piece;
    return s;
}

// One paragraph line: what the inline tokenizer is handed by a renderer.
using Maker = std::function<std::string(std::int64_t)>;

void run_inline(benchmark::State& state, const Maker& make) {
    const std::string text = make(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(vb::tokenize_inline(text));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void run_parse(benchmark::State& state, const Maker& make) {
    const std::string text = make(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(vb::parse(text));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// -------------------------------------------------------------- inline cases

// Every `*` opens (a letter follows) and none closes (a space precedes each).
void BM_InlineUnmatchedStars(benchmark::State& s) { run_inline(s, [](auto n) { return repeat("*a ", n); }); }
void BM_InlineUnmatchedUnderscores(benchmark::State& s) { run_inline(s, [](auto n) { return repeat(" _a", n); }); }
void BM_InlineUnmatchedDoubleStars(benchmark::State& s) {
    run_inline(s, [](auto n) { return "**" + repeat("*a ", n); });
}
void BM_InlineOpenBrackets(benchmark::State& s) { run_inline(s, [](auto n) { return repeat("[", n); }); }
void BM_InlineBracketsWithoutAddress(benchmark::State& s) { run_inline(s, [](auto n) { return repeat("[a](", n); }); }
void BM_InlineEscapedBrackets(benchmark::State& s) { run_inline(s, [](auto n) { return repeat("[\\]", n); }); }
void BM_InlineImagesUnclosed(benchmark::State& s) { run_inline(s, [](auto n) { return repeat("![a](b", n); }); }
void BM_InlineBackticks(benchmark::State& s) { run_inline(s, [](auto n) { return "`" + repeat("*a [b ", n); }); }
void BM_InlineNestedLinks(benchmark::State& s) {
    run_inline(s, [](auto n) { return repeat("[\\*", n) + "x" + repeat("](y)", n); });
}
void BM_InlineNestedEmphasis(benchmark::State& s) {
    run_inline(s, [](auto n) { return repeat("*a _b [c ", n) + repeat("d](e) f_ g*", n); });
}

// -------------------------------------------------------------- page cases

// A figure test over one long paragraph line of unclosed images.
void BM_ParseFigureTest(benchmark::State& s) { run_parse(s, [](auto n) { return repeat("![a](b ", n); }); }
void BM_ParseFigureOpenBrackets(benchmark::State& s) { run_parse(s, [](auto n) { return "![" + repeat("[", n); }); }
void BM_ParseUnclosedCallouts(benchmark::State& s) { run_parse(s, [](auto n) { return repeat("::: note\n", n); }); }
void BM_ParseNestedCallouts(benchmark::State& s) {
    run_parse(s, [](auto n) { return repeat("::: tip\n", n) + "x\n" + repeat(":::\n", n); });
}
void BM_ParseCalloutsAndText(benchmark::State& s) {
    run_parse(s, [](auto n) { return repeat("::: note\ntext\n:::\n::: warning\n", n); });
}
void BM_ParseUnclosedFences(benchmark::State& s) {
    run_parse(s, [](auto n) {
        std::string t;
        for (std::int64_t k = n; k > 0; --k) t += std::string(3 + static_cast<std::size_t>(k % 50), '`') + "\n";
        return t;
    });
}
void BM_ParseIndentedItems(benchmark::State& s) {
    run_parse(s, [](auto n) {
        std::string t;
        for (std::int64_t k = 0; k < n; ++k) t += std::string(static_cast<std::size_t>(k % 200), ' ') + "- x\n";
        return t;
    });
}
// Every chunk searches for its owner among items that are all indented deeper.
void BM_ParseChunksUnderDeepItems(benchmark::State& s) {
    run_parse(s, [](auto n) { return "- a\n" + repeat("            - x\n\n  y\n", n); });
}
void BM_ParseItemsAndBlankLines(benchmark::State& s) {
    run_parse(s, [](auto n) { return repeat("- a\n\n\n\n    b\n\n", n); });
}
void BM_ParseRowsWithoutDelimiter(benchmark::State& s) { run_parse(s, [](auto n) { return repeat("| a |\n", n); }); }
void BM_ParseManyMetaKeys(benchmark::State& s) {
    run_parse(s, [](auto n) {
        std::string t = "---\n";
        for (std::int64_t k = 0; k < n; ++k) t += "key" + std::to_string(k) + ": v\n";
        return t + "---\n";
    });
}

}  // namespace

#define VELKIN_LINEAR(fn) BENCHMARK(fn)->RangeMultiplier(2)->Range(1 << 11, 1 << 15)->Complexity(benchmark::oN)

VELKIN_LINEAR(BM_InlineUnmatchedStars);
VELKIN_LINEAR(BM_InlineUnmatchedUnderscores);
VELKIN_LINEAR(BM_InlineUnmatchedDoubleStars);
VELKIN_LINEAR(BM_InlineOpenBrackets);
VELKIN_LINEAR(BM_InlineBracketsWithoutAddress);
VELKIN_LINEAR(BM_InlineEscapedBrackets);
VELKIN_LINEAR(BM_InlineImagesUnclosed);
VELKIN_LINEAR(BM_InlineBackticks);
VELKIN_LINEAR(BM_InlineNestedLinks);
VELKIN_LINEAR(BM_InlineNestedEmphasis);
VELKIN_LINEAR(BM_ParseFigureTest);
VELKIN_LINEAR(BM_ParseFigureOpenBrackets);
VELKIN_LINEAR(BM_ParseUnclosedCallouts);
VELKIN_LINEAR(BM_ParseNestedCallouts);
VELKIN_LINEAR(BM_ParseCalloutsAndText);
VELKIN_LINEAR(BM_ParseUnclosedFences);
VELKIN_LINEAR(BM_ParseIndentedItems);
VELKIN_LINEAR(BM_ParseChunksUnderDeepItems);
VELKIN_LINEAR(BM_ParseItemsAndBlankLines);
VELKIN_LINEAR(BM_ParseRowsWithoutDelimiter);
VELKIN_LINEAR(BM_ParseManyMetaKeys);

BENCHMARK_MAIN();
