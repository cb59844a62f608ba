// Theme chain, theme files and styles, and the accent colour as CSS. Reads
// the shipped themes folder only; warnings go through the build's issue list.
#include "velkin/site/theme.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <set>

#include "velkin/site/site.h"
#include "velkin/util/files.h"
#include "velkin/util/utf8.h"

namespace velkin::site {

// Turns a theme name into a list of folders and takes files, styles and the base scheme from it.
// `resolve_theme` follows the `extends` links; the lookups then scan the list from the chosen
// theme outwards, while the styles are joined the other way round. The colour helpers serve
// `accent_css`, which parses the project's colour, lightens it for the dark background and writes
// one CSS block per scheme. CHAIN starts empty, so it must be set before a function that defaults
// to it is called.
Chain CHAIN;

namespace {

// Alpha of the soft accent tint: about 8 % on light paper, 15 % on dark.
constexpr std::string_view LIGHT_SOFT_ALPHA = "14";
constexpr std::string_view DARK_SOFT_ALPHA = "26";
// WCAG AA for the accent as a fill or large text, AAA for running text.
constexpr double ACCENT_CONTRAST = 4.5;
constexpr double TEXT_CONTRAST = 7.0;

// Accepts a single path component only, so a name such as "../x" from a setting or an `extends`
// value is refused.
bool plain_folder_name(std::string_view n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string_view::npos &&
           n.find('\\') == std::string_view::npos;
}

// Halves go to the even neighbour, whatever rounding mode the process runs in.
int round_even(double v) {
    double r = std::round(v);
    // An exact half is rounded at half its size and doubled, which lands on the even neighbour:
    // 178.5 gives 2 * round(89.25) = 178, where std::round alone gives 179.
    if (std::fabs(v - std::trunc(v)) == 0.5) r = 2.0 * std::round(v / 2.0);
    return static_cast<int>(r);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

double linear(int c) {
    double s = c / 255.0;
    // Undoes the sRGB curve. Channels up to 10 take the straight segment (10/255 is about 0.0392),
    // those from 11 up the power curve.
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

std::string setting_text(const json& v) {
    if (v.is_null()) return "";
    if (v.is_string()) return v.get<std::string>();
    // A colour such as 123456 arrives as a number, and its decimal digits are then read as hex
    // digits.
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    return v.dump();
}

std::string accent_block(std::string_view selector, const std::string& accent, std::string_view alpha,
                         const std::string& text) {
    std::string b;
    b.append(selector).append(" {\n");
    b.append("  --accent: ").append(accent).append(";\n");
    // Alpha is appended as two more hex digits, so `accent` must be in the six-digit form: #0066cc
    // with 14 becomes #0066cc14, an opacity of 20/255.
    b.append("  --accent-soft: ").append(accent).append(alpha).append(";\n");
    b.append("  --accent-text: ").append(text).append(";\n");
    b.append("}\n");
    return b;
}

}  // namespace

fs::path THEMES() { return files::data_dir("themes"); }

json theme_meta(const fs::path& folder) {
    fs::path file = folder / "theme.json";
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return json::object();
    auto text = files::read_if(file);
    // An unreadable file and a failed parse both become null here, so the object check below
    // covers them together with valid JSON of another type.
    json meta = text ? parse_json(*text).value_or(json()) : json();
    if (!meta.is_object()) {
        warn("тема «" + files::str(folder.filename()) + "»: theme.json повреждён");
        return json::object();
    }
    return meta;
}

Chain resolve_theme(std::string_view name, const fs::path& themes) {
    Chain chain;
    std::set<std::string, std::less<>> seen;
    std::string current(name);
    // With a extending b and b extending a, the chain is a, b and the walk stops at the second a.
    while (!current.empty() && !seen.contains(current)) {
        seen.insert(current);
        fs::path folder = themes / current;
        std::error_code ec;
        if (!plain_folder_name(current) || !fs::is_directory(folder, ec)) {
            warn("тема «" + current + "» не найдена");
            break;
        }
        chain.push_back(folder);
        json ext = theme_meta(folder).value("extends", json());
        // A missing or non-text `extends` leaves the name empty, which ends the loop without a
        // warning.
        current = ext.is_string() ? ext.get<std::string>() : std::string();
    }
    // Reached only when the first name was empty or not found; a missing parent keeps the folders
    // collected so far. This folder is not checked for existence, but the chain is never empty.
    if (chain.empty()) chain.push_back(themes / DEFAULT_THEME);
    return chain;
}

std::optional<fs::path> theme_file(std::string_view name, const Chain& chain) {
    for (const auto& folder : chain) {
        fs::path p = folder / files::path(name);
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) return p;
    }
    return std::nullopt;
}

std::string theme_styles(const Chain& chain) {
    std::string out;
    bool first = true;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        fs::path css = *it / "style.css";
        std::error_code ec;
        if (!fs::is_regular_file(css, ec)) continue;
        // The separator depends on what was already written, not on the position in the chain, so
        // a theme without style.css leaves no gap.
        if (!first) out += "\n\n";
        first = false;
        out += "/* тема: " + files::str(it->filename()) + " */\n";
        out += files::read(css);
    }
    return out;
}

std::string base_scheme(const Chain& chain) {
    for (const auto& folder : chain) {
        json v = theme_meta(folder).value("base_scheme", json());
        // An empty or non-text value is passed over and the search goes on to the parent.
        if (v.is_string() && !v.get<std::string>().empty()) return v.get<std::string>();
    }
    return "dark";
}

std::optional<Rgb> hex_to_rgb(std::string_view value) {
    std::string_view v = utf8::trim(value);
    while (!v.empty() && v.front() == '#') v.remove_prefix(1);
    std::string digits;
    if (v.size() == 3) {
        // Each short digit is doubled: "06c" becomes "0066cc".
        for (char c : v) digits.append(2, c);
    } else if (v.size() == 6) {
        digits = v;
    } else {
        return std::nullopt;
    }
    Rgb rgb{};
    for (int i = 0; i < 3; ++i) {
        int hi = hex_digit(digits[2 * i]), lo = hex_digit(digits[2 * i + 1]);
        // The length was counted in bytes, so a single three-byte character gets this far and is
        // refused here.
        if (hi < 0 || lo < 0) return std::nullopt;
        rgb[i] = hi * 16 + lo;
    }
    return rgb;
}

std::string rgb_to_hex(const Rgb& rgb) {
    // Room for "#", six digits and the terminating zero; the masks below keep each channel to two
    // digits.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", rgb[0] & 0xff, rgb[1] & 0xff, rgb[2] & 0xff);
    return buf;
}

double relative_luminance(const Rgb& rgb) {
    return 0.2126 * linear(rgb[0]) + 0.7152 * linear(rgb[1]) + 0.0722 * linear(rgb[2]);
}

double contrast(const Rgb& a, const Rgb& b) {
    double la = relative_luminance(a), lb = relative_luminance(b);
    // The order of the arguments does not matter, and the 0.05 keeps the divisor above zero for
    // black: white on black is 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgb lighten(const Rgb& rgb, double amount) {
    Rgb out{};
    for (int i = 0; i < 3; ++i) out[i] = round_even(rgb[i] + (255 - rgb[i]) * amount);
    return out;
}

std::string readable_on_dark(const Rgb& rgb, double need, const Rgb& background) {
    Rgb candidate = rgb;
    for (int step = 0; step <= 20; ++step) {
        // Each step starts from the original colour, so rounding does not build up. #0066cc has a
        // contrast of about 3.6 on the default background; for a need of 4.5 it stops at step 3,
        // (38, 125, 212) or #267dd4, with about 4.7.
        candidate = lighten(rgb, step * 0.05);
        if (contrast(candidate, background) >= need) break;
    }
    return rgb_to_hex(candidate);
}

std::string accent_css(const json& accent, const Chain& chain) {
    std::string value(utf8::trim(setting_text(accent)));
    auto rgb = hex_to_rgb(value);
    if (!rgb) {
        // An unset colour is normal and stays silent; only text that fails to parse is reported.
        if (!value.empty()) warn("цвет «" + value + "» не разобран, оставлен цвет темы");
        return "";
    }
    std::string light = rgb_to_hex(*rgb);
    std::string dark = readable_on_dark(*rgb, ACCENT_CONTRAST);
    // Walks the same steps toward a higher contrast, so the text colour is never darker than the
    // fill.
    std::string dark_text = readable_on_dark(*rgb, TEXT_CONTRAST);

    std::string out = "\n/* фирменный цвет проекта */\n";
    // The base scheme's block also matches a bare :root, so it applies when the page has no
    // data-theme attribute. Any value other than "light" counts as dark.
    if (base_scheme(chain) == "light") {
        out += accent_block(":root, :root[data-theme=\"light\"]", light, LIGHT_SOFT_ALPHA, light);
        out += accent_block(":root[data-theme=\"dark\"]", dark, DARK_SOFT_ALPHA, dark_text);
    } else {
        out += accent_block(":root, :root[data-theme=\"dark\"]", dark, DARK_SOFT_ALPHA, dark_text);
        out += accent_block(":root[data-theme=\"light\"]", light, LIGHT_SOFT_ALPHA, light);
    }
    return out;
}

}  // namespace velkin::site
