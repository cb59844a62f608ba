// One request from its head to its answer: Host and Origin vetted, the body
// read within its route's limit, the route run under its guard, and the one
// place where a failure becomes an answer. The workspace LOCK is taken only
// once the request is read whole: a slow client never holds up the writer.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "velkin/editor/answers.h"
#include "velkin/editor/editor.h"
#include "velkin/editor/request.h"
#include "velkin/editor/server.h"
#include "velkin/editor/serving.h"
#include "velkin/editor/target.h"
#include "velkin/projects/kept_pages.h"
#include "velkin/projects/workspace.h"
#include "velkin/util/conflict.h"
#include "velkin/util/exceptions.h"
#include "velkin/util/files.h"
#include "velkin/util/json_io.h"
#include "velkin/util/utf8.h"

namespace velkin::editor {

namespace {

using namespace std::chrono_literals;

// Piece size for draining an oversized body.
constexpr std::size_t CHUNK = 65536;
// A body must keep moving: no read of it may wait longer than this.
constexpr auto READ_STALL = 15s;
constexpr const char* NOT_UTF8 = "В запросе испорченный текст: он не в кодировке UTF-8";

// ---------------------------------------------------------------- vetting

bool own_host(const Head& r) {
    std::string host(utf8::trim(r.host));
    std::string p = std::to_string(port());
    return host == "127.0.0.1:" + p || host == "localhost:" + p;
}

bool own_page(const Head& r) {
    if (!r.has_origin) return false;
    auto origins = own_origins();
    if (r.origin != origins[0] && r.origin != origins[1]) return false;
    if (r.has_fetch_site && r.fetch_site != "same-origin" && r.fetch_site != "none") return false;
    return true;
}

// ---------------------------------------------------------------- the body

// Reads the body announced by the head into `body` when it is within `limit`;
// otherwise reads it in CHUNK pieces and throws them away. Returns false when
// the stream broke (the connection is then closed).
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

// The code unit of "\uXXXX" at `i`, or -1 when none starts there.
int escaped_unit(std::string_view text, std::size_t i) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    int unit = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        char c = text[k];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return -1;
        unit = unit * 16 + d;
    }
    return unit;
}

// True when an escape names half of a surrogate pair without the other half
// ("\ud800"): no UTF-8 text holds such a character.
bool lone_surrogate(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') continue;
        int unit = escaped_unit(text, i);
        if (unit < 0) {
            ++i;  // an escaped character of its own, perhaps a backslash
            continue;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) return true;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            int low = escaped_unit(text, i + 6);
            if (low < 0xDC00 || low > 0xDFFF) return true;
            i += 6;
        }
        i += 5;
    }
    return false;
}

json parse_body(const std::string& body) {
    if (body.empty()) return json::object();
    try {
        return parse_json_or_throw(body);
    } catch (const JsonTooDeep&) {
        throw Conflict("Слишком глубокая вложенность блоков");
    } catch (const json::parse_error&) {
        // Broken text is the writer's to hear about in a sentence, not in the
        // JSON library's byte offsets; other malformed JSON stays a failure.
        if (!utf8::is_valid(body) || lone_surrogate(body)) throw Conflict(NOT_UTF8);
        throw;
    }
}

// ---------------------------------------------------------------- guard and answers

// The guard a route runs under, held while the route runs.
struct Held {
    std::unique_lock<std::recursive_mutex> lock;
    std::optional<projects::Scope> scope;
};

void scope_of(Held& held, Guard guard, const json& fields) {
    switch (guard) {
        case Guard::none:
            return;
        case Guard::lock:
            held.lock = std::unique_lock<std::recursive_mutex>(projects::LOCK);
            return;
        case Guard::scope:
            held.scope.emplace(request::text(fields, "_project"), request::text(fields, "_document"));
            return;
    }
}

Answer refusal(const Conflict& c, bool with_extras) {
    return json_answer(with_extras ? refusal_body(c) : json{{"error", c.what()}}, 400);
}

