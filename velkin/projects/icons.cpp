// The icon library: reading and merging the built-in and project libraries,
// wrapping bodies as inline SVG, and vetting icons a writer brings in. Icon
// bodies end up inside every page of a published site, so anything that
// could run a script or fetch from elsewhere is refused, not cleaned.
#include "velkin/projects/icons.h"

#include <stdexcept>

#include "velkin/util/contained.h"
#include "velkin/util/files.h"
#include "velkin/util/json_build.h"
#include "velkin/util/regex.h"
#include "velkin/util/utf8.h"

namespace velkin::projects {

namespace {

const std::vector<std::pair<std::string_view, std::string_view>>& ui_bodies() {
    static const std::vector<std::pair<std::string_view, std::string_view>> ui = {
        {"chevron",
         R"(<path d="m9 6 6 6-6 6" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"close",
         R"(<path d="M6 6l12 12M18 6 6 18" stroke="currentColor" stroke-width="2" stroke-linecap="round"/>)"},
        {"search",
         R"(<circle cx="11" cy="11" r="7" fill="none" stroke="currentColor" stroke-width="2"/>)"
         R"(<path d="m20 20-4-4" stroke="currentColor" stroke-width="2" stroke-linecap="round"/>)"},
    };
    return ui;
}

constexpr std::string_view ALLOWED_TAGS[] = {"g",      "line",    "path",    "rect",
                                             "circle", "ellipse", "polygon", "polyline"};

// HTML ends an attribute name and starts the next one not only at white
// space but also at "/" and right after a closing quote: <path/onclick=…>
// and <path d="…"onclick=…> both carry a live handler.
const Regex& bad_attr() {
    static const Regex re(R"([\s/"'](?:on[a-z]+|id|class|style)\s*=)", true);
    return re;
}
const Regex& tag_re() {
    static const Regex re(R"(<\s*/?\s*([a-zA-Z]+))");
    return re;
}
// A url() that is not a fragment of the icon itself makes a browser fetch
// from elsewhere (masks, filters, paint servers). Character references and
// CSS escapes are refused with it: they would hide such a url from this test.
const Regex& outside_ref() {
    // Only CSS's own white space may stand before the "#": a browser reads
    // any other character (U+0085 among them) as the start of an address.
    static const Regex re(R"(url\s*\((?![ \t\n\r\f]*['"]?[ \t\n\r\f]*#)|[&\\])", true);
    return re;
}
const Regex& key_re() {
    static const Regex re("[a-z0-9][a-z0-9-]{0,38}");
    return re;
}

std::string text_of(const json& obj, const char* name) {
    auto it = obj.find(name);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

IconEntry entry_of(const json& value) {
    return {text_of(value, "title"), text_of(value, "group"), text_of(value, "body")};
}

void merge(IconMap& into, const IconMap& from) {
    for (const auto& [key, entry] : from) into.set(key, entry);
}

// The project file with `version` first and every other key kept as found.
json normalised_library(const json& data) {
    ObjectBuilder out;
    auto v = data.find("version");
    out.set("version", v != data.end() ? *v : json(1));
    for (auto it = data.begin(); it != data.end(); ++it)
        if (it.key() != "version") out.set(it.key(), it.value());
    return out.take();
}

// The text of a library file within MAX_LIBRARY_BYTES, or nothing. `broken`
// tells a file over the bound or one that is no regular file, which is read
// as a library that is not JSON, from one that is missing or unreadable.
std::optional<std::string> library_text(const fs::path& path, bool& broken) {
    auto read = files::read_inside(path, {}, MAX_LIBRARY_BYTES);
    broken = read.refusal == files::Refusal::too_large || read.refusal == files::Refusal::special;
    return read.bytes;
}

bool is_library(const json& j) {
    return j.is_object() && j.contains("icons") && j["icons"].is_object();
}

std::string wrap(std::string_view cls, std::string_view body) {
    std::string out;
    out.reserve(body.size() + cls.size() + 64);
    out += "<svg class=\"";
    out += cls;
    out += "\" viewBox=\"";
    out += VIEWBOX;
    out += "\" aria-hidden=\"true\">";
    out += body;
    out += "</svg>";
    return out;
}

}  // namespace

void IconMap::set(const std::string& key, IconEntry entry) {
    auto it = index_.find(key);
    if (it != index_.end()) {
        items_[it->second].second = std::move(entry);
        return;
    }
    index_.emplace(key, items_.size());
    items_.emplace_back(key, std::move(entry));
}

const IconEntry* IconMap::find(std::string_view key) const {
    auto it = index_.find(std::string(key));
    return it == index_.end() ? nullptr : &items_[it->second].second;
}

const IconEntry& fallback_icon() {
    static const IconEntry book{
        "Книга", "Документы",
        R"(<path d="M4 4h7a3 3 0 0 1 3 3v13a2 2 0 0 0-2-2H4zm16 0h-7a3 3 0 0 0-3 3v13a2 2 0 0 1 2-2h8z" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linejoin="round"/>)"};
    return book;
}

fs::path engine_library() {
    return files::data_dir("icons") / "library.json";
}

namespace {
IconMap library_of(const std::optional<json>& data) {
    IconMap out;
    if (!data || !is_library(*data)) return out;
    const json& icons = (*data)["icons"];
    for (auto it = icons.begin(); it != icons.end(); ++it)
        if (it.value().is_object()) out.set(it.key(), entry_of(it.value()));
    return out;
}
}  // namespace

IconMap read_library(const fs::path& path) {
    bool broken = false;
    auto text = library_text(path, broken);
    return text ? parse_library(*text) : IconMap();
}

IconMap parse_library(std::string_view text) { return library_of(parse_json(text)); }

IconMap load_from(const fs::path& engine, const std::optional<fs::path>& project_library) {
    IconMap out;
    out.set(std::string(FALLBACK_KEY), fallback_icon());
    merge(out, read_library(engine));
    if (project_library) merge(out, read_library(*project_library));
    return out;
}

IconMap load(const std::optional<fs::path>& project_library) {
    return load_from(engine_library(), project_library);
}

std::vector<IconGroup> groups(const IconMap& icons) {
    std::vector<IconGroup> out;
    std::unordered_map<std::string, std::size_t> at;
    for (const auto& [key, entry] : icons) {
        std::string name = entry.group.empty() ? std::string(DEFAULT_GROUP) : entry.group;
        auto [it, added] = at.emplace(name, out.size());
        if (added) out.push_back({name, {}});
        out[it->second].icons.push_back({key, entry.title.empty() ? key : entry.title});
    }
    return out;
}

std::string svg(const IconMap& icons, std::string_view key, std::string_view cls) {
    const IconEntry* e = icons.find(key);
    if (!e) e = icons.find(FALLBACK_KEY);
    if (!e) e = &fallback_icon();
    return wrap(cls, e->body);
}

std::string ui_svg(std::string_view name, std::string_view cls) {
    for (const auto& [n, body] : ui_bodies())
        if (n == name) return wrap(cls, body);
    return wrap(cls, "");
}

std::string validate_body(std::string_view body) {
    std::string_view b = utf8::trim(body);
    if (b.empty()) throw std::invalid_argument("Пустой значок");
    if (bad_attr().contains(b))
        throw std::invalid_argument(
            "В значке есть запрещённые атрибуты: скрипты, id, class или style");
    for (const auto& m : tag_re().all(b)) {
        std::string name = utf8::to_lower(m.group(1));
        bool ok = false;
        for (auto allowed : ALLOWED_TAGS) ok = ok || name == allowed;
        if (!ok) throw std::invalid_argument("Тег <" + m.str(1) + "> в значке не разрешён");
    }
    if (outside_ref().contains(b))
        throw std::invalid_argument(
            "В значке есть ссылки на внешние файлы или закодированные символы");
    return std::string(b);
}

std::string extract_body(std::string_view text) {
    // 1. The inner part of the outermost svg element (or the whole text).
    static const Regex open(R"(<svg\b[^>]*>)", true);
    static const Regex close(R"(</svg\s*>)", true);
    std::string_view inner = text;
    if (auto o = open.search(text)) {
        auto closes = close.all(text);
        if (!closes.empty() && closes.back().start() >= o->end())
            inner = text.substr(o->end(), closes.back().start() - o->end());
    }
    std::string body(utf8::trim(inner));

    // 2. Scripts and metadata go with their content. Editors also write these
    // elements self-closed (<defs/>), which hold nothing to keep either.
    static const Regex script(R"(<script\b[^>]*/>|<script\b[^>]*>[\s\S]*?</script\s*>)", true);
    static const Regex title(R"(<title\b[^>]*/>|<title\b[^>]*>[\s\S]*?</title\s*>)", true);
    static const Regex desc(R"(<desc\b[^>]*/>|<desc\b[^>]*>[\s\S]*?</desc\s*>)", true);
    static const Regex defs(R"(<defs\b[^>]*/>|<defs\b[^>]*>[\s\S]*?</defs\s*>)", true);
    static const Regex metadata(R"(<metadata\b[^>]*/>|<metadata\b[^>]*>[\s\S]*?</metadata\s*>)",
                                true);
    for (const Regex* element : {&script, &title, &desc, &defs, &metadata})
        body = element->replace(body, [](const Regex::Match&) { return std::string(); });

    // 3. Fixed colours give way to the colour of the surrounding text.
    static const Regex paint(R"re((?<![\w:-])(fill|stroke)(\s*=\s*)(?:"([^"]*)"|'([^']*)'))re",
                             true);
    static const Regex keep(R"(\s*(?:none|currentColor)\b)", true);
    body = paint.replace(body, [](const Regex::Match& m) {
        std::string_view value = m.has(3) ? m.group(3) : m.group(4);
        if (keep.at(value)) return std::string(m.group(0));
        return m.str(1) + "=\"currentColor\"";
    });

    // 4. What is left must still draw something, and nothing that runs.
    return validate_body(body);
}

IconEntry save_project_icon(const fs::path& path, const std::string& key, const std::string& title,
                            std::string_view body, const std::string& group) {
    if (!key_re().fully(key))
        throw std::invalid_argument("Ключ значка: латиница, цифры и дефис, до 39 символов");
    IconEntry entry{title.empty() ? key : title, group, validate_body(body)};

    json data = json{{"version", 1}, {"icons", json::object()}};
    bool broken = false;
    std::optional<json> found;
    if (auto text = library_text(path, broken)) found = parse_json(*text);
    if (found && is_library(*found)) data = normalised_library(*found);
    data["icons"][key] = entry_json(entry);
    write_json_file(path, data);
    return entry;
}

bool delete_project_icon(const fs::path& path, std::string_view key) {
    bool broken = false;
    auto text = library_text(path, broken);
    if (!text && !broken) return false;
    std::optional<json> parsed;
    if (text) parsed = parse_json(*text);
    if (!parsed)
        throw std::runtime_error("Файл значков проекта не читается как JSON: " + files::str(path));
    json& data = *parsed;
    if (!is_library(data)) return false;
    json& icons = data["icons"];
    if (!icons.contains(std::string(key))) return false;
    icons.erase(std::string(key));
    write_json_file(path, normalised_library(data));
    return true;
}

json entry_json(const IconEntry& entry) {
    return json{{"title", entry.title}, {"group", entry.group}, {"body", entry.body}};
}

}  // namespace velkin::projects
