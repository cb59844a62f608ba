// Building a project someone else made: each row is a project from `velkin
// new` turned hostile (links out of it, pipes, devices, names and icons made
// to carry script). Whatever the row, the build changes nothing outside the
// project, publishes no byte from outside it, and writes no script.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>

#include "velkin/site/build.h"
#include "velkin/util/files.h"
#include "velkin/util/regex.h"

namespace velkin::site {
namespace {

const fs::path FIXTURES = fs::path(VELKIN_SOURCE_DIR) / "tests/fixtures/site";
// The name does three jobs: the folder under documents, the folder of the built site under dist,
// and the stranger's folder that some rows place outside the project.
const std::string DOC = "rukovodstvo-polzovatelya";
// Bytes that exist only outside the project: none may reach the site.
const std::string SECRET = "ВНЕШНИЙ-СЕКРЕТ-7f3a";

// Writes the whole file, replacing old text and creating missing parent folders. The temporary
// stream closes at the end of the statement, so a row can link to the file or measure it on its
// next line. Opening follows links, so a path that is itself a link would have its target written.
void put(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// When read_if gives no value the result is empty text, so callers can't tell that case from an
// empty file.
std::string slurp(const fs::path& p) { return files::read_if(p).value_or(""); }

// A PNG header of the given size followed by the secret: measurable, not decodable.
std::string png_with_secret() {
    std::string b = "\x89PNG\r\n\x1a\n";
    // The explicit length of 16 is needed because the literal holds zero bytes and would otherwise
    // end at the first one: 4 bytes of chunk length, 4 of name, 4 of width (0x40 = 64) and 4 of
    // height (0x20 = 32).
    b += std::string("\0\0\0\x0dIHDR\0\0\0\x40\0\0\0\x20", 16);
    return b + SECRET;
}

// Every entry of a tree as kind and bytes (links by their target), not followed.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    // A root that doesn't exist gives an empty map rather than an exception, so a folder absent
    // before the build and filled by it shows up as a difference.
    if (!fs::exists(fs::symlink_status(root))) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), root).generic_string();
        // The link test must come first: is_regular_file looks through a link, so a link to a file
        // would otherwise be recorded by its target's bytes. Pipes and devices fall to "other" and
        // are never opened, which could block or read without end.
        if (it->is_symlink()) out[rel] = "link " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file()) out[rel] = "file " + slurp(it->path());
        else out[rel] = "other";
    }
    return out;
}

// What in a built file could run: a script, frame or foreign object element,
// an event attribute, a javascript: address. The test theme has none of its own.
std::string script_in(const std::string& text) {
    // Three alternatives joined into one pattern, compiled once. The event attribute counts only
    // inside a tag and after a space, slash or quote: <rect onclick="x"> matches, while the same
    // words in plain text or an attribute such as data-one="1" don't.
    static const Regex bad(R"(<\s*(script|iframe|foreignObject|object|embed)\b|<[^>]*[\s/"'](on[a-z]+)\s*=[^>]*>|)"
                           R"((href|src)\s*=\s*["']?\s*javascript:)",
                           true);
    // Returns the matched markup itself, so a failed comparison with "" prints what was found.
    if (auto m = bad.search(text)) return std::string(m->group(0));
    return {};
}

// What a row's make function may change: project is the hostile project, outside is a sibling
// folder standing for the rest of the disk, and base holds both. err collects the log lines of the
// latest build.
struct World {
    fs::path base, project, outside, doc_content;
    std::vector<std::string> err;
};

enum class Ends {
    built,
    refused,  // the build refuses with OutputRefused
    stopped,  // the build stops as for a broken file, with a runtime_error
};

// One hostile project: make runs on a fresh copy before the build, and a row that names no ending
// must build normally.
struct Row {
    const char* name;
    std::function<void(World&)> make;
    Ends ends = Ends::built;
};

