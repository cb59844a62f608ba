// The page model (the blocks the server sends and takes) to editor content
// and back. Converting a page in and out without edits gives back the same
// blocks, field for field and byte for byte; edited text is written in the
// page dialect so that it reads back as what the canvas showed.
import { Fragment, type Mark, type Node as PMNode } from "prosemirror-model";
import type { BlockJson } from "./contract";
import { escapeBrackets, escapeVars, tokenizeInline, type Token } from "./inline";
import { calloutKind, marks, nodes, schema, type FigureImage } from "./schema";

// ---------------------------------------------------------------- model types

export interface ItemJson {
  text: string;
  level: number;
  ordered?: boolean;
  blocks?: BlockJson[];
}

function str(v: unknown): string {
  if (typeof v === "string") return v;
  if (typeof v === "number" || typeof v === "boolean") return String(v);
  return "";
}

function list(v: unknown): unknown[] {
  return Array.isArray(v) ? v : [];
}

function obj(v: unknown): Record<string, unknown> {
  return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
}

// ---------------------------------------------------------------- inline, model to editor

function tokensToNodes(tokens: Token[], active: readonly Mark[], out: PMNode[]): void {
  for (const t of tokens) {
    switch (t.type) {
      case "text":
        if (t.text) out.push(schema.text(t.text, active));
        break;
      case "code":
        if (t.text) out.push(schema.text(t.text, marks.code.create().addToSet(active)));
        break;
      case "strong":
        tokensToNodes(t.children, marks.strong.create().addToSet(active), out);
        break;
      case "em":
        tokensToNodes(t.children, marks.em.create({ mark: t.mark ?? "*" }).addToSet(active), out);
        break;
      case "link":
        tokensToNodes(t.children, marks.link.create({ href: t.href }).addToSet(active), out);
        break;
      case "image":
        out.push(nodes.image.create({ src: t.src, alt: t.alt }, null, active));
        break;
      case "var":
        out.push(nodes.variable.create({ name: t.name, form: t.form }, null, active));
        break;
    }
  }
}

export function inlineContent(src: string): Fragment {
  if (!src) return Fragment.empty;
  const out: PMNode[] = [];
  tokensToNodes(tokenizeInline(src), [], out);
  return Fragment.fromArray(out);
}

// ---------------------------------------------------------------- inline, editor to model

function openDelim(m: Mark): string {
  if (m.type === marks.strong) return "**";
  if (m.type === marks.em) return m.attrs.mark === "_" ? "_" : "*";
  if (m.type === marks.code) return "`";
  return "";
}

// How many nodes from `from` on carry the mark: the mark that runs further
// opens first, so that it encloses the shorter ones.
function extent(inline: readonly PMNode[], from: number, m: Mark): number {
  let k = from;
  while (k < inline.length && m.isInSet(inline[k].marks)) k++;
  return k - from;
}

// Which of several marks over the same text is written outermost: emphasis
// around a link reads as in most texts (`**[a](x)**`), and bold around
// italic gives the dialect's own `***x***`.
const OPEN_RANK = ["strong", "em", "link", "code"];

// An emphasis written with `_` opens only after a non-word character; where
// the text before it ends in a letter, `*` is the spelling that still reads.
function emMarkFits(before: string): boolean {
  return !/[\p{L}\p{N}_]$/u.test(before);
}

