// Variables: named values a page names by a token (`{{name}}`, `{{name:form}}`)
// instead of writing them out. The project keeps a table under the key
// `variables` of its settings file, a document may override any entry under
// the same key of document.yaml, and the build and the editor both take the
// table through here. An entry is one text, or a map of forms (Russian cases:
// им, род, дат, вин, твор, пред) whose first form is the one a token without
// a form takes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velkin/projects/project.h"

namespace velkin::projects {

inline constexpr std::string_view VARIABLES_KEY = "variables";
// Bounds of a table the editor saves, far above any real one and well within
// the settings file's own bound.
inline constexpr std::size_t MAX_VARIABLES = 500;
inline constexpr std::size_t MAX_FORMS = 12;
inline constexpr std::size_t MAX_VALUE_CHARS = 500;
// The whole table, so that the settings file stays far within what is read.
inline constexpr std::size_t MAX_TABLE_BYTES = 256u << 10;

struct Variable {
    std::string name;
    std::vector<std::pair<std::string, std::string>> forms;  // form name → value, in order
};

// The table in name order.
using Variables = std::vector<Variable>;

// Reads the `variables` entry of a settings map: names that are no valid
// token names, and values that are neither text, a number nor a map of forms,
// are left out (a hand-edited file must not stop a build). A single value is
// one form named "".
Variables variables_of(const velkin::json& settings);
// The project's table with the document's entries laid over it, name by name.
Variables variables_of(const Document& document);
// The value of `name` in `form` ("" for the first), or nothing.
std::optional<std::string> variable_value(const Variables& vars, std::string_view name, std::string_view form);
const Variable* find_variable(const Variables& vars, std::string_view name);

// The table of a settings map as the editor gets it: name → value for one
// value, name → {form → value} for forms.
velkin::json variables_json(const velkin::json& settings);

// The `variables` setting for a table sent by the editor, checked: a JSON
// object of name → text or name → {form → text}. Throws Conflict with the
// writer's sentence for a bad name, an empty value, a value too long or a
// table too large.
velkin::json checked_variables(const velkin::json& sent);

}  // namespace velkin::projects
