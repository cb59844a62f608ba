// Word import speed: in-process cases over the largest real Word files, and a
// whole-process mode for timing against other converters:
//   docx_bench --import file.docx [out.json]   imports one file, writes the result as JSON
//   docx_bench [benchmark flags]               runs the in-process cases
// Pictures are counted, not stored, so that only the importer is measured.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "velkin/docx/docx.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string save(const std::string&, const std::string& name) { return "img/" + name; }

const fs::path FIXTURES = fs::path(VELKIN_SOURCE_DIR) / "tests" / "fixtures" / "docx";

void import_fixture(benchmark::State& state, const char* name) {
    std::string blob = slurp(FIXTURES / name);
    if (blob.empty()) {
        state.SkipWithError("fixture missing");
        return;
    }
    for (auto _ : state) {
        auto r = velkin::docx::parse(blob, save, name);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * blob.size()));
}

BENCHMARK_CAPTURE(import_fixture, long_russian_contract, "poi-bug65649.docx")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(import_fixture, russian_manual, "docx4j-Docx4j_Russian.docx")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(import_fixture, press_digest, "poi-drawing.docx")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(import_fixture, technical_text, "poi-bug57031.docx")->Unit(benchmark::kMillisecond);

int import_one(const char* path, const char* out) {
    std::string blob = slurp(path);
    try {
        auto r = velkin::docx::parse(blob, save, fs::path(path).filename().string());
        std::string text = velkin::docx::to_json(r).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        if (out) std::ofstream(out, std::ios::binary) << text;
        else std::cout << text;
    } catch (const velkin::docx::BadDocx& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--import") == 0) return import_one(argv[2], argc >= 4 ? argv[3] : nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
