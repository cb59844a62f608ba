// Objects built and files parsed in linear time must give exactly what
// nlohmann's own ordered object and parser give.
#include "velkin/util/json_build.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using velkin::json;

TEST(ParseJson, AgreesWithTheLibraryParser) {
    const std::string texts[] = {
        R"({"b": 1, "a": [1, 2.5, -3, 18446744073709551615, true, null, "x"], "c": {}})",
        R"({"a": 1, "b": {"x": 1}, "a": 2})",
        R"({"a": {"x": 1}, "a": {"y": 2}})",
        R"([[[], {}], {"k": [{"k": []}]}])",
        R"("\u0416\ud83d\ude00 \n")",
        "  42  ",
        "{}",
        "[]",
        // Refused by both.
        "",
        "{",
        R"({"a": 1,})",
        "[1] 2",
        "{'a': 1}",
        "\"\xff\"",
        "nul",
    };
    for (const auto& text : texts) {
        json want = json::parse(text, nullptr, false);
        auto got = velkin::parse_json(text);
        if (want.is_discarded()) {
            EXPECT_FALSE(got) << text;
        } else {
            ASSERT_TRUE(got) << text;
            EXPECT_EQ(got->dump(), want.dump()) << text;
        }
    }
}

TEST(ParseJson, DeepAndWideInputs) {
    // As deep as the limit allows reads; deeper reads as broken, since every
    // later walk over the value would recurse once per level.
    int most = velkin::MAX_JSON_DEPTH;
    auto d = velkin::parse_json(std::string(most, '[') + std::string(most, ']'));
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->is_array());
    EXPECT_FALSE(velkin::parse_json(std::string(100000, '[') + std::string(100000, ']')));

    std::string wide = "{";
    for (int i = 0; i < 100000; ++i) wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    auto w = velkin::parse_json(wide + "}");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->size(), 100000u);
    EXPECT_EQ(w->begin().key(), "k0");
    EXPECT_EQ((*w)["k99999"], 99999);
}

TEST(ObjectBuilder, SetsAsIndexingDoes) {
    json start = json::object({{"x", 1}, {"y", 2}});
    velkin::ObjectBuilder b(start);
    json want = start;
    for (auto [k, v] : {std::pair<const char*, int>{"z", 3}, {"x", 4}, {"w", 5}, {"z", 6}}) {
        b.set(k, v);
        want[k] = v;
    }
    EXPECT_TRUE(b.contains("w"));
    EXPECT_FALSE(b.contains("v"));
    EXPECT_EQ(b.take().dump(), want.dump());
    EXPECT_EQ(b.take(), json::object()) << "left empty";
}

}  // namespace
