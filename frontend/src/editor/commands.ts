// Editing commands over the page model's own shapes: flat list items with a
// level, tables whose rows may hold different numbers of cells, callouts and
// figures as whole blocks.
import { Fragment, type Node as PMNode, type NodeType, type ResolvedPos } from "prosemirror-model";
import { type Command, type EditorState, NodeSelection, Selection, TextSelection, type Transaction } from "prosemirror-state";
import { nodes } from "./schema";

// ---------------------------------------------------------------- lists

interface ItemAt {
  depth: number; // depth of the list_item
  item: PMNode;
  list: PMNode;
  listPos: number;
  index: number; // the item's index in its list
  inText: boolean; // the cursor is in the item's own text
}

export function itemAt($pos: ResolvedPos): ItemAt | null {
  for (let d = $pos.depth; d > 0; d--) {
    if ($pos.node(d).type === nodes.list_item) {
      return {
        depth: d,
        item: $pos.node(d),
        list: $pos.node(d - 1),
        listPos: $pos.before(d - 1),
        index: $pos.index(d - 1),
        inText: d === $pos.depth - 1 && $pos.index(d) === 0,
      };
    }
  }
  return null;
}

function setItemLevel(state: EditorState, at: ItemAt, level: number, dispatch?: (tr: Transaction) => void): boolean {
  if (at.item.attrs.level === level) return false;
  if (dispatch) {
    const pos = state.selection.$from.before(at.depth);
    dispatch(state.tr.setNodeMarkup(pos, undefined, { ...at.item.attrs, level }).scrollIntoView());
  }
  return true;
}

// Every item the selection touches, as positions of list_item nodes.
function selectedItems(state: EditorState): number[] {
  const { from, to } = state.selection;
  const found: number[] = [];
  state.doc.nodesBetween(from, to, (node, pos) => {
    if (node.type === nodes.list_item) {
      found.push(pos);
      return false;
    }
    return true;
  });
  return found;
}

export const indentItem: Command = (state, dispatch) => {
  const at = itemAt(state.selection.$from);
  if (!at) return false;
  const items = selectedItems(state);
  const tr = state.tr;
  let changed = false;
  for (const pos of items) {
    const node = tr.doc.nodeAt(pos);
    const $p = tr.doc.resolve(pos);
    // The first item of a list has no item to nest under.
    if (!node || node.attrs.level === 1 || $p.index() === 0) continue;
    tr.setNodeMarkup(pos, undefined, { ...node.attrs, level: 1 });
    changed = true;
  }
  if (!changed) return true; // Tab stays in the list rather than leaving the editor
  dispatch?.(tr.scrollIntoView());
  return true;
};

export const outdentItem: Command = (state, dispatch) => {
  const at = itemAt(state.selection.$from);
  if (!at) return false;
  const items = selectedItems(state);
  const tr = state.tr;
  let changed = false;
  for (const pos of items) {
    const node = tr.doc.nodeAt(pos);
    if (!node || node.attrs.level !== 1) continue;
    tr.setNodeMarkup(pos, undefined, { ...node.attrs, level: 0 });
    changed = true;
  }
  if (changed) {
    dispatch?.(tr.scrollIntoView());
    return true;
  }
  return liftItem(state, dispatch);
};

// Takes the item under the cursor out of its list: its text and blocks
// become blocks of their own between what remains of the list before and
// after it.
export const liftItem: Command = (state, dispatch) => {
  const at = itemAt(state.selection.$from);
  if (!at) return false;
  if (dispatch) {
    const before: PMNode[] = [];
    const after: PMNode[] = [];
    at.list.forEach((child, _o, i) => {
      if (i < at.index) before.push(child);
      else if (i > at.index) after.push(child);
    });
    const parts: PMNode[] = [];
    if (before.length) parts.push(at.list.copy(Fragment.fromArray(before)));
    const liftedStart = at.listPos + (before.length ? parts[0].nodeSize : 0);
    at.item.forEach((child) => parts.push(child));
    if (after.length) {
      // A list cannot begin with a nested item.
      const first = after[0].attrs.level === 1 ? after[0].type.create({ ...after[0].attrs, level: 0 }, after[0].content) : after[0];
      parts.push(at.list.copy(Fragment.fromArray([first, ...after.slice(1)])));
    }
    const tr = state.tr.replaceWith(at.listPos, at.listPos + at.list.nodeSize, parts);
    const offset = state.selection.$from.pos - state.selection.$from.start(at.depth + 1);
    tr.setSelection(TextSelection.create(tr.doc, liftedStart + 1 + offset));
    dispatch(tr.scrollIntoView());
  }
  return true;
};

