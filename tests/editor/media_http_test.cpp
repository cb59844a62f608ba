// Pictures, icons and Word files brought into a project through the real
// editor program over HTTP, as the front end sends them: base64 in JSON.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "tests/docx/package_builder.h"
#include "tests/support/editor.h"
#include "tests/support/project.h"
#include "velkin/util/base64.h"

namespace velkin::testing {
namespace {

using ojson = nlohmann::ordered_json;

// The fixture paths start at the compiled-in source directory, so the tests find them wherever
// they are started from, provided that macro holds an absolute path.
const fs::path MEDIA = fs::path(VELKIN_SOURCE_DIR) / "tests/fixtures/media";
const fs::path WORD = fs::path(VELKIN_SOURCE_DIR) / "tests/fixtures/docx";

// Throws on a file that cannot be opened, so a lost fixture is not mistaken for an empty upload.
// Binary mode keeps the bytes as they are, because stored pictures are compared with served ones
// byte for byte.
std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) throw std::runtime_error("missing fixture " + p.string());
    return {std::istreambuf_iterator<char>(f), {}};
}


// A POST whose answer may take long: big bodies and Word files full of
// pictures are slow in the sanitizer build.
Reply post_long(Client& cl, const std::string& target, const std::string& body) {
    // Host and Origin both name the editor's own address, as they would for a page the editor
    // serves. Content-Length counts bytes, which is what size() gives for UTF-8 text too, so
    // Cyrillic in a body needs no extra care.
    std::string p = std::to_string(cl.port());
    std::string req = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nOrigin: http://127.0.0.1:" + p +
                      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // When the request could not be sent, a default Reply comes back at once instead of waiting
    // for an answer that cannot arrive.
    if (!cl.send_raw(req)) return Reply{};
    return cl.read_reply(300000);
}
// A std::string argument matches the other overload exactly, so a raw body, like the run of spaces
// in UploadsOfEveryKind, goes out as it is and is not quoted as a JSON string.
Reply post_long(Client& cl, const std::string& target, const ojson& body) { return post_long(cl, target, body.dump()); }

