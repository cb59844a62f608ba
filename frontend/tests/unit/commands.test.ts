// Editing commands judged by the page model they leave behind: what the
// writer does with lists, tables and blocks must give blocks the server
// accepts and the page file can hold.
import { describe, expect, it } from "vitest";
import { EditorState, TextSelection, type Command } from "prosemirror-state";
import { blocksFromDoc, docFromBlocks } from "../../src/editor/model";
import {
  addColumn,
  addRow,
  alignColumn,
  deleteColumn,
  deleteRow,
  goToCell,
  indentItem,
  moveBlock,
  outdentItem,
  splitItem,
  backspaceItem,
  toggleList,
  insertBlock,
  leaveTable,
  newTable,
} from "../../src/editor/commands";
import { baseKeymap, chainCommands } from "prosemirror-commands";
import { enterKey } from "../../src/editor/keys";
import { matchChoices } from "../../src/editor/menu";
import { nodes } from "../../src/editor/schema";
import { figurePoint } from "../../src/editor/upload";
import type { BlockJson } from "../../src/editor/contract";

// A state whose cursor stands right after `mark` (the first occurrence) in
// the page's text; `|` in `mark` places it inside the marked text instead.
function stateAt(blocks: BlockJson[], mark: string): EditorState {
  const doc = docFromBlocks(blocks);
  const [before, after] = mark.split("|");
  const needle = before + (after ?? "");
  let pos = -1;
  doc.descendants((node, p) => {
    if (pos >= 0) return false;
    if (node.isText && node.text!.includes(needle)) pos = p + node.text!.indexOf(needle) + before.length;
    return true;
  });
  if (pos < 0) throw new Error(`no ${mark} in the page`);
  return EditorState.create({ doc, selection: TextSelection.create(doc, pos) });
}

function run(state: EditorState, ...commands: Command[]): { blocks: BlockJson[]; state: EditorState } {
  for (const cmd of commands) {
    let next = state;
    const ok = cmd(state, (tr) => (next = state.apply(tr)));
    if (!ok) throw new Error("command refused");
    state = next;
  }
  return { blocks: blocksFromDoc(state.doc), state };
}

const list = (ordered: boolean, ...items: Record<string, unknown>[]): BlockJson => ({ type: "list", ordered, items });

describe("lists", () => {
  const page = [list(false, { text: "один", level: 0 }, { text: "два", level: 0 }), { type: "paragraph", text: "после" }];

  it.each<[string, string, Command[], BlockJson[]]>([
    [
      "Enter in an item's text makes the next item of the same level and kind",
      "од|ин",
      [splitItem],
      [list(false, { text: "од", level: 0 }, { text: "ин", level: 0 }, { text: "два", level: 0 }), page[1]],
    ],
    ["Tab nests an item under the one before it", "два", [indentItem], [list(false, { text: "один", level: 0 }, { text: "два", level: 1 }), page[1]]],
    ["Tab on the first item leaves it where it is", "один", [indentItem], page],
    ["Shift+Tab on a nested item brings it back", "два", [indentItem, outdentItem], page],
    [
      "Shift+Tab on a top-level item takes it out of the list",
      "один",
      [outdentItem],
      [{ type: "paragraph", text: "один" }, list(false, { text: "два", level: 0 }), page[1]],
    ],
    [
      "Backspace at the start of the last item turns it into a paragraph after the list",
      "|два",
      [backspaceItem],
      [list(false, { text: "один", level: 0 }), { type: "paragraph", text: "два" }, page[1]],
    ],
    [
      "a numbered kind for one item is recorded on that item only",
      "два",
      [toggleList(true)],
      [list(false, { text: "один", level: 0 }, { text: "два", level: 0, ordered: true }), page[1]],
    ],
    [
      "a paragraph becomes a numbered list",
      "после",
      [toggleList(true)],
      [page[0], list(true, { text: "после", level: 0 })],
    ],
  ])("%s", (_name, at, commands, expected) => {
    expect(run(stateAt(page, at), ...commands).blocks).toEqual(expected);
  });

  it("Enter on an empty item ends the list: nested goes up first, then out", () => {
    let { state } = run(stateAt(page, "два"), splitItem);
    // The new empty item, nested, then brought up, then out of the list.
    ({ state } = run(state, indentItem));
    expect(blocksFromDoc(state.doc)[0]).toEqual(list(false, { text: "один", level: 0 }, { text: "два", level: 0 }, { text: "", level: 1 }));
    ({ state } = run(state, splitItem));
    expect(blocksFromDoc(state.doc)[0]).toEqual(list(false, { text: "один", level: 0 }, { text: "два", level: 0 }, { text: "", level: 0 }));
    const { blocks } = run(state, splitItem);
    // The empty paragraph left behind holds no text and is not part of the page.
    expect(blocks).toEqual(page);
  });

  it("keeps an item's own blocks with it when the item is split at its end", () => {
    const withBlocks = [list(false, { text: "шаг", level: 0, blocks: [{ type: "figure", images: [{ src: "img/a.png", alt: "" }] }] })];
    const { blocks } = run(stateAt(withBlocks, "шаг"), splitItem);
    expect(blocks).toEqual([
      list(false, { text: "шаг", level: 0 }, { text: "", level: 0, blocks: [{ type: "figure", images: [{ src: "img/a.png", alt: "" }] }] }),
    ]);
  });
});

