// The page model ↔ editor conversion: blocks taken from the real server for
// every example, fuzz-corpus and generated page come back unchanged, and
// text the writer edits is written in the page dialect so that it reads back
// as what the canvas showed.
import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { Node as PMNode } from "prosemirror-model";
import { EditorState } from "prosemirror-state";
import { blocksFromDoc, docFromBlocks, inlineContent, inlineSource } from "../../src/editor/model";
import { tokenizeInline, plainText, type Token } from "../../src/editor/inline";
import { marks, nodes, schema } from "../../src/editor/schema";
import type { BlockJson } from "../../src/editor/contract";

interface FixturePage {
  origin: "example" | "fuzz" | "generated";
  name: string;
  blocks: BlockJson[];
}

// Made by tests/unit/tools/make-pages-fixture.mjs from the program's own
// GET /api/page answers.
const pages: FixturePage[] = JSON.parse(
  readFileSync(fileURLToPath(new URL("./fixtures/pages.json", import.meta.url)), "utf8"),
);

const roundTrip = (blocks: BlockJson[]) => blocksFromDoc(docFromBlocks(blocks));

// Every inline text of a page: paragraphs, headings, item texts, cells.
function inlineTexts(blocks: BlockJson[], out: string[] = []): string[] {
  for (const b of blocks) {
    if (b.type === "paragraph" || b.type === "heading") out.push(b.text as string);
    if (b.type === "table") {
      out.push(...(b.head as string[]));
      for (const r of b.rows as string[][]) out.push(...r);
    }
    if (b.type === "callout") inlineTexts(b.blocks as BlockJson[], out);
    if (b.type === "list")
      for (const it of b.items as { text: string; blocks?: BlockJson[] }[]) {
        out.push(it.text);
        if (it.blocks) inlineTexts(it.blocks, out);
      }
  }
  return out;
}

describe("pages from the server", () => {
  it("covers every kind of page source", () => {
    const origins = new Set(pages.map((p) => p.origin));
    expect([...origins].sort()).toEqual(["example", "fuzz", "generated"]);
    const kinds = new Set<string>();
    const walk = (bs: BlockJson[]) =>
      bs.forEach((b) => {
        kinds.add(b.type as string);
        if (b.type === "callout") walk(b.blocks as BlockJson[]);
        if (b.type === "list") (b.items as { blocks?: BlockJson[] }[]).forEach((it) => it.blocks && walk(it.blocks));
      });
    pages.forEach((p) => walk(p.blocks));
    expect([...kinds].sort()).toEqual(["callout", "code", "figure", "heading", "list", "paragraph", "raw", "table"]);
  });

  it.each(pages.map((p) => [p.name, p] as const))("%s comes back unchanged", (_name, page) => {
    // Strict: the same fields in the same order, optional fields only when present.
    expect(JSON.stringify(roundTrip(page.blocks))).toBe(JSON.stringify(page.blocks));
  });

  // Without the source a text came with, the editor writes its content
  // afresh; that text must read back as the same content.
  it("writes every inline text of every page so that it reads back as the same content", () => {
    const failures: string[] = [];
    let count = 0;
    for (const page of pages)
      for (const text of inlineTexts(page.blocks)) {
        count++;
        const content = inlineContent(text);
        const again = inlineContent(inlineSource(content));
        if (!again.eq(content)) failures.push(`${page.name}: ${JSON.stringify(text)} → ${JSON.stringify(inlineSource(content))}`);
      }
    expect(count).toBeGreaterThan(500);
    expect(failures).toEqual([]);
  });
});

