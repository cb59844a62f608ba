// The project folder on disk: settings read and written back without loss,
// documents listed and created, new projects file by file, the old layout
// migrated, and every refusal leaving the folder untouched.
#include "velkin/projects/project.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/run.h"
#include "velkin/util/files.h"
#include "velkin/util/json_io.h"
#include "velkin/util/utf8.h"

namespace {

namespace fs = std::filesystem;
using namespace velkin::projects;
using velkin::json;
using velkin::testing::TempDir;

// Tests lean on the write making missing parent folders: several put a file under folders nobody
// has created yet, such as content/s1.
void put(const fs::path& p, std::string_view text) {
    velkin::files::write_whole(p, text);
}
std::string get(const fs::path& p) {
    return velkin::files::read(p);
}

// Every entry under `root`: files with their bytes, folders as "<dir>".
std::map<std::string, std::string> tree(const fs::path& root) {
    // Keys are sorted paths, so two trees compare equal whatever order the disk lists them in. A
    // missing root gives the same empty map as an empty folder, so a test that cares which it was
    // must ask fs::exists as well.
    std::map<std::string, std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // The generic form uses forward slashes on every platform, which lets the expected keys be
        // written as "documents/gid".
        std::string rel = fs::relative(e.path(), root).generic_string();
        out[rel] = e.is_directory() ? "<dir>" : get(e.path());
    }
    return out;
}

// Gives the text of the refusal, or an empty string when f ran through, so comparing with a
// message also proves that something was thrown. Exceptions that are not a ProjectError pass
// through and fail the test.
std::string refusal_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const ProjectError& e) {
        return e.what();
    }
    return "";
}

const std::string PROJECT_HEAD =
    "# Настройки проекта документации. Правятся в редакторе Velkin.\n\n";
const std::string DOCUMENT_HEAD = "# Настройки документа. Правятся в редакторе Velkin.\n\n";

// ---- Loading and saving a project ---------------------------------------------------

TEST(ProjectLoad, MissingFolderIsRefused) {
    TempDir t;
    fs::path missing = t.path / "nope";
    EXPECT_EQ(refusal_of([&] { Project::load(missing); }),
              "Папка проекта не найдена: " + missing.string());
    // A plain file in place of the folder, and a path that runs through that file, are refused
    // with the same type as a missing folder.
    put(t.path / "file", "x");
    EXPECT_THROW(Project::load(t.path / "file"), FolderNotFound);
    EXPECT_THROW(Project::load(t.path / "file" / "sub"), FolderNotFound);
    // The refused load must not have created the folder on the way.
    EXPECT_FALSE(fs::exists(missing));
}

TEST(ProjectLoad, DefaultsForEmptyOrMissingSettings) {
    // The inputs that hold no usable mapping: nothing, comments, blank lines, a list at the top
    // level, and raw bytes. The last string is given its length, 4, because its leading NUL would
    // otherwise end it at once.
    const std::string texts[] = {"", "# comments only\n# more\n", "\n\n", "- a\n- b\n",
                                 std::string("\0\1\2\xff", 4)};
    for (const auto& text : texts) {
        TempDir t;
        put(t.path / "velkin.yaml", text);
        Project p = Project::load(t.path);
        EXPECT_EQ(p.settings, DEFAULTS) << "file: " << text;
        EXPECT_EQ(p.title(), "Документация");
        EXPECT_EQ(p.theme(), "default");
    }
    // With no settings file at all the path still has to name one, and it names velkin.yaml.
    TempDir t;
    Project p = Project::load(t.path);
    EXPECT_EQ(p.settings, DEFAULTS);
    EXPECT_FALSE(p.is_ready());
    EXPECT_EQ(p.config_path(), t.path / "velkin.yaml");
}

