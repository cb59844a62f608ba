// The update feed: one HTTPS request at a time through libcurl (certificate
// and host always verified, redirects refused, byte limits enforced on what
// arrives), the Ed25519 proof of the manifest's exact bytes before anything
// parses them, and the check record. Nothing here writes to disk.
#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "velkin/update/update.h"
#include "velkin/util/files.h"
#include "velkin/util/system.h"
#include "velkin/util/utf8.h"

namespace velkin::update {

namespace {

// Shifts only the bytes A to Z, so UTF-8 sequences pass through unchanged and the length stays the
// same, whatever the locale.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Only s is lowered, so tail must be given in lower case; the size test keeps the subtraction from
// wrapping when s is shorter.
bool ends_with_ci(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && lower_ascii(s.substr(s.size() - tail.size())) == tail;
}

// Runs the process-wide libcurl setup once even if two threads make their first request together.
void curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One transfer's state, shared with libcurl's callbacks. A callback that must
// end the transfer records why and returns the abort value; the reason is
// raised once libcurl has returned.
struct Transfer {
    // Borrowed from fetch, which owns the handle; on_header asks it for the status and the
    // announced length.
    CURL* curl = nullptr;
    // Checked twice: against the announced length before any body is taken, and against the bytes
    // that really arrive.
    std::uint64_t limit = 0;
    // These three point at fetch's own arguments, which outlive the blocking transfer. The
    // progress and stop functions may be empty and are tested before a call; the sink is called
    // untested, so it must be callable.
    const Sink* sink = nullptr;
    const Progress* progress = nullptr;
    const Stop* stop = nullptr;
    std::uint64_t got = 0;
    // Zero means the server gave no length; progress receives it as the total, so a progress
    // function must cope with 0.
    std::uint64_t announced = 0;
    // Set when the final answer's headers were accepted. Afterwards it separates a connection that
    // broke midway from one that never gave an answer.
    bool head_done = false;
    std::optional<Conflict> failure;
    // A C++ exception must not unwind through libcurl's C frames, so callbacks park it here and
    // fetch rethrows it.
    std::exception_ptr error;
    const std::string* ca = nullptr;
};

Conflict too_big() { return fail("server", "Ответ сервера обновлений слишком велик"); }

// libcurl hands over one header line per call. The decision waits for the blank line that ends a
// block, when status and length are both known. Returning anything but len makes libcurl abort the
// transfer.
size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t len = size * n;
    std::string_view line(data, len);
    if (line != "\r\n" && line != "\n") return len;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return len;  // an interim answer; the real one follows
    // Redirects are not followed, so without this a 3xx answer's body would reach the sink as if
    // it were the requested file.
    if (status >= 300 && status < 400) {
        t->failure = fail("server", "Сервер обновлений уводит запрос на другой адрес");
        return 0;
    }
    if (status >= 400) {
        Conflict c = fail("server", "Сервер обновлений ответил " + std::to_string(status));
        // The status also travels as a code, because read_envelope must tell a 404 from other
        // refusals.
        c.code = std::to_string(status);
        t->failure = c;
        return 0;
    }
    // libcurl reports -1 when the length is unknown, as with a chunked answer. That becomes 0 and
    // passes the test below, leaving on_body to enforce the limit.
    curl_off_t length = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t->announced = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    if (t->announced > t->limit) {
        t->failure = too_big();
        return 0;
    }
    t->head_done = true;
    return len;
}

// The order matters: cancellation first, then the count, then the sink, then progress, so progress
// reports only bytes the sink has already accepted.
size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t len = size * n;
    try {
        if (t->stop && *t->stop && (*t->stop)()) {
            t->failure = fail("cancelled", "Скачивание отменено");
            return CURL_WRITEFUNC_ERROR;
        }
        // Counted before the sink sees the chunk, so one that crosses the limit is not delivered.
        // With a limit of 10 and 8 bytes received, a chunk of 4 makes 12 and the sink keeps only
        // the first 8.
        t->got += len;
        if (t->got > t->limit) {
            t->failure = too_big();
            return CURL_WRITEFUNC_ERROR;
        }
        (*t->sink)(data, len);
        if (t->progress && *t->progress) (*t->progress)(t->got, t->announced);
    } catch (...) {
        t->error = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    return len;
}

// Also called while nothing arrives, so a stalled download can be cancelled.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // Any nonzero return makes libcurl abort. The reason is stored first, since libcurl's own code
    // would say only that a callback stopped it.
    auto* t = static_cast<Transfer*>(user);
    try {
        if (t->stop && *t->stop && (*t->stop)()) {
            t->failure = fail("cancelled", "Скачивание отменено");
            return 1;
        }
    } catch (...) {
        t->error = std::current_exception();
        return 1;
    }
    return 0;
}