export const splitItem: Command = (state, dispatch) => {
  const { $from, empty } = state.selection;
  const at = itemAt($from);
  if (!at || !at.inText || !(state.selection instanceof TextSelection)) return false;
  if (empty && $from.parent.content.size === 0) {
    return at.item.attrs.level === 1 ? setItemLevel(state, at, 0, dispatch) : liftItem(state, dispatch);
  }
  if (dispatch) {
    const tr = state.tr;
    if (!empty) tr.deleteSelection();
    tr.split(tr.selection.from, 2, [
      { type: nodes.list_item, attrs: { level: at.item.attrs.level, ordered: at.item.attrs.ordered } },
      { type: nodes.paragraph },
    ]);
    dispatch(tr.scrollIntoView());
  }
  return true;
};

// Enter on an empty line of a block that belongs to an item (the last line
// of its code, an empty paragraph under its text) leaves the block for the
// next step: a new item after this one, of its level and kind. Inside the
// block's own nesting (a callout in the item) the usual Enter applies.
export const leaveItemBlock: Command = (state, dispatch) => {
  const { $from, empty } = state.selection;
  if (!empty || $from.depth < 2) return false;
  const item = $from.node($from.depth - 1);
  if (item.type !== nodes.list_item || $from.index($from.depth - 1) === 0) return false;
  const block = $from.parent;
  const text = block.textContent;
  let cut: [number, number] | null;
  if (block.type === nodes.code_block) {
    if ($from.parentOffset !== block.content.size || !(text === "" || text.endsWith("\n"))) return false;
    cut = text === "" ? null : [$from.pos - 1, $from.pos];
  } else if (block.type === nodes.paragraph && block.content.size === 0) {
    cut = [$from.before(), $from.after()];
  } else {
    return false;
  }
  if (dispatch) {
    const tr = state.tr;
    const itemEnd = $from.after($from.depth - 1);
    const next = nodes.list_item.create({ level: item.attrs.level, ordered: item.attrs.ordered }, nodes.paragraph.create());
    tr.insert(itemEnd, next);
    if (cut) tr.delete(cut[0], cut[1]);
    const at = tr.mapping.map(itemEnd, 1) - next.nodeSize;
    tr.setSelection(TextSelection.create(tr.doc, at + 2));
    dispatch(tr.scrollIntoView());
  }
  return true;
};

// Backspace at the very start of an item's text: a nested item moves out one
// level, a top-level item leaves the list.
export const backspaceItem: Command = (state, dispatch) => {
  const { $from, empty } = state.selection;
  if (!empty || $from.parentOffset !== 0) return false;
  const at = itemAt($from);
  if (!at || !at.inText) return false;
  return at.item.attrs.level === 1 ? setItemLevel(state, at, 0, dispatch) : liftItem(state, dispatch);
};

// Makes the text blocks of the selection a list of the given kind, or,
// inside a list, switches the kind of the selected items.
export function toggleList(ordered: boolean): Command {
  return (state, dispatch) => {
    const at = itemAt(state.selection.$from);
    if (at) {
      const items = selectedItems(state);
      const allSame = items.every((pos) => state.doc.nodeAt(pos)?.attrs.ordered === ordered);
      if (allSame) return liftItem(state, dispatch);
      if (dispatch) {
        const tr = state.tr;
        for (const pos of items) {
          const node = tr.doc.nodeAt(pos);
          if (node) tr.setNodeMarkup(pos, undefined, { ...node.attrs, ordered });
        }
        dispatch(tr);
      }
      return true;
    }
    const { $from } = state.selection;
    const block = $from.parent;
    if (block.type !== nodes.paragraph && block.type !== nodes.heading) return false;
    if (dispatch) {
      const pos = $from.before();
      const para = nodes.paragraph.create(null, block.content);
      const list = nodes.list.create({ ordered }, nodes.list_item.create({ level: 0, ordered }, para));
      const tr = state.tr.replaceWith(pos, pos + block.nodeSize, list);
      tr.setSelection(TextSelection.create(tr.doc, pos + 3 + $from.parentOffset));
      dispatch(tr.scrollIntoView());
    }
    return true;
  };
}

