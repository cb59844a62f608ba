// The editor's HTTP server. Owns the socket, the per-connection threads, the
// vetting of every request, the lock each route runs under and the shape of
// answers; the operations behind the routes are elsewhere (editor.h). The
// workspace LOCK is taken only after a request has been read whole, so a slow
// or hostile client never holds up the writer's other windows.
#include "velkin/editor/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <unordered_map>

#include "velkin/editor/answers.h"
#include "velkin/editor/editor.h"
#include "velkin/editor/update_flow.h"
#include "velkin/projects/conflict.h"
#include "velkin/projects/pages.h"
#include "velkin/projects/slug.h"
#include "velkin/projects/workspace.h"
#include "velkin/publish/publish.h"
#include "velkin/util/exceptions.h"
#include "velkin/util/files.h"
#include "velkin/util/process.h"
#include "velkin/util/utf8.h"

extern char** environ;

namespace velkin::editor {

namespace {

namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// ---------------------------------------------------------------- limits

// Every page the editor saves fits many times over; a bigger body is a mistake
// or an attack and is drained, never held.
constexpr std::uint64_t MAX_BODY = 8388608;
// Piece size for draining an oversized body.
constexpr std::size_t CHUNK = 65536;
constexpr const char* PAGE_TOO_BIG = "Страница слишком велика, чтобы её сохранить";
// A browser's request head is well under 2 KiB; 8 KiB leaves room for long
// queries and cookies of other local tools without letting a client grow it.
constexpr std::size_t MAX_HEADER = 8192;
// Beyond this many open connections new ones are refused instead of each
// getting a thread: a runaway client must not exhaust the process.
constexpr int MAX_CONNECTIONS = 64;
// A kept-alive connection may sit idle this long before it is closed.
constexpr auto IDLE_TIME = 60s;
// Once a request has begun, its head must arrive within this time, and its
// body must keep moving: no read may wait longer than READ_STALL.
constexpr auto HEADER_TIME = 10s;
constexpr auto READ_STALL = 15s;
constexpr auto WRITE_STALL = 30s;
// JSON nesting a request body may have; the block model nests far less, and
// every walk over a parsed body must stay within a small stack.
constexpr int MAX_JSON_DEPTH = 256;
// How long an interrupted editor waits for a running operation to finish.
constexpr auto STOP_WAIT = 60s;

// Routes whose bodies carry a file, with the limit and the refusal a writer
// meets when the file is too big.
struct BodyLimit {
    std::uint64_t limit;
    const char* too_big;
};
const std::map<std::string, BodyLimit, std::less<>> BODY_LIMITS = {
    {"/api/import/docx", {MAX_IMPORT, IMPORT_TOO_BIG}},
    {"/api/image/upload", {MAX_UPLOAD_BODY, IMAGE_TOO_BIG}},
};

const std::set<std::string, std::less<>> NO_LOCK = {
    "/api/update/check",   "/api/update/cancel",   "/api/update/forget",
    "/api/update/install", "/api/update/download", "/api/update/progress",
    "/api/update/rollback",
};
const std::set<std::string, std::less<>> UNSCOPED = {
    "/api/update/check",   "/api/update/cancel",    "/api/update/forget",
    "/api/update/install", "/api/update/download",  "/api/update/progress",
    "/api/update/rollback", "/api/app/settings",    "/api/project/open",
    "/api/project/create", "/api/project/suggest",  "/api/document/open",
    "/api/dialog/folder",  "/api/dialog/reveal",
};

using Op = json (*)(const json&);

json op_build(const json&) { return publish::to_json(publish::run_build()); }

const std::unordered_map<std::string_view, Op> POST_ROUTES = {
    {"/api/page/save", op_save},
    {"/api/page/create", op_create_page},
    {"/api/page/rename", op_rename_page},
    {"/api/page/delete", op_delete_page},
    {"/api/page/reorder", op_reorder},
    {"/api/section/create", op_create_section},
    {"/api/section/update", op_update_section},
    {"/api/section/delete", op_delete_section},
    {"/api/section/reorder", op_reorder_sections},
    {"/api/image/upload", op_upload},
    {"/api/image/replace", op_replace_image},
    {"/api/import/docx", op_import_docx},
    {"/api/build", op_build},
    {"/api/project/open", op_open_project},
    {"/api/document/open", op_open_document},
    {"/api/document/create", op_create_document},
    {"/api/document/rename", op_rename_document},
    {"/api/document/delete", op_delete_document},
    {"/api/project/create", op_create_project},
    {"/api/settings/save", op_save_settings},
    {"/api/app/settings", op_save_app_settings},
    {"/api/icons/add", op_add_icon},
    {"/api/icons/delete", op_delete_icon},
    {"/api/publish", op_publish},
    {"/api/dialog/folder", op_pick_folder},
    {"/api/dialog/reveal", op_reveal_folder},
    {"/api/update/check", op_update_check},
    {"/api/update/download", op_update_download},
    {"/api/update/progress", op_update_progress},
    {"/api/update/cancel", op_update_cancel},
    {"/api/update/forget", op_update_forget},
    {"/api/update/install", op_update_install},
    {"/api/update/rollback", op_update_rollback},
};

// Reading routes whose answer is made from the project's files alone.
const std::set<std::string_view> KEPT_ROUTES = {"/api/page", "/api/tree", "/api/search"};

const std::unordered_map<std::string_view, Op> GET_ROUTES = {
    {"/api/app", read_app},           {"/api/tree", read_tree},
    {"/api/page", read_page},         {"/api/history", read_history},
    {"/api/history/read", read_history_version},
    {"/api/images", read_images},     {"/api/icons", read_icons},
    {"/api/search", read_search},     {"/api/status", read_status},
    {"/api/project/suggest", read_suggest},
};

// ---------------------------------------------------------------- a socket as a stream

// A connected socket for Beast's synchronous reads and writes, with a deadline
// on every wait: plain blocking calls would let a silent client keep its
// thread forever.
class Stream {
  public:
    explicit Stream(int fd) : fd_(fd) {}
    void deadline_in(Clock::duration d) { deadline_ = Clock::now() + d; }

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
        ec = {};
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers); ++it) {
            boost::asio::mutable_buffer b = *it;
            if (b.size() == 0) continue;
            // Bytes that are already there are taken at once; the wait (with
            // its deadline) is only for a client that has not sent them yet.
            for (;;) {
                ssize_t n = ::recv(fd_, b.data(), b.size(), MSG_DONTWAIT);
                if (n > 0) return static_cast<std::size_t>(n);
                if (n == 0) {
                    ec = boost::asio::error::eof;
                    return 0;
                }
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    if (!wait(POLLIN, ec)) return 0;
                    continue;
                }
                ec = boost::system::error_code(errno, boost::system::system_category());
                return 0;
            }
        }
        return 0;
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        boost::system::error_code ec;
        std::size_t n = read_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
        ec = {};
        deadline_in(WRITE_STALL);
        // An answer's head and body go out in one call: one packet for a
        // small answer instead of one per piece.
        iovec parts[16];
        int count = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && count < 16; ++it) {
            boost::asio::const_buffer b = *it;
            if (b.size() == 0) continue;
            parts[count].iov_base = const_cast<void*>(b.data());
            parts[count].iov_len = b.size();
            ++count;
        }
        if (count == 0) return 0;
        msghdr m{};
        m.msg_iov = parts;
        m.msg_iovlen = static_cast<decltype(m.msg_iovlen)>(count);
        for (;;) {
            ssize_t n = ::sendmsg(fd_, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!wait(POLLOUT, ec)) return 0;
                continue;
            }
            ec = boost::system::error_code(errno, boost::system::system_category());
            return 0;
        }
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers) {
        boost::system::error_code ec;
        std::size_t n = write_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }
    // True when a byte arrives within `d` (false on time-out, close or error).
    bool readable_within(Clock::duration d) {
        deadline_in(d);
        boost::system::error_code ec;
        return wait(POLLIN, ec);
    }

  private:
    bool wait(short events, boost::system::error_code& ec) {
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
            if (left.count() <= 0) {
                ec = boost::asio::error::timed_out;
                return false;
            }
            pollfd p{fd_, events, 0};
            int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r > 0) return true;
            if (r < 0 && errno != EINTR) {
                ec = boost::system::error_code(errno, boost::system::system_category());
                return false;
            }
        }
    }
    int fd_;
    Clock::time_point deadline_ = Clock::now();
};

