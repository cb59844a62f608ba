// The icon library: the built-in set shipped in icons/library.json merged with
// a project's own icons.json, the picker's groups, inline SVG for the sites,
// and the checks that keep an icon added by a writer free of scripts and
// outside references. Knows nothing of the open project: callers pass paths.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velkin/util/json_io.h"

namespace velkin::projects {

namespace fs = std::filesystem;

struct IconEntry {
    std::string title;  // shown in the picker; the key when empty
    std::string group;  // picker group; "Прочее" when empty
    std::string body;   // inner SVG markup for a 24×24 view box
};

// Key → entry in the order the libraries list them. Setting a key that is
// present replaces its entry in place; a new key goes to the end.
class IconMap {
  public:
    using Item = std::pair<std::string, IconEntry>;

    void set(const std::string& key, IconEntry entry);
    // Returns the entry of `key`, or nullptr. The pointer lives until the
    // next set().
    const IconEntry* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    std::vector<Item>::const_iterator begin() const { return items_.begin(); }
    std::vector<Item>::const_iterator end() const { return items_.end(); }

  private:
    std::vector<Item> items_;
    std::unordered_map<std::string, std::size_t> index_;
};

inline constexpr std::string_view VIEWBOX = "0 0 24 24";
inline constexpr std::string_view FALLBACK_KEY = "book";
inline constexpr std::string_view DEFAULT_GROUP = "Прочее";
inline constexpr std::string_view OWN_GROUP = "Свои";

// The "book" entry that keeps every section renderable when no library
// provides one.
const IconEntry& fallback_icon();

// Path of the built-in library: data_dir("icons") / "library.json".
fs::path engine_library();

// Largest library file that is read. An icon is a few hundred bytes of SVG, so
// a library of thousands stays within a few MiB; the site build reads the file
// within the same bound. A larger file is read as a broken one.
inline constexpr std::size_t MAX_LIBRARY_BYTES = 16u << 20;

// Reads a library file: the object under "icons" of a JSON object. Missing,
// unreadable, oversized, invalid or otherwise shaped files give an empty map;
// entries that are not objects are skipped, fields that are not texts read as "".
IconMap read_library(const fs::path& path);
// The same for the text of a library file.
IconMap parse_library(std::string_view text);

// Returns FALLBACK, then the built-in library laid over it, then the project
// library (when given) laid over that. A project entry wins over a built-in
// one with the same key and keeps the built-in key's position.
IconMap load(const std::optional<fs::path>& project_library = std::nullopt);
// The same with an explicit built-in library (tests, tools).
IconMap load_from(const fs::path& engine_library,
                  const std::optional<fs::path>& project_library = std::nullopt);

struct IconRef {
    std::string key;
    std::string title;  // the key when the entry's title is empty
};
struct IconGroup {
    std::string group;
    std::vector<IconRef> icons;
};
// Groups in the order of their first icon; icons in map order.
std::vector<IconGroup> groups(const IconMap& icons);

// `<svg class="{cls}" viewBox="0 0 24 24" aria-hidden="true">{body}</svg>`
// with the body of `key`, else of "book" in the map, else of FALLBACK.
// `cls` is written as given: pass only program-made class names.
std::string svg(const IconMap& icons, std::string_view key, std::string_view cls = "i");

// The same wrapper around one of the site's interface icons: "chevron",
// "close", "search". Any other name gives the wrapper with nothing inside.
std::string ui_svg(std::string_view name, std::string_view cls = "i");

// Returns the trimmed body of an icon added by a writer.
// Throws std::invalid_argument with a finished Russian sentence when it is
// empty, holds an event handler, id, class or style attribute, an element
// outside g, line, path, rect, circle, ellipse, polygon, polyline, or a
// reference to anything outside the icon.
std::string validate_body(std::string_view body);

// Returns the validated body of a whole SVG file: the markup inside the outer
// svg element, without script, title, desc, defs and metadata, with every
// fill and stroke colour other than none turned into currentColor.
// Throws std::invalid_argument as validate_body does.
std::string extract_body(std::string_view svg_text);

// Stores the icon in the project library at `path` (replacing an entry with
// the same key in place, else appending) and returns the stored entry.
// A library that is not valid JSON is replaced. The file is written whole.
// Throws std::invalid_argument, leaving the file untouched, for a key that is
// not 1–39 of [a-z0-9-] starting with a letter or digit, or a bad body.
IconEntry save_project_icon(const fs::path& path, const std::string& key, const std::string& title,
                            std::string_view body,
                            const std::string& group = std::string(OWN_GROUP));

// Removes `key` from the project library at `path`. Returns false when there
// is no file or no such key (nothing is written). Throws when the file is not
// valid JSON.
bool delete_project_icon(const fs::path& path, std::string_view key);

// {"title", "group", "body"}: the icon record the editor answers with.
json entry_json(const IconEntry& entry);

}  // namespace velkin::projects
