// The editor as its front end and hostile clients meet it: the real program on
// a loopback port, spoken to byte for byte over HTTP.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "tests/support/editor.h"
#include "tests/support/project.h"
#include "velkin/blocks/blocks.h"
#include "velkin/util/files.h"

namespace velkin::testing {
namespace {

using ojson = nlohmann::ordered_json;

const std::string PAGE_TOO_BIG = "Страница слишком велика, чтобы её сохранить";
const std::string IMPORT_TOO_BIG = "Документ больше 64 МБ — такой в окно не передать";
const std::string FOREIGN_HOST = "Запрос пришёл по чужому адресу";
const std::string FOREIGN_PAGE = "Запрос пришёл с чужой страницы, редактор его не выполнил";

void write_file(const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}
std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// ---------------------------------------------------------------- vetting

// Only the editor's own two host names with its port reach any route.
TEST(EditorHttp, HostHeaderDecidesBeforeAnyRoute) {
    Editor ed;
    ASSERT_TRUE(ed.ready()) << ed.err();
    std::string p = std::to_string(ed.port());
    struct Case {
        std::vector<std::string> headers;
        int status;
    } cases[] = {
        {{"Host: 127.0.0.1:" + p}, 200},
        {{"Host: localhost:" + p}, 200},
        {{"Host:  localhost:" + p + "  "}, 200},
        {{"Host: 127.0.0.1"}, 403},
        {{"Host: LOCALHOST:" + p}, 403},
        {{"Host: evil.example:" + p}, 403},
        {{"Host: 127.0.0.1:" + std::to_string(ed.port() + 1)}, 403},
        {{}, 403},
    };
    for (const auto& c : cases) {
        Client cl(ed.port());
        Reply r = cl.request("GET", "/api/status", "", c.headers, false);
        std::string shown = c.headers.empty() ? "(none)" : c.headers[0];
        EXPECT_EQ(r.status, c.status) << shown;
        if (c.status == 403) {
            EXPECT_EQ(r.json()["error"], FOREIGN_HOST) << shown;
        }
    }
}

// A POST must come from the editor's own page.
TEST(EditorHttp, OriginAndFetchSiteGuardPosts) {
    Editor ed;
    ASSERT_TRUE(ed.ready());
    std::string p = std::to_string(ed.port());
    struct Case {
        std::vector<std::string> headers;
        int status;
    } cases[] = {
        {{"Origin: http://127.0.0.1:" + p}, 200},
        {{"Origin: http://localhost:" + p}, 200},
        {{"Origin: http://localhost:" + p, "Sec-Fetch-Site: same-origin"}, 200},
        {{"Origin: http://localhost:" + p, "Sec-Fetch-Site: none"}, 200},
        {{}, 403},
        {{"Origin: null"}, 403},
        {{"Origin: http://evil.example"}, 403},
        {{"Origin: http://localhost:" + p + "/"}, 403},
        {{"Origin: http://localhost:" + p, "Sec-Fetch-Site: cross-site"}, 403},
        {{"Origin: http://localhost:" + p, "Sec-Fetch-Site: same-site"}, 403},
    };
    for (const auto& c : cases) {
        Client cl(ed.port());
        std::vector<std::string> h = {"Host: localhost:" + p};
        h.insert(h.end(), c.headers.begin(), c.headers.end());
        Reply r = cl.request("POST", "/api/app/settings", "{}", h, false);
        std::string shown;
        for (auto& x : c.headers) shown += x + "; ";
        EXPECT_EQ(r.status, c.status) << shown << r.body;
        if (c.status == 403) {
            EXPECT_EQ(r.json()["error"], FOREIGN_PAGE) << shown;
        }
    }
}

// Bodies are limited by route before they are parsed, drained when too big,
// and the connection stays usable afterwards.
TEST(EditorHttp, BodyLimitsArePerRouteAndDrained) {
    Editor ed;
    ASSERT_TRUE(ed.ready());
    Client cl(ed.port());
    std::string big(8388609, 'x');
    Reply r = cl.request("POST", "/api/page/save", big);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], PAGE_TOO_BIG);
    // Same connection: the drained body did not leak into the next request.
    r = cl.get("/api/status");
    EXPECT_EQ(r.status, 200) << r.body;

    r = cl.request("POST", "/api/no/such/route", big);
    EXPECT_EQ(r.status, 400) << "an oversized body is refused before the route is looked up";
    EXPECT_EQ(r.json()["error"], PAGE_TOO_BIG);

    // The import route takes the same body: the limit is not the page's.
    r = cl.request("POST", "/api/import/docx", big);
    EXPECT_NE(r.body.find("error"), std::string::npos);
    EXPECT_EQ(r.body.find(PAGE_TOO_BIG), std::string::npos) << r.body;
    std::string huge(67108865, 'x');
    r = cl.request("POST", "/api/import/docx", huge);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], IMPORT_TOO_BIG);

    // No body at all reaches the operation as an empty map: reorder then
    // lacks its required field (500), which proves it ran.
    r = cl.request("POST", "/api/section/reorder", "");
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_NE(r.json()["error"].get<std::string>().find("ids"), std::string::npos) << r.body;
    r = cl.request("POST", "/api/app/settings", "");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(r.json()["settings"].is_object());
}