// A settings file too large to be read is never written over: the write
// would hold the defaults in its place and lose the writer's file whole.
TEST(ProjectLoad, UnreadSettingsAreNeverWrittenOver) {
    TempDir t;
    // The padding alone is as long as the limit, so the key line and the comment mark push the
    // file over it. The text remains valid YAML, which leaves size as the reason for the refusal.
    const std::string big = "project: Мой продукт\n# " + std::string(MAX_SETTINGS_BYTES, 'p') + "\n";
    put(t.path / "velkin.yaml", big);
    Project p = Project::load(t.path);
    p.settings["theme"] = "dark";
    EXPECT_THROW(p.save(), velkin::Conflict);
    EXPECT_EQ(velkin::files::read(t.path / "velkin.yaml"), big);
    fs::create_directories(t.path / "documents" / "guide");
    put(t.path / "documents" / "guide" / "document.yaml", big);
    // Built by hand from the defaults instead of through the listing, so save itself has to notice
    // the oversized file already on disk.
    Document d(p, "guide", DOC_DEFAULTS);
    EXPECT_THROW(d.save(), velkin::Conflict);
    EXPECT_EQ(velkin::files::read(t.path / "documents" / "guide" / "document.yaml"), big);
}

TEST(ProjectLoad, DerivedValues) {
    TempDir t;
    // Four kinds of value: an empty string, a null, an absolute path and a relative one. The empty
    // title falls back to the default, /abs/pics stands as it is, and ../site is resolved from the
    // project root, landing beside it.
    put(t.path / "velkin.yaml", "project: ''\ntheme:\nimages: /abs/pics\nout: ../site\n");
    // The trailing "." has to be normalised away. Otherwise root would differ from the plain path
    // and name() would not be the folder's own name.
    Project p = Project::load(t.path / ".");
    EXPECT_EQ(p.root, t.path);
    EXPECT_EQ(p.title(), "Документация");
    EXPECT_EQ(p.theme(), "default");  // null dropped, default kept
    EXPECT_EQ(p.name(), t.path.filename());
    EXPECT_EQ(p.images(), fs::path("/abs/pics"));
    EXPECT_EQ(p.out(), t.path.parent_path() / "site");
    EXPECT_EQ(p.documents_dir(), t.path / "documents");
    EXPECT_EQ(p.icons_file(), t.path / "icons.json");
    EXPECT_EQ(p.cache(), t.path / ".velkin-cache");
    EXPECT_EQ(p.history(), t.path / ".velkin-history");
    EXPECT_EQ(p.trash(), t.path / ".velkin-trash");
}

// The recent list reads only the title; it must be the title load gives.
TEST(ProjectLoad, TitleOnlyLoadAgreesWithLoad) {
    // Besides the plain case these cover the older product key alone, and product next to a
    // project that is empty or null. The test fixes no expected title, just that both ways of
    // loading agree on it.
    const std::string texts[] = {"project: Продукт\ntheme: dark\nout: ../x\n", "product: Справка\n",
                                 "project: ''\nproduct: Старое\n", "project:\nproduct: Старое\n", "theme: dark\n"};
    for (const auto& text : texts) {
        TempDir t;
        put(t.path / "docs.yaml", text);
        Project whole = Project::load(t.path);
        Project light = Project::load_title(t.path);
        EXPECT_EQ(light.title(), whole.title()) << text;
        EXPECT_EQ(light.root, whole.root);
        // The first text sets theme to dark, so a default here shows that the light load passed
        // over it. Such a Project does not reflect the settings on disk beyond its title.
        EXPECT_EQ(light.theme(), "default") << "nothing but the title is read";
    }
    TempDir t;
    EXPECT_THROW(Project::load_title(t.path / "nope"), FolderNotFound);
}

