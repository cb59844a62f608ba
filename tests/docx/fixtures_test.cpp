// Real Word files from other office software: every one imports or is
// refused as it should, its result pinned by a reviewed golden file
// (tests/fixtures/docx/golden/<file>.txt; VELKIN_UPDATE_GOLDEN=1 rewrites
// them), and what matters in each is checked by name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/docx/package_builder.h"

namespace velkin::docx {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Runs the importer over a folder of sample documents in two ways. import() feeds one file's bytes
// to parse() and turns the end of the run, good or refused, into an Outcome, so that a refusal is
// a value to compare and not an exception that ends the test. The first test prints each Outcome
// as text and compares it with the stored text for that file, or writes that text when the update
// variable is set. The second runs a table of lambdas over chosen files, with small helpers that
// search the text, count blocks and read complaint counts.
const fs::path FIXTURES = fs::path(VELKIN_SOURCE_DIR) / "tests" / "fixtures" / "docx";
const fs::path GOLDEN = FIXTURES / "golden";

// Binary mode keeps the bytes as they are on platforms that translate line ends, which matters for
// zip data and for the exact comparison with golden files. A file that cannot be opened gives an
// empty string and no error, so callers check that the file is there first.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Either `result` is set, because parse() returned, or `refusal` holds the text of the BadDocx it
// threw. Code that reads `*result` must know that the file imported.
struct Outcome {
    std::optional<Result> result;
    std::string refusal;
    std::vector<Recorder::Call> stored;
};

Outcome import(const fs::path& file) {
    Outcome o;
    Recorder rec;
    try {
        // The file name goes in because the title can come from it: in package_test.cpp
        // "Hello.docx" gives the title "Hello". Only BadDocx is caught, so another kind of
        // exception still fails the test and cannot be pinned as a refusal.
        o.result = parse(slurp(file), rec.callback(), file.filename().string());
    } catch (const BadDocx& e) {
        o.refusal = e.what();
    }
    // Copied after the try block, so pictures handed over before a refusal are kept as well.
    o.stored = rec.calls;
    return o;
}

// Every inline text of the result, one per line, to search in.
std::string all_text(const Result& res) {
    std::string out;
    // Each piece ends in a newline, so a search string without one cannot match across two
    // neighbouring cells or blocks.
    std::function<void(const std::vector<blocks::Block>&)> add = [&](const std::vector<blocks::Block>& bs) {
        for (const auto& b : bs) {
            out += b.text + "\n";
            for (const auto& c : b.head) out += c + "\n";
            for (const auto& row : b.rows)
                for (const auto& c : row) out += c + "\n";
            for (const auto& it : b.items) out += it.text + "\n";
            for (const auto& i : b.images) out += i.src + "\n";
        }
    };
    for (const auto& p : res.pages) {
        out += p.title + "\n";
        add(p.blocks);
    }
    return out;
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa". An empty needle matches at each position, the end included.
std::size_t count_of(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

// Takes the first entry of the kind. That is enough as Trouble folds complaints of one kind into
// one entry with a count. A kind that was not reported gives 0.
int complaints(const Result& res, const std::string& kind) {
    for (const auto& c : res.troubles)
        if (c.kind == kind) return c.count;
    return 0;
}

// Looks at the blocks directly on the pages; the comparison adds 1 for a match and 0 otherwise.
std::size_t blocks_of(const Result& res, blocks::BlockType t) {
    std::size_t n = 0;
    for (const auto& p : res.pages)
        for (const auto& b : p.blocks) n += b.type == t;
    return n;
}

TEST(DocxFixtures, EveryFileImportsOrIsRefusedAsPinned) {
    // Iterating over a missing folder would throw; stopping here shows the path that was looked
    // for.
    ASSERT_TRUE(fs::is_directory(FIXTURES)) << FIXTURES;
    // Only the presence of the variable counts, so setting it to 0 still rewrites the golden
    // files.
    bool update = std::getenv("VELKIN_UPDATE_GOLDEN") != nullptr;
    std::vector<fs::path> files;
    // The golden folder lies inside this one, but it is no regular file and the iterator does not
    // descend, so its texts are not taken for fixtures.
    for (const auto& e : fs::directory_iterator(FIXTURES))
        if (e.is_regular_file() && e.path().extension() != ".md") files.push_back(e.path());
    // The iterator gives files in no fixed order; sorting keeps the order of failures the same
    // between runs.
    std::sort(files.begin(), files.end());
    // Finds golden texts whose document is gone. stem() drops only the last extension, so
    // "a.docx.txt" leads back to "a.docx". An update run skips this, since the golden folder may
    // not exist yet and iterating over it would throw.
    if (!update)
        for (const auto& g : fs::directory_iterator(GOLDEN))
            if (!fs::exists(FIXTURES / g.path().stem()))
                ADD_FAILURE() << "fixture missing: " << FIXTURES / g.path().stem();
    // The loop below passes on an empty list, so a folder with too few files has to fail here.
    ASSERT_GE(files.size(), 40u);
    for (const auto& f : files) {
        Outcome o = import(f);
        // Refusals are pinned as well. Their prefix keeps them apart from a description, which
        // starts with "title: ".
        std::string got = o.result ? describe(*o.result) : "refused: " + o.refusal + "\n";
        // The ending is added to the full name and does not replace the extension, so "a.doc" and
        // "a.docx" get golden files of their own.
        fs::path golden = GOLDEN / (f.filename().string() + ".txt");
        if (update) {
            fs::create_directories(GOLDEN);
            std::ofstream(golden, std::ios::binary) << got;
            continue;
        }
        // Without this check a missing golden file would read as empty text and show up as a
        // difference in the whole result.
        if (!fs::is_regular_file(golden)) {
            ADD_FAILURE() << "golden file missing: " << golden;
            continue;
        }
        EXPECT_EQ(got, slurp(golden)) << f.filename();
    }
}

// What each document shows, checked by what it must carry over.
TEST(DocxFixtures, WhatMattersInEachFile) {
    // Both files below expect this text: an encrypted .docx is wrapped in the same compound file
    // format that an old .doc uses, so the message has to name both causes.
    const std::string OLD =
        "Это документ Word старого образца (.doc) или защищённый паролем. Откройте его в Word и сохраните как .docx";
    struct Case {
        const char* file;
        std::function<void(const Outcome&, const std::string& text)> check;
        bool refused = false;
    } cases[] = {
        {"poi-simple-list.doc", [&](const Outcome& o, auto&) { EXPECT_EQ(o.refusal, OLD); }, true},
        {"poi-bug53475-password-is-pass.docx", [&](const Outcome& o, auto&) { EXPECT_EQ(o.refusal, OLD); }, true},
        {"pandoc-basic.xlsx.docx",
         [](const Outcome& o, auto&) { EXPECT_EQ(o.refusal, "Это не документ Word: внутри файла не оказалось документа"); },
         true},
        {"poi-ExternalEntityInText.docx",
         [](const Outcome& o, auto&) {
             EXPECT_EQ(o.refusal,
                       "Внутри документа объявлен тип XML — в документах Word такого не бывает, а разобрать такое опасно");
         },
         true},
        {"docx4j-HelloWordOnline.docx",
         [](const Outcome& o, const std::string& text) {
             ASSERT_TRUE(o.result) << o.refusal;
             EXPECT_FALSE(o.result->pages.empty());
             EXPECT_NE(text.find("Hello"), std::string::npos) << text;
         }},
        {"pandoc-track_changes_move.docx",
         [](const Outcome&, const std::string& text) {
             // A tracked move keeps the text in the file twice, at its old place and at its new
             // one. Only one of them may come through.
             EXPECT_EQ(count_of(text, "Here is the text to be moved."), 1u) << text;
         }},
        {"mammoth-text-box.docx",
         [](const Outcome&, const std::string& text) { EXPECT_EQ(count_of(text, "Datum plane"), 1u) << text; }},
        {"pandoc-text_in_shape_format.docx",
         [](const Outcome& o, const std::string&) {
             // Four text boxes written twice over (new shape and old fallback)
             // give four paragraphs, none of them twice.
             std::vector<std::string> texts;
             // at() throws when there are no pages, which fails the test where a plain index would
             // read past the end.
             for (const auto& b : o.result->pages.at(0).blocks) texts.push_back(b.text);
             EXPECT_EQ(texts.size(), 4u);
             std::sort(texts.begin(), texts.end());
             // unique() only finds equal neighbours, hence the sort before it; it returns the old
             // end only when it found none.
             EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end());
         }},
        {"pandoc-sdt_elements.docx",
         [](const Outcome& o, const std::string&) {
             // Needed before the loop, which would check nothing and pass if there were no table.
             ASSERT_EQ(blocks_of(*o.result, blocks::BlockType::table), 1u);
             for (const auto& p : o.result->pages)
                 for (const auto& b : p.blocks)
                     if (b.type == blocks::BlockType::table) {
                         // `rows` leaves out the header row, so this table has two rows in all.
                         // The assertion also guards the index on the next line.
                         ASSERT_EQ(b.rows.size(), 1u);
                         EXPECT_EQ(b.rows[0], (std::vector<std::string>{"col1 content", "Body copy", "col3 content"}));
                     }
         }},
        {"pandoc-notes.docx",
         [](const Outcome& o, const std::string& text) {
             EXPECT_NE(text.find("Test footnote"), std::string::npos) << text;
             EXPECT_NE(text.find("Test endnote"), std::string::npos) << text;
             // The notes come through as text and are reported too, so both sides are checked.
             EXPECT_EQ(complaints(*o.result, "note"), 2);
         }},
        {"pandoc-headers.docx",
         [](const Outcome& o, const std::string&) {
             ASSERT_FALSE(o.result->pages.empty());
             // `h3` takes every heading that is not level 2, so a heading of an unexpected level
             // also upsets the count of 5.
             int h2 = 0, h3 = 0;
             for (const auto& p : o.result->pages)
                 for (const auto& b : p.blocks)
                     if (b.type == blocks::BlockType::heading) (b.level == 2 ? h2 : h3)++;
             EXPECT_EQ(h2, 1);
             EXPECT_EQ(h3, 5) << "levels 3 to 7 all rank as 3";
         }},
        {"pandoc-numbered_header.docx",
         [](const Outcome& o, const std::string&) { EXPECT_EQ(blocks_of(*o.result, blocks::BlockType::list), 0u); }},
        {"pandoc-inline_images.docx",
         [](const Outcome& o, const std::string& text) {
             EXPECT_GE(o.result->images, 1);
             // The Markdown image mark shows that a picture stayed inside a line of text; a figure
             // block adds only its source to this text.
             EXPECT_NE(text.find("![" ), std::string::npos) << text;
         }},
        {"pandoc-image_vml.docx", [](const Outcome& o, auto&) { EXPECT_EQ(o.result->images, 1); }},
        {"mammoth-external-picture.docx",
         [](const Outcome& o, const std::string& text) {
             // A picture that lies outside the package is not stored; it leaves one complaint and
             // a visible remark in the text.
             EXPECT_EQ(o.result->images, 0);
             EXPECT_EQ(complaints(*o.result, "image"), 1);
             EXPECT_NE(text.find("«картинка не перенесена: "), std::string::npos) << text;
         }},
        {"python-docx-shp-inline-shape-access.docx",
         [](const Outcome& o, auto&) {
             EXPECT_EQ(o.result->images, 2) << "embedded, and embedded with a link";
             EXPECT_EQ(complaints(*o.result, "image"), 1) << "only linked";
         }},
        {"pandoc-links.docx",
         [](const Outcome& o, const std::string& text) {
             EXPECT_EQ(count_of(text, "](http"), 2u) << text;
             EXPECT_EQ(complaints(*o.result, "link"), 2);
         }},
        {"pandoc-codeblock.docx",
         [](const Outcome& o, auto&) { EXPECT_EQ(blocks_of(*o.result, blocks::BlockType::code), 1u); }},
        {"docx4j-toc.docx", [](const Outcome& o, auto&) { EXPECT_EQ(complaints(*o.result, "toc"), 11); }},
        {"poi-table_footnotes.docx",
         [](const Outcome& o, auto&) { EXPECT_EQ(complaints(*o.result, "note"), 1); }},
        {"mammoth-strict-format.docx",
         [](const Outcome& o, auto&) {
             // This file is not refused: it imports with no pages and one complaint that tells
             // why, so `refused` stays false.
             EXPECT_TRUE(o.result->pages.empty());
             EXPECT_EQ(complaints(*o.result, "structure"), 1);
         }},
        {"poi-bug65649.docx",
         [](const Outcome& o, auto&) {
             EXPECT_EQ(o.result->title, "ЧАСТЬ II");
             // Outline levels on table cells do not make pages; the one
             // top-level heading outside tables does.
             ASSERT_EQ(o.result->pages.size(), 2u);
             EXPECT_EQ(o.result->pages[1].title, "Перечень сокращений");
             EXPECT_EQ(blocks_of(*o.result, blocks::BlockType::table), 21u);
         }},
        {"docx4j-Docx4j_Russian.docx",
         [](const Outcome& o, auto&) {
             EXPECT_EQ(o.result->images, 3);
             EXPECT_GT(blocks_of(*o.result, blocks::BlockType::list), 0u);
         }},
    };
    for (const auto& c : cases) {
        // A missing file would read as empty bytes and be refused; the checks
        // of files that import would then look into a result that is not there.
        if (!fs::is_regular_file(FIXTURES / c.file)) {
            ADD_FAILURE() << "fixture missing: " << FIXTURES / c.file;
            continue;
        }
        Outcome o = import(FIXTURES / c.file);
        // Equal values are the mismatch: both true means an import where a refusal was due, both
        // false the reverse. Skipping the check then keeps the lambdas from reading an empty
        // `result`.
        if (o.result.has_value() == c.refused) {
            ADD_FAILURE() << c.file << (c.refused ? ": imported, a refusal expected" : ": refused: " + o.refusal);
            continue;
        }
        if (o.result) {
            SCOPED_TRACE(std::string(c.file) + "\n" + describe(*o.result));
            // A failed ASSERT inside a lambda leaves only that lambda, so the remaining cases
            // still run.
            c.check(o, all_text(*o.result));
        } else {
            SCOPED_TRACE(c.file);
            c.check(o, "");
        }
    }
}

}  // namespace
}  // namespace velkin::docx