// Malformed input is answered, never crashes the server, and never holds a
// thread or the workspace.
TEST(EditorHttp, HostileClientsAreAnsweredAndBounded) {
    Editor ed;
    ASSERT_TRUE(ed.ready());
    std::string p = std::to_string(ed.port());
    struct Case {
        const char* what;
        std::string bytes;
        int status;
    } cases[] = {
        {"garbage request line", "HELLO\r\n\r\n", 400},
        {"bad header", "GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", 400},
        {"non-numeric length", "POST /api/app/settings HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nContent-Length: x\r\n\r\n", 400},
        {"negative length", "POST /api/app/settings HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nContent-Length: -1\r\n\r\n", 400},
        {"head over 8 KiB", "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nX-Pad: " + std::string(9000, 'a') + "\r\n\r\n", 431},
        {"chunked body", "POST /api/app/settings HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nOrigin: http://127.0.0.1:" + p +
                             "\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 411},
        {"malformed JSON", "POST /api/app/settings HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nOrigin: http://127.0.0.1:" + p +
                               "\r\nContent-Length: 5\r\n\r\n{\"a\":", 500},
        {"JSON nested without end", "POST /api/page/save HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nOrigin: http://127.0.0.1:" + p +
                                        "\r\nContent-Length: 200000\r\n\r\n" + std::string(200000, '['), 400},
        // An escaped quote does not end a string: the brackets after it nest.
        {"JSON nested after an escaped quote", "POST /api/page/save HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nOrigin: http://127.0.0.1:" + p +
                                                   "\r\nContent-Length: 316\r\n\r\n{\"a\":\"x\\\"[\",\"b\":" + std::string(300, '['), 400},
    };
    for (const auto& c : cases) {
        Client cl(ed.port());
        ASSERT_TRUE(cl.send_raw(c.bytes)) << c.what;
        Reply r = cl.read_reply();
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    }
    for (const char* m : {"PUT", "HEAD", "DELETE", "OPTIONS", "PATCH"}) {
        Client cl(ed.port());
        Reply r = cl.request(m, "/", "");
        EXPECT_EQ(r.status, 501) << m;
    }
    // A client that never finishes its head holds neither the lock nor the
    // others: a full request on another connection is answered at once.
    Client slow(ed.port());
    slow.send_raw("POST /api/app/settings HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n");
    Client body_slow(ed.port());
    body_slow.send_raw("POST /api/app/settings HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nOrigin: http://127.0.0.1:" + p +
                       "\r\nContent-Length: 100\r\n\r\n{");
    Client quick(ed.port());
    Reply r = quick.post("/api/app/settings", ojson::object());
    EXPECT_EQ(r.status, 200);
    // Connections beyond the cap take the places of those that have waited
    // longest for a request: none is turned away while the others only wait,
    // and the server recovers once they are gone.
    std::vector<std::unique_ptr<Client>> idle;
    int refused = 0;
    for (int i = 0; i < 80; ++i) {
        idle.push_back(std::make_unique<Client>(ed.port()));
        idle.back()->send_raw("G");
    }
    for (auto& c : idle) {
        Reply x = c->read_reply(300);
        if (x.status == 503) ++refused;
    }
    EXPECT_EQ(refused, 0) << "idle connections are handed over, not refused";
    idle.clear();
    slow.drop();
    body_slow.drop();
    for (int i = 0; i < 100; ++i) {
        Client again(ed.port());
        r = again.get("/api/status");
        if (r.status == 200) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(r.status, 200);
}

// Text in a body that no UTF-8 holds is the sender's mistake, told in a
// sentence (400); JSON that is otherwise broken stays a failure (500).
TEST(EditorHttp, BrokenTextInABodyIsABadRequest) {
    Editor ed;
    ASSERT_TRUE(ed.ready());
    const std::string NOT_UTF8 = "В запросе испорченный текст: он не в кодировке UTF-8";
    struct Case {
        const char* what;
        std::string body;
        int status;
    } cases[] = {
        {"byte that starts no character", "{\"a\":\"\xff\"}", 400},
        {"overlong form", "{\"a\":\"\xc0\xaf\"}", 400},
        {"character cut short", "{\"a\":\"\xd0\"}", 400},
        {"lone high surrogate", R"({"a":"\ud800"})", 400},
        {"lone low surrogate", R"({"a":"x\uDC00"})", 400},
        {"high surrogate before a letter", R"({"a":"\ud800\u0041"})", 400},
        {"broken text in broken JSON", "{\"a\":\"\xff", 400},
        {"surrogate pair", R"({"a":"\ud83d\ude00"})", 200},
        {"escaped backslash, then the letters", R"({"a":"\\ud800"})", 200},
        {"malformed JSON in good text", "{\"a\":", 500},
    };
    for (const auto& c : cases) {
        Client cl(ed.port());
        Reply r = cl.request("POST", "/api/app/settings", c.body);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        if (c.status == 400) {
            EXPECT_EQ(r.json()["error"], NOT_UTF8) << c.what;
        }
    }
}

// Idle and slow connections never take the place of a working one: with 500
// of them held (silent, half a head, kept alive after a request, a body
// begun), the writer's own requests are answered, each on a new connection.
TEST(EditorHttp, IdleConnectionsNeverLockTheWriterOut) {
    Editor ed;
    ASSERT_TRUE(ed.ready());
    std::string p = std::to_string(ed.port());
    const std::string head = "Host: 127.0.0.1:" + p + "\r\n";
    std::vector<std::unique_ptr<Client>> held;
    int refused = 0;
    for (int i = 0; i < 500; ++i) {
        held.push_back(std::make_unique<Client>(ed.port()));
        Client& c = *held.back();
        switch (i % 4) {
            case 0:
                ASSERT_TRUE(c.send_raw(""));
                break;
            case 1:
                ASSERT_TRUE(c.send_raw("GET /api/status HTTP/1.1\r\n" + head));
                break;
            case 2:
                if (c.get("/api/status").status == 503) ++refused;
                break;
            case 3:
                ASSERT_TRUE(c.send_raw("POST /api/app/settings HTTP/1.1\r\n" + head + "Origin: http://127.0.0.1:" + p +
                                       "\r\nContent-Length: 100\r\n\r\n{"));
                break;
        }
    }
    EXPECT_EQ(refused, 0);
    using ms = std::chrono::milliseconds;
    ms slowest{0};
    for (int i = 0; i < 20; ++i) {
        Client writer(ed.port());
        auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(writer.send_raw(i % 2 ? "GET /api/status HTTP/1.1\r\n" + head + "\r\n"
                                          : "POST /api/app/settings HTTP/1.1\r\n" + head + "Origin: http://127.0.0.1:" +
                                                p + "\r\nContent-Length: 2\r\n\r\n{}"));
        // Well inside the time a held connection has for its head: the answer
        // is owed to the hand-over, not to the others timing out.
        Reply r = writer.read_reply(2000);
        slowest = std::max(slowest, std::chrono::duration_cast<ms>(std::chrono::steady_clock::now() - start));
        EXPECT_EQ(r.status, 200) << "request " << i << ": " << r.body;
    }
    RecordProperty("slowest_ms", static_cast<int>(slowest.count()));
    held.clear();
    Client after(ed.port());
    EXPECT_EQ(after.get("/api/status").status, 200);

    // Alone, a connection still has only a few seconds for its head, whether
    // it sends nothing or half of one.
    Client silent(ed.port()), half(ed.port());
    ASSERT_TRUE(silent.send_raw(""));
    ASSERT_TRUE(half.send_raw("GET /api/status HTTP/1.1\r\n"));
    for (Client* c : {&silent, &half}) {
        Reply r = c->read_reply(8000);
        EXPECT_TRUE(r.closed && r.status == 0) << "closed without an answer, within the head's time";
    }
}

// ---------------------------------------------------------------- files

// File routes stay inside their folders whatever the encoding, find names
// written in Cyrillic, and carry the headers that keep other sites out.
TEST(EditorHttp, FileRoutesStayInsideTheirFolders) {
    NewProject pr;
    fs::path img = pr.root / "source" / "img";
    write_file(img / "снимок.png", "PNGDATA");
    write_file(pr.root / "secret.txt", "secret");
    Editor ed({pr.root.string()}, pr.dir.path);
    ASSERT_TRUE(ed.ready());
    Client cl(ed.port());

    Reply r = cl.get("/");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(r.header("cache-control"), "no-store");
    EXPECT_NE(r.header("content-security-policy").find("frame-ancestors 'self'"), std::string::npos);
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(r.header("server").rfind("Velkin", 0), 0u);

    r = cl.get("/static/editor.html");
    EXPECT_EQ(r.status, 200);

    const char* escapes[] = {
        "/static/../../VERSION",
        "/static/%2e%2e/%2e%2e/VERSION",
        "/static/%2E%2E%2F%2E%2E%2FVERSION",
        "/static/..%2f..%2fVERSION",
        "/static//etc/passwd",
        "/static/%2fetc%2fpasswd",
        "/static/editor.html%00.png",
        "/img/../../secret.txt",
        "/img/%2e%2e/%2e%2e/secret.txt",
        "/img/..%2F..%2Fsecret.txt",
        "/img/%2Fetc%2Fpasswd",
        "/static/",
        "/static/nothing.js",
        "/nowhere",
        "/api/nowhere",
    };
    for (const char* t : escapes) {
        r = cl.get(t);
        EXPECT_EQ(r.status, 404) << t;
        EXPECT_EQ(r.reason, "Not found") << t;
        EXPECT_EQ(r.body.find("secret"), std::string::npos) << t;
    }

    r = cl.get("/img/%D1%81%D0%BD%D0%B8%D0%BC%D0%BE%D0%BA.png");
    EXPECT_EQ(r.status, 200) << "percent-encoded Cyrillic";
    EXPECT_EQ(r.body, "PNGDATA");
    EXPECT_EQ(r.header("cache-control"), "public, max-age=300");
    EXPECT_NE(r.header("content-security-policy").find("sandbox"), std::string::npos)
        << "an image never runs script in the editor's origin";
    r = cl.get("/img/снимок.png");
    EXPECT_EQ(r.status, 200) << "raw UTF-8 bytes";

    // Preview: the id is checked, the site is served sandboxed.
    ASSERT_EQ(run({VELKIN_BINARY, "build", pr.root.string()}, {"HOME=" + pr.dir.path.string()}).status, 0);
    for (const char* bad : {"/preview/Rukovodstvo", "/preview/a_b/index.html", "/preview/", "/preview/..%2f..%2fsecret.txt"}) {
        r = cl.get(bad);
        EXPECT_EQ(r.status, 400) << bad;
        EXPECT_EQ(r.json()["error"], "Не указан документ для просмотра") << bad;
    }
    r = cl.get("/preview/no-such-doc/");
    EXPECT_EQ(r.json()["error"], "Документ не найден");
    r = cl.get("/preview/" + pr.doc());
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.body.find("<html"), std::string::npos);
    EXPECT_NE(r.header("content-security-policy").find("sandbox allow-scripts"), std::string::npos);
    r = cl.get("/preview/" + pr.doc() + "/../../../secret.txt");
    EXPECT_EQ(r.status, 404);
}

// Without an open project the project's files are refused in words.
TEST(EditorHttp, ProjectRoutesWithoutAProject) {
    Editor ed;
    ASSERT_TRUE(ed.ready());
    Client cl(ed.port());
    Reply r = cl.get("/img/x.png");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "Проект документации не открыт");
    EXPECT_EQ(r.json().size(), 1u) << "a GET refusal carries the message alone";
    r = cl.get("/preview/guide/");
    EXPECT_EQ(r.json()["error"], "Проект документации не открыт");
    r = cl.get("/api/app");
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(r.json()["project"].is_null());
    r = cl.post("/api/nowhere", ojson::object());
    EXPECT_EQ(r.status, 404);
}