TEST(ProjectSave, DocsYamlIsKeptAndVelkinYamlWins) {
    TempDir t;
    put(t.path / "docs.yaml", "project: Из docs\n");
    Project p = Project::load(t.path);
    EXPECT_EQ(p.title(), "Из docs");
    // Saving goes back to the file the settings came from, so docs.yaml is rewritten and no
    // velkin.yaml appears beside it. Settings the file lacked are written out with their defaults,
    // and empty strings as "" because a bare key would read back as null.
    p.save();
    EXPECT_FALSE(fs::exists(t.path / "velkin.yaml"));
    EXPECT_EQ(get(t.path / "docs.yaml"),
              PROJECT_HEAD +
                  "project: Из docs\ntheme: default\naccent: \"\"\nlogo: \"\"\n"
                  "images: source/img\nout: dist\n");
    // With both files present velkin.yaml is the one read, though docs.yaml is still there with
    // another title.
    put(t.path / "velkin.yaml", "project: Из velkin\n");
    EXPECT_EQ(Project::load(t.path).title(), "Из velkin");
    EXPECT_EQ(Project::config_path(t.path), t.path / "velkin.yaml");
}

TEST(ProjectSave, KnownKeysFirstUnknownKeptMovedDropped) {
    TempDir t;
    // One key for each fate. product is written as project; version, home_title, home_lead,
    // content and the null key disappear; zeta, alpha and nested follow the known keys in the
    // order they had here. The writer's own comment gives way to the standard head.
    put(t.path / "velkin.yml",
        "# my own comment\nzeta: 1\nproduct: X\nout: build\nversion: 2.0\nalpha: [a, 'b: "
        "c']\nhome_title: H\n"
        "content: content\nhome_lead: L\nnested: {k: v}\nempty:\n");
    Project p = Project::load(t.path);
    EXPECT_EQ(p.title(), "X");
    p.save();
    // The text b: c changes from single to double quotes but stays quoted, since a colon and a
    // space would otherwise turn it into a mapping.
    EXPECT_EQ(get(t.path / "velkin.yml"),
              PROJECT_HEAD +
                  "project: X\ntheme: default\naccent: \"\"\nlogo: \"\"\n"
                  "images: source/img\nout: build\n"
                  "zeta: 1\nalpha: [a, \"b: c\"]\nnested: {k: v}\n");
    // A second round changes nothing.
    Project again = Project::load(t.path);
    again.save();
    EXPECT_EQ(Project::load(t.path).settings, again.settings);
}

// ---- Documents ----------------------------------------------------------------------

void make_doc(const fs::path& root, const std::string& id, const std::string& yaml,
              bool ready = true) {
    // The folder is made even when yaml is empty, which is how a test gets a document with no
    // document.yaml.
    fs::create_directories(root / "documents" / id);
    if (!yaml.empty()) put(root / "documents" / id / "document.yaml", yaml);
    // content/sections.json is what separates a ready document from one that is not, and an empty
    // list in it is enough.
    if (ready) put(root / "documents" / id / "content" / "sections.json", "[]\n");
}

// Keeps the order of the listing, so comparing the result checks the sorting as well as the
// selection.
std::vector<std::string> ids(const std::vector<Document>& docs) {
    std::vector<std::string> out;
    for (const auto& d : docs) out.push_back(d.id);
    return out;
}

TEST(Documents, ListingSkipsWhatIsNoDocument) {
    TempDir t;
    Project empty = Project::load(t.path);
    EXPECT_TRUE(empty.documents().empty());
    put(t.path / "documents", "a file where the folder should be");
    EXPECT_TRUE(Project::load(t.path).documents().empty());
    // The file has to go first, because folders cannot be created beneath it.
    fs::remove(t.path / "documents");

    make_doc(t.path, "good", "title: Хороший\n");
    // A folder counts as a document when its name is a valid address. The space and capitals here,
    // and the capital in Upper, keep both out of the listing without an error.
    make_doc(t.path, "My Docs", "title: Не адрес\n");
    make_doc(t.path, "Upper", "");
    make_doc(t.path, "bare", "");  // no document.yaml: defaults
    put(t.path / "documents" / "file-doc", "x");
    // The unclosed bracket does not cost the other lines: the title comes through as the raw text
    // "[oops" and the order as 5.
    put(t.path / "documents" / "broken" / "document.yaml", "title: [oops\norder: 5\n");
    Project p = Project::load(t.path);
    auto docs = p.documents();
    // broken leads with order 5. bare and good both have the default 10, so their titles decide,
    // and Документ sorts before Хороший.
    EXPECT_EQ(ids(docs), (std::vector<std::string>{"broken", "bare", "good"}));
    EXPECT_EQ(docs[0].title(), "[oops");
    EXPECT_EQ(docs[0].order(), 5);
    EXPECT_FALSE(docs[0].is_ready());
    EXPECT_EQ(docs[1].settings, DOC_DEFAULTS);
    EXPECT_EQ(docs[1].title(), "Документ");
    EXPECT_TRUE(docs[2].is_ready());
    EXPECT_TRUE(p.is_ready());
    // Looking up by id applies the same name rule as the listing, although the folder exists.
    EXPECT_FALSE(p.document("My Docs"));
    EXPECT_EQ(p.document("good")->title(), "Хороший");
}