// Peak resident memory of a process, in KiB.
long peak_kib(pid_t pid) {
    // VmHWM is the kernel's high-water mark of resident memory. stol skips the blanks after the
    // colon and stops at the unit: "VmHWM:   52340 kB" gives 52340.
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// A project made by the program itself, with one document, and the editor
// serving it.
struct Served : NewProject {
    // The base class is built first, so root and dir are ready when the editor is started on them.
    // Members are destroyed before the base, so the editor goes while the project's own members
    // still exist.
    std::unique_ptr<Editor> ed = std::make_unique<Editor>(std::vector<std::string>{root.string()}, dir.path);
    fs::path img() const { return root / "source" / "img"; }
    // Takes the body by value and adds the project and document every route here is told to work
    // on, so a test lists just the fields it is about.
    ojson scoped(ojson body) const {
        body["_project"] = root.string();
        body["_document"] = doc();
        return body;
    }
};

// Every common kind of picture is stored as the project keeps it; a vector
// loses its scripts; a bomb and a cut-off file are refused without being
// decoded, and the process stays small.
TEST(MediaHttp, UploadsOfEveryKind) {
    Served s;
    ASSERT_TRUE(s.ed->ready()) << s.ed->err();
    Client cl(s.ed->port());
    // Raster pictures end up as .webp whatever they came in as, while an SVG keeps its format. The
    // extension is what the first loop checks on the stored name.
    struct Case {
        std::string file;
        std::string ext;  // stored as
    } stored[] = {{"shot.png", ".webp"}, {"photo.jpg", ".webp"}, {"lossy.webp", ".webp"}, {"nasty.svg", ".svg"}};
    for (const auto& c : stored) {
        Reply r = post_long(cl, "/api/image/upload", s.scoped({{"data", velkin::base64::encode(read_file(MEDIA / c.file))}, {"name", c.file}}));
        ASSERT_EQ(r.status, 200) << c.file << ": " << r.body;
        ojson j = r.json();
        std::string name = j["name"];
        EXPECT_TRUE(name.ends_with(c.ext)) << c.file << ": " << r.body;
        // The answer carries two names: "name" is the file in the image folder, and "suggested" is
        // the name the request brought.
        EXPECT_EQ(j["suggested"], c.file);
        EXPECT_GT(j["width"].get<int>(), 0) << c.file;
        ASSERT_TRUE(fs::is_regular_file(s.img() / name)) << c.file;
        // The stored file is fetched back through the server. Its body must equal the file on
        // disk, and the sandbox policy must be present for every kind, not just for SVG.
        Reply img = cl.get("/img/" + name);
        EXPECT_EQ(img.status, 200) << c.file;
        EXPECT_EQ(img.body, read_file(s.img() / name));
        EXPECT_NE(img.header("content-security-policy").find("sandbox"), std::string::npos);
    }
    for (const auto& e : fs::directory_iterator(s.img())) {
        if (e.path().extension() != ".svg") continue;
        std::string svg = read_file(e.path());
        for (const char* gone : {"<script", "onload", "foreignObject", "javascript:"})
            EXPECT_EQ(svg.find(gone), std::string::npos) << gone << " in " << svg;
    }

    const char* refused[] = {"bomb.png", "truncated.png", "truncated.jpg", "notimage.bin"};
    for (const char* file : refused) {
        // Only the fixed start of the message is compared, since rfind with position 0 is a prefix
        // test. What follows the colon is left open.
        Reply r = post_long(cl, "/api/image/upload", s.scoped({{"data", velkin::base64::encode(read_file(MEDIA / file))}}));
        EXPECT_EQ(r.status, 400) << file << ": " << r.body;
        EXPECT_EQ(r.json()["error"].get<std::string>().rfind("Не удалось прочитать изображение: ", 0), 0u) << r.body;
    }
    // The limit is 1024 * 1024 KiB, which is 1 GiB. Because the figure is a peak, it still shows
    // memory that was taken during a refusal and freed afterwards.
    EXPECT_LT(peak_kib(s.ed->pid()), 1024 * 1024) << "a declared size is refused before pixels are decoded";
    // Four pictures were accepted above, so exactly four files show both that each got its own and
    // that the refused ones left nothing behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(s.img()), fs::directory_iterator()), 4);

    // The upload route takes a body big enough for a 25 MB picture, and the
    // decoded size is what refuses a bigger one.
    std::string twelve(12 * 1024 * 1024, '\x01');
    // 12 MiB becomes 16 MiB of base64, exactly 16777216 characters. The bytes are no picture, so
    // getting the reader's message instead of a size message shows that the whole body was
    // accepted and decoded.
    Reply r = post_long(cl, "/api/image/upload", s.scoped({{"data", velkin::base64::encode(twelve)}}));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"].get<std::string>().rfind("Не удалось прочитать изображение: ", 0), 0u) << r.body;
    // 26214401 is 25 * 1024 * 1024 + 1, one byte over the limit. Its base64 is 34952536 characters
    // and still gets through as a body.
    r = post_long(cl, "/api/image/upload", s.scoped({{"data", velkin::base64::encode(std::string(26214401, '\x01'))}}));
    EXPECT_EQ(r.json()["error"], "Картинка больше 25 МБ");
    // These 40 MiB of spaces are not JSON, yet the answer is the size message, so the refusal
    // cannot come from parsing the body or decoding a picture.
    r = post_long(cl, "/api/image/upload", std::string(40 * 1024 * 1024, ' '));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "Картинка больше 25 МБ");
    // "QQ" lacks its "==" padding, so it fails as base64, with a different message from bytes that
    // decode but are no picture.
    r = cl.post("/api/image/upload", s.scoped({{"data", "QQ"}}));
    EXPECT_EQ(r.json()["error"], "Не удалось прочитать файл");
}