// ---------------------------------------------------------------- the writer's day

ojson para(const std::string& text) { return ojson{{"type", "paragraph"}, {"text", text}}; }

// A project made, filled, reorganised and saved entirely through HTTP.
TEST(EditorHttp, WholeProjectThroughTheInterface) {
    TempDir home;
    Editor ed({}, home.path);
    ASSERT_TRUE(ed.ready());
    Client cl(ed.port());
    fs::path root = home.path / "Планер";
    Reply r = cl.post("/api/project/create", {{"product", "Планер"}, {"path", root.string()}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["title"], "Планер");
    r = cl.get("/api/app");
    ojson app = r.json();
    ASSERT_EQ(app["project"]["documents"].size(), 1u);
    std::string doc = app["project"]["documents"][0]["id"];
    r = cl.post("/api/document/open", {{"id", doc}});
    ASSERT_EQ(r.status, 200) << r.body;

    std::string pj = root.string();
    auto scoped = [&](ojson body) {
        body["_project"] = pj;
        body["_document"] = doc;
        return body;
    };
    r = cl.post("/api/section/create", scoped({{"title", "Первые шаги"}}));
    ASSERT_EQ(r.status, 200) << r.body;
    std::string start = r.json()["id"];
    r = cl.post("/api/section/create", scoped({{"title", "Справка"}}));
    std::string ref = r.json()["id"];
    r = cl.post("/api/page/create", scoped({{"section", start}, {"title", "Установка"}}));
    ASSERT_EQ(r.status, 200) << r.body;
    std::string slug = r.json()["slug"];
    EXPECT_EQ(slug, "ustanovka");
    r = cl.post("/api/page/create", scoped({{"section", ref}, {"title", "Вопросы"}}));
    ASSERT_EQ(r.status, 200) << r.body;

    // A page that links to the first one.
    ojson link_blocks = ojson::array({para("Сначала [установите](../" + start + "/ustanovka.md#shag) программу.")});
    r = cl.post("/api/page/save", scoped({{"section", ref}, {"slug", "voprosy"}, {"meta", {{"title", "Вопросы"}}},
                                          {"blocks", link_blocks}}));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["saved"].get<std::string>().size(), 8u);

    // Save blocks twice, then rename by title: links follow, history stays.
    for (const char* text : {"Первая версия.", "Вторая версия."}) {
        r = cl.get("/api/page?section=" + start + "&slug=ustanovka&_project=" + pj + "&_document=" + doc);
        ASSERT_EQ(r.status, 200) << r.body;
        r = cl.post("/api/page/save",
                    scoped({{"section", start}, {"slug", "ustanovka"}, {"rev", r.json()["rev"]},
                            {"meta", {{"title", "Установка"}, {"summary", "Как поставить"}}},
                            {"blocks", ojson::array({ojson{{"type", "heading"}, {"level", 2}, {"text", "Шаг"}}, para(text)})}}));
        ASSERT_EQ(r.status, 200) << r.body;
    }
    r = cl.post("/api/page/rename", scoped({{"section", start}, {"slug", "ustanovka"}, {"title", "Установка программы"}}));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["slug"], "ustanovka-programmy");
    EXPECT_EQ(r.json()["linksFixed"], 1);
    r = cl.get("/api/page?section=" + ref + "&slug=voprosy&_project=" + pj + "&_document=" + doc);
    EXPECT_NE(r.json()["markdown"].get<std::string>().find("(../" + start + "/ustanovka-programmy.md#shag)"),
              std::string::npos)
        << r.body;

    // Move into the other section; the tree shows it there.
    r = cl.post("/api/page/rename", scoped({{"section", start}, {"slug", "ustanovka-programmy"}, {"newSection", ref}}));
    ASSERT_EQ(r.status, 200) << r.body;
    r = cl.get("/api/tree?_project=" + pj + "&_document=" + doc);
    ojson tree = r.json()["sections"];
    ASSERT_EQ(tree.size(), 3u) << "the section a new project starts with, and the two made here";
    EXPECT_EQ(tree[1]["id"], start);
    EXPECT_TRUE(tree[1]["pages"].empty());
    ASSERT_EQ(tree[2]["pages"].size(), 2u);

    // History travelled with the page; a version reads back and restores.
    r = cl.get("/api/history?section=" + ref + "&slug=ustanovka-programmy&_project=" + pj + "&_document=" + doc);
    ojson versions = r.json()["versions"];
    ASSERT_GE(versions.size(), 2u) << r.body;
    std::string oldest = versions.back()["name"];
    r = cl.get("/api/history/read?section=" + ref + "&slug=ustanovka-programmy&name=" + oldest + "&_project=" + pj +
               "&_document=" + doc);
    ASSERT_EQ(r.status, 200) << r.body;
    std::string md = r.json()["markdown"];
    r = cl.post("/api/page/save", scoped({{"section", ref}, {"slug", "ustanovka-programmy"}, {"markdown", md}}));
    ASSERT_EQ(r.status, 200) << r.body;
    r = cl.get("/api/page?section=" + ref + "&slug=ustanovka-programmy&_project=" + pj + "&_document=" + doc);
    EXPECT_EQ(r.json()["markdown"], md);

    for (const char* bad : {"../x.md", "..%2fx.md", "%2Fetc%2Fpasswd", "x/y.md", "D:x.md"}) {
        r = cl.get("/api/history/read?section=" + ref + "&slug=voprosy&name=" + bad + "&_project=" + pj + "&_document=" + doc);
        EXPECT_EQ(r.status, 400) << bad;
    }

    // Delete the page others link to: refused, then confirmed.
    r = cl.post("/api/page/delete", scoped({{"section", ref}, {"slug", "ustanovka-programmy"}}));
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.json()["error"].get<std::string>().find("Вопросы"), std::string::npos) << r.body;
    r = cl.post("/api/page/delete", scoped({{"section", ref}, {"slug", "ustanovka-programmy"}, {"force", true}}));
    EXPECT_EQ(r.status, 200) << r.body;

    // Traversal through every field that names a place.
    struct Bad {
        const char* route;
        ojson body;
    } bads[] = {
        {"/api/page/save", {{"section", "../.."}, {"slug", "x"}, {"blocks", ojson::array()}}},
        {"/api/page/save", {{"section", "/tmp"}, {"slug", "x"}, {"blocks", ojson::array()}}},
        {"/api/page/save", {{"section", start}, {"slug", "../../../velkin"}, {"blocks", ojson::array()}}},
        {"/api/page/create", {{"section", "%2e%2e"}, {"title", "x"}}},
        {"/api/page/rename", {{"section", ref}, {"slug", "voprosy"}, {"newSection", "../../.."}}},
        {"/api/section/create", {{"title", "x"}, {"id", "/tmp/x"}}},
        {"/api/section/delete", {{"id", ".."}, {"force", true}}},
        {"/api/document/delete", {{"id", "../.."}, {"force", true}}},
    };
    for (const auto& b : bads) {
        r = cl.post(b.route, scoped(b.body));
        EXPECT_EQ(r.status, 400) << b.route << " " << b.body.dump() << " " << r.body;
    }
    EXPECT_TRUE(fs::exists(root / "velkin.yaml"));
}