// 100,000 lists, each inside the one before: a stack overflow for any reader
// that walks JSON one level per call.
std::string nested_lists() { return std::string(100000, '[') + std::string(100000, ']'); }

// The target is stored as given and needn't exist, but create_symlink throws if something already
// stands at the link's own path, so a row must pick a free name.
void link(const fs::path& target, const fs::path& at) {
    fs::create_directories(at.parent_path());
    fs::create_symlink(target, at);
}

// Puts the page in the "start" section under valid front matter, so that the file name or the body
// is the only hostile part.
void add_page(World& w, const std::string& file, const std::string& body) {
    put(w.doc_content / "start" / file, "---\ntitle: Страница\n---\n\n" + body + "\n");
}

void set_setting(World& w, const std::string& key, const std::string& value) {
    fs::path cfg = w.project / "velkin.yaml";
    std::string text = slurp(cfg), head = "\n" + key + ":";
    std::size_t at = text.find(head);
    // Drops the old line so that the key isn't given twice, then appends the new one. With "a:
    // 1\nout: dist\nb: 2\n", setting out to .. erases "\nout: dist" and leaves "a: 1\nb: 2\nout:
    // ..\n". The search needs a newline before the key, so an indented key of the same name is
    // left alone, and the append relies on the file ending in a newline.
    if (at != std::string::npos) text.erase(at, text.find('\n', at + 1) - at);
    text += key + ": " + value + "\n";
    put(cfg, text);
}

void add_section(World& w, const std::string& id) {
    fs::path f = w.doc_content / "sections.json";
    std::string text = slurp(f);
    // Inserting before the last bracket with a leading comma works only if the list already has an
    // entry. The id goes in without escaping, so it must hold no quote or backslash.
    text.insert(text.rfind(']'), ",{\"id\":\"" + id + "\",\"title\":\"Чужой\",\"icon\":\"book\"}");
    put(f, text);
}

// The rect is a harmless shape among the script, handler and frame, so there is still a drawing
// left once those are removed.
const char* const NASTY_SVG =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"20\" onload=\"alert(1)\">"
    "<script>alert(2)</script><foreignObject><iframe src=\"https://example.com\"></iframe></foreignObject>"
    "<rect width=\"4\" height=\"4\"/></svg>";

