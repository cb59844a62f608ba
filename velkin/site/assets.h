// Images of the built site: sizes read from file headers, output names that no
// two sources share, and every shown image written into the site in its
// lightest form (lossy WebP for screenshots, lossless for icons, vectors
// copied) through the project's disk cache. Reads IMG_SRC, CACHE_DIR and
// `warn` of the build context (site.h). REQUIRES: one build at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velkin/projects/media.h"

namespace velkin::site {

namespace fs = std::filesystem;

// The widest image the site shows, in pixels.
inline constexpr int MAX_IMG_WIDTH = 1600;
// From this width an image is a screenshot (lossy); narrower ones are icons.
inline constexpr int WEBP_FROM = 300;
inline constexpr int WEBP_QUALITY = 90;

// ---- Per-build image state: cleared for every document by reset_images.

extern std::map<std::string, std::string> IMG_CACHE;  // source name → output name
extern std::map<std::string, std::string> IMG_OWNER;  // output name → source that claimed it
extern std::int64_t IMG_SAVED;  // bytes saved: Σ source size − output size (may go negative)
extern fs::path IMG_OUT_DIR;    // the image folder of the site being built; "dist/img" before any

// Clears IMG_CACHE, IMG_OWNER, IMG_SAVED and any planned work (IMG_OUT_DIR
// stays; the builder sets it with the staging folder).
void reset_images();

// ---- Sizes.

// (width, height) read from at most the first 32 bytes of a PNG or WebP file
// (the image library for WebP whose first chunk is none of VP8X, VP8L, "VP8 "),
// or svg_size of an ".svg" file; nothing for a missing or unreadable file, a
// PNG shorter than 24 bytes, and any other format (JPEG and GIF included).
std::optional<std::pair<int, int>> png_size(const fs::path& path);

// A project picture (a page's image, the logo) as the site takes it: a
// regular file of IMG_SRC that lies below IMG_ROOT and holds at most
// MAX_IMAGE_BYTES; an SVG cleaned as the image store cleans an upload (a
// warning says so when anything was removed; one with nothing clean left is
// refused). Returns nothing when the file is missing (`why` empty) or refused
// (`why` the reason, the end of a warning).
std::optional<std::string> read_site_image(const std::string& name, std::string& why);
// The size a page shows the picture `name` at, under the same rules (a vector
// measured after cleaning), or nothing as read_site_image gives it.
std::optional<std::pair<int, int>> site_image_size(const std::string& name, std::string& why);

using projects::svg_size;

// ---- Output names and emitting.

// Returns `preferred`, or "{stem}-{n}.{ext}" for the smallest n ≥ 2, whichever
// is first free or already held by `src_name`, and records `src_name` as its
// owner. Example: a.png took "a.webp", so a.webp gets "a-2.webp".
std::string unique_out_name(const std::string& preferred, const std::string& src_name);

// Writes source image `name` of IMG_SRC into `out_dir` and returns its output
// file name: once per source per build. Vectors are copied under their own
// name. Rasters become "{stem}.webp": lossy (WEBP_QUALITY, at most
// MAX_IMG_WIDTH wide, on white) from WEBP_FROM pixels wide, else lossless; a
// copy comes from the disk cache in CACHE_DIR when it was made from this very
// source file, else the encoding is stored there too. When encoding fails the
// source is copied under its own name and `warn` tells so; without the image
// library every raster is copied. Updates IMG_SAVED.
// REQUIRES: called on one thread, in page order (names depend on the order).
// Throws on a failed copy (a vanished source, a full disk).
std::string emit_image(const std::string& name, const fs::path& out_dir);

// ---- The same in two phases, so that encoding runs on every core while the
// names stay those of a one-thread build.
//
// plan_image decides the output name exactly as emit_image would and queues
// the file work; run_planned_images does the queued work on `threads` threads
// (0: one per core), then, in plan order, warns of failed encodings and
// settles IMG_SAVED and the cache. A failed encoding copies the source under
// its own name as emit_image does; its pages then hold the planned name, so
// the result lists each such change for the caller to apply to the page HTML
// (replace "../img/{planned}" by "../img/{actual}").

std::string plan_image(const std::string& name, const fs::path& out_dir);

struct ImageRename {
    std::string source;
    std::string planned;
    std::string actual;
};
// REQUIRES: plan_image calls for this build are done. Throws the first failed
// copy in plan order after all work has stopped.
std::vector<ImageRename> run_planned_images(unsigned threads = 0);

}  // namespace velkin::site
