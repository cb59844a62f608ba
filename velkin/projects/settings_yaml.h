// The settings files' text (velkin.yaml, document.yaml): the YAML 1.1 reader
// with its flat fallback, and the writer that gives the same values back.
// Knows no keys and no defaults; those belong to project.h. No locking: the
// reader's small cache of parsed files has a lock of its own.
#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "velkin/util/json_io.h"

namespace velkin::projects {

namespace fs = std::filesystem;

// Largest settings file that is read. The program writes a few hundred bytes
// and a hand-kept file with long home-page texts stays within kilobytes; a
// megabyte is far beyond any real one and still reads in milliseconds, while a
// file of gigabytes would hold the workspace lock for minutes. A larger file is
// not read at all: its settings stay at their defaults, as for an empty file.
inline constexpr std::size_t MAX_SETTINGS_BYTES = 1u << 20;
// Deepest nesting of lists and maps that is read as YAML. A settings file is
// flat; a deeper one is read as a broken file is (by the flat reader), before
// the YAML parser, which recurses once per level, ever sees it.
inline constexpr int MAX_YAML_DEPTH = 64;

// Returns the settings of a file as an ordered JSON object, in file order.
// Parsed as YAML (plain scalars resolved to null, true/false, whole and decimal
// numbers as YAML 1.1 does); when that fails or the top level is not a mapping,
// the flat `key: value` reader takes over and every value is text. A missing,
// empty, unreadable or oversized file gives an empty object. Null values are
// kept: the callers drop them so that the defaults stay in force. Never throws
// on content. Time linear in the file's length.
velkin::json load_yaml(const fs::path& file);
velkin::json parse_yaml(std::string_view text);
// The flat reader alone (exposed for tests and for files known to be broken).
velkin::json parse_flat(std::string_view text);

// Returns the entries of `keys` among the file's top-level keys, for lists
// that show only a title: lines of the form `key: value` are read alone, as
// load_yaml reads them in a file that is YAML. Only a value that goes on over
// more lines, a line that does not read alone, or top-level lines a scan
// cannot read alone (document markers, directives, flow collections, complex
// or quoted keys, anchors, tags) have the whole file read.
velkin::json peek_yaml(const fs::path& file, std::initializer_list<std::string_view> keys);

// Returns the text of a settings file: "# {note}", an empty line, one
// `key: value` line per entry in the object's order, final LF. Values are
// quoted when YAML would otherwise read them back differently; lists and maps
// are written in YAML flow style. Null entries are left out.
std::string dump_yaml(const velkin::json& settings, std::string_view note);

// Returns the text form of a setting as the program shows it: text unchanged,
// whole numbers in decimal, fractions with a point, truth values True/False,
// empty for null, lists and maps in YAML flow style.
std::string setting_text(const velkin::json& value);

}  // namespace velkin::projects
