// The editor's connections: the accept loop, one thread per connection, each
// request head read within its deadline and handed to dispatch, the answer
// written and logged, the connection kept alive or closed. What a request
// means is dispatch.cpp's and routes.cpp's; the sockets are server_stream's.
#include "velkin/editor/server.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdio>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "velkin/editor/editor.h"
#include "velkin/editor/server_stream.h"
#include "velkin/editor/serving.h"

namespace velkin::editor {

namespace {

using namespace std::chrono_literals;

// A browser's request head is well under 2 KiB; 8 KiB leaves room for long
// queries and cookies of other local tools without letting a client grow it.
constexpr std::size_t MAX_HEADER = 8192;
// A browser writes a request head in one piece, as soon as it has connected
// or reuses a kept-alive connection. The head must be there this long after
// a new connection is made or after the first byte of a later request: more
// time only serves a client that trickles it to hold a thread.
constexpr auto HEAD_TIME = 5s;
// A kept-alive connection may wait this long for its next request; sooner
// when its slot is needed for a new connection.
constexpr auto IDLE_TIME = 60s;

// Nothing the editor answers may be shown inside another site's frame: a
// framed editor would send its POSTs with its own origin.
constexpr const char* FRAME_POLICY = "frame-ancestors 'self'";

std::mutex LOG_MUTEX;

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

void serve_connection(int fd, Slot slot) {
    Stream stream(fd, slot);
    boost::beast::flat_buffer buffer;
    // The first request's head is due within HEAD_TIME of the connection;
    // later ones within HEAD_TIME of their first byte.
    stream.deadline_in(HEAD_TIME);
    for (bool first = true;; first = false) {
        if (!first) {
            if (buffer.size() == 0 && !stream.readable_within(IDLE_TIME)) break;
            stream.deadline_in(HEAD_TIME);
        }
        http::request_parser<http::buffer_body> parser;
        parser.header_limit(MAX_HEADER);
        // Bodies are limited per route after the head is read, not by the parser.
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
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
        Head r;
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
        bool written = write_answer(stream, a, keep_alive, version);
        stream.working(false);
        if (!written || !keep_alive) break;
    }
}

}  // namespace

void log_line(const std::string& line) {
    std::string s = "  " + line + "\n";
    std::lock_guard<std::mutex> g(LOG_MUTEX);
    std::fwrite(s.data(), 1, s.size(), stderr);
}

Server::~Server() { close_socket(fd_.exchange(-1)); }

void Server::stop() {
    int fd = fd_.load();
    if (fd >= 0 && stop_listening(fd)) fd_.compare_exchange_strong(fd, -1);
}

void Server::serve_forever() {
    for (;;) {
        int listener = fd_.load();
        if (listener < 0) return;
        int fd = accept_connection(listener);
        if (fd < 0) return;
        Slot slot;
        if (!take_slot(fd, slot)) {
            refuse_connection(fd);
            continue;
        }
        try {
            std::thread([fd, slot] { serve_connection(fd, slot); }).detach();
        } catch (const std::system_error&) {
            release_slot(slot);
            refuse_connection(fd);
        }
    }
}

}  // namespace velkin::editor
