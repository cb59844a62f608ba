// Saving a page from the editor: the block model the window sends is checked
// whole, then written as Markdown by the one page writer, so the file never
// says something other than what the window showed. Owns the save route and
// the block check the Word import reuses; not the writer or the reader.
// REQUIRES: workspace LOCK held (the request scope).
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "velkin/blocks/blocks.h"
#include "velkin/editor/editor.h"
#include "velkin/editor/request.h"
#include "velkin/util/conflict.h"
#include "velkin/editor/internal.h"
#include "velkin/projects/pages.h"
#include "velkin/util/conflict.h"
#include "velkin/util/files.h"
#include "velkin/util/regex.h"
#include "velkin/util/time.h"

namespace velkin::editor {

namespace {

constexpr const char* NOT_A_LIST = "Страница должна быть списком блоков";
constexpr const char* NOT_AN_OBJECT = "Блок страницы должен быть объектом";
constexpr const char* BAD_TYPE = "Непонятный вид блока: ";
constexpr const char* BAD_LEVEL = "Уровень заголовка — целое от 1 до 6";
constexpr const char* BAD_KIND = "Вид выноски бывает note, warning или tip";
constexpr const char* BAD_IMAGE = "Картинка должна лежать в папке img";
constexpr const char* BAD_HEAD = "Шапка таблицы — список ячеек";
constexpr const char* BAD_ROW = "Строка таблицы — список ячеек";
constexpr const char* BAD_ITEM = "Пункт списка должен быть объектом";
constexpr const char* BAD_FRAGMENT = "Имя фрагмента — строчные латинские буквы, цифры и дефисы";
constexpr const char* BAD_SUMMARY = "Заголовок раскрывающегося блока должен быть строкой";
constexpr const char* INVENTED_RAW =
    "Неразобранный кусок страницы можно только вернуть или починить, но не придумать";
constexpr const char* TOO_DEEP = "Слишком глубокая вложенность блоков";
constexpr const char* BAD_ORDER = "Порядок страницы должен быть числом";
constexpr const char* LOST_HEADER = "В тексте страницы потерялся заголовок";
constexpr const char* STALE =
    "Страницу уже изменили в другом окне или другой программой. Обновите её и повторите правку.";

// The block model's own name table, so that the check and the writer never
// disagree about what a kind is.
bool known_kind(std::string_view name) { return blocks::block_type_of(name).has_value(); }

bool is_callout_kind(const json& v) {
    return v.is_string() && (v == "tip" || v == "note" || v == "warning");
}

bool is_cell_list(const json& v) {
    if (!v.is_array()) return false;
    for (const auto& c : v)
        if (!c.is_string() && !c.is_number()) return false;
    return true;
}

const Regex& img_src() {
    static const Regex re(R"(^img/[^/\\\s]+\.(?:png|jpg|jpeg|webp|gif|svg|avif)$)", true);
    return re;
}

// Whether `v` nests deeper than `limit`, found without recursion. Copying a
// JSON value recurses once per level, and every block passes on with whatever
// extra fields the window put into it; a model built in memory (not parsed
// from a body) is measured before anything is copied.
bool deeper_than(const json& v, int limit) {
    std::vector<std::pair<const json*, int>> stack{{&v, 1}};
    while (!stack.empty()) {
        auto [j, d] = stack.back();
        stack.pop_back();
        if (!j->is_structured()) continue;
        if (d > limit) return true;
        for (const auto& inner : *j) stack.push_back({&inner, d + 1});
    }
    return false;
}

json check_list(const json& model, std::string_view earlier, int depth);

json mend_raw(const json& block, std::string_view earlier, int depth) {
    const json* t = request::find(block, "text");
    std::string text = t ? blocks::text_form(*t) : "";
    if (earlier.find(text) != std::string_view::npos) {
        json same = json::array();
        same.push_back(block);
        return same;
    }
    auto read = blocks::parse_blocks(blocks::as_lines(text));
    json result = blocks::to_json(read);
    for (const auto& b : result)
        if (b.value("type", "") == "raw" && earlier.find(b.value("text", "")) == std::string_view::npos)
            throw Conflict(INVENTED_RAW);
    return check_list(result, earlier, depth);
}

// One block checked and passed on (a raw tail may become several blocks);
// `depth` is the depth of the list holding it, 0 for the page itself.
void check_block(const json& block, std::string_view earlier, int depth, json& out) {
    if (!block.is_object()) throw Conflict(NOT_AN_OBJECT);
    const json* type = request::find(block, "type");
    if (!type || !type->is_string() || !known_kind(type->get_ref<const std::string&>())) {
        std::string shown = !type ? "" : type->is_string() ? type->get<std::string>() : dump_compact(*type);
        throw Conflict(BAD_TYPE + shown);
    }
    const std::string& kind = type->get_ref<const std::string&>();
    if (kind == "heading") {
        const json* level = request::find(block, "level");
        if (!level || !level->is_number_integer() || *level < 1 || *level > 6) throw Conflict(BAD_LEVEL);
    } else if (kind == "callout") {
        const json* k = request::find(block, "kind");
        if (!k || !is_callout_kind(*k)) throw Conflict(BAD_KIND);
        const json* inner = request::find(block, "blocks");
        json copy = block;
        copy["blocks"] = check_list(request::given(inner) ? *inner : json::array(), earlier, depth + 1);
        out.push_back(std::move(copy));
        return;
    } else if (kind == "details") {
        const json* summary = request::find(block, "summary");
        if (request::given(summary) && !summary->is_string()) throw Conflict(BAD_SUMMARY);
        const json* inner = request::find(block, "blocks");
        json copy = block;
        copy["blocks"] = check_list(request::given(inner) ? *inner : json::array(), earlier, depth + 1);
        out.push_back(std::move(copy));
        return;
    } else if (kind == "fragment") {
        const json* name = request::find(block, "name");
        if (!name || !name->is_string() || !blocks::fragment_name_ok(name->get_ref<const std::string&>()))
            throw Conflict(BAD_FRAGMENT);
    } else if (kind == "figure") {
        const json* images = request::find(block, "images");
        if (request::given(images)) {
            if (!images->is_array()) throw Conflict(BAD_IMAGE);
            for (const auto& im : *images) {
                const json* src = request::find(im, "src");
                if (!im.is_object() || !img_src().fully(src ? blocks::text_form(*src) : ""))
                    throw Conflict(BAD_IMAGE);
            }
        }
    } else if (kind == "table") {
        const json* head = request::find(block, "head");
        if (head && !head->is_null() && !is_cell_list(*head)) throw Conflict(BAD_HEAD);
        const json* rows = request::find(block, "rows");
        if (request::given(rows)) {
            if (!rows->is_array()) throw Conflict(BAD_ROW);
            for (const auto& r : *rows)
                if (!is_cell_list(r)) throw Conflict(BAD_ROW);
        }
    } else if (kind == "list") {
        const json* items = request::find(block, "items");
        json checked = json::array();
        if (request::given(items)) {
            if (!items->is_array()) throw Conflict(BAD_ITEM);
            for (const auto& item : *items) {
                if (!item.is_object()) throw Conflict(BAD_ITEM);
                const json* inner = request::find(item, "blocks");
                if (!request::given(inner)) {
                    checked.push_back(item);
                    continue;
                }
                json copy = item;
                copy["blocks"] = check_list(*inner, earlier, depth + 1);
                checked.push_back(std::move(copy));
            }
        }
        json copy = block;
        copy["items"] = std::move(checked);
        out.push_back(std::move(copy));
        return;
    } else if (kind == "raw") {
        for (auto& b : mend_raw(block, earlier, depth)) out.push_back(std::move(b));
        return;
    }
    out.push_back(block);
}

json check_list(const json& model, std::string_view earlier, int depth) {
    if (!model.is_array()) throw Conflict(NOT_A_LIST);
    // One level past the writer's bound would be read back as nothing.
    if (depth > blocks::MAX_NESTING) throw Conflict(TOO_DEEP);
    json out = json::array();
    for (const auto& block : model) check_block(block, earlier, depth, out);
    return out;
}

// The whole number an order stands for, or nothing when it is none.
std::optional<long long> whole_order(const json& v) {
    constexpr double LIMIT = 9.2e18;  // within long long, with room for rounding
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<long long>::max()))
            return std::nullopt;
        return v.get<long long>();
    }
    if (v.is_number_float()) {
        double d = std::trunc(v.get<double>());
        if (!std::isfinite(d) || std::fabs(d) > LIMIT) return std::nullopt;
        return static_cast<long long>(d);
    }
    if (v.is_string()) {
        static const Regex whole(R"(^\s*([+-]?[0-9]+)\s*$)");
        auto m = whole.full(v.get_ref<const std::string&>());
        if (!m) return std::nullopt;
        std::string digits = m->str(1);
        errno = 0;
        long long n = std::strtoll(digits.c_str(), nullptr, 10);
        if (errno == ERANGE) return std::nullopt;
        return n;
    }
    return std::nullopt;
}

