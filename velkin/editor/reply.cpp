// The shapes of the editor's answers: JSON, the server's own error page, and
// a file with its content type. How an answer goes out on the wire is
// server.cpp's.
#include <map>
#include <system_error>

#include "velkin/editor/serving.h"
#include "velkin/util/files.h"
#include "velkin/util/utf8.h"

namespace velkin::editor {

namespace {

// Keys are lower case and keep their dot, the form content_type looks them up in; a key written
// ".PNG" would never match.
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

// Only the last extension counts, in any letter case: "app.min.JS" is looked up as ".js". A name
// without an extension gives an empty key, finds no row and goes out as application/octet-stream.
std::string content_type(const fs::path& p) {
    std::string ext = utf8::to_lower(p.extension().string());
    auto it = CONTENT_TYPES.find(ext);
    if (it == CONTENT_TYPES.end()) return "application/octet-stream";
    std::string t = it->second;
    // SVG is listed as image/svg+xml, so it passes this test by and gets no charset, as do fonts
    // and images.
    if (t.rfind("text/", 0) == 0 || t == "application/javascript" || t == "application/json")
        t += "; charset=utf-8";
    return t;
}

}  // namespace

Answer json_answer(const json& value, unsigned status) {
    Answer a;
    a.status = status;
    a.type = "application/json; charset=utf-8";
    // With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the library's
    // default handler would throw instead. The -1 keeps the output on one line, and false leaves
    // Cyrillic unescaped.
    a.body = value.dump(-1, ' ', false, json::error_handler_t::replace);
    return a;
}

// Takes JSON that is already serialized and does not parse or check it, so the caller answers for
// its validity.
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
    // Moved only now, because the body above still had to copy the text.
    a.reason = std::move(reason);
    return a;
}

// An empty path, a folder and a missing file all end in the same 404, so callers can pass the
// result of resolve_inside straight in.
Answer send_file(const std::optional<fs::path>& path, bool cache, std::string policy) {
    std::error_code ec;
    if (!path || !fs::is_regular_file(*path, ec)) return error_page(404, "Not found");
    auto bytes = files::read_if(*path);
    // The file can vanish or become unreadable after the check above.
    if (!bytes) return error_page(404, "Not found");
    Answer a;
    a.type = content_type(*path);
    a.body = std::move(*bytes);
    a.cache = cache ? "public, max-age=300" : "no-store";
    a.policy = std::move(policy);
    return a;
}

}  // namespace velkin::editor