// ---------------------------------------------------------------- concurrency and crashes

// Eight clients saving at once: every acknowledged text is what the file
// holds at the end of its client's run, and a save built on a stale read is
// refused instead of overwriting.
// Reading answers are kept between requests; whatever changes the project's
// files, by the editor or by hand in another program, shows at the very next
// request, including through a second name of a page file outside the project.
TEST(EditorHttp, RepeatedReadsFollowEveryChange) {
    NewProject p;
    TempDir home;
    Editor ed({p.root.string()}, home.path);
    ASSERT_TRUE(ed.ready());
    Client cl(ed.port());
    std::string scope = "&_project=" + p.root.string() + "&_document=" + p.doc();
    auto page = [&](const std::string& section, const std::string& slug) {
        Reply r = cl.get("/api/page?section=" + section + "&slug=" + slug + scope);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json();
    };
    auto tree = [&] { return cl.get("/api/tree?x=1" + scope).body; };
    fs::path about = p.content / "start" / "about.md";

    EXPECT_EQ(page("start", "about"), page("start", "about"));
    write_file(about, "---\ntitle: О продукте\n---\n\nПравка вручную.\n");
    EXPECT_EQ(page("start", "about")["blocks"][0]["text"], "Правка вручную.");

    // A page written by hand into a new section folder: the tree and the
    // links into the first page follow.
    std::string before = tree();
    write_file(p.content / "faq" / "q.md", "---\ntitle: Вопрос\n---\n\nСм. [о продукте](../start/about.md).\n");
    write_file(p.content / "sections.json",
               R"([{"id": "start", "title": "Начало работы"}, {"id": "faq", "title": "Вопросы"}])");
    std::string after = tree();
    EXPECT_NE(before, after);
    EXPECT_NE(after.find("Вопрос"), std::string::npos) << after;
    EXPECT_EQ(page("start", "about")["links"].size(), 1u);
    fs::remove(p.content / "faq" / "q.md");
    EXPECT_EQ(page("start", "about")["links"].size(), 0u);

    // A page file with a second name elsewhere changes, through that name,
    // without any event inside the project.
    TempDir outside;
    write_file(outside.path / "x.md", "---\ntitle: Снаружи\n---\n\nПервый.\n");
    fs::create_hard_link(outside.path / "x.md", p.content / "start" / "x.md");
    EXPECT_EQ(page("start", "x")["blocks"][0]["text"], "Первый.");
    write_file(outside.path / "x.md", "---\ntitle: Снаружи\n---\n\nВторой.\n");
    EXPECT_EQ(page("start", "x")["blocks"][0]["text"], "Второй.");
}

