// Reading settings grown by hand or by another program: a velkin.yaml of
// 10,000 to 40,000 keys parsed, a project loaded from it cold (its text new to
// the reader every time), the recent-projects list over it, and an icons.json
// of as many icons. Each size doubles, so that the growth shows: reading must
// stay linear in the number of keys.
//
//   cmake -S . -B build-release -G Ninja -DVELKIN_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   ninja -C build-release settings_bench && build-release/bin/settings_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "velkin/projects/icons.h"
#include "velkin/projects/project.h"
#include "velkin/projects/workspace.h"

namespace {

namespace fs = std::filesystem;
namespace vp = velkin::projects;

fs::path work_dir() {
    static const fs::path dir = [] {
        std::string tmpl = (fs::temp_directory_path() / "velkin-settings-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        ::setenv("HOME", tmpl.c_str(), 1);
        return fs::path(tmpl);
    }();
    return dir;
}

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
