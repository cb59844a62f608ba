// The text of settings files: values written so that YAML reads them back as
// they were, plain scalars resolved as YAML 1.1 does, the flat reader taking
// over from broken YAML, and hostile files (bombs, deep nesting, huge files,
// garbage) read as broken ones, never crashing and never slow.
#include "velkin/projects/settings_yaml.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "tests/support/run.h"
#include "velkin/util/files.h"

namespace {

namespace fs = std::filesystem;
using namespace velkin::projects;
using velkin::json;
using velkin::testing::TempDir;

// ---- Settings writer ------------------------------------------------------------

TEST(SettingsWriter, QuotesOnlyWhatYamlWouldMisread) {
    // RoundTrip below would pass with needless quotes too, so the exact text of each line is
    // pinned here.
    struct Case {
        json value;
        std::string line;
    };
    // What counts is how the text would be read back, not which characters it has. "Глава #1"
    // needs quotes because a number sign after a space starts a comment; in "C# guide" it does
    // not. "2.0" would come back as a number, while "1.10" stays bare because the reader keeps
    // that spelling as text. A backslash alone is harmless, but the colon in "C:\path" brings
    // quotes, and inside them the backslash must be doubled.
    const Case cases[] = {
        {"source/img", "k: source/img"},
        {"", "k: \"\""},
        {"a: b", "k: \"a: b\""},
        {"http://x", "k: \"http://x\""},
        {" lead", "k: \" lead\""},
        {"trail ", "k: \"trail \""},
        {"#1a2b3c", "k: \"#1a2b3c\""},
        {"'single", "k: \"'single\""},
        {"[x]", "k: \"[x]\""},
        {"{x}", "k: \"{x}\""},
        {"!x", "k: \"!x\""},
        {"%x", "k: \"%x\""},
        {"@x", "k: \"@x\""},
        {"`x", "k: \"`x\""},
        {">x", "k: \">x\""},
        {"|x", "k: \"|x\""},
        {"&x", "k: \"&x\""},
        {"*x", "k: \"*x\""},
        {"\"q\" start", "k: \"\\\"q\\\" start\""},
        // Beyond the usual list: what YAML would read differently.
        {"Глава #1", "k: \"Глава #1\""},
        {"- x", "k: \"- x\""},
        {"-", "k: \"-\""},
        {"]x", "k: \"]x\""},
        {"True", "k: \"True\""},
        {"no", "k: \"no\""},
        {"10", "k: \"10\""},
        {"2.0", "k: \"2.0\""},
        {"null", "k: \"null\""},
        {"~", "k: \"~\""},
        {"two\nlines", "k: \"two\\nlines\""},
        {"tab\there", "k: \"tab\\there\""},
        {"bell\x07", "k: \"bell\\x07\""},
        // Plain: quotes and backslashes inside need no quoting.
        {"Say \"hi\" now", "k: Say \"hi\" now"},
        {"C:\\path", "k: \"C:\\\\path\""},
        {"a\\b", "k: a\\b"},
        {"C# guide", "k: C# guide"},
        {"1.10", "k: 1.10"},
        {"Документация", "k: Документация"},
        // Numbers and truth values in their text forms.
        {10, "k: 10"},
        {-3, "k: -3"},
        {1.5, "k: 1.5"},
        {2.0, "k: 2.0"},
        {true, "k: True"},
        {false, "k: False"},
        // Lists and maps in flow style.
        {json::array({"a", 1, "b, c", json::array()}), "k: [a, 1, \"b, c\", []]"},
        {json::object({{"x", 1}, {"y", "a: b"}}), "k: {x: 1, y: \"a: b\"}"},
    };
    for (const auto& c : cases) {
        // The second argument comes out as a comment line with a blank line under it, hence the "#
        // n" at the start of the expected text.
        std::string text = dump_yaml(json::object({{"k", c.value}}), "n");
        EXPECT_EQ(text, "# n\n\n" + c.line + "\n") << "value: " << c.value.dump();
    }
}

TEST(SettingsWriter, NullEntriesAndOddKeys) {
    // The null entry must leave no line at all, so it is absent after reading back, not null.
    // Unquoted, the two odd keys would be cut at the inner colon or lost as a comment.
    json s =
        json::object({{"a", nullptr}, {"b", "x"}, {"key: odd", "y"}, {"# not a comment", "z"}});
    EXPECT_EQ(dump_yaml(s, "n"), "# n\n\nb: x\n\"key: odd\": y\n\"# not a comment\": z\n");
    EXPECT_EQ(parse_yaml(dump_yaml(s, "n")),
              json::object({{"b", "x"}, {"key: odd", "y"}, {"# not a comment", "z"}}));

    // Keys past YAML's 1024-character limit for short keys, at the top and in a map.
    std::string long_key = "ключ\x01" + std::string(1100, 'k');
    // The control character forces an escaped key and the 1100 letters take it past the limit, so
    // quoting and the long-key form are needed together. The added line "after: x" then shows that
    // the map goes on after such keys.
    json big = json::object({{long_key, "v"}, {"m", json::object({{long_key, json::array({1})}})}});
    EXPECT_EQ(parse_yaml(dump_yaml(big, "n") + "after: x\n"),
              json::object({{long_key, "v"}, {"m", json::object({{long_key, json::array({1})}})},
                            {"after", "x"}}));
}

// Whatever is written reads back as the same value through the YAML reader;
// through the flat reader too where its rules allow (no quotes at the ends,
// no number sign, no escapes).
TEST(SettingsWriter, RoundTrip) {
    struct Case {
        json value;
        // True where the flat reader gives the value back exactly too. Its values are strings, so
        // numbers, truth values, lists and maps are false here, as is text with end quotes, a
        // number sign or escapes. "  both  " is true: the quotes around it are taken off and the
        // spaces inside stay.
        bool flat_exact;
    };
    const Case cases[] = {
        {"source/img", true},
        {"a: b", true},
        {" lead", true},
        {"", true},
        {"Say \"hi\" now", true},
        {"a\\b", true},
        {"back\\slash: and \"quote\"", false},
        {"\"quoted\"", false},
        {"'single'", false},
        {"\\", true},
        {"\\\"", false},
        {"end\\", true},
        {"Глава #1", false},
        {"multi\nline\r\nand\ttab", false},
        {"\x01\x1f\x7f", false},
        {"sep\u2028par\u2029nel\u0085bom\ufeff", false},
        {"  both  ", true},
        {"True", true},
        {"010", true},
        {"1.10", true},
        {"0x1F", true},
        {"- item", true},
        {"? key", true},
        {"{x}", true},
        {"]", true},
        {"Ёлки: «зелёные»", true},
        {10, false},
        {-7, false},
        {1.5, false},
        {0.1, false},
        {123456.789, false},
        {true, false},
        {false, false},
        {json::array(
             {"a", "b: c", json::array({1, "[x]"}), json::object({{"k", "v, w"}}), nullptr}),
         false},
        {json::object({{"k: 1", json::array()}, {"m", json::object()}, {"n", "\"q\""}}), false},
        // A "?" inside a flow scalar, which yaml-cpp reads as a key indicator.
        {json::array({"p?r", "a?"}), false},
        {json::object({{"p?r", "b?"}}), false},
    };
    for (const auto& c : cases) {
        // Entries on both sides catch a value that spills out of its own line or swallows the next
        // one.
        json s = json::object({{"before", "x"}, {"k", c.value}, {"after", "y"}});
        std::string text = dump_yaml(s, "n");
        EXPECT_EQ(parse_yaml(text), s) << "value: " << c.value.dump() << "\nfile:\n" << text;
        if (c.flat_exact) {
            // A broken line makes the whole file fall back to the flat reader.
            json flat = parse_yaml(text + "broken: [unclosed\n");
            EXPECT_EQ(flat["k"], c.value) << "flat reader, value: " << c.value.dump() << "\nfile:\n"
                                          << text;
        }
    }
}

// ---- Settings reader -------------------------------------------------------------

TEST(SettingsReader, ResolvesPlainScalars) {
    struct Case {
        std::string yaml;
        json want;
    };
    // In these rows a bare scalar becomes a number when the number would be written the same way
    // again: 1.5 and 2.0 do, but 1.10 would turn into 1.1 and 010 would lose its zero. Twenty
    // nines do not fit in 64 bits, so they stay exact as text. Quotes or a !!str tag switch the
    // conversion off.
    const Case cases[] = {
        {"k: 10", 10},
        {"k: -3", -3},
        {"k: 0", 0},
        {"k: 1.5", 1.5},
        {"k: 2.0", 2.0},
        {"k: yes", true},
        {"k: Off", false},
        {"k: TRUE", true},
        {"k: ~", nullptr},
        {"k:", nullptr},
        {"k: null", nullptr},
        {"k: '10'", "10"},
        {"k: \"yes\"", "yes"},
        {"k: !!str 10", "10"},
        // Other spellings of numbers keep the writer's text.
        {"k: 1.10", "1.10"},
        {"k: 010", "010"},
        {"k: 0x1F", "0x1F"},
        {"k: 1_000", "1_000"},
        {"k: +5", "+5"},
        {"k: 1e5", "1e5"},
        {"k: .inf", ".inf"},
        {"k: 99999999999999999999", "99999999999999999999"},
        {"k: y", "y"},
        {"k: [1, b, [true]]", json::array({1, "b", json::array({true})})},
        {"k: {x: 1}", json::object({{"x", 1}})},
        {"k:\n  - a\n  - 2", json::array({"a", 2})},
        {"k: |\n  line one\n  line two\n", "line one\nline two\n"},
        {"k: Справка # комментарий", "Справка"},
        {"\xEF\xBB\xBFk: bom", "bom"},
    };
    for (const auto& c : cases) {
        json got = parse_yaml(c.yaml);
        // The default tells a lost key from a null one: "k: ~" and "k:" must leave `k` in place
        // with null, which differs from "<missing>".
        EXPECT_EQ(got.value("k", json("<missing>")), c.want)
            << "yaml: " << c.yaml << "\ngot: " << got.dump();
    }
}

TEST(SettingsReader, FallsBackToFlatReader) {
    struct Case {
        std::string text;
        json want;
    };
    // The value's type shows which reader answered: "order: 20" gives the string "20" here, where
    // the YAML reader would give a number. Lines are cut at their first colon, so "a: b: c" gives
    // "b: c" and ",a: 1" gets the key ",a". A line without a colon, such as "---" or a lone comma,
    // adds nothing. The value '"v"' loses both pairs of quotes, while the key 'k' keeps its own.
    const Case cases[] = {
        // Broken YAML.
        {"project: [unclosed\ntheme: dark\n",
         json::object({{"project", "[unclosed"}, {"theme", "dark"}})},
        {"a: b: c\norder: 20\n", json::object({{"a", "b: c"}, {"order", "20"}})},
        // Top level not a mapping.
        {"just text", json::object()},
        {"- a: 1\n- b", json::object({{"- a", "1"}})},
        {"", json::object()},
        {"# only a comment\n\n", json::object()},
        // Flat rules: comments, indented lines, quotes at the ends, first colon.
        {"x: \"quoted\" # note\n  indented: no\n\tTab: no\nnocolon\nurl: http://a:b\n'k': "
         "'\"v\"'\n[: oops",
         json::object({{"x", "quoted"}, {"url", "http://a:b"}, {"'k'", "v"}, {"[", "oops"}})},
        // Tags that would build objects are refused like broken YAML.
        {"k: !!python/object:os.system x\n", json::object({{"k", "!!python/object:os.system x"}})},
        // Several documents in one file.
        {"a: 1\n---\nb: 2\n", json::object({{"a", "1"}, {"b", "2"}})},
        // A stray comma at the top, where the YAML reader once never returned.
        {",\nproject: x\n", json::object({{"project", "x"}})},
        {",a: 1\n", json::object({{",a", "1"}})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_yaml(c.text), c.want) << "text:\n" << c.text;
    }
}

TEST(SettingsReader, HostileFilesNeverCrash) {
    // Ten x on the first line, then `b` to `k` each name the line before ten times. After eleven
    // lines `k` stands for 10^11 x in a text of about 500 bytes, so a reader that copied the
    // aliases out would run out of memory.
    std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    for (char c = 'b'; c <= 'k'; ++c) {
        std::string prev(1, char(c - 1));
        bomb += std::string(1, c) + ": &" + c + " [*" + prev + ", *" + prev + ", *" + prev + ", *" +
                prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev +
                ", *" + prev + "]\n";
    }
    json b = parse_yaml(bomb);
    EXPECT_TRUE(b.is_object());
    EXPECT_TRUE(b["k"].is_string()) << "alias bomb must fall back to flat text";

    // A parser that calls itself for each bracket could use up the stack here, and that is no
    // exception one could catch: the depth has to be bounded.
    EXPECT_TRUE(parse_yaml(std::string(100000, '[')).is_object());
    EXPECT_TRUE(parse_yaml("k: " + std::string(1000, '[') + std::string(1000, ']')).is_object());

    std::string garbage;
    // 7919 is odd, so the low byte runs through all 256 values before it repeats, and 4096 steps
    // give each of them 16 times, NUL and line breaks included. The formula makes the same bytes
    // on every run, so a failure can be repeated.
    for (int i = 0; i < 4096; ++i) garbage += char((i * 7919 + 13) % 256);
    json g = parse_yaml(garbage);
    EXPECT_TRUE(g.is_object());
    EXPECT_NO_THROW(dump_yaml(g, "n"));
    // Invalid UTF-8 never reaches a file we write.
    json bad = parse_yaml("k: \xff\xfe ok\n");
    std::string written = dump_yaml(bad, "n");
    // Equality here means the bad bytes were settled at the first read: writing and reading once
    // more changes nothing.
    EXPECT_EQ(parse_yaml(written), bad) << written;
}

}  // namespace