// The build-time CA goes into the store libcurl has already filled from the
// system or the shipped bundle: trusted besides them, never instead.
CURLcode on_ssl_context(CURL*, void* ctx, void* user) {
    const auto* ca = static_cast<const std::string*>(user);
    if (!ca || ca->empty()) return CURLE_OK;
    BIO* bio = BIO_new_file(ca->c_str(), "r");
    if (!bio) return CURLE_OK;
    // The store is borrowed from the context and must not be freed here.
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ctx));
    // One file may hold several certificates; the loop ends when no further one can be read.
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, cert);
        // The store takes its own reference when adding, so the one from reading is released here.
        X509_free(cert);
    }
    BIO_free(bio);
    return CURLE_OK;
}

// Decides whether fetch reports "trust" or "network". The codes are tried first; the text search
// catches TLS libraries that describe a certificate problem only in their message.
bool is_certificate_failure(CURLcode rc, const std::string& text) {
    if (rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE ||
        rc == CURLE_SSL_ISSUER_ERROR || rc == CURLE_SSL_PINNEDPUBKEYNOTMATCH)
        return true;
    return lower_ascii(text).find("certificate") != std::string::npos;
}

// Strings come back without JSON quotes and null as empty text, so callers can treat null and an
// empty string alike.
std::string to_text(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "";
    return dump_compact(v);
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long days_from_civil(long long y, unsigned m, unsigned d) {
    // Counts the year from March, which puts the leap day last: January and February belong to the
    // year before.
    y -= m <= 2;
    // Floor division into 400-year blocks; subtracting 399 corrects C++'s rounding toward zero for
    // negative years.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day within the March-based year: 1 March gives 2 / 5 + 0 = 0, and 1 January gives (153 * 10
    // + 2) / 5 = 306. For months after February the -3 wraps as unsigned and still lands on the
    // right small number.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 years, and 719468 moves the origin from 0000-03-01 to
    // 1970-01-01. For 1970-01-01: y is 1969, era 4, yoe 369, doy 306, doe 135080, and 584388 +
    // 135080 - 719468 = 0.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// A cursor over the text. The position moves only when a read succeeds, so after a failure the
// caller can try another form at the same place.
struct Reader {
    std::string_view s;
    std::size_t i = 0;
    // Needs exactly n digits at the cursor, with no sign or space. On failure out may already have
    // been overwritten.
    bool digits(int n, int& out) {
        if (i + n > s.size()) return false;
        out = 0;
        for (int k = 0; k < n; ++k) {
            char c = s[i + k];
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        i += n;
        return true;
    }
    bool eat(char c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
};

// Seconds since the epoch of an ISO 8601 date or date-time; a time without a
// zone is UTC.
std::optional<long long> iso_seconds(std::string_view text) {
    Reader r{text};
    int y, mo, d, h = 0, mi = 0, sec = 0;
    if (!r.digits(4, y) || !r.eat('-') || !r.digits(2, mo) || !r.eat('-') || !r.digits(2, d)) return std::nullopt;
    // This rough check must come before the month is used as an index into month_days below.
    if (mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
    long long offset = 0;
    if (r.i < text.size()) {
        if (!r.eat('T') && !r.eat(' ')) return std::nullopt;
        if (!r.digits(2, h) || !r.eat(':') || !r.digits(2, mi)) return std::nullopt;
        if (r.eat(':')) {
            if (!r.digits(2, sec)) return std::nullopt;
            if (r.eat('.') || r.eat(',')) {
                // Fraction digits must be present after the separator but are then dropped: the
                // result is in whole seconds.
                std::size_t start = r.i;
                while (r.i < text.size() && text[r.i] >= '0' && text[r.i] <= '9') ++r.i;
                if (r.i == start) return std::nullopt;
            }
        }
        // Seconds stop at 59, so a leap second written as 60 is refused.
        if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
        if (r.i < text.size()) {
            // Only a numeric zone is understood here; days_since rewrites Z as +00:00 before
            // calling.
            char sign = text[r.i];
            if (sign != '+' && sign != '-') return std::nullopt;
            ++r.i;
            int oh, om = 0;
            // Three zone forms pass: +05, +05:30 and +0530.
            if (!r.digits(2, oh)) return std::nullopt;
            if (r.eat(':')) {
                if (!r.digits(2, om)) return std::nullopt;
            } else if (r.i < text.size() && !r.digits(2, om)) {
                return std::nullopt;
            }
            // Local time is ahead of UTC by the offset, so it is subtracted at the end:
            // 12:00+03:00 gives 43200 - 10800 = 32400, which is 09:00 UTC.
            offset = (oh * 3600LL + om * 60LL) * (sign == '-' ? -1 : 1);
        }
        // Trailing text makes the whole stamp invalid instead of being ignored.
        if (r.i != text.size()) return std::nullopt;
    }
    static const int month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // February has 29 in the table and is narrowed here: 2000-02-29 passes, 1900-02-29 is refused.
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (d > month_days[mo - 1] || (mo == 2 && d == 29 && !leap)) return std::nullopt;
    return days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600LL +
           mi * 60LL + sec - offset;
}

// The usable keys; an empty list is a refusal, never a pass.
std::vector<std::string> verifiers(const Feed& feed) {
    std::vector<std::string> keys;
    for (const auto& k : feed.keys) {
        auto raw = base64::decode(std::string(utf8::trim(k)));
        // A key that does not decode to 32 bytes is skipped, so one bad entry does not disable the
        // others.
        if (!raw || raw->size() != 32) continue;
        // Built only to learn whether OpenSSL accepts the key, then freed; callers get the raw
        // bytes and ed25519_ok builds it again.
        EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(
            EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw->data()), raw->size());
        if (!pkey) continue;
        EVP_PKEY_free(pkey);
        keys.push_back(*raw);
    }
    if (keys.empty()) throw fail("trust", "Нечем проверить подпись описания версии");
    return keys;
}

// Every failure, including a key or context that cannot be created, counts as "not signed". Both
// frees are reached however the check ends, and freeing a null context is allowed.
bool ed25519_ok(const std::string& key, std::string_view bytes, const std::string& sig) {
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                 reinterpret_cast<const unsigned char*>(key.data()), key.size());
    if (!pkey) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 hashes internally, so no digest is named and the whole message goes in one call.
    // OpenSSL may return a negative value on error, hence the comparison with exactly 1.
    bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
              EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                               reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

// Marks a refusal as a signature problem while keeping its reason and message; read_manifest
// retries only refusals that carry this mark.
Conflict with_signature(Conflict c) {
    c.signature = "1";
    return c;
}

Conflict not_a_manifest() { return fail("server", "Сервер обновлений ответил не описанием версии"); }

}  // namespace

// ---------------------------------------------------------------- failures

Conflict fail(std::string_view reason, const std::string& message) { return Conflict(message, std::string(reason)); }

// Used when a signature is absent or malformed; a well-formed one that matches no key gets a plain
// fail instead.
Conflict soft_fail(const std::string& message) {
    Conflict c = fail("trust", message);
    c.soft = true;
    return c;
}

// ---------------------------------------------------------------- versions and platform

std::string current_platform() {
    std::string system = sys::system_name();
    std::string machine = sys::machine_name();
    if (machine == "arm64" || machine == "aarch64") machine = "arm64";
    else if (machine == "x86_64" || machine == "amd64") machine = "x64";
    return system + "-" + machine;
}

// Reads up to three dot-separated numbers, skipping characters that are not digits; missing parts
// are 0 and a fourth is ignored. "v1.10" becomes 1, 10, 0.
Version parse_version(std::string_view text) {
    std::string_view t = utf8::trim(text);
    long long parts[3] = {0, 0, 0};
    std::size_t start = 0;
    // start may equal the size after a trailing dot: "1." leaves an empty second piece, which
    // substr allows and which counts as 0.
    for (int k = 0; k < 3 && start <= t.size(); ++k) {
        std::size_t dot = t.find('.', start);
        std::string_view piece = t.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        long long v = 0;
        // Digits are no longer taken once v reaches 10^12, so a part stays below 10^13 and cannot
        // overflow however long the text is.
        for (char c : piece)
            if (c >= '0' && c <= '9' && v < 1'000'000'000'000LL) v = v * 10 + (c - '0');
        parts[k] = v;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return {parts[0], parts[1], parts[2]};
}

// Compares numbers, not text: 1.10.0 is newer than 1.9.3, though as strings it would sort before
// it.
bool is_newer(std::string_view there, std::string_view here) { return parse_version(there) > parse_version(here); }

// Empty when the stamp cannot be read, which callers must keep apart from 0 days.
std::optional<long long> days_since(std::string_view stamp) {
    std::string s(utf8::trim(stamp));
    std::string fixed;
    for (char c : s) {
        if (c == 'Z') fixed += "+00:00";
        else fixed += c;
    }
    auto t = iso_seconds(fixed);
    if (!t) return std::nullopt;
    long long now = static_cast<long long>(std::time(nullptr));
    long long diff = now - *t;
    // A stamp in the future, for instance when this computer's clock is behind, counts as today.
    if (diff < 0) return 0;
    // Only full days count: 200000 seconds give 2.
    return diff / 86400;
}

// ---------------------------------------------------------------- addresses

std::string feed_url(const Feed& feed) { return std::string(utf8::trim(feed.url)); }

// The feed may name the manifest itself or its folder. Anything not ending in .json is taken as a
// folder, and its trailing slashes are dropped so that exactly one precedes the file name.
std::string manifest_url(const std::string& feed) {
    std::string f(utf8::trim(feed));
    if (ends_with_ci(f, ".json")) return f;
    while (!f.empty() && f.back() == '/') f.pop_back();
    return f + "/" + MANIFEST_NAME;
}

std::string signature_url(const std::string& feed) { return manifest_url(feed) + ".sig"; }

// Replaces the manifest's last path component, so the envelope is looked for in the same folder
// even when the feed names a .json file.
std::string envelope_url(const std::string& feed) {
    std::string m = manifest_url(feed);
    return m.substr(0, m.rfind('/')) + "/" + ENVELOPE_NAME;
}

// The name ends up both in a URL and in a path under the download folder, so separators, a leading
// dot and a zero byte are refused. The emptiness test must stay first, because name[0] is read
// after it.
std::string build_name(const json& entry) {
    std::string name;
    if (entry.is_object() && entry.contains("file")) name = std::string(utf8::trim(to_text(entry["file"])));
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name[0] == '.' || name.find('\0') != std::string::npos)
        throw fail("server", "В описании версии плохое имя файла");
    return name;
}

std::string build_url(const std::string& feed, const json& entry) {
    std::string name = build_name(entry);
    std::string m = manifest_url(feed);
    std::string out = m.substr(0, m.rfind('/')) + "/";
    static const char* hex = "0123456789ABCDEF";
    // Bytes are taken as unsigned so that those above 127 index the hex table correctly. A space
    // becomes %20, and the two UTF-8 bytes of я become %D1%8F.
    for (unsigned char c : name) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
            c == '-' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// ---------------------------------------------------------------- fetching

void fetch(const Feed& feed, const std::string& url, std::uint64_t limit, const Sink& sink,
           const Progress& progress, const Stop& stop, bool fresh) {
    std::string lower = lower_ascii(url.substr(0, 8));
    if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0)
        throw fail("server", "Адрес обновлений должен начинаться с http:// или https://");
    curl_once();
    // Owned from here on, so each throw below also releases the handle.
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw fail("network", "Не получилось связаться с сервером обновлений: curl_easy_init");
    Transfer t;
    t.curl = curl.get();
    t.limit = limit;
    t.sink = &sink;
    t.progress = &progress;
    t.stop = &stop;
    // Starts empty so that its first byte later shows whether libcurl wrote a message of its own.
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    // Asks caches on the way for a current copy. The manifest and its signatures are fetched so;
    // the build download is not, since its hash decides.
    if (fresh) {
        headers = curl_slist_append(headers, "Cache-Control: no-cache");
        headers = curl_slist_append(headers, "Pragma: no-cache");
    }
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_list(headers, curl_slist_free_all);
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // With following off, a 3xx answer reaches on_header, which turns it into a refusal.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Velkin");
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // A bundle shipped beside the program wins over the system's store, which a
    // packaged program cannot count on; without one the system's store serves.
    std::error_code ec;
    fs::path shipped = files::install_dir() / "ca-bundle.pem";
    // libcurl takes file names as UTF-8 text everywhere; a path's native
    // characters (wide on Windows) would pass its variadic call unchecked.
    if (fs::is_regular_file(shipped, ec)) curl_easy_setopt(c, CURLOPT_CAINFO, files::str(shipped).c_str());
    // Where the system keeps its own store apart from any file (Windows), it
    // is searched beside the shipped bundle; elsewhere the option is inert.
    curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    t.ca = &feed.ca;
    if (!feed.ca.empty()) {
        // A TLS library that cannot take the build's own CA would trust the
        // system alone without a word: refuse instead.
        if (curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context) != CURLE_OK)
            throw fail("trust", "Эта сборка не может проверить сервер обновлений своим сертификатом");
        // libcurl passes a plain void pointer, hence the cast; the callback reads the string back
        // as const.
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, const_cast<std::string*>(&feed.ca));
    }
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(feed.timeout));
    // Gives up when the speed stays below 1 byte a second for timeout seconds. There is no cap on
    // total time, so a slow but moving download may finish.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(feed.timeout));
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(CHUNK));
    // Keeps libcurl from using signals for its timeouts, which would be a hazard in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // Progress reporting is off by default, and without this on_progress would not be called at
    // all.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    // Blocks until the transfer ends and runs the callbacks on this thread, so Transfer needs no
    // lock.
    CURLcode rc = curl_easy_perform(c);
    // Must be looked at before rc: after a callback aborts, rc holds only a general error, while
    // the real reason is here.
    if (t.failure) throw *t.failure;
    if (t.error) std::rethrow_exception(t.error);
    if (rc != CURLE_OK) {
        std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
        if (is_certificate_failure(rc, text)) throw fail("trust", "Не удалось проверить подлинность сервера обновлений");
        if (t.head_done) throw fail("network", "Связь оборвалась: " + text);
        throw fail("network", "Не получилось связаться с сервером обновлений: " + text);
    }
    // Covers a transfer libcurl calls successful although no final header block was accepted.
    if (!t.head_done) throw fail("network", "Связь оборвалась: ответ без заголовков");
}

