// The image codec library: the image library (libvips) behind the boundary
// of codec.h. Internally failures are thrown as ImageError; they cross the
// boundary as a Result.
#include "velkin/projects/codec/codec.h"
#include "velkin/util/library.h"

#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace velkin::projects::codec {

namespace {

std::string trim(const std::string& s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t a = 0, b = s.size();
    while (a < b && space(s[a])) ++a;
    while (b > a && space(s[b - 1])) --b;
    return s.substr(a, b - a);
}

bool start_vips() {
    if (VIPS_INIT("velkin") != 0) return false;
    // Loaders that the library itself does not trust with outside files
    // (ImageMagick and the like) stay off for the whole process.
    vips_block_untrusted_set(TRUE);
    // Every picture is handled once; cached operations would only hold memory.
    vips_cache_set_max(0);
    // The library's own complaints about damaged files would land on the
    // error stream between the build's lines; its failures reach the caller
    // through the error buffer instead.
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
                      [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    return true;
}

// Decoders allowed for pictures from outside: the raster formats a manual
// carries. Vector and document formats (SVG, PDF) never reach the library.
constexpr std::array<std::string_view, 5> DECODERS = {"pngload_buffer", "jpegload_buffer", "gifload_buffer",
                                                      "webpload_buffer", "tiffload_buffer"};

std::string vips_text() {
    char* raw = vips_error_buffer_copy();
    std::string text = raw ? raw : "";
    g_free(raw);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            if (i + 1 < text.size()) out += "; ";
        } else {
            out += text[i];
        }
    }
    out = trim(out);
    return out.empty() ? "неизвестная ошибка" : out;
}

// Owns one reference to a library image.
class Img {
public:
    Img() = default;
    explicit Img(VipsImage* p) : p_(p) {}
    ~Img() {
        if (p_) g_object_unref(p_);
    }
    Img(const Img&) = delete;
    Img& operator=(const Img&) = delete;
    Img(Img&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Img& operator=(Img&& o) noexcept {
        if (this != &o) {
            if (p_) g_object_unref(p_);
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    VipsImage* get() const { return p_; }
    VipsImage** out() {
        if (p_) g_object_unref(p_);
        p_ = nullptr;
        return &p_;
    }

private:
    VipsImage* p_ = nullptr;
};

[[noreturn]] void fail(bool decoding) { throw ImageError(vips_text(), decoding); }

// Runs `op` producing into a fresh image and makes it the current one.
template <typename Op>
void step(Img& img, bool decoding, Op op) {
    Img next;
    if (op(img.get(), next.out()) != 0) fail(decoding);
    img = std::move(next);
}

Img open_image(std::string_view bytes, VipsAccess access) {
    Img img(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "access", access, "fail_on",
                                       VIPS_FAIL_ON_TRUNCATED, nullptr));
    if (!img.get()) fail(true);
    return img;
}

std::uint32_t le32(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + k])); };
    return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

void put_le32(std::string& s, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) s += static_cast<char>((v >> (8 * k)) & 0xFF);
}

// Drops the EXIF and XMP chunks that the library's WebP writer adds even when
// told to strip, and writes the plain one-chunk form when nothing else needs
// the extended header. A file it does not understand is returned unchanged.
std::string tidy_webp(std::string webp) {
    if (webp.size() < 20 || webp.compare(0, 4, "RIFF") != 0 || webp.compare(8, 4, "WEBP") != 0 ||
        webp.compare(12, 4, "VP8X") != 0)
        return webp;
    struct Chunk {
        std::string_view tag, whole;
    };
    std::vector<Chunk> kept;
    std::string_view s = webp;
    for (std::size_t pos = 12; pos < s.size();) {
        if (pos + 8 > s.size()) return webp;
        std::size_t size = le32(s, pos + 4), end = pos + 8 + size + (size & 1);
        if (end > s.size()) return webp;
        std::string_view tag = s.substr(pos, 4);
        if (tag != "EXIF" && tag != "XMP ") kept.push_back({tag, s.substr(pos, end - pos)});
        pos = end;
    }
    std::string body = "WEBP";
    if (kept.size() == 2 && (kept[1].tag == "VP8L" || kept[1].tag == "VP8 ")) {
        body += kept[1].whole;
    } else {
        for (const Chunk& c : kept) {
            std::string part(c.whole);
            if (c.tag == "VP8X" && part.size() > 8) part[8] = static_cast<char>(part[8] & ~0x0C);
            body += part;
        }
    }
    std::string out = "RIFF";
    put_le32(out, static_cast<std::uint32_t>(body.size()));
    return out + body;
}

