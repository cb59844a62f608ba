// Project images: storing uploaded and imported pictures under names made from
// their content, cleaning vector pictures of anything executable or remote,
// listing the images folder and counting references from pages. Also owns the
// image library's start-up and the one decode-resize-encode path that the site
// build shares. Folders are passed in: the caller resolves them (under the
// workspace lock when they come from what is open).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velkin/util/json_io.h"

namespace velkin::projects {

namespace fs = std::filesystem;

// The widest stored raster image, in pixels.
inline constexpr int SOURCE_MAX_WIDTH = 2560;

// The most pixels an image may declare before anything is decoded. 8192 x 8192
// covers an 8K screen and a full-page capture of a long page at double
// density; a file that declares more is a decompression bomb, not a picture a
// manual shows, and decoding it would take gigabytes.
inline constexpr std::uint64_t MAX_DECODE_PIXELS = 8192ull * 8192ull;

// Passes over the cleaning patterns before a vector picture counts as hostile.
// One pass settles every ordinary drawing; each further pass only undoes a
// construct built to reassemble a script out of the pieces a pass removes.
inline constexpr int MAX_CLEAN_PASSES = 8;

// Extensions that count as images in the images folder (any letter case).
inline constexpr std::array<std::string_view, 6> IMG_EXTS = {".png", ".webp", ".svg", ".jpg", ".jpeg", ".gif"};

// The result of storing an image.
struct SavedImage {
    std::string name;       // stored file name
    std::string src;        // "img/" + name, the reference a page holds
    int width = 0;          // of the stored image; 0 when unknown
    int height = 0;
    std::string kind;       // "screenshot" from 300 pixels wide, else "icon"
    bool vector = false;    // SVG
    std::string suggested;  // the caller's suggested name, unchanged
};
// {name, src, width, height, kind, [vector: true], suggested}
json to_json(const SavedImage& image);

// Stores `bytes` in `img_dir` and returns its record. SVG goes to save_svg;
// anything else is decoded (PNG, JPEG, GIF, WebP, TIFF; first frame only),
// narrowed to SOURCE_MAX_WIDTH, made RGB or RGBA and stored as lossless WebP
// named by the MD5 of the stored bytes. An existing file of that name is left
// as it is. Throws Conflict "Не удалось прочитать изображение: …" when the bytes
// do not decode (or declare more than MAX_DECODE_PIXELS), writing nothing;
// throws std::filesystem::filesystem_error when `img_dir` is not a folder.
// With `named`, the file is named after the suggested name instead: its
// slug, "-", six digits of the MD5, the extension (readable_name), the MD5
// alone when the suggested name gives no slug.
SavedImage save_image(const fs::path& img_dir, std::string_view bytes, std::string_view suggested = {},
                      bool named = false);

// What one save_image of `bytes` holds in memory at its peak, estimated from
// the size its header declares: the decoded picture, the narrowed one and the
// lossless encoder's tables. Safe to call from several threads at once.
std::uint64_t save_weight(std::string_view bytes);

// Stores the cleaned SVG (invalid UTF-8 replaced) named by the MD5 of the
// stored text. Throws Conflict "Это не похоже на SVG" when no svg element is
// left after cleaning, writing nothing.
SavedImage save_svg(const fs::path& img_dir, std::string_view bytes, std::string_view suggested = {},
                    bool named = false);
// "snimok-ekrana-47e919.webp" for "47e9194236.webp" suggested as "Снимок экрана.png".
std::string readable_name(std::string_view hashed, std::string_view suggested);

// Returns `text` without scripts, active elements, event attributes, remote
// and script references, document type declarations and processing
// instructions, trimmed. Throws Conflict "Это не похоже на SVG" when no svg
// element is left, or when the text keeps reassembling active content.
std::string clean_svg(std::string_view text);

// True when the first 400 bytes, white space (and a byte-order mark) skipped,
// begin with "<svg", or begin with "<?xml" and "<svg" occurs in the first
// 2000 bytes (any letter case).
bool looks_like_svg(std::string_view bytes);

// The files of `img_dir` whose extension is in IMG_EXTS, ordered by file
// name; empty when the folder does not exist.
std::vector<fs::path> source_images(const fs::path& img_dir);

// Counts every "(img/{name})" in the pages of all documents of the project at
// `project_root` (documents/*/content/*/*.md): name → number of references.
std::map<std::string, int> image_usage(const fs::path& project_root);

// (width, height) of an SVG text: the explicit width and height of the outer
// svg element, else its view box, else 24 x 24.
std::pair<int, int> svg_size(std::string_view text);

// ---- The image library (shared with the site build).

// Starts the image library once per process (thread-safe) and tells whether
// image work can use it. Without it rasters are stored and copied unchanged.
bool image_library();
// Turns the use of the image library off or back on for the whole process, as
// when it is missing. REQUIRES: no image work in flight.
void use_image_library(bool on);

// A failure of the image library, with its own text. `decoding` is true when
// the input could not be read as an image (or declared too many pixels).
struct ImageError : std::runtime_error {
    ImageError(const std::string& text, bool decoding) : std::runtime_error(text), decoding(decoding) {}
    bool decoding;
};

struct WebpImage {
    std::string bytes;
    int width = 0;
    int height = 0;
};

// Decodes `bytes` (first frame; EXIF orientation applied; EXIF, XMP and IPTC
// dropped, a colour profile kept), narrows it to `max_width` with Lanczos3
// (height rounded half to even, at least 1) and encodes it with effort 6:
// lossy at `quality` with any alpha flattened onto white, or lossless in RGB
// or RGBA. Throws ImageError. Safe to call from several threads at once.
// REQUIRES: image_library()
WebpImage encode_webp(std::string_view bytes, int max_width, bool lossy, int quality = 90);

// How many threads the image library runs for one picture; 0 gives it back
// its own choice, one per core. One is best when many pictures are stored at
// once, each on a thread of its own: the library's threads would only
// compete with them, and each keeps buffers of its own after it is done.
// REQUIRES: no image work in flight.
void image_library_threads(int threads);

// (width, height) as the image library reads them from the header of
// `bytes` (allowed decoders only, nothing decoded), or nothing.
std::optional<std::pair<int, int>> image_header_size(std::string_view bytes);

// The first `digits` lower-case hexadecimal digits of the MD5 of `bytes`.
std::string md5_hex(std::string_view bytes, std::size_t digits = 32);

}  // namespace velkin::projects