// Every Word fixture goes through the import route: the readable ones become
// sections whose pages the tree shows, with every picture they reference in
// the image folder; the rest are refused with the reader's own words.
TEST(MediaHttp, ImportsEveryWordFixture) {
    Served s;
    ASSERT_TRUE(s.ed->ready()) << s.ed->err();
    Client cl(s.ed->port());
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(WORD))
        if (e.path().extension() == ".docx" || e.path().extension() == ".doc") files.push_back(e.path());
    // Directory order is unspecified. Sorting makes the imports run in the same order each time,
    // which matters because all of them add sections to one project.
    std::sort(files.begin(), files.end());
    // Without a lower bound the loop would pass on an empty or nearly empty fixture folder.
    ASSERT_GE(files.size(), 40u);

    std::vector<ojson> imported;
    for (const auto& file : files) {
        std::string name = file.filename().string();
        // The golden account of the reader: "refused: {text}", or one
        // "page: {title}" line per page.
        std::string golden = read_file(WORD / "golden" / (name + ".txt"));
        std::vector<std::string> titles;
        // The marker with its newline is seven characters long. In "\npage: Intro\n" found at 0,
        // the title starts at 7 and the next newline is at 12, so 12 - 0 - 7 = 5 characters,
        // "Intro". The search for that newline starts at at + 1 so as not to find the marker's
        // own.
        for (std::size_t at = 0; (at = golden.find("\npage: ", at)) != std::string::npos; ++at)
            titles.push_back(golden.substr(at + 7, golden.find('\n', at + 1) - at - 7));

        Reply r = post_long(cl, "/api/import/docx", s.scoped({{"data", velkin::base64::encode(read_file(file))}, {"name", name}}));
        // "refused: " is nine characters, and what follows in the golden file ends with a newline,
        // which is why one is added to the error before comparing.
        if (golden.rfind("refused: ", 0) == 0) {
            EXPECT_EQ(r.status, 400) << name << ": " << r.body;
            EXPECT_EQ(r.json()["error"].get<std::string>() + "\n", golden.substr(9)) << name;
            continue;
        }
        // The reader accepted this file but found no pages in it, so the import itself refuses it,
        // with a message of its own.
        if (titles.empty()) {
            EXPECT_EQ(r.status, 400) << name;
            EXPECT_EQ(r.json()["error"], "В документе не нашлось ни текста, ни картинок") << name;
            continue;
        }
        ASSERT_EQ(r.status, 200) << name << ": " << r.body;
        ojson j = r.json();
        EXPECT_EQ(j["sectionCreated"], true) << name;
        ASSERT_EQ(j["pages"].size(), titles.size()) << name;
        for (std::size_t i = 0; i < titles.size(); ++i) EXPECT_EQ(j["pages"][i]["title"], titles[i]) << name;
        EXPECT_TRUE(j["troubles"].is_array()) << name;
        imported.push_back(j);
    }
    // Keeps the test from passing when most fixtures fall into the two refusal branches above.
    ASSERT_GE(imported.size(), 30u);

    Reply r = cl.get("/api/tree?_project=" + s.root.string() + "&_document=" + s.content.parent_path().filename().string());
    ASSERT_EQ(r.status, 200) << r.body;
    ojson tree = r.json();
    // The keys have the form section/slug, which is also the page's path under the content folder
    // without ".md", so one key serves both the tree and the file on disk.
    std::set<std::string> shown;
    for (const auto& sec : tree["sections"])
        for (const auto& page : sec["pages"])
            shown.insert(sec["id"].get<std::string>() + "/" + page["slug"].get<std::string>());
    std::set<std::string> sections;
    for (const auto& j : imported) {
        EXPECT_TRUE(sections.insert(j["section"].get<std::string>()).second) << "each import its own section";
        for (const auto& page : j["pages"]) {
            std::string key = page["section"].get<std::string>() + "/" + page["slug"].get<std::string>();
            EXPECT_TRUE(shown.count(key)) << key;
            // Every picture a page shows was stored.
            std::string text = read_file(s.content / (key + ".md"));
            // "(img/" is five characters, and the name runs to the next closing bracket:
            // "(img/a1b2c3.webp)" gives "a1b2c3.webp".
            for (std::size_t at = 0; (at = text.find("(img/", at)) != std::string::npos; ++at) {
                std::string pic = text.substr(at + 5, text.find(')', at) - at - 5);
                EXPECT_TRUE(fs::is_regular_file(s.img() / pic)) << key << " shows " << pic;
            }
        }
    }
}

