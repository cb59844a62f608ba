// Markdown-like typing: the markers a writer knows from page text turn into
// the blocks and marks they stand for as soon as they are typed.
import { InputRule, inputRules, textblockTypeInputRule, undoInputRule } from "prosemirror-inputrules";
import type { MarkType } from "prosemirror-model";
import { type Plugin, TextSelection } from "prosemirror-state";
import { itemAt } from "./commands";
import { marks, nodes } from "./schema";

function listRule(re: RegExp, ordered: boolean): InputRule {
  return new InputRule(re, (state, _match, start, end) => {
    const $start = state.doc.resolve(start);
    const block = $start.parent;
    if (block.type !== nodes.paragraph) return null;
    const at = itemAt($start);
    const tr = state.tr.delete(start, end);
    if (at && at.inText) {
      // Typed at the start of an item: the item takes that kind.
      tr.setNodeMarkup($start.before(at.depth), undefined, { ...at.item.attrs, ordered });
      return tr;
    }
    const pos = $start.before();
    const para = tr.doc.nodeAt(pos);
    if (!para) return null;
    const list = nodes.list.create(
      { ordered },
      nodes.list_item.create({ level: 0, ordered }, nodes.paragraph.create(null, para.content)),
    );
    tr.replaceWith(pos, pos + para.nodeSize, list);
    tr.setSelection(TextSelection.create(tr.doc, pos + 3));
    return tr;
  });
}

// `**bold**`, `*italic*`, `_italic_`, `` `code` `` typed in running text.
function markRule(re: RegExp, type: MarkType, attrs: (m: RegExpMatchArray) => Record<string, unknown> = () => ({})): InputRule {
  return new InputRule(re, (state, match, start, end) => {
    const text = match[2];
    if (!text || state.selection.$from.parent.type.spec.code) return null;
    const lead = match[1] ?? "";
    const from = start + lead.length;
    const tr = state.tr.replaceWith(from, end, state.schema.text(text, type.create(attrs(match)).addToSet(state.selection.$from.marks())));
    tr.removeStoredMark(type);
    return tr;
  });
}

const calloutRule = new InputRule(/^:::\s?(note|warning|tip)\s$/, (state, match, start, end) => {
  const $start = state.doc.resolve(start);
  if ($start.parent.type !== nodes.paragraph || itemAt($start)) return null;
  const pos = $start.before();
  const tr = state.tr.delete(start, end);
  const para = tr.doc.nodeAt(pos);
  if (!para) return null;
  tr.replaceWith(pos, pos + para.nodeSize, nodes.callout.create({ kind: match[1] ?? "note" }, nodes.paragraph.create(null, para.content)));
  tr.setSelection(TextSelection.create(tr.doc, pos + 2));
  return tr;
});

export function buildInputRules(): Plugin {
  return inputRules({
    rules: [
      textblockTypeInputRule(/^(#{1,6})\s$/, nodes.heading, (m) => ({ level: m[1].length <= 2 ? 2 : 3 })),
      textblockTypeInputRule(/^```([^`\s]*)\s$/, nodes.code_block, (m) => ({ lang: m[1] })),
      listRule(/^\s*([-*+])\s$/, false),
      listRule(/^(\d+)[.)]\s$/, true),
      calloutRule,
      markRule(/(^|[^*])\*\*([^*]+)\*\*$/, marks.strong),
      markRule(/(^|[^*\w])\*([^*\s](?:[^*]*[^*\s])?)\*$/, marks.em, () => ({ mark: "*" })),
      markRule(/(^|[^\p{L}\p{N}_])_([^_\s](?:[^_]*[^_\s])?)_$/u, marks.em, () => ({ mark: "_" })),
      markRule(/(^|[^`])`([^`]+)`$/, marks.code),
    ],
  });
}

export { undoInputRule };
