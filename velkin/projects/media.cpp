// Project images: content-named storage, vector cleaning, listing and use
// counts, and the image library's decode-resize-encode path.
//
// Cleaning a vector picture, in order, repeated until a pass changes nothing:
//   1. script elements (SVG_SCRIPT);
//   2. active elements: foreignObject, iframe, embed, object, handler, set,
//      animate… (SVG_TAG);
//   3. event attributes (SVG_ON_ATTR);
//   4. remote references in href (SVG_REMOTE);
//   5. what the four miss but a browser would still run or fetch: the same
//      elements under a namespace prefix, document type declarations (their
//      entities expand into markup), processing instructions other than the
//      XML declaration (a style sheet may be XSLT), and attributes whose value,
//      once character references are decoded, is a script address or a remote
//      href/src.
// Repeating matters: removing `<script></script>` from `<scr<script></script>ipt>`
// leaves a new script tag behind.
#include "velkin/projects/media.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <openssl/evp.h>
#include <pcre2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>


#include "velkin/projects/codec/codec.h"
#include "velkin/projects/slug.h"
#include "velkin/util/conflict.h"
#include "velkin/util/files.h"
#include "velkin/util/html_entities.h"
#include "velkin/util/library.h"
#include "velkin/util/regex.h"
#include "velkin/util/utf8.h"

// Defined where the codec is linked in; otherwise null, and the codec
// library is loaded instead.
extern "C" __attribute__((weak)) const velkin::projects::codec::Codec* velkin_image_codec_2();

namespace velkin::projects {

namespace {

const char* const REFUSE_SVG = "Это не похоже на SVG";
const char* const REFUSE_IMAGE = "Не удалось прочитать изображение: ";

// The screenshot/icon boundary of the site build: the editor shows the same kind.
constexpr int SCREENSHOT_FROM = 300;

std::string kind_of(int width) { return width >= SCREENSHOT_FROM ? "screenshot" : "icon"; }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool starts_with(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

// ---- Patterns that clean vector pictures.
//
// These run with their own matcher rather than velkin::Regex: a pattern that
// gives up at the match limit must stop the cleaning, not read as "nothing
// found" and let the rest of the text through.
class Pattern {
public:
    Pattern(const char* pattern, uint32_t flags) {
        int err = 0;
        PCRE2_SIZE off = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                              flags | PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &err, &off, nullptr);
        if (!code_) throw std::logic_error(std::string("bad pattern ") + pattern);
        pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
    }
    ~Pattern() { pcre2_code_free(code_); }
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    // Replaces every match by f(subject, ovector); throws when matching fails.
    template <typename F>
    std::string replace(std::string_view s, F f) const {
        pcre2_match_data* md = pcre2_match_data_create_from_pattern(code_, nullptr);
        std::string out;
        std::size_t pos = 0, last = 0;
        for (;;) {
            int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), pos, 0, md, nullptr);
            if (rc == PCRE2_ERROR_NOMATCH) break;
            if (rc < 0) {
                pcre2_match_data_free(md);
                PCRE2_UCHAR buf[256];
                pcre2_get_error_message(rc, buf, sizeof buf);
                throw std::runtime_error(std::string("svg cleaning: ") + reinterpret_cast<const char*>(buf));
            }
            const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
            out.append(s.substr(last, ov[0] - last));
            out += f(s, ov);
            last = ov[1];
            pos = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
            if (pos > s.size()) break;
        }
        pcre2_match_data_free(md);
        if (last == 0) return std::string(s);
        out.append(s.substr(last));
        return out;
    }
    std::string remove(std::string_view s) const {
        return replace(s, [](std::string_view, const PCRE2_SIZE*) { return std::string(); });
    }

private:
    pcre2_code* code_ = nullptr;
};

constexpr uint32_t I = PCRE2_CASELESS;
constexpr uint32_t IS = PCRE2_CASELESS | PCRE2_DOTALL;

// A script opened and never closed (or a tag cut off at the end) goes too:
// an HTML parser would run it to the end of the text.
const Pattern& svg_script() {
    static const Pattern p(R"re(<\s*script\b.*?<\s*/\s*script\s*>|<\s*script\b[^>]*/\s*>|<\s*script\b[^>]*>?)re", IS);
    return p;
}

// An element that closes itself is removed alone before the search for a
// closing tag; otherwise a self-closing child (a <br/> in a diagram's label)
// would end the match and leave the element's closing tags dangling.
const Pattern& svg_tag() {
    static const Pattern p(
        R"re(<\s*(foreignObject|iframe|embed|object|handler|set|animate\w*)\b(?:[^>]*/\s*>|.*?<\s*/\s*\1\s*>|.*?/\s*>|[^>]*>?))re", IS);
    return p;
}