// ---------------------------------------------------------------- blocks

// Replaces the text block under the cursor with a block of another kind,
// carrying its text where the new kind holds text.
export function setTextBlock(type: NodeType, attrs: Record<string, unknown> = {}): Command {
  return (state, dispatch) => {
    const { $from } = state.selection;
    const block = $from.parent;
    if (!block.isTextblock) return false;
    if (block.type === type && Object.entries(attrs).every(([k, v]) => block.attrs[k] === v)) return false;
    if (block.type === nodes.header_cell || block.type === nodes.table_cell) return false;
    if (dispatch) {
      const tr = state.tr;
      const pos = $from.before();
      if (type.spec.code) {
        tr.replaceWith(pos, pos + block.nodeSize, type.create(attrs, block.textContent ? [state.schema.text(block.textContent)] : []));
      } else if (block.type.spec.code) {
        tr.replaceWith(pos, pos + block.nodeSize, type.create(attrs, block.textContent ? [state.schema.text(block.textContent)] : []));
      } else {
        tr.setBlockType(pos, pos + block.nodeSize, type, attrs);
      }
      tr.setSelection(TextSelection.create(tr.doc, Math.min(pos + 1 + $from.parentOffset, pos + tr.doc.nodeAt(pos)!.nodeSize - 1)));
      dispatch(tr.scrollIntoView());
    }
    return true;
  };
}

// A step that the writer has only just begun (Enter after the step before,
// nothing typed yet) is where a command or a picture for that step before
// is asked for: the empty item gives way and the block goes to the end of
// the previous item, so that the steps keep their numbers. Answers where
// the block went in `tr`, or null when the cursor is not in such an item.
export function underPreviousStep(tr: Transaction, $pos: ResolvedPos): number | null {
  const at = itemAt($pos);
  if (!at || !at.inText || at.index === 0 || at.item.childCount !== 1 || $pos.parent.content.size !== 0) return null;
  const itemPos = $pos.before(at.depth);
  tr.delete(itemPos, itemPos + at.item.nodeSize);
  return itemPos - 1;
}

// Puts a block after the top-level-ish block that holds the cursor (an
// empty paragraph is replaced instead) and moves the cursor into it. In a
// list item the block becomes one of the item's blocks.
export function insertBlock(node: PMNode, state: EditorState): Transaction {
  const { $from } = state.selection;
  const tr = state.tr;
  if (state.selection instanceof NodeSelection) {
    const pos = state.selection.to;
    tr.insert(pos, node);
    return placeCursorIn(tr, pos);
  }
  const under = underPreviousStep(tr, $from);
  if (under !== null) {
    tr.insert(under, node);
    return placeCursorIn(tr, under);
  }
  let d = $from.depth;
  while (d > 0 && !$from.node(d).type.isInGroup("block")) d--;
  const block = $from.node(d);
  if (d > 0 && block.type === nodes.paragraph && block.content.size === 0 && !isItemText($from, d)) {
    const pos = $from.before(d);
    tr.replaceWith(pos, pos + block.nodeSize, node);
    return placeCursorIn(tr, pos);
  }
  // Inside a table cell the block goes after the table.
  while (d > 0 && !$from.node(d - 1).type.validContent(Fragment.from(node)) && !canHold($from.node(d - 1), node)) d--;
  const pos = d > 0 ? $from.after(d) : $from.pos;
  tr.insert(pos, node);
  return placeCursorIn(tr, pos);
}