TEST(Documents, OrderRulesAndSorting) {
    struct Case {
        std::string yaml;
        std::int64_t order;
    };
    // Fractions are cut, so 20.7 gives 20, and quoted digits are trimmed and read as decimal, so
    // '007' gives 7. Whatever is not a number, does not fit 64 bits or comes to zero gives 999:
    // 0.4 is cut to 0 and ends there too. Negative values stand.
    const Case cases[] = {
        {"order: 20", 20},   {"order: 20.7", 20},
        {"order: '30'", 30}, {"order: ' 40 '", 40},
        {"order: 0", 999},   {"order: ''", 999},
        {"order: abc", 999}, {"order: 1.5.2", 999},
        {"order: -5", -5},   {"order: [1]", 999},
        {"order: 0.4", 999}, {"order:", 10},
        {"title: x", 10},    {"order: 1e3", 999},
        {"order: '007'", 7}, {"order: 99999999999999999999", 999},
    };
    for (const auto& c : cases) {
        Document d(Project(), "d", DOC_DEFAULTS);
        json file = parse_yaml(c.yaml);
        // Nulls are skipped so that the default stays in place: "order:" with no value gives 10,
        // whereas an empty string replaces the default and gives 999.
        for (auto& [k, v] : file.items())
            if (!v.is_null()) d.settings[k] = v;
        EXPECT_EQ(d.order(), c.order) << "yaml: " << c.yaml;
    }

    TempDir t;
    // Created out of order on purpose of the check below. An order of 0 counts as 999, so zero
    // comes last; a-doc and b-doc share 10 and go by title; same-1 and same-2 share order and
    // title and go by id.
    make_doc(t.path, "zero", "title: A\norder: 0\n");
    make_doc(t.path, "b-doc", "title: Б\norder: 10\n");
    make_doc(t.path, "a-doc", "title: А\norder: 10\n");
    make_doc(t.path, "same-2", "title: Тот же\norder: 20\n");
    make_doc(t.path, "same-1", "title: Тот же\norder: 20\n");
    make_doc(t.path, "first", "title: Я\norder: 5\n");
    EXPECT_EQ(ids(Project::load(t.path).documents()),
              (std::vector<std::string>{"first", "a-doc", "b-doc", "same-1", "same-2", "zero"}));
}