describe("steps that hold commands", () => {
  const type = (text: string): Command => (state, dispatch) => {
    dispatch?.(state.tr.insertText(text));
    return true;
  };
  const code = (text: string, lang = "sh"): BlockJson => ({ type: "code", lang, text });
  const steps = [list(true, { text: "Установите пакет", level: 0 }, { text: "Запустите", level: 0 })];

  it("``` and Enter in a new step puts the code under the step before; Enter on its empty last line makes the next step", () => {
    let { state } = run(stateAt(steps, "Установите пакет"), enterKey, type("```sh"), enterKey, type("apt install планер"), enterKey, enterKey);
    ({ state } = run(state, type("Настройте")));
    expect(blocksFromDoc(state.doc)).toEqual([
      list(
        true,
        { text: "Установите пакет", level: 0, blocks: [code("apt install планер")] },
        { text: "Настройте", level: 0 },
        { text: "Запустите", level: 0 },
      ),
    ]);
  });

  it("keeps the empty lines inside the code that are not its last", () => {
    const { blocks } = run(stateAt(steps, "Установите пакет"), enterKey, type("```"), enterKey, type("a"), enterKey, type("b"), enterKey);
    expect((blocks[0].items as { blocks?: BlockJson[] }[])[0].blocks).toEqual([code("a\nb\n", "")]);
  });

  it("a block chosen in a step's text goes under that step; in an empty first step it stays in it", () => {
    const callout = nodes.callout.create({ kind: "note" }, nodes.paragraph.create(null, nodes.paragraph.schema.text("sudo")));
    const insert = (node: typeof callout): Command => (s, d) => (d?.(insertBlock(node, s)), true);
    expect(run(stateAt(steps, "Установите"), insert(callout)).blocks).toEqual([
      list(
        true,
        { text: "Установите пакет", level: 0, blocks: [{ type: "callout", kind: "note", blocks: [{ type: "paragraph", text: "sudo" }] }] },
        { text: "Запустите", level: 0 },
      ),
    ]);
    const empty = EditorState.create({ doc: docFromBlocks([list(true, { text: "", level: 0 })]) });
    const inFirst = empty.apply(empty.tr.setSelection(TextSelection.create(empty.doc, 3)));
    expect(run(inFirst, insert(nodes.code_block.create())).blocks).toEqual([list(true, { text: "", level: 0, blocks: [code("", "")] })]);
  });

  it("Enter on an empty line under a step's text makes the next step, numbered on", () => {
    const page = [list(true, { text: "один", level: 0, blocks: [{ type: "paragraph", text: "пояснение" }] }, { text: "три", level: 0 })];
    const enter = chainCommands(enterKey, baseKeymap.Enter);
    let { state } = run(stateAt(page, "пояснение"), enter);
    expect(blocksFromDoc(state.doc)).toEqual(page);
    ({ state } = run(state, enter, type("два")));
    expect(blocksFromDoc(state.doc)).toEqual([
      list(true, { text: "один", level: 0, blocks: [{ type: "paragraph", text: "пояснение" }] }, { text: "два", level: 0 }, { text: "три", level: 0 }),
    ]);
  });
});