// Every position after an item's text takes any block.
function canHold(parent: PMNode, node: PMNode): boolean {
  return (
    parent.type.contentMatch.matchType(node.type) !== null ||
    parent.type === nodes.doc ||
    parent.type === nodes.callout ||
    parent.type === nodes.list_item
  );
}

function isItemText($pos: ResolvedPos, d: number): boolean {
  return d > 1 && $pos.node(d - 1).type === nodes.list_item && $pos.index(d - 1) === 0;
}

export function placeCursorIn(tr: Transaction, pos: number): Transaction {
  const node = tr.doc.nodeAt(pos);
  if (!node) return tr;
  if (node.isAtom) return tr.setSelection(NodeSelection.create(tr.doc, pos));
  const sel = Selection.findFrom(tr.doc.resolve(pos + 1), 1, true);
  if (sel && sel.from < pos + node.nodeSize) tr.setSelection(sel);
  return tr;
}

// Moves the top-level block under the cursor one place up or down.
export function moveBlock(dir: -1 | 1): Command {
  return (state, dispatch) => {
    const { $from } = state.selection;
    const sel = state.selection;
    const depth = sel instanceof NodeSelection && $from.depth === 0 ? 0 : 1;
    const index = depth === 0 ? $from.index(0) : $from.index(0);
    const doc = state.doc;
    const target = index + dir;
    if (target < 0 || target >= doc.childCount) return false;
    if (dispatch) {
      let pos = 0;
      for (let i = 0; i < index; i++) pos += doc.child(i).nodeSize;
      const node = doc.child(index);
      const other = doc.child(target);
      const tr = state.tr;
      const offset = sel.from - pos;
      if (dir < 0) {
        const otherPos = pos - other.nodeSize;
        tr.delete(pos, pos + node.nodeSize).insert(otherPos, node);
        tr.setSelection(shifted(sel, tr, otherPos + offset, node, otherPos));
      } else {
        tr.delete(pos, pos + node.nodeSize);
        const at = pos + other.nodeSize;
        tr.insert(at, node);
        tr.setSelection(shifted(sel, tr, at + offset, node, at));
      }
      dispatch(tr.scrollIntoView());
    }
    return true;
  };
}

function shifted(sel: Selection, tr: Transaction, head: number, node: PMNode, start: number): Selection {
  if (sel instanceof NodeSelection) return NodeSelection.create(tr.doc, start);
  const inside = Math.max(start + 1, Math.min(head, start + node.nodeSize - 1));
  return Selection.near(tr.doc.resolve(inside));
}

// ---------------------------------------------------------------- tables

export interface CellAt {
  tablePos: number;
  table: PMNode;
  row: number; // 0 is the head
  col: number;
}

export function cellAt($pos: ResolvedPos): CellAt | null {
  for (let d = $pos.depth; d > 2; d--) {
    const t = $pos.node(d).type;
    if (t === nodes.header_cell || t === nodes.table_cell) {
      return { tablePos: $pos.before(d - 2), table: $pos.node(d - 2), row: $pos.index(d - 2), col: $pos.index(d - 1) };
    }
  }
  return null;
}

export function tableAt(state: EditorState): { pos: number; node: PMNode } | null {
  const sel = state.selection;
  if (sel instanceof NodeSelection && sel.node.type === nodes.table) return { pos: sel.from, node: sel.node };
  const c = cellAt(sel.$from);
  return c ? { pos: c.tablePos, node: c.table } : null;
}

function rowsOf(table: PMNode): PMNode[][] {
  const rows: PMNode[][] = [];
  table.forEach((row) => {
    const cells: PMNode[] = [];
    row.forEach((c) => cells.push(c));
    rows.push(cells);
  });
  return rows;
}

export function columnCount(table: PMNode): number {
  let n = 0;
  table.forEach((row) => (n = Math.max(n, row.childCount)));
  return n;
}

