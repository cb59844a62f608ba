// Build context values, the sinks and the issue list.
#include "velkin/site/site.h"

#include <iostream>
#include <mutex>

#include "velkin/projects/project.h"

namespace velkin::site {

// Holds the process-wide values of a build and its two ways of reporting. `say` sends a progress
// line to OUT; `warn` sends a line to ERR and also appends a record to ISSUES, stamped with the
// current DOCUMENT. Both take the same mutex before using a sink, and SinkScope swaps the sinks
// for a limited time.
fs::path CONTENT;
fs::path IMG_SRC;
fs::path CACHE_DIR;
fs::path READ_ROOT;
fs::path IMG_ROOT;
projects::IconMap ICONS;
std::string DOCUMENT;
projects::Variables VARS;
std::vector<Issue> ISSUES;

std::string text_setting(const json& settings, std::string_view key) {
    auto it = settings.find(std::string(key));
    if (it == settings.end()) return {};
    return projects::setting_text(*it);
}

LineSink stream_sink(std::ostream& os) {
    return [&os](std::string_view line) {
        os << line << '\n';
        // Flushed line by line, so whoever follows the stream sees progress while the build is
        // still running.
        os.flush();
    };
}

LineSink OUT = stream_sink(std::cout);
LineSink ERR = stream_sink(std::cerr);

namespace {
// Guards ISSUES and the two sinks so that a warning's line and its record stay
// together when image encoding reports from a worker thread.
std::mutex& lines_mutex() {
    // Not recursive, and held while a sink runs: a sink that called `warn` or `say` itself would
    // deadlock.
    static std::mutex m;
    return m;
}
}  // namespace

SinkScope::SinkScope(LineSink out, LineSink err) : old_out_(std::move(OUT)), old_err_(std::move(ERR)) {
    OUT = std::move(out);
    ERR = std::move(err);
}

SinkScope::~SinkScope() {
    // Nested scopes must end in reverse order, or a sink that was already replaced comes back.
    OUT = std::move(old_out_);
    ERR = std::move(old_err_);
}

json to_json(const Issue& i) {
    return json{{"kind", i.kind},   {"level", i.level},       {"title", i.title},
                {"where", i.where}, {"document", i.document}, {"section", i.section},
                {"slug", i.slug},   {"target", i.target}};
}

void warn(std::string_view msg, const IssueFields& f) {
    Issue issue{f.kind, f.level, f.title.empty() ? std::string(msg) : f.title, f.where, DOCUMENT, f.section, f.slug, f.target};
    std::string line = "  ! ";
    line += msg;
    std::lock_guard lock(lines_mutex());
    // An empty sink only drops the line; the issue below is recorded all the same.
    if (ERR) ERR(line);
    ISSUES.push_back(std::move(issue));
}

void say(std::string_view text) {
    std::string line = "  ";
    line += text;
    std::lock_guard lock(lines_mutex());
    if (OUT) OUT(line);
}

std::string refusal_text(files::Refusal why, std::size_t limit) {
    switch (why) {
        case files::Refusal::outside: return "ссылка ведёт за пределы проекта";
        case files::Refusal::special: return "это не обычный файл";
        // The limit is in bytes and the shift gives whole mebibytes: 16u << 20 prints as 16.
        case files::Refusal::too_large: return "файл больше " + std::to_string(limit >> 20) + " МБ";
        default: return "файл не читается";
    }
}

}  // namespace velkin::site
