// The request reader: how a field of a request body becomes text, a name or a
// switch. Kept in one place so that every route reads its fields alike.
#include "velkin/editor/request.h"

#include <stdexcept>

#include "velkin/blocks/blocks.h"
#include "velkin/util/conflict.h"
#include "velkin/util/utf8.h"

namespace velkin::editor::request {

// The pointer leads into `req` and is good only while `req` lives unchanged. A key holding null
// gives a pointer to that null, not nullptr, so callers test for both.
const json* find(const json& req, std::string_view key) {
    if (!req.is_object()) return nullptr;
    auto it = req.find(key);
    return it == req.end() ? nullptr : &*it;
}

// Strings are judged by length alone: "0" and "false" count as given, while the number 0 and the
// boolean false do not.
bool given(const json* v) {
    if (!v || v->is_null()) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) return v->get<double>() != 0;
    if (v->is_string()) return !v->get_ref<const std::string&>().empty();
    // Lists and maps are what is left by now.
    return !v->empty();
}

bool flag(const json& req, std::string_view key) { return given(find(req, key)); }

std::string text_of(const json& value, std::string_view key) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number()) return blocks::text_form(value);
    throw Conflict("Поле «" + std::string(key) + "» должно быть строкой");
}

std::string text(const json& req, std::string_view key) {
    const json* v = find(req, key);
    // Null has to be caught here, since text_of would refuse it with a Conflict.
    return !v || v->is_null() ? std::string() : text_of(*v, key);
}

// The copy is made while the temporary string from text() is still alive.
std::string trimmed(const json& req, std::string_view key) { return std::string(utf8::trim(text(req, key))); }

std::string name(const json& req, std::string_view key) {
    const json* v = find(req, key);
    if (!v || v->is_null()) throw std::invalid_argument("В запросе нет поля «" + std::string(key) + "»");
    // Stricter than text(): the number 12 is refused here, not turned into "12". An empty string
    // passes.
    if (!v->is_string()) throw Conflict("Недопустимое имя страницы или раздела");
    return v->get<std::string>();
}

std::string optional_name(const json& req, std::string_view key) {
    const json* v = find(req, key);
    if (!v || v->is_null()) return "";
    if (!v->is_string()) throw Conflict("Недопустимое имя страницы или раздела");
    return v->get<std::string>();
}

}  // namespace velkin::editor::request