// Collects the answer in memory, so limit also bounds the memory used. If fetch throws, the
// partial body is lost with the exception.
std::string get(const Feed& feed, const std::string& url, std::uint64_t limit, const Progress& progress,
                const Stop& stop, bool fresh) {
    std::string body;
    fetch(feed, url, limit, [&](const char* d, std::size_t n) { body.append(d, n); }, progress, stop, fresh);
    return body;
}

// ---------------------------------------------------------------- base64 and digests

namespace {
// Writes the high half of each byte first, in lower case: 0xAF becomes "af".
std::string hex_of(const unsigned char* d, unsigned n) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out += hex[d[i] >> 4];
        out += hex[d[i] & 15];
    }
    return out;
}
}  // namespace

std::string sha256_hex(std::string_view bytes) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
    return hex_of(d, n);
}

// Reads 1 MiB at a time, so the file's size does not matter for memory. Returns empty if the file
// cannot be opened or a read fails partway, never a hash of the part already read.
std::optional<std::string> sha256_file(const fs::path& p) {
    int fd = files::open_read(p);
    if (fd < 0) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    std::vector<char> buf(1 << 20);
    // Declared outside the loop because its last value tells the end of the file (0) from a read
    // error (negative).
    long long n;
    while ((n = files::read_some(fd, buf.data(), buf.size())) > 0)
        EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
    files::close_file(fd);
    if (n < 0) return std::nullopt;
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx.get(), d, &len);
    return hex_of(d, len);
}

