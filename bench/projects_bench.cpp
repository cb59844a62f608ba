// The editor's read paths over a whole document, which read the disk afresh
// on every call: the page tree, search for a common and a rare word, incoming
// links, link rewriting after a move, and the publication marks of a project
// with three documents. Each runs on 250, 500 and 1000 pages so that growth
// with the number of pages shows; the goal is under 20 ms at 1000 pages.
// Below them, settings and icon files of 10,000 to 40,000 keys, which must
// read in time linear in their keys.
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
#include <fstream>
#include <map>
#include <string>

#include "velkin/projects/icons.h"
#include "velkin/projects/marks.h"
#include "velkin/projects/pages.h"
#include "velkin/projects/project.h"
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

// ---- Settings grown by hand or by another program
//
// A velkin.yaml of 10,000 to 40,000 keys parsed, a project loaded from it cold
// (its text new to the reader every time), the recent-projects list over it,
// and an icons.json of as many icons. Reading must stay linear in the keys.

void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A settings file as a program that appends keys would leave it, with a
// comment that makes each text new to the reader.
std::string settings_text(long keys, long round) {
    std::string s = "# round " + std::to_string(round) + "\n\nproject: Продукт\ntheme: default\n";
    for (long i = 0; i < keys; ++i) s += "key_" + std::to_string(i) + ": value " + std::to_string(i) + "\n";
    return s;
}

fs::path project_with(long keys) {
    fs::path root = work_dir() / ("p" + std::to_string(keys));
    put(root / "documents/guide/content/sections.json", "[]\n");
    put(root / "documents/guide/document.yaml", "title: Руководство\n");
    return root;
}

void BM_ParseSettings(benchmark::State& state) {
    std::string text = settings_text(state.range(0), 0);
    for (auto _ : state) benchmark::DoNotOptimize(vp::parse_yaml(text));
    state.counters["KiB"] = static_cast<double>(text.size()) / 1024;
    state.SetComplexityN(state.range(0));
}

void BM_LoadProjectCold(benchmark::State& state) {
    fs::path root = project_with(state.range(0));
    long round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        put(root / "velkin.yaml", settings_text(state.range(0), ++round));
        state.ResumeTiming();
        benchmark::DoNotOptimize(vp::Project::load(root));
    }
    state.SetComplexityN(state.range(0));
}

void BM_RecentProjectsCold(benchmark::State& state) {
    fs::path root = project_with(state.range(0));
    vp::remember_project(root);
    long round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        put(root / "velkin.yaml", settings_text(state.range(0), ++round));
        state.ResumeTiming();
        benchmark::DoNotOptimize(vp::recent_projects());
    }
    state.SetComplexityN(state.range(0));
}

void BM_IconLibrary(benchmark::State& state) {
    fs::path file = work_dir() / ("icons-" + std::to_string(state.range(0)) + ".json");
    std::string text = "{\"version\": 1, \"icons\": {";
    for (long i = 0; i < state.range(0); ++i) {
        if (i) text += ",\n";
        text += "\"icon-" + std::to_string(i) + "\": {\"title\": \"Значок " + std::to_string(i) +
                "\", \"group\": \"Свои\", \"body\": \"<path d=\\\"M4 4h16v16H4z\\\"/>\"}";
    }
    put(file, text + "}}\n");
    for (auto _ : state) benchmark::DoNotOptimize(vp::load(file));
    state.SetComplexityN(state.range(0));
}

void keys(benchmark::internal::Benchmark* b) {
    b->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}

BENCHMARK(BM_ParseSettings)->Apply(keys);
BENCHMARK(BM_LoadProjectCold)->Apply(keys);
BENCHMARK(BM_RecentProjectsCold)->Apply(keys);
BENCHMARK(BM_IconLibrary)->Apply(keys);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(work_dir(), ec);
    return 0;
}