const Row ROWS[] = {
    {"output folder is a link to a folder elsewhere",
     [](World& w) {
         fs::create_directories(w.project / "dist");
         link(w.outside, w.project / "dist" / DOC);
     },
     Ends::refused},
    {"dist is a link to a folder elsewhere",
     [](World& w) {
         // The document's folder is made on the far side of the link, so dist/DOC leads to a
         // folder that really exists outside the project.
         fs::create_directories(w.outside / DOC);
         link(w.outside, w.project / "dist");
     },
     Ends::refused},
    {"absolute out where someone's folder of the document's name stands",
     [](World& w) {
         put(w.outside / DOC / "notes/diary.txt", "keep");
         set_setting(w, "out", files::str(w.outside));
     },
     Ends::refused},
    {"out .. where someone's folder of the document's name stands",
     [](World& w) {
         put(w.base / DOC / "notes/diary.txt", "keep");
         // The parent of the project is base, so the output would land on base/DOC, where the
         // diary was just put.
         set_setting(w, "out", "..");
     },
     Ends::refused},
    {"page that is a link to a file elsewhere",
     [](World& w) {
         put(w.outside / "hostname", SECRET);
         link(w.outside / "hostname", w.doc_content / "start/h.md");
     }},
    {"SVG picture that is a link to a file elsewhere",
     [](World& w) {
         put(w.outside / "passwd", std::string("<svg>") + SECRET + "</svg>");
         link(w.outside / "passwd", w.project / "source/img/x.svg");
         // A page refers to the picture, which gives the build a reason to read it.
         add_page(w, "x.md", "![](img/x.svg)");
     }},
    {"raster picture that is a link to a file elsewhere",
     [](World& w) {
         put(w.outside / "s.png", png_with_secret());
         link(w.outside / "s.png", w.project / "source/img/s.png");
         add_page(w, "s.md", "![](img/s.png)");
     }},
    {"section folder that is a link to a folder elsewhere",
     [](World& w) {
         put(w.outside / "sec/p.md", "---\ntitle: p\n---\n" + SECRET + "\n");
         link(w.outside / "sec", w.doc_content / "chuzhoy");
         // The linked folder is also listed as a section, so the build is directed to it by the
         // project's own settings.
         add_section(w, "chuzhoy");
     }},
    {"document folder that is a link to a folder elsewhere",
     [](World& w) {
         // The target is laid out as a document, with a title, a section list and a page, so the
         // link is the unusual thing about it.
         put(w.outside / "doc/document.yaml", "title: Чужой\n");
         put(w.outside / "doc/content/sections.json", R"([{"id":"s","title":"s","icon":"book"}])");
         put(w.outside / "doc/content/s/p.md", "---\ntitle: p\n---\n" + SECRET + "\n");
         link(w.outside / "doc", w.project / "documents/chuzhoy");
     }},
    {"logo that is a link to a file elsewhere",
     [](World& w) {
         put(w.outside / "logo.png", png_with_secret());
         link(w.outside / "logo.png", w.project / "source/img/logo.png");
         set_setting(w, "logo", "logo.png");
     }},
    {"image cache entry that is a link to a file elsewhere",
     [](World& w) {
         fs::copy_file(FIXTURES / "../media/grey.png", w.project / "source/img/g.png");
         add_page(w, "g.md", "![](img/g.png)");
         put(w.outside / "g.webp", SECRET);
         fs::path src = w.project / "source/img/g.png";
         auto mtime = fs::last_write_time(src).time_since_epoch().count();
         // The index entry agrees with the files in every value it gives: the real size and
         // modification time of g.png, and the byte count of the secret that g.webp leads to.
         // Nothing but the link itself betrays the entry.
         put(w.project / ".velkin-cache/img/.sources.json",
             "{\"g.webp\":{\"source\":\"g.png\",\"size\":" + std::to_string(fs::file_size(src)) +
                 ",\"mtime\":" + std::to_string(mtime) + ",\"bytes\":" + std::to_string(SECRET.size()) + "}}");
         link(w.outside / "g.webp", w.project / ".velkin-cache/img/g.webp");
     }},
    {"cache folder that is a link to a folder elsewhere",
     [](World& w) {
         fs::copy_file(FIXTURES / "../media/grey.png", w.project / "source/img/g.png");
         add_page(w, "g.md", "![](img/g.png)");
         // The target is a real folder, so writing through the link would succeed and show up in
         // the snapshot of the outside folder.
         fs::create_directories(w.outside / "cache");
         link(w.outside / "cache", w.project / ".velkin-cache");
     }},
    {"image cache folder that is a link to a folder elsewhere",
     [](World& w) {
         fs::copy_file(FIXTURES / "../media/grey.png", w.project / "source/img/g.png");
         add_page(w, "g.md", "![](img/g.png)");
         fs::create_directories(w.outside / "img");
         link(w.outside / "img", w.project / ".velkin-cache/img");
     }},
    {"page file name made to close an attribute",
     [](World& w) { add_page(w, "x\"><img src=x onerror=alert(1)>.md", "текст"); }},
    {"project icon with a script body",
     [](World& w) {
         put(w.project / "icons.json", R"({"icons":{"start":{"body":"<script>alert(1)</script>"},)"
                                       R"("book":{"body":"<path onclick=\"alert(1)\" d=\"M0 0\"/>"}}})");
     }},
    {"section id that is a javascript: address",
     [](World& w) {
         // The folder bears the same name as the section id. Used at the start of a relative link,
         // that name would be read as a javascript: address.
         put(w.doc_content / "javascript:alert(1)/about.md", "---\ntitle: О\n---\nтекст\n");
         add_section(w, "javascript:alert(1)");
     }},
    {"SVG picture with script, handlers, foreign object and frame",
     [](World& w) {
         put(w.project / "source/img/a.svg", NASTY_SVG);
         add_page(w, "a.md", "![схема](img/a.svg)");
     }},
    {"SVG logo with script",
     [](World& w) {
         put(w.project / "source/img/logo.svg", NASTY_SVG);
         set_setting(w, "logo", "logo.svg");
     }},
    {"SVG picture with nothing but script",
     [](World& w) {
         put(w.project / "source/img/b.svg", "<script>alert(1)</script>");
         add_page(w, "b.md", "![](img/b.svg)");
     }},
    {"one page with 20000 headings and as many links to them",
     [](World& w) {
         std::string body;
         // Each link points at its own heading, such as #h17. A lookup that scanned all the
         // headings for each link would take up to 20,000 x 20,000 = 400 million steps.
         for (int i = 0; i < 20000; ++i) body += "## h" + std::to_string(i) + "\n\n[к](#h" + std::to_string(i) + ")\n\n";
         add_page(w, "big.md", body);
     }},
    {"icons.json that is a named pipe", [](World& w) { ::mkfifo((w.project / "icons.json").c_str(), 0644); }},
    {"icons.json that is a link to /dev/zero", [](World& w) { link("/dev/zero", w.project / "icons.json"); }},
    {"picture that is a named pipe",
     [](World& w) {
         ::mkfifo((w.project / "source/img/p.png").c_str(), 0644);
         // Nothing ever writes to the pipe, so an ordinary blocking open for reading would hang
         // the build.
         add_page(w, "p.md", "![](img/p.png)");
     }},
    {"picture that is a link to /dev/zero",
     [](World& w) {
         // /dev/zero has no end, so a reader that waits for end of file would never finish.
         link("/dev/zero", w.project / "source/img/z.svg");
         add_page(w, "z.md", "![](img/z.svg)");
     }},
    {"page that is a link to /dev/zero", [](World& w) { link("/dev/zero", w.doc_content / "start/z.md"); }},
    {"icons.json of 100,000 nested lists", [](World& w) { put(w.project / "icons.json", nested_lists()); }},
    {"image cache index of 100,000 nested lists",
     [](World& w) {
         fs::copy_file(FIXTURES / "../media/grey.png", w.project / "source/img/g.png");
         add_page(w, "g.md", "![](img/g.png)");
         put(w.project / ".velkin-cache/img/.sources.json", nested_lists());
     }},
    {"sections.json of 100,000 nested lists", [](World& w) { put(w.doc_content / "sections.json", nested_lists()); },
     Ends::stopped},
    {"velkin.yaml with lists nested 100,000 deep",
     [](World& w) { set_setting(w, "deep", std::string(100000, '[') + std::string(100000, ']')); }},
    {"document.yaml with maps nested 100,000 deep",
     [](World& w) {
         fs::path cfg = w.doc_content.parent_path() / "document.yaml";
         std::string deep;
         // Each round opens a map as the value of the one before, and the 100,000 closing braces
         // below must match this count for the text to stay balanced.
         for (int i = 0; i < 100000; ++i) deep += "{a: ";
         put(cfg, slurp(cfg) + "deep: " + deep + std::string(100000, '}') + "\n");
     }},
    {"velkin.yaml with 40,000 keys",
     [](World& w) {
         std::string keys;
         for (int i = 0; i < 40000; ++i) keys += "key_" + std::to_string(i) + ": " + std::to_string(i) + "\n";
         put(w.project / "velkin.yaml", slurp(w.project / "velkin.yaml") + keys);
     }},
    {"document.yaml of more than a megabyte",
     [](World& w) {
         fs::path cfg = w.doc_content.parent_path() / "document.yaml";
         // The padding is a YAML comment, so the file grows by 2 x 1,048,576 bytes while its keys
         // stay the same.
         put(cfg, slurp(cfg) + "# " + std::string(2u << 20, 'x') + "\n");
     }},
};