// Every row the editor writes has as many cells as the head: short rows are
// filled with empty cells, and a row longer than the head widens the head,
// so that nothing typed is dropped.
function buildTable(rows: PMNode[][], align: string[] | null): PMNode {
  const width = Math.max(1, ...rows.map((r) => r.length));
  rows = rows.map((r) => (r.length < width ? [...r, ...emptyCells(width - r.length)] : r));
  const [head, ...body] = rows;
  const headCells = head.map((c) => (c.type === nodes.header_cell ? c : nodes.header_cell.create(c.attrs, c.content)));
  return nodes.table.create({ align: align && align.some((a) => a) ? align : null }, [
    nodes.table_head.create(null, headCells),
    ...body.map((r) =>
      nodes.table_row.create(null, r.map((c) => (c.type === nodes.table_cell ? c : nodes.table_cell.create(c.attrs, c.content)))),
    ),
  ]);
}

function cellStart(table: PMNode, tablePos: number, row: number, col: number): number {
  let pos = tablePos + 1;
  for (let r = 0; r < row; r++) pos += table.child(r).nodeSize;
  const rowNode = table.child(Math.min(row, table.childCount - 1));
  pos += 1;
  const c = Math.min(col, rowNode.childCount - 1);
  for (let i = 0; i < c; i++) pos += rowNode.child(i).nodeSize;
  return c < 0 ? pos - 1 : pos + 1;
}

function replaceTable(state: EditorState, at: CellAt, rows: PMNode[][], align: string[] | null, row: number, col: number): Transaction {
  const table = buildTable(rows, align);
  const tr = state.tr.replaceWith(at.tablePos, at.tablePos + at.table.nodeSize, table);
  const r = Math.max(0, Math.min(row, table.childCount - 1));
  const pos = cellStart(table, at.tablePos, r, Math.max(0, col));
  tr.setSelection(Selection.near(tr.doc.resolve(Math.min(pos, at.tablePos + table.nodeSize - 1))));
  return tr.scrollIntoView();
}

function emptyCells(n: number): PMNode[] {
  return Array.from({ length: n }, () => nodes.table_cell.create());
}

export function addRow(after: boolean): Command {
  return (state, dispatch) => {
    const at = cellAt(state.selection.$from);
    if (!at) return false;
    // Nothing goes above the head: a row "above" the head goes below it.
    const index = after || at.row === 0 ? at.row + 1 : at.row;
    if (dispatch) {
      const rows = rowsOf(at.table);
      rows.splice(index, 0, emptyCells(Math.max(1, columnCount(at.table))));
      dispatch(replaceTable(state, at, rows, at.table.attrs.align as string[] | null, index, at.col));
    }
    return true;
  };
}

export const deleteRow: Command = (state, dispatch) => {
  const at = cellAt(state.selection.$from);
  if (!at) return false;
  if (at.table.childCount === 1) return deleteTable(state, dispatch);
  if (dispatch) {
    const rows = rowsOf(at.table);
    // Deleting the head makes the first row the head.
    rows.splice(at.row, 1);
    dispatch(replaceTable(state, at, rows, at.table.attrs.align as string[] | null, Math.min(at.row, rows.length - 1), at.col));
  }
  return true;
};

export function addColumn(after: boolean): Command {
  return (state, dispatch) => {
    const at = cellAt(state.selection.$from);
    if (!at) return false;
    const index = after ? at.col + 1 : at.col;
    if (dispatch) {
      const rows = rowsOf(at.table).map((cells) => {
        const out = [...cells];
        out.splice(Math.min(index, out.length), 0, nodes.table_cell.create());
        return out;
      });
      let align = at.table.attrs.align as string[] | null;
      if (align && index <= align.length) align = [...align.slice(0, index), "", ...align.slice(index)];
      dispatch(replaceTable(state, at, rows, align, at.row, index));
    }
    return true;
  };
}

export const deleteColumn: Command = (state, dispatch) => {
  const at = cellAt(state.selection.$from);
  if (!at) return false;
  if (columnCount(at.table) <= 1) return deleteTable(state, dispatch);
  if (dispatch) {
    const rows = rowsOf(at.table).map((cells) => cells.filter((_c, i) => i !== at.col));
    let align = at.table.attrs.align as string[] | null;
    if (align && at.col < align.length) align = align.filter((_a, i) => i !== at.col);
    dispatch(replaceTable(state, at, rows, align, at.row, Math.max(0, at.col - 1)));
  }
  return true;
};

