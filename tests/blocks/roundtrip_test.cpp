// Reading and writing form a pair: for any page text T, writing parse(T) and
// reading it again gives parse(T) back. The cases are texts where the writer
// has to add an escape, choose a fence, place item blocks or keep a raw tail;
// the seed pages of the fuzz corpus are checked the same way.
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

const char* const TRICKY_TEXTS[] = {
    "",
    "\n\n\n",
    "---\n",
    "---\ntitle: a\n",
    "\n---\ntitle: a\n---\n",
    "---\ntitle: \"Шаг: 1\"\nsummary: 'с \\\" внутри'\norder: 2.50\nkey\nx: \"\n---\nтекст\n",
    "---\norder: -0\nempty:\n: без ключа\n---\n",
    "---\n:\" \"\nb: ' x '\n---\n",
    "\\---\n\nkey: value\n\n\\---\n",
    "\\ | пробел после черты\n\n\\  - и два\n\n\\# не заголовок\n\n\\\\# с чертой\n\n\\просто\n\n\\\\\\- три черты\n",
    "- a\n  продолжение\n\n  абзац под пунктом\n\n  ![](img/a.png)\n- b\n",
    "- a\n  - a1\n\n    ![](img/a1.png)\n\n  ![](img/a.png)\n\n1. b\n",
    "- a\n\n  pa\n  - a1\n\n    p1\n",
    "1. a\n1) b\n- c\n* d\n+ e\n١. арабская цифра\n",
    "- a\n\n1. другой список\n\n- третий\n",
    "- \n\n  [\n2. \n",
    "        - глубоко\n- мелко\n    - средне\n",
    "- a\n\n  ```\n  не закрыт\n- b\n",
    "- a\n\n  ::: note\n  внутри\n  :::\n\n  | x |\n  |---|\n  | 1 |\n",
    "```\ncode ``` inside\n````\n\n````md\n```\n````\n",
    "```py`x\nprint()\n```\n",
    "```\nне закрыт\n\n\n",
    "абзац\n```\nне закрыт\n  отступ\n\n",
    "::: warning\nосторожно\n::: tip\nвложено\n:::\n:::\n",
    "::: note\n```\n:::\n```\n:::\n",
    ":::note\n```\n:::warning\n```\n:::\n:::\n\n:::\n",
    "::: tip\nне закрыта\n",
    "::: danger\nне вид\n:::\n",
    "| a | b |\n|:--|--:|---|\n| 1 \\| 2 | \\ |\n|  |\n| x\n",
    "| один |\nне таблица\n",
    "|a|\n|-|\n",
    "| a |\n| :-: |\n|b|c|d|\n",
    "![a \\] b \\\\ c](img/x.png)  ![ пробелы ](img/y (1).png)\n",
    "![a](img/x.png) и текст\n",
    "## \n\n####### семь\n\n#без пробела\n\n### три ###\n",
    "\u00a0\u00a0\n\u00a0текст\u00a0\n",
    "строка\r\nс CR LF\rи CR\n",
    "текст\t с табом\n\t- не пункт\n",
    "**жирный** *курсив* `код` [ссылка](a.md) ***оба***\n",
    "\xff\xfe битые байты\n\n- \xc3\n",
    ":::warning\n```\n:::warning\n```\n:::\n\x11\n:::\n",
    ":::note\n```\n:::tip\n```\nабзац\n:::\nхвост абзаца\n:::\n",
    ":::\nтекст сразу за закрывающей\n",
};

TEST(RoundTrip, TrickyTexts) {
    for (const char* t : TRICKY_TEXTS) {
        EXPECT_EQ(round_trip_failure(t), "") << "input: " << ::testing::PrintToString(std::string(t));
    }
}

// Inside a callout, a `:::` line that closes nothing of the page's structure
// balances an opener shown in code: it is a paragraph of its own, never the
// start of a longer one, so that the writer can put it back as a closer.
TEST(RoundTrip, StrayCloserStandsAlone) {
    Page p = parse(":::warning\n```\n:::warning\n```\n:::\nтекст\n:::\n");
    EXPECT_EQ(model_of(p),
              R"({"meta":{},"blocks":[{"type":"callout","kind":"warning","blocks":[{"type":"code","lang":"",)"
              R"("text":":::warning"},{"type":"paragraph","text":":::"},{"type":"paragraph","text":"текст"}]}]})");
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

// The edge cases the writer promises to normalise: what they read back as.
struct Normalised {
    const char* model;   // page record as JSON
    const char* reread;  // model read back from its text
};

const Normalised NORMALISED[] = {
    {R"({"blocks":[{"type":"heading","level":1,"text":"a"},{"type":"heading","level":5,"text":"b"}]})",
     R"({"meta":{},"blocks":[{"type":"heading","level":2,"text":"a"},{"type":"heading","level":3,"text":"b"}]})"},
    {R"({"blocks":[{"type":"list","items":[{"text":"a","level":1},{"text":"b"},{"text":"c","level":1}]}]})",
     R"({"meta":{},"blocks":[{"type":"list","ordered":false,"items":[{"text":"a","level":0},{"text":"b","level":0},{"text":"c","level":0}]}]})"},
    {R"({"blocks":[{"type":"table","head":[],"rows":[]}]})",
     R"({"meta":{},"blocks":[{"type":"table","head":[""],"rows":[]}]})"},
    {R"({"blocks":[{"type":"list","items":[{"text":"a","blocks":[{"type":"figure","images":[{"src":"img/a.png","alt":""}]}]},{"text":"a1","level":1}]}]})",
     R"({"meta":{},"blocks":[{"type":"list","ordered":false,"items":[{"text":"a","level":0,"blocks":[{"type":"figure","images":[{"src":"img/a.png","alt":""}]}]},{"text":"a1","level":1}]}]})"},
};

TEST(RoundTrip, ListedNormalisations) {
    for (const auto& c : NORMALISED) {
        Page p = page_from_json(json::parse(c.model));
        std::string text = serialize(p.meta, p.blocks);
        EXPECT_EQ(model_of(parse(text)), c.reread) << "model: " << c.model << "\ntext: " << text;
    }
}

// A model from outside, once written and read, is a fixed point: writing it
// again reads back the same model.
TEST(RoundTrip, ModelsFromOutsideSettle) {
    const char* models[] = {
        R"({"blocks":[{"type":"list","items":[{"text":"a","blocks":[{"type":"list","items":[{"text":"x"}]}]}]}]})",
        R"({"blocks":[{"type":"callout","kind":"tip","blocks":[{"type":"code","text":":::\n::: note"}]},{"type":"paragraph","text":"после"}]})",
        R"({"blocks":[{"type":"raw","text":"```\nx"},{"type":"paragraph","text":"y"}]})",
        R"({"blocks":[{"type":"list","items":[{"text":"a"}]},{"type":"list","items":[{"text":"b","level":1}]}]})",
        R"~({"blocks":[{"type":"paragraph","text":"![a](b)"},{"type":"paragraph","text":""},{"type":"figure","images":[]}]})~",
    };
    for (const char* m : models) {
        Page p = page_from_json(json::parse(m));
        Page once = parse(serialize(p.meta, p.blocks));
        Page twice = parse(serialize(once.meta, once.blocks));
        EXPECT_EQ(model_of(twice), model_of(once)) << "model: " << m;
    }
}

}  // namespace
}  // namespace velkin::blocks
