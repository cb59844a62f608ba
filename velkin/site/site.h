// The build context of the site build: where the current document's content,
// images and image cache are, its icon map, the document being built, and the
// issue list every part of the build reports into through `warn`. One build
// runs at a time per process; the builder sets these before any work on a
// document and every other module reads them from here, never keeping a copy.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "velkin/projects/icons.h"
#include "velkin/projects/variables.h"
#include "velkin/util/contained.h"
#include "velkin/util/json_io.h"

namespace velkin::site {

namespace fs = std::filesystem;

// Receives one finished line of output, without its line feed.
using LineSink = std::function<void(std::string_view line)>;

// Writes each line and a LF to `os` (kept by reference; it must outlive the sink).
LineSink stream_sink(std::ostream& os);

// One problem found by the build.
struct Issue {
    std::string kind = "other";  // section meta image link summary icon theme empty other
    std::string level = "warn";  // warn, or fail when the site is broken
    std::string title;           // short title for the publish window
    std::string where;           // place in human terms
    std::string document;        // DOCUMENT when it was reported
    std::string section;         // section id
    std::string slug;            // page slug
    // What on the page the issue is about, as the page text writes it: the
    // link address, the anchor (with its #) or the image name; "" for none.
    std::string target;
    bool operator==(const Issue&) const = default;
};
json to_json(const Issue& issue);

// What a caller of `warn` may set; an empty title means "the message".
struct IssueFields {
    std::string kind = "other";
    std::string level = "warn";
    std::string title;
    std::string where;
    std::string section;
    std::string slug;
    std::string target;
};

// Largest files the build reads. A page is text a person wrote; a picture
// comes from an upload or a Word import (whose whole file is bounded at 64 MiB).
// A link to a device or a huge file must not grow the build without end.
inline constexpr std::size_t MAX_PAGE_BYTES = 16u << 20;
inline constexpr std::size_t MAX_IMAGE_BYTES = 64u << 20;
inline constexpr std::size_t MAX_LIST_BYTES = 16u << 20;  // sections.json, icons.json

// Why a file was not taken, as the end of a warning: "ссылка ведёт за пределы
// проекта", "это не обычный файл", "файл больше {limit} МБ", "файл не читается".
std::string refusal_text(files::Refusal why, std::size_t limit);

// The text of the setting `key` of a project's or document's settings, or ""
// when it is not set.
std::string text_setting(const json& settings, std::string_view key);

// ---- The build context (process-wide; REQUIRES: one build at a time).

extern fs::path CONTENT;     // the document's content folder
extern fs::path IMG_SRC;     // the project's images folder
extern fs::path CACHE_DIR;   // <project cache>/img
// A project may come from someone else, so the build reads nothing through a
// link that leads out of it. Both are resolved; empty means no bound.
extern fs::path READ_ROOT;   // the project root: pages, sections, icons, logo
extern fs::path IMG_ROOT;    // the project root, or the images folder itself
                             // when the writer's `images` setting is absolute
extern projects::IconMap ICONS;  // the project's icon map
extern std::string DOCUMENT; // id of the document being built; "" before the first
extern projects::Variables VARS;  // the variables of the document being built
extern std::vector<Issue> ISSUES;

// Where progress lines and warning lines go; standard output and standard
// error unless a build installs others (the publish run captures both).
// Windows' own headers, which the server's socket library brings in, define
// OUT as nothing; a file that read them first still means the sink.
#ifdef OUT
#undef OUT
#endif
extern LineSink OUT;
extern LineSink ERR;

// Installs `out` and `err` as OUT and ERR for its lifetime and puts the
// previous sinks back afterwards.
class SinkScope {
public:
    SinkScope(LineSink out, LineSink err);
    ~SinkScope();
    SinkScope(const SinkScope&) = delete;
    SinkScope& operator=(const SinkScope&) = delete;
private:
    LineSink old_out_, old_err_;
};

// Writes "  ! {msg}" to ERR and appends the issue: `fields` over the defaults,
// the title the message when none is given, `document` = DOCUMENT.
// Safe to call from several threads; lines and records keep the order of calls.
void warn(std::string_view msg, const IssueFields& fields = {});

// Writes "  {line}" to OUT (a progress line).
void say(std::string_view line);

}  // namespace velkin::site
