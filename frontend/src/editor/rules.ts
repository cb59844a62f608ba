// Markdown-like typing: the markers a writer knows from page text turn into
// the blocks and marks they stand for as soon as they are typed.
import { InputRule, inputRules, textblockTypeInputRule, undoInputRule } from "prosemirror-inputrules";
import type { MarkType } from "prosemirror-model";
import { Plugin, TextSelection } from "prosemirror-state";
import type { EditorView } from "prosemirror-view";
import { itemAt } from "./commands";
import { marks, nodes } from "./schema";
import { varNameOk } from "./inline";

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

// Two kinds of typing are taken before the browser puts them into the page.
// The space after a marker, at its key press: read back from the page after
// a quick run of keys, the space could arrive together with the next letter,
// and the rules, which look at what was just typed, saw "- а" instead of
// "- " and left the marker in the text. And the first letter in an empty
// line: Chromium could put it beside the line rather than into it (into the
// list around a new, empty item, which then read back as an item of its
// own). Taken here, both go where the cursor is, at any typing speed, and
// Backspace right after a marker still gives the typed marker back.
function typingAtKey(rules: Plugin): Plugin {
  const input = (view: EditorView, text: string): boolean => {
    const { from, to } = view.state.selection;
    const viaRules = rules.props.handleTextInput?.call(rules, view, from, to, text, () => view.state.tr.insertText(text, from, to));
    return viaRules === true;
  };
  return new Plugin({
    props: {
      handleKeyDown(view, event) {
        if (event.key !== " " || event.isComposing || event.ctrlKey || event.metaKey || event.altKey) return false;
        return view.state.selection.empty && input(view, " ");
      },
      handleDOMEvents: {
        beforeinput(view, event) {
          const { $from, empty } = view.state.selection;
          if (event.inputType !== "insertText" || event.isComposing || !event.data || !empty) return false;
          if (!$from.parent.isTextblock || $from.parent.content.size !== 0) return false;
          event.preventDefault();
          if (!input(view, event.data)) view.dispatch(view.state.tr.insertText(event.data).scrollIntoView());
          return true;
        },
      },
    },
  });
}

// `{{name}}` or `{{name:form}}` typed in running text becomes a variable
// chip; after a backslash it stays text, as the page reads it.
const variableRule = new InputRule(/(^|[^\\])\{\{([^{}:\s]{1,64})(?::([^{}:\s]{1,64}))?\}\}$/u, (state, match, start, end) => {
  const name = match[2];
  const form = match[3] ?? "";
  if (!varNameOk(name) || (form && !varNameOk(form))) return null;
  const $from = state.selection.$from;
  if ($from.parent.type.spec.code || $from.marks().some((m) => m.type === marks.code)) return null;
  const from = start + (match[1] ?? "").length;
  return state.tr.replaceWith(from, end, nodes.variable.create({ name, form }, null, $from.marks()));
});

export function buildInputRules(): Plugin[] {
  const rules = inputRules({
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
      variableRule,
    ],
  });
  return [typingAtKey(rules), rules];
}

export { undoInputRule };