TEST(Documents, DescribeAndPageCount) {
    TempDir t;
    // The version must come back as 1.10. Treated as a number it would lose its last digit and
    // become 1.1.
    make_doc(t.path, "guide", "title: Гид\nversion: 1.10\ncover: c.png\nhome_lead: Лид\n");
    fs::path c = t.path / "documents" / "guide" / "content";
    // Three of these count as pages: s1/a.md, s1/b.md and s3/d.md. A page is a visible .md file
    // exactly one folder below content, so the text file, the hidden file, the deeper one, the one
    // at the top and the folder named dir.md are left out.
    put(c / "s1" / "a.md", "x");
    put(c / "s1" / "b.md", "x");
    put(c / "s1" / "notes.txt", "x");
    put(c / "s1" / ".hidden.md", "x");
    put(c / "s1" / "deep" / "c.md", "x");
    fs::create_directories(c / "s2" / "dir.md");
    put(c / "top.md", "x");
    put(c / "s3" / "d.md", "x");
    auto d = *Project::load(t.path).document("guide");
    EXPECT_EQ(d.page_count(), 3);
    EXPECT_EQ(d.describe(), json::object({{"id", "guide"},
                                          {"title", "Гид"},
                                          {"version", "1.10"},
                                          {"cover", "c.png"},
                                          {"homeTitle", "Документация"},
                                          {"homeLead", "Лид"},
                                          {"pages", 3}}));
    // This document has no folder, so zero pages is the answer for missing content and the paths
    // are worked out from the id alone. The Project is a temporary that ends with this line, so
    // the Document must keep for itself whatever it needs from it.
    Document bare(Project::load(t.path), "bare", DOC_DEFAULTS);
    EXPECT_EQ(bare.page_count(), 0);
    EXPECT_EQ(bare.out(), t.path / "dist" / "bare");
    EXPECT_EQ(bare.history(), t.path / ".velkin-history" / "bare");
    EXPECT_EQ(bare.sections_file(), t.path / "documents" / "bare" / "content" / "sections.json");
}

TEST(Documents, SaveKeepsUnknownKeysAfterKnown) {
    TempDir t;
    // In a document product is just an unknown key: it keeps its name and place after the known
    // ones, unlike in the project file, where it becomes project.
    make_doc(t.path, "g", "extra: 1\ntitle: Т\nproduct: stays here\n");
    auto d = *Project::load(t.path).document("g");
    // Set as a string, so it is written in quotes; a bare 2.0 would be a number in YAML.
    d.settings["version"] = "2.0";
    d.save();
    EXPECT_EQ(get(d.config_file()),
              DOCUMENT_HEAD +
                  "title: Т\nversion: \"2.0\"\ncover: \"\"\nhome_title: Документация\n"
                  "home_lead: \"\"\norder: 10\nextra: 1\nproduct: stays here\n");
    EXPECT_EQ(Project::load(t.path).document("g")->version(), "2.0");
}

// ---- Creating documents and projects ----------------------------------------------------

TEST(CreateDocument, RefusalsChangeNothing) {
    TempDir t;
    // Creating a project also creates its first document, Руководство пользователя, and the last
    // case below collides with that one.
    Project p = Project::create(t.path / "p", "Продукт");
    auto before = tree(t.path);
    struct Case {
        std::string title, id, message;
    };
    // An empty id means the address is derived from the title. Blanks alone count as no title, and
    // an address given explicitly is checked as it stands: Bad, a_b and ../x are refused, not
    // corrected.
    const Case cases[] = {
        {"", "", "Не указано название документа"},
        {"  \t ", "", "Не указано название документа"},
        {"Гид", "Bad", "Недопустимый адрес документа"},
        {"Гид", "a_b", "Недопустимый адрес документа"},
        {"Гид", "../x", "Недопустимый адрес документа"},
        {"Руководство пользователя", "",
         "Документ «Руководство пользователя» в этом проекте уже есть"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal_of([&] { p.create_document(c.title, c.id); }), c.message)
            << "title: " << c.title << " id: " << c.id;
        EXPECT_EQ(tree(t.path), before) << "title: " << c.title << " id: " << c.id;
    }
    // Any entry of that name occupies the address, even a plain file that the listing would skip.
    put(p.documents_dir() / "plain-file", "x");
    EXPECT_THROW(p.create_document("Другой", "plain-file"), AlreadyExists);
}

