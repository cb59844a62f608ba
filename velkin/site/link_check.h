// The link check of a document's site: every page link and same-page anchor
// recorded while rendering must lead to a page of this document and to one of
// its headings.
#pragma once

#include <vector>

#include "velkin/site/render.h"

namespace velkin::site {

// Warns of every link whose page is not in `pages` ("{file}: битая ссылка →
// {target}") and every anchor that is not a heading of its page ("{file}: нет
// якоря {anchor} в {key} (есть: …)"), in page and link order, then of their
// total when there is any. REQUIRES: the pages rendered.
void check_links(const std::vector<Page>& pages);

}  // namespace velkin::site