// ---------------------------------------------------------------- signatures and manifest

void verify_signatures(const Feed& feed, std::string_view bytes, const std::vector<std::string>& signatures) {
    // Comes first, so a feed without a usable key is refused as such before the signatures are
    // looked at.
    auto keys = verifiers(feed);
    std::vector<std::string> texts;
    for (const auto& s : signatures) {
        std::string t(utf8::trim(s));
        if (!t.empty()) texts.push_back(t);
    }
    if (texts.empty()) throw soft_fail("У описания версии нет подписи");
    std::vector<std::string> sigs;
    for (const auto& t : texts) {
        auto raw = base64::decode(t);
        // Malformed signatures are dropped as long as one of the right length remains.
        if (raw && raw->size() == SIGNATURE_BYTES) sigs.push_back(*raw);
    }
    if (sigs.empty()) throw soft_fail("Подпись описания версии испорчена");
    // One matching pair is enough. A manifest signed with both an old and a new key therefore
    // passes for programs that hold either of them.
    for (const auto& sig : sigs)
        for (const auto& key : keys)
            if (ed25519_ok(key, bytes, sig)) return;
    throw fail("trust", "Описание версии подписано не нами — скачайте новую версию сами: " + manual_url());
}

void verify_manifest(const Feed& feed, std::string_view bytes, std::string_view signature) {
    verify_signatures(feed, bytes, {std::string(signature)});
}