std::string clock_now() {
    return timefmt::local_format(std::time(nullptr), "%H:%M:%S");
}

}  // namespace

json check_blocks(const json& model, std::string_view earlier) {
    if (deeper_than(model, MAX_JSON_DEPTH)) throw Conflict(TOO_DEEP);
    return check_list(model, earlier, 0);
}

json mended_raw(const json& block, std::string_view earlier) {
    if (deeper_than(block, MAX_JSON_DEPTH)) throw Conflict(TOO_DEEP);
    return mend_raw(block, earlier, 0);
}

json checked_meta(const json& meta) {
    const json& m = meta.is_object() ? meta : json::object();
    json out = json::object();
    out["title"] = request::trimmed(m, "title");
    out["summary"] = request::trimmed(m, "summary");
    const json* order = request::find(m, "order");
    if (!order || order->is_null() || order->is_boolean() || (order->is_string() && order->get_ref<const std::string&>().empty()))
        return out;
    auto n = whole_order(*order);
    if (!n) throw Conflict(BAD_ORDER);
    out["order"] = *n;
    return out;
}

std::string model_text(const json& req, std::string_view earlier) {
    json meta = checked_meta(req.contains("meta") ? req["meta"] : json());
    // Keys the editor does not show (added by hand or by another tool)
    // stay in the page, after the ones it edits.
    json before = blocks::read_meta(earlier);
    for (auto it = before.begin(); it != before.end(); ++it)
        if (it.key() != "title" && it.key() != "summary" && it.key() != "order") meta[it.key()] = it.value();
    json checked = check_blocks(req.contains("blocks") ? req["blocks"] : json::array(), earlier);
    return blocks::serialize(meta, blocks::blocks_from_json(checked));
}

json op_save(const json& req) {
    fs::path path = projects::page_path(request::name(req, "section"), request::name(req, "slug"));

    if (const json* rev = request::find(req, "rev"); rev && rev->is_string() && page_rev(path) != *rev) {
        throw Conflict(STALE, "stale");
    }

    std::string text;
    bool model_form = req.contains("blocks");
    if (model_form) {
        text = model_text(req, projects::read_page_text(path).value_or(""));
    } else {
        const json* md = request::find(req, "markdown");
        if (!md || !md->is_string()) throw std::invalid_argument("В запросе нет поля «markdown»");
        text = md->get<std::string>();
        if (!text.starts_with("---")) throw Conflict(LOST_HEADER);
    }

    // A restore brings back an older text, so the text it replaces always
    // gets a version; ordinary saves take one per stretch of editing.
    if (model_form)
        projects::snapshot_on_save(path);
    else
        projects::snapshot(path);
    files::write_whole(path, text);
    return json{{"ok", true}, {"saved", clock_now()}, {"rev", bytes_rev(text)}};
}

}  // namespace velkin::editor