// ---------------------------------------------------------------- logging

std::mutex LOG_MUTEX;

void log_line(const std::string& line) {
    std::string s = "  " + line + "\n";
    std::lock_guard<std::mutex> g(LOG_MUTEX);
    std::fwrite(s.data(), 1, s.size(), stderr);
}

// A request line comes from outside: control bytes are shown escaped so that
// no client can forge lines of the editor's log.
std::string printable(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// ---------------------------------------------------------------- answers

struct Answer {
    unsigned status = 200;
    std::string reason;  // only for error pages
    std::string type;
    std::string body;
    std::string cache = "no-store";
    std::string policy;  // Content-Security-Policy beyond the default
    bool close = false;
};

// Nothing the editor answers may be shown inside another site's frame: a
// framed editor would send its POSTs with its own origin.
constexpr const char* FRAME_POLICY = "frame-ancestors 'self'";

Answer json_answer(const json& value, unsigned status = 200) {
    Answer a;
    a.status = status;
    a.type = "application/json; charset=utf-8";
    a.body = value.dump(-1, ' ', false, json::error_handler_t::replace);
    return a;
}

Answer json_body(std::string body) {
    Answer a;
    a.status = 200;
    a.type = "application/json; charset=utf-8";
    a.body = std::move(body);
    return a;
}

Answer error_page(unsigned status, std::string reason) {
    Answer a;
    a.status = status;
    a.type = "text/html; charset=utf-8";
    a.body = "<!doctype html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\"><title>" +
             std::to_string(status) + "</title></head>\n<body><h1>" + std::to_string(status) + " — " +
             reason + "</h1></body></html>\n";
    a.reason = std::move(reason);
    return a;
}

const std::map<std::string, std::string, std::less<>> CONTENT_TYPES = {
    {".html", "text/html"},         {".htm", "text/html"},
    {".css", "text/css"},           {".js", "application/javascript"},
    {".mjs", "application/javascript"}, {".json", "application/json"},
    {".map", "application/json"},   {".svg", "image/svg+xml"},
    {".png", "image/png"},          {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},        {".gif", "image/gif"},
    {".webp", "image/webp"},        {".avif", "image/avif"},
    {".ico", "image/x-icon"},       {".woff", "font/woff"},
    {".woff2", "font/woff2"},       {".ttf", "font/ttf"},
    {".otf", "font/otf"},           {".txt", "text/plain"},
    {".md", "text/markdown"},       {".xml", "text/xml"},
    {".pdf", "application/pdf"},    {".wasm", "application/wasm"},
};

std::string content_type(const fs::path& p) {
    std::string ext = utf8::to_lower(p.extension().string());
    auto it = CONTENT_TYPES.find(ext);
    if (it == CONTENT_TYPES.end()) return "application/octet-stream";
    std::string t = it->second;
    if (t.rfind("text/", 0) == 0 || t == "application/javascript" || t == "application/json")
        t += "; charset=utf-8";
    return t;
}

Answer send_file(const std::optional<fs::path>& path, bool cache = false, std::string policy = "") {
    std::error_code ec;
    if (!path || !fs::is_regular_file(*path, ec)) return error_page(404, "Not found");
    auto bytes = files::read_if(*path);
    if (!bytes) return error_page(404, "Not found");
    Answer a;
    a.type = content_type(*path);
    a.body = std::move(*bytes);
    a.cache = cache ? "public, max-age=300" : "no-store";
    a.policy = std::move(policy);
    return a;
}

// ---------------------------------------------------------------- start-up

std::optional<fs::path> STARTUP_PATH;
std::mutex STARTED;
bool started_flag = false;             // under STARTED
std::atomic<bool> startup_done{false};  // read without the lock

// ---------------------------------------------------------------- one request

struct Request {
    std::string method;
    std::string target;
    std::string host;
    std::string origin;
    bool has_origin = false;
    std::string fetch_site;
    bool has_fetch_site = false;
};

bool own_host(const Request& r) {
    std::string host(utf8::trim(r.host));
    std::string p = std::to_string(port());
    return host == "127.0.0.1:" + p || host == "localhost:" + p;
}

bool own_page(const Request& r) {
    if (!r.has_origin) return false;
    auto origins = own_origins();
    if (r.origin != origins[0] && r.origin != origins[1]) return false;
    if (r.has_fetch_site && r.fetch_site != "same-origin" && r.fetch_site != "none") return false;
    return true;
}

// The guard a route runs under: nothing, the workspace lock, or the scope of
// the window's project and document.
struct Guard {
    std::unique_lock<std::recursive_mutex> lock;
    std::optional<projects::Scope> scope;
};

void scope_of(Guard& g, std::string_view path, const json& fields) {
    if (NO_LOCK.count(path)) return;
    if (UNSCOPED.count(path)) {
        g.lock = std::unique_lock<std::recursive_mutex>(projects::LOCK);
        return;
    }
    auto text = [&](const char* key) -> std::string {
        if (!fields.is_object()) return "";
        auto it = fields.find(key);
        if (it == fields.end() || !it->is_string()) return "";
        return it->get<std::string>();
    };
    g.scope.emplace(text("_project"), text("_document"));
}

Answer refusal(const Conflict& c, bool with_extras) {
    json body = json::object();
    body["error"] = c.what();
    if (with_extras) {
        if (c.reason && !c.reason->empty()) body["reason"] = *c.reason;
        if (c.soft && *c.soft) body["soft"] = true;
    }
    return json_answer(body, 400);
}

Answer failure(const std::exception& e) {
    // A full disk is the writer's to mend, and the operation has left the
    // project as it was: a refusal with the one sentence that says so.
    if (auto full = files::out_of_space(e)) return json_answer(json{{"error", *full}, {"reason", "disk_full"}}, 400);
    return json_answer(json{{"error", type_name(e) + ": " + e.what()}}, 500);
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

Answer route_get(const std::string& path, const json& q) {
    if (path == "/") return send_file(static_dir() / "editor.html");
    if (path.rfind("/static/", 0) == 0) {
        if (has_nul(path)) return error_page(404, "Not found");
        return send_file(projects::resolve_inside(static_dir(), path.substr(8)));
    }
    if (path.rfind("/img/", 0) == 0) {
        if (!projects::has_project()) throw Conflict("Проект документации не открыт");
        if (has_nul(path)) return error_page(404, "Not found");
        // Images come from documents and Word files of other people: nothing in
        // them may run in the editor's origin.
        return send_file(projects::resolve_inside(projects::P.img(), path.substr(5)), true,
                         "sandbox; default-src 'none'; img-src 'self' data:; style-src 'unsafe-inline'");
    }
    if (path.rfind("/preview/", 0) == 0) {
        std::string rest = path.substr(9);
        auto slash = rest.find('/');
        std::string id = rest.substr(0, slash);
        std::string inner = slash == std::string::npos ? "" : rest.substr(slash + 1);
        if (!projects::slug_ok(id)) throw Conflict("Не указан документ для просмотра");
        if (!projects::has_project()) throw Conflict("Проект документации не открыт");
        auto project = projects::project();
        std::optional<projects::Document> doc;
        for (auto& d : project.documents())
            if (d.id == id) doc = d;
        if (!doc) throw Conflict("Документ не найден");
        if (inner.empty()) inner = "index.html";
        if (has_nul(inner)) return error_page(404, "Not found");
        return send_file(projects::resolve_inside(doc->out(), inner), false, "sandbox allow-scripts");
    }
    auto it = GET_ROUTES.find(path);
    if (it == GET_ROUTES.end()) return error_page(404, "Not found");
    return json_answer(it->second(q));
}

// Reads the body announced by the header into `body` when it is within
// `limit`; otherwise reads it in CHUNK pieces and throws them away. Returns
// false when the stream broke (the connection is then closed).
bool read_body(Stream& stream, boost::beast::flat_buffer& buffer,
               http::request_parser<http::buffer_body>& parser, std::uint64_t limit, bool& too_big,
               std::string& body) {
    std::uint64_t length = parser.content_length() ? *parser.content_length() : 0;
    too_big = length > limit;
    if (!too_big) body.reserve(length);
    // The head left the buffer barely larger than itself; without room,
    // every read of the body would take a few hundred bytes per system call.
    buffer.reserve(CHUNK);
    std::vector<char> piece(CHUNK);
    while (!parser.is_done()) {
        parser.get().body().data = piece.data();
        parser.get().body().size = piece.size();
        stream.deadline_in(READ_STALL);
        boost::system::error_code ec;
        http::read_some(stream, buffer, parser, ec);
        if (ec == http::error::need_buffer) ec = {};
        if (ec) return false;
        std::size_t got = piece.size() - parser.get().body().size;
        if (!too_big) body.append(piece.data(), got);
    }
    return true;
}

// The most containers open at once in a JSON text, counted as the parser
// counts them as far as the text is well formed (brackets inside strings
// are text).
int nesting(std::string_view text) {
    int depth = 0, most = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            most = std::max(most, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return most;
}

json parse_body(const std::string& body) {
    if (body.empty()) return json::object();
    // A body that cannot nest too deep is parsed without the per-value check,
    // which costs a page save a good share of its parsing time.
    if (nesting(body) <= MAX_JSON_DEPTH) return json::parse(body);
    json::parser_callback_t depth_check = [](int depth, json::parse_event_t, json&) {
        if (depth > MAX_JSON_DEPTH) throw Conflict("Слишком глубокая вложенность блоков");
        return true;
    };
    return json::parse(body, depth_check);
}

Answer handle(const Request& r, Stream& stream, boost::beast::flat_buffer& buffer,
              http::request_parser<http::buffer_body>& parser, bool& stream_ok) {
    stream_ok = true;
    const bool is_get = r.method == "GET";
    const bool is_post = r.method == "POST";
    if (!is_get && !is_post) {
        Answer a = error_page(501, "Unsupported method");
        a.close = true;
        return a;
    }
    if (!own_host(r)) {
        Answer a = json_answer(json{{"error", "Запрос пришёл по чужому адресу"}}, 403);
        a.close = !parser.is_done();
        return a;
    }
    ensure_started();
    if (is_get) {
        try {
            if (!parser.is_done()) {
                bool too_big = false;
                std::string ignored;
                if (!read_body(stream, buffer, parser, 0, too_big, ignored)) {
                    stream_ok = false;
                    return error_page(400, "Bad request");
                }
            }
            Target t = decode_target(r.target);
            json q = first_values(t);
            // Answers that depend on nothing but the window's project folder
            // are kept until something in that folder changes.
            std::optional<answers::Ticket> ticket;
            if (KEPT_ROUTES.count(t.path)) {
                auto it = q.find("_project");
                if (it != q.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
                    if (auto body = answers::find(r.target)) return json_body(std::move(*body));
                    ticket = answers::begin(r.target, it->get<std::string>());
                }
            }
            Answer a;
            {
                Guard g;
                scope_of(g, t.path, q);
                // GET routes only read: the settings are read from disk once per
                // request rather than at every path the route asks for.
                projects::ReadOnce once;
                a = route_get(t.path, q);
            }
            if (ticket && a.status == 200) answers::store(*ticket, a.body);
            return a;
        } catch (const Conflict& c) {
            return refusal(c, false);
        } catch (const std::exception& e) {
            return failure(e);
        }
    }
    if (!own_page(r)) {
        Answer a = json_answer(json{{"error", "Запрос пришёл с чужой страницы, редактор его не выполнил"}}, 403);
        a.close = !parser.is_done();
        return a;
    }
    try {
        std::string raw = r.target.substr(0, r.target.find('?'));
        std::string path = decode_target(raw).path;
        auto limit_it = BODY_LIMITS.find(path);
        std::uint64_t limit = limit_it == BODY_LIMITS.end() ? MAX_BODY : limit_it->second.limit;
        bool too_big = false;
        std::string body;
        if (!parser.is_done() && !read_body(stream, buffer, parser, limit, too_big, body)) {
            stream_ok = false;
            return error_page(400, "Bad request");
        }
        if (too_big) throw Conflict(limit_it == BODY_LIMITS.end() ? PAGE_TOO_BIG : limit_it->second.too_big);
        json fields = parse_body(body);
        auto route = POST_ROUTES.find(path);
        if (route == POST_ROUTES.end()) return error_page(404, "Not found");
        // Whatever an operation changed, kept answers are not trusted after it,
        // even where the change is in memory only or the operation failed midway.
        struct Forget {
            ~Forget() { answers::forget(); }
        } forget;
        Guard g;
        scope_of(g, path, fields);
        return json_answer(route->second(fields));
    } catch (const Conflict& c) {
        return refusal(c, true);
    } catch (const std::exception& e) {
        return failure(e);
    }
}

bool write_answer(Stream& stream, const Answer& a, bool keep_alive, unsigned version) {
    http::response<http::string_body> res;
    res.version(version);
    res.result(a.status);
    if (!a.reason.empty()) res.reason(a.reason);
    res.set(http::field::server, std::string(APP_NAME) + "/" + editor::version());
    res.set(http::field::content_type, a.type);
    res.set(http::field::cache_control, a.cache);
    res.set("X-Content-Type-Options", "nosniff");
    res.set("X-Frame-Options", "SAMEORIGIN");
    res.set("Content-Security-Policy",
            a.policy.empty() ? std::string(FRAME_POLICY) : a.policy + "; " + FRAME_POLICY);
    res.body() = a.body;
    res.keep_alive(keep_alive);
    res.prepare_payload();
    boost::system::error_code ec;
    http::write(stream, res, ec);
    return !ec;
}

std::atomic<int> connections{0};

void serve_connection(int fd) {
    Stream stream(fd);
    boost::beast::flat_buffer buffer;
    for (;;) {
        if (buffer.size() == 0 && !stream.readable_within(IDLE_TIME)) break;
        http::request_parser<http::buffer_body> parser;
        parser.header_limit(MAX_HEADER);
        // Bodies are limited per route after the head is read, not by the parser.
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        stream.deadline_in(HEADER_TIME);
        boost::system::error_code ec;
        http::read_header(stream, buffer, parser, ec);
        if (ec == http::error::end_of_stream || ec == boost::asio::error::eof ||
            ec == boost::asio::error::timed_out)
            break;
        if (ec) {
            Answer a = ec == http::error::header_limit ? error_page(431, "Request header too large")
                                                        : error_page(400, "Bad request");
            log_line("code " + std::to_string(a.status) + ", message " + a.reason);
            write_answer(stream, a, false, 11);
            break;
        }
        auto& req = parser.get();
        Request r;
        r.method = std::string(req.method_string());
        r.target = std::string(req.target());
        r.host = std::string(req[http::field::host]);
        if (auto it = req.find(http::field::origin); it != req.end()) {
            r.has_origin = true;
            r.origin = std::string(it->value());
        }
        if (auto it = req.find("Sec-Fetch-Site"); it != req.end()) {
            r.has_fetch_site = true;
            r.fetch_site = std::string(it->value());
        }
        const unsigned version = req.version();
        bool keep_alive = req.keep_alive();
        Answer a;
        bool stream_ok = true;
        if (parser.chunked()) {
            // Bodies are limited by their announced length; a body without one
            // cannot be bounded before it is read.
            a = error_page(411, "Length required");
            a.close = true;
        } else {
            a = handle(r, stream, buffer, parser, stream_ok);
        }
        if (a.close || !stream_ok) keep_alive = false;
        std::string line = "\"" + printable(r.method + " " + r.target) + " HTTP/" +
                           std::to_string(version / 10) + "." + std::to_string(version % 10) + "\" " +
                           std::to_string(a.status) + " " + std::to_string(a.body.size());
        if (!a.reason.empty()) log_line("code " + std::to_string(a.status) + ", message " + a.reason);
        if (line.find("GET /api/") == std::string::npos) log_line(line);
        if (!write_answer(stream, a, keep_alive, version) || !keep_alive) break;
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

void refuse_connection(int fd) {
    static const char busy[] =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)::send(fd, busy, sizeof busy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
}

// ---------------------------------------------------------------- processes


// Only where a graphical session exists; a server started over SSH or by a
// test has no browser to show.
void open_browser() {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return;
#ifdef __APPLE__
    process::spawn_detached({"open", url()});
#else
    process::spawn_detached({"xdg-open", url()});
#endif
}

Server* RUNNING = nullptr;
volatile std::sig_atomic_t interrupted = 0;

void on_signal(int) {
    interrupted = 1;
    if (RUNNING) RUNNING->stop();
}

}  // namespace

// ---------------------------------------------------------------- public

std::string percent_decode(std::string_view s, bool plus_as_space) {
    std::string bytes;
    bytes.reserve(s.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            bytes += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else if (c == '+' && plus_as_space) {
            bytes += ' ';
        } else {
            bytes += c;
        }
    }
    return utf8::is_valid(bytes) ? bytes : utf8::sanitize(bytes);
}

Target decode_target(std::string_view raw) {
    std::string text;
    if (utf8::is_valid(raw)) {
        text = raw;
    } else {
        for (unsigned char c : raw) utf8::append(text, c);
    }
    Target t;
    auto q = text.find('?');
    t.path = percent_decode(std::string_view(text).substr(0, q), false);
    if (q == std::string::npos) return t;
    std::string_view query = std::string_view(text).substr(q + 1);
    // A fragment never reaches a server from a browser; if one does, it is
    // not part of the query.
    query = query.substr(0, query.find('#'));
    std::size_t start = 0;
    while (start <= query.size()) {
        auto amp = query.find_first_of("&;", start);
        std::string_view pair = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        auto eq = pair.find('=');
        if (eq != std::string_view::npos && eq + 1 < pair.size()) {
            std::string key = percent_decode(pair.substr(0, eq), true);
            std::string value = percent_decode(pair.substr(eq + 1), true);
            auto it = std::find_if(t.query.begin(), t.query.end(), [&](const auto& kv) { return kv.first == key; });
            if (it == t.query.end())
                t.query.push_back({key, {value}});
            else
                it->second.push_back(value);
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return t;
}

json first_values(const Target& t) {
    json q = json::object();
    for (const auto& [key, values] : t.query) q[key] = values.front();
    return q;
}

Server::~Server() {
    if (fd_ >= 0) ::close(fd_);
}

void Server::stop() {
    // shutdown() wakes a thread blocked in accept() and is async-signal-safe.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void Server::serve_forever() {
    for (;;) {
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE ||
                errno == ENOBUFS || errno == ENOMEM) {
                if (interrupted) return;
                if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(100ms);
                continue;
            }
            return;  // the socket was shut down: stop serving
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (connections.fetch_add(1) >= MAX_CONNECTIONS) {
            connections.fetch_sub(1);
            refuse_connection(fd);
            continue;
        }
        try {
            std::thread([fd] {
                serve_connection(fd);
                connections.fetch_sub(1);
            }).detach();
        } catch (const std::system_error&) {
            connections.fetch_sub(1);
            refuse_connection(fd);
        }
    }
}

std::unique_ptr<Server> serve_on_port(double wait) {
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
    for (;;) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) throw std::system_error(errno, std::system_category(), "socket");
        int one = 1;
        // A copy that just ended leaves its connections in TIME_WAIT; they must
        // not keep the next copy from its port.
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 128) == 0)
            return std::make_unique<Server>(fd);
        int err = errno;
        ::close(fd);
        if (err == EADDRINUSE && Clock::now() < deadline) {
            std::this_thread::sleep_for(250ms);
            continue;
        }
        throw std::system_error(err, std::system_category(), "bind");
    }
}

std::unique_ptr<Server> prepare(const std::optional<std::vector<std::string>>& args) {
    std::optional<fs::path> explicit_path;
    if (args && !args->empty() && !(*args)[0].empty() && (*args)[0][0] != '-')
        explicit_path = fs::path((*args)[0]);
    std::error_code ec;
    if (!fs::is_directory(static_dir(), ec))
        throw CannotStart("Повреждена установка: не найдена папка " + files::str(static_dir()));
    STARTUP_PATH = explicit_path;
    try {
        return serve_on_port();
    } catch (const std::system_error& e) {
        if (e.code().value() == EADDRINUSE)
            throw CannotStart(std::string(APP_NAME) + " уже запущен в другом окне.\nОткройте его или адрес " + url() +
                              " во вкладке браузера.\nЕсли прежнего окна нет, закройте программу и запустите заново.");
        throw CannotStart("Не удалось запустить: " + std::string(std::strerror(e.code().value())));
    }
}

std::optional<projects::Project> pick_startup_project(const std::optional<fs::path>& explicit_path) {
    std::vector<fs::path> candidates;
    if (explicit_path) {
        candidates.push_back(*explicit_path);
    } else {
        for (const auto& r : projects::recent_projects())
            if (r.contains("path") && r["path"].is_string()) candidates.push_back(fs::path(r["path"].get<std::string>()));
    }
    std::error_code ec;
    candidates.push_back(fs::current_path(ec));
    for (const auto& c : candidates) {
        try {
            auto p = projects::Project::load(c);
            if (p.is_ready()) return p;
        } catch (const std::exception&) {
            // A folder that has gone or cannot be read is simply not a candidate.
        }
    }
    return std::nullopt;
}

void ensure_started() {
    if (startup_done.load(std::memory_order_acquire)) return;
    // Later requests wait here until the work is done, so the first answers
    // already see the start-up project.
    std::lock_guard<std::mutex> g(STARTED);
    if (started_flag) return;
    started_flag = true;
    // Each step on its own: a failing one is reported and the rest still run,
    // and the request that triggered them is answered as usual.
    run_update_startup();
    try {
        auto project = pick_startup_project(STARTUP_PATH);
        if (project) {
            std::lock_guard<std::recursive_mutex> lock(projects::LOCK);
            try {
                projects::open_project(project->root);
            } catch (const Conflict&) {
            }
        }
    } catch (const std::exception& e) {
        log_line("! не удалось открыть проект при запуске: " + std::string(e.what()));
    }
    startup_done.store(true, std::memory_order_release);
}

int main(const std::optional<std::vector<std::string>>& args) {
    std::unique_ptr<Server> server;
    try {
        server = prepare(args);
    } catch (const CannotStart& e) {
        std::string text = "\n";
        std::string msg = e.what();
        std::size_t start = 0;
        while (start <= msg.size()) {
            auto nl = msg.find('\n', start);
            text += "  " + msg.substr(start, nl == std::string::npos ? std::string::npos : nl - start) + "\n";
            if (nl == std::string::npos) break;
            start = nl + 1;
        }
        text += "\n";
        std::fwrite(text.data(), 1, text.size(), stderr);
        return 1;
    }
    std::string banner = "\n  " + std::string(APP_NAME) + " " + version() + "\n  Открыт по адресу " + url() +
                         "\n  Чтобы закрыть, нажмите Ctrl+C или просто закройте это окно.\n\n";
    std::fwrite(banner.data(), 1, banner.size(), stdout);
    std::fflush(stdout);

    RUNNING = server.get();
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    std::thread([] {
        std::this_thread::sleep_for(700ms);
        open_browser();
    }).detach();

    server->serve_forever();

    // An operation that is writing files finishes before the program ends:
    // taking the workspace lock waits for it and keeps any other from starting.
    auto until = Clock::now() + STOP_WAIT;
    while (!projects::LOCK.try_lock() && Clock::now() < until) std::this_thread::sleep_for(20ms);
    std::string bye = "\n  Редактор остановлен.\n";
    std::fwrite(bye.data(), 1, bye.size(), stdout);
    std::fflush(nullptr);
    // Request threads may still be blocked on the lock; ending here keeps
    // them from running into objects that are being destroyed.
    std::_Exit(0);
}

}  // namespace velkin::editor