std::optional<std::string> read_envelope(const Feed& feed) {
    std::string body;
    try {
        body = get(feed, envelope_url(feed_url(feed)), MAX_ENVELOPE, {}, {}, true);
    } catch (const Conflict& c) {
        // Only a 404 means "no envelope here" and sends signed_manifest to the separate files;
        // other failures go up, so a broken connection does not trigger the fallback.
        if (c.code && *c.code == "404") return std::nullopt;
        throw;
    }
    if (!utf8::is_valid(body)) throw not_a_manifest();
    json env;
    try {
        env = parse_json_or_throw(body);
    } catch (const json::exception&) {
        throw not_a_manifest();
    }
    if (!env.is_object() || !env.contains("signed") || !env["signed"].is_string()) throw not_a_manifest();
    // The signature covers these decoded bytes, not the base64 text. They are returned still
    // unparsed.
    auto manifest = base64::decode(env["signed"].get<std::string>());
    if (!manifest) throw not_a_manifest();
    std::vector<std::string> sigs;
    // A non-null "sigs" list wins over the single "sig". With neither, the list stays empty and
    // verify_signatures refuses.
    if (env.contains("sigs") && !env["sigs"].is_null()) {
        if (!env["sigs"].is_array()) throw not_a_manifest();
        for (const auto& s : env["sigs"]) sigs.push_back(to_text(s));
    } else if (env.contains("sig") && env["sig"].is_string()) {
        sigs.push_back(env["sig"].get<std::string>());
    }
    try {
        verify_signatures(feed, *manifest, sigs);
    } catch (const Conflict& c) {
        throw with_signature(c);
    }
    return manifest;
}