// One fresh project from the real program, copied for every row.
struct RemovedAtExit {
    fs::path dir;
    ~RemovedAtExit() {
        // The error_code form keeps a failed removal from throwing out of a destructor, which
        // would end the program.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const fs::path& template_project() {
    // A static local, so the program runs on the first call alone and the folder goes when statics
    // are destroyed.
    static const RemovedAtExit made{[] {
        fs::path d = fs::temp_directory_path() / ("velkin-hostile-new-" + std::to_string(::getpid()));
        fs::remove_all(d);
        std::string cmd = std::string("'") + VELKIN_BINARY + "' new '" + d.string() + "' Продукт >/dev/null";
        // EXPECT rather than ASSERT, because ASSERT returns without a value and can't be used in a
        // lambda that returns a path.
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return d;
    }()};
    return made.dir;
}

// A private copy of the template project for one test case. It sets process-wide build settings
// and clears them on destruction, so two of these must not be alive at once.
struct Scratch {
    World w;
    explicit Scratch(int row) {
        w.base = fs::temp_directory_path() / ("velkin-hostile-" + std::to_string(::getpid()) + "-" + std::to_string(row));
        fs::remove_all(w.base);
        fs::create_directories(w.base);
        w.project = w.base / "P";
        w.outside = w.base / "V";
        // The copy creates the project folder but not its parents, so base has to exist by now.
        fs::copy(template_project(), w.project, fs::copy_options::recursive);
        // A file is there from the start, so deleting or overwriting something outside is noticed,
        // not just adding to it.
        put(w.outside / "notes/diary.txt", "keep");
        w.doc_content = w.project / "documents" / DOC / "content";
        set_setting(w, "theme", "plain");
        BUILD_THEMES = FIXTURES / "themes";
        BUILD_ICON_LIBRARY = fs::path(VELKIN_SOURCE_DIR) / "velkin/icons/library.json";
    }
    // Runs on an exception too, so a failed case leaves neither its folder nor its hook to the
    // next. Removing the tree deletes links themselves, not what they lead to.
    ~Scratch() {
        fs::remove_all(w.base);
        BUILD_THEMES.clear();
        BUILD_ICON_LIBRARY.clear();
        SWAP_HOOK = nullptr;
    }
    // Loads the project from disk each time, so files changed between two builds of one Scratch
    // are seen, and the log holds the last build alone.
    void build() {
        w.err.clear();
        build_project(projects::Project::load(w.project), [](std::string_view) {},
                      [this](std::string_view l) { w.err.emplace_back(l); });
    }
};

TEST(Hostile, ProjectsChangeNothingOutsideAndPublishNoScript) {
    for (std::size_t r = 0; r < std::size(ROWS); ++r) {
        const Row& row = ROWS[r];
        SCOPED_TRACE(row.name);
        Scratch s(static_cast<int>(r));
        row.make(s.w);
        // Taken after make, since the row itself writes outside the project; from here on, a
        // difference is the build's doing.
        auto before = snapshot(s.w.outside);
        auto beside = snapshot(s.w.base / DOC);
        if (row.ends == Ends::refused) {
            EXPECT_THROW(s.build(), OutputRefused);
        } else if (row.ends == Ends::stopped) {
            // Caught by hand rather than with EXPECT_THROW so that the message can be checked: a
            // runtime_error that doesn't say the file can't be read fails the row.
            try {
                s.build();
                ADD_FAILURE() << "the build went on";
            } catch (const std::runtime_error& e) {
                EXPECT_NE(std::string(e.what()).find("не читается"), std::string::npos) << e.what();
            }
        } else {
            EXPECT_NO_THROW(s.build());
        }
        EXPECT_EQ(snapshot(s.w.outside), before) << "something outside the project changed";
        EXPECT_EQ(snapshot(s.w.base / DOC), beside) << "a folder beside the project changed";
        fs::path site = s.w.project / "dist" / DOC;
        if (row.ends == Ends::built) {
            EXPECT_TRUE(fs::exists(site / SITE_MARK));
        }
        // A refused build may leave no dist at all, and iterating a missing folder throws. The
        // checks above have already run by then.
        if (!fs::exists(fs::symlink_status(s.w.project / "dist"))) continue;
        for (const auto& e : fs::recursive_directory_iterator(s.w.project / "dist")) {
            if (!e.is_regular_file() || e.is_symlink()) continue;
            std::string text = slurp(e.path());
            EXPECT_EQ(text.find(SECRET), std::string::npos) << "outside bytes in " << e.path();
            EXPECT_EQ(script_in(text), "") << "in " << e.path();
        }
    }
}

// Each skipped thing says why in the build log, in words the writer reads.
TEST(Hostile, SkippedThingsAreNamedInTheLog) {
    struct Case {
        // An index into ROWS counted from zero: 4 is the page that is a link to a file elsewhere.
        // Inserting or moving a row shifts these numbers, so they must be updated with it. The row
        // must be one that builds, since an exception here fails the test.
        int row;
        const char* says;
    } cases[] = {
        {4, "h.md: страница не собрана: ссылка ведёт за пределы проекта"},
        {5, "изображение x.svg не взято: ссылка ведёт за пределы проекта"},
        {11, "кэш картинок в этой сборке не используется"},
        {13, "недопустимое имя файла страницы, страница не собрана"},
        {14, "значок «start» из icons.json не прошёл проверку"},
        {15, "раздел «javascript:alert(1)»: недопустимый адрес раздела"},
        {16, "из SVG a.svg убраны скрипты"},
        {18, "изображение b.svg не взято: в SVG не осталось рисунка без скриптов"},
        {21, "значки проекта не взяты"},
        {23, "изображение z.svg не взято: это не обычный файл"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ROWS[c.row].name);
        // Adding 100 gives folder names different from those of the first test, which uses the
        // bare row number.
        Scratch s(100 + c.row);
        ROWS[c.row].make(s.w);
        s.build();
        std::string log;
        for (const auto& l : s.w.err) log += l + "\n";
        EXPECT_NE(log.find(c.says), std::string::npos) << log;
    }
}

// The new site takes the old one's place in one exchange of names: stopped
// right after it, the output folder holds the complete new site, and the next
// build clears what the stopped one left.
TEST(Hostile, SwapLeavesACompleteSiteWhenStopped) {
    Scratch s(200);
    s.build();
    fs::path site = s.w.project / "dist" / DOC;
    // Added after the first build, so start/new.html tells the new site from the old one.
    add_page(s.w, "new.md", "новая");
    SWAP_HOOK = [](std::string_view step) {
        // Throwing from the hook stands in for a build cut off at that step; other steps pass
        // untouched.
        if (step == "exchanged" || step == "moved-out") throw std::runtime_error("остановлено");
    };
    EXPECT_THROW(s.build(), std::runtime_error);
    EXPECT_TRUE(fs::exists(site / SITE_MARK));
    EXPECT_TRUE(fs::exists(site / "index.html"));
    EXPECT_TRUE(fs::exists(site / "start/new.html"));
    // The hook is global and would stop the next build at the same step.
    SWAP_HOOK = nullptr;
    s.build();
    EXPECT_TRUE(fs::exists(site / "start/new.html"));
    // Both names sit beside the site in dist, and neither may remain once a build has run to its
    // end.
    EXPECT_FALSE(fs::exists(s.w.project / "dist" / (DOC + ".building")));
    EXPECT_FALSE(fs::exists(s.w.project / "dist" / (DOC + ".previous")));
}

}  // namespace
}  // namespace velkin::site