// What the editor keeps of each page is forgotten page by page through the
// change events: after a save, a rename, a move to another section and an
// edit by hand, the tree, the search and the incoming links of a page answer
// what reading every file afresh gives, and the pages no change touched
// keep answering as before; so does the document's card.
TEST(EditorHttp, KeptPagesFollowSavesMovesAndHandEdits) {
    NewProject p;
    TempDir home;
    write_file(p.content / "start" / "cel.md", "---\ntitle: Цель\n---\n\nТекст цели.\n");
    write_file(p.content / "start" / "drug.md", "---\ntitle: Соседка\n---\n\nСм. [цель](cel.md), слово сосед.\n");
    write_file(p.content / "faq" / "q.md", "---\ntitle: Вопрос\n---\n\nОтвет.\n");
    write_file(p.content / "sections.json",
               R"([{"id": "start", "title": "Начало работы"}, {"id": "faq", "title": "Вопросы"}])");
    Editor ed({p.root.string()}, home.path);
    ASSERT_TRUE(ed.ready());
    Client cl(ed.port());
    std::string pj = p.root.string(), scope = "&_project=" + pj + "&_document=" + p.doc();
    auto scoped = [&](ojson body) {
        body["_project"] = pj;
        body["_document"] = p.doc();
        return body;
    };
    auto links = [&] {
        Reply r = cl.get("/api/page?section=start&slug=cel" + scope);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json()["links"];
    };
    // Where the search finds a word: "section/slug" of every result.
    auto found = [&](const std::string& word) {
        ojson results = cl.get("/api/search?q=" + word + scope).json()["results"];
        std::vector<std::string> out;
        for (const auto& res : results)
            out.push_back(res["section"].get<std::string>() + "/" + res["slug"].get<std::string>());
        return out;
    };
    // "section/slug title" of every page of the tree.
    auto pages = [&] {
        std::vector<std::string> out;
        ojson tree = cl.get("/api/tree?x=1" + scope).json();
        for (const auto& sec : tree["sections"])
            for (const auto& pg : sec["pages"])
                out.push_back(sec["id"].get<std::string>() + "/" + pg["slug"].get<std::string>() + " " +
                              pg["title"].get<std::string>());
        return out;
    };
    // The slugs of the pages whose title the tree's filter finds.
    auto filtered = [&](const std::string& q) {
        std::vector<std::string> out;
        ojson tree = cl.get("/api/tree?filter=" + q + "&open=faq,start" + scope).json();
        for (const auto& sec : tree["sections"])
            for (const auto& pg : sec["pages"]) out.push_back(pg["slug"].get<std::string>());
        return out;
    };
    auto has = [](const std::vector<std::string>& v, const std::string& x) {
        return std::find(v.begin(), v.end(), x) != v.end();
    };
    EXPECT_EQ(links(), ojson::array({"Соседка"}));
    EXPECT_EQ(filtered("ССЫЛ"), std::vector<std::string>{});
    EXPECT_TRUE(has(found("уникум"), "start/about") == false);
    EXPECT_TRUE(has(pages(), "faq/q Вопрос"));

    // A save: a new title, a second link, a new word.
    Reply r = cl.post("/api/page/save", scoped({{"section", "start"}, {"slug", "about"},
                                               {"markdown", "---\ntitle: Ссылка\n---\n\nК [цели](../start/cel.md), уникум.\n"}}));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(links(), ojson::array({"Ссылка", "Соседка"}));
    EXPECT_EQ(found("уникум"), std::vector<std::string>{"start/about"});
    EXPECT_TRUE(has(pages(), "start/about Ссылка"));
    EXPECT_EQ(filtered("ССЫЛ"), std::vector<std::string>{"about"}) << "a kept filter answer follows the save";
    EXPECT_EQ(found("сосед"), std::vector<std::string>{"start/drug"}) << "an untouched page stays found";

    // A rename, then a move to the other section: the links follow the page.
    r = cl.post("/api/page/rename", scoped({{"section", "start"}, {"slug", "about"}, {"title", "Ссылка два"}}));
    ASSERT_EQ(r.status, 200) << r.body;
    std::string slug = r.json()["slug"];
    EXPECT_EQ(links(), ojson::array({"Соседка", "Ссылка два"}));
    EXPECT_TRUE(has(pages(), "start/" + slug + " Ссылка два"));
    r = cl.post("/api/page/rename", scoped({{"section", "start"}, {"slug", slug}, {"newSection", "faq"}}));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(found("уникум"), std::vector<std::string>{"faq/" + slug});
    EXPECT_EQ(links(), ojson::array({"Ссылка два", "Соседка"}));
    EXPECT_FALSE(has(pages(), "start/" + slug + " Ссылка два"));
    EXPECT_TRUE(has(pages(), "faq/" + slug + " Ссылка два"));

    // By hand: the link and the word taken out, another page retitled.
    write_file(p.content / "faq" / (slug + ".md"), "---\ntitle: Ссылка два\n---\n\nБез ссылок.\n");
    write_file(p.content / "faq" / "q.md", "---\ntitle: Вопрос новый\n---\n\nОтвет.\n");
    EXPECT_EQ(links(), ojson::array({"Соседка"}));
    EXPECT_TRUE(found("уникум").empty());
    EXPECT_TRUE(has(pages(), "faq/q Вопрос новый"));
    fs::remove(p.content / "start" / "drug.md");
    EXPECT_TRUE(links().empty());
    EXPECT_TRUE(found("сосед").empty());

    // The document's card counts a page added by hand, and changed since a
    // publication that never was.
    auto card = [&] { return cl.get("/api/app?x=1" + scope).json()["document"]; };
    ojson before = card();
    write_file(p.content / "faq" / "nov.md", "---\ntitle: Новая\n---\n");
    ojson after = card();
    EXPECT_EQ(after["pages"], before["pages"].get<int>() + 1) << after;
    EXPECT_EQ(after["changed"], before["changed"].get<int>() + 1) << after;
}

