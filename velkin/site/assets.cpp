// Site images: header sizes, output names, and emitting through the disk cache.
//
// Emitting one source, in order:
//   1. a source already emitted in this build returns its name;
//   2. a vector claims its own name and is copied;
//   3. a raster claims "{stem}.webp" (made unique) and is a screenshot from
//      WEBP_FROM pixels wide;
//   4. the cache entry of that name, when it was made from this very source
//      file, is copied; otherwise the source is encoded and the result also
//      stored in the cache;
//   5. a failed encoding warns and copies the source under its own name.
// Names are decided in steps 1-3 on the calling thread, in page order; the
// file work of steps 2-4 may run later on worker threads (plan_image), and
// step 5 is settled back on the calling thread in plan order.
//
// The cache keeps, beside the files, which source file (name, size, time)
// each entry was made from: output names are handed out in the order sources
// are met, so "a-2.webp" of one document may be another picture in the next,
// and a picture replaced by hand keeps its name.
#include "velkin/site/assets.h"


#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <exception>
#include <thread>

#include "velkin/site/site.h"
#include "velkin/site/staging.h"
#include "velkin/util/conflict.h"
#include "velkin/util/contained.h"
#include "velkin/util/files.h"
#include "velkin/util/json_io.h"
#include "velkin/util/utf8.h"

