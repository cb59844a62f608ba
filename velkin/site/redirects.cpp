// Both pages lie one folder below the site root, as the page once did, so
// every address in them starts with "../" and works from a folder on disk as
// well as from a server. The style sheet is the site's own; nothing else of
// the site is linked, so that the page stays what it is for.
#include "velkin/site/redirects.h"

#include <map>
#include <set>

#include "velkin/projects/moves.h"
#include "velkin/site/html.h"
#include "velkin/site/site.h"
#include "velkin/site/staging.h"

namespace velkin::site {

namespace {

std::string head(std::string_view title, const projects::Document& document, std::string_view extra) {
    return "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta name=\"color-scheme\" content=\"light dark\">\n"
           "<meta name=\"robots\" content=\"noindex\">\n" +
           std::string(extra) + "<title>" + std::string(title) + " — " + esc_attr(document.title()) +
           "</title>\n<link rel=\"stylesheet\" href=\"../assets/style.css\">\n</head>\n";
}

}  // namespace

std::string moved_html(const projects::Document& document, const Page& page) {
    std::string href = "../" + page.url();
    return head("Страница переехала", document,
                "<meta http-equiv=\"refresh\" content=\"0; url=" + href + "\">\n<link rel=\"canonical\" href=\"" +
                    href + "\">\n") +
           "<body class=\"is-moved\">\n<main class=\"main\" id=\"content\">\n<h1>Страница переехала</h1>\n"
           "<p>Теперь она здесь: <a href=\"" + href + "\">" + esc_attr(page.title) + "</a>.</p>\n"
           "</main>\n</body>\n</html>\n";
}

std::string removed_html(const projects::Document& document) {
    return head("Страница удалена", document, "") +
           "<body class=\"is-removed\">\n<main class=\"main\" id=\"content\">\n<h1>Страница удалена</h1>\n"
           "<p>Этой страницы больше нет в документации «" + esc_attr(document.title()) + "».</p>\n"
           "<p><a href=\"../index.html\">Перейти на главную страницу документации</a></p>\n"
           "</main>\n</body>\n</html>\n";
}

std::size_t write_old_addresses(const projects::Document& document, const std::vector<Page>& pages,
                                const fs::path& staging) {
    std::map<std::string, const Page*> built;
    std::set<std::string> current;
    for (const Page& p : pages) {
        built[p.key()] = &p;
        current.insert(p.key());
    }
    auto old = projects::old_addresses(document.project, document, current);
    if (old.empty()) return 0;
    std::size_t moved = 0;
    const std::string removed = removed_html(document);
    for (const auto& a : old) {
        fs::path file = staging / (a.from + ".html");
        fs::create_directories(file.parent_path());
        if (a.to.empty()) {
            write_text(file, removed);
        } else {
            write_text(file, moved_html(document, *built.at(a.to)));
            ++moved;
        }
    }
    say("старых адресов: " + std::to_string(old.size()) + " (переехали: " + std::to_string(moved) +
        ", удалены: " + std::to_string(old.size() - moved) + ")");
    return old.size();
}

}  // namespace velkin::site