Answer failure(const std::exception& e) {
    // A full disk is the writer's to mend, and the operation has left the
    // project as it was: a refusal with the one sentence that says so.
    if (auto full = files::out_of_space(e)) return json_answer(json{{"error", *full}, {"reason", "disk_full"}}, 400);
    return json_answer(json{{"error", type_name(e) + ": " + e.what()}}, 500);
}

Answer route_get(const Head& r, const Target& t, const Route* route) {
    if (!route) return error_page(404, "Not found");
    json q = first_values(t);
    // Answers that depend on nothing but the window's project folder are kept
    // until something in that folder changes.
    std::optional<answers::Ticket> ticket;
    bool keep = false;
    if (route->kept) {
        auto it = q.find("_project");
        if (it != q.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
            if (auto body = answers::find(r.target)) return json_body(std::move(*body));
            keep = true;
        }
    }
    Answer a;
    {
        Held held;
        scope_of(held, route->guard, q);
        // GET routes only read: the settings are read from disk once per
        // request rather than at every path the route asks for. A route
        // without a guard reads no settings and must not wait for the
        // workspace lock, which ReadOnce takes.
        std::optional<projects::ReadOnce> once;
        if (route->guard != Guard::none) once.emplace();
        // Only a project the scope accepted is watched, and before its answer
        // is read, so that a change meanwhile is seen.
        if (keep || (route->watched && projects::has_project()))
            ticket = answers::begin(r.target, projects::project());
        // A project watched exactly is read through its kept page files.
        std::optional<projects::kept::Trust> trust;
        if (ticket && ticket->keep) trust.emplace(projects::project().root);
        a = route->file   ? route->file(t.path.substr(route->path.size()))
            : route->text ? json_body(route->text(q))
                          : json_answer(route->op(q));
    }
    if (keep && ticket && a.status == 200) answers::store(*ticket, a.body);
    return a;
}

Answer route_post(const json& fields, const Route* route) {
    if (!route) return error_page(404, "Not found");
    // Whatever an operation changed, kept answers are not trusted after it,
    // even where the change is in memory only or the operation failed midway.
    struct Forget {
        ~Forget() { answers::forget(); }
    } forget;
    Held held;
    scope_of(held, route->guard, fields);
    return json_answer(route->op(fields));
}

}  // namespace

Answer handle(const Head& r, Stream& stream, boost::beast::flat_buffer& buffer,
              http::request_parser<http::buffer_body>& parser, bool& stream_ok) {
    stream_ok = true;
    const bool is_get = r.method == "GET";
    if (!is_get && r.method != "POST") {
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
    if (!is_get && !own_page(r)) {
        Answer a = json_answer(json{{"error", "Запрос пришёл с чужой страницы, редактор его не выполнил"}}, 403);
        a.close = !parser.is_done();
        return a;
    }
    try {
        // A POST ignores its query.
        std::string_view raw = r.target;
        Target t = decode_target(is_get ? raw : raw.substr(0, raw.find('?')));
        const Route* route = find_route(is_get ? Method::get : Method::post, t.path);
        // The limit is the route's, chosen before the body is read: an
        // oversized body is refused even on a route that does not exist. A
        // GET's body is read and thrown away.
        Limit limit = is_get ? Limit{0, nullptr} : route ? route->limit : PAGE_LIMIT;
        bool too_big = false;
        std::string body;
        if (!parser.is_done() && !read_body(stream, buffer, parser, limit.bytes, too_big, body)) {
            stream_ok = false;
            return error_page(400, "Bad request");
        }
        stream.working(true);
        if (is_get) return route_get(r, t, route);
        if (too_big) throw Conflict(limit.too_big);
        return route_post(parse_body(body), route);
    } catch (const Conflict& c) {
        // Only a POST refusal carries the update subsystem's reason and mark.
        return refusal(c, !is_get);
    } catch (const std::exception& e) {
        return failure(e);
    }
}

}  // namespace velkin::editor
