// Fuzz target for the image size reader of the site build: any bytes in a
// file, named as a PNG, a WebP or an SVG picture, are measured or passed over
// without a crash, and a size it gives is never negative.
//
// Build: CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVELKIN_FUZZ=ON -DVELKIN_TESTS=OFF
//        ninja -C build-fuzz site_images_fuzz
// Run:   build-fuzz/site_images_fuzz -max_total_time=300 fuzz/corpus/site_images
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "velkin/site/assets.h"

namespace fs = std::filesystem;

namespace {

// One folder per process, removed at exit; the path lives on the heap so that
// it outlives the static destructors that run before the exit handler.
const fs::path& scratch() {
    static const fs::path* dir = [] {
        auto* d = new fs::path(fs::temp_directory_path() / ("velkin-images-fuzz-" + std::to_string(::getpid())));
        fs::create_directories(*d);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(*dir, ec);
        });
        return d;
    }();
    return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The last byte picks the name the file goes under; the rest is its content.
    static const char* const NAMES[] = {"a.png", "a.webp", "a.SVG", "a.jpg"};
    const char* name = NAMES[size ? data[size - 1] % 4 : 0];
    std::size_t n = size ? size - 1 : 0;
    fs::path file = scratch() / name;
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
    }
    auto got = velkin::site::png_size(file);
    if (got && (got->first < 0 || got->second < 0)) {
        std::fprintf(stderr, "negative size %d x %d for %s\n", got->first, got->second, name);
        std::abort();
    }
    fs::remove(file);
    return 0;
}
