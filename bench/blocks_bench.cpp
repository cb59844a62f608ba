// The block model's hot paths on a generated documentation corpus, with cmark
// on the same bytes as the comparison point: our parse against cmark's parse
// only and cmark's parse + HTML render, then our serialize and the JSON form
// of parsed pages. Throughput is per body byte in every case.
//
// Corpus: the folder named by VELKIN_BENCH_CORPUS (the --out folder of
// make_corpus.py), or else a 1000-page corpus generated at start into a
// temporary folder with `python3 bench/make_corpus.py --pages 1000`
// and removed at exit. The page bodies (front matter split off) are what is
// measured.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKIN_BENCH=ON -DVELKIN_TESTS=OFF
//   ninja -C build-bench blocks_bench && build-bench/blocks_bench
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <cmark.h>

#include "velkin/blocks/blocks.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace velkin::blocks;

namespace {

constexpr int CORPUS_PAGES = 1000;

struct Corpus {
    std::vector<std::string> bodies;
    std::vector<Page> pages;
    std::int64_t bytes = 0;
    fs::path temp;  // removed at exit when the corpus was generated here
    ~Corpus() {
        std::error_code ec;
        if (!temp.empty()) fs::remove_all(temp, ec);
    }
};

// Runs the generator without a shell; false when it could not run or failed.
bool generate(const fs::path& out) {
    std::string script = std::string(VELKIN_SOURCE_DIR) + "/bench/make_corpus.py";
    std::string pages = std::to_string(CORPUS_PAGES);
    std::string dest = out.string();
    std::vector<char*> argv{const_cast<char*>("python3"), script.data(), const_cast<char*>("--pages"), pages.data(),
                            const_cast<char*>("--out"), dest.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, "python3", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const Corpus& corpus() {
    static Corpus c = [] {
        Corpus c;
        fs::path dir;
        if (const char* env = std::getenv("VELKIN_BENCH_CORPUS"); env && *env) {
            dir = env;
        } else {
            c.temp = fs::temp_directory_path() / ("velkin-blocks-bench-" + std::to_string(::getpid()));
            dir = c.temp / "corpus";
            if (!generate(dir)) {
                std::cerr << "corpus generation failed: " << VELKIN_SOURCE_DIR << "/bench/make_corpus.py\n";
                std::exit(1);
            }
        }
        std::vector<fs::path> files;
        for (const auto& e : fs::recursive_directory_iterator(dir / "velkin"))
            if (e.is_regular_file() && e.path().extension() == ".md") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            c.bodies.push_back(split_front(ss.str()).second);
            c.bytes += std::int64_t(c.bodies.back().size());
            c.pages.push_back(parse(c.bodies.back()));
        }
        std::cerr << "corpus: " << c.bodies.size() << " page bodies, " << c.bytes << " bytes from " << dir << "\n";
        return c;
    }();
    return c;
}

void BM_velkin_parse(benchmark::State& state) {
    const auto& c = corpus();
    for (auto _ : state)
        for (const auto& b : c.bodies) benchmark::DoNotOptimize(parse(b));
    state.SetBytesProcessed(state.iterations() * c.bytes);
}

void BM_cmark_parse(benchmark::State& state) {
    const auto& c = corpus();
    for (auto _ : state)
        for (const auto& b : c.bodies) {
            cmark_node* doc = cmark_parse_document(b.data(), b.size(), CMARK_OPT_DEFAULT);
            benchmark::DoNotOptimize(doc);
            cmark_node_free(doc);
        }
    state.SetBytesProcessed(state.iterations() * c.bytes);
}

void BM_cmark_parse_render(benchmark::State& state) {
    const auto& c = corpus();
    for (auto _ : state)
        for (const auto& b : c.bodies) {
            cmark_node* doc = cmark_parse_document(b.data(), b.size(), CMARK_OPT_DEFAULT);
            char* html = cmark_render_html(doc, CMARK_OPT_DEFAULT);
            benchmark::DoNotOptimize(html);
            std::free(html);
            cmark_node_free(doc);
        }
    state.SetBytesProcessed(state.iterations() * c.bytes);
}

void BM_velkin_serialize(benchmark::State& state) {
    const auto& c = corpus();
    for (auto _ : state)
        for (const auto& p : c.pages) benchmark::DoNotOptimize(serialize(p.meta, p.blocks));
    state.SetBytesProcessed(state.iterations() * c.bytes);
}

void BM_velkin_to_json(benchmark::State& state) {
    const auto& c = corpus();
    for (auto _ : state)
        for (const auto& p : c.pages) benchmark::DoNotOptimize(to_json(p));
    state.SetBytesProcessed(state.iterations() * c.bytes);
}

// What the editor sends for a page: its JSON text, written from the model.
void BM_velkin_to_json_text(benchmark::State& state) {
    const auto& c = corpus();
    for (auto _ : state)
        for (const auto& p : c.pages) benchmark::DoNotOptimize(to_json_text(p));
    state.SetBytesProcessed(state.iterations() * c.bytes);
}

}  // namespace

BENCHMARK(BM_velkin_parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cmark_parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cmark_parse_render)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_velkin_serialize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_velkin_to_json)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_velkin_to_json_text)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