describe("collapsible blocks", () => {
  it.each([
    ["with inline markup in its summary and blocks of every depth", {
      type: "details",
      summary: "Как **узнать** версию",
      blocks: [
        { type: "paragraph", text: "Откройте `меню`." },
        { type: "callout", kind: "tip", blocks: [{ type: "details", summary: "", blocks: [{ type: "paragraph", text: "глубоко" }] }] },
        { type: "list", ordered: true, items: [{ text: "шаг", level: 0, blocks: [{ type: "details", summary: "ещё", blocks: [{ type: "code", lang: "", text: "ls" }] }] }] },
      ],
    }],
    ["empty", { type: "details", summary: "", blocks: [] }],
    ["inside a callout", { type: "callout", kind: "note", blocks: [{ type: "details", summary: "a", blocks: [{ type: "paragraph", text: "b" }] }] }],
    ["a fragment", { type: "fragment", name: "vhod-v-sistemu" }],
    ["a fragment under an item", { type: "list", ordered: false, items: [{ text: "шаг", level: 0, blocks: [{ type: "fragment", name: "shagi" }] }] }],
  ])("%s comes back unchanged", (_name, block) => {
    expect(JSON.stringify(roundTrip([block]))).toBe(JSON.stringify([block]));
  });

  it("reads a model without summary or blocks as an empty one", () => {
    expect(roundTrip([{ type: "details" }])).toEqual([{ type: "details", summary: "", blocks: [] }]);
  });

  it("edits the summary on the canvas as inline text", () => {
    const doc = docFromBlocks([{ type: "details", summary: "старое", blocks: [{ type: "paragraph", text: "x" }] }]);
    const summary = doc.firstChild!.firstChild!;
    expect(summary.type).toBe(nodes.details_summary);
    const state = EditorState.create({ doc });
    const tr = state.tr.addMark(2, 2 + summary.content.size, marks.strong.create());
    expect(blocksFromDoc(state.apply(tr).doc)[0]).toEqual({ type: "details", summary: "**старое**", blocks: [{ type: "paragraph", text: "x" }] });
  });
});

describe("inline reader", () => {
  const show = (tokens: Token[]): string =>
    tokens
      .map((t) => {
        switch (t.type) {
          case "text":
            return JSON.stringify(t.text);
          case "code":
            return `code(${JSON.stringify(t.text)})`;
          case "image":
            return `image(${JSON.stringify(t.alt)},${JSON.stringify(t.src)})`;
          case "link":
            return `link(${JSON.stringify(t.href)},${show(t.children)})`;
          case "var":
            return `var(${t.name}${t.form ? ":" + t.form : ""})`;
          default:
            return `${t.type}(${show(t.children)})`;
        }
      })
      .join(" ");

  it.each([
    ["2 * 3 * 4", '"2 * 3 * 4"'],
    ["file_name_here", '"file_name_here"'],
    ["a _word_ b", '"a " em("word") " b"'],
    ["**b**", 'strong("b")'],
    ["***x***", 'strong(em("x"))'],
    ["****", "strong()"],
    ["`**x**`", 'code("**x**")'],
    ["[a (b)](x(y))", 'link("x(y)","a (b)")'],
    ["[a] (x)", '"[a] (x)"'],
    ["[a](x", '"[a](x"'],
    ["![a\\]b\\\\c](img/p.png)", 'image("a]b\\\\c","img/p.png")'],
    ["\\*x*", '"\\\\" em("x")'],
    ["[a [b] c](x)", 'link("x","a [b] c")'],
    ["**[t](u)** and [**t**](u)", 'strong(link("u","t")) " and " link("u",strong("t"))'],
    ["слово_в_слове и _курсив_", '"слово_в_слове и " em("курсив")'],
    ["*a*b*", 'em("a") "b*"'],
  ])("%s", (src, expected) => {
    expect(show(tokenizeInline(src))).toBe(expected);
  });

  it("gives an empty plain text for a link holding only an image", () => {
    expect(plainText(tokenizeInline("[![x](img/a.png)](p.md)"))).toBe("");
  });
});

