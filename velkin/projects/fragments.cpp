// The project's fragments and templates (see fragments.h): their folders,
// which pages include a fragment, and the templates that come with the
// program. Nothing is indexed: every call reads the files.
#include "velkin/projects/fragments.h"

#include <algorithm>
#include <set>

#include "velkin/blocks/blocks.h"
#include "velkin/projects/pages.h"
#include "velkin/projects/project.h"
#include "velkin/projects/slug.h"
#include "velkin/projects/workspace.h"
#include "velkin/util/files.h"

namespace velkin::projects {

namespace {

// A cheap test run ahead of the parser: included_fragments returns early when a text lacks this
// exact run, trailing space included. It must therefore occur in every spelling of a fragment line
// that the parser accepts, or those includes would go unseen.
constexpr std::string_view MARK = "::fragment ";

// A missing key and null both give "". A value that is neither string nor null comes back as its
// JSON text, so a title of 2024 reads as "2024".
std::string text_value(const velkin::json& meta, const char* key) {
    auto it = meta.find(key);
    if (it == meta.end()) return "";
    return it->is_string() ? it->get<std::string>() : it->is_null() ? "" : it->dump();
}

// Walks depth first and appends to `out`, which the recursive calls share, so names stand in order
// of first appearance. Only callouts, details and list items are descended into; another block
// type that holds blocks needs a branch here, or fragments inside it are missed.
void collect(const std::vector<blocks::Block>& list, std::vector<std::string>& out) {
    for (const auto& b : list) {
        if (b.type == blocks::BlockType::fragment) {
            if (std::find(out.begin(), out.end(), b.name) == out.end()) out.push_back(b.name);
        } else if (b.type == blocks::BlockType::callout || b.type == blocks::BlockType::details) {
            collect(b.blocks, out);
        } else if (b.type == blocks::BlockType::list) {
            for (const auto& item : b.items) collect(item.blocks, out);
        }
    }
}

// The fragments of the open project: name → its body and what it includes.
struct Shared {
    // The file's stem, which is what the `includes` of other fragments are matched against.
    std::string name;
    std::string body;
    // Direct includes only; upward() follows the longer chains.
    std::vector<std::string> includes;
};

// The order is that of the directory, which is unspecified, so callers must not rely on it. A
// missing folder gives an empty list.
std::vector<Shared> read_fragments() {
    std::vector<Shared> out;
    auto dir = shared_dir(FRAGMENTS);
    std::error_code ec;
    if (!fs::is_directory(*dir, ec)) return out;
    for (const auto& f : fs::directory_iterator(*dir, ec)) {
        if (f.path().extension() != ".md") continue;
        std::string name = files::str(f.path().stem());
        if (!slug_ok(name)) continue;
        auto text = read_page_text(f.path());
        if (!text) continue;
        // The front matter is dropped first, so neither the include search nor the callback of
        // fragments_matching sees a fragment's title or summary.
        std::string body = blocks::split_front(*text).second;
        // Has to come before the push below, which moves `body` away.
        std::vector<std::string> includes = included_fragments(body);
        out.push_back({std::move(name), std::move(body), std::move(includes)});
    }
    return out;
}

// `start` and every fragment that includes one of the set, at any depth.
std::set<std::string> upward(const std::vector<Shared>& all, std::set<std::string> start) {
    // Repeats until a pass adds nothing, because `all` is in no useful order. Say a includes b, b
    // includes c, and the start is {c}: the first pass skips a and adds b, the second adds a, the
    // third adds nothing and ends the loop. A name goes in only once, so fragments that include
    // each other cannot keep it running.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& f : all) {
            if (start.count(f.name)) continue;
            if (std::any_of(f.includes.begin(), f.includes.end(), [&](const std::string& n) { return start.count(n) > 0; })) {
                start.insert(f.name);
                grew = true;
            }
        }
    }
    return start;
}

// The text begins right after the opening parenthesis, so the body has no blank first line. A
// parenthesis followed by a double quote inside the text would end the literal early.
const char* INSTRUCTION = R"(Кратко: что пользователь сделает и что получит в итоге.

## Перед началом

- Что должно быть установлено или настроено.
- Какие права нужны.

## Порядок действий

1. Откройте …
2. Нажмите …
3. Проверьте, что …

:::tip
Совет, который сбережёт время.
:::

## Результат

Что пользователь увидит, когда всё получится.
)";

const char* SETTINGS = R"(Где найти эти настройки и когда их менять.

## Основные настройки

| Настройка | По умолчанию | Что задаёт |
|---|---|---|
| Название | — | Описание настройки |
| … | … | … |

## Дополнительные настройки

| Настройка | По умолчанию | Что задаёт |
|---|---|---|
| … | … | … |

:::note
Изменения вступают в силу после сохранения настроек.
:::
)";

const char* TROUBLESHOOTING = R"(Что делать, если что-то пошло не так.

## Признак неполадки

Что видит пользователь: сообщение об ошибке или поведение программы.

### Причина

Почему так происходит.

### Решение

1. Первый шаг.
2. Второй шаг.

## Если ничего не помогло

Куда обратиться и какие сведения приложить к обращению.
)";

const char* WHATS_NEW = R"(Изменения в версии …

## Новые возможности

- Что появилось и чем это полезно.

## Улучшения

- Что стало удобнее или быстрее.

## Исправления

- Какие ошибки исправлены.
)";

}  // namespace

// Only builds the path and never touches the disk. Both section names must go on giving a folder:
// read_fragments and history_dir dereference the result untested.
std::optional<fs::path> shared_dir(std::string_view section) {
    if (section == FRAGMENTS) return project().root / "fragments";
    if (section == TEMPLATES) return project().root / "templates";
    return std::nullopt;
}