// A PNG of noise, its pixel data in stored (uncompressed) deflate blocks:
// big enough that storing it as lossless WebP takes a while.
std::string noise_png(unsigned seed, std::uint32_t w, std::uint32_t h) {
    // PNG keeps its lengths, sizes and checksums with the high byte first, so 700 is written as 00
    // 00 02 BC.
    auto be32 = [](std::string& s, std::uint32_t v) {
        for (int k = 3; k >= 0; --k) s += static_cast<char>((v >> (8 * k)) & 0xFF);
    };
    // CRC-32 computed bit by bit. 0u - (c & 1) is all ones when the low bit is set and zero
    // otherwise, so the polynomial is mixed in without a branch.
    auto crc = [](const std::string& data) {
        std::uint32_t c = 0xFFFFFFFFu;
        for (unsigned char b : data) {
            c ^= b;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        }
        return ~c;
    };
    // The length field counts the data alone, while the checksum covers the tag and the data.
    // Mixing the two up gives a PNG that decoders reject.
    auto chunk = [&](const std::string& tag, const std::string& data) {
        std::string out;
        be32(out, static_cast<std::uint32_t>(data.size()));
        out += tag + data;
        be32(out, crc(tag + data));
        return out;
    };
    // mt19937 gives the same sequence for a seed on every platform, so a picture can be
    // reproduced, and different seeds give the test its distinct pictures.
    std::mt19937 rnd(seed);
    std::string raw;
    for (std::uint32_t y = 0; y < h; ++y) {
        // Every row begins with a filter byte, zero for no filter, followed by three bytes per
        // pixel.
        raw += '\0';
        for (std::uint32_t x = 0; x < 3 * w; ++x) raw += static_cast<char>(rnd() & 0xFF);
    }
    std::string z = "\x78\x01";
    // A stored block has a 16-bit length, hence the step of 65535. Each block carries a last-block
    // flag, the length with its low byte first, and the length's complement. A 700 by 500 picture
    // has 500 * 2101 = 1050500 raw bytes, which makes 17 blocks, the last one of 1940 bytes.
    for (std::size_t at = 0; at < raw.size(); at += 65535) {
        std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        z += static_cast<char>(at + n == raw.size() ? 1 : 0);
        z += static_cast<char>(n & 0xFF);
        z += static_cast<char>(n >> 8);
        z += static_cast<char>(~n & 0xFF);
        z += static_cast<char>((~n >> 8) & 0xFF);
        z.append(raw, at, n);
    }
    // The zlib stream ends with the Adler-32 of the uncompressed bytes. Reducing at every step
    // keeps both sums far from overflow.
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    be32(z, (b << 16) | a);
    std::string ihdr;
    be32(ihdr, w);
    be32(ihdr, h);
    // The explicit length of 5 is needed because the literal contains zero bytes, and a plain
    // conversion would stop at the first. The values declare 8-bit RGB, matching the three bytes
    // per pixel above.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + chunk("IDAT", z) + chunk("IEND", "");
}

