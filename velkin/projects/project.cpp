// Project and document records, their settings files and the changes of layout
// on disk (new project, new document, migration). Every refusal is raised
// before the first write, so a refused call leaves the folder as it was.
#include "velkin/projects/project.h"


#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/parser.h>
#include <yaml-cpp/yaml.h>

#include "velkin/projects/slug.h"
#include "velkin/util/files.h"
#include "velkin/util/regex.h"
#include "velkin/util/time.h"
#include "velkin/util/utf8.h"

namespace velkin::projects {
namespace {

using velkin::json;

// ---- Reading settings -----------------------------------------------------------
//
// Plain scalars resolve as YAML 1.1 does for the forms a settings file really
// holds: null, the truth words, and whole and decimal numbers. A number keeps
// its type only when writing it back gives the same text; any other spelling
// (`1.10`, `010`, `0x1F`, `1_000`, `+5`) stays text, so that a version such as
// 1.10 is not shown as 1.1 and a save never rewrites what the writer typed.

// A hand-written settings file has a few dozen entries; these bounds stop an
// alias bomb or a deeply nested file from exhausting memory or the stack.
constexpr std::size_t MAX_YAML_NODES = 100000;
constexpr int MAX_YAML_DEPTH = 64;

struct YamlRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

bool is_null_word(std::string_view s) {
    return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

std::optional<bool> truth_word(std::string_view s) {
    static constexpr std::string_view YES[] = {"yes",  "Yes", "YES", "true", "True",
                                               "TRUE", "on",  "On",  "ON"};
    static constexpr std::string_view NO[] = {"no",    "No",  "NO",  "false", "False",
                                              "FALSE", "off", "Off", "OFF"};
    if (std::find(std::begin(YES), std::end(YES), s) != std::end(YES)) return true;
    if (std::find(std::begin(NO), std::end(NO), s) != std::end(NO)) return false;
    return std::nullopt;
}

std::string float_text(double d) {
    if (std::isnan(d)) return ".nan";
    if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

// Returns the value a plain scalar stands for.
json resolve_plain(std::string_view s) {
    static const Regex INT("-?(?:0|[1-9][0-9]*)");
    static const Regex FLOAT("-?[0-9]+\\.[0-9]*(?:[eE][-+][0-9]+)?");
    if (is_null_word(s)) return nullptr;
    if (auto b = truth_word(s)) return *b;
    if (INT.fully(s)) {
        std::int64_t v = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), v);
        if (r.ec == std::errc() && r.ptr == s.data() + s.size() && std::to_string(v) == s) return v;
        return std::string(s);
    }
    if (FLOAT.fully(s)) {
        double d = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), d);
        if (r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(d) &&
            float_text(d) == s)
            return d;
    }
    return std::string(s);
}

struct Converter {
    std::size_t nodes = 0;

    json scalar(const YAML::Node& n) {
        std::string text = utf8::sanitize(n.Scalar());
        const std::string& tag = n.Tag();
        if (tag == "?") return resolve_plain(text);
        if (tag == "!" || tag == "tag:yaml.org,2002:str") return text;
        if (tag == "tag:yaml.org,2002:null") return nullptr;
        if (tag == "tag:yaml.org,2002:int" || tag == "tag:yaml.org,2002:float" ||
            tag == "tag:yaml.org,2002:bool")
            return resolve_plain(text);
        // Other tags ask for objects a settings file has no use for.
        throw YamlRefused("unknown tag " + tag);
    }

    json convert(const YAML::Node& n, int depth) {
        if (++nodes > MAX_YAML_NODES || depth > MAX_YAML_DEPTH)
            throw YamlRefused("settings file too large");
        switch (n.Type()) {
            case YAML::NodeType::Null:
            case YAML::NodeType::Undefined:
                return nullptr;
            case YAML::NodeType::Scalar:
                return scalar(n);
            case YAML::NodeType::Sequence: {
                json a = json::array();
                for (const auto& item : n) a.push_back(convert(item, depth + 1));
                return a;
            }
            case YAML::NodeType::Map: {
                json o = json::object();
                for (const auto& kv : n) {
                    if (!kv.first.IsScalar()) throw YamlRefused("complex key");
                    ++nodes;
                    o[utf8::sanitize(kv.first.Scalar())] = convert(kv.second, depth + 1);
                }
                return o;
            }
        }
        return nullptr;
    }
};

