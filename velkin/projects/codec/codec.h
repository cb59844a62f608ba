// The image codec's boundary: decoding, narrowing and WebP encoding on the
// image library, kept in a library of its own (util/library.h) because the
// image library stands on dozens of others that would otherwise be mapped
// into every start of the program. Programs that link the codec in (tests,
// benchmarks) use it directly; the rest load it on the first picture.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velkin/projects/media.h"

namespace velkin::projects::codec {

struct Result {
    bool ok = false;
    WebpImage image;
    std::string error;      // the library's text when not ok
    bool decoding = false;  // as ImageError::decoding
};

// As media.h describes image_library(), encode_webp(),
// image_header_size() and image_library_threads(); nothing is thrown across
// the boundary.
struct Codec {
    bool (*start)();
    void (*encode_webp)(std::string_view bytes, int max_width, bool lossy, int quality, Result& out);
    std::optional<std::pair<int, int>> (*header_size)(std::string_view bytes);
    void (*set_threads)(int threads);
};

// The codec library's one export; the number changes with Codec or Result.
inline constexpr const char* ENTRY = "velkin_image_codec_2";
using Entry = const Codec* (*)();
inline constexpr const char* LIBRARY = "velkin-images";

}  // namespace velkin::projects::codec
