// Pages for machines: beside every built page its text in Markdown
// (`{section}/{slug}.md`), and per document `llms.txt` (the document's title,
// lead and one line per page in navigation order) and `llms-full.txt` (every
// page's text in that order). Each page also carries its own Markdown and a
// button that copies it, so that copying works from a folder on disk without
// fetching anything. The document setting `machine_pages: false` turns all of
// it off. Pure functions: the builder writes what they return.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "velkin/projects/project.h"
#include "velkin/site/render.h"

namespace velkin::site {

// A fragment's Markdown copy by name; nothing when pages make their own.
using FragmentCopies = std::unordered_map<std::string, std::optional<std::string>>;

// False only when the document's `machine_pages` setting is false.
bool machine_pages(const projects::Document& document);

// The page's address relative to the site root with `.md` for `.html`.
std::string markdown_url(const Page& page);

// The page as Markdown: its title as a level-1 heading, its summary as a
// quote, then its text with every picture addressed where the site holds it.
// Links to other pages already name their `.md` files, as the copies do.
// REQUIRES: the page's pictures are measured (after render_images), so that
// their output names are known. Takes the page's blocks when it still has
// them (leaving them empty), else reads its text.
// Pages whose text holds variables, fragments or pictures have a copy plan
// (made by render_text): the blocks that need none of it are copied as
// written, the others are read again and written, and a fragment taken whole
// is written once for the build (`copies`, may be null).
std::string page_markdown(Page& page, const FragmentCopies* copies = nullptr);

// The plan for a page text whose top-level blocks `list` were read in the
// steps `spans`; not `ok` without spans.
Page::CopyPlan copy_plan(std::string_view body, const std::vector<blocks::Block>& list,
                         const std::vector<blocks::Span>& spans);

// The copies of the fragments that the pages' plans take whole, written once
// with their variables; a fragment with pictures maps to nothing (each page
// addresses them itself). REQUIRES: the fragments are loaded, one thread.
FragmentCopies fragment_copies(const std::vector<Page>& pages);

// The copy button and the page's Markdown inside an inert <template>, for the
// page template's {{machine}} value; the theme's script binds the button.
std::string machine_html(const std::string& markdown);

// The text of llms.txt: the document's title and `home_lead` (its variables
// resolved), then per section a heading and a line
// `- [title](section/slug.md): summary` per page, in navigation order.
std::string llms_txt(const projects::Document& document, std::string_view home_lead,
                     const std::vector<Section>& sections);

// The text of llms-full.txt: the document's title and lead, then every page's
// Markdown in navigation order.
std::string llms_full_txt(const projects::Document& document, std::string_view home_lead,
                          const std::vector<Section>& sections,
                          const std::vector<Page>& pages, const std::vector<std::string>& markdown);

}  // namespace velkin::site