TEST(CreateDocument, PunctuationTitleAndOrder) {
    TempDir t;
    Project p = Project::create(t.path, "П");
    // A title with no letters or digits gives nothing to build an address from, so the id falls
    // back to "document". The order is 20, ten past the 10 of the project's first document.
    Document d = p.create_document("!!!");
    EXPECT_EQ(d.id, "document");
    EXPECT_EQ(d.order(), 20);
    // The second attempt arrives at the same fallback id and is refused; no number is added to
    // make it unique.
    EXPECT_EQ(refusal_of([&] { p.create_document("!!!"); }),
              "Документ «!!!» в этом проекте уже есть");
    EXPECT_THROW(p.create_document("  !!!  "), AlreadyExists);

    TempDir u;
    make_doc(u.path, "ten", "order: 10\n");
    make_doc(u.path, "thirty", "order: '30'\n");
    Project q = Project::load(u.path);
    // The new order is the highest present plus ten, and the quoted '30' takes part as a number:
    // 30 + 10 = 40.
    EXPECT_EQ(q.create_document("Новый").order(), 40);
    EXPECT_EQ(q.document("novyy")->order(), 40);

    std::string long_title;
    // Each round adds 17 characters, 8500 in all. The address is held to 58 bytes while the stored
    // title keeps its full length, less the trailing space.
    for (int i = 0; i < 500; ++i) long_title += "Длинное название ";
    Document l = q.create_document(long_title);
    EXPECT_LE(l.id.size(), 58u);
    EXPECT_EQ(q.document(l.id)->title(), std::string(velkin::utf8::trim(long_title)));
}

TEST(CreateProject, EveryFileByteForByte) {
    TempDir t;
    fs::path root = t.path / "new" / "nested";
    Project p = Project::create(root, "Мой продукт: 2");
    EXPECT_EQ(p.root, root);
    // The whole tree is compared, so an extra file or folder fails the test just as a missing or
    // altered one does. The project title is quoted in velkin.yaml because it contains a colon
    // followed by a space.
    std::map<std::string, std::string> want = {
        {".gitignore",
         "dist/\n.velkin-cache/\n.velkin-history/\n.velkin-trash/\n.velkin-before-migration-*/"
         "\nvelkin-publish.json\n"
         ".DS_Store\n"},
        {"velkin.yaml",
         PROJECT_HEAD + "project: \"Мой продукт: 2\"\ntheme: default\naccent: \"\"\nlogo: \"\"\n"
                        "images: source/img\nout: dist\n"},
        {"source", "<dir>"},
        {"source/img", "<dir>"},
        {"documents", "<dir>"},
        {"documents/rukovodstvo-polzovatelya", "<dir>"},
        {"documents/rukovodstvo-polzovatelya/document.yaml",
         DOCUMENT_HEAD + "title: Руководство пользователя\nversion: \"\"\ncover: \"\"\nhome_title: "
                         "Документация\n"
                         "home_lead: \"\"\norder: 10\n"},
        {"documents/rukovodstvo-polzovatelya/content", "<dir>"},
        {"documents/rukovodstvo-polzovatelya/content/sections.json",
         "[\n  {\n    \"id\": \"start\",\n    \"title\": \"Начало работы\",\n    \"icon\": "
         "\"start\",\n"
         "    \"blurb\": \"С чего начать работу с продуктом\"\n  }\n]\n"},
        {"documents/rukovodstvo-polzovatelya/content/start", "<dir>"},
        {"documents/rukovodstvo-polzovatelya/content/start/about.md",
         "---\ntitle: О продукте\nsummary: Коротко о том, что это и для кого\norder: 10\n---\n\n"
         "Руководство пользователя. Замените этот текст описанием продукта.\n"},
    };
    EXPECT_EQ(tree(root), want);
    Project again = Project::load(root);
    EXPECT_EQ(again.title(), "Мой продукт: 2");
    EXPECT_TRUE(again.is_ready());
    EXPECT_FALSE(again.needs_migration());
    ASSERT_EQ(again.documents().size(), 1u);
    EXPECT_TRUE(again.documents()[0].is_ready());
}