// The import dialog polls the progress of its import while the import holds
// the workspace: the route answers meanwhile, and at the end tells every
// distinct picture stored.
TEST(MediaHttp, ImportProgressWhileItRuns) {
    Served s;
    ASSERT_TRUE(s.ed->ready()) << s.ed->err();
    namespace dt = velkin::docx::testing;
    dt::Docx d;
    d.styles = dt::pstyle("H1", "heading 1");
    d.body = dt::p(dt::r("Снимки"), dt::styled("H1"));
    // Each picture is drawn twice, so the document has twelve drawings but six distinct pictures,
    // and the final count tells the two apart.
    for (unsigned i = 0; i < 6; ++i) {
        std::string name = "n" + std::to_string(i) + ".png";
        d.media[name] = noise_png(i, 700, 500);
        d.body += dt::p(dt::drawing("rId" + name)) + dt::p(dt::drawing("rId" + name));
    }
    // The document is built and encoded before the thread starts, so the polling below covers the
    // import and not this preparation.
    std::string body = s.scoped({{"data", velkin::base64::encode(d.build())}, {"job", "окно-1"}}).dump();
    std::atomic<bool> finished{false};
    Reply answer;
    // The importing thread uses a connection of its own, so the polls do not queue behind the long
    // request. It writes answer before setting finished, and the main thread reads answer after
    // join.
    std::thread importing([&] {
        Client cl(s.ed->port());
        answer = post_long(cl, "/api/import/docx", body);
        finished = true;
    });
    Client poll(s.ed->port());
    // The job name is Cyrillic, so the query carries its UTF-8 bytes percent-encoded, and the
    // route has to decode them to find the job the JSON body named.
    const std::string target = "/api/import/progress?job=%D0%BE%D0%BA%D0%BD%D0%BE-1";
    int answered_meanwhile = 0;
    std::set<std::string> stages;
    while (!finished) {
        Reply r = poll.get(target);
        ASSERT_EQ(r.status, 200) << r.body;
        ojson j = r.json();
        // finished is read again after the reply, so an answer that arrived once the import had
        // ended is not counted as given meanwhile. A poll that comes before the import has
        // registered its job may find it unknown.
        if (!finished && j["known"] == true) {
            ++answered_meanwhile;
            stages.insert(j["stage"].get<std::string>());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    importing.join();
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json()["images"], 6);
    EXPECT_GT(answered_meanwhile, 0);
    EXPECT_TRUE(stages.count("pictures")) << "pictures are counted while they are stored";
    Reply r = poll.get(target);
    // The last state of a job can still be asked for after its import has answered. A job name
    // nobody used is simply unknown, not an error.
    EXPECT_EQ(r.json(), (ojson{{"known", true}, {"stage", "done"}, {"stored", 6}, {"of", 6}}));
    EXPECT_EQ(poll.get("/api/import/progress?job=other").json(), (ojson{{"known", false}}));
    EXPECT_EQ(s.ed->err().find("/api/import/progress"), std::string::npos) << "polling is not logged";
}

// Replace, add and delete through the routes: answers and refusals as the
// front end sees them.
TEST(MediaHttp, ReplaceAndIcons) {
    Served s;
    ASSERT_TRUE(s.ed->ready()) << s.ed->err();
    Client cl(s.ed->port());
    Reply r = cl.post("/api/image/upload", s.scoped({{"data", velkin::base64::encode(read_file(MEDIA / "shot.png"))}}));
    ASSERT_EQ(r.status, 200) << r.body;
    std::string stored = r.json()["name"];
    fs::path page = s.content / "start" / "ekran.md";
    {
        // The temporary stream closes at the end of the statement, so the page is on disk before
        // the request. The picture it shows was never stored: replacing requires the new picture
        // to exist, not the old one.
        std::ofstream(page) << "---\ntitle: Экран\n---\n\n![x](img/abcdef.png)\n";
    }
    r = cl.post("/api/image/replace", s.scoped({{"old", "abcdef.png"}, {"new", stored}}));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["pages"], 1);
    EXPECT_NE(read_file(page).find("(img/" + stored + ")"), std::string::npos);
    // The same name in capitals is refused as malformed, not looked up as a different file.
    r = cl.post("/api/image/replace", s.scoped({{"old", "ABCDEF.png"}, {"new", stored}}));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "Плохое имя файла");

    // The key is sent as "Line" and listed below as "line". No group is sent, and the answer fills
    // one in.
    r = cl.post("/api/icons/add", s.scoped({{"svg", "<path d=\"M2 2h20\"/>"}, {"key", "Line"}, {"title", "Линия"}}));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["icon"], (ojson{{"title", "Линия"}, {"group", "Свои"}, {"body", "<path d=\"M2 2h20\"/>"}}));
    r = cl.get("/api/icons?_project=" + s.root.string());
    EXPECT_NE(r.body.find("\"line\""), std::string::npos) << r.body;
    r = cl.post("/api/icons/add", s.scoped({{"svg", "<path style=\"x\"/>"}, {"key", "bad"}}));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "В значке есть запрещённые атрибуты: скрипты, id, class или style");
    r = cl.post("/api/icons/delete", s.scoped({{"key", "line"}}));
    EXPECT_EQ(r.status, 200) << r.body;
    // Deleting the same key a second time is refused, so a repeated request does not report
    // success.
    r = cl.post("/api/icons/delete", s.scoped({{"key", "line"}}));
    EXPECT_EQ(r.json()["error"], "Такого значка нет среди добавленных вами");
}

}  // namespace
}  // namespace velkin::testing
