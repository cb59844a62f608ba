// What the pieces of the editor's HTTP server share and nothing else uses: the
// shape of an answer, the head of a request as vetting needs it, and the row
// of the one route table (routes.cpp) that dispatch (dispatch.cpp) follows.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velkin/editor/server_stream.h"
#include "velkin/util/json_io.h"

namespace velkin::editor {

namespace fs = std::filesystem;
namespace http = boost::beast::http;

// ---------------------------------------------------------------- answers (reply.cpp)

struct Answer {
    unsigned status = 200;
    std::string reason;  // only for error pages
    std::string type;
    std::string body;
    std::string cache = "no-store";
    std::string policy;  // Content-Security-Policy beyond the default
    bool close = false;
};

Answer json_answer(const json& value, unsigned status = 200);
// A JSON body already serialised (a kept answer).
Answer json_body(std::string body);
// The server's own HTML error page; `reason` also goes on the status line.
Answer error_page(unsigned status, std::string reason);
// The file at `path`, or the 404 page when it is absent or no regular file.
// `cache`: the browser may keep it 300 seconds; `policy` is added to the
// Content-Security-Policy.
Answer send_file(const std::optional<fs::path>& path, bool cache = false, std::string policy = "");

// "{document id}/{section}/{slug}.html" rendered from the page file as the
// site shows it, "{document id}/assets/{name}" and "{document id}/img/{name}"
// (ops_preview.cpp): the addresses a preview's page asks for.
Answer live_file(const std::string& rest);

// ---------------------------------------------------------------- the route table (routes.cpp)

enum class Method { get, post };

// What a route runs under.
enum class Guard {
    // Nothing: the update routes. Checking and downloading take minutes on a
    // slow network and must not freeze the editing of pages; progress and
    // cancel must answer at once.
    none,
    // The workspace lock alone, for the whole request: routes that act on
    // the program's open project or on none (open, create, program settings).
    lock,
    // The lock and the window's own project and document (`_project`,
    // `_document` of the query or the body), put back afterwards.
    scope,
};

// How much body a POST route reads, and what the writer is told beyond it.
struct Limit {
    std::uint64_t bytes;
    const char* too_big;
};

using JsonOp = json (*)(const json&);
// A JSON route whose answer is made as text already (too large to build as
// a JSON value first).
using TextOp = std::string (*)(const json&);
// A file route: the part of the path after the route's own.
using FileOp = Answer (*)(const std::string& rest);

struct Route {
    Method method;
    std::string_view path;
    bool prefix;      // the path begins with `path` (file routes), or is it
    JsonOp op;        // a JSON route, or
    FileOp file;      // a file route
    Guard guard;
    Limit limit;      // POST only; a GET's body is read and thrown away
    bool kept;        // GET only: the answer depends on nothing but the
                      // project's files and is kept (answers.h)
    TextOp text = nullptr;  // in place of `op`
    // GET only: the answer also depends on more than the project's files and
    // is never kept, but it reads the project's files through what is kept
    // of them (projects/kept_pages.h).
    bool watched = false;
};

// The body limit of POST routes that carry no file, and of unknown routes.
extern const Limit PAGE_LIMIT;

// The route for a request, or nullptr when the editor has none.
const Route* find_route(Method method, std::string_view path);

// ---------------------------------------------------------------- one request (dispatch.cpp)

// The head of a request, as far as vetting and the log need it.
struct Head {
    std::string method;
    std::string target;
    std::string host;
    std::string origin;
    bool has_origin = false;
    std::string fetch_site;
    bool has_fetch_site = false;
};

// Vets the request, reads its body within its route's limit, runs the route
// under its guard and gives the answer; every failure becomes an answer here.
// Sets `stream_ok` false when the stream broke (the connection is then
// closed). The stream is marked working once the request is read whole.
Answer handle(const Head& head, Stream& stream, boost::beast::flat_buffer& buffer,
              http::request_parser<http::buffer_body>& parser, bool& stream_ok);

// ---------------------------------------------------------------- the log (server.cpp)

// "  {line}" on the error stream, whole even when threads write at once.
void log_line(const std::string& line);

}  // namespace velkin::editor
