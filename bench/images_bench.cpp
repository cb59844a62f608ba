// Site image throughput: emitting a corpus of screenshots and icons (decode,
// Lanczos, WebP effort 6, output and cache files) against libwebp alone
// encoding the very same pixels with the same settings, one thread and two;
// and the rebuild that copies everything from the cache.
//
// The corpus comes from bench/make_corpus.py (--images N, default
// 24: two screenshots for every icon). Run:
//   build/images_bench --benchmark_min_time=1x
// and compare emit_* with libwebp_* of the same thread count.
#include <benchmark/benchmark.h>
#include <vips/vips.h>
#include <webp/encode.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "velkin/site/assets.h"
#include "velkin/site/site.h"
#include "velkin/util/files.h"

namespace fs = std::filesystem;
using namespace velkin::site;

namespace {

// The folder name is fixed, so the sources outlive a run and the next one reuses them. Only its
// `cache` and `out` subfolders are cleared here.
const fs::path CORPUS = fs::temp_directory_path() / "velkin-images-bench";
const fs::path IMAGES = CORPUS / "velkin/source/img";

// Counts only when the corpus is generated: while an earlier one exists, a new VELKIN_BENCH_IMAGES
// changes nothing.
int corpus_size() {
    const char* n = std::getenv("VELKIN_BENCH_IMAGES");
    return n ? std::atoi(n) : 24;
}

std::vector<std::string> corpus() {
    static std::vector<std::string> names = [] {
        // The manifest marks a corpus that is already there, and the generator is then skipped.
        if (!fs::exists(CORPUS / "manifest.json")) {
            std::string cmd = "python3 '" + (fs::path(VELKIN_SOURCE_DIR) / "bench" / "make_corpus.py").string() +
                              "' --pages 10 --images " + std::to_string(corpus_size()) + " --out '" +
                              CORPUS.string() + "' > /dev/null";
            if (std::system(cmd.c_str()) != 0) std::abort();
        }
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(IMAGES)) v.push_back(e.path().filename().string());
        // Directory order is unspecified; sorting gives every run the same sequence of images.
        std::sort(v.begin(), v.end());
        return v;
    }();
    return names;
}

// The pixels that libwebp gets from the site build for one source: narrowed
// to MAX_IMG_WIDTH and flattened for screenshots, as they come for icons.
struct Pixels {
    std::vector<uint8_t> rgba;
    int width = 0, height = 0, bands = 0;
    bool lossy = false;
};

// Decodes the whole corpus once, on the first call; each caller gets its own copy of the finished
// pixels.
std::vector<Pixels> prepared() {
    static std::vector<Pixels> all = [] {
        velkin::projects::image_library();
        std::vector<Pixels> v;
        for (const auto& name : corpus()) {
            VipsImage* img = vips_image_new_from_file((IMAGES / name).c_str(), nullptr);
            Pixels p;
            // Decided on the source width, before any narrowing, so resizing cannot move an image
            // to the other mode.
            p.lossy = vips_image_get_width(img) >= WEBP_FROM;
            VipsImage* t = nullptr;
            // Flattening drops the alpha band, so such an image goes on with three bands. Each
            // vips step returns a new image in `t`, hence the old reference is released before
            // `img` takes over.
            if (p.lossy && vips_image_get_bands(img) == 4) {
                vips_flatten(img, &t, nullptr);
                g_object_unref(img);
                img = t;
            }
            if (vips_image_get_width(img) > MAX_IMG_WIDTH) {
                // One factor serves both axes, which keeps the proportions: a source twice the
                // limit gets 0.5 and also loses half its height.
                double s = static_cast<double>(MAX_IMG_WIDTH) / vips_image_get_width(img);
                vips_resize(img, &t, s, "kernel", VIPS_KERNEL_LANCZOS3, "gap", 0.0, nullptr);
                g_object_unref(img);
                img = t;
            }
            // The buffer below is read as one byte per sample, so the format has to be 8-bit
            // before it is written out.
            vips_cast_uchar(img, &t, nullptr);
            g_object_unref(img);
            img = t;
            size_t len = 0;
            // Rows come packed without padding, which is what the strides in libwebp_encode count
            // on. The buffer is the caller's to free.
            void* mem = vips_image_write_to_memory(img, &len);
            p.width = vips_image_get_width(img);
            p.height = vips_image_get_height(img);
            p.bands = vips_image_get_bands(img);
            p.rgba.assign(static_cast<uint8_t*>(mem), static_cast<uint8_t*>(mem) + len);
            g_free(mem);
            g_object_unref(img);
            v.push_back(std::move(p));
        }
        return v;
    }();
    return all;
}

