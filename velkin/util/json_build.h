// Ordered JSON objects built in time linear in their keys. nlohmann's ordered
// object finds a key by walking every key before it, so an object filled key
// by key, or a file parsed into one, costs the square of its keys: a settings
// or icon file of 40,000 keys took seconds. No state is shared; no locking.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "velkin/util/json_io.h"

namespace velkin {

// Builds one object with a hash index of its keys beside it.
class ObjectBuilder {
  public:
    ObjectBuilder() = default;
    // Continues an existing object (REQUIRES: `start` is an object).
    explicit ObjectBuilder(json start);

    // Sets `key` as json[key] = value would: a key already there keeps its
    // place and takes the new value, a new key goes to the end.
    void set(std::string key, json value);
    bool contains(const std::string& key) const { return index_.count(key) > 0; }
    // The object built; the builder is left empty.
    json take();

  private:
    json object_ = json::object();
    std::unordered_map<std::string, std::size_t> index_;
};

// parse_json (json_io.h) fills its objects through ObjectBuilder, so that it
// reads in time linear in its length.

}  // namespace velkin