// The folders the process watches for changes: its inotify watches.
int watches_of(pid_t pid) {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fdinfo")) {
        std::ifstream f(e.path());
        for (std::string line; std::getline(f, line);)
            if (line.rfind("inotify wd:", 0) == 0) ++n;
    }
    return n;
}

// A read naming a folder that is no project is refused before anything in it
// is watched; an opened project is watched only where its answers come from
// (settings, documents, content), never its sites, caches, history or images.
TEST(EditorHttp, OnlyWhatAnOpenedProjectsAnswersReadIsWatched) {
    NewProject p;
    TempDir home, big;
    for (int i = 0; i < 300; ++i) fs::create_directories(big.path / ("d" + std::to_string(i)) / "x");
    for (const char* own : {"dist/rukovodstvo", ".velkin-history/rukovodstvo/start/about", ".velkin-cache/img",
                            "source/img/screens", ".git/objects/aa"})
        fs::create_directories(p.root / own);
    if (!files::change_events_reliable(p.root)) GTEST_SKIP() << "no change events on " << p.root;
    Editor ed({p.root.string()}, home.path);
    ASSERT_TRUE(ed.ready());
    Client cl(ed.port());
    for (const char* route : {"/api/tree?", "/api/page?section=start&slug=about&", "/api/search?q=продукт&"}) {
        Reply r = cl.get(std::string(route) + "_project=" + big.path.string());
        EXPECT_EQ(r.status, 400) << route << r.body;
    }
    EXPECT_EQ(watches_of(ed.pid()), 0);
    Reply r = cl.get("/api/tree?_project=" + p.root.string() + "&_document=" + p.doc());
    EXPECT_EQ(r.status, 200) << r.body;
    // The project, documents/, the document, its content and its one section.
    EXPECT_EQ(watches_of(ed.pid()), 5);
}