namespace {

// ---- Hostile and large files ----------------------------------------------------------

std::string nested(const std::string& open, const std::string& inner, const std::string& close, int depth) {
    // With a depth of 2, "[", "x" and "]" give "[[x]]"; an empty `close` gives one-line shapes
    // such as "- - x".
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    s += inner;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
}

std::string many_keys(int n) {
    std::string s = "project: Продукт\n";
    for (int i = 0; i < n; ++i) s += "key_" + std::to_string(i) + ": " + std::to_string(i) + "\n";
    return s;
}

// Each row is a settings file someone else made; it is read from disk as a
// project's would be, and `check` says what must come of it.
TEST(SettingsReader, HostileProjectFiles) {
    struct Row {
        const char* name;
        std::string text;
        std::function<void(const json&)> check;
    };
    // The top map counts as one level, so MAX_YAML_DEPTH - 1 lists under `k` reach the bound
    // exactly, and one list more sends the whole text to the flat reader. Texts that need several
    // steps come from lambdas called on the spot.
    const Row rows[] = {
        {"flow lists nested 100,000 deep", "theme: dark\nk: " + nested("[", "x", "]", 100000) + "\n",
         [](const json& j) {
             EXPECT_EQ(j["theme"], "dark");
             EXPECT_TRUE(j["k"].is_string()) << "read as a broken file, by the flat reader";
         }},
        {"flow maps nested 100,000 deep", "k: " + nested("{a: ", "x", "}", 100000) + "\ntheme: dark\n",
         [](const json& j) {
             EXPECT_EQ(j["theme"], "dark");
             EXPECT_TRUE(j["k"].is_string());
         }},
        {"list entries nested 100,000 deep on one line", nested("- ", "x", "", 100000) + "\n",
         [](const json& j) { EXPECT_EQ(j, json::object()); }},
        {"block maps nested 100 deep",
         [] {
             std::string s;
             // Level i is indented by i spaces, so `k0` alone starts in the first column. The flat
             // reader skips the indented rest and gives `k0` an empty string, where the YAML
             // reader would give a map.
             for (int i = 0; i < 100; ++i) s += std::string(i, ' ') + "k" + std::to_string(i) + ":\n";
             return s + std::string(100, ' ') + "x\n";
         }(),
         [](const json& j) { EXPECT_EQ(j, json::object({{"k0", ""}})) << "flat reader: top-level lines only"; }},
        {"nesting of exactly the bound", "k: " + nested("[", "x", "]", MAX_YAML_DEPTH - 1) + "\n",
         [](const json& j) { EXPECT_TRUE(j["k"].is_array()) << "still read as YAML"; }},
        {"nesting one past the bound", "k: " + nested("[", "x", "]", MAX_YAML_DEPTH) + "\n",
         [](const json& j) { EXPECT_TRUE(j["k"].is_string()); }},
        {"40,000 keys", many_keys(40000),
         [](const json& j) {
             ASSERT_EQ(j.size(), 40001u);
             // Keys must keep the order of the text: sorted by name, "key_0" would come before
             // "project".
             EXPECT_EQ(j.begin().key(), "project");
             // A number, not the string "0", shows that a file this long still goes through the
             // YAML reader.
             EXPECT_EQ(j["key_0"], 0);
             EXPECT_EQ(std::prev(j.end()).key(), "key_39999");
             EXPECT_EQ(j["key_39999"], 39999);
         }},
        {"a key given twice keeps its first place and its last value", "a: 1\nb: 2\na: 3\n",
         [](const json& j) { EXPECT_EQ(j.dump(), R"({"a":3,"b":2})"); }},
        {"a key given twice in a broken file", "a: 1\nb: [\na: 3\n",
         [](const json& j) { EXPECT_EQ(j.dump(), R"({"a":"3","b":"["})"); }},
        {"exactly the size bound",
         [] {
             std::string s = "project: x\n# ";
             // The 1 is for the line break, so text, padding and break add up to exactly
             // MAX_SETTINGS_BYTES. The padding sits in a comment and adds no key.
             return s + std::string(MAX_SETTINGS_BYTES - s.size() - 1, 'p') + "\n";
         }(),
         [](const json& j) { EXPECT_EQ(j, json::object({{"project", "x"}})); }},
        {"one byte over the size bound",
         [] {
             std::string s = "project: x\n# ";
             // One more "p" than in the row above. The settings in the text are the same, so only
             // its size can make the result empty.
             return s + std::string(MAX_SETTINGS_BYTES - s.size(), 'p') + "\n";
         }(),
         [](const json& j) { EXPECT_EQ(j, json::object()) << "not read at all: the defaults stay"; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir t;
        velkin::files::write_whole(t.path / "velkin.yaml", row.text);
        json got = load_yaml(t.path / "velkin.yaml");
        ASSERT_TRUE(got.is_object());
        row.check(got);
        // The oversized row is compared with empty text, because load_yaml turns the file down by
        // its size and gives the empty object that parse_yaml gives for "".
        EXPECT_EQ(got, parse_yaml(row.text.size() > MAX_SETTINGS_BYTES ? "" : row.text)) << "file and text read alike";
    }
}

TEST(SettingsReader, SpecialFilesAreNotRead) {
    TempDir t;
#ifndef _WIN32  // named pipes in folders are POSIX's
    fs::path fifo = t.path / "velkin.yaml";
    // An ordinary open of a named pipe for reading waits for a writer, and none comes here, so a
    // reader that did not look at the kind of file first would block the test for good.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_EQ(load_yaml(fifo), json::object()) << "a pipe is never waited on";
    EXPECT_EQ(peek_yaml(fifo, {"project"}), json::object());
#endif
    EXPECT_EQ(load_yaml(t.path / "missing.yaml"), json::object());
}

// A title read from its own line gives what the whole file gives.
TEST(SettingsPeek, GivesWhatTheWholeFileGives) {
    // A peek may not stop at the first match: "project: A" then "project: B" must give "B", since
    // the last value wins. Two documents send the whole text to the flat reader, where "y"
    // likewise replaces "x". The alias *t means nothing without the line that holds its anchor.
    // "projects" and "project_x" catch a match on the beginning of a key alone.
    const std::string cases[] = {
        "project: Продукт\ntheme: dark\n",
        "theme: dark\nproject: \"Кавычки \\\" и \\\\ \\u0041\"\n",
        "project: 'один ''два'''\n",
        "project: Глава # комментарий\n",
        "project: 10\n",
        "project: True\n",
        "project:\nproduct: Старое\n",
        "product: Старое\n",
        "project: A\nproject: B\n",
        "projects: не тот ключ\nproject_x: и не этот\n",
        "\xEF\xBB\xBFproject: с меткой порядка байтов\n",
        // What a line alone cannot tell: the whole file decides.
        "project: длинное\n  продолжение\n",
        "project: |\n  блок\n",
        "project: [a,\n b]\n",
        "project: &t X\nproduct: *t\n",
        "project: x\n---\nproject: y\n",
        "%YAML 1.1\n---\nproject: x\n",
        "project: x\ntheme: [unclosed\n",
        "{project: в скобках}\n",
        "\"project\": в кавычках\n",
        "? project\n: сложный ключ\n",
        "theme: x\n",
        "",
        many_keys(40000),
    };
    for (const auto& text : cases) {
        TempDir t;
        velkin::files::write_whole(t.path / "velkin.yaml", text);
        json whole = load_yaml(t.path / "velkin.yaml");
        // The expected value comes from load_yaml, so the two readers are held to each other. An
        // absent key stays out, while "project:" with no value goes in as null, and the peek must
        // keep that difference.
        json want = json::object();
        for (const char* key : {"project", "product"})
            if (whole.contains(key)) want[key] = whole[key];
        EXPECT_EQ(peek_yaml(t.path / "velkin.yaml", {"project", "product"}), want) << "file:\n" << text.substr(0, 200);
    }
}

}  // namespace
