// The editor's read paths over a whole document, which read the disk afresh
// on every call: the page tree, search for a common and a rare word, incoming
// links, link rewriting after a move, and the publication marks of a project
// with three documents. Each runs on 250, 500 and 1000 pages so that growth
// with the number of pages shows; the goal is under 20 ms at 1000 pages.
//
//   cmake -S . -B build-bench -G Ninja -DVELKIN_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   ninja -C build-bench projects_bench && build-bench/bin/projects_bench
//
// The corpora come from bench/make_corpus.py when the benchmark is
// built; they are copied into a temporary folder (with HOME pointed there), so
// link rewriting never touches the generated originals.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "velkin/projects/marks.h"
#include "velkin/projects/pages.h"
#include "velkin/projects/search.h"
#include "velkin/projects/workspace.h"

namespace {

namespace fs = std::filesystem;
namespace vp = velkin::projects;

constexpr const char* DOCUMENT = "guide";
// Documents of the marks benchmark: the generated one and two copies.
constexpr const char* COPIES[] = {"guide-2", "guide-3"};

struct Corpus {
    fs::path root;     // the project folder
    std::string section, slug;  // the page asked about
};

fs::path work_dir() {
    static const fs::path dir = [] {
        std::string tmpl = (fs::temp_directory_path() / "velkin-projects-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        ::setenv("HOME", tmpl.c_str(), 1);
        return fs::path(tmpl);
    }();
    return dir;
}

const Corpus& corpus(int pages) {
    static std::map<int, Corpus> made;
    if (auto it = made.find(pages); it != made.end()) return it->second;
    fs::path from = fs::path(PROJECTS_BENCH_CORPUS) / std::to_string(pages) / "velkin";
    fs::path root = work_dir() / std::to_string(pages);
    fs::copy(from, root, fs::copy_options::recursive);
    for (const char* copy : COPIES)
        fs::copy(root / "documents" / DOCUMENT, root / "documents" / copy, fs::copy_options::recursive);
    Corpus c{root, "", ""};
    {
        vp::Scope scope(root.string(), DOCUMENT);
        // Incoming links and link rewriting read every page whichever page is
        // asked about, so the first page of the tree serves.
        const auto tree = vp::build_tree();
        c.section = tree[0]["id"].get<std::string>();
        c.slug = tree[0]["pages"][0]["slug"].get<std::string>();
        vp::mark_published(vp::project());
    }
    return made.emplace(pages, std::move(c)).first->second;
}

void BM_BuildTree(benchmark::State& state) {
    const Corpus& c = corpus(static_cast<int>(state.range(0)));
    vp::Scope scope(c.root.string(), DOCUMENT);
    for (auto _ : state) benchmark::DoNotOptimize(vp::build_tree());
    state.SetComplexityN(state.range(0));
}

void search(benchmark::State& state, const char* word) {
    const Corpus& c = corpus(static_cast<int>(state.range(0)));
    vp::Scope scope(c.root.string(), DOCUMENT);
    std::size_t found = 0;
    for (auto _ : state) {
        auto r = vp::search_pages(word);
        found = r.size();
        benchmark::DoNotOptimize(r);
    }
    state.counters["results"] = static_cast<double>(found);
    state.SetComplexityN(state.range(0));
}
// In about nine pages of ten.
void BM_SearchCommon(benchmark::State& state) { search(state, "Изменения"); }
// In no page: the generated vocabulary is small and every real word of it is
// in dozens of pages, so the rare case is the full scan with nothing to rank.
void BM_SearchRare(benchmark::State& state) { search(state, "квазар"); }

void BM_IncomingLinks(benchmark::State& state) {
    const Corpus& c = corpus(static_cast<int>(state.range(0)));
    vp::Scope scope(c.root.string(), DOCUMENT);
    for (auto _ : state) benchmark::DoNotOptimize(vp::incoming_links(c.section, c.slug));
    state.SetComplexityN(state.range(0));
}

// A move and the move back: every iteration reads all pages twice and writes
// the linking pages twice, leaving the corpus as it was.
void BM_RetargetLinksThereAndBack(benchmark::State& state) {
    const Corpus& c = corpus(static_cast<int>(state.range(0)));
    vp::Scope scope(c.root.string(), DOCUMENT);
    int written = 0;
    for (auto _ : state) {
        written = vp::retarget_links(c.section, c.slug, c.section, c.slug + "-moved");
        vp::retarget_links(c.section, c.slug + "-moved", c.section, c.slug);
    }
    state.counters["files"] = written;
    state.SetComplexityN(state.range(0));
}

// What the recent-projects list and the editor's status ask: the changed
// documents and the changed pages of each of three documents.
void BM_UnpublishedAndChangedPages(benchmark::State& state) {
    const Corpus& c = corpus(static_cast<int>(state.range(0)));
    vp::Project project = vp::Project::load(c.root);
    auto docs = project.documents();
    for (auto _ : state) {
        benchmark::DoNotOptimize(vp::unpublished(project));
        for (const auto& d : docs) benchmark::DoNotOptimize(vp::changed_pages(project, d));
    }
    state.counters["documents"] = static_cast<double>(docs.size());
    state.SetComplexityN(state.range(0));
}

void BM_Fingerprint(benchmark::State& state) {
    const Corpus& c = corpus(static_cast<int>(state.range(0)));
    vp::Document doc = *vp::Project::load(c.root).document(DOCUMENT);
    for (auto _ : state) benchmark::DoNotOptimize(vp::fingerprint(doc));
    state.SetComplexityN(state.range(0));
}

void pages(benchmark::internal::Benchmark* b) {
    b->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}

BENCHMARK(BM_BuildTree)->Apply(pages);
BENCHMARK(BM_SearchCommon)->Apply(pages);
BENCHMARK(BM_SearchRare)->Apply(pages);
BENCHMARK(BM_IncomingLinks)->Apply(pages);
BENCHMARK(BM_RetargetLinksThereAndBack)->Apply(pages);
BENCHMARK(BM_UnpublishedAndChangedPages)->Apply(pages);
BENCHMARK(BM_Fingerprint)->Apply(pages);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(work_dir(), ec);
    return 0;
}
