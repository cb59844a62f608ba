// The reader, the writer and the inline tokenizer on the case files of
// tests/cases/blocks, one test per file (tests/README.md: the sections and
// what each asserts). Besides what a file states, every page read from text
// survives writing and reading, and every page record settles after one
// writing and reading.
#include <gtest/gtest.h>

#include "tests/blocks/inline_rules.h"
#include "tests/support/cases.h"
#include "velkin/blocks/blocks.h"
#include "velkin/util/json_io.h"

namespace velkin::testing {
namespace {

namespace vb = velkin::blocks;

const std::filesystem::path CASES = std::filesystem::path(VELKIN_SOURCE_DIR) / "tests/cases/blocks";

std::string model_of(const vb::Page& p) { return dump_compact(vb::to_json(p)); }

// A JSON section as one line, however the file lays it out; key order counts.
std::string compact(const std::string& section) { return dump_compact(json::parse(section)); }

// Empty when every section the file has is one this test reads, in a
// combination it can check.
std::string shape_error(const CaseFile& c) {
    for (const auto& [name, value] : c.sections)
        if (name != "text" && name != "record" && name != "model" && name != "written" && name != "reread" &&
            name != "inline" && name != "tokens")
            return "unknown section " + name;
    if (c.has("inline") != c.has("tokens")) return "inline and tokens go together";
    if (c.has("inline") && c.sections.size() > 2) return "an inline case has only inline and tokens";
    if (c.has("text") && c.has("record")) return "a case reads a text or converts a record, not both";
    if (!c.has("inline") && !c.has("text") && !c.has("record")) return "no text, record or inline section";
    return "";
}

class BlockCase : public ::testing::TestWithParam<CaseFile> {};

TEST_P(BlockCase, Holds) {
    const CaseFile& c = GetParam();
    ASSERT_EQ(c.error, "");
    ASSERT_EQ(shape_error(c), "");

    if (c.has("inline")) {
        const std::string& src = c.at("inline");
        EXPECT_EQ(show(vb::tokenize_inline(src)), c.at("tokens")) << "input: " << src;
        EXPECT_EQ(show(reference(src)), c.at("tokens")) << "reference, input: " << src;
        return;
    }

    vb::Page page = c.has("text") ? vb::parse(c.at("text")) : vb::page_from_json(json::parse(c.at("record")));
    std::string input = c.has("text") ? "text: " + ::testing::PrintToString(c.at("text")) : "record: " + c.at("record");
    std::string written = vb::serialize(page.meta, page.blocks);
    vb::Page again = vb::parse(written);

    if (c.has("model")) {
        EXPECT_EQ(model_of(page), compact(c.at("model"))) << input << "\ngot: " << model_of(page);
    }
    EXPECT_EQ(vb::to_json_text(page), model_of(page)) << input;
    if (c.has("written")) {
        EXPECT_EQ(written, c.at("written")) << input << "\ngot:\n" << written;
    }
    if (c.has("reread")) {
        EXPECT_EQ(model_of(again), compact(c.at("reread"))) << input << "\nwritten: " << written
                                                            << "\ngot: " << model_of(again);
    }

    if (c.has("text")) {
        // Writing what was read and reading it again gives the same page.
        EXPECT_TRUE(again == page) << input << "\nread:    " << model_of(page) << "\nwritten: " << written
                                   << "\nreread:  " << model_of(again);
    } else {
        // A record from outside, once written and read, is a fixed point.
        vb::Page twice = vb::parse(vb::serialize(again.meta, again.blocks));
        EXPECT_EQ(model_of(twice), model_of(again)) << input;
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, BlockCase, ::testing::ValuesIn(read_cases(CASES)),
                         [](const ::testing::TestParamInfo<CaseFile>& info) { return case_test_name(info.param); });

// A missing or misplaced folder would otherwise pass by having no cases.
TEST(BlockCases, FolderHoldsTheCases) { EXPECT_GT(read_cases(CASES).size(), 100u) << CASES; }

}  // namespace
}  // namespace velkin::testing
