// The editor's document schema: one node per block kind of the page model
// and one mark per inline construct, so that what the canvas holds is the
// page and nothing else. Tables, list items and figures keep the model's own
// shape (flat items with a level, ragged rows, alignment per column).
import { Schema, type DOMOutputSpec, type Attrs } from "prosemirror-model";

export const CALLOUT_KINDS = ["note", "warning", "tip"] as const;
export type CalloutKind = (typeof CALLOUT_KINDS)[number];

export const CALLOUT_TITLES: Record<CalloutKind, string> = {
  note: "Примечание",
  warning: "Внимание",
  tip: "Совет",
};

// The inline source a text block came with. It is written back unchanged as
// long as the block's content is still what that source reads as, so that a
// page opened and saved without edits keeps every byte of its markup (`_a_`
// stays `_a_`, escaped brackets stay escaped).
const srcAttr = { src: { default: null as string | null } };

function headingLevelOf(dom: HTMLElement): number {
  const n = Number(dom.tagName.slice(1));
  return n <= 2 ? 2 : 3;
}

export const schema = new Schema({
  nodes: {
    doc: { content: "block+" },
    paragraph: {
      group: "block",
      content: "inline*",
      attrs: srcAttr,
      parseDOM: [{ tag: "p" }],
      toDOM: (): DOMOutputSpec => ["p", 0],
    },
    heading: {
      group: "block",
      content: "inline*",
      defining: true,
      attrs: { level: { default: 2 }, ...srcAttr },
      parseDOM: ["h1", "h2", "h3", "h4", "h5", "h6"].map((tag) => ({
        tag,
        getAttrs: (dom: HTMLElement): Attrs => ({ level: headingLevelOf(dom) }),
      })),
      toDOM: (node): DOMOutputSpec => ["h" + Math.min(6, Math.max(1, node.attrs.level as number)), 0],
    },
    // A figure's images are records of the model (address and description),
    // edited through the figure's own view rather than as inline content.
    figure: {
      group: "block",
      atom: true,
      draggable: true,
      selectable: true,
      attrs: { images: { default: [] as FigureImage[] } },
      parseDOM: [
        {
          tag: "figure",
          getAttrs: (dom: HTMLElement): Attrs | false => {
            const images = [...dom.querySelectorAll("img")]
              .map((img) => ({ src: img.getAttribute("data-src") ?? "", alt: img.getAttribute("alt") ?? "" }))
              .filter((im) => im.src !== "");
            return images.length ? { images } : false;
          },
        },
      ],
      toDOM: (node): DOMOutputSpec => [
        "figure",
        { class: "vk-figure" },
        ...(node.attrs.images as FigureImage[]).map(
          (im): DOMOutputSpec => ["img", { "data-src": im.src, alt: im.alt }],
        ),
      ],
    },
    code_block: {
      group: "block",
      content: "text*",
      marks: "",
      code: true,
      defining: true,
      attrs: { lang: { default: "" } },
      parseDOM: [
        {
          tag: "pre",
          preserveWhitespace: "full",
          getAttrs: (dom: HTMLElement): Attrs => {
            const cls = (dom.querySelector("code")?.className ?? dom.className) || "";
            const m = /(?:^|\s)language-([^\s]+)/.exec(cls);
            return { lang: dom.getAttribute("data-lang") ?? (m ? m[1] : "") };
          },
        },
      ],
      toDOM: (node): DOMOutputSpec => ["pre", { "data-lang": node.attrs.lang as string }, ["code", 0]],
    },
    table: {
      group: "block",
      content: "table_head table_row*",
      isolating: true,
      // One entry per column of the delimiter line, or null when no column
      // is aligned; its length may differ from the number of columns.
      attrs: { align: { default: null as string[] | null } },
      parseDOM: [{ tag: "table" }],
      toDOM: (): DOMOutputSpec => ["table", { class: "vk-table" }, ["tbody", 0]],
    },
    table_head: {
      content: "header_cell*",
      parseDOM: [{ tag: "tr.vk-head", priority: 60 }],
      toDOM: (): DOMOutputSpec => ["tr", { class: "vk-head" }, 0],
    },
    table_row: {
      content: "table_cell*",
      parseDOM: [{ tag: "tr" }],
      toDOM: (): DOMOutputSpec => ["tr", 0],
    },
    header_cell: {
      content: "inline*",
      isolating: true,
      attrs: srcAttr,
      parseDOM: [{ tag: "th" }, { tag: "td", context: "table_head/" }],
      toDOM: (): DOMOutputSpec => ["th", 0],
    },
    table_cell: {
      content: "inline*",
      isolating: true,
      attrs: srcAttr,
      parseDOM: [{ tag: "td" }, { tag: "th", context: "table_row/" }],
      toDOM: (): DOMOutputSpec => ["td", 0],
    },
    callout: {
      group: "block",
      content: "block+",
      defining: true,
      attrs: { kind: { default: "note" } },
      parseDOM: [
        {
          tag: "aside",
          getAttrs: (dom: HTMLElement): Attrs => ({ kind: calloutKind(dom.getAttribute("data-kind")) }),
        },
        { tag: "blockquote", attrs: { kind: "note" } },
      ],
      toDOM: (node): DOMOutputSpec => ["aside", { "data-kind": node.attrs.kind as string, class: "vk-callout" }, 0],
    },
    // A collapsible block: its first child is the summary line, the blocks
    // after it are what opens. The canvas keeps it open to edit it.
    details: {
      group: "block",
      content: "details_summary block+",
      defining: true,
      parseDOM: [{ tag: "details" }],
      toDOM: (): DOMOutputSpec => ["div", { class: "vk-details" }, 0],
    },
    details_summary: {
      content: "inline*",
      defining: true,
      attrs: srcAttr,
      parseDOM: [{ tag: "summary" }, { tag: "div.vk-details-summary", priority: 60 }],
      toDOM: (): DOMOutputSpec => ["div", { class: "vk-details-summary" }, 0],
    },
    // Items are flat, as in the page model: a nested item is an item of
    // level 1, and every item records its own kind (numbered or bulleted);
    // the list's kind is the kind of its first item.
    list: {
      group: "block",
      content: "list_item+",
      attrs: { ordered: { default: false } },
      // The canvas's own elements come first: the view reads them back
      // whenever typing changes more than a run of text, and a list it could
      // not recognise there would fall apart into loose items.
      parseDOM: [
        {
          tag: "div.vk-list",
          priority: 60,
          getAttrs: (dom: HTMLElement): Attrs => ({ ordered: dom.getAttribute("data-ordered") === "true" }),
        },
        { tag: "ul", attrs: { ordered: false } },
        { tag: "ol", attrs: { ordered: true } },
      ],
      toDOM: (node): DOMOutputSpec => [
        "div",
        { class: "vk-list", role: "list", "data-ordered": String(node.attrs.ordered) },
        0,
      ],
    },
    // The first child is the item's text; the blocks after it are the blocks
    // that belong to the item (a picture or a paragraph under it).
    list_item: {
      content: "paragraph block*",
      defining: true,
      attrs: { level: { default: 0 }, ordered: { default: false } },
      parseDOM: [
        {
          tag: "div.vk-item",
          priority: 60,
          getAttrs: (dom: HTMLElement): Attrs => ({
            level: dom.getAttribute("data-level") === "1" ? 1 : 0,
            ordered: dom.getAttribute("data-ordered") === "true",
          }),
        },
        {
          tag: "li",
          getAttrs: (dom: HTMLElement): Attrs => ({
            level: dom.getAttribute("data-level") === "1" ? 1 : 0,
            ordered: dom.hasAttribute("data-ordered")
              ? dom.getAttribute("data-ordered") === "true"
              : dom.parentElement?.tagName === "OL",
          }),
        },
      ],
      toDOM: (node): DOMOutputSpec => [
        "div",
        {
          class: "vk-item",
          role: "listitem",
          "data-level": String(node.attrs.level),
          "data-ordered": String(node.attrs.ordered),
        },
        0,
      ],
    },
    // Text the reader could not structure (an unclosed fence or callout),
    // held verbatim so that the writer can repair it.
    // A fragment of the project shown in place: only its name is the page's;
    // its text is the fragment's own and is edited there.
    fragment: {
      group: "block",
      atom: true,
      selectable: true,
      draggable: true,
      attrs: { name: { default: "" } },
      parseDOM: [{ tag: "div.vk-fragment", getAttrs: (dom: HTMLElement): Attrs => ({ name: dom.getAttribute("data-name") ?? "" }) }],
      toDOM: (node): DOMOutputSpec => ["div", { class: "vk-fragment", "data-name": node.attrs.name as string }],
    },
    raw: {
      group: "block",
      content: "text*",
      marks: "",
      code: true,
      defining: true,
      parseDOM: [{ tag: "div.vk-raw", preserveWhitespace: "full", contentElement: "pre" }],
      toDOM: (): DOMOutputSpec => ["div", { class: "vk-raw" }, ["pre", 0]],
    },
    text: { group: "inline" },
    // A variable token: shown as a chip with its value, written back as
    // `{{name}}` or `{{name:form}}`.
    variable: {
      group: "inline",
      inline: true,
      atom: true,
      attrs: { name: { default: "" }, form: { default: "" } },
      parseDOM: [
        {
          tag: "span[data-var]",
          getAttrs: (dom: HTMLElement): Attrs => ({ name: dom.getAttribute("data-var") ?? "", form: dom.getAttribute("data-form") ?? "" }),
        },
      ],
      toDOM: (node): DOMOutputSpec => [
        "span",
        { "data-var": node.attrs.name as string, "data-form": node.attrs.form as string, class: "vk-var" },
        "{{" + (node.attrs.name as string) + (node.attrs.form ? ":" + (node.attrs.form as string) : "") + "}}",
      ],
    },
    image: {
      group: "inline",
      inline: true,
      atom: true,
      attrs: { src: { default: "" }, alt: { default: "" } },
      parseDOM: [
        {
          tag: "img[data-src]",
          getAttrs: (dom: HTMLElement): Attrs => ({
            src: dom.getAttribute("data-src") ?? "",
            alt: dom.getAttribute("alt") ?? "",
          }),
        },
      ],
      toDOM: (node): DOMOutputSpec => ["img", { "data-src": node.attrs.src as string, alt: node.attrs.alt as string }],
    },
  },
  marks: {
    link: {
      attrs: { href: { default: "" } },
      inclusive: false,
      parseDOM: [
        {
          tag: "a[href]",
          getAttrs: (dom: HTMLElement): Attrs => ({ href: dom.getAttribute("data-href") ?? dom.getAttribute("href") ?? "" }),
        },
      ],
      toDOM: (mark): DOMOutputSpec => [
        "a",
        { "data-href": mark.attrs.href as string, title: mark.attrs.href as string, class: "vk-link" },
        0,
      ],
    },
    strong: {
      parseDOM: [
        { tag: "strong" },
        // Word and many pages mark bold with a style; <b> with a normal
        // weight is a wrapper some sites put around everything.
        { tag: "b", getAttrs: (dom: HTMLElement) => dom.style.fontWeight !== "normal" && null },
        {
          style: "font-weight",
          getAttrs: (value: string) => (/^(bold(er)?|[6-9]\d\d)$/.test(value) ? null : false),
        },
      ],
      toDOM: (): DOMOutputSpec => ["strong", 0],
    },
    // `mark` is the character the text used (`*` or `_`), kept so that a
    // page keeps its own spelling.
    em: {
      attrs: { mark: { default: "*" } },
      parseDOM: [{ tag: "em" }, { tag: "i" }, { style: "font-style=italic" }],
      toDOM: (): DOMOutputSpec => ["em", 0],
    },
    code: {
      parseDOM: [{ tag: "code" }, { tag: "kbd" }, { tag: "tt" }, { tag: "samp" }],
      toDOM: (): DOMOutputSpec => ["code", 0],
    },
  },
});

export interface FigureImage {
  src: string;
  alt: string;
}

export function calloutKind(value: unknown): CalloutKind {
  return (CALLOUT_KINDS as readonly unknown[]).includes(value) ? (value as CalloutKind) : "note";
}

export const nodes = schema.nodes;
export const marks = schema.marks;