export function inlineSource(content: Fragment): string {
  const inline: PMNode[] = [];
  content.forEach((n) => inline.push(n));
  // One buffer per open link: its text is escaped as a whole when it closes.
  const bufs: string[] = [""];
  const active: Mark[] = [];
  const write = (s: string) => {
    bufs[bufs.length - 1] += s;
  };
  const close = (m: Mark) => {
    if (m.type === marks.link) {
      const text = bufs.pop() ?? "";
      write("[" + escapeBrackets(text) + "](" + (m.attrs.href as string) + ")");
    } else if (m.type === marks.em) {
      write(m.attrs.mark === "_" ? "_" : "*");
    } else {
      write(openDelim(m));
    }
  };
  for (let i = 0; i < inline.length; i++) {
    const node = inline[i];
    let keep = 0;
    while (keep < active.length && active[keep].isInSet(node.marks)) keep++;
    // Code is verbatim: nothing opens inside it, so code stays innermost and
    // closes first when another mark begins.
    const kept = active.slice(0, keep);
    if (node.marks.some((m) => m.type !== marks.code && !m.isInSet(kept))) {
      const ci = kept.findIndex((m) => m.type === marks.code);
      if (ci >= 0) keep = ci;
    }
    for (let k = active.length - 1; k >= keep; k--) close(active[k]);
    active.length = keep;
    const opening = node.marks
      .filter((m) => !m.isInSet(active))
      .map((m) => ({ m, rank: OPEN_RANK.indexOf(m.type.name), len: extent(inline, i, m) }))
      .sort((a, b) => (a.m.type === marks.code ? 1 : 0) - (b.m.type === marks.code ? 1 : 0) || b.len - a.len || a.rank - b.rank);
    for (let { m } of opening) {
      if (m.type === marks.link) {
        bufs.push("");
      } else {
        if (m.type === marks.em && m.attrs.mark === "_" && !emMarkFits(bufs[bufs.length - 1])) {
          m = marks.em.create({ mark: "*" });
        }
        write(openDelim(m));
      }
      active.push(m);
    }
    if (node.isText) {
      // Text that looks like a token stays text: code is verbatim anyway.
      const text = node.text ?? "";
      write(active.some((m) => m.type === marks.code) ? text : escapeVars(text));
    } else if (node.type === nodes.variable) {
      // Backslashes just before a token escape it; doubled, they stay text.
      const buf = bufs[bufs.length - 1];
      const run = buf.length - buf.replace(/\\+$/, "").length;
      write("\\".repeat(run) + "{{" + (node.attrs.name as string) + (node.attrs.form ? ":" + (node.attrs.form as string) : "") + "}}");
    } else if (node.type === nodes.image) {
      write("![" + escapeBrackets(node.attrs.alt as string) + "](" + (node.attrs.src as string) + ")");
    }
  }
  for (let k = active.length - 1; k >= 0; k--) close(active[k]);
  while (bufs.length > 1) {
    const inner = bufs.pop() ?? "";
    bufs[bufs.length - 1] += inner;
  }
  return bufs[0];
}

const sourceMemo = new WeakMap<PMNode, string>();

// The inline source of a text block: the source it came with while its
// content is still exactly what that source reads as, else the content
// written afresh.
export function textOf(node: PMNode): string {
  const memo = sourceMemo.get(node);
  if (memo !== undefined) return memo;
  const src = node.attrs.src as string | null;
  let out: string;
  if (src !== null && inlineContent(src).eq(node.content)) out = src;
  else out = inlineSource(node.content);
  sourceMemo.set(node, out);
  return out;
}

// ---------------------------------------------------------------- blocks, model to editor

function textBlock(type: typeof nodes.paragraph, text: string, attrs: Record<string, unknown> = {}): PMNode {
  return type.create({ ...attrs, src: text }, inlineContent(text));
}

function codeText(text: string): PMNode[] {
  return text ? [schema.text(text)] : [];
}

export function blockToNode(b: BlockJson): PMNode {
  switch (b.type) {
    case "heading": {
      const level = typeof b.level === "number" ? Math.trunc(b.level) : 2;
      return textBlock(nodes.heading, str(b.text), { level: level <= 0 ? 2 : Math.min(6, level) });
    }
    case "paragraph":
      return textBlock(nodes.paragraph, str(b.text));
    case "figure": {
      const images: FigureImage[] = list(b.images).map((im) => ({ src: str(obj(im).src), alt: str(obj(im).alt) }));
      return nodes.figure.create({ images });
    }
    case "code":
      return nodes.code_block.create({ lang: str(b.lang) }, codeText(str(b.text)));
    case "table": {
      const head = nodes.table_head.create(
        null,
        list(b.head).map((c) => textBlock(nodes.header_cell, str(c))),
      );
      const rows = list(b.rows).map((r) =>
        nodes.table_row.create(
          null,
          list(r).map((c) => textBlock(nodes.table_cell, str(c))),
        ),
      );
      const align = Array.isArray(b.align) ? b.align.map(str) : null;
      return nodes.table.create({ align }, [head, ...rows]);
    }
    case "callout": {
      const inner = blocksToNodes(list(b.blocks) as BlockJson[]);
      return nodes.callout.create({ kind: calloutKind(b.kind) }, inner.length ? inner : [nodes.paragraph.create()]);
    }
    case "details": {
      const inner = blocksToNodes(list(b.blocks) as BlockJson[]);
      return nodes.details.create(null, [
        textBlock(nodes.details_summary, str(b.summary)),
        ...(inner.length ? inner : [nodes.paragraph.create()]),
      ]);
    }
    case "fragment":
      return nodes.fragment.create({ name: str(b.name) });
    case "list": {
      const ordered = b.ordered === true;
      const items = list(b.items).map((raw) => {
        const it = obj(raw);
        const kind = typeof it.ordered === "boolean" ? it.ordered : ordered;
        return nodes.list_item.create({ level: it.level === 1 ? 1 : 0, ordered: kind }, [
          textBlock(nodes.paragraph, str(it.text)),
          ...blocksToNodes(list(it.blocks) as BlockJson[]),
        ]);
      });
      if (!items.length) items.push(nodes.list_item.create({ ordered }, nodes.paragraph.create()));
      return nodes.list.create({ ordered }, items);
    }
    default:
      // A raw tail, and any kind this editor does not know, stays text the
      // writer can see and repair.
      return nodes.raw.create(null, codeText(b.type === "raw" ? str(b.text) : JSON.stringify(b)));
  }
}