std::vector<std::string> included_fragments(std::string_view text) {
    std::vector<std::string> out;
    // Most pages include nothing: they are not read as blocks at all.
    if (text.find(MARK) == std::string_view::npos) return out;
    // The parser has the last word: a mark that merely stands in a code sample passes the search
    // above but yields no fragment block.
    collect(blocks::parse(text).blocks, out);
    return out;
}

velkin::json list_shared(std::string_view section) {
    struct Row {
        std::string slug, title, summary;
    };
    std::vector<Row> rows;
    auto dir = shared_dir(section);
    std::error_code ec;
    if (dir && fs::is_directory(*dir, ec)) {
        for (const auto& f : fs::directory_iterator(*dir, ec)) {
            // The regular file test keeps out a folder that happens to be named like a page.
            if (f.path().extension() != ".md" || !f.is_regular_file(ec)) continue;
            std::string slug = files::str(f.path().stem());
            if (!slug_ok(slug)) continue;
            velkin::json meta = page_meta(f.path());
            std::string title = text_value(meta, "title");
            // The slug stands in for an empty title before sorting, so an untitled entry is placed
            // by the text that is listed for it.
            rows.push_back({slug, title.empty() ? slug : title, text_value(meta, "summary")});
        }
    }
    // Titles compare by bytes, not by language rules: "Zebra" comes before "apple". The slug
    // settles equal titles, so the result does not depend on directory order.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return a.title != b.title ? a.title < b.title : a.slug < b.slug;
    });
    velkin::json out = velkin::json::array();
    for (auto& r : rows) out.push_back({{"slug", r.slug}, {"title", r.title}, {"summary", r.summary}});
    return out;
}

std::vector<std::string> pages_using_fragment(std::string_view name) {
    // The set is widened to all direct and indirect includers once, so each page below needs only
    // its own includes checked. `name` is in the set even if no such fragment file exists, so
    // pages that still include a missing one are found too.
    std::set<std::string> users = upward(read_fragments(), {std::string(name)});
    std::vector<std::string> out;
    auto docs = project().documents();
    for (const auto& doc : docs) {
        // A document whose section list is missing or is not an array is passed over; the others
        // are still searched.
        auto list = read_json_file(doc.sections_file());
        if (!list || !list->is_array()) continue;
        for (const auto& sec : *list) {
            if (!sec.is_object() || !sec.contains("id") || !sec["id"].is_string()) continue;
            std::string id = sec["id"].get<std::string>();
            // The id becomes a folder name on the next line, so it is checked first.
            if (!slug_ok(id)) continue;
            PageFolder folder(doc.content() / files::path(id));
            for (const auto& file : folder.names()) {
                auto text = folder.text(file);
                if (!text) continue;
                auto used = included_fragments(blocks::split_front(*text).second);
                if (std::none_of(used.begin(), used.end(), [&](const std::string& n) { return users.count(n) > 0; }))
                    continue;
                std::string title = text_value(blocks::read_meta(*text), "title");
                // Cuts the three characters of ".md": "intro.md" gives "intro".
                if (title.empty()) title = file.substr(0, file.size() - 3);
                // Prefixed before the duplicate check, so pages with the same title in differently
                // titled documents are both kept, while two in one document give a single entry.
                if (docs.size() > 1) title = doc.title() + ": " + title;
                if (std::find(out.begin(), out.end(), title) == out.end()) out.push_back(std::move(title));
            }
        }
    }
    return out;
}

// Calls `matches` once for each fragment, then adds whatever includes a hit at any depth. The
// names come back sorted, since they pass through a set.
std::vector<std::string> fragments_matching(const std::function<bool(std::string_view body)>& matches) {
    auto all = read_fragments();
    std::set<std::string> hits;
    for (const auto& f : all)
        if (matches(f.body)) hits.insert(f.name);
    if (hits.empty()) return {};
    hits = upward(all, std::move(hits));
    return {hits.begin(), hits.end()};
}

const std::vector<Template>& builtin_templates() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Each row fills Template by position: id, title, summary, body.
    static const std::vector<Template> list{
        {"builtin/instrukciya", "Инструкция", "Пошаговое описание одной задачи", INSTRUCTION},
        {"builtin/spravochnik-nastroek", "Справочник настроек", "Таблицы настроек с их значениями", SETTINGS},
        {"builtin/ustranenie-nepoladok", "Устранение неполадок", "Признак, причина и решение", TROUBLESHOOTING},
        {"builtin/chto-novogo", "Что нового", "Изменения версии для пользователей", WHATS_NEW},
    };
    return list;
}

// Built-in ids are compared first, so a built-in template wins over a project file; only then is
// `id` checked as a slug and turned into a path.
std::optional<Template> find_template(std::string_view id) {
    for (const auto& t : builtin_templates())
        if (t.id == id) return t;
    if (!slug_ok(id)) return std::nullopt;
    fs::path path = page_path(TEMPLATES, id);
    auto text = read_page_text(path);
    if (!text) return std::nullopt;
    auto [meta, body] = blocks::split_front(*text);
    // Drops the blank lines left after the front matter: "\n\nText" loses two characters. A body
    // of newlines alone gives npos, which the min caps at its size, leaving it empty.
    body.erase(0, std::min(body.size(), body.find_first_not_of('\n')));
    std::string title = text_value(meta, "title");
    return Template{std::string(id), title.empty() ? std::string(id) : title, text_value(meta, "summary"), body};
}

}  // namespace velkin::projects