// The envelope brings manifest and signature in one answer. The fallback needs two requests, and a
// publication between them can pair a new file with an old one, which is what the retry in
// read_manifest is for.
std::string signed_manifest(const Feed& feed) {
    if (auto bytes = read_envelope(feed)) return *bytes;
    std::string url = feed_url(feed);
    std::string manifest = get(feed, manifest_url(url), MAX_MANIFEST, {}, {}, true);
    std::string signature = get(feed, signature_url(url), MAX_SIGNATURE, {}, {}, true);
    try {
        verify_manifest(feed, manifest, signature);
    } catch (const Conflict& c) {
        throw with_signature(c);
    }
    return manifest;
}

json read_manifest(const Feed& feed) {
    // Called only for its exception: without a usable key there is no point in asking the server.
    // It also keeps that refusal from being marked as a signature failure and retried.
    verifiers(feed);
    std::string bytes;
    try {
        bytes = signed_manifest(feed);
    } catch (const Conflict& c) {
        // Only signature refusals get a second try, after retry_pause seconds (2 by default). A
        // second failure goes to the caller.
        if (!c.signature) throw;
        std::this_thread::sleep_for(std::chrono::duration<double>(feed.retry_pause));
        bytes = signed_manifest(feed);
    }
    if (!utf8::is_valid(bytes)) throw not_a_manifest();
    json m;
    try {
        m = parse_json_or_throw(bytes);
    } catch (const json::exception&) {
        throw not_a_manifest();
    }
    // A signed manifest without a version is still refused, since there would be nothing to
    // compare.
    if (!m.is_object() || !m.contains("version") || to_text(m["version"]).empty())
        throw fail("server", "В описании версии нет самой версии");
    return m;
}

