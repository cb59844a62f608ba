// Addresses made from titles: one transliteration table and two functions that
// the whole program uses to turn (mostly Russian) titles into folder and file
// names and heading ids, plus the one test of a valid address. No state, no I/O.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velkin::projects {

// Longest slug in characters. A slug becomes a path on disk; the editor uses the
// same limit when it makes a slug unique by appending a number.
inline constexpr std::size_t MAX_SLUG = 58;

// The pattern of a valid address: 1 to 59 characters (one more than MAX_SLUG,
// room for the number the editor appends), a-z 0-9 and hyphens, beginning and
// ending with a letter or digit. It must match the whole name, so "a\n" fails.
inline constexpr std::string_view SLUG_OK = "^[a-z0-9](?:[a-z0-9-]{0,57}[a-z0-9])?$";

// Returns true when `name` matches SLUG_OK as a whole.
bool slug_ok(std::string_view name);

// Returns the folder or file address of `text`: lower-cased, Cyrillic
// transliterated (`Мой раздел` → `moy-razdel`), every other character a word
// break, words joined by single hyphens, cut to MAX_SLUG characters with no
// hyphen left at either end. Returns `fallback` when nothing is left.
// A result always satisfies slug_ok() provided the fallback does.
std::string slugify(std::string_view text, std::string_view fallback = "page");

// Returns the heading id of `text`: HTML character references decoded first
// (`Шаг&nbsp;1` → `shag-1`), then the same words as slugify() joined by
// `separator`. Never cut: published links already point at these ids.
// Returns "section" when nothing is left.
std::string anchor(std::string_view text, std::string_view separator = "-");

}  // namespace velkin::projects