// On a file system that does not report its changes (here a FUSE mirror of
// the project, changed behind its back, as another machine changes a share),
// no answer is kept: an edit there shows at the next request.
TEST(EditorHttp, FolderWithoutChangeEventsIsReadEachTime) {
    NewProject p;
    TempDir home, mount;
    fs::path bindfs = "/usr/bin/bindfs", umount = "/usr/bin/umount";
    if (!fs::exists(bindfs) || !fs::exists(umount)) GTEST_SKIP() << "bindfs or umount is not installed";
    fs::path mirror = mount.path / "proj";
    fs::create_directories(mirror);
    Ran m = run({bindfs.string(), p.root.string(), mirror.string()});
    if (m.status != 0) GTEST_SKIP() << "this machine does not allow a FUSE mount: " << m.err;
    struct Unmount {
        std::string umount, at;
        ~Unmount() { run({umount, at}); }
    } unmount{umount.string(), mirror.string()};
    {
        Editor ed({mirror.string()}, home.path);
        ASSERT_TRUE(ed.ready());
        Client cl(ed.port());
        std::string scope = "&_project=" + mirror.string() + "&_document=" + p.doc();
        auto text = [&] {
            Reply r = cl.get("/api/page?section=start&slug=about" + scope);
            EXPECT_EQ(r.status, 200) << r.body;
            return r.json()["blocks"][0]["text"];
        };
        auto tree = [&] { return cl.get("/api/tree?x=1" + scope).body; };
        EXPECT_EQ(text(), text());
        std::string before = tree();
        EXPECT_EQ(tree(), before);
        write_file(p.content / "start" / "about.md", "---\ntitle: О продукте\n---\n\nПравка с другой машины.\n");
        write_file(p.content / "start" / "new.md", "---\ntitle: Новая\n---\n\nТекст.\n");
        EXPECT_EQ(text(), "Правка с другой машины.");
        EXPECT_NE(tree().find("Новая"), std::string::npos);
        EXPECT_EQ(watches_of(ed.pid()), 0);
    }
}

