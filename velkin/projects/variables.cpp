/*
 * Turns the `variables` entry of a settings map into a table, answers lookups in it, and converts
 * it to and from the JSON the editor works with. Each table is built by lay, which keeps it sorted
 * with one entry per name; the binary search of the lookups rests on that order. Reading is
 * lenient and skips what it cannot use, while checked_variables throws Conflict at the first bad
 * entry and returns no partial table.
 */
#include "velkin/projects/variables.h"

#include <algorithm>

#include "velkin/blocks/blocks.h"
#include "velkin/util/conflict.h"
#include "velkin/util/utf8.h"

namespace velkin::projects {

namespace {

std::optional<std::string> scalar_text(const velkin::json& v) {
    if (v.is_string() || v.is_number() || v.is_boolean()) return setting_text(v);
    return std::nullopt;
}

// Replaces an entry whole, never form by form: a project's {им, род} under a document's {им}
// leaves им alone, and a token asking for род then gets nothing.
void lay(Variables& into, const velkin::json& settings) {
    if (!settings.is_object()) return;
    auto it = settings.find(VARIABLES_KEY);
    if (it == settings.end() || !it->is_object()) return;
    for (const auto& [name, value] : it->items()) {
        if (!blocks::var_name_ok(name)) continue;
        Variable v{name, {}};
        if (auto text = scalar_text(value)) {
            v.forms.emplace_back("", *text);
        } else if (value.is_object()) {
            for (const auto& [form, text] : value.items())
                if (auto t = scalar_text(text); t && blocks::var_name_ok(form)) v.forms.emplace_back(form, *t);
        }
        // An entry with no usable form, such as null, is dropped before the insert, so in a
        // document it leaves the project's value in force.
        if (v.forms.empty()) continue;
        auto at = std::lower_bound(into.begin(), into.end(), name,
                                   [](const Variable& a, const std::string& n) { return a.name < n; });
        if (at != into.end() && at->name == name)
            *at = std::move(v);
        else
            into.insert(at, std::move(v));
    }
}

}  // namespace

Variables variables_of(const velkin::json& settings) {
    Variables out;
    lay(out, settings);
    return out;
}

Variables variables_of(const Document& document) {
    Variables out = variables_of(document.project.settings);
    lay(out, document.settings);
    return out;
}

const Variable* find_variable(const Variables& vars, std::string_view name) {
    auto at = std::lower_bound(vars.begin(), vars.end(), name,
                               [](const Variable& a, std::string_view n) { return a.name < n; });
    return at != vars.end() && at->name == name ? &*at : nullptr;
}

// An unknown form gives nothing rather than the first form; an entry holding a single text answers
// only to the empty form.
std::optional<std::string> variable_value(const Variables& vars, std::string_view name, std::string_view form) {
    const Variable* v = find_variable(vars, name);
    if (!v || v->forms.empty()) return std::nullopt;
    if (form.empty()) return v->forms.front().second;
    for (const auto& [f, text] : v->forms)
        if (f == form) return text;
    return std::nullopt;
}

velkin::json variables_json(const velkin::json& settings) {
    velkin::json out = velkin::json::object();
    for (const Variable& v : variables_of(settings)) {
        // The empty form name marks a single text. A map with one named form stays a map, so the
        // editor gets the shape the file has.
        if (v.forms.size() == 1 && v.forms.front().first.empty()) {
            out[v.name] = v.forms.front().second;
            continue;
        }
        velkin::json forms = velkin::json::object();
        for (const auto& [form, text] : v.forms)
            if (!form.empty()) forms[form] = text;
        out[v.name] = std::move(forms);
    }
    return out;
}

velkin::json checked_variables(const velkin::json& sent) {
    if (!sent.is_object()) throw Conflict("Переменные переданы не в том виде");
    if (sent.size() > MAX_VARIABLES)
        throw Conflict("Переменных больше " + std::to_string(MAX_VARIABLES) + ": столько не сохранить");
    auto value_of = [](const std::string& name, const velkin::json& v) -> std::string {
        if (!v.is_string()) throw Conflict("Значение переменной «" + name + "» должно быть текстом");
        // Trimming comes before the tests, so a value of spaces alone counts as empty. Length is
        // in characters: 500 Cyrillic letters pass although they take 1000 bytes.
        std::string text(utf8::trim(blocks::one_line(v.get<std::string>())));
        if (text.empty()) throw Conflict("У переменной «" + name + "» пустое значение");
        if (utf8::length(text) > MAX_VALUE_CHARS)
            throw Conflict("Значение переменной «" + name + "» длиннее " + std::to_string(MAX_VALUE_CHARS) + " знаков");
        return text;
    };
    velkin::json out = velkin::json::object();
    for (const auto& [name, value] : sent.items()) {
        if (!blocks::var_name_ok(name))
            throw Conflict("Имя переменной «" + name +
                           "» не подходит: только буквы, цифры, «_» и «-», первой — буква");
        if (value.is_object()) {
            if (value.empty()) throw Conflict("У переменной «" + name + "» нет ни одной формы");
            if (value.size() > MAX_FORMS) throw Conflict("У переменной «" + name + "» слишком много форм");
            velkin::json forms = velkin::json::object();
            for (const auto& [form, text] : value.items()) {
                if (!blocks::var_name_ok(form))
                    throw Conflict("Форма «" + form + "» переменной «" + name + "» названа не так: только буквы и цифры");
                forms[form] = value_of(name, text);
            }
            out[name] = std::move(forms);
        } else {
            out[name] = value_of(name, value);
        }
    }
    // The counts alone do not bound the size: 500 variables of 12 forms of 500 characters make
    // 3,000,000 characters, more than the megabyte up to which a settings file is read.
    if (dump_compact(out).size() > MAX_TABLE_BYTES)
        throw Conflict("Таблица переменных больше " + std::to_string(MAX_TABLE_BYTES >> 10) + " КБ: столько не сохранить");
    return out;
}

}  // namespace velkin::projects