const Pattern& svg_on_attr() {
    static const Pattern p(R"re(\son[a-z]+\s*=\s*(?:"[^"]*"|'[^']*'|[^\s>]+))re", I);
    return p;
}

const Pattern& svg_remote() {
    static const Pattern p(R"re(\s(?:xlink:)?href\s*=\s*(["'])\s*(?!#)(?:https?:|//|data:(?!image/))[^"']*\1)re", I);
    return p;
}

const Pattern& svg_prefixed_tag() {
    static const Pattern p(
        R"re(<\s*[\w.-]+:(script|foreignObject|iframe|embed|object|handler|set|animate\w*)\b(?:[^>]*/\s*>|.*?<\s*/\s*[\w.-]+:\1\s*>|.*?/\s*>|[^>]*>?))re",
        IS);
    return p;
}

const Pattern& svg_doctype() {
    static const Pattern p(R"re(<!DOCTYPE\b(?:[^\[>]*\[.*?\]\s*>|[^>]*>))re", IS);
    return p;
}

const Pattern& svg_instruction() {
    static const Pattern p(R"re(<\?(?!xml[\s?]).*?\?>)re", IS);
    return p;
}

const Pattern& svg_attr() {
    static const Pattern p(R"re(\s([\w.:-]+)\s*=\s*(?:"([^"]*)"|'([^']*)'))re", 0);
    return p;
}

// An attribute value as the browser reads the address in it: references
// decoded, white space and control characters gone, backslashes as slashes.
std::string address_of(std::string_view value) {
    std::string decoded = decode_html_refs(value);
    std::string out;
    for (char c : decoded) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F) continue;
        out += c == '\\' ? '/' : c;
    }
    return ascii_lower(out);
}

bool active_attribute(std::string_view name, std::string_view value) {
    std::string v = address_of(value);
    if (starts_with(v, "javascript:") || starts_with(v, "vbscript:")) return true;
    std::string local = ascii_lower(name.substr(name.find_last_of(':') == std::string_view::npos
                                                    ? 0
                                                    : name.find_last_of(':') + 1));
    if (local != "href" && local != "src") return false;
    if (starts_with(v, "http:") || starts_with(v, "https:") || starts_with(v, "//")) return true;
    return starts_with(v, "data:") && !starts_with(v, "data:image/");
}

std::string clean_pass(std::string_view text) {
    std::string s = svg_script().remove(text);
    s = svg_tag().remove(s);
    s = svg_on_attr().remove(s);
    s = svg_remote().remove(s);
    s = svg_prefixed_tag().remove(s);
    s = svg_doctype().remove(s);
    s = svg_instruction().remove(s);
    s = svg_attr().replace(s, [](std::string_view subj, const PCRE2_SIZE* ov) {
        std::string_view whole = subj.substr(ov[0], ov[1] - ov[0]);
        std::string_view name = subj.substr(ov[2], ov[3] - ov[2]);
        std::string_view value = ov[4] != PCRE2_UNSET ? subj.substr(ov[4], ov[5] - ov[4])
                                                      : subj.substr(ov[6], ov[7] - ov[6]);
        return active_attribute(name, value) ? std::string() : std::string(whole);
    });
    return s;
}

// ---- Storing.

// Writes `bytes` as dir/name unless that file exists; never replaces a file.
void store_new(const fs::path& dir, const std::string& name, std::string_view bytes) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        throw fs::filesystem_error("cannot store image", dir, std::make_error_code(std::errc::no_such_file_or_directory));
    fs::path target = dir / files::path(name);
    if (fs::exists(target, ec)) return;
    files::write_new(target, bytes);
}

SavedImage record(std::string name, int width, int height, std::string_view suggested) {
    SavedImage r;
    r.src = "img/" + name;
    r.name = std::move(name);
    r.width = width;
    r.height = height;
    r.kind = kind_of(width);
    r.suggested = std::string(suggested);
    return r;
}

// ---- Sizes.

// A number as the size attributes hold it: digits with at most one dot.
std::optional<double> parse_number(std::string_view s) {
    bool digit = false;
    int dots = 0;
    for (char c : s) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c == '.')
            ++dots;
        else
            return std::nullopt;
    }
    if (!digit || dots > 1) return std::nullopt;
    return std::strtod(std::string(s).c_str(), nullptr);
}

int round_even(double v) {
    if (!(v >= 0)) return 0;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(std::nearbyint(v));
}

// ---- The image library: the codec library, linked into the program or
// loaded on first use (codec/codec.h).

std::once_flag codec_once;
const codec::Codec* codec_in_use = nullptr;
std::atomic<bool> codec_enabled{true};

