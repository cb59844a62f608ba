// Pasting from Word and from web pages: what arrives is HTML full of
// styles, wrappers and Word's own list markup. It is cleaned to what the
// page model can hold (headings, paragraphs, bold, italic, code, links,
// two-level lists, tables with one head row, code blocks) before the
// schema's parse rules read it; everything else keeps only its text.
import { Fragment, type Node as PMNode, type ResolvedPos, Slice } from "prosemirror-model";
import { Plugin } from "prosemirror-state";
import { inlineContent } from "./model";
import { nodes, schema } from "./schema";

// Word writes a list item as a paragraph with an "mso-list" style and the
// marker in a span of its own; the level is in the style.
function wordLists(doc: Document): void {
  const paras = [...doc.querySelectorAll("p")].filter((p) => /mso-list:\s*l\d+\s+level\d/i.test(p.getAttribute("style") ?? ""));
  let list: HTMLElement | null = null;
  let last: Element | null = null;
  for (const p of paras) {
    const level = Number(/level(\d+)/i.exec(p.getAttribute("style") ?? "")?.[1] ?? "1");
    const marker = p.querySelector('span[style*="mso-list:Ignore" i]') ?? p.querySelector('span[style*="mso-list: Ignore" i]');
    const markerText = (marker?.textContent ?? "").trim();
    const ordered = /^[\p{L}\d]{1,4}[.)]/u.test(markerText);
    marker?.remove();
    const li = doc.createElement("li");
    li.setAttribute("data-level", level > 1 ? "1" : "0");
    li.setAttribute("data-ordered", String(ordered));
    li.innerHTML = p.innerHTML;
    if (!list || last !== p.previousElementSibling) {
      list = doc.createElement(ordered ? "ol" : "ul");
      p.before(list);
    }
    list.appendChild(li);
    p.remove();
    last = list;
  }
}

export function cleanPastedHTML(html: string): string {
  // Conditional comments carry Word's list bullets and VML copies of images.
  html = html.replace(/<!--\[if[\s\S]*?<!\[endif\]-->/gi, "").replace(/<!--[\s\S]*?-->/g, "");
  const doc = new DOMParser().parseFromString(html, "text/html");
  doc.querySelectorAll("style, script, meta, link, title, xml, o\\:p, svg, button, input, select, textarea, nav").forEach((e) => e.remove());
  wordLists(doc);
  // A table's first row is its head; the page model has one head row.
  doc.querySelectorAll("table").forEach((t) => {
    const first = t.querySelector("tr");
    if (first && !t.querySelector("tr.vk-head")) first.classList.add("vk-head");
  });
  // Line breaks inside a paragraph become spaces: the model joins lines so.
  doc.querySelectorAll("br").forEach((br) => br.replaceWith(" "));
  // Links to Word's bookmarks and to script are of no use on a site.
  doc.querySelectorAll("a[href]").forEach((a) => {
    const href = a.getAttribute("href") ?? "";
    if (/^(#_|javascript:|vbscript:|data:)/i.test(href.trim())) a.removeAttribute("href");
  });
  return doc.body.innerHTML;
}

// Nested lists (a list inside an item) become level-1 items of the outer
// list, and deeper ones stay at level 1: the model has two levels.
function flattenLists(fragment: Fragment): Fragment {
  const out: PMNode[] = [];
  fragment.forEach((node) => {
    if (node.type === nodes.list) out.push(nodes.list.create(node.attrs, flatItems(node, 0)));
    else if (!node.isTextblock && !node.isAtom && node.content.size) out.push(node.copy(flattenLists(node.content)));
    else out.push(node);
  });
  return Fragment.fromArray(out);
}

function flatItems(list: PMNode, level: number): PMNode[] {
  const items: PMNode[] = [];
  list.forEach((item) => {
    const own: PMNode[] = [];
    const nested: PMNode[] = [];
    item.forEach((child) => {
      if (child.type === nodes.list) nested.push(...flatItems(child, Math.min(1, level + 1)));
      else own.push(child);
    });
    if (!own.length || own[0].type !== nodes.paragraph) own.unshift(nodes.paragraph.create());
    const lvl = Math.max(level, item.attrs.level === 1 ? 1 : 0);
    items.push(nodes.list_item.create({ ...item.attrs, level: items.length === 0 && lvl && level === 0 ? 0 : lvl }, flattenLists(Fragment.fromArray(own))));
    items.push(...nested);
  });
  return items;
}

// Plain text is read the way page text reads: inline markup becomes marks,
// and lines that open a heading, a list item or a code fence become those
// blocks, so text copied from a page file or a chat pastes as what it says.
// Every other line is a paragraph of its own.
export function textToSlice(text: string, $context: ResolvedPos): Slice {
  if ($context.parent.type.spec.code) return new Slice(Fragment.from(schema.text(text || " ")), 0, 0);
  const lines = text.replace(/\r\n?/g, "\n").split("\n");
  const blocks: PMNode[] = [];
  let items: PMNode[] = [];
  let base = -1;
  const endList = () => {
    if (items.length) blocks.push(nodes.list.create({ ordered: items[0].attrs.ordered }, items));
    items = [];
    base = -1;
  };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const fence = /^ *(`{3,})(.*)$/.exec(line);
    const item = /^( *)([-*+]|\d+[.)]) +(.*)$/.exec(line);
    const heading = /^(#{1,6}) +(.*)$/.exec(line);
    if (item) {
      const indent = item[1].length;
      if (base < 0) base = indent;
      const ordered = /\d/.test(item[2]);
      items.push(
        nodes.list_item.create({ level: items.length && indent >= base + 2 ? 1 : 0, ordered }, nodes.paragraph.create(null, inlineContent(item[3].trim()))),
      );
      continue;
    }
    endList();
    if (fence) {
      const close = new RegExp(`^ *\`{${fence[1].length},} *$`);
      let j = i + 1;
      while (j < lines.length && !close.test(lines[j])) j++;
      const body = lines.slice(i + 1, j).join("\n");
      blocks.push(nodes.code_block.create({ lang: fence[2].trim().replace(/`/g, "") }, body ? schema.text(body) : null));
      i = j;
    } else if (heading) {
      blocks.push(nodes.heading.create({ level: heading[1].length <= 2 ? 2 : 3 }, inlineContent(heading[2].trim())));
    } else if (line.trim()) {
      blocks.push(nodes.paragraph.create(null, inlineContent(line.trim())));
    }
  }
  endList();
  if (!blocks.length) return Slice.empty;
  // A single paragraph joins the text around the cursor.
  const open = blocks.length === 1 && blocks[0].type === nodes.paragraph ? 1 : 0;
  return new Slice(Fragment.fromArray(blocks), open, open);
}

export function pasteCleaning(): Plugin {
  return new Plugin({
    props: {
      clipboardTextParser: textToSlice,
      transformPastedHTML: cleanPastedHTML,
      transformPasted: (slice) => new Slice(flattenLists(slice.content), slice.openStart, slice.openEnd),
    },
  });
}