describe("text edited on the canvas", () => {
  const t = (text: string, ...ms: ReturnType<typeof marks.strong.create>[]) => schema.text(text, ms);
  const para = (...content: PMNode[]) => nodes.paragraph.create(null, content);
  const strong = marks.strong.create();
  const em = marks.em.create({ mark: "*" });
  const under = marks.em.create({ mark: "_" });
  const code = marks.code.create();
  const link = (href: string) => marks.link.create({ href });

  it.each([
    ["bold inside a word", para(t("пре"), t("жир", strong), t("ный")), "пре**жир**ный"],
    ["bold and italic over the same text", para(t("x", strong, em)), "***x***"],
    ["`_` after a letter falls back to `*`", para(t("слово"), t("курсив", under)), "слово*курсив*"],
    ["`_` where it reads keeps its spelling", para(t("a "), t("b", under)), "a _b_"],
    ["brackets in link text are escaped", para(t("a [1]", link("p.md"))), "[a \\[1\\]](p.md)"],
    ["a link around bold and plain text", para(t("a", link("x"), strong), t(" b", link("x"))), "[**a** b](x)"],
    ["bold around a whole link", para(t("a", link("x"), strong)), "**[a](x)**"],
    ["code inside bold", para(t("a ", strong), t("b", strong, code)), "**a `b`**"],
    ["bold starting inside code closes the code first", para(t("a", code), t("b", code, strong)), "`a`**`b`**"],
    [
      "image inside text",
      para(t("см. "), nodes.image.create({ src: "img/i.png", alt: "знак]" }), t(" выше")),
      "см. ![знак\\]](img/i.png) выше",
    ],
  ])("%s", (_name, node, expected) => {
    const src = inlineSource(node.content);
    expect(src).toBe(expected);
    // What is written reads back as what was written, whatever its spelling.
    expect(inlineSource(inlineContent(src))).toBe(src);
  });

  it("writes an edited text afresh and an untouched one as it came", () => {
    const blocks: BlockJson[] = [{ type: "paragraph", text: "_a_ and __b__" }];
    const doc = docFromBlocks(blocks);
    expect(blocksFromDoc(doc)).toEqual(blocks);
    const state = EditorState.create({ doc });
    const edited = state.apply(state.tr.insertText("!", doc.firstChild!.nodeSize - 1)).doc;
    // The content changed, so it is written afresh: `_` where it still reads.
    expect(blocksFromDoc(edited)).toEqual([{ type: "paragraph", text: "_a_ and __b__!" }]);
  });

  // Blocks converted once are reused while their node stands: an edit deep
  // inside one block must still show, and every other block stay as it was.
  const page: BlockJson[] = [
    { type: "paragraph", text: "a" },
    { type: "list", ordered: false, items: [{ text: "b", level: 0 }] },
    { type: "table", head: ["c"], rows: [["d"]] },
    { type: "callout", kind: "note", blocks: [{ type: "paragraph", text: "e" }] },
  ];
  it.each([
    [0, { type: "paragraph", text: "!a" }],
    [1, { type: "list", ordered: false, items: [{ text: "!b", level: 0 }] }],
    [2, { type: "table", head: ["!c"], rows: [["d"]] }],
    [3, { type: "callout", kind: "note", blocks: [{ type: "paragraph", text: "!e" }] }],
  ])("an edit inside block %i shows in the blocks read again", (index, expected) => {
    const doc = docFromBlocks(page);
    const before = blocksFromDoc(doc);
    let pos = 0;
    for (let i = 0; i < index; i++) pos += doc.child(i).nodeSize;
    let at = -1;
    doc.child(index).descendants((n, p) => {
      if (at < 0 && n.isText) at = pos + 1 + p;
      return at < 0;
    });
    const state = EditorState.create({ doc });
    const after = blocksFromDoc(state.apply(state.tr.insertText("!", at)).doc);
    expect(after).toEqual(page.map((b, i) => (i === index ? expected : b)));
    after.forEach((b, i) => i !== index && expect(b).toBe(before[i]));
  });
});