// Receives the parser's events and keeps none: only the documents are counted.
struct DocumentCounter : YAML::EventHandler {
    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnMapEnd() override {}
};

// True when the text holds exactly one YAML document. Counting stops at two:
// yaml-cpp 0.7 reports a document without consuming anything on a stray
// top-level "," (",a: 1"), so its LoadAll never returns and fills memory.
bool single_document(const std::string& text) {
    std::istringstream in(text);
    YAML::Parser parser(in);
    DocumentCounter ignore;
    int docs = 0;
    while (docs < 2 && parser.HandleNextDocument(ignore)) ++docs;
    return docs == 1;
}

std::string_view strip_bom(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

// ---- Writing settings -----------------------------------------------------------
//
// A value is written plain when YAML reads the same text back, else between
// double quotes with YAML's escapes (\" \\ \n \t \xNN \uNNNN), which yaml-cpp
// reads back exactly (its \N gives a wrong byte, hence \u0085).

bool is_special_space(char32_t c) {
    return c == 0x85 || c == 0x2028 || c == 0x2029 || c == 0xFEFF;
}

bool needs_quotes(std::string_view s, bool in_flow) {
    if (s.empty()) return true;
    if (s.find(':') != std::string_view::npos) return true;
    std::size_t i = 0;
    char32_t first = utf8::next(s, i);
    std::size_t j = s.size();
    char32_t last = utf8::prev(s, j);
    if (utf8::is_space(first) || utf8::is_space(last)) return true;
    static constexpr std::string_view LEADING = "\"'>|&*#[{!%@`]},";
    if (LEADING.find(s[0]) != std::string_view::npos) return true;
    // "- x" and "? x" would open a list entry or a complex key.
    if ((s[0] == '-' || s[0] == '?') && (s.size() == 1 || s[1] == ' ' || s[1] == '\t')) return true;
    // " #" starts a comment: "Глава #1" would be read back as "Глава".
    if (s.find(" #") != std::string_view::npos || s.find("\t#") != std::string_view::npos)
        return true;
    if (in_flow && s.find_first_of(",[]{}") != std::string_view::npos) return true;
    for (std::size_t k = 0; k < s.size();) {
        char32_t c = utf8::next(s, k);
        if (c < 0x20 || c == 0x7F || is_special_space(c)) return true;
    }
    // Text that YAML would read as a number, truth value or null.
    return !resolve_plain(s).is_string();
}

std::string double_quoted(std::string_view s) {
    std::string out = "\"";
    for (std::size_t k = 0; k < s.size();) {
        char32_t c = utf8::next(s, k);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case 0x85:
                out += "\\u0085";
                break;
            case 0x2028:
                out += "\\u2028";
                break;
            case 0x2029:
                out += "\\u2029";
                break;
            case 0xFEFF:
                out += "\\uFEFF";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    static constexpr char HEX[] = "0123456789ABCDEF";
                    out += "\\x";
                    out += HEX[c >> 4];
                    out += HEX[c & 15];
                } else {
                    utf8::append(out, c);
                }
        }
    }
    out += '"';
    return out;
}

std::string scalar_out(const std::string& raw, bool in_flow) {
    std::string s = utf8::sanitize(raw);
    return needs_quotes(s, in_flow) ? double_quoted(s) : s;
}

std::string value_out(const json& v, bool in_flow);

// YAML limits a key written the short way ("key: value") to 1024 characters;
// yaml-cpp rejects a longer one and the whole file would fall back to the
// flat reader. Longer keys take the explicit form "? key" / ": value".
constexpr std::size_t MAX_IMPLICIT_KEY = 1000;

std::string entry_out(const std::string& key, const json& value, bool in_flow) {
    std::string k = scalar_out(key, in_flow);
    std::string v = value_out(value, in_flow);
    if (k.size() <= MAX_IMPLICIT_KEY) return k + ": " + v;
    return in_flow ? "? " + k + " : " + v : "? " + k + "\n: " + v;
}

std::string flow_out(const json& v) {
    std::string out;
    if (v.is_array()) {
        out = "[";
        bool first = true;
        for (const auto& item : v) {
            if (!first) out += ", ";
            out += value_out(item, true);
            first = false;
        }
        return out + "]";
    }
    out = "{";
    bool first = true;
    for (const auto& [k, item] : v.items()) {
        if (!first) out += ", ";
        out += entry_out(k, item, true);
        first = false;
    }
    return out + "}";
}