describe("tables", () => {
  // Rows of different lengths and an alignment shorter than the head, as
  // pages written by hand have them. A change to the table's shape leaves
  // every row as wide as the head.
  const table: BlockJson = { type: "table", head: ["h1", "h2", "h3"], rows: [["a1", "a2"], ["b1", "b2", "b3"]], align: ["", "center"] };

  it.each<[string, string, Command[], Record<string, unknown>]>([
    ["a row below the current one", "a1", [addRow(true)], { rows: [["a1", "a2", ""], ["", "", ""], ["b1", "b2", "b3"]] }],
    ["a row above the head goes under it", "h1", [addRow(false)], { rows: [["", "", ""], ["a1", "a2", ""], ["b1", "b2", "b3"]] }],
    ["deleting a row", "a2", [deleteRow], { rows: [["b1", "b2", "b3"]] }],
    ["deleting the head makes the first row the head, widened to its rows", "h2", [deleteRow], { head: ["a1", "a2", ""], rows: [["b1", "b2", "b3"]] }],
    [
      "a column to the right, in every row, alignment shifted",
      "h1",
      [addColumn(true)],
      { head: ["h1", "", "h2", "h3"], rows: [["a1", "", "a2", ""], ["b1", "", "b2", "b3"]], align: ["", "", "center"] },
    ],
    [
      "deleting a column drops its alignment",
      "h2",
      [deleteColumn],
      { head: ["h1", "h3"], rows: [["a1", ""], ["b1", "b3"]], align: undefined },
    ],
    ["aligning a column past the alignment's end", "b3", [alignColumn("right")], { align: ["", "center", "right"] }],
    ["removing the only alignment removes the list", "h2", [alignColumn("")], { align: undefined }],
  ])("%s", (_name, at, commands, change) => {
    const expected: Record<string, unknown> = { ...table, ...change };
    if (expected.align === undefined) delete expected.align;
    expect(run(stateAt([table], at), ...commands).blocks).toEqual([expected]);
  });

  it.each<[string, BlockJson[], string, boolean]>([
    ["↓ in the last row goes to a new paragraph under a table that ends the page", [table], "b2", true],
    ["Escape in the head goes to the text after the table", [table, { type: "paragraph", text: "после" }], "h1", false],
  ])("%s", (_name, page, at, lastRowOnly) => {
    const { state, blocks } = run(stateAt(page, at), leaveTable(lastRowOnly));
    expect(blocks[0]).toEqual(table);
    expect(state.selection.$from.parent.type).toBe(nodes.paragraph);
    expect(state.selection.$from.index(0)).toBe(1);
    expect(state.selection.$from.parent.textContent).toBe(page.length > 1 ? "после" : "");
  });

  it("↓ above the last row stays the browser's own move", () => {
    expect(leaveTable(true)(stateAt([table], "a1"))).toBe(false);
  });

  it("Tab walks the cells across rows of different lengths and adds a row at the end", () => {
    let { state } = run(stateAt([table], "a2"), goToCell(1));
    expect(state.selection.$from.parent.textContent).toBe("b1");
    ({ state } = run(state, goToCell(-1)));
    expect(state.selection.$from.parent.textContent).toBe("a2");
    const last = run(stateAt([table], "b3"), goToCell(1));
    expect((last.blocks[0].rows as string[][]).length).toBe(3);
  });

  it("a new table from the block menu has a head and two empty rows", () => {
    const state = stateAt([{ type: "paragraph", text: "текст" }], "текст");
    const next = state.apply(insertBlock(newTable(), state));
    expect(blocksFromDoc(next.doc)[1]).toEqual({ type: "table", head: ["", "", ""], rows: [["", "", ""], ["", "", ""]] });
  });
});

