// Site themes: the chain of theme folders (a theme holds only what it changes,
// the rest comes from its parents), the files and styles taken from it, and
// the project's accent colour written as CSS custom properties for the light
// and the dark scheme. Owns no build state beyond the chain itself.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkin/util/json_io.h"

namespace velkin::site {

namespace fs = std::filesystem;

// The chain of theme folders, from the chosen theme out to its farthest parent.
using Chain = std::vector<fs::path>;

// The folder of the themes shipped with the program: files::data_dir("themes").
fs::path THEMES();

// Name of the theme every chain falls back to.
inline constexpr std::string_view DEFAULT_THEME = "default";

// The theme chain of the current build. The builder sets it once per
// document (CHAIN = resolve_theme(project.theme)); the functions below read
// it unless given a chain of their own.
extern Chain CHAIN;

// Returns the object of folder/theme.json; an empty object when the file is
// missing, and, with the warning "тема «{folder name}»: theme.json повреждён",
// when it is not a JSON object.
json theme_meta(const fs::path& folder);

// Returns the chain for `name`: the theme folder, then the folder its
// `extends` names, and so on. A name that is not a plain folder name or has no
// folder under `themes` warns "тема «{name}» не найдена" and ends the walk; a
// name met a second time ends it silently (a cycle is walked once). An empty
// result becomes the single folder themes/default.
Chain resolve_theme(std::string_view name, const fs::path& themes = THEMES());

// Returns the path of the file `name` in the first folder of `chain` that
// holds it, or nothing.
std::optional<fs::path> theme_file(std::string_view name, const Chain& chain = CHAIN);

// Returns the style.css files of the chain from the farthest parent to the
// chosen theme, each after a line "/* тема: {folder name} */", joined with
// two LFs. Parents come first so that the chosen theme's rules win.
std::string theme_styles(const Chain& chain = CHAIN);

// Returns the first `base_scheme` declared along the chain ("light" or
// "dark"), from the chosen theme outwards; "dark" when none declares one.
std::string base_scheme(const Chain& chain = CHAIN);

// ---- Colours: (r, g, b), each 0-255.

using Rgb = std::array<int, 3>;

// "#0066cc", "0066cc", "06c", " ##06C " → (0, 102, 204); anything that is not
// three or six hex digits after trimming and dropping leading '#' → nothing.
std::optional<Rgb> hex_to_rgb(std::string_view value);
// "#" and six lower-case hex digits.
std::string rgb_to_hex(const Rgb& rgb);

// WCAG 2.0 relative luminance (0 black .. 1 white) and contrast ratio (1..21).
double relative_luminance(const Rgb& rgb);
double contrast(const Rgb& a, const Rgb& b);

// Moves every channel toward 255 by `amount` (0..1), rounding halves to even.
Rgb lighten(const Rgb& rgb, double amount);

inline constexpr Rgb DARK_BACKGROUND = {10, 10, 12};

// Returns the first of lighten(rgb, 0), lighten(rgb, 0.05) … lighten(rgb, 1)
// whose contrast with `background` is at least `need`, as "#rrggbb" (white
// when none reaches it).
std::string readable_on_dark(const Rgb& rgb, double need, const Rgb& background = DARK_BACKGROUND);

// Returns the CSS of the project's accent colour for both schemes, or "" when
// the setting is empty or not a colour (the latter warns "цвет «{value}» не
// разобран, оставлен цвет темы"). `accent` is the project setting `accent` as
// the settings hold it: text, a number (123456 read from YAML) or null/absent.
// The base scheme of the chain gets the plain :root block, the other scheme
// its [data-theme] block.
std::string accent_css(const json& accent, const Chain& chain = CHAIN);

}  // namespace velkin::site