std::string value_out(const json& v, bool in_flow) {
    if (v.is_string()) return scalar_out(v.get<std::string>(), in_flow);
    if (v.is_array() || v.is_object()) return flow_out(v);
    if (v.is_null()) return "null";
    return setting_text(v);
}

// ---- Records --------------------------------------------------------------------

bool is_moved(std::string_view key) {
    return std::find(MOVED.begin(), MOVED.end(), key) != MOVED.end();
}

// Known keys first in their fixed order (the default standing in for a missing
// or null value), then every other key in its own order.
json ordered(const json& settings, const json& defaults, bool drop_moved) {
    json out = json::object();
    for (const auto& [k, def] : defaults.items()) {
        auto it = settings.find(k);
        out[k] = (it != settings.end() && !it->is_null()) ? *it : def;
    }
    for (const auto& [k, v] : settings.items()) {
        if (defaults.contains(k) || v.is_null() || (drop_moved && is_moved(k))) continue;
        out[k] = v;
    }
    return out;
}

void overlay(json& settings, const json& file) {
    for (const auto& [k, v] : file.items())
        if (!v.is_null()) settings[k] = v;
}

std::string text_setting(const json& settings, std::string_view key) {
    auto it = settings.find(std::string(key));
    return it == settings.end() ? std::string() : setting_text(*it);
}

bool exists_any(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Names a folder listing with glob's `*` would give: hidden entries left out.
bool visible(const fs::path& p) {
    std::string n = p.filename().string();
    return !n.empty() && n[0] != '.';
}

const json& first_sections() {
    static const json list = json::array({json::object({
        {"id", "start"},
        {"title", "Начало работы"},
        {"icon", "start"},
        {"blurb", "С чего начать работу с продуктом"},
    })});
    return list;
}

std::string first_page(std::string_view title) {
    return "---\ntitle: О продукте\nsummary: Коротко о том, что это и для кого\norder: "
           "10\n---\n\n" +
           std::string(title) + ". Замените этот текст описанием продукта.\n";
}

constexpr std::string_view GITIGNORE =
    "dist/\n.velkin-cache/\n.velkin-history/\n.velkin-trash/\n.velkin-before-migration-*/"
    "\nvelkin-publish.json\n.DS_Store\n";

// A project made inside an existing repository, or in a home folder whose
// .gitignore is the global one, must not lose the rules already there: only
// the lines the project needs and the file lacks are added at its end.
void write_gitignore(const fs::path& file) {
    auto existing = files::read_if(file);
    if (!existing) {
        files::write_whole(file, GITIGNORE);
        return;
    }
    std::set<std::string_view> present;
    std::string_view rest = *existing;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        present.insert(utf8::trim(line));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    std::string added;
    std::string_view want = GITIGNORE;
    while (!want.empty()) {
        std::size_t end = want.find('\n');
        std::string_view line = want.substr(0, end);
        if (!present.count(line)) added.append(line).append("\n");
        want = want.substr(end + 1);
    }
    if (added.empty()) return;
    std::string text = *existing;
    if (!text.empty() && text.back() != '\n') text += '\n';
    files::write_whole(file, text + added);
}

constexpr std::int64_t ORDER_UNSET = 999;

// What a new document needs, checked before anything is written.
struct DocumentPlan {
    std::string title;
    std::string id;
};

DocumentPlan plan_document(const fs::path& documents_dir, std::string_view title,
                           std::string_view id) {
    DocumentPlan plan;
    plan.title = std::string(utf8::trim(utf8::sanitize(title)));
    if (plan.title.empty()) throw InvalidValue("Не указано название документа");
    plan.id = id.empty() ? slugify(plan.title, "document") : std::string(id);
    if (!slug_ok(plan.id)) throw InvalidValue("Недопустимый адрес документа");
    if (exists_any(documents_dir / plan.id))
        throw AlreadyExists("Документ «" + plan.title + "» в этом проекте уже есть");
    return plan;
}

}  // namespace

// ---- Settings files ---------------------------------------------------------------

json parse_flat(std::string_view text) {
    json out = json::object();
    text = strip_bom(text);
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        std::string clean = utf8::sanitize(line);
        std::string_view l = utf8::trim_right(clean);
        std::size_t colon = l.find(':');
        if (colon == std::string_view::npos || l.empty() || l[0] == ' ' || l[0] == '\t') continue;
        std::string key(utf8::trim(l.substr(0, colon)));
        if (key.empty()) continue;
        std::string_view value = utf8::trim(l.substr(colon + 1));
        std::size_t a = value.find_first_not_of("\"'");
        if (a == std::string_view::npos) {
            value = {};
        } else {
            value = value.substr(a, value.find_last_not_of("\"'") - a + 1);
        }
        out[key] = std::string(value);
    }
    return out;
}