describe("blocks", () => {
  const page: BlockJson[] = [
    { type: "heading", level: 2, text: "Раздел" },
    { type: "paragraph", text: "первый" },
    { type: "code", lang: "sh", text: "ls" },
  ];

  it("Alt+↓ and Alt+↑ move the block under the cursor and keep the cursor in it", () => {
    const down = run(stateAt(page, "перв|ый"), moveBlock(1));
    expect(down.blocks.map((b) => b.type)).toEqual(["heading", "code", "paragraph"]);
    expect(down.state.selection.$from.parent.textContent).toBe("первый");
    const up = run(down.state, moveBlock(-1), moveBlock(-1));
    expect(up.blocks.map((b) => b.type)).toEqual(["paragraph", "heading", "code"]);
  });

  it.each([
    ["at the start of a paragraph: before it", "|второй", 1],
    ["in the middle of a sentence: after its block", "вто|рой", 2],
    ["in a list item's text: after the item's text, among its blocks", "пун|кт", 3],
  ])("a dropped picture lands %s", (_name, at, index) => {
    const blocks: BlockJson[] = [
      { type: "paragraph", text: "первый" },
      { type: "paragraph", text: "второй" },
      list(false, { text: "пункт", level: 0 }),
    ];
    const state = stateAt(blocks, at);
    const pos = figurePoint(state.doc, state.selection.from);
    const figure = state.schema.nodes.figure.create({ images: [{ src: "img/a.png", alt: "" }] });
    const out = blocksFromDoc(state.apply(state.tr.insert(pos, figure)).doc);
    if (index === 3) expect(out[2]).toEqual(list(false, { text: "пункт", level: 0, blocks: [{ type: "figure", images: [{ src: "img/a.png", alt: "" }] }] }));
    else expect(out[index].type).toBe("figure");
  });

  it.each([
    ["таб", "Таблица"],
    ["спис", "Маркированный список"],
    ["note", "Примечание"],
    ["h3", "Подзаголовок"],
  ])("the block menu finds %s", (query, title) => {
    expect(matchChoices(query)[0].title).toBe(title);
  });
});

describe("item markers", () => {
  // The numbers the canvas shows are the numbers the page file will hold:
  // every run of one kind at one level counts from 1, nested numbering
  // starts again under every top-level item.
  it("follow the page text's numbering, also after an edit", async () => {
    const { listNumbering } = await import("../../src/editor/numbering");
    const plugin = listNumbering();
    const items = [
      { text: "a", level: 0 },
      { text: "b", level: 0 },
      { text: "c", level: 1 },
      { text: "d", level: 1 },
      { text: "e", level: 0, ordered: false },
      { text: "f", level: 0 },
      { text: "g", level: 1 },
    ];
    const doc = docFromBlocks([list(true, ...items)]);
    let state = EditorState.create({ doc, plugins: [plugin] });
    const markers = (s: EditorState) =>
      (plugin.getState(s) as import("prosemirror-view").DecorationSet)
        .find()
        .map((d) => (d as unknown as { type: { attrs: Record<string, string> } }).type.attrs["data-marker"]);
    expect(markers(state)).toEqual(["1.", "2.", "1.", "2.", "•", "1.", "1."]);
    // "b" becomes bulleted: the run breaks and "f" still counts from 1.
    let pos = -1;
    state.doc.descendants((n, p) => {
      if (n.type.name === "list_item" && n.textContent === "b") pos = p;
    });
    state = state.apply(state.tr.setNodeMarkup(pos, undefined, { level: 0, ordered: false }));
    expect(markers(state)).toEqual(["1.", "•", "1.", "2.", "•", "1.", "1."]);
  });
});
