// The YAML 1.1 reader and writer of settings files. Reading is linear in the
// file's length and bounded in its size and nesting, since a settings file may
// come with a project from anyone; a file the YAML reader refuses is read by the
// flat `key: value` reader instead. Owns no keys and no defaults.
#include "velkin/projects/settings_yaml.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/parser.h>
#include <yaml-cpp/yaml.h>

#include "velkin/util/contained.h"
#include "velkin/util/json_build.h"
#include "velkin/util/regex.h"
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

// A hand-written settings file has a few dozen entries; this bound stops an
// alias bomb, which the parser's events show only unexpanded, from exhausting
// memory while the nodes are converted.
constexpr std::size_t MAX_YAML_NODES = 100000;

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
                ObjectBuilder o;
                for (const auto& kv : n) {
                    if (!kv.first.IsScalar()) throw YamlRefused("complex key");
                    ++nodes;
                    o.set(utf8::sanitize(kv.first.Scalar()), convert(kv.second, depth + 1));
                }
                return o.take();
            }
        }
        return nullptr;
    }
};

// Receives the parser's events and keeps none: it counts how deep lists and
// maps nest and stops the parse past MAX_YAML_DEPTH. The parser reports a list
// or map before it reads what is inside, so it never recurses deeper than that.
struct Vetting : YAML::EventHandler {
    int depth = 0;

    void open() {
        if (++depth > MAX_YAML_DEPTH) throw YamlRefused("nested too deep");
    }
    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
        open();
    }
    void OnSequenceEnd() override { --depth; }
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
        open();
    }
    void OnMapEnd() override { --depth; }
};

// True when the text holds exactly one YAML document, nested no deeper than
// MAX_YAML_DEPTH (deeper throws YamlRefused). Counting stops at two: yaml-cpp
// 0.7 reports a document without consuming anything on a stray top-level ","
// (",a: 1"), so its LoadAll never returns and fills memory.
bool single_document(const std::string& text) {
    std::istringstream in(text);
    YAML::Parser parser(in);
    Vetting vet;
    int docs = 0;
    while (docs < 2 && parser.HandleNextDocument(vet)) ++docs;
    return docs == 1;
}

std::string_view strip_bom(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

// The mapping the text holds as YAML, or null when it holds none or no YAML.
json yaml_map(const std::string& yaml) {
    try {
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
    return nullptr;
}

// The text of a settings file within MAX_SETTINGS_BYTES; nothing when it is
// missing, unreadable, larger, or no regular file (a pipe is never waited on).
std::optional<std::string> read_settings(const fs::path& file) {
    return files::read_inside(file, {}, MAX_SETTINGS_BYTES).bytes;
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
    // yaml-cpp takes a "?" anywhere in a flow scalar for a key indicator.
    if (in_flow && s.find_first_of(",[]{}?") != std::string_view::npos) return true;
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

// The keys' entries of the whole file, for what a line alone cannot tell.
json whole_file_keys(const fs::path& file, std::initializer_list<std::string_view> keys) {
    json all = load_yaml(file);
    ObjectBuilder out;
    for (std::string_view key : keys)
        if (auto it = all.find(std::string(key)); it != all.end()) out.set(std::string(key), *it);
    return out.take();
}

}  // namespace

json parse_flat(std::string_view text) {
    ObjectBuilder out;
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
        out.set(std::move(key), std::string(value));
    }
    return out.take();
}

json parse_yaml(std::string_view text) {
    json yaml = yaml_map(std::string(strip_bom(text)));
    return yaml.is_object() ? yaml : parse_flat(text);
}

json load_yaml(const fs::path& file) {
    auto text = read_settings(file);
    if (!text) return json::object();
    // The editor reads the same few settings files on every request, and
    // parsing YAML costs far more than reading it. Results are kept by the
    // file's exact text, so a changed file is always parsed anew; the texts
    // kept stay within KEEP_BYTES, so that the cache stays small too.
    static std::mutex mutex;
    static std::map<std::string, json, std::less<>> parsed;
    static std::size_t kept_bytes = 0;
    constexpr std::size_t KEEP = 64;
    constexpr std::size_t KEEP_BYTES = 4 * MAX_SETTINGS_BYTES;
    {
        std::lock_guard<std::mutex> g(mutex);
        if (auto it = parsed.find(*text); it != parsed.end()) return it->second;
    }
    json result = parse_yaml(*text);
    std::lock_guard<std::mutex> g(mutex);
    if (parsed.size() >= KEEP || kept_bytes + text->size() > KEEP_BYTES) {
        parsed.clear();
        kept_bytes = 0;
    }
    std::size_t size = text->size();
    if (parsed.emplace(std::move(*text), result).second) kept_bytes += size;
    return result;
}

json peek_yaml(const fs::path& file, std::initializer_list<std::string_view> keys) {
    auto text = read_settings(file);
    ObjectBuilder out;
    if (!text) return out.take();
    std::string_view rest = strip_bom(*text);
    while (!rest.empty()) {
        std::size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        // Markers of documents and directives change how the whole file reads;
        // a top-level line opening a flow collection, a complex or quoted key,
        // an anchor, tag or alias may hold a key this scan would not see.
        if (line.starts_with("---") || line.starts_with("...") ||
            (!line.empty() && std::string_view("%{[?&!*\"'").find(line[0]) != std::string_view::npos))
            return whole_file_keys(file, keys);
        for (std::string_view key : keys) {
            if (!line.starts_with(key) || line.size() == key.size() || line[key.size()] != ':') continue;
            bool goes_on = !rest.empty() && (rest[0] == ' ' || rest[0] == '\t');
            json one = goes_on ? json() : yaml_map(std::string(line));
            if (!one.is_object() || one.size() != 1 || !one.contains(std::string(key)))
                return whole_file_keys(file, keys);
            out.set(std::string(key), one[std::string(key)]);
        }
    }
    return out.take();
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

}  // namespace velkin::projects