long long half_even(long long num, long long den) {
    long long q = num / den, r = num % den;
    if (2 * r > den || (2 * r == den && (q % 2) != 0)) ++q;
    return q;
}

std::optional<std::pair<int, int>> header_size(std::string_view bytes) {
    const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
    const char* nick = loader ? vips_nickname_find(g_type_from_name(loader)) : nullptr;
    if (!nick || std::find(DECODERS.begin(), DECODERS.end(), std::string_view(nick)) == DECODERS.end()) {
        vips_error_clear();
        return std::nullopt;
    }
    Img img(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (!img.get()) {
        vips_error_clear();
        return std::nullopt;
    }
    return std::pair{vips_image_get_width(img.get()), vips_image_get_height(img.get())};
}

WebpImage encode(std::string_view bytes, int max_width, bool lossy, int quality) {
    // 1. Choose the decoder from the bytes and refuse any outside the list.
    const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
    if (!loader) fail(true);
    const char* nick = vips_nickname_find(g_type_from_name(loader));
    if (!nick || std::find(DECODERS.begin(), DECODERS.end(), std::string_view(nick)) == DECODERS.end())
        throw ImageError(std::string("формат не поддерживается (") + (nick ? nick : loader) + ")", true);
    // The PNG loader notices a file cut short only in the thread that reaches
    // the cut, and not always: whether such a file failed depended on timing.
    // A PNG ends with its IEND chunk; without one it is cut short, every time.
    if (std::string_view(nick) == "pngload_buffer" &&
        bytes.find(std::string_view("\0\0\0\0IEND\xAE\x42\x60\x82", 12)) == std::string_view::npos)
        throw ImageError("файл PNG обрезан: нет его конца (IEND)", true);

    // 2. Read the header only and refuse a declared size past the limit
    // before a single pixel is decoded.
    Img img = open_image(bytes, VIPS_ACCESS_SEQUENTIAL);
    auto w = static_cast<std::uint64_t>(vips_image_get_width(img.get()));
    auto h = static_cast<std::uint64_t>(vips_image_get_height(img.get()));
    if (w == 0 || h == 0 || w * h > MAX_DECODE_PIXELS)
        throw ImageError("изображение слишком большое: " + std::to_string(w) + "×" + std::to_string(h) +
                             " пикселей, допустимо не больше " + std::to_string(MAX_DECODE_PIXELS),
                         true);

    // 3. Photos carry their rotation in EXIF; turning them needs random access.
    if (vips_image_get_orientation(img.get()) > 1) {
        img = open_image(bytes, VIPS_ACCESS_RANDOM);
        step(img, true, [](VipsImage* in, VipsImage** out) { return vips_autorot(in, out, nullptr); });
    }

    // 4. RGB or RGBA, 8 bits. A colour profile stays valid only while the
    // pixels stay in RGB.
    VipsInterpretation kind = vips_image_guess_interpretation(img.get());
    bool keep_profile = kind == VIPS_INTERPRETATION_sRGB || kind == VIPS_INTERPRETATION_RGB16 ||
                        kind == VIPS_INTERPRETATION_scRGB;
    if (kind != VIPS_INTERPRETATION_sRGB || vips_image_get_format(img.get()) != VIPS_FORMAT_UCHAR)
        step(img, true, [](VipsImage* in, VipsImage** out) {
            return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
        });
    if (vips_image_get_bands(img.get()) > 4)
        step(img, true, [](VipsImage* in, VipsImage** out) { return vips_extract_band(in, out, 0, "n", 4, nullptr); });
    if (vips_image_get_bands(img.get()) < 3)
        step(img, true, [](VipsImage* in, VipsImage** out) {
            return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, "source_space", VIPS_INTERPRETATION_B_W,
                                    nullptr);
        });
    if (lossy && vips_image_get_bands(img.get()) == 4)
        step(img, true, [](VipsImage* in, VipsImage** out) {
            double white[3] = {255, 255, 255};
            VipsArrayDouble* bg = vips_array_double_new(white, 3);
            int rc = vips_flatten(in, out, "background", bg, nullptr);
            vips_area_unref(VIPS_AREA(bg));
            return rc;
        });
    if (vips_image_get_format(img.get()) != VIPS_FORMAT_UCHAR)
        step(img, true, [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); });

    // 5. Narrow with Lanczos3 to exactly max_width by round(h × max / w),
    // halves to even. Alpha is premultiplied so that transparent pixels do
    // not bleed their hidden colour into the edges.
    int width = vips_image_get_width(img.get()), height = vips_image_get_height(img.get());
    if (width > max_width) {
        int tw = max_width;
        int th = static_cast<int>(std::max<long long>(1, half_even(static_cast<long long>(height) * tw, width)));
        double hs = static_cast<double>(tw) / width, vs = static_cast<double>(th) / height;
        bool alpha = vips_image_get_bands(img.get()) == 4;
        if (alpha) step(img, true, [](VipsImage* in, VipsImage** out) { return vips_premultiply(in, out, nullptr); });
        step(img, true, [&](VipsImage* in, VipsImage** out) {
            return vips_resize(in, out, hs, "vscale", vs, "kernel", VIPS_KERNEL_LANCZOS3, "gap", 0.0, nullptr);
        });
        if (alpha) {
            step(img, true, [](VipsImage* in, VipsImage** out) { return vips_unpremultiply(in, out, nullptr); });
            step(img, true, [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); });
        }
        // Scale factors in floating point may land one pixel off the size
        // promised to the page; trim or extend the edge to the exact size.
        int gw = vips_image_get_width(img.get()), gh = vips_image_get_height(img.get());
        if (gw > tw || gh > th)
            step(img, true, [&](VipsImage* in, VipsImage** out) {
                return vips_crop(in, out, 0, 0, std::min(gw, tw), std::min(gh, th), nullptr);
            });
        if (vips_image_get_width(img.get()) < tw || vips_image_get_height(img.get()) < th)
            step(img, true, [&](VipsImage* in, VipsImage** out) {
                return vips_embed(in, out, 0, 0, tw, th, "extend", VIPS_EXTEND_COPY, nullptr);
            });
    }

    // 6. Decode every pixel now, so that a damaged file fails as unreadable.
    Img memory(vips_image_copy_memory(img.get()));
    if (!memory.get()) fail(true);

    // 7. Keep nothing but the pixels and the colour profile: no camera data,
    // no location, no animation fields from the first frame of a GIF.
    Img clean;
    if (vips_copy(memory.get(), clean.out(), nullptr) != 0) fail(false);
    if (gchar** fields = vips_image_get_fields(clean.get())) {
        for (gchar** f = fields; *f; ++f)
            if (!keep_profile || std::strcmp(*f, VIPS_META_ICC_NAME) != 0) vips_image_remove(clean.get(), *f);
        g_strfreev(fields);
    }

    // Saving without stripping writes a fresh EXIF block made from the header
    // (sizes and resolution only); it is worth its bytes only to carry a
    // colour profile along.
    gboolean strip = vips_image_get_typeof(clean.get(), VIPS_META_ICC_NAME) == 0 ? TRUE : FALSE;
    void* buf = nullptr;
    std::size_t len = 0;
    if (vips_webpsave_buffer(clean.get(), &buf, &len, "Q", quality, "lossless", lossy ? FALSE : TRUE, "effort", 6,
                             "strip", strip, nullptr) != 0)
        fail(false);
    WebpImage out;
    out.bytes = tidy_webp(std::string(static_cast<const char*>(buf), len));
    g_free(buf);
    out.width = vips_image_get_width(clean.get());
    out.height = vips_image_get_height(clean.get());
    return out;
}

void encode_webp(std::string_view bytes, int max_width, bool lossy, int quality, Result& out) {
    try {
        out.image = encode(bytes, max_width, lossy, quality);
        out.ok = true;
    } catch (const ImageError& e) {
        out.error = e.what();
        out.decoding = e.decoding;
    } catch (const std::exception& e) {
        out.error = e.what();
    }
}

// 0 gives the library back its own choice (one thread per core).
void set_threads(int threads) { vips_concurrency_set(threads); }

const Codec CODEC{start_vips, encode_webp, header_size, set_threads};

}  // namespace

}  // namespace velkin::projects::codec

extern "C" VELKIN_EXPORT const velkin::projects::codec::Codec* velkin_image_codec_2() {
    return &velkin::projects::codec::CODEC;
}
