// Character references decode as a browser decodes them in text content.
#include "velkin/util/html_entities.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* in;
    const char* want;
};

const Case CASES[] = {
    // Named references, with and without semicolon.
    {"A &amp; B", "A & B"},
    {"&lt;b&gt;", "<b>"},
    {"&AMP;", "&"},
    {"&nbsp;", "\u00a0"},
    {"&CounterClockwiseContourIntegral;", "\u2233"},
    {"&NotNestedGreaterGreater;", "\u2aa2\u0338"},  // two code points
    // Legacy names need no semicolon and match as the longest known prefix.
    {"&amp", "&"},
    {"&copy2024", "\u00a92024"},
    {"&notit;", "\u00acit;"},
    {"&notin;", "\u2209"},
    {"&ltx", "<x"},
    // Names without a legacy form need their semicolon.
    {"&hellip", "&hellip"},
    {"&unknown;", "&unknown;"},
    {"&", "&"},
    {"a & b", "a & b"},
    {"&&amp;", "&&"},
    {"&;", "&;"},
    // Numeric references.
    {"&#65;", "A"},
    {"&#65", "A"},
    {"&#x41;", "A"},
    {"&#X41;", "A"},
    {"&#x0041z", "Az"},
    {"&#1046;", "\u0416"},
    {"&#x1F600;", "\U0001F600"},
    {"&#0;", "\ufffd"},
    {"&#xD800;", "\ufffd"},
    {"&#xDFFF;", "\ufffd"},
    {"&#x110000;", "\ufffd"},
    {"&#99999999999999999999999;", "\ufffd"},
    {"&#x10FFFF;", "\U0010FFFF"},
    // Windows-1252 for the C1 range, the code page's holes stay.
    {"&#128;", "\u20ac"},
    {"&#x96;", "\u2013"},
    {"&#x9F;", "\u0178"},
    {"&#x81;", "\u0081"},
    {"&#x9D;", "\u009d"},
    {"&#xA0;", "\u00a0"},
    // Not a reference.
    {"&#;", "&#;"},
    {"&#x;", "&#x;"},
    {"&#xg;", "&#xg;"},
    {"&#", "&#"},
    // Invalid UTF-8 around references passes through.
    {"\xff&amp;\xfe", "\xff&\xfe"},
    {"", ""},
};

TEST(DecodeHtmlRefs, DecodesAsBrowser) {
    for (const auto& c : CASES) {
        EXPECT_EQ(velkin::decode_html_refs(c.in), c.want) << "input: " << c.in;
    }
}

TEST(DecodeHtmlRefs, LongRunsOfAmpersandsStayLinear) {
    std::string s(200000, '&');
    s += "amp;";
    std::string got = velkin::decode_html_refs(s);
    EXPECT_EQ(got, std::string(200000, '&'));
    std::string names;
    for (int i = 0; i < 20000; ++i) names += "&CounterClockwiseContourIntegralX";
    EXPECT_EQ(velkin::decode_html_refs(names), names);
}

}  // namespace
