// Operations that change many files, killed at points in the middle (the
// program ends there as a crash would end it), then the editor started again:
// after its first request the project is whole. Every page reads, no link
// between pages points at a page that is not there, nothing is half done
// (the operation is finished or taken back as a whole), and no record or
// temporary file of the program is left behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <regex>

#include "tests/docx/package_builder.h"
#include "tests/support/editor.h"
#include "velkin/projects/project.h"
#include "velkin/util/base64.h"
#include "velkin/util/fault.h"
#include "velkin/util/files.h"

namespace velkin::testing {
namespace {

using ojson = nlohmann::ordered_json;
namespace dt = velkin::docx::testing;
using files::read;
using files::write_whole;

// With a dozen pages on each side, a crash during link repair can leave many links still to be
// changed by the next start.
constexpr int LINKING = 12;  // pages of each section that link to the moved page

// A project with two sections: start holds "about" and pages linking to it,
// setup holds pages linking to it from the other section.
struct Fixture {
    // Must stay declared before root, which is built from its path; members are initialised in the
    // order of declaration.
    TempDir home;
    fs::path root = home.path / "proj";
    std::string doc;
    fs::path content;

    Fixture() {
        projects::Project p = projects::Project::create(root, "Планер");
        p.create_document("Руководство администратора");  // the project outlives a deleted document
        // Looked up by id and used without a check, so the fixture relies on a new project already
        // holding this document. The page start/about, which the cases move and link to, also
        // comes with it: nothing below writes it.
        doc = p.document("rukovodstvo-polzovatelya")->id;
        content = p.document(doc)->content();
        write_whole(content / "sections.json",
                    R"([{"id":"start","title":"Начало","icon":"start","blurb":""},)"
                    R"({"id":"setup","title":"Настройка","icon":"book","blurb":""}])"
                    "\n");
        // The order is the page number with a 0 appended, 10 to 120. The start pages link with an
        // anchor and the setup pages without one but through ../start/, so a repair has to handle
        // both forms.
        for (int i = 1; i <= LINKING; ++i) {
            std::string n = std::to_string(i);
            write_whole(content / "start" / ("p" + n + ".md"),
                        "---\ntitle: Страница " + n + "\norder: " + n +
                            "0\n---\n\nСм. [справку](about.md#nachalo).\n");
            write_whole(content / "setup" / ("q" + n + ".md"),
                        "---\ntitle: Настройка " + n + "\norder: " + n +
                            "0\n---\n\nСм. [справку](../start/about.md).\n");
        }
    }
    ojson scoped(ojson body) const {
        body["_project"] = root.string();
        body["_document"] = doc;
        return body;
    }
};

// The two H1 headings are what an import would split into the pages pervaya and vtoraya, and the
// core title is what it would name a new section after. The import cases look for exactly these
// names to show that nothing stayed.
std::string word_file() {
    dt::Docx d;
    d.body = dt::p(dt::r("Первая"), dt::styled("H1")) + dt::p(dt::r("текст")) +
             dt::p(dt::r("Вторая"), dt::styled("H1")) + dt::p(dt::r("ещё текст"));
    d.styles = dt::pstyle("H1", "heading 1");
    d.core_title = "Ввезённое";
    return velkin::base64::encode(d.build());
}

// What must hold of a project after any crash and the next start.
void expect_whole(const Fixture& f, Client& cl, const std::string& what) {
    // The first run is checked to have left this record behind, so its absence here shows that the
    // restart dealt with it.
    EXPECT_FALSE(fs::exists(f.root / ".velkin-journal")) << what;
    for (auto it = fs::recursive_directory_iterator(f.root);
         it != fs::recursive_directory_iterator(); ++it) {
        std::string name = it->path().filename().string();
        EXPECT_EQ(name.find(".tmp-"), std::string::npos) << what << ": " << it->path();
    }
    // After a finished document deletion there is no content left to read, and the checks on the
    // tree would have nothing to ask for.
    if (!fs::exists(f.content)) return;
    ojson answer = cl.get("/api/tree?_project=" + f.root.string() + "&_document=" + f.doc).json();
    // ASSERT leaves this function alone, so the caller still goes on to the checks of its own
    // case.
    ASSERT_TRUE(answer.contains("sections")) << what << ": " << answer.dump();
    const ojson& tree = answer["sections"];
    // The first group is the path up to .md, without the anchor: "](about.md#nachalo)" gives
    // about.md. Links to anything but a page do not match.
    static const std::regex LINK(R"(\]\(([^)\s]+?\.md)(#[^)]*)?\))");
    for (const auto& section : tree) {
        EXPECT_TRUE(fs::is_directory(f.content / section["id"].get<std::string>())) << what;
        for (const auto& page : section["pages"]) {
            // Files are found through the tree the editor reports, so a section or page it lists
            // without a file behind it shows up here too.
            fs::path file = f.content / section["id"].get<std::string>() /
                            (page["slug"].get<std::string>() + ".md");
            std::string text = read(file);
            EXPECT_EQ(text.rfind("---\n", 0), 0u) << what << ": " << file;
            for (std::sregex_iterator m(text.begin(), text.end(), LINK), end; m != end; ++m)
                EXPECT_TRUE(fs::is_regular_file(file.parent_path() / (*m)[1].str()))
                    << what << ": " << file << " links to " << (*m)[1];
        }
    }
}

struct Case {
    // Name of the place where the program ends itself, handed over in VELKIN_CRASH_AT.
    std::string point;
    std::string route;
    // Builds the request. It gets the fixture because some cases need its document id or first put
    // files in the trash; it runs when the editor is already up.
    std::function<ojson(const Fixture&)> body;
    // What the finished (or taken back) operation leaves.
    std::function<void(const Fixture&, const std::string&)> expect;
};

// Shared by the four rename cases: wherever the move stopped, the next start must carry it through
// to the end, never back.
void moved(const Fixture& f, const std::string& what) {
    EXPECT_FALSE(fs::exists(f.content / "start" / "about.md")) << what;
    EXPECT_TRUE(fs::is_regular_file(f.content / "setup" / "spravka.md")) << what;
    // Seen from start, the page is now in another folder, so the link gains ../setup/ and has to
    // keep its anchor. From setup, below, it is a neighbour and the link shrinks to the bare file
    // name.
    EXPECT_NE(read(f.content / "start" / "p1.md").find("](../setup/spravka.md#nachalo)"),
              std::string::npos)
        << what;
    EXPECT_NE(read(f.content / "setup" / "q1.md").find("](spravka.md)"), std::string::npos) << what;
    // Noted for the old address, whichever step the move stopped at.
    EXPECT_NE(read(f.root / ".velkin-cache" / "moves.json").find("\"to\": \"setup/spravka\""), std::string::npos)
        << what;
}

}  // namespace

TEST(Crash, OperationsKilledHalfWayAreWholeAfterTheNextStart) {
    auto move = [](const Fixture&) {
        return ojson{{"section", "start"},
                     {"slug", "about"},
                     {"newSection", "setup"},
                     {"newSlug", "spravka"}};
    };
    std::string sections_before;
    // Moves, deletions and restores are expected to be completed by the next start, while both
    // imports are expected to be taken back.
    std::vector<Case> cases = {
        {"move:recorded", "/api/page/rename", move, moved},
        {"move:written", "/api/page/rename", move, moved},
        {"move:history", "/api/page/rename", move, moved},
        {"links:repairing", "/api/page/rename", move, moved},
        {"import:section", "/api/import/docx",
         [](const Fixture&) {
             return ojson{{"data", word_file()}, {"name", "v.docx"}};
         },
         [](const Fixture& f, const std::string& what) {
             // The title must be gone from the section list as well as the folder from the disk;
             // one without the other would be a half-made section.
             std::string sections = read(f.content / "sections.json");
             EXPECT_EQ(sections.find("Ввезённое"), std::string::npos) << what << sections;
             EXPECT_FALSE(fs::exists(f.content / "vvezyonnoe")) << what;
         }},
        {"import:page", "/api/import/docx",
         [](const Fixture&) {
             return ojson{{"data", word_file()}, {"name", "v.docx"}, {"section", "setup"}};
         },
         [](const Fixture& f, const std::string& what) {
             // Here the section existed before the import, so taking it back must remove the new
             // pages while setup itself stays, as expect_whole sees through the tree.
             EXPECT_FALSE(fs::exists(f.content / "setup" / "pervaya.md")) << what;
             EXPECT_FALSE(fs::exists(f.content / "setup" / "vtoraya.md")) << what;
         }},
        {"section-delete:trashed", "/api/section/delete",
         [](const Fixture&) {
             return ojson{{"id", "setup"}, {"force", true}};
         },
         [](const Fixture& f, const std::string& what) {
             EXPECT_FALSE(fs::exists(f.content / "setup")) << what;
             EXPECT_EQ(read(f.content / "sections.json").find("\"setup\""), std::string::npos)
                 << what;
             // The name of the trash entry is not known in advance, so any entry holding q1.md
             // will do.
             bool trashed = false;
             for (const auto& e : fs::directory_iterator(f.root / ".velkin-trash"))
                 trashed = trashed || fs::exists(e.path() / "q1.md");
             EXPECT_TRUE(trashed) << what;
         }},
        {"document-delete:moved", "/api/document/delete",
         [](const Fixture& f) {
             return ojson{{"id", f.doc}, {"force", true}};
         },
         [](const Fixture& f, const std::string& what) {
             EXPECT_FALSE(fs::exists(f.root / "documents" / f.doc)) << what;
             EXPECT_FALSE(fs::exists(f.root / ".velkin-history" / f.doc)) << what;
             // An entry counts when it holds both the content and its history. Exactly one is
             // wanted: 0 would mean the two were lost or separated, 2 that the restart trashed the
             // document again.
             int whole = 0;
             for (const auto& e : fs::directory_iterator(f.root / ".velkin-trash"))
                 whole += fs::exists(e.path() / "content" / "start" / "about.md") &&
                          fs::exists(e.path() / ".velkin-history" / "start");
             EXPECT_EQ(whole, 1) << what;
         }},
        {"page-delete:copied", "/api/page/delete",
         [](const Fixture&) {
             return ojson{{"section", "setup"}, {"slug", "q1"}, {"force", true}};
         },
         [](const Fixture& f, const std::string& what) {
             EXPECT_FALSE(fs::exists(f.content / "setup" / "q1.md")) << what;
             EXPECT_FALSE(fs::exists(f.root / ".velkin-history" / f.doc / "setup" / "q1")) << what;
             // One .md is the history version the loop below writes for q1, the other the page
             // itself. A third would mean that finishing the deletion copied something twice.
             int versions = 0;
             for (const auto& e : fs::recursive_directory_iterator(f.root / ".velkin-trash"))
                 versions += e.path().extension() == ".md";
             EXPECT_EQ(versions, 2) << what << ": the old version and the page as it was";
         }},
        // A page in the trash whose address another page took: it comes back
        // beside it, and the pages that linked to it then link to it again.
        {"restore:written", "/api/trash/restore",
         [](const Fixture& f) {
             fs::path entry = f.root / ".velkin-trash" / "page-old-about";
             write_whole(entry / "2024-01-01_10-00-00.md", "---\ntitle: Справка\n---\n\nПрежняя.\n");
             // The record sits beside the entry's folder under the same name. Its linked list
             // names p1 and q1 but not q2, which is what lets the checks tell pages that should be
             // pointed back from those that should not.
             write_whole(f.root / ".velkin-trash" / "page-old-about.json",
                         ojson{{"kind", "page"}, {"document", f.doc}, {"section", "start"}, {"slug", "about"},
                               {"linked", {"start/p1", "setup/q1"}}}.dump());
             return ojson{{"kind", "page"}, {"id", "page-old-about"}};
         },
         [](const Fixture& f, const std::string& what) {
             // The fixture's own about.md holds the address, so the restored page must come back
             // as about-2 with its text unchanged.
             EXPECT_EQ(read(f.content / "start" / "about-2.md"), "---\ntitle: Справка\n---\n\nПрежняя.\n") << what;
             EXPECT_TRUE(fs::is_regular_file(f.content / "start" / "about.md")) << what;
             EXPECT_NE(read(f.content / "start" / "p1.md").find("](about-2.md#nachalo)"), std::string::npos) << what;
             EXPECT_NE(read(f.content / "setup" / "q1.md").find("](../start/about-2.md)"), std::string::npos) << what;
             // q2 is not in the linked list, so its link has to stay on the page that now owns the
             // address.
             EXPECT_NE(read(f.content / "setup" / "q2.md").find("](../start/about.md)"), std::string::npos) << what;
             EXPECT_TRUE(fs::exists(f.root / ".velkin-history" / f.doc / "start" / "about-2" / "2024-01-01_10-00-00.md")) << what;
             EXPECT_FALSE(fs::exists(f.root / ".velkin-trash" / "page-old-about")) << what;
         }},
        {"restore-section:moved", "/api/trash/restore",
         [](const Fixture& f) {
             fs::path entry = f.root / ".velkin-trash" / "old-extra";
             write_whole(entry / "x.md", "---\ntitle: Икс\n---\n\nСм. [справку](../start/about.md).\n");
             // Index 1 is the place the section had in the list, counted from zero: it must return
             // between start and setup.
             write_whole(f.root / ".velkin-trash" / "old-extra.json",
                         ojson{{"kind", "section"}, {"document", f.doc}, {"index", 1},
                               {"section", {{"id", "extra"}, {"title", "Доп"}, {"icon", "book"}, {"blurb", ""}}}}.dump());
             return ojson{{"kind", "section"}, {"id", "old-extra"}};
         },
         [](const Fixture& f, const std::string& what) {
             EXPECT_TRUE(fs::is_regular_file(f.content / "extra" / "x.md")) << what;
             std::string sections = read(f.content / "sections.json");
             // Order is compared by position in the text. Were extra missing, find would give
             // npos, which passes here but fails the next check.
             EXPECT_LT(sections.find("\"start\""), sections.find("\"extra\"")) << what << sections;
             EXPECT_LT(sections.find("\"extra\""), sections.find("\"setup\"")) << what << sections;
             EXPECT_FALSE(fs::exists(f.root / ".velkin-trash" / "old-extra")) << what;
         }},
    };
    for (const auto& c : cases) {
        // A new project for each case, since every operation changes it and a crash leaves it
        // unfinished.
        Fixture f;
        // A history for the pages that move or go, so that it has to follow.
        write_whole(
            f.root / ".velkin-history" / f.doc / "start" / "about" / "2024-01-01_10-00-00.md",
            "старое\n");
        write_whole(f.root / ".velkin-history" / f.doc / "setup" / "q1" / "2024-01-01_10-00-00.md",
                    "старое\n");
        {
            // Set just around the launch, so that this editor inherits the crash point and the
            // second one, started below, does not. It is unset before the ASSERT, which could
            // otherwise return with the variable still set.
            velkin::testing::set_env("VELKIN_CRASH_AT", c.point);
            Editor ed({f.root.string()});
            velkin::testing::unset_env("VELKIN_CRASH_AT");
            ASSERT_TRUE(ed.ready()) << ed.err();
            Client cl(ed.port());
            // An ordinary request is answered first, so a missing reply further down belongs to
            // the operation and not to the start.
            ASSERT_EQ(cl.get("/api/app").status, 200);
            Reply r = cl.post(c.route, f.scoped(c.body(f)));
            // Status 0 stands for no reply at all: the program ended in the middle of the request.
            // Any real status means that the crash point was never reached.
            EXPECT_EQ(r.status, 0)
                << c.point << ": the operation did not reach its crash point: " << r.body;
            // The special exit code tells the planned end from any other failure.
            EXPECT_EQ(ed.wait(), fault::CRASHED) << c.point;
            EXPECT_TRUE(fs::exists(f.root / ".velkin-journal"))
                << c.point << ": no record of the operation";
        }
        Editor ed({f.root.string()});
        ASSERT_TRUE(ed.ready()) << ed.err();
        Client cl(ed.port());
        // Has to come before the checks on the disk, because the project is promised whole only
        // after the first request.
        ASSERT_EQ(cl.get("/api/app").status, 200) << ed.err();
        EXPECT_EQ(ed.err().find("! "), std::string::npos) << ed.err();
        // The general rules come first, then what this operation should have left; both look at
        // the project while the second editor is still running.
        expect_whole(f, cl, c.point);
        c.expect(f, c.point);
    }
}

}  // namespace velkin::testing
