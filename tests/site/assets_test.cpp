// Site images: sizes from file headers, output names, the form each image
// takes in the site, the disk cache across builds, encoding failures, and the
// two-phase emitting that must name and write exactly as the one-thread way.
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <thread>

#include "tests/support/run.h"
#include "velkin/site/assets.h"
#include "velkin/site/site.h"
#include "velkin/util/files.h"

namespace fs = std::filesystem;
using namespace velkin::site;
using velkin::files::read;
using velkin::files::write_whole;
using velkin::testing::TempDir;

namespace {

// Checks the image pipeline by running real encodes in temporary folders and comparing names,
// bytes, sizes and byte counts. The emitting tests build a Build, which points the global folders
// at its own directory; they drop pictures into the source folder, call emit_image or plan_image,
// then look at the output folder, the disk cache and the counters. The names claimed, the
// remembered results and the saved-bytes total are global and last until reset_images, so a test
// that needs another build in the same project calls next_site first. The library switch is global
// as well, and Build's destructor turns it back on.
const fs::path FIXTURES = fs::path(VELKIN_SOURCE_DIR) / "tests/fixtures/media";

// A w x h PNG made by the library, a gradient so that encodings differ.
std::string png_of(int w, int h) {
    // The library has to be started before the first vips call below, and asking for it here does
    // that.
    EXPECT_TRUE(velkin::projects::image_library());
    VipsImage *xyz = nullptr, *x = nullptr, *rgb = nullptr, *u = nullptr;
    EXPECT_EQ(vips_xyz(&xyz, w, h, nullptr), 0);
    // vips_xyz gives two bands holding each pixel's column and row; band 0, the column, becomes
    // the grey level.
    EXPECT_EQ(vips_extract_band(xyz, &x, 0, nullptr), 0);
    VipsImage* bands[3] = {x, x, x};
    EXPECT_EQ(vips_bandjoin(bands, &rgb, 3, nullptr), 0);
    // The cast clips instead of wrapping, so the gradient climbs from 0 to 255 over the first 256
    // columns and stays at 255 in wider pictures.
    EXPECT_EQ(vips_cast_uchar(rgb, &u, nullptr), 0);
    void* buf = nullptr;
    size_t len = 0;
    EXPECT_EQ(vips_pngsave_buffer(u, &buf, &len, "compression", 1, nullptr), 0);
    std::string out(static_cast<const char*>(buf), len);
    // The buffer comes from GLib's allocator, so it goes back through g_free once its bytes are
    // copied into the string.
    g_free(buf);
    for (VipsImage* i : {xyz, x, rgb, u}) g_object_unref(i);
    return out;
}

// An unreadable file gives {0, 0}, which matches no expected size, so a bad output shows up as a
// plain mismatch in the caller.
std::pair<int, int> decoded_size(const fs::path& p) {
    VipsImage* img = vips_image_new_from_file(p.string().c_str(), nullptr);
    if (!img) return {0, 0};
    std::pair<int, int> s{vips_image_get_width(img), vips_image_get_height(img)};
    g_object_unref(img);
    return s;
}

// Looks for the four characters anywhere in the file instead of walking the RIFF chunks. The
// trailing space in "VP8 " matters, since it keeps the lossy chunk apart from "VP8L" and "VP8X".
bool has_chunk(const fs::path& p, const char* chunk) { return read(p).find(chunk) != std::string::npos; }

// A project's images folder, its cache and a site's image folder, set as the
// build context, with warnings captured.
struct Build {
    TempDir dir;
    fs::path out;
    std::vector<std::string> lines;
    // Both sinks append to lines, so lines is declared above them: it exists before the first
    // message and outlives the sinks when members are destroyed in reverse order.
    SinkScope sinks{[this](std::string_view l) { lines.emplace_back(l); },
                    [this](std::string_view l) { lines.emplace_back(l); }};
    Build() {
        IMG_SRC = dir.path / "source/img";
        CACHE_DIR = dir.path / ".velkin-cache/img";
        fs::create_directories(IMG_SRC);
        ISSUES.clear();
        next_site();
    }
    // Tests switch the library off for the whole process; without this, the tests that run later
    // would get copies instead of WebP.
    ~Build() { velkin::projects::use_image_library(true); }
    // Starts the build of another document (or a rebuild) into a fresh folder.
    void next_site() {
        // The counter is static, so it grows across Build objects too and no folder name comes
        // twice. Source and cache folders stay as they are, which is what lets a second build hit
        // the cache; lines and ISSUES are not cleared either.
        static int n = 0;
        out = dir.path / ("site" + std::to_string(++n)) / "img";
        fs::create_directories(out);
        reset_images();
        IMG_OUT_DIR = out;
    }
    void source(const std::string& name, const std::string& bytes) { write_whole(IMG_SRC / name, bytes); }
    // The second name lets one fixture stand in under another stem, for instance to make two
    // sources compete for a.webp.
    void fixture(const std::string& name, const std::string& as = "") {
        source(as.empty() ? name : as, read(FIXTURES / name));
    }
    std::vector<std::string> files() const {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(out)) v.push_back(e.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted before tests compare
        // them with a literal list.
        std::sort(v.begin(), v.end());
        return v;
    }
};

// ---- Sizes.

TEST(PngSize, FromTheHeaderOfPngWebpAndSvgOnly) {
    TempDir dir;
    write_whole(dir.path / "a.SVG", "<svg width=\"48px\" height=\"32\"></svg>");
    write_whole(dir.path / "empty.svg", "");
    write_whole(dir.path / "bad.svg", std::string("<svg viewBox=\"0 0 100 50\">\xFF</svg>"));
    write_whole(dir.path / "svg.png", "<svg width=\"1\" height=\"1\"/>");  // judged by its bytes
    fs::create_directory(dir.path / "folder.png");
    struct Case {
        fs::path path;
        std::optional<std::pair<int, int>> size;
    };
    const std::vector<Case> cases = {
        {FIXTURES / "shot.png", std::pair{64, 48}},
        {FIXTURES / "truncated.png", std::pair{64, 48}},  // the header is intact
        {FIXTURES / "bomb.png", std::pair{20000, 20000}},
        {FIXTURES / "short.png", std::nullopt},           // signature, no IHDR sizes
        {FIXTURES / "pixel.webp", std::pair{1, 1}},       // VP8L
        {FIXTURES / "lossy.webp", std::pair{64, 48}},     // "VP8 "
        {FIXTURES / "alpha.webp", std::pair{33, 17}},     // VP8X
        {FIXTURES / "photo.jpg", std::nullopt},
        {FIXTURES / "anim.gif", std::nullopt},
        {FIXTURES / "notimage.bin", std::nullopt},
        {FIXTURES / "empty.bin", std::nullopt},
        {dir.path / "missing.png", std::nullopt},
        {dir.path / "folder.png", std::nullopt},
        {dir.path / "a.SVG", std::pair{48, 32}},
        {dir.path / "empty.svg", std::pair{24, 24}},
        {dir.path / "bad.svg", std::pair{100, 50}},
        {dir.path / "svg.png", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(png_size(c.path), c.size) << c.path;
}

// ---- Names.

TEST(UniqueOutName, FirstComerKeepsTheName) {
    // Claims left by earlier tests in the process would shift the numbers below.
    reset_images();
    struct Case {
        std::string preferred, source, expected;
    };
    // The rows depend on their order. a.png claims a.webp, so the source a.webp gets a-2.webp;
    // a.png asking again gets its own name back; a.gif finds both taken and gets a-3.webp. Then
    // a-2.png wants a-2.webp, already held, and gets a-2-2.webp. The number goes before the last
    // extension, or at the end when there is none.
    const std::vector<Case> cases = {
        {"a.webp", "a.png", "a.webp"},   {"a.webp", "a.webp", "a-2.webp"}, {"a.webp", "a.png", "a.webp"},
        {"a.webp", "a.gif", "a-3.webp"}, {"a-2.webp", "a-2.png", "a-2-2.webp"},
        {"x.y.webp", "x.y.png", "x.y.webp"}, {"x.y.webp", "x.y.jpg", "x.y-2.webp"},
        {"plain", "plain", "plain"},     {"plain", "other", "plain-2"},
    };
    for (const auto& c : cases) EXPECT_EQ(unique_out_name(c.preferred, c.source), c.expected) << c.source;
    reset_images();
    EXPECT_EQ(unique_out_name("a.webp", "a.webp"), "a.webp");  // a new build starts free
}

// ---- Emitting.

TEST(EmitImage, ScreenshotsLossyAndNarrowedIconsLosslessVectorsCopied) {
    Build b;
    b.source("wide.png", png_of(2400, 900));
    // 300 and 299 pixels at the same height sit on either side of the width where lossy encoding
    // starts.
    b.source("edge.png", png_of(300, 40));
    b.source("under.png", png_of(299, 40));
    b.source("icon.png", png_of(120, 120));
    b.source("logo.svg", "<svg width=\"10\" height=\"10\"/>");
    struct Case {
        std::string source, output;
        std::pair<int, int> size;
        const char* chunk;  // "VP8 " lossy, "VP8L" lossless
    };
    // 2400 x 900 is narrowed to 1600 wide, and the height follows by the same two thirds: 900
    // becomes 600.
    const std::vector<Case> cases = {
        {"wide.png", "wide.webp", {1600, 600}, "VP8 "},
        {"edge.png", "edge.webp", {300, 40}, "VP8 "},
        {"under.png", "under.webp", {299, 40}, "VP8L"},
        {"icon.png", "icon.webp", {120, 120}, "VP8L"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(emit_image(c.source, b.out), c.output) << c.source;
        EXPECT_EQ(decoded_size(b.out / c.output), c.size) << c.source;
        EXPECT_TRUE(has_chunk(b.out / c.output, c.chunk)) << c.source;
        EXPECT_EQ(read(CACHE_DIR / c.output), read(b.out / c.output)) << c.source;
    }
    EXPECT_EQ(emit_image("logo.svg", b.out), "logo.svg");
    EXPECT_EQ(read(b.out / "logo.svg"), read(IMG_SRC / "logo.svg"));
    EXPECT_FALSE(fs::exists(CACHE_DIR / "logo.svg"));

    std::int64_t saved = 0;
    // Sizes are made signed before subtracting, because an output may be larger than its source
    // and must then lower the total. The copied SVG adds nothing.
    for (const auto& c : cases)
        saved += static_cast<std::int64_t>(fs::file_size(IMG_SRC / c.source)) -
                 static_cast<std::int64_t>(fs::file_size(b.out / c.output));
    EXPECT_EQ(IMG_SAVED, saved);
    // Four encoded pictures plus the SVG: the in-memory record holds vectors too, though the disk
    // cache does not.
    EXPECT_EQ(IMG_CACHE.size(), 5u);
    EXPECT_EQ(emit_image("wide.png", b.out), "wide.webp");  // once per build
    EXPECT_EQ(IMG_SAVED, saved);
    EXPECT_TRUE(b.lines.empty());
}

TEST(EmitImage, SourcesOfOneStemGetNamesInTheOrderMet) {
    Build b;
    b.fixture("shot.png", "a.png");
    b.fixture("lossy.webp", "a.webp");
    EXPECT_EQ(emit_image("a.webp", b.out), "a.webp");
    EXPECT_EQ(emit_image("a.png", b.out), "a-2.webp");
    EXPECT_EQ(b.files(), (std::vector<std::string>{"a-2.webp", "a.webp"}));
}

TEST(EmitImage, SecondBuildCopiesFromTheCacheAndEncodesNothing) {
    Build b;
    b.source("wide.png", png_of(2400, 900));
    b.fixture("pixel.webp", "dot.webp");
    emit_image("wide.png", b.out);
    emit_image("dot.webp", b.out);
    // Kept in memory because next_site moves b.out to a new folder.
    std::string wide = read(b.out / "wide.webp"), dot = read(b.out / "dot.webp");

    // Without the library a miss would copy the source under its own name.
    b.next_site();
    velkin::projects::use_image_library(false);
    EXPECT_EQ(emit_image("wide.png", b.out), "wide.webp");
    EXPECT_EQ(emit_image("dot.webp", b.out), "dot.webp");
    EXPECT_EQ(read(b.out / "wide.webp"), wide);
    EXPECT_EQ(read(b.out / "dot.webp"), dot);
    // Copies from the cache count towards the savings just as fresh encodings do.
    EXPECT_EQ(IMG_SAVED, static_cast<std::int64_t>(fs::file_size(IMG_SRC / "wide.png") + 38 - wide.size() - dot.size()));
}

TEST(EmitImage, CacheEntryOfAnotherSourceIsNotTaken) {
    Build b;
    b.source("a.png", png_of(400, 100));
    b.source("a.webp", read(FIXTURES / "lossy.webp"));
    emit_image("a.png", b.out);   // a.webp in the cache, made from a.png
    emit_image("a.webp", b.out);  // a-2.webp

    b.next_site();  // the next document shows only a.webp
    EXPECT_EQ(emit_image("a.webp", b.out), "a.webp");
    // 64 x 48 is the size of lossy.webp; 400 x 100 here would mean that the entry made from a.png
    // had been reused.
    EXPECT_EQ(decoded_size(b.out / "a.webp"), std::make_pair(64, 48));

    // A picture replaced by hand under the same name is encoded afresh.
    b.next_site();
    b.source("a.png", png_of(350, 10));
    // Moves the write time clearly past the old one, so the replacement is newer even where file
    // times are coarse.
    fs::last_write_time(IMG_SRC / "a.png", fs::last_write_time(IMG_SRC / "a.png") + std::chrono::seconds(5));
    EXPECT_EQ(emit_image("a.png", b.out), "a.webp");
    EXPECT_EQ(decoded_size(b.out / "a.webp"), std::make_pair(350, 10));
}

TEST(EmitImage, WithoutTheLibraryCopiesUnderTheOwnNameAndCaches) {
    Build b;
    velkin::projects::use_image_library(false);
    b.fixture("shot.png");
    EXPECT_EQ(emit_image("shot.png", b.out), "shot.png");
    EXPECT_EQ(read(b.out / "shot.png"), read(IMG_SRC / "shot.png"));
    EXPECT_EQ(read(CACHE_DIR / "shot.png"), read(IMG_SRC / "shot.png"));
    EXPECT_EQ(IMG_SAVED, 0);
    EXPECT_EQ(IMG_OWNER.at("shot.webp"), "shot.png");  // the target was claimed all the same
}

TEST(EmitImage, FailedEncodingWarnsAndCopiesTheSource) {
    Build b;
    // The header of this file still gives 64 x 48, as the size test shows, so the damage appears
    // only when the pixels are decoded.
    b.fixture("truncated.png", "broken.png");
    b.fixture("bomb.png");
    EXPECT_EQ(emit_image("broken.png", b.out), "broken.png");
    EXPECT_EQ(emit_image("bomb.png", b.out), "bomb.png");
    EXPECT_EQ(b.files(), (std::vector<std::string>{"bomb.png", "broken.png"}));  // no half-written WebP
    EXPECT_EQ(read(b.out / "broken.png"), read(IMG_SRC / "broken.png"));
    EXPECT_TRUE(fs::exists(CACHE_DIR / "broken.png"));
    // ASSERT stops the test here, so the indexing below cannot run past the end.
    ASSERT_EQ(b.lines.size(), 2u);
    EXPECT_TRUE(b.lines[0].starts_with("  ! не удалось сжать broken.png: ")) << b.lines[0];
    EXPECT_NE(b.lines[1].find("слишком большое"), std::string::npos) << b.lines[1];
    ASSERT_EQ(ISSUES.size(), 2u);
    EXPECT_EQ(ISSUES[0].kind, "image");
    EXPECT_EQ(ISSUES[0].level, "warn");
    EXPECT_EQ(ISSUES[0].title, "Не удалось сжать картинку");
    EXPECT_EQ(ISSUES[0].where, "broken.png");
    EXPECT_EQ(IMG_SAVED, 0);
}

TEST(EmitImage, MissingSourceOfAVectorIsAnError) {
    Build b;
    // Vectors are copied, not encoded, so there is no encoding failure to fall back from and the
    // copy's own exception reaches the caller.
    EXPECT_THROW(emit_image("gone.svg", b.out), fs::filesystem_error);
}

// ---- Two phases.

TEST(PlannedImages, NameAndWriteExactlyAsOneThreadDoes) {
    Build b;
    b.source("a.png", png_of(900, 300));
    b.fixture("lossy.webp", "a.webp");
    b.source("big.png", png_of(2000, 700));
    b.fixture("alpha.png", "icon.png");
    b.fixture("truncated.png", "broken.png");
    b.source("b.svg", "<svg/>");
    // a.webp comes before a.png, so a.png must end as a-2.webp in both ways; its second mention
    // checks that a repeated source keeps its name and is counted once.
    const std::vector<std::string> order = {"a.webp", "big.png", "broken.png", "a.png", "icon.png", "b.svg", "a.png"};

    std::vector<std::string> one;
    for (const auto& s : order) one.push_back(emit_image(s, b.out));
    std::vector<std::string> one_files = b.files();
    std::map<std::string, std::string> one_bytes;
    for (const auto& f : one_files) one_bytes[f] = read(b.out / f);
    std::int64_t one_saved = IMG_SAVED;

    fs::remove_all(CACHE_DIR);  // encode everything again, on two threads
    b.next_site();
    b.lines.clear();
    std::vector<std::string> planned;
    // Names are claimed here, in the order met and before any worker starts, so thread timing
    // cannot change them.
    for (const auto& s : order) planned.push_back(plan_image(s, b.out));
    // Planning does not yet know that the encoding will fail, so it promises the WebP name; the
    // rename list corrects it after the run.
    EXPECT_EQ(planned[2], "broken.webp");
    auto renames = run_planned_images(2);
    ASSERT_EQ(renames.size(), 1u);
    EXPECT_EQ(renames[0].source, "broken.png");
    EXPECT_EQ(renames[0].planned, "broken.webp");
    EXPECT_EQ(renames[0].actual, "broken.png");
    planned[2] = renames[0].actual;
    EXPECT_EQ(planned, one);
    EXPECT_EQ(b.files(), one_files);
    for (const auto& f : one_files) EXPECT_EQ(read(b.out / f), one_bytes[f]) << f;
    EXPECT_EQ(IMG_SAVED, one_saved);
    EXPECT_EQ(IMG_CACHE.at("broken.png"), "broken.png");
    ASSERT_EQ(b.lines.size(), 1u);
    EXPECT_TRUE(b.lines[0].starts_with("  ! не удалось сжать broken.png")) << b.lines[0];

    // And the rebuild copies everything from the cache.
    b.next_site();
    velkin::projects::use_image_library(false);
    for (const auto& s : order) plan_image(s, b.out);
    // An empty list means that each planned name was already final, broken.png included.
    EXPECT_TRUE(run_planned_images(2).empty());
    for (const auto& f : one_files) EXPECT_EQ(read(b.out / f), one_bytes[f]) << f;
}

}  // namespace
