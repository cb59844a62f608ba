// Reading the fields of a request body (or a query) with one set of rules.
// A field is a key of the request map; a value is text when it is a string or
// a number (written in decimal); an absent field and a null read as empty.
// Operations read their inputs through these and never from the map directly.
#pragma once

#include <string>
#include <string_view>

#include "velkin/util/json_io.h"

namespace velkin::editor::request {

// The value under `key`; nullptr when `req` is not a map or has no such key.
const json* find(const json& req, std::string_view key);

// True when a value counts as given: present and not null, false, 0, "", []
// or {}. The one test for switches (`force`) and optional names.
bool given(const json* value);
// given() of the field `key`.
bool flag(const json& req, std::string_view key);

// The text of a value: a string as sent, a number in decimal. Anything else
// (null, a truth value, a list, a map) is refused: Conflict "Поле «{key}»
// должно быть строкой".
std::string text_of(const json& value, std::string_view key);
// The text of the field `key`: "" when absent or null, else text_of.
std::string text(const json& req, std::string_view key);
// text() without white space at either end.
std::string trimmed(const json& req, std::string_view key);

// A required section or slug name, exactly as sent. Absent or null throws
// std::invalid_argument (a request the front end never makes); a value that
// is not a string is refused: Conflict "Недопустимое имя страницы или раздела".
// Whether the name is a valid address is page_path's test, not this one's.
std::string name(const json& req, std::string_view key);
// The same for an optional name: "" when absent, null or "".
std::string optional_name(const json& req, std::string_view key);

}  // namespace velkin::editor::request