json parse_yaml(std::string_view text) {
    try {
        std::string yaml(strip_bom(text));
        if (single_document(yaml)) {
            YAML::Node doc = YAML::Load(yaml);
            if (doc.IsMap()) {
                Converter c;
                return c.convert(doc, 0);
            }
        }
    } catch (const std::exception&) {
        // Broken YAML is expected in hand-edited files: the flat reader follows.
    }
    return parse_flat(text);
}

json load_yaml(const fs::path& file) {
    auto text = files::read_if(file);
    if (!text) return json::object();
    // The editor reads the same few settings files on every request, and
    // parsing YAML costs far more than reading it. Results are kept by the
    // file's exact text, so a changed file is always parsed anew.
    static std::mutex mutex;
    static std::map<std::string, json, std::less<>> parsed;
    constexpr std::size_t KEEP = 64;
    {
        std::lock_guard<std::mutex> g(mutex);
        if (auto it = parsed.find(*text); it != parsed.end()) return it->second;
    }
    json result = parse_yaml(*text);
    std::lock_guard<std::mutex> g(mutex);
    if (parsed.size() >= KEEP) parsed.clear();
    parsed.emplace(std::move(*text), result);
    return result;
}

std::string setting_text(const json& v) {
    switch (v.type()) {
        case json::value_t::string:
            return v.get<std::string>();
        case json::value_t::boolean:
            return v.get<bool>() ? "True" : "False";
        case json::value_t::number_integer:
            return std::to_string(v.get<std::int64_t>());
        case json::value_t::number_unsigned:
            return std::to_string(v.get<std::uint64_t>());
        case json::value_t::number_float:
            return float_text(v.get<double>());
        case json::value_t::array:
        case json::value_t::object:
            return flow_out(v);
        default:
            return "";
    }
}

std::string dump_yaml(const json& settings, std::string_view note) {
    std::string out = "# " + std::string(note) + "\n\n";
    for (const auto& [k, v] : settings.items()) {
        if (v.is_null()) continue;
        out += entry_out(k, v, false) + "\n";
    }
    return out;
}

void write_section_list(const fs::path& file, const json& sections) {
    write_json_file(file, sections);
}

// ---- Project ------------------------------------------------------------------------

fs::path Project::config_path(const fs::path& root) {
    for (auto name : CONFIG_NAMES)
        if (is_file(root / name)) return root / name;
    return root / CONFIG_NAMES[0];
}

Project Project::load(const fs::path& folder) {
    fs::path root = files::absolute(folder);
    if (!is_dir(root)) throw FolderNotFound("Папка проекта не найдена: " + files::str(root));
    json settings = DEFAULTS;
    fs::path cfg = config_path(root);
    if (is_file(cfg)) {
        json file = load_yaml(cfg);
        auto product = file.find("product");
        auto project = file.find("project");
        if (product != file.end() && !product->is_null() &&
            (project == file.end() || project->is_null()))
            file["project"] = *product;
        overlay(settings, file);
    }
    return Project(std::move(root), std::move(settings));
}

std::string Project::title() const {
    std::string t = text_setting(settings, "project");
    return t.empty() ? DEFAULTS["project"].get<std::string>() : t;
}

std::string Project::theme() const {
    std::string t = text_setting(settings, "theme");
    return t.empty() ? DEFAULTS["theme"].get<std::string>() : t;
}

std::string Project::name() const {
    return root.filename().string();
}
fs::path Project::documents_dir() const {
    return root / DOCUMENTS_DIR;
}
fs::path Project::images() const {
    return files::absolute(root / files::path(text_setting(settings, "images")));
}
fs::path Project::out() const {
    return files::absolute(root / files::path(text_setting(settings, "out")));
}
fs::path Project::icons_file() const {
    return root / ICONS_FILE;
}
fs::path Project::cache() const {
    return root / ".velkin-cache";
}
fs::path Project::history() const {
    return root / ".velkin-history";
}
fs::path Project::trash() const {
    return root / ".velkin-trash";
}

void Project::save() const {
    files::write_whole(config_path(), dump_yaml(ordered(settings, DEFAULTS, true), PROJECT_NOTE));
}