TEST(EditorHttp, ConcurrentSavesLoseNothing) {
    NewProject pr;
    Editor ed({pr.root.string()}, pr.dir.path);
    ASSERT_TRUE(ed.ready());
    Client setup(ed.port());
    ASSERT_EQ(setup.post("/api/document/open", {{"id", pr.doc()}}).status, 200);
    std::string sec = "work";
    Reply r = setup.post("/api/section/create", {{"title", "Работа"}, {"id", sec}});
    ASSERT_EQ(r.status, 200) << r.body;

    constexpr int CLIENTS = 8, ROUNDS = 12;
    std::vector<std::string> last_ok(CLIENTS);
    std::atomic<int> stale{0}, shared_ok{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < CLIENTS; ++c) {
        threads.emplace_back([&, c] {
            Client cl(ed.port());
            for (int i = 0; i < ROUNDS; ++i) {
                // Own page: plain saves, each must stick.
                std::string own = "own-" + std::to_string(c);
                std::string text = "Клиент " + std::to_string(c) + ", правка " + std::to_string(i) + ".";
                Reply s = cl.post("/api/page/save", {{"section", sec}, {"slug", own}, {"meta", {{"title", own}}},
                                                     {"blocks", ojson::array({para(text)})}});
                if (s.status == 200) last_ok[c] = text;
                // Shared page: read, then save on that read.
                Reply g = cl.get("/api/page?section=" + sec + "&slug=shared");
                std::string rev = g.status == 200 ? g.json()["rev"].get<std::string>() : "";
                Reply t = cl.post("/api/page/save",
                                  {{"section", sec}, {"slug", "shared"}, {"rev", rev}, {"meta", {{"title", "Общая"}}},
                                   {"blocks", ojson::array({para(text)})}});
                if (t.status == 200) ++shared_ok;
                else if (t.status == 400 && t.json().value("reason", "") == "stale") ++stale;
                else ADD_FAILURE() << t.status << " " << t.body;
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int c = 0; c < CLIENTS; ++c) {
        std::string text = read_file(pr.content / sec / ("own-" + std::to_string(c) + ".md"));
        EXPECT_NE(text.find(last_ok[c]), std::string::npos) << c << ": " << text;
    }
    EXPECT_EQ(shared_ok + stale, CLIENTS * ROUNDS);
    EXPECT_GT(shared_ok.load(), 0);
    // A save that carries an old fingerprint is refused and changes nothing.
    std::string before = read_file(pr.content / sec / "shared.md");
    r = setup.post("/api/page/save", {{"section", sec}, {"slug", "shared"}, {"rev", "0000"}, {"meta", {{"title", "x"}}},
                                      {"blocks", ojson::array({para("устаревшее")})}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["reason"], "stale");
    EXPECT_EQ(read_file(pr.content / sec / "shared.md"), before);
}

// Killed outright in the middle of saving, the server leaves every page
// whole: the old text or the new one, never a torn file.
TEST(EditorHttp, KillDuringSavesLeavesPagesWhole) {
    NewProject pr;
    auto ed = std::make_unique<Editor>(std::vector<std::string>{pr.root.string()}, pr.dir.path);
    ASSERT_TRUE(ed->ready());
    {
        Client c(ed->port());
        ASSERT_EQ(c.post("/api/document/open", {{"id", pr.doc()}}).status, 200);
        ASSERT_EQ(c.post("/api/section/create", {{"title", "Работа"}, {"id", "work"}}).status, 200);
    }
    std::atomic<bool> stop{false};
    std::string long_text(20000, 'a');
    std::vector<std::thread> threads;
    for (int c = 0; c < 4; ++c) {
        threads.emplace_back([&, c] {
            Client cl(ed->port());
            for (int i = 0; !stop && i < 100000; ++i) {
                std::string slug = "p" + std::to_string((c * 7 + i) % 6);
                Reply r = cl.post("/api/page/save", {{"section", "work"}, {"slug", slug}, {"meta", {{"title", slug}}},
                                                     {"blocks", ojson::array({para(long_text + std::to_string(i))})}});
                if (r.status == 0) break;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ed->signal_and_wait(SIGKILL);
    stop = true;
    for (auto& t : threads) t.join();
    int pages = 0;
    for (auto& f : fs::directory_iterator(pr.content / "work")) {
        if (f.path().extension() != ".md") continue;
        ++pages;
        std::string text = read_file(f.path());
        auto page = blocks::parse(text);
        ASSERT_FALSE(page.blocks.empty()) << f.path();
        EXPECT_EQ(text.rfind("---\n", 0), 0u) << f.path();
        EXPECT_EQ(text.back(), '\n') << f.path();
        EXPECT_NE(text.find(long_text), std::string::npos) << f.path() << " is torn";
    }
    EXPECT_GT(pages, 0);
}

// ---------------------------------------------------------------- starting and stopping

// The banner, the log (page requests and every POST, not the polled reads),
// and Ctrl+C with its line and a clean exit.
TEST(EditorHttp, BrowserModeBannerLogAndInterrupt) {
    Editor ed;
    ASSERT_TRUE(ed.ready());
    Client cl(ed.port());
    cl.get("/");
    cl.get("/api/status");
    cl.post("/api/app/settings", ojson::object());
    EXPECT_EQ(ed.signal_and_wait(SIGINT), 0);
    std::string out = ed.out();
    EXPECT_NE(out.find("\n  Velkin "), std::string::npos) << out;
    EXPECT_NE(out.find("  Открыт по адресу http://127.0.0.1:" + std::to_string(ed.port()) + "/\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  Чтобы закрыть, нажмите Ctrl+C или просто закройте это окно.\n"), std::string::npos);
    EXPECT_NE(out.find("\n  Редактор остановлен.\n"), std::string::npos) << out;
    std::string err = ed.err();
    EXPECT_NE(err.find("  \"GET / HTTP/1.1\" 200 "), std::string::npos) << err;
    EXPECT_NE(err.find("  \"POST /api/app/settings HTTP/1.1\" 200 "), std::string::npos) << err;
    EXPECT_EQ(err.find("GET /api/status"), std::string::npos) << err;
}

// A second copy waits for the port, then says in three lines that one runs;
// a port freed within the wait is taken.
TEST(EditorHttp, SecondCopyWaitsThenExplains) {
    Editor first;
    ASSERT_TRUE(first.ready());
    auto t0 = std::chrono::steady_clock::now();
    Editor second({}, {}, first.port());
    EXPECT_EQ(second.wait(), 1);
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(5500));
    std::string err = second.err();
    EXPECT_NE(err.find("  Velkin уже запущен в другом окне.\n  Откройте его или адрес http://127.0.0.1:" +
                       std::to_string(first.port()) + "/ во вкладке браузера.\n  Если прежнего окна нет, закройте "
                       "программу и запустите заново.\n"),
              std::string::npos)
        << err;

    std::thread freer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        first.stop();
    });
    Editor third({}, {}, first.port());
    freer.join();
    EXPECT_TRUE(third.ready()) << third.err();
}

// Nothing the program starts may inherit its sockets: every descriptor of
// the running server is close-on-exec.
TEST(EditorHttp, DescriptorsAreCloseOnExec) {
    Editor ed;
    ASSERT_TRUE(ed.ready());
    Client cl(ed.port());
    ASSERT_EQ(cl.get("/api/status").status, 200);
    fs::path fdinfo = "/proc/" + std::to_string(ed.pid()) + "/fdinfo";
    int sockets = 0;
    for (auto& f : fs::directory_iterator("/proc/" + std::to_string(ed.pid()) + "/fd")) {
        std::error_code ec;
        auto target = fs::read_symlink(f.path(), ec).string();
        if (target.rfind("socket:", 0) != 0) continue;
        ++sockets;
        std::string info = read_file(fdinfo / f.path().filename());
        auto pos = info.find("flags:");
        ASSERT_NE(pos, std::string::npos);
        unsigned long flags = std::stoul(info.substr(pos + 6), nullptr, 8);
        EXPECT_TRUE(flags & 02000000) << "socket " << f.path().filename() << " is inherited by child processes";
    }
    EXPECT_GE(sockets, 2) << "the listening socket and the client's connection";
}

// The start-up project: named on the command line, else a recent one, else
// the working folder; a named folder that is no project falls back to the
// working folder only.
TEST(EditorHttp, StartupProjectChoice) {
    NewProject pr;
    {
        Editor ed({pr.root.string()}, pr.dir.path);
        Client cl(ed.port());
        Reply r = cl.get("/api/app");
        ASSERT_EQ(r.status, 200);
        ASSERT_FALSE(r.json()["project"].is_null()) << r.body;
        EXPECT_EQ(r.json()["project"]["title"], "Планер");
    }
    {
        // Same HOME: the project is now among the recent ones.
        Editor ed({}, pr.dir.path);
        Client cl(ed.port());
        EXPECT_EQ(cl.get("/api/app").json()["project"]["title"], "Планер");
    }
    {
        TempDir empty;
        Editor ed({empty.path.string()}, pr.dir.path);
        Client cl(ed.port());
        EXPECT_TRUE(cl.get("/api/app").json()["project"].is_null()) << "the recent project is not a fallback";
    }
}

}  // namespace
}  // namespace velkin::testing