namespace velkin::site {

std::map<std::string, std::string> IMG_CACHE;
std::map<std::string, std::string> IMG_OWNER;
std::int64_t IMG_SAVED = 0;
fs::path IMG_OUT_DIR = "dist/img";

namespace {

// The record of which source file a cache entry was made from, kept in the
// cache folder. A leading dot keeps it apart from output names in listings.
constexpr const char* CACHE_INDEX = ".sources.json";

struct Stamp {
    std::uintmax_t size = 0;
    long long mtime = 0;  // nanoseconds of the file clock
    bool operator==(const Stamp&) const = default;
};

enum class Work { vector, cached, encode, copy };

struct Job {
    std::string source;  // name in IMG_SRC
    fs::path out_dir;
    Work work = Work::copy;
    std::string name;  // planned output name
    bool screenshot = false;
    Stamp stamp;
    std::string text;  // a vector's bytes, already cleaned
    // Filled by the work:
    bool encoded = false;
    std::string error;  // why encoding failed
    std::uintmax_t out_size = 0;
    std::exception_ptr failure;
};

struct CacheIndex {
    fs::path dir;  // CACHE_DIR it was read from
    bool loaded = false;
    bool dirty = false;
    json entries = json::object();  // output name → {source, size, mtime, bytes}
};

std::optional<std::pair<int, int>> header_size(int fd, const fs::path& path);

std::vector<Job> PENDING;
CacheIndex INDEX;
// False when the cache folder is a link: the build then neither reads nor
// writes the cache rather than follow the link elsewhere.
bool CACHE_ON = true;

// Per build: each vector read and cleaned once, or the reason it was refused.
struct Vector {
    std::optional<std::string> bytes;
    std::string why;
};
std::map<std::string, Vector> VECTORS;

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_vector(const std::string& name) {
    return name.size() >= 4 && lower(std::string_view(name).substr(name.size() - 4)) == ".svg";
}

std::string webp_name(const std::string& name) {
    return files::path(name).replace_extension(".webp").string();
}

std::optional<Stamp> stamp_of(const fs::path& p) {
    std::error_code ec;
    auto size = fs::file_size(p, ec);
    if (ec) return std::nullopt;
    auto time = fs::last_write_time(p, ec);
    if (ec) return std::nullopt;
    return Stamp{size, static_cast<long long>(time.time_since_epoch().count())};
}

std::uintmax_t size_of(const fs::path& p) {
    std::error_code ec;
    auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

// ---- Files.

// No flush to disk: the site is swapped in whole at the end, and a cache
// entry that a crash left short fails its size check in the index.
void write_file(const fs::path& target, std::string_view bytes) { files::write_whole(target, bytes, false); }

// An image of the site being built goes through the staging folder's writer,
// which takes a picture the previous site already holds from there.
void write_out(const fs::path& target, std::string_view bytes) {
    if (staged(target)) write_text(target, bytes);
    else write_file(target, bytes);
}

void copy_over(const fs::path& from, const fs::path& to) { write_out(to, files::read(from)); }

// Puts a copy of `file` into the cache as `name`, whole or not at all. The
// entry is renamed into place, so a link planted under its name is replaced,
// never written through.
void put_in_cache(const fs::path& file, const std::string& name) {
    if (!CACHE_ON) return;
    fs::create_directories(CACHE_DIR);
    write_file(CACHE_DIR / files::path(name), files::read(file));
}

// The bytes of a project picture, read only as read_site_image allows.
std::string source_bytes(const std::string& name) {
    auto r = files::read_inside(IMG_SRC / files::path(name), IMG_ROOT, MAX_IMAGE_BYTES);
    if (!r.bytes)
        throw projects::ImageError(name + ": " + refusal_text(r.refusal, MAX_IMAGE_BYTES), true);
    return std::move(*r.bytes);
}

// Copies a project picture into the site under `to`.
void copy_source(const std::string& name, const fs::path& to) { write_out(to, source_bytes(name)); }

// ---- The cache index.

void load_index() {
    if (INDEX.loaded && INDEX.dir == CACHE_DIR) return;
    INDEX = CacheIndex{CACHE_DIR, true, false, json::object()};
    auto text = files::read_inside(CACHE_DIR / CACHE_INDEX, READ_ROOT, MAX_LIST_BYTES);
    if (!text.bytes) return;
    auto j = parse_json(*text.bytes);
    if (j && j->is_object()) INDEX.entries = std::move(*j);
}

bool cache_holds(const std::string& name, const std::string& source, const Stamp& stamp) {
    if (!CACHE_ON) return false;
    load_index();
    auto it = INDEX.entries.find(name);
    if (it == INDEX.entries.end() || !it->is_object()) return false;
    const json& e = *it;
    auto field = [&](const char* k) -> const json* {
        auto f = e.find(k);
        return f == e.end() ? nullptr : &*f;
    };
    const json *src = field("source"), *size = field("size"), *mtime = field("mtime"), *bytes = field("bytes");
    if (!src || !size || !mtime || !bytes || !src->is_string() || !size->is_number_unsigned() ||
        !mtime->is_number_integer() || !bytes->is_number_unsigned())
        return false;
    if (src->get<std::string>() != source || size->get<std::uintmax_t>() != stamp.size ||
        mtime->get<long long>() != stamp.mtime)
        return false;
    // Only a file the build put there counts: a link in its place is no entry.
    auto st = files::lstat(CACHE_DIR / files::path(name));
    if (st.type != files::Stat::Type::file) return false;
    return st.size == bytes->get<std::uintmax_t>();
}

void remember(const std::string& name, const Job& job, std::uintmax_t bytes) {
    load_index();
    INDEX.entries[name] = json{{"source", job.source}, {"size", job.stamp.size}, {"mtime", job.stamp.mtime},
                               {"bytes", bytes}};
    INDEX.dirty = true;
}

void save_index() {
    if (!CACHE_ON || !INDEX.loaded || !INDEX.dirty) return;
    fs::create_directories(INDEX.dir);
    write_file(INDEX.dir / CACHE_INDEX, dump_compact(INDEX.entries) + "\n");
    INDEX.dirty = false;
}

// ---- Planning, working, settling.

Job plan(const std::string& name, const fs::path& out_dir) {
    Job job;
    job.source = name;
    job.out_dir = out_dir;
    fs::path src = IMG_SRC / files::path(name);
    if (is_vector(name)) {
        job.work = Work::vector;
        job.name = unique_out_name(name, name);
        std::string why;
        auto it = VECTORS.find(name);
        if (it != VECTORS.end() && it->second.bytes) job.text = *it->second.bytes;
        else if (auto bytes = read_site_image(name, why)) job.text = std::move(*bytes);
        else if (why.empty()) throw fs::filesystem_error("cannot copy", src, std::make_error_code(std::errc::no_such_file_or_directory));
        else throw projects::ImageError(name + ": " + why, true);
        return job;
    }
    std::string why;
    auto size = site_image_size(name, why);
    job.screenshot = (size ? size->first : 0) >= WEBP_FROM;
    job.stamp = stamp_of(src).value_or(Stamp{});
    std::string target = unique_out_name(webp_name(name), name);
    if (cache_holds(target, name, job.stamp)) {
        job.work = Work::cached;
        job.name = target;
    } else if (projects::image_library()) {
        job.work = Work::encode;
        job.name = target;
    } else {
        job.work = Work::copy;
        job.name = unique_out_name(name, name);
    }
    return job;
}

// The file work of one job. Encoding failures are recorded for settling;
// anything else (a copy that fails) is kept as the job's failure.
void work(Job& job) {
    try {
        fs::path out = job.out_dir / job.name;
        switch (job.work) {
            case Work::vector:
                write_out(out, job.text);
                break;
            case Work::cached:
                copy_over(CACHE_DIR / job.name, out);
                job.out_size = size_of(out);
                break;
            case Work::copy:
                copy_source(job.source, out);
                job.out_size = size_of(out);
                put_in_cache(out, job.name);
                break;
            case Work::encode: {
                try {
                    std::string bytes = source_bytes(job.source);
                    auto webp = job.screenshot
                                    ? projects::encode_webp(bytes, MAX_IMG_WIDTH, true, WEBP_QUALITY)
                                    : projects::encode_webp(bytes, INT_MAX, false);
                    write_out(out, webp.bytes);
                    job.out_size = webp.bytes.size();
                    job.encoded = true;
                } catch (const std::exception& e) {
                    job.error = e.what();
                    std::error_code ec;
                    fs::remove(out, ec);
                    return;
                }
                put_in_cache(out, job.name);
                break;
            }
        }
    } catch (...) {
        job.failure = std::current_exception();
    }
}

// Finishes a job on the calling thread; returns the output name.
std::string settle(Job& job) {
    if (job.failure) std::rethrow_exception(job.failure);
    std::string result = job.name;
    switch (job.work) {
        case Work::vector:
            break;
        case Work::cached:
            IMG_SAVED += static_cast<std::int64_t>(job.stamp.size) - static_cast<std::int64_t>(job.out_size);
            break;
        case Work::copy:
            remember(job.name, job, job.out_size);
            break;
        case Work::encode:
            if (job.encoded) {
                IMG_SAVED += static_cast<std::int64_t>(job.stamp.size) - static_cast<std::int64_t>(job.out_size);
                remember(job.name, job, job.out_size);
                break;
            }
            warn("не удалось сжать " + job.source + ": " + job.error,
                 {.kind = "image", .level = "warn", .title = "Не удалось сжать картинку", .where = job.source});
            result = unique_out_name(job.source, job.source);
            copy_source(job.source, job.out_dir / result);
            put_in_cache(job.out_dir / result, result);
            remember(result, job, size_of(job.out_dir / result));
            break;
    }
    IMG_CACHE[job.source] = result;
    return result;
}

}  // namespace

void reset_images() {
    IMG_CACHE.clear();
    IMG_OWNER.clear();
    IMG_SAVED = 0;
    PENDING.clear();
    INDEX = CacheIndex{};
    VECTORS.clear();
    CACHE_ON = true;
    if (CACHE_DIR.empty()) return;
    // The cache lies in the project, which may come from someone else: a link
    // in its place would have the build write where the link points.
    fs::path from = READ_ROOT.empty() ? CACHE_DIR.parent_path().parent_path() : READ_ROOT;
    if (auto link = files::link_on_way(from, CACHE_DIR)) {
        CACHE_ON = false;
        warn("папка кэша " + files::str(*link) + " — символическая ссылка; кэш картинок в этой сборке не используется",
             {.kind = "image", .level = "warn", .title = "Папка кэша — ссылка", .where = files::str(*link)});
    }
}

std::optional<std::string> read_site_image(const std::string& name, std::string& why) {
    why.clear();
    auto r = files::read_inside(IMG_SRC / files::path(name), IMG_ROOT, MAX_IMAGE_BYTES);
    if (!r.bytes) {
        if (r.refusal != files::Refusal::missing) why = refusal_text(r.refusal, MAX_IMAGE_BYTES);
        return std::nullopt;
    }
    if (!is_vector(name)) return std::move(r.bytes);
    // Opened from the site, a picture runs in the site's origin: the store's
    // cleaning applies to one put into the folder by hand as to an upload.
    // A picture with nothing to clean is kept byte for byte.
    std::string text = utf8::sanitize(*r.bytes);
    std::string cleaned;
    try {
        cleaned = projects::clean_svg(text);
    } catch (const Conflict&) {
        why = "в SVG не осталось рисунка без скриптов";
        return std::nullopt;
    }
    if (text == *r.bytes && cleaned == utf8::trim(text)) return std::move(r.bytes);
    warn("из SVG " + name + " убраны скрипты, обработчики событий и внешние ссылки",
         {.kind = "image", .level = "warn", .title = "Из картинки SVG убраны скрипты", .where = name});
    return cleaned;
}

std::optional<std::pair<int, int>> site_image_size(const std::string& name, std::string& why) {
    why.clear();
    if (is_vector(name)) {
        auto it = VECTORS.find(name);
        if (it == VECTORS.end()) {
            Vector v;
            v.bytes = read_site_image(name, v.why);
            it = VECTORS.emplace(name, std::move(v)).first;
        }
        why = it->second.why;
        if (!it->second.bytes) return std::nullopt;
        return svg_size(*it->second.bytes);
    }
    files::Refusal refusal;
    int fd = files::open_inside(IMG_SRC / files::path(name), IMG_ROOT, MAX_IMAGE_BYTES, refusal);
    if (fd < 0) {
        if (refusal != files::Refusal::missing) why = refusal_text(refusal, MAX_IMAGE_BYTES);
        return std::nullopt;
    }
    auto size = header_size(fd, IMG_SRC / files::path(name));
    files::close_file(fd);
    return size;
}

std::optional<std::pair<int, int>> png_size(const fs::path& path) {
    int fd = files::open_read(path);
    if (fd < 0) return std::nullopt;
    auto size = header_size(fd, path);
    files::close_file(fd);
    return size;
}

namespace {

std::optional<std::pair<int, int>> header_size(int fd, const fs::path& path) {
    unsigned char b[32];
    long long n = files::read_some(fd, b, sizeof b);
    if (n < 0) return std::nullopt;
    auto got = static_cast<std::size_t>(n);

    if (lower(path.extension().string()) == ".svg") {
        auto text = files::read_if(path);
        if (!text) return std::nullopt;
        return svg_size(utf8::sanitize(*text));
    }
    auto be32 = [&](int i) {
        return (std::uint32_t{b[i]} << 24) | (std::uint32_t{b[i + 1]} << 16) | (std::uint32_t{b[i + 2]} << 8) | b[i + 3];
    };
    auto le16 = [&](int i) { return std::uint32_t{b[i]} | (std::uint32_t{b[i + 1]} << 8); };
    auto le24 = [&](int i) { return le16(i) | (std::uint32_t{b[i + 2]} << 16); };
    static const unsigned char PNG[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (got >= 8 && std::memcmp(b, PNG, 8) == 0) {
        if (got < 24) return std::nullopt;
        std::uint32_t w = be32(16), h = be32(20);
        // The format allows at most 2^31 - 1; anything larger is no PNG.
        if (w > INT_MAX || h > INT_MAX) return std::nullopt;
        return std::pair{static_cast<int>(w), static_cast<int>(h)};
    }
    if (got >= 16 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0) {
        if (std::memcmp(b + 12, "VP8X", 4) == 0) {
            if (got < 30) return std::nullopt;
            return std::pair{static_cast<int>(1 + le24(24)), static_cast<int>(1 + le24(27))};
        }
        if (std::memcmp(b + 12, "VP8L", 4) == 0) {
            if (got < 25) return std::nullopt;
            std::uint32_t bits = le16(21) | (le16(23) << 16);
            return std::pair{static_cast<int>((bits & 0x3FFF) + 1), static_cast<int>(((bits >> 14) & 0x3FFF) + 1)};
        }
        if (std::memcmp(b + 12, "VP8 ", 4) == 0) {
            if (got < 30) return std::nullopt;
            return std::pair{static_cast<int>(le16(26) & 0x3FFF), static_cast<int>(le16(28) & 0x3FFF)};
        }
        if (!projects::image_library()) return std::nullopt;
        auto bytes = files::read_if(path);
        if (!bytes) return std::nullopt;
        try {
            // The library's own reading of the header; only the size is used.
            auto size = projects::image_header_size(*bytes);
            if (size) return size;
        } catch (const std::exception&) {
        }
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::string unique_out_name(const std::string& preferred, const std::string& src_name) {
    auto free_for = [&](const std::string& n) {
        auto it = IMG_OWNER.find(n);
        return it == IMG_OWNER.end() || it->second == src_name;
    };
    std::string name = preferred;
    if (!free_for(name)) {
        std::size_t dot = preferred.rfind('.');
        std::string stem = dot == std::string::npos ? preferred : preferred.substr(0, dot);
        std::string ext = dot == std::string::npos ? "" : preferred.substr(dot);
        for (unsigned n = 2;; ++n) {
            name = stem + "-" + std::to_string(n) + ext;
            if (free_for(name)) break;
        }
    }
    IMG_OWNER[name] = src_name;
    return name;
}

std::string emit_image(const std::string& name, const fs::path& out_dir) {
    if (auto it = IMG_CACHE.find(name); it != IMG_CACHE.end()) return it->second;
    Job job = plan(name, out_dir);
    work(job);
    std::string result = settle(job);
    save_index();
    return result;
}

std::string plan_image(const std::string& name, const fs::path& out_dir) {
    if (auto it = IMG_CACHE.find(name); it != IMG_CACHE.end()) return it->second;
    Job job = plan(name, out_dir);
    IMG_CACHE[name] = job.name;
    PENDING.push_back(std::move(job));
    return PENDING.back().name;
}

std::vector<ImageRename> run_planned_images(unsigned threads) {
    std::vector<Job> jobs = std::move(PENDING);
    PENDING.clear();
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, jobs.size()));

    // Largest sources first, so that no core is left with one big picture at the end.
    std::vector<std::size_t> order(jobs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return jobs[a].stamp.size > jobs[b].stamp.size; });
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < order.size();) work(jobs[order[i]]);
    };
    if (threads <= 1) {
        worker();
    } else {
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
        for (auto& t : pool) t.join();
    }

    std::vector<ImageRename> renames;
    for (Job& job : jobs) {
        if (job.failure) std::rethrow_exception(job.failure);
    }
    for (Job& job : jobs) {
        std::string planned = job.name;
        std::string actual = settle(job);
        if (actual != planned) renames.push_back({job.source, planned, actual});
    }
    save_index();
    return renames;
}

}  // namespace velkin::site