std::vector<Document> Project::documents() const {
    std::vector<Document> docs;
    fs::path dir = documents_dir();
    if (!is_dir(dir)) return docs;
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(dir)) entries.push_back(e.path());
    std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().string() < b.filename().string();
    });
    for (const auto& p : entries) {
        std::string id = p.filename().string();
        if (!slug_ok(id) || !is_dir(p)) continue;
        json settings = DOC_DEFAULTS;
        if (fs::path cfg = p / DOC_CONFIG; is_file(cfg)) overlay(settings, load_yaml(cfg));
        docs.emplace_back(*this, id, std::move(settings));
    }
    std::stable_sort(docs.begin(), docs.end(), [](const Document& a, const Document& b) {
        auto oa = a.order(), ob = b.order();
        if (oa != ob) return oa < ob;
        return a.title() < b.title();
    });
    return docs;
}

std::optional<Document> Project::document(std::string_view id) const {
    for (auto& d : documents())
        if (d.id == id) return d;
    return std::nullopt;
}

Document Project::create_document(std::string_view title, std::string_view id) const {
    DocumentPlan plan = plan_document(documents_dir(), title, id);
    std::int64_t order = 0;
    bool any = false;
    for (const auto& d : documents()) {
        order = any ? std::max(order, d.order()) : d.order();
        any = true;
    }
    // Saturate: an absurd hand-written order must not wrap around to the front.
    constexpr std::int64_t STEP = 10;
    order = !any ? STEP
                 : (order > std::numeric_limits<std::int64_t>::max() - STEP ? order : order + STEP);

    json settings = DOC_DEFAULTS;
    settings["title"] = plan.title;
    settings["order"] = order;
    Document doc(*this, plan.id, std::move(settings));
    fs::create_directories(doc.content());
    write_section_list(doc.sections_file(), first_sections());
    files::write_whole(doc.content() / "start" / "about.md", first_page(plan.title));
    doc.save();
    return doc;
}

bool Project::needs_migration() const {
    return is_file(root / "content" / SECTIONS_FILE);
}

bool Project::is_ready() const {
    if (needs_migration()) return true;
    for (const auto& d : documents())
        if (d.is_ready()) return true;
    return false;
}

Project Project::create(const fs::path& folder, std::string_view title, std::string_view theme,
                        std::string_view first_title) {
    fs::path root = files::absolute(folder);
    for (auto name : CONFIG_NAMES)
        if (exists_any(root / name))
            throw AlreadyExists("В этой папке уже есть проект документации");
    json settings = DEFAULTS;
    settings["project"] = utf8::sanitize(title);
    settings["theme"] = utf8::sanitize(theme);
    Project p(root, std::move(settings));
    // The first document's refusals come before the first folder is made.
    plan_document(p.documents_dir(), first_title, {});

    fs::create_directories(root);
    fs::create_directories(p.images());
    fs::create_directories(p.documents_dir());
    p.create_document(first_title);
    p.save();
    write_gitignore(root / ".gitignore");
    return p;
}

Document Project::migrate() {
    // 1. Title and id of the new document.
    std::string title = text_setting(settings, "product");
    if (title.empty()) title = text_setting(settings, "project");
    if (title.empty()) title = "Документация";
    std::string id = slugify(title, "spravka");
    fs::path target = documents_dir() / id;
    fs::path old_content = root / "content";
    std::string where = std::string(DOCUMENTS_DIR) + "/" + id;

    // Refused before the backup: whatever lies at the target is someone's work.
    if (exists_any(documents_dir()) && !is_dir(documents_dir()))
        throw AlreadyExists(
            "Не удалось перевести проект на новый формат: «" + std::string(DOCUMENTS_DIR) +
            "» в папке проекта — не папка. Переименуйте этот файл и откройте проект снова.");
    if (exists_any(target) && !is_dir(target))
        throw AlreadyExists("Не удалось перевести проект на новый формат: «" + where +
                            "» — не папка. Переименуйте этот файл и откройте проект снова.");
    if (exists_any(target / "content"))
        throw AlreadyExists(
            "Не удалось перевести проект на новый формат: папка «" + where +
            "/content» уже есть. Перенесите её из проекта и откройте проект снова.");

    // 2. Backup of the whole old content folder.
    fs::path backup = root / files::path(std::string(BACKUP_PREFIX) + timefmt::stamp_now());
    for (int n = 2; exists_any(backup); ++n)
        backup =
            root / files::path(std::string(BACKUP_PREFIX) + timefmt::stamp_now() + "-" + std::to_string(n));
    fs::create_directories(backup);
    files::copy_tree(old_content, backup / "content");

    // 3. The settings file beside it.
    fs::path cfg = config_path();
    if (is_file(cfg)) fs::copy_file(cfg, backup / cfg.filename());

    // 4-5. The content moves whole into the document.
    fs::create_directories(target);
    fs::rename(old_content, target / "content");

    // 6. The old per-book icon library becomes the project's; an icon library
    // already at the root is the newer one and stays.
    fs::path icons = target / "content" / ICONS_FILE;
    if (is_file(icons) && !exists_any(icons_file())) fs::rename(icons, icons_file());

    // 7. The document keeps what the project said about the book.
    json doc_settings = DOC_DEFAULTS;
    doc_settings["title"] = title;
    for (std::string_view key : {"version", "home_title", "home_lead"}) {
        auto it = settings.find(std::string(key));
        if (it != settings.end() && !it->is_null() && !setting_text(*it).empty())
            doc_settings[std::string(key)] = *it;
    }

    // 8. The project forgets the book's keys.
    settings["project"] = title;
    for (auto key : MOVED) settings.erase(std::string(key));
    Document doc(*this, id, std::move(doc_settings));
    doc.save();
    save();

    // 9.
    return doc;
}