// Pages the server never sent but could: random models built from the
// characters that matter to the dialect.
describe("generated pages", () => {
  function rng(seed: number) {
    return () => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return seed / 0x7fffffff;
    };
  }
  const pieces = ["a", "б", " ", "*", "**", "_", "`", "[", "]", "(", ")", "!", "\\", "слово", "img/p.png", "x_y"];

  function text(r: () => number): string {
    let s = "";
    const n = Math.floor(r() * 12);
    for (let i = 0; i < n; i++) s += pieces[Math.floor(r() * pieces.length)];
    return s.trim();
  }

  function block(r: () => number, depth: number): BlockJson {
    const k = Math.floor(r() * (depth > 1 ? 5 : 8));
    switch (k) {
      case 0:
        return { type: "paragraph", text: text(r) || "x" };
      case 1:
        return { type: "heading", level: 2 + Math.floor(r() * 2), text: text(r) };
      case 2:
        return { type: "code", lang: r() < 0.5 ? "" : "js", text: r() < 0.2 ? "" : `${text(r)}\n\n  ${text(r)}` };
      case 3:
        return { type: "figure", images: [{ src: "img/a.png", alt: text(r) }, ...(r() < 0.3 ? [{ src: "img/b.png", alt: "" }] : [])] };
      case 4: {
        const cols = 1 + Math.floor(r() * 3);
        const row = () => Array.from({ length: Math.max(1, cols - Math.floor(r() * 2)) }, () => text(r));
        const out: BlockJson = { type: "table", head: row(), rows: Array.from({ length: Math.floor(r() * 3) }, row) };
        if (r() < 0.5) out.align = ["", "center", "right", "left"].slice(0, 1 + Math.floor(r() * 4));
        if (out.align && !(out.align as string[]).some((a) => a)) delete out.align;
        return out;
      }
      case 5:
        return { type: "callout", kind: ["note", "warning", "tip"][Math.floor(r() * 3)], blocks: blocks(r, depth + 1, 3) };
      case 6: {
        const ordered = r() < 0.5;
        const items = Array.from({ length: 1 + Math.floor(r() * 4) }, (_v, i) => {
          const it: Record<string, unknown> = { text: text(r), level: i > 0 && r() < 0.4 ? 1 : 0 };
          if (r() < 0.25) it.ordered = !ordered;
          if (r() < 0.25) it.blocks = blocks(r, depth + 1, 2);
          if (it.blocks && !(it.blocks as unknown[]).length) delete it.blocks;
          return it;
        });
        if (items[0].ordered !== undefined) delete items[0].ordered;
        return { type: "list", ordered, items };
      }
      default:
        return { type: "raw", text: "```\n" + text(r) };
    }
  }

  function blocks(r: () => number, depth: number, max: number): BlockJson[] {
    return Array.from({ length: Math.floor(r() * max) }, () => block(r, depth));
  }

  it("come back unchanged, 300 of them", () => {
    const r = rng(42);
    for (let i = 0; i < 300; i++) {
      const page = blocks(r, 0, 12);
      expect(JSON.stringify(roundTrip(page)), JSON.stringify(page)).toBe(JSON.stringify(page));
    }
  });
});

describe("variables on the canvas", () => {
  const t = (text: string, ...ms: ReturnType<typeof marks.strong.create>[]) => schema.text(text, ms);
  const v = (name: string, form = "", ...ms: ReturnType<typeof marks.strong.create>[]) => nodes.variable.create({ name, form }, null, ms);
  const para = (...content: PMNode[]) => nodes.paragraph.create(null, content);
  it.each([
    ["a chip", para(t("Версия "), v("версия")), "Версия {{версия}}"],
    ["a chip with a form, in bold", para(t("для "), v("продукт", "род", marks.strong.create())), "для **{{продукт:род}}**"],
    ["a chip in link text", para(t("о ", marks.link.create({ href: "p.md" })), v("x", "", marks.link.create({ href: "p.md" }))), "[о {{x}}](p.md)"],
    ["text that looks like a token", para(t("пишите {{x}} и \\{{y:род}}")), "пишите \\{{x}} и \\\\\\{{y:род}}"],
    ["a backslash right before a chip", para(t("C:\\"), v("x")), "C:\\\\{{x}}"],
    ["a token in code stays as typed", para(t("{{x}}", marks.code.create())), "`{{x}}`"],
    ["literal token text in link text", para(t("{{x}}", marks.link.create({ href: "p.md" }))), "[\\\\{{x}}](p.md)"],
  ])("%s", (_name, node, expected) => {
    const src = inlineSource(node.content);
    expect(src).toBe(expected);
    expect(inlineContent(src).eq(node.content)).toBe(true);
  });
});