const codec::Codec* find_codec() {
    if (velkin_image_codec_2) return velkin_image_codec_2();
    library::Loaded lib = library::load(codec::LIBRARY, codec::ENTRY);
    if (lib.state == library::Loaded::State::loaded) return reinterpret_cast<codec::Entry>(lib.entry)();
    // Every raster would silently stay unconverted: say once why.
    std::fprintf(stderr, "Библиотека изображений не загрузилась%s%s; изображения сохраняются без перевода в WebP.\n",
                 lib.why.empty() ? "" : ": ", lib.why.c_str());
    return nullptr;
}

}  // namespace

// ---- Records.

json to_json(const SavedImage& image) {
    json j{{"name", image.name}, {"src", image.src}, {"width", image.width}, {"height", image.height},
           {"kind", image.kind}};
    if (image.vector) j["vector"] = true;
    j["suggested"] = image.suggested;
    return j;
}

// ---- Vector pictures.

bool looks_like_svg(std::string_view bytes) {
    std::string_view head = bytes.substr(0, 400);
    if (starts_with(head, "\xEF\xBB\xBF")) head.remove_prefix(3);
    std::size_t i = 0;
    while (i < head.size() && (head[i] == ' ' || (head[i] >= '\t' && head[i] <= '\r'))) ++i;
    std::string start = ascii_lower(head.substr(i, 5));
    if (starts_with(start, "<svg")) return true;
    if (start != "<?xml") return false;
    return ascii_lower(bytes.substr(0, 2000)).find("<svg") != std::string::npos;
}

std::string clean_svg(std::string_view text) {
    std::string s(text);
    for (int pass = 0;; ++pass) {
        if (pass == MAX_CLEAN_PASSES) throw Conflict(REFUSE_SVG);
        std::string next = clean_pass(s);
        if (next == s) break;
        s = std::move(next);
    }
    if (ascii_lower(s).find("<svg") == std::string::npos) throw Conflict(REFUSE_SVG);
    return std::string(utf8::trim(s));
}

std::pair<int, int> svg_size(std::string_view text) {
    static const Regex open_tag(R"re(<svg\b[^>]*>)re", true);
    static const Regex dimension(R"re((?<![\w-])(width|height)\s*=\s*["']?\s*([\d.]+)\s*(px)?["'\s>])re", true);
    static const Regex view_box(R"re(\bviewBox\s*=\s*["']\s*[-\d.]+[,\s]+[-\d.]+[,\s]+([\d.]+)[,\s]+([\d.]+))re", true);
    std::string_view tag;
    if (auto m = open_tag.search(text))
        tag = m->group(0);
    else
        tag = utf8::prefix(text, 600);
    std::optional<std::string_view> width, height;
    for (const auto& m : dimension.all(tag)) {
        if (ascii_lower(m.group(1)) == "width")
            width = m.group(2);
        else
            height = m.group(2);
    }
    if (width && height) {
        auto w = parse_number(*width), h = parse_number(*height);
        if (w && h) return {round_even(*w), round_even(*h)};
    }
    if (auto m = view_box.search(tag)) {
        auto w = parse_number(m->group(1)), h = parse_number(m->group(2));
        if (w && h) return {round_even(*w), round_even(*h)};
    }
    return {24, 24};
}

