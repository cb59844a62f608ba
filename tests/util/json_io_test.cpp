#include "velkin/util/json_io.h"

#include <gtest/gtest.h>

namespace velkin {
namespace {

std::string lists(int depth, std::string_view inside = "") {
    return std::string(depth, '[') + std::string(inside) + std::string(depth, ']');
}

// The limit holds to the level, brackets inside strings are text, and a text
// far past the limit is refused without the parser or a walk running out of
// stack; a text that is no JSON stays a parse error.
TEST(ParseJson, DepthLimit) {
    struct Case {
        std::string text;
        const char* outcome;  // "ok", "deep" or "broken"
    } cases[] = {
        {lists(MAX_JSON_DEPTH), "ok"},
        {lists(MAX_JSON_DEPTH - 1, "{\"k\":1}"), "ok"},
        {lists(MAX_JSON_DEPTH, "\"[[[[{{{{\\\"[[[\""), "ok"},
        {lists(MAX_JSON_DEPTH + 1), "deep"},
        {lists(MAX_JSON_DEPTH, "{\"k\":[]}"), "deep"},
        {lists(100000), "deep"},
        {std::string(100000, '{'), "broken"},
        {std::string(100000, '[') + "x", "deep"},
        {"[1,", "broken"},
    };
    for (const auto& c : cases) {
        std::string got = "ok";
        try {
            parse_json_or_throw(c.text);
        } catch (const JsonTooDeep&) {
            got = "deep";
        } catch (const json::parse_error&) {
            got = "broken";
        }
        EXPECT_EQ(got, c.outcome) << c.text.substr(0, 40) << "… (" << c.text.size() << " bytes)";
        EXPECT_EQ(parse_json(c.text).has_value(), got == "ok") << c.text.substr(0, 40);
    }
}

}  // namespace
}  // namespace velkin