json check_record(const json& manifest, const std::string& current) {
    std::string version = to_text(manifest.value("version", json("")));
    std::string platform = current_platform();
    // A missing or wrongly typed "platforms" is treated as an empty list, so the record is still
    // built and simply says nothing is available.
    json platforms = manifest.contains("platforms") && manifest["platforms"].is_object() ? manifest["platforms"]
                                                                                         : json::object();
    json entry = platforms.contains(platform) ? platforms[platform] : json();
    // An empty object counts as no build, the same rule download applies before it fetches.
    bool available = entry.is_object() && !entry.empty();
    auto field = [&](const char* key) -> std::string {
        if (!entry.is_object() || !entry.contains(key)) return "";
        return to_text(entry[key]);
    };
    // Stays 0 when the entry is missing or its size is not a number.
    long long size = 0;
    if (entry.is_object() && entry.contains("size") && entry["size"].is_number()) {
        // A fractional or far too large size from the feed is read as unknown
        // rather than converted past what the type holds.
        double d = entry["size"].get<double>();
        if (entry["size"].is_number_integer() && !entry["size"].is_number_unsigned()) size = entry["size"].get<long long>();
        else if (d >= 0 && d < 9e18) size = static_cast<long long>(d);
    }
    std::string notes = manifest.contains("notes") ? to_text(manifest["notes"]) : "";
    std::string pub = manifest.contains("pubDate") ? to_text(manifest["pubDate"]) : "";
    auto days = days_since(pub);
    json names = json::array();
    std::vector<std::string> keys;
    for (const auto& [k, v] : platforms.items()) keys.push_back(k);
    // Puts the names in a fixed order, whatever order the JSON object yields them in.
    std::sort(keys.begin(), keys.end());
    for (const auto& k : keys) names.push_back(k);
    json out = json::object();
    out["version"] = version;
    out["current"] = current;
    out["newer"] = is_newer(version, current);
    out["notes"] = notes;
    out["pubDate"] = pub;
    // An unreadable date gives null here and does not count as stale below; a readable one is
    // stale only when older than STALE_DAYS, not on the day it reaches it.
    out["staleDays"] = days ? json(*days) : json(nullptr);
    out["stale"] = days.value_or(0) > STALE_DAYS;
    out["platform"] = platform;
    out["available"] = available;
    out["size"] = size;
    out["file"] = field("file");
    // Lowered to match the form that sha256_hex and sha256_file produce.
    out["sha256"] = lower_ascii(field("sha256"));
    out["platforms"] = names;
    return out;
}

json check(const Feed& feed, const std::string& current) { return check_record(read_manifest(feed), current); }

}  // namespace velkin::update