TEST(CreateProject, RefusalsChangeNothing) {
    for (auto name : CONFIG_NAMES) {
        TempDir t;
        Project::create(t.path, "Первый", "dark", "Гид");
        // Creation writes velkin.yaml, so the other accepted names are reached by renaming it.
        // Each of them must be enough to mark the folder as taken.
        if (name != "velkin.yaml") {
            fs::rename(t.path / "velkin.yaml", t.path / name);
        }
        auto before = tree(t.path);
        EXPECT_EQ(refusal_of([&] { Project::create(t.path, "Второй"); }),
                  "В этой папке уже есть проект документации")
            << name;
        EXPECT_EQ(tree(t.path), before) << name;
    }
    TempDir t;
    fs::path root = t.path / "never";
    // The blank document title is refused before the root folder is made.
    EXPECT_EQ(refusal_of([&] { Project::create(root, "П", "default", " "); }),
              "Не указано название документа");
    EXPECT_FALSE(fs::exists(root));
    // No settings file here, just a folder at the address that Гид turns into. The tree afterwards
    // shows that the clash is found before velkin.yaml, .gitignore or source are written.
    fs::create_directories(root / "documents" / "gid");
    EXPECT_THROW(Project::create(root, "П", "default", "Гид"), AlreadyExists);
    EXPECT_EQ(tree(root), (std::map<std::string, std::string>{{"documents", "<dir>"},
                                                              {"documents/gid", "<dir>"}}));
}

// ---- Migration ------------------------------------------------------------------------

void make_old_layout(const fs::path& root) {
    // In the old layout one content folder sits at the root, and the settings of its single
    // document share velkin.yaml with those of the project.
    put(root / "velkin.yaml",
        "product: Справка\nversion: 3.1\nhome_title: Добро пожаловать\nhome_lead: Всё о продукте\n"
        "content: content\ntheme: dark\ncustom: keep\n");
    put(root / "content" / "sections.json", "[{\"id\": \"a\", \"title\": \"А\"}]\n");
    put(root / "content" / "a" / "page.md", "---\ntitle: Страница\n---\n\nТекст.\n");
    put(root / "content" / "icons.json", "{\"x\": \"<svg/>\"}\n");
}

TEST(Migration, MovesOldLayoutWithBackup) {
    TempDir t;
    make_old_layout(t.path);
    auto old = tree(t.path);
    Project p = Project::load(t.path);
    EXPECT_TRUE(p.needs_migration());
    EXPECT_TRUE(p.is_ready());
    Document d = p.migrate();
    EXPECT_EQ(d.id, "spravka");
    EXPECT_FALSE(p.needs_migration());

    // Indexing a map adds an empty entry for a key that is not there, so absence is checked with
    // count and a missing file shows up as a mismatch against its old bytes.
    auto now = tree(t.path);
    std::string backup;
    // The backup's name carries the time of the run, so it is found by its prefix. Requiring no
    // slash picks the folder itself and not the entries inside it.
    for (const auto& [rel, _] : now)
        if (rel.rfind(".velkin-before-migration-", 0) == 0 && rel.find('/') == std::string::npos)
            backup = rel;
    // The sample name gives the expected length of the time stamp. The test stops here on a
    // mismatch, since the paths below are built from this name.
    ASSERT_EQ(backup.size(), std::string(".velkin-before-migration-2024-03-05_14-07-09").size())
        << backup;
    EXPECT_EQ(now[backup + "/velkin.yaml"], old["velkin.yaml"]);
    EXPECT_EQ(now[backup + "/content/sections.json"], old["content/sections.json"]);
    EXPECT_EQ(now[backup + "/content/a/page.md"], old["content/a/page.md"]);
    EXPECT_EQ(now[backup + "/content/icons.json"], old["content/icons.json"]);

    EXPECT_FALSE(now.count("content"));
    EXPECT_EQ(now["documents/spravka/content/sections.json"], old["content/sections.json"]);
    EXPECT_EQ(now["documents/spravka/content/a/page.md"], old["content/a/page.md"]);
    // The icons belong to the project, so they leave the content folder and land at the root with
    // their bytes unchanged.
    EXPECT_FALSE(now.count("documents/spravka/content/icons.json"));
    EXPECT_EQ(now["icons.json"], old["content/icons.json"]);
    // The old settings are split: product becomes the project title, theme and the unknown custom
    // stay here, and the version and home texts go to document.yaml below.
    EXPECT_EQ(now["velkin.yaml"],
              PROJECT_HEAD +
                  "project: Справка\ntheme: dark\naccent: \"\"\nlogo: \"\"\nimages: source/img\n"
                  "out: dist\ncustom: keep\n");
    EXPECT_EQ(now["documents/spravka/document.yaml"],
              DOCUMENT_HEAD +
                  "title: Справка\nversion: 3.1\ncover: \"\"\nhome_title: Добро пожаловать\n"
                  "home_lead: Всё о продукте\norder: 10\n");
    Project after = Project::load(t.path);
    EXPECT_TRUE(after.is_ready());
    EXPECT_EQ(after.document("spravka")->version(), "3.1");
}