export function blocksToNodes(blocks: BlockJson[]): PMNode[] {
  return blocks.filter((b) => b && typeof b === "object").map(blockToNode);
}

export function docFromBlocks(blocks: BlockJson[]): PMNode {
  const content = blocksToNodes(Array.isArray(blocks) ? blocks : []);
  return nodes.doc.create(null, content.length ? content : [nodes.paragraph.create()]);
}

// ---------------------------------------------------------------- blocks, editor to model

// An empty paragraph is where the cursor waits for text; the page file
// cannot hold one, so it is not part of the page.
function isEmptyParagraph(node: PMNode): boolean {
  return node.type === nodes.paragraph && node.content.size === 0;
}

function childBlocks(node: PMNode, skipFirst = false): BlockJson[] {
  const out: BlockJson[] = [];
  node.forEach((child, _offset, index) => {
    if (skipFirst && index === 0) return;
    if (isEmptyParagraph(child)) return;
    out.push(nodeToBlock(child));
  });
  return out;
}

export function nodeToBlock(node: PMNode): BlockJson {
  switch (node.type) {
    case nodes.heading:
      return { type: "heading", level: node.attrs.level as number, text: textOf(node) };
    case nodes.paragraph:
      return { type: "paragraph", text: textOf(node) };
    case nodes.figure:
      return {
        type: "figure",
        images: (node.attrs.images as FigureImage[]).map((im) => ({ src: im.src, alt: im.alt })),
      };
    case nodes.code_block:
      return { type: "code", lang: node.attrs.lang as string, text: node.textContent };
    case nodes.table: {
      const head: string[] = [];
      const rows: string[][] = [];
      node.forEach((row, _o, i) => {
        const cells: string[] = [];
        row.forEach((cell) => cells.push(textOf(cell)));
        if (i === 0) head.push(...cells);
        else rows.push(cells);
      });
      const out: BlockJson = { type: "table", head, rows };
      const align = node.attrs.align as string[] | null;
      if (align && align.some((a) => a)) out.align = [...align];
      return out;
    }
    case nodes.callout:
      return { type: "callout", kind: node.attrs.kind as string, blocks: childBlocks(node) };
    case nodes.details:
      return { type: "details", summary: node.firstChild ? textOf(node.firstChild) : "", blocks: childBlocks(node, true) };
    case nodes.fragment:
      return { type: "fragment", name: node.attrs.name as string };
    case nodes.list: {
      const items: ItemJson[] = [];
      let listKind = node.attrs.ordered as boolean;
      node.forEach((item, _o, i) => {
        const kind = item.attrs.ordered as boolean;
        if (i === 0) listKind = kind;
        const out: ItemJson = { text: item.firstChild ? textOf(item.firstChild) : "", level: item.attrs.level === 1 ? 1 : 0 };
        if (kind !== listKind) out.ordered = kind;
        const blocks = childBlocks(item, true);
        if (blocks.length) out.blocks = blocks;
        items.push(out);
      });
      return { type: "list", ordered: listKind, items };
    }
    default:
      return { type: "raw", text: node.textContent };
  }
}

// Nodes never change, so a top-level block converted once stands for its
// node until an edit replaces the node: a save after typing converts only
// the blocks that the typing touched. Callers must not change what they get.
const blockMemo = new WeakMap<PMNode, BlockJson>();

export function blocksFromDoc(doc: PMNode): BlockJson[] {
  const out: BlockJson[] = [];
  doc.forEach((child) => {
    if (isEmptyParagraph(child)) return;
    let block = blockMemo.get(child);
    if (!block) {
      block = nodeToBlock(child);
      blockMemo.set(child, block);
    }
    out.push(block);
  });
  return out;
}
