// Find and replace across the document: hits whatever their case and ё,
// never in a link's address; every replaced page keeps its old text in the
// history; a page changed since the list stops the whole replacement.
#include <gtest/gtest.h>

#include "tests/support/project.h"
#include "velkin/editor/editor.h"
#include "velkin/editor/internal.h"
#include "velkin/projects/pages.h"
#include "velkin/util/conflict.h"

using namespace velkin::editor;
using velkin::json;
using velkin::testing::conflict_of;
using velkin::testing::TempProject;

namespace {

struct Open : TempProject {
    Open() {
        two_empty_sections();
        write("start", "a", "---\ntitle: Первая\n---\n\nКлиент ждёт. клиент [Клиент](../setup/klient.md) ушёл.\n");
        write("setup", "klient", "---\ntitle: Клиент\n---\n\n- Ёлка у КЛИЕНТА\n");
        write("setup", "none", "---\ntitle: Клиент без слова в тексте\n---\n\nПусто.\n");
    }
    std::size_t versions(const std::string& section, const std::string& slug) const {
        return velkin::projects::versions(doc.history() / section / slug).size();
    }
};

json pages_of(const json& found) {
    json out = json::array();
    for (const auto& p : found["pages"]) out.push_back({{"section", p["section"]}, {"slug", p["slug"]}, {"rev", p["rev"]}});
    return out;
}

}  // namespace

TEST(Replace, ListsHitsAndReplacesWithHistory) {
    Open o;
    json found = read_replace_find(json{{"q", "клиент"}});
    ASSERT_EQ(found["pages"].size(), 2u);
    EXPECT_EQ(found["total"], 4);  // three in the first page's text (one a link's text), one in the other
    EXPECT_EQ(found["pages"][0]["count"], 3);
    EXPECT_EQ(found["pages"][1]["samples"][0],
              json({{"before", "Ёлка у "}, {"match", "КЛИЕНТ"}, {"after", "А"}}));
    EXPECT_EQ(read_replace_find(json{{"q", "елка"}})["total"], 1);
    EXPECT_EQ(read_replace_find(json{{"q", "klient"}})["total"], 0);  // only in a link's address

    json one = pages_of(found);
    one[0]["hits"] = json::array({1});
    op_replace(json{{"q", "клиент"}, {"with", "покупатель"}, {"pages", json::array({one[0]})}});
    EXPECT_EQ(o.text("start", "a"),
              "---\ntitle: Первая\n---\n\nКлиент ждёт. покупатель [Клиент](../setup/klient.md) ушёл.\n");
    EXPECT_EQ(o.versions("start", "a"), 1u);

    // The first page changed since the list: nothing is replaced anywhere.
    json stale = pages_of(found);
    std::string before = o.text("setup", "klient");
    EXPECT_NE(conflict_of([&] { op_replace(json{{"q", "клиент"}, {"with", "x"}, {"pages", stale}}); }).find("«Первая»"),
              std::string::npos);
    EXPECT_EQ(o.text("setup", "klient"), before);
    EXPECT_EQ(o.versions("setup", "klient"), 0u);

    json all = op_replace(json{{"q", "клиент"}, {"with", "покупатель"}, {"pages", pages_of(read_replace_find(json{{"q", "клиент"}}))}});
    EXPECT_EQ(all["replaced"].size(), 2u);
    EXPECT_EQ(o.text("start", "a"),
              "---\ntitle: Первая\n---\n\nпокупатель ждёт. покупатель [покупатель](../setup/klient.md) ушёл.\n");
    EXPECT_EQ(o.text("setup", "klient"), "---\ntitle: Клиент\n---\n\n- Ёлка у покупательА\n");
    EXPECT_EQ(o.versions("start", "a"), 2u);
    EXPECT_EQ(o.versions("setup", "klient"), 1u);
    EXPECT_EQ(all["replaced"][0]["rev"], bytes_rev(o.text("start", "a")));

    EXPECT_EQ(conflict_of([] { read_replace_find(json{{"q", "к"}}); }), "Что заменить — не меньше двух знаков");
    EXPECT_EQ(conflict_of([] { op_replace(json{{"q", "клиент"}, {"pages", json::array()}}); }), "Не выбрано, где заменять");
}