export function alignColumn(value: "" | "left" | "center" | "right"): Command {
  return (state, dispatch) => {
    const at = cellAt(state.selection.$from);
    if (!at) return false;
    if (dispatch) {
      const align = [...((at.table.attrs.align as string[] | null) ?? [])];
      while (align.length <= at.col) align.push("");
      align[at.col] = value;
      const tr = state.tr.setNodeMarkup(at.tablePos, undefined, { align: align.some((a) => a) ? align : null });
      dispatch(tr);
    }
    return true;
  };
}

export const deleteTable: Command = (state, dispatch) => {
  const t = tableAt(state);
  if (!t) return false;
  if (dispatch) {
    const tr = state.tr.delete(t.pos, t.pos + t.node.nodeSize);
    if (tr.doc.childCount === 0) tr.insert(0, nodes.paragraph.create());
    tr.setSelection(Selection.near(tr.doc.resolve(Math.min(t.pos, tr.doc.content.size))));
    dispatch(tr.scrollIntoView());
  }
  return true;
};

// Tab and Shift-Tab walk the cells; Tab in the last cell adds a row.
export function goToCell(dir: 1 | -1): Command {
  return (state, dispatch) => {
    const at = cellAt(state.selection.$from);
    if (!at) return false;
    let { row, col } = at;
    col += dir;
    const rows = rowsOf(at.table);
    if (col >= rows[row].length) {
      row++;
      col = 0;
    } else if (col < 0) {
      row--;
      if (row < 0) return true;
      col = rows[row].length - 1;
    }
    if (row >= rows.length) return addRow(true)(state, dispatch);
    if (dispatch) {
      const start = cellStart(at.table, at.tablePos, row, col);
      const cell = state.doc.nodeAt(start - 1);
      const end = cell ? start + cell.content.size : start;
      dispatch(state.tr.setSelection(TextSelection.create(state.doc, start, end)).scrollIntoView());
    }
    return true;
  };
}

// Enter in a cell goes down a row (cells hold a single line of text).
export const cellDown: Command = (state, dispatch) => {
  const at = cellAt(state.selection.$from);
  if (!at) return false;
  if (at.row + 1 >= at.table.childCount) {
    if (!dispatch) return true;
    const rows = rowsOf(at.table);
    rows.push(emptyCells(Math.max(1, columnCount(at.table))));
    dispatch(replaceTable(state, at, rows, at.table.attrs.align as string[] | null, rows.length - 1, at.col));
    return true;
  }
  if (dispatch) {
    const start = cellStart(at.table, at.tablePos, at.row + 1, at.col);
    dispatch(state.tr.setSelection(Selection.near(state.doc.resolve(start))).scrollIntoView());
  }
  return true;
};

// Out of the table to the block after it, made a paragraph when there is
// none or it holds no text (↓ in the last row, Ctrl+Enter, Escape). Before,
// the cursor could end up between the cells of the last row, and what was
// typed there became a cell of that row alone.
export function leaveTable(onlyFromLastRow: boolean): Command {
  return (state, dispatch) => {
    const at = cellAt(state.selection.$from);
    if (!at || (onlyFromLastRow && at.row !== at.table.childCount - 1)) return false;
    if (dispatch) {
      const after = at.tablePos + at.table.nodeSize;
      const next = state.doc.resolve(after).nodeAfter;
      const tr = state.tr;
      if (!next || !next.isTextblock) tr.insert(after, nodes.paragraph.create());
      tr.setSelection(TextSelection.create(tr.doc, after + 1));
      dispatch(tr.scrollIntoView());
    }
    return true;
  };
}

export function newTable(cols = 3, bodyRows = 2): PMNode {
  const rows: PMNode[][] = [Array.from({ length: cols }, () => nodes.header_cell.create())];
  for (let i = 0; i < bodyRows; i++) rows.push(emptyCells(cols));
  return buildTable(rows, null);
}