std::size_t libwebp_encode(const Pixels& p) {
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = p.lossy ? 0 : 1;
    config.quality = WEBP_QUALITY;
    config.method = 6;
    WebPPicture pic;
    WebPPictureInit(&pic);
    pic.width = p.width;
    pic.height = p.height;
    // Must be set before the import, which fills either the ARGB or the YUV planes according to
    // it.
    pic.use_argb = config.lossless;
    // The stride is bytes per row: 100 pixels take 400 bytes with alpha and 300 without.
    if (p.bands == 4)
        WebPPictureImportRGBA(&pic, p.rgba.data(), p.width * 4);
    else
        WebPPictureImportRGB(&pic, p.rgba.data(), p.width * 3);
    WebPMemoryWriter w;
    WebPMemoryWriterInit(&w);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &w;
    WebPEncode(&config, &pic);
    // Read before the clear, which resets the writer.
    std::size_t n = w.size;
    WebPMemoryWriterClear(&w);
    WebPPictureFree(&pic);
    return n;
}

void libwebp(benchmark::State& state) {
    auto pixels = prepared();
    unsigned threads = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        std::atomic<std::size_t> next{0}, bytes{0};
        auto worker = [&] {
            // Each thread claims the next unclaimed index, so no image is encoded twice. With 24
            // images and two threads, indexes 0 to 23 are shared out, and 24 and 25 end the loops.
            for (std::size_t i; (i = next.fetch_add(1)) < pixels.size();) bytes += libwebp_encode(pixels[i]);
        };
        std::vector<std::thread> pool;
        // Starts at 1 because the calling thread works too.
        for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
        worker();
        for (auto& t : pool) t.join();
        benchmark::DoNotOptimize(bytes.load());
    }
    state.counters["images"] = static_cast<double>(pixels.size());
}

// One document's images from scratch: every source encoded, nothing cached.
void fresh_build(bool planned, unsigned threads) {
    // Has to be the folder that the callers put in CACHE_DIR, or old results would survive.
    fs::remove_all(CORPUS / "cache");
    fs::remove_all(CORPUS / "out");
    fs::create_directories(CORPUS / "out");
    reset_images();
    IMG_OUT_DIR = CORPUS / "out";
    for (const auto& name : corpus()) {
        if (planned)
            plan_image(name, IMG_OUT_DIR);
        else
            emit_image(name, IMG_OUT_DIR);
    }
    if (planned) run_planned_images(threads);
}

void emit(benchmark::State& state) {
    // Called for its side effect: generating and decoding the corpus happens before timing starts.
    prepared();
    IMG_SRC = IMAGES;
    CACHE_DIR = CORPUS / "cache";
    unsigned threads = static_cast<unsigned>(state.range(0));
    // One thread emits each image directly; more go through the plan and its run.
    for (auto _ : state) fresh_build(threads > 1, threads);
    state.counters["images"] = static_cast<double>(corpus().size());
}

void rebuild_from_cache(benchmark::State& state) {
    IMG_SRC = IMAGES;
    CACHE_DIR = CORPUS / "cache";
    // Fills the cache outside the timed loop, which then deletes only the output.
    fresh_build(true, 2);
    for (auto _ : state) {
        fs::remove_all(CORPUS / "out");
        fs::create_directories(CORPUS / "out");
        reset_images();
        IMG_OUT_DIR = CORPUS / "out";
        for (const auto& name : corpus()) plan_image(name, IMG_OUT_DIR);
        run_planned_images(2);
    }
    state.counters["images"] = static_cast<double>(corpus().size());
}

}  // namespace

// The argument is the thread count. Wall time is reported because the main thread's CPU time would
// miss the work of the others.
BENCHMARK(libwebp)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(emit)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(rebuild_from_cache)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
