// Item markers of the flat lists, and the alignment of table columns. Numbers follow the page text's own rule:
// they count from 1 in every run of one kind at one level, and nested
// numbering starts again under every top-level item, so the canvas shows
// the numbers the saved page will have. Only lists that a change touched
// are counted again, which keeps typing on a long page cheap.
import type { Node as PMNode } from "prosemirror-model";
import { Plugin, PluginKey, type Transaction } from "prosemirror-state";
import { Decoration, DecorationSet } from "prosemirror-view";
import { nodes } from "./schema";

const key = new PluginKey<DecorationSet>("vk-numbering");

function listDecorations(list: PMNode, pos: number, out: Decoration[]): void {
  const count = [0, 0];
  const run: (boolean | null)[] = [null, null];
  let itemPos = pos + 1;
  list.forEach((item) => {
    const level = item.attrs.level === 1 ? 1 : 0;
    const ordered = item.attrs.ordered === true;
    if (level === 0) {
      count[1] = 0;
      run[1] = null;
    }
    if (run[level] !== ordered) {
      count[level] = 0;
      run[level] = ordered;
    }
    if (ordered) count[level]++;
    const marker = ordered ? `${count[level]}.` : level === 0 ? "•" : "◦";
    out.push(Decoration.node(itemPos, itemPos + item.nodeSize, { "data-marker": marker }));
    // Lists inside an item's blocks count on their own.
    item.forEach((child, offset) => collect(child, itemPos + 1 + offset, out));
    itemPos += item.nodeSize;
  });
}

// Cells of an aligned column carry its alignment; the column's alignment is
// a property of the table, not of the cells.
function tableDecorations(table: PMNode, pos: number, out: Decoration[]): void {
  const align = table.attrs.align as string[] | null;
  if (!align) return;
  let rowPos = pos + 1;
  table.forEach((row) => {
    let cellPos = rowPos + 1;
    row.forEach((cell, _o, i) => {
      if (align[i]) out.push(Decoration.node(cellPos, cellPos + cell.nodeSize, { "data-align": align[i] }));
      cellPos += cell.nodeSize;
    });
    rowPos += row.nodeSize;
  });
}

function collect(node: PMNode, pos: number, out: Decoration[]): void {
  if (node.type === nodes.list) listDecorations(node, pos, out);
  else if (node.type === nodes.table) tableDecorations(node, pos, out);
  else if (node.type === nodes.callout || node.type === nodes.details) node.forEach((child, offset) => collect(child, pos + 1 + offset, out));
}

function all(doc: PMNode): DecorationSet {
  const out: Decoration[] = [];
  doc.forEach((child, offset) => collect(child, offset, out));
  return DecorationSet.create(doc, out);
}

// Ranges of the new document that the transaction's steps wrote.
function changedRanges(tr: Transaction): [number, number][] {
  const ranges: [number, number][] = [];
  const maps = tr.mapping.maps;
  maps.forEach((map, i) => {
    map.forEach((_os, _oe, ns, ne) => {
      let from = ns;
      let to = ne;
      for (let j = i + 1; j < maps.length; j++) {
        from = maps[j].map(from, -1);
        to = maps[j].map(to, 1);
      }
      ranges.push([from, to]);
    });
  });
  return ranges;
}

function update(tr: Transaction, set: DecorationSet): DecorationSet {
  const doc = tr.doc;
  set = set.map(tr.mapping, doc);
  const seen = new Set<number>();
  for (const [from, to] of changedRanges(tr)) {
    const a = Math.max(0, Math.min(from, doc.content.size));
    const b = Math.max(a, Math.min(to, doc.content.size));
    // The outermost lists around or inside the change are counted again whole.
    doc.nodesBetween(Math.max(0, a - 1), Math.min(doc.content.size, b + 1), (node, pos) => {
      if (node.type !== nodes.list && node.type !== nodes.table)
        return node.type === nodes.callout || node.type === nodes.details || node.type === nodes.doc || node.type === nodes.list_item;
      if (seen.has(pos)) return false;
      seen.add(pos);
      set = set.remove(set.find(pos, pos + node.nodeSize));
      const out: Decoration[] = [];
      collect(node, pos, out);
      set = set.add(doc, out);
      return false;
    });
  }
  return set;
}

export function listNumbering(): Plugin {
  return new Plugin<DecorationSet>({
    key,
    state: {
      init: (_config, state) => all(state.doc),
      apply: (tr, set) => (tr.docChanged ? update(tr, set) : set),
    },
    props: {
      decorations: (state) => key.getState(state),
    },
  });
}
