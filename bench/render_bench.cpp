// The site renderer's hot path on real documentation text, against cmark
// rendering the same Markdown to HTML (the comparison point).
//
//   cmake -S . -B build -G Ninja -DVELKIN_BENCH=ON && ninja -C build render_bench
//   build/render_bench
//
// The corpus (300 pages by bench/make_corpus.py, concatenated) is
// written into the build folder when the benchmark is built.
#include <benchmark/benchmark.h>
#include <cmark.h>

#include <cstdlib>
#include <string>

#include "velkin/blocks/blocks.h"
#include "velkin/site/html.h"
#include "velkin/site/render.h"
#include "velkin/site/site.h"
#include "velkin/util/files.h"

namespace {

namespace vs = velkin::site;

const std::string& corpus() {
    static const std::string text = velkin::files::read(RENDER_BENCH_CORPUS);
    return text;
}

// Reading the block model and rendering it: what every page costs.
void BM_VelkinParseAndPageHtml(benchmark::State& state) {
    const std::string& text = corpus();
    for (auto _ : state) {
        auto page = velkin::blocks::parse(text);
        benchmark::DoNotOptimize(vs::page_html(page.blocks));
        benchmark::DoNotOptimize(vs::toc_of(page.blocks));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_CmarkMarkdownToHtml(benchmark::State& state) {
    const std::string& text = corpus();
    for (auto _ : state) {
        char* html = cmark_markdown_to_html(text.data(), text.size(), CMARK_OPT_DEFAULT);
        benchmark::DoNotOptimize(html);
        std::free(html);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The whole page pass without images: parse, render, links, figures, tables,
// plus the plain text the search index needs.
void BM_VelkinRenderStagesAndStripTags(benchmark::State& state) {
    vs::Section section;
    section.id = "bench";
    vs::CONTENT = "/nonexistent/content";
    for (auto _ : state) {
        vs::Page page;
        page.section = &section;
        page.path = "/nonexistent/content/bench/page.md";
        page.slug = "page";
        page.body = corpus();
        vs::render_text(page);
        vs::render_finish(page);
        benchmark::DoNotOptimize(vs::strip_tags(page.html));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().size()));
}

BENCHMARK(BM_VelkinParseAndPageHtml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmarkMarkdownToHtml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VelkinRenderStagesAndStripTags)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
