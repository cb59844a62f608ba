// Fragments and templates of the open project: named block lists kept as page
// files in the project's `fragments/` and `templates/` folders, shared by all
// its documents. The page routes reach them through two section names no
// section can have (ids pass slug_ok), so reading, saving and history work
// on them as on pages. Built-in templates come with the program.
// REQUIRES: workspace LOCK held.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkin/util/json_io.h"

namespace velkin::projects {

namespace fs = std::filesystem;

inline constexpr std::string_view FRAGMENTS = "_fragments";
inline constexpr std::string_view TEMPLATES = "_templates";

// The folder the section name FRAGMENTS or TEMPLATES stands for in the open
// project (it may not exist yet); nothing for any other name.
std::optional<fs::path> shared_dir(std::string_view section);

// The names of the fragments a page text includes, in order, each once;
// code and everything else that only shows the line are not counted.
std::vector<std::string> included_fragments(std::string_view text);

// slug, title, summary of each page file of the folder, sorted by title,
// then slug; empty when there is no folder.
velkin::json list_shared(std::string_view section);

// Titles of the pages of every document of the open project that include
// fragment `name`, directly or through other fragments, each once, in
// document and section order ("Документ: Страница" when the project has
// more than one document).
std::vector<std::string> pages_using_fragment(std::string_view name);

// The names of the fragments whose text, or the text of a fragment they
// include, `matches` says yes to.
std::vector<std::string> fragments_matching(const std::function<bool(std::string_view body)>& matches);

// A template a new page may start from.
struct Template {
    std::string id;     // "builtin/{slug}" or the slug of the project's own
    std::string title;
    std::string summary;
    std::string body;   // page text after the front matter
};
// The built-in templates, in the order «Новая страница» offers them.
const std::vector<Template>& builtin_templates();
// The template `id` names (a built-in one or one of the project's own), or
// nothing when there is none.
std::optional<Template> find_template(std::string_view id);

}  // namespace velkin::projects
