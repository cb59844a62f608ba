// Reading and writing form a pair: for any page text T, writing parse(T) and
// reading it again gives parse(T) back. Every case file with a text holds it
// (tests/cases/blocks, the roundtrip-*.txt ones made for it); here the seed
// pages of the fuzz corpus are checked the same way.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "velkin/blocks/blocks.h"
#include "velkin/util/json_io.h"

namespace velkin::blocks {
namespace {

std::string model_of(const Page& p) { return dump_compact(to_json(p)); }

// Returns "" when the page survives writing and reading, else both models and the text.
std::string round_trip_failure(std::string_view text) {
    Page first = parse(text);
    std::string written = serialize(first.meta, first.blocks);
    Page again = parse(written);
    if (again == first) return "";
    return "read:    " + model_of(first) + "\nwritten: " + written + "\nreread:  " + model_of(again);
}

TEST(RoundTrip, SeedCorpus) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(VELKIN_SOURCE_DIR) / "fuzz/corpus/blocks";
    int pages = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        EXPECT_EQ(round_trip_failure(ss.str()), "") << "page: " << e.path();
        ++pages;
    }
    EXPECT_GT(pages, 5);
}

}  // namespace
}  // namespace velkin::blocks
