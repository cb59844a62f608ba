// Project images: what is stored for every kind of picture, what is refused
// (and that a refusal writes nothing), what vector cleaning leaves, sizes of
// vectors, listing and use counts.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <vips/vips.h>

#include <thread>

#include "tests/support/run.h"
#include "velkin/projects/media.h"
#include "velkin/util/conflict.h"
#include "velkin/util/files.h"

namespace fs = std::filesystem;
using namespace velkin::projects;
using velkin::files::read;
using velkin::files::write_whole;
using velkin::testing::TempDir;

namespace {

// The root comes from a macro set at build time, so the fixtures are found whatever folder the
// tests are started from.
const fs::path FIXTURES = fs::path(VELKIN_SOURCE_DIR) / "tests/fixtures/media";

// Returns the raw bytes, undecoded, so one string can serve both as the upload and as the input
// for the expected result.
std::string fixture(const std::string& name) { return read(FIXTURES / name); }

// Directory iteration has no guaranteed order, so the names are sorted before they are compared.
// Every entry is listed, subfolders and temporary files included, which lets a test show that a
// save left nothing extra behind. A missing folder throws.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The refusal message `f` raises, or "" when it raises none.
template <typename F>
std::string refusal(F f) {
    // Only Conflict counts as a refusal. Any other exception leaves this helper and fails the
    // test, so a file system error cannot pass for a refusal with a message.
    try {
        f();
    } catch (const velkin::Conflict& c) {
        return c.what();
    }
    return "";
}

// What the library reads back from stored bytes.
struct Decoded {
    // The zeros and the empty centre stay when the bytes do not decode, so a broken file shows up
    // as a failed size comparison in the calling test.
    int width = 0, height = 0, bands = 0;
    std::vector<double> centre;  // the pixel in the middle
};

// libvips does not copy the buffer and may read pixels from it late, so the bytes have to outlive
// the image. Here everything is read out before the image is released, and the caller's string
// lives longer than that.
Decoded decode(const std::string& bytes) {
    Decoded d;
    VipsImage* img = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
    if (!img) return d;
    d.width = vips_image_get_width(img);
    d.height = vips_image_get_height(img);
    d.bands = vips_image_get_bands(img);
    // vips_getpoint allocates the array itself, one double per band, and the caller frees it with
    // g_free. For a 30 x 20 picture the point asked for is (15, 10).
    double* px = nullptr;
    int n = 0;
    if (vips_getpoint(img, &px, &n, d.width / 2, d.height / 2, nullptr) == 0) {
        d.centre.assign(px, px + n);
        g_free(px);
    }
    g_object_unref(img);
    return d;
}

// A w x h PNG made by the library: black, or with alpha when asked.
std::string png_of(int w, int h, int bands = 3) {
    // The calls below go straight to libvips, so the library has to be available before the first
    // of them.
    EXPECT_TRUE(image_library());
    VipsImage *black = nullptr, *typed = nullptr;
    EXPECT_EQ(vips_black(&black, w, h, "bands", bands, nullptr), 0);
    // Marking the bands as sRGB gives them their meaning: with three they are a colour, with four
    // the last one is alpha. All samples are zero, so the four-band picture is fully transparent
    // black.
    EXPECT_EQ(vips_copy(black, &typed, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), 0);
    void* buf = nullptr;
    size_t len = 0;
    EXPECT_EQ(vips_pngsave_buffer(typed, &buf, &len, "compression", 1, nullptr), 0);
    // The encoded bytes belong to libvips, so they are copied into the string before g_free
    // releases them.
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    g_object_unref(typed);
    g_object_unref(black);
    return out;
}

// A WebP file starts with "RIFF", four bytes of length, "WEBP", then the tag of its first chunk at
// byte 12. A plain lossless file has "VP8L" right there; an extended one, such as a file with
// metadata, has it further on, hence the search. The length test comes first so that every fixed
// offset lies inside the string.
bool lossless_webp(const std::string& bytes) {
    return bytes.size() > 16 && bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WEBP") == 0 &&
           (bytes.compare(12, 4, "VP8L") == 0 || bytes.find("VP8L") != std::string::npos);
}

// ---- Recognising vectors.

TEST(LooksLikeSvg, ByTheStartOfTheBytes) {
    struct Case {
        std::string bytes;
        bool svg;
    };
    // Read once ahead of the table, because it is an ordinary drawing in every way but the
    // position of its tag: it shows that only the start of the bytes is looked at.
    const std::string late = fixture("late_svg.xml");
    const std::vector<Case> cases = {
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", true},
        {" \r\n\t<SVG width=\"1\"></SVG>", true},
        {"\xEF\xBB\xBF<svg/>", true},
        {"<?xml version=\"1.0\"?>\n<!DOCTYPE svg>\n<svg/>", true},
        {"<?XML version=\"1.0\"?><Svg/>", true},
        {late, false},  // "<svg" only after byte 2000
        {"<html><svg/></html>", false},
        {"<!-- a drawing --><svg/>", false},
        {fixture("shot.png"), false},
        {"", false},
    };
    // The failure message is cut to 80 bytes, since some cases are whole fixture files.
    for (const auto& c : cases) EXPECT_EQ(looks_like_svg(c.bytes), c.svg) << c.bytes.substr(0, 80);
}

// ---- Cleaning vectors.

TEST(CleanSvg, RemovesWhatRunsOrFetchesAndKeepsTheDrawing) {
    struct Case {
        std::string in, out;
    };
    // Each output is the exact expected text, so a case also fails when cleaning disturbs spacing,
    // quotes or attribute order in the parts that stay.
    const std::vector<Case> cases = {
        // Scripts in any letter case, with line breaks inside the tags, self-closing.
        {"<svg><ScRiPt\n type=\"x\">alert(1)</sCrIpT\n></svg>", "<svg></svg>"},
        {"<svg>< script src=\"x.js\"\n/><rect/></svg>", "<svg><rect/></svg>"},
        // Opened and never closed, or cut off: the tag goes, its text stays inert.
        {"<svg><SCRIPT type=\"text/javascript\">fetch(document.cookie)</svg>", "<svg>fetch(document.cookie)</svg>"},
        {"<svg><x:script>alert(1)</svg>", "<svg>alert(1)</svg>"},
        {"<svg><foreignObject><div>x</div></svg>", "<svg><div>x</div></svg>"},
        {"<svg><rect/><script", "<svg><rect/>"},
        // Active elements, whole, including their content.
        {"<svg><foreignObject width=\"9\"><div>x</div></foreignObject><rect/></svg>", "<svg><rect/></svg>"},
        {"<svg><IFRAME src=\"a\"></iframe><embed src=\"b\"/><object data=\"c\"></object></svg>", "<svg></svg>"},
        {"<svg><set attributeName=\"href\" to=\"javascript:alert(1)\"/><g/></svg>", "<svg><g/></svg>"},
        {"<svg><animateTransform attributeName=\"t\"></animateTransform><handler>x</handler></svg>", "<svg></svg>"},
        // A self-closing child inside foreignObject does not end the element
        // (diagram editors write <br/> into labels).
        {"<svg><switch><foreignObject><div>a<br/>b</div></foreignObject><text>a b</text></switch></svg>",
         "<svg><switch><text>a b</text></switch></svg>"},
        // Event attributes, quoted either way or not at all, with their white space.
        {"<svg onload=\"a()\"><rect\n  ONCLICK = 'b()' onMouseOver=c() width=\"1\"/></svg>", "<svg><rect\n  width=\"1\"/></svg>"},
        // Remote references go; fragments and embedded pictures stay.
        {"<svg><a xlink:href=\"https://x.org/t\"><use href=\"#r\"/></a></svg>", "<svg><a><use href=\"#r\"/></a></svg>"},
        {"<svg><image href = ' //cdn.x/p.png'/><image href=\"data:image/png;base64,AA==\"/></svg>",
         "<svg><image/><image href=\"data:image/png;base64,AA==\"/></svg>"},
        {"<svg><image href=\"data:text/html,<b>\"/></svg>", "<svg><image/></svg>"},
        // What the four patterns alone would let through.
        {"<svg><scr<script></script>ipt>alert(1)</script></svg>", "<svg></svg>"},
        {"<svg><x:script xmlns:x=\"http://www.w3.org/2000/svg\">alert(1)</x:script></svg>", "<svg></svg>"},
        {"<!DOCTYPE svg [<!ENTITY e \"<script>alert(1)</script>\">]>\n<svg>&e;</svg>", "<svg>&e;</svg>"},
        {"<?xml version=\"1.0\"?><?xml-stylesheet type=\"text/xsl\" href=\"a.xsl\"?><svg/>",
         "<?xml version=\"1.0\"?><svg/>"},
        {"<svg><a href=\"jav&#x61;script:alert(1)\"><text>x</text></a></svg>", "<svg><a><text>x</text></a></svg>"},
        {"<svg><a href=\" JavaScript:alert(1)\">x</a><a href=\"\\\\evil.org/x\">y</a></svg>", "<svg><a>x</a><a>y</a></svg>"},
        {"<svg><image src=\"http&#58;//x.org/p\"/></svg>", "<svg><image/></svg>"},
        // Ordinary drawings pass unchanged, surrounding white space trimmed.
        {"\n  <svg viewBox=\"0 0 24 24\"><path d=\"M3 5h18\" stroke-width=\"2\"/></svg>\n\n",
         "<svg viewBox=\"0 0 24 24\"><path d=\"M3 5h18\" stroke-width=\"2\"/></svg>"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_svg(c.in), c.out) << c.in;
}

TEST(CleanSvg, TheHostileSampleLosesEveryActivePart) {
    std::string out = clean_svg(fixture("nasty.svg"));
    // The search is case-sensitive, which is why both spellings of the script tag are listed.
    for (const char* gone : {"script", "SCRIPT", "fetch(", "foreignObject", "onload", "example.com"})
        EXPECT_EQ(out.find(gone), std::string::npos) << gone << " in:\n" << out;
    // Without these checks a cleaner that dropped everything would pass. "<a>" with its bracket
    // shows that the link element stays while its attributes are gone.
    for (const char* kept : {"<a>", "<rect id=\"r\"", "<use href=\"#r\"", "href=\"data:image/png;base64,", "</svg>"})
        EXPECT_NE(out.find(kept), std::string::npos) << kept << " missing in:\n" << out;
}

TEST(CleanSvg, RefusesTextWithoutAnSvgElement) {
    // The first two inputs are scripts from end to end, so nothing is left of them; the "svg:"
    // prefix on the second must not make it count as a drawing.
    for (const std::string in : {"<script>alert(1)</script>", "<svg:script>x</svg:script>", "just text", ""})
        EXPECT_EQ(refusal([&] { clean_svg(in); }), "Это не похоже на SVG") << in;
}

TEST(CleanSvg, RefusesTextThatKeepsReassemblingAScript) {
    // Each level turns into the level below once a pass removes its inner
    // scripts: depth d needs d + 1 passes.
    auto nested = [](int depth) {
        // At depth 1 the text is "<scr<script></script>ipt>alert(1)</scr<script></script>ipt>".
        // The first pass takes out the two inner pairs, which joins the halves into
        // "<script>alert(1)</script>", and the second pass removes that.
        std::string in = "<script></script>";
        for (int i = 0; i < depth; ++i) in = "<scr" + in + "ipt>alert(1)</scr" + in + "ipt>";
        return "<svg>" + in + "</svg>";
    };
    // Depth 3 takes four passes and must still succeed. A depth equal to MAX_CLEAN_PASSES needs
    // one pass more than the limit, so it is refused rather than returned half cleaned. Lowering
    // the limit below four would break the first check.
    EXPECT_EQ(clean_svg(nested(3)), "<svg></svg>");
    EXPECT_EQ(refusal([&] { clean_svg(nested(MAX_CLEAN_PASSES)); }), "Это не похоже на SVG");
}

// ---- Sizes of vectors.

TEST(SvgSize, ExplicitSizeThenViewBoxThen24) {
    struct Case {
        std::string text;
        int w, h;
    };
    // Width and height count only as a pair of plain or px numbers. One unusable side discards
    // both: "1.2.3" with height 4 gives 24 x 24, not 24 x 4. Percentages and em fall through to
    // the view box, whose third and fourth numbers are the size, so "-5,-5, 300,200" gives 300 x
    // 200. Halves go to the even neighbour: 10.5 becomes 10 and 11.5 becomes 12.
    const std::vector<Case> cases = {
        {"<svg width=\"48px\" height=\"32\">", 48, 32},
        {"<svg viewBox=\"0 0 100 50\">", 100, 50},
        {"<svg width=\"100%\" height=\"100%\">", 24, 24},
        {"<svg width=\"100%\" height=\"50%\" viewBox=\"-5,-5, 300,200\">", 300, 200},
        {"<svg width='10.5' height='11.5'>", 10, 12},                 // halves to even
        {"<SVG WIDTH=7 HEIGHT=9 >", 7, 9},                             // unquoted, any case
        {"<svg stroke-width=\"3\" width=\"5\" height=\"6\" width=\"8\">", 8, 6},  // last one counts
        {"<svg width=\"2em\" height=\"3em\" viewBox=\"0 0 16 16\">", 16, 16},
        {"<svg width=\"1.2.3\" height=\"4\">", 24, 24},
        {"<svg\n  width=\"64\"\n  height=\"40\"\n>", 64, 40},
        {"<?xml?><!-- no svg tag --><x width=\"5\" height=\"6\">", 5, 6},  // first 600 characters
        {"", 24, 24},
    };
    for (const auto& c : cases) EXPECT_EQ(svg_size(c.text), std::make_pair(c.w, c.h)) << c.text;
}

// ---- Storing vectors.

TEST(SaveSvg, StoresTheCleanedTextUnderItsDigest) {
    TempDir dir;
    SavedImage r = save_image(dir.path, fixture("nasty.svg"), "схема.svg");
    std::string stored = read(dir.path / r.name);
    EXPECT_EQ(stored, clean_svg(fixture("nasty.svg")));
    // The name is made of the first ten hex digits of the digest of the cleaned text, not of the
    // upload, so two uploads that clean to the same text share one name.
    EXPECT_EQ(r.name, md5_hex(stored, 10) + ".svg");
    EXPECT_EQ(r.src, "img/" + r.name);
    EXPECT_TRUE(r.vector);
    EXPECT_EQ(std::make_pair(r.width, r.height), std::make_pair(320, 200));
    EXPECT_EQ(r.kind, "screenshot");
    EXPECT_EQ(r.suggested, "схема.svg");
    // Comparing the text itself fixes the order of the keys, the compact form without spaces and
    // the Cyrillic written as it is, without escapes.
    EXPECT_EQ(velkin::dump_compact(to_json(r)),
              "{\"name\":\"" + r.name + "\",\"src\":\"img/" + r.name +
                  "\",\"width\":320,\"height\":200,\"kind\":\"screenshot\",\"vector\":true,\"suggested\":\"схема.svg\"}");
}

TEST(SaveSvg, ReplacesInvalidUtf8) {
    TempDir dir;
    // Calls the vector path directly, so the result does not depend on how save_image recognises
    // the bytes.
    SavedImage r = save_svg(dir.path, fixture("invalid_utf8.svg"), "");
    // The bad byte becomes U+FFFD, which is EF BF BD in UTF-8. The literal is split before "b"
    // because a hex escape takes every hex digit that follows, and b is one.
    EXPECT_NE(read(dir.path / r.name).find("a\xEF\xBF\xBD" "b"), std::string::npos);
    EXPECT_EQ(r.kind, "icon");
    EXPECT_EQ(std::make_pair(r.width, r.height), std::make_pair(16, 16));
}

TEST(SaveSvg, RefusalWritesNothing) {
    TempDir dir;
    EXPECT_EQ(refusal([&] { save_svg(dir.path, "<script>alert(1)</script>", ""); }), "Это не похоже на SVG");
    // An empty folder rules out a leftover temporary file as well as a stored image.
    EXPECT_TRUE(listing(dir.path).empty());
}

// ---- Storing rasters.

TEST(SaveImage, StoresLosslessWebpOfEveryReadableFormat) {
    struct Case {
        std::string file;
        int w, h, bands;
    };
    // Three bands are RGB and four are RGB with alpha, so the last number says whether
    // transparency survives. The sizes are those expected after any turning, and all are narrow
    // enough to be called icons.
    const std::vector<Case> cases = {
        {"shot.png", 64, 48, 3},   {"photo.jpg", 64, 48, 3},  {"lossy.webp", 64, 48, 3},
        {"pixel.webp", 1, 1, 3},   {"alpha.webp", 33, 17, 4}, {"alpha.png", 33, 17, 4},
        {"grey.png", 20, 10, 3},   // grey becomes RGB
        {"deep.png", 64, 48, 3},   // 16 bits become 8
        {"anim.gif", 30, 20, 3},   // first frame only
        {"rotated.jpg", 20, 40, 3},  // EXIF orientation applied
    };
    for (const auto& c : cases) {
        TempDir dir;
        SavedImage r = save_image(dir.path, fixture(c.file), c.file);
        // A new folder for each file makes this exact: one entry, bearing the reported name. It is
        // an ASSERT because the lines below read that file.
        ASSERT_EQ(listing(dir.path), std::vector<std::string>{r.name}) << c.file;
        std::string stored = read(dir.path / r.name);
        EXPECT_EQ(r.name, md5_hex(stored, 10) + ".webp") << c.file;
        EXPECT_TRUE(lossless_webp(stored)) << c.file;
        // WebP keeps such metadata in a chunk tagged "EXIF". An orientation already applied to the
        // pixels must not be stored too, or a viewer could turn the picture a second time.
        EXPECT_EQ(stored.find("EXIF"), std::string::npos) << c.file;
        Decoded d = decode(stored);
        // The reported size and the size decoded from the stored bytes are checked separately,
        // since either could be wrong alone.
        EXPECT_EQ(std::make_tuple(r.width, r.height), std::make_tuple(c.w, c.h)) << c.file;
        EXPECT_EQ(std::make_tuple(d.width, d.height, d.bands), std::make_tuple(c.w, c.h, c.bands)) << c.file;
        EXPECT_EQ(r.kind, "icon") << c.file;
        EXPECT_FALSE(r.vector) << c.file;
    }
}

TEST(SaveImage, AnimationKeepsItsFirstFrame) {
    TempDir dir;
    SavedImage r = save_image(dir.path, fixture("anim.gif"));
    Decoded d = decode(read(dir.path / r.name));
    // Stops the test before the lines below index a centre that is empty or has fewer bands.
    ASSERT_EQ(d.centre.size(), 3u);
    EXPECT_GT(d.centre[0], d.centre[2] + 60);  // red, not the blue second frame
}

TEST(SaveImage, NarrowsToTheStoredWidthRoundingHalvesToEven) {
    struct Case {
        int w, h, sw, sh;
        std::string kind;
    };
    // Above 2560 wide the height is scaled by the same ratio: 1001 x 2560 / 3000 is 854.19, stored
    // as 854. For 20000 x 1 the result is 0.128, which would round to 0 and is raised to 1. The
    // kind follows the width: 300 is a screenshot and 299 an icon, with the same height of 5.
    const std::vector<Case> cases = {
        {3000, 1001, 2560, 854, "screenshot"},
        {2560, 10, 2560, 10, "screenshot"},  // at the limit: not scaled
        {5120, 3, 2560, 2, "screenshot"},    // 1.5 → 2
        {5120, 5, 2560, 2, "screenshot"},    // 2.5 → 2
        {20000, 1, 2560, 1, "screenshot"},   // never 0 high
        {300, 5, 300, 5, "screenshot"},
        {299, 5, 299, 5, "icon"},
        {200, 20, 200, 20, "icon"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        SavedImage r = save_image(dir.path, png_of(c.w, c.h));
        Decoded d = decode(read(dir.path / r.name));
        std::string in = std::to_string(c.w) + "x" + std::to_string(c.h);
        EXPECT_EQ(std::make_pair(r.width, r.height), std::make_pair(c.sw, c.sh)) << in;
        EXPECT_EQ(std::make_pair(d.width, d.height), std::make_pair(c.sw, c.sh)) << in;
        EXPECT_EQ(r.kind, c.kind) << in;
    }
}

TEST(SaveImage, NarrowingKeepsTransparency) {
    TempDir dir;
    // The width of 2600 is over the limit, so this goes through scaling: 20 x 2560 / 2600 is
    // 19.69, which rounds back to 20. The fourth band must come through that step.
    SavedImage r = save_image(dir.path, png_of(2600, 20, 4));
    Decoded d = decode(read(dir.path / r.name));
    EXPECT_EQ(std::make_tuple(d.width, d.height, d.bands), std::make_tuple(2560, 20, 4));
}

TEST(SaveImage, RefusesWhatDoesNotDecodeAndWritesNothing) {
    struct Case {
        std::string file;
        std::string says;  // part of the decoder's text
    };
    const std::vector<Case> cases = {
        {"truncated.png", ""},
        {"truncated.jpg", ""},
        {"short.png", ""},
        {"notimage.bin", ""},
        {"empty.bin", "пуст"},
        {"late_svg.xml", ""},  // not taken as SVG, and no raster either
        {"bomb.png", "слишком большое: 20000×20000"},
        {"huge.gif", "слишком большое: 65535×65535"},
        {"huge.jpg", "слишком большое: 65500×65500"},
    };
    // ru_maxrss is the peak memory of the process and never falls, so the difference is how far
    // the loop raised that peak. Linux counts it in KiB, which makes the bound below 512 MiB.
    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
    for (const auto& c : cases) {
        TempDir dir;
        std::string msg = refusal([&] { save_image(dir.path, fixture(c.file), c.file); });
        // The prefix is the same for every refusal. The next check asks for a longer message, so
        // that some reason always follows it.
        EXPECT_TRUE(msg.starts_with("Не удалось прочитать изображение: ")) << c.file << ": " << msg;
        EXPECT_GT(msg.size(), std::string("Не удалось прочитать изображение: ").size()) << c.file;
        EXPECT_NE(msg.find(c.says), std::string::npos) << c.file << ": " << msg;
        EXPECT_TRUE(listing(dir.path).empty()) << c.file;
    }
    // The bombs were refused from their headers: decoding any of them would
    // have needed gigabytes.
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 512 * 1024) << "KiB grown";
}

TEST(SaveImage, SamePictureTwiceIsStoredOnceAndNothingIsOverwritten) {
    TempDir dir;
    SavedImage a = save_image(dir.path, fixture("shot.png"), "a.png");
    // The write time shows whether the second save touched the file: equal names alone would also
    // fit a rewrite with the same bytes.
    auto time = fs::last_write_time(dir.path / a.name);
    SavedImage b = save_image(dir.path, fixture("shot.png"), "b.png");
    EXPECT_EQ(a.name, b.name);
    // The suggested name belongs to the call, not to the stored file, so it differs although the
    // image is shared.
    EXPECT_EQ(b.suggested, "b.png");
    EXPECT_EQ(fs::last_write_time(dir.path / a.name), time);
    EXPECT_EQ(listing(dir.path).size(), 1u);

    // A file already holding the name is left alone, whatever it holds.
    write_whole(dir.path / a.name, "mine");
    // The name comes from the digest of the encoded picture, so this save arrives at the same name
    // and finds it taken. It must not compare or repair the contents.
    save_image(dir.path, fixture("shot.png"));
    EXPECT_EQ(read(dir.path / a.name), "mine");
}

TEST(SaveImage, ConcurrentSavesOfOnePictureLeaveOneFile) {
    TempDir dir;
    std::string bytes = fixture("photo.jpg");
    // Sized before the threads start, so each one writes its own element and no lock is needed.
    // The index is captured by value because the loop goes on changing it; the picture's bytes are
    // shared but only read.
    std::vector<std::string> names(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { names[i] = save_image(dir.path, bytes).name; });
    for (auto& t : threads) t.join();
    for (const auto& n : names) EXPECT_EQ(n, names[0]);
    // One entry also means that the saves which lost the race cleaned up after themselves.
    EXPECT_EQ(listing(dir.path), std::vector<std::string>{names[0]});
}

TEST(SaveImage, MissingFolderIsAFileSystemError) {
    TempDir dir;
    // A missing folder is a fault of the file system and not of the picture, so it must not arrive
    // as a Conflict. Both the raster and the vector path are tried, and neither may create the
    // folder.
    EXPECT_THROW(save_image(dir.path / "nope", fixture("shot.png")), fs::filesystem_error);
    EXPECT_THROW(save_image(dir.path / "nope", "<svg/>"), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(dir.path / "nope"));
}

TEST(SaveImage, WithoutTheLibraryStoresTheBytesAsTheyCame) {
    TempDir dir;
    // The switch applies to the whole process, so it is turned back on right after the save,
    // before any check.
    use_image_library(false);
    std::string bytes = fixture("photo.jpg");
    SavedImage r = save_image(dir.path, bytes, "x.jpg");
    use_image_library(true);
    // With no encoder the digest is taken over the upload itself, and the extension is ".png" even
    // for these JPEG bytes.
    EXPECT_EQ(r.name, md5_hex(bytes, 10) + ".png");
    EXPECT_EQ(read(dir.path / r.name), bytes);
    // The size cannot be measured without the library, so it is reported as 0 x 0. The kind is
    // then "screenshot", although the same photo counts as an icon when its width of 64 is known.
    EXPECT_EQ(std::make_tuple(r.width, r.height, r.kind), std::make_tuple(0, 0, std::string("screenshot")));
    // For an image that is not a vector the key is left out, not written as false.
    EXPECT_EQ(to_json(r).count("vector"), 0u);
}

TEST(Md5Hex, KnownDigests) {
    // Without a length the whole digest of 32 hex digits comes back; with one, its first digits.
    EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5_hex("abc", 10), "900150983c");
}

// ---- Listing and counting.

TEST(SourceImages, ImageFilesByName) {
    TempDir dir;
    for (const char* f : {"b.svg", "a.PNG", "c.txt", "d.jpeg", "e.Gif", ".f.webp", "g.webp.bak"})
        write_whole(dir.path / f, "x");
    // A folder with an image extension, to show that the extension alone is not enough.
    fs::create_directory(dir.path / "h.png");
    std::vector<std::string> names;
    for (const auto& p : source_images(dir.path)) names.push_back(p.filename().string());
    // The order is by bytes, so the leading dot sorts before the letters. Extensions match in any
    // letter case, a hidden file counts, and only the last extension matters: "g.webp.bak" is left
    // out.
    EXPECT_EQ(names, (std::vector<std::string>{".f.webp", "a.PNG", "b.svg", "d.jpeg", "e.Gif"}));
    EXPECT_TRUE(source_images(dir.path / "missing").empty());
}

TEST(ImageUsage, CountsEveryReferenceInEveryDocument) {
    TempDir dir;
    const fs::path docs = dir.path / "documents";
    // This page gives one.png two references, and two.webp and три.svg one each. A name with a
    // space after "(img/" and an empty one, "(img/)", are not counted.
    write_whole(docs / "guide/content/start/a.md",
                "![](img/one.png) text ![x](img/one.png)\n![](img/two.webp)\n"
                "(img/ spaced) (img/open (img/) (img/три.svg)\n");
    write_whole(docs / "admin/content/setup/b.md", "See ![](img/one.png).\n");
    write_whole(docs / "admin/content/setup/notes.txt", "(img/one.png)");
    write_whole(docs / "admin/content/top.md", "(img/one.png)");  // not in a section folder
    // The invalid byte in the name is replaced, so the count is kept under a key that is valid
    // UTF-8.
    write_whole(docs / "admin/content/setup/bad.md", std::string("(img/a\xFF.png)"));
    auto counts = image_usage(dir.path);
    // Counts add up over documents: one.png has two references in guide and one in admin, which
    // makes 3. The mentions in the text file and in the page outside a section would have made it
    // 5.
    EXPECT_EQ(counts, (std::map<std::string, int>{
                          {"one.png", 3}, {"two.webp", 1}, {"три.svg", 1}, {"a\xEF\xBF\xBD.png", 1}}));
    EXPECT_TRUE(image_usage(dir.path / "missing").empty());
}

}  // namespace
