// The link check. Anchors are collected once per target page, so that a page
// with many headings and as many links to them costs their number, not its
// square.
#include "velkin/site/link_check.h"

#include <set>
#include <string>
#include <unordered_map>

#include "velkin/site/site.h"

namespace velkin::site {

// Links are matched to pages through a map of addresses into `pages`, and a target's headings are
// gathered on the first link that needs them. A link whose page is unknown is reported once and
// its anchor is not looked at, so it adds one problem and not two.
void check_links(const std::vector<Page>& pages) {
    std::unordered_map<std::string, const Page*> by_key;
    // emplace keeps the first page when two share a key, so links to that key are checked against
    // the earlier page's headings.
    for (const Page& p : pages) by_key.emplace(p.key(), &p);
    std::unordered_map<const Page*, std::set<std::string>> anchors_of;
    std::size_t problems = 0;
    for (const Page& page : pages) {
        std::string file = page.key() + ".md";
        for (const Link& link : page.links) {
            const Page* target = nullptr;
            if (link.key) {
                auto it = by_key.find(*link.key);
                if (it != by_key.end()) target = it->second;
            }
            std::string written = link.target.value_or("");
            if (!target) {
                ++problems;
                warn(file + ": битая ссылка → " + written,
                     {.kind = "link", .level = "fail", .title = "Ссылка ведёт на страницу, которой нет",
                      .where = page.section->label() + " → " + page.title + ": ссылка «" + written + "»",
                      .section = page.section->id, .slug = page.slug, .target = written});
                continue;
            }
            if (link.anchor.empty()) continue;
            // Table entries hold bare ids while a link may carry the mark: `#shag-1` is looked up
            // as `shag-1`.
            std::string_view id = std::string_view(link.anchor).substr(link.anchor[0] == '#' ? 1 : 0);
            // A target without headings gets its empty set here too, so its toc is not walked
            // again for the next link.
            auto [at, fresh] = anchors_of.try_emplace(target);
            if (fresh)
                for (const TocEntry& e : target->toc) at->second.insert(e.id);
            const std::set<std::string>& anchors = at->second;
            if (anchors.count(std::string(id))) continue;
            ++problems;
            std::string listed;
            std::size_t n = 0;
            for (const std::string& a : anchors) {
                // At most six anchors are named, to keep the warning short; the set is sorted, so
                // they are the first six in byte order, not page order.
                if (n++ == 6) break;
                if (!listed.empty()) listed += ", ";
                listed += a;
            }
            if (listed.empty()) listed = "нет заголовков";
            warn(file + ": нет якоря " + link.anchor + " в " + *link.key + " (есть: " + listed + ")",
                 {.kind = "link", .level = "fail", .title = "Ссылка ведёт на заголовок, которого нет",
                  .where = page.section->label() + " → " + page.title + ": " + link.anchor + " на странице " +
                           *link.key,
                  .section = page.section->id, .slug = page.slug, .target = link.anchor});
        }
    }
    if (problems > 0) warn("всего проблем со ссылками: " + std::to_string(problems), {.kind = "summary"});
}

}  // namespace velkin::site