std::string readable_name(std::string_view hashed, std::string_view suggested) {
    // Only the file's own name: a folder in it is the sender's, not the picture's.
    if (auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
    std::string_view stem = suggested.substr(0, suggested.rfind('.'));
    std::string slug = slugify(stem, "");
    if (slug.empty()) return std::string(hashed);
    // Six digits of the content keep two different pictures of one name
    // apart, and the same picture under the same name one file.
    auto dot = hashed.rfind('.');
    slug = slug.substr(0, 40);
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    return slug + "-" + std::string(hashed.substr(0, 6)) + std::string(hashed.substr(dot));
}

SavedImage save_svg(const fs::path& img_dir, std::string_view bytes, std::string_view suggested, bool named) {
    std::string cleaned = clean_svg(utf8::sanitize(bytes));
    std::string name = md5_hex(cleaned, 10) + ".svg";
    if (named) name = readable_name(name, suggested);
    auto [w, h] = svg_size(cleaned);
    store_new(img_dir, name, cleaned);
    SavedImage r = record(name, w, h, suggested);
    r.vector = true;
    return r;
}

// ---- Raster pictures.

SavedImage save_image(const fs::path& img_dir, std::string_view bytes, std::string_view suggested, bool named) {
    if (looks_like_svg(bytes)) return save_svg(img_dir, bytes, suggested, named);
    if (!image_library()) {
        std::string name = md5_hex(bytes, 10) + ".png";
        if (named) name = readable_name(name, suggested);
        store_new(img_dir, name, bytes);
        SavedImage r = record(name, 0, 0, suggested);
        r.kind = "screenshot";
        return r;
    }
    WebpImage webp;
    try {
        webp = encode_webp(bytes, SOURCE_MAX_WIDTH, false);
    } catch (const ImageError& e) {
        if (e.decoding) throw Conflict(REFUSE_IMAGE + std::string(e.what()));
        throw;
    }
    std::string name = md5_hex(webp.bytes, 10) + ".webp";
    if (named) name = readable_name(name, suggested);
    store_new(img_dir, name, webp.bytes);
    return record(name, webp.width, webp.height, suggested);
}

std::uint64_t save_weight(std::string_view bytes) {
    // Measured on screenshots from 1280 x 800 to 2560 x 1440 stored four at
    // a time, the image library on one thread each: the lossless encoder at
    // effort 6 holds about 16 bytes for every pixel it writes, the decoder 4
    // for every pixel it reads, the library about 2 MB whatever the size.
    constexpr std::uint64_t ENCODER = 16, DECODER = 4, THREADS = 2ull << 20;
    std::uint64_t weight = bytes.size();
    if (looks_like_svg(bytes)) return weight * 4;
    auto size = image_header_size(bytes);
    if (!size) return weight;
    auto w = static_cast<std::uint64_t>(std::max(size->first, 0));
    auto h = static_cast<std::uint64_t>(std::max(size->second, 0));
    std::uint64_t narrow_h = w > SOURCE_MAX_WIDTH ? h * SOURCE_MAX_WIDTH / w : h;
    std::uint64_t narrow_w = std::min<std::uint64_t>(w, SOURCE_MAX_WIDTH);
    return weight + THREADS + w * h * DECODER + narrow_w * narrow_h * ENCODER;
}

std::optional<std::pair<int, int>> image_header_size(std::string_view bytes) {
    if (bytes.empty() || !image_library()) return std::nullopt;
    return codec_in_use->header_size(bytes);
}

bool image_library() {
    std::call_once(codec_once, [] {
        const codec::Codec* found = find_codec();
        if (found && found->start()) codec_in_use = found;
    });
    return codec_in_use && codec_enabled.load();
}

void use_image_library(bool on) { codec_enabled.store(on); }

void image_library_threads(int threads) {
    if (image_library()) codec_in_use->set_threads(threads);
}

WebpImage encode_webp(std::string_view bytes, int max_width, bool lossy, int quality) {
    if (bytes.empty()) throw ImageError("файл пуст", true);
    image_library();  // starts the codec, once
    if (!codec_in_use) throw ImageError("библиотека изображений не загрузилась", false);
    codec::Result r;
    codec_in_use->encode_webp(bytes, max_width, lossy, quality, r);
    if (!r.ok) throw ImageError(r.error, r.decoding);
    return std::move(r.image);
}

std::string md5_hex(std::string_view bytes, std::size_t digits) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 is not available");
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out.substr(0, digits);
}

// ---- Listing and use.

std::vector<fs::path> source_images(const fs::path& img_dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(img_dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string ext = ascii_lower(it->path().extension().string());
        if (std::find(IMG_EXTS.begin(), IMG_EXTS.end(), ext) == IMG_EXTS.end()) continue;
        std::error_code fe;
        if (!it->is_regular_file(fe)) continue;
        out.push_back(it->path());
    }
    std::sort(out.begin(), out.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    return out;
}

namespace {

// Adds every "(img/{name})" of `text` to `counts`; the name runs to the first
// white space or ")" and counts only when ")" ends it.
void count_references(std::string_view text, std::map<std::string, int>& counts) {
    static constexpr std::string_view OPEN = "(img/";
    std::size_t pos = 0;
    while ((pos = text.find(OPEN, pos)) != std::string_view::npos) {
        std::size_t start = pos + OPEN.size(), i = start;
        bool closed = false;
        while (i < text.size()) {
            if (text[i] == ')') {
                closed = true;
                break;
            }
            std::size_t j = i;
            if (utf8::is_space(utf8::next(text, j))) break;
            i = j;
        }
        if (closed && i > start) {
            ++counts[std::string(text.substr(start, i - start))];
            pos = i + 1;
        } else {
            pos += 1;
        }
    }
}

template <typename F>
void each_dir(const fs::path& dir, F f) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code de;
        if (it->is_directory(de)) f(it->path());
    }
}

}  // namespace

std::map<std::string, int> image_usage(const fs::path& project_root) {
    std::map<std::string, int> counts;
    auto count_folder = [&](const fs::path& folder) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().extension() != ".md") continue;
            std::error_code fe;
            if (!it->is_regular_file(fe)) continue;
            auto text = files::read_if(it->path());
            if (!text) continue;
            count_references(utf8::sanitize(*text), counts);
        }
    };
    each_dir(project_root / "documents", [&](const fs::path& doc) { each_dir(doc / "content", count_folder); });
    // Fragments and templates show their pictures in pages as well.
    count_folder(project_root / "fragments");
    count_folder(project_root / "templates");
    return counts;
}

}  // namespace velkin::projects
