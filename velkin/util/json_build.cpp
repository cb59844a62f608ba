// Linear builds of ordered objects: an index beside each object while it is
// built, and a parser whose events fill such objects. No shared state.
#include "velkin/util/json_build.h"

#include <utility>
#include <vector>

namespace velkin {

ObjectBuilder::ObjectBuilder(json start) : object_(std::move(start)) {
    std::size_t i = 0;
    for (const auto& item : object_.get_ref<const json::object_t&>()) index_.emplace(item.first, i++);
}

void ObjectBuilder::set(std::string key, json value) {
    auto& items = object_.get_ref<json::object_t&>();
    auto [at, fresh] = index_.try_emplace(key, items.size());
    // The vector's own access: the ordered map's operator[] would search.
    if (!fresh) {
        (items.begin() + static_cast<std::ptrdiff_t>(at->second))->second = std::move(value);
        return;
    }
    items.emplace_back(std::move(key), std::move(value));
}

json ObjectBuilder::take() {
    index_.clear();
    return std::exchange(object_, json::object());
}

namespace {

// Receives the parser's events and keeps the open arrays and objects on a
// stack of its own, so that neither the parse nor the build recurses.
class Builder {
  public:
    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(json::number_integer_t v) { return put(v); }
    bool number_unsigned(json::number_unsigned_t v) { return put(v); }
    bool number_float(json::number_float_t v, const std::string&) { return put(v); }
    bool string(std::string& v) { return put(std::move(v)); }
    bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }

    // Past the depth limit the parse stops: the text reads as broken.
    bool start_object(std::size_t) {
        if (open_.size() >= static_cast<std::size_t>(MAX_JSON_DEPTH)) return false;
        open_.push_back({json::array(), ObjectBuilder(), {}, true});
        return true;
    }
    bool key(std::string& k) {
        open_.back().key = std::move(k);
        return true;
    }
    bool end_object() {
        json done = open_.back().object.take();
        open_.pop_back();
        return put(std::move(done));
    }
    bool start_array(std::size_t) {
        if (open_.size() >= static_cast<std::size_t>(MAX_JSON_DEPTH)) return false;
        open_.push_back({json::array(), ObjectBuilder(), {}, false});
        return true;
    }
    bool end_array() {
        json done = std::move(open_.back().array);
        open_.pop_back();
        return put(std::move(done));
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    json result() { return std::move(root_); }

  private:
    struct Open {
        json array;
        ObjectBuilder object;
        std::string key;  // of the next value, in an object
        bool is_object;
    };

    bool put(json v) {
        if (open_.empty()) {
            root_ = std::move(v);
        } else if (Open& o = open_.back(); o.is_object) {
            o.object.set(std::move(o.key), std::move(v));
        } else {
            o.array.push_back(std::move(v));
        }
        return true;
    }

    std::vector<Open> open_;
    json root_;
};

}  // namespace

std::optional<json> parse_json(std::string_view text) {
    Builder b;
    if (!json::sax_parse(text.begin(), text.end(), &b)) return std::nullopt;
    return b.result();
}

}  // namespace velkin
