// The editor's search by word forms: the stem of every word of the table the
// site's script is held to too (tests/browser/word-forms-check.js), and the
// search that uses it: pages holding the text typed first, then pages found
// only by other forms of its words, excerpts as plain text.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/project.h"
#include "velkin/projects/search.h"
#include "velkin/projects/word_forms.h"

using namespace velkin::projects;
using velkin::json;

namespace {

struct Open : velkin::testing::TempProject {
    Open() { without_pages(); }
};

std::vector<std::string> slugs(const json& results) {
    std::vector<std::string> out;
    for (const auto& r : results) out.push_back(r["slug"]);
    return out;
}

std::string shown(const json& snippet) {
    return snippet["before"].get<std::string>() + "[" + snippet["match"].get<std::string>() + "]" +
           snippet["after"].get<std::string>();
}

}  // namespace

TEST(WordForms, StemsAgreeWithTheSiteTable) {
    std::ifstream in(std::filesystem::path(VELKIN_SOURCE_DIR) / "tests/cases/word-forms/stems.txt");
    ASSERT_TRUE(in) << "нет таблицы основ";
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        auto tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        std::string word = line.substr(0, tab), want = line.substr(tab + 1);
        EXPECT_EQ(stem(norm_word(word)), want) << word;
        ++rows;
    }
    EXPECT_GT(rows, 20);
}

TEST(WordForms, QueryWordsAnswerPageWords) {
    // The last word also begins longer words; the others answer by stem only.
    WordForms q("склады товар");
    EXPECT_TRUE(q.all_in({"На складе лежат товары"}));
    EXPECT_TRUE(q.all_in({"Складом ведает кладовщик", "товарный учёт"}));
    EXPECT_FALSE(q.all_in({"На складе пусто"}));
    EXPECT_FALSE(WordForms("склад товар").all_in({"складской товар"}));
    EXPECT_TRUE(WordForms("ёлки").all_in({"Елка стоит"}));
    EXPECT_TRUE(WordForms("елки").all_in({"ЁЛКА стоит"}));
    EXPECT_FALSE(WordForms("").all_in({"что угодно"}));
    auto hit = WordForms("инвентаризация").first_hit("Порядок инвентаризации склада");
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->first, 8u);
    EXPECT_EQ(hit->second, 22u);
}

TEST(WordForms, SearchPutsWordFormsAfterTheTextTyped) {
    Open o;
    o.write("start", "a-exact", "---\ntitle: Учёт\n---\n\nКаждый склад ведёт журнал.\n");
    o.write("start", "b-forms", "---\ntitle: Приёмка\n---\n\n:::note\nТовары приходят на склады по вторникам.\n:::\n");
    o.write("start", "c-title", "---\ntitle: Склады и товаром\n---\n\nПро другое.\n");
    o.write("start", "d-inv", "---\ntitle: Проверка\n---\n\n- Порядок **инвентаризации** на складе\n");
    o.write("start", "e-none", "---\ntitle: Прочее\n---\n\nСкладной стул.\n");
    json r = search_pages("склад");
    // Every page holds "склад" as text: the current rule's pages in its
    // order (the title first, then by title), "складной" among them.
    EXPECT_EQ(slugs(r), (std::vector<std::string>{"c-title", "b-forms", "d-inv", "e-none", "a-exact"}));
    // "склады" as text in two pages, which come first; then the other forms.
    r = search_pages("склады");
    EXPECT_EQ(slugs(r), (std::vector<std::string>{"c-title", "b-forms", "d-inv", "a-exact"}));
    // The excerpt is the text a reader sees: no callout line, no list marker, no stars.
    EXPECT_EQ(shown(r[1]["snippet"]), "Товары приходят на [склады] по вторникам.");
    EXPECT_EQ(shown(r[2]["snippet"]), "Порядок инвентаризации на [складе]");
    r = search_pages("инвентаризация");
    ASSERT_EQ(slugs(r), (std::vector<std::string>{"d-inv"}));
    EXPECT_EQ(r[0]["snippet"]["match"], "инвентаризации");
    r = search_pages("товаром");
    EXPECT_EQ(slugs(r), (std::vector<std::string>{"c-title", "b-forms"}));
    EXPECT_EQ(r[0]["rank"], 3);
}

TEST(WordForms, PlainTextLeavesBlockMarkupOut) {
    EXPECT_EQ(plain_text(":::warning\n- Первый **шаг**\n  1. вложенный\n:::\n"), "Первый шаг вложенный");
    EXPECT_EQ(plain_text(":::details Что видно\nтекст\n:::\n"), "Что видно текст");
    EXPECT_EQ(plain_text("| a | b |\n|---|:-:|\n| 1 | 2 |\n"), "a b 1 2");
    EXPECT_EQ(plain_text("```bash\n- not a list\n```\n\\- дефис"), "- not a list - дефис");
    EXPECT_EQ(plain_text("См. [раздел](../a/b.md) и ![снимок](img/x.png)"), "См. раздел и снимок");
}