// ---- Document -----------------------------------------------------------------------

fs::path Document::root() const {
    return project.documents_dir() / id;
}
fs::path Document::content() const {
    return root() / "content";
}
fs::path Document::sections_file() const {
    return content() / SECTIONS_FILE;
}
fs::path Document::config_file() const {
    return root() / DOC_CONFIG;
}
fs::path Document::out() const {
    return project.out() / id;
}
fs::path Document::history() const {
    return project.history() / id;
}

std::string Document::title() const {
    std::string t = text_setting(settings, "title");
    return t.empty() ? id : t;
}

std::string Document::version() const {
    return text_setting(settings, "version");
}

std::int64_t Document::order() const {
    static const Regex WHOLE("[-+]?[0-9]+");
    auto it = settings.find("order");
    std::int64_t v = 0;
    if (it == settings.end()) return ORDER_UNSET;
    if (it->is_number_integer() || it->is_boolean()) {
        // Unsigned values past the signed range saturate rather than wrap.
        if (it->is_number_unsigned() &&
            it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            v = std::numeric_limits<std::int64_t>::max();
        else
            v = it->is_boolean() ? std::int64_t(it->get<bool>()) : it->get<std::int64_t>();
    } else if (it->is_number_float()) {
        double d = std::trunc(it->get<double>());
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return ORDER_UNSET;
        v = static_cast<std::int64_t>(d);
    } else if (it->is_string()) {
        std::string_view s = utf8::trim(it->get_ref<const std::string&>());
        if (!WHOLE.fully(s)) return ORDER_UNSET;
        if (s[0] == '+') s.remove_prefix(1);
        auto r = std::from_chars(s.data(), s.data() + s.size(), v);
        if (r.ec != std::errc()) return ORDER_UNSET;
    } else {
        return ORDER_UNSET;
    }
    return v == 0 ? ORDER_UNSET : v;
}

bool Document::is_ready() const {
    return is_dir(content()) && is_file(sections_file());
}

int Document::page_count() const {
    int n = 0;
    fs::path c = content();
    if (!is_dir(c)) return 0;
    std::error_code ec;
    for (const auto& section : fs::directory_iterator(c, ec)) {
        if (!visible(section.path()) || !is_dir(section.path())) continue;
        std::error_code ec2;
        for (const auto& page : fs::directory_iterator(section.path(), ec2)) {
            if (visible(page.path()) && page.path().extension() == ".md" && is_file(page.path()))
                ++n;
        }
    }
    return n;
}

json Document::describe() const {
    return json::object({
        {"id", id},
        {"title", title()},
        {"version", version()},
        {"cover", text_setting(settings, "cover")},
        {"homeTitle", text_setting(settings, "home_title")},
        {"homeLead", text_setting(settings, "home_lead")},
        {"pages", page_count()},
    });
}

void Document::save() const {
    fs::create_directories(root());
    files::write_whole(config_file(),
                       dump_yaml(ordered(settings, DOC_DEFAULTS, false), DOCUMENT_NOTE));
}

}  // namespace velkin::projects