TEST(Migration, DefaultsAndKeptRootIcons) {
    TempDir t;
    // No settings file at all: a content folder at the root is enough for migration, and the
    // default title supplies both the document's title and its id.
    put(t.path / "content" / "sections.json", "[]\n");
    put(t.path / "content" / "icons.json", "old");
    put(t.path / "icons.json", "newer");
    Project p = Project::load(t.path);
    Document d = p.migrate();
    EXPECT_EQ(d.id, "dokumentatsiya");
    EXPECT_EQ(d.title(), "Документация");
    // An icons.json already at the root is not replaced. The old one stays inside the moved
    // content folder, so neither is lost.
    EXPECT_EQ(get(t.path / "icons.json"), "newer");
    EXPECT_EQ(get(d.content() / "icons.json"), "old");
    EXPECT_EQ(get(t.path / "velkin.yaml"),
              PROJECT_HEAD +
                  "project: Документация\ntheme: default\naccent: \"\"\nlogo: \"\"\n"
                  "images: source/img\nout: dist\n");

    TempDir u;
    // A title that yields no address falls back to "spravka" here, not to the "document" that
    // create_document uses.
    put(u.path / "velkin.yaml", "project: '!!!'\n");
    put(u.path / "content" / "sections.json", "[]\n");
    EXPECT_EQ(Project::load(u.path).migrate().id, "spravka");
}

TEST(Migration, OccupiedTargetIsRefusedBeforeAnyChange) {
    TempDir t;
    make_old_layout(t.path);
    put(t.path / "documents" / "spravka" / "content" / "sections.json", "[]\n");
    auto before = tree(t.path);
    Project p = Project::load(t.path);
    std::string msg = refusal_of([&] { p.migrate(); });
    EXPECT_EQ(
        msg,
        "Не удалось перевести проект на новый формат: папка «documents/spravka/content» уже есть. "
        "Перенесите её из проекта и откройте проект снова.");
    // Equal trees also mean that no backup folder was left behind by the refused migration.
    EXPECT_EQ(tree(t.path), before);

    fs::remove_all(t.path / "documents");
    // The same Project object is asked again after the disk has changed, so the check has to look
    // at the folder as it is at each call. First the document's own path is a file, then documents
    // itself.
    put(t.path / "documents" / "spravka", "file");
    EXPECT_THROW(p.migrate(), AlreadyExists);
    fs::remove_all(t.path / "documents");
    put(t.path / "documents", "file");
    EXPECT_THROW(p.migrate(), AlreadyExists);
    fs::remove(t.path / "documents");
    // What should remain is the first snapshot without its documents entries. The loop goes on
    // from the iterator erase returns, as the erased one is no longer valid.
    EXPECT_EQ(tree(t.path), [&] {
        auto b = before;
        for (auto it = b.begin(); it != b.end();)
            it = it->first.rfind("documents", 0) == 0 ? b.erase(it) : std::next(it);
        return b;
    }());
}

}  // namespace
