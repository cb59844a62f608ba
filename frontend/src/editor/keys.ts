// Keyboard: the usual text-editing keys, plus what the page model needs
// (list levels with Tab, cells walked with Tab and Enter, code that keeps
// its line breaks, blocks moved with Alt+arrows).
import { keymap } from "prosemirror-keymap";
import {
  baseKeymap,
  chainCommands,
  exitCode,
  newlineInCode,
  toggleMark,
} from "prosemirror-commands";
import { redo, undo } from "prosemirror-history";
import { type Command, type Plugin, TextSelection } from "prosemirror-state";
import { marks, nodes } from "./schema";
import {
  backspaceItem,
  cellDown,
  goToCell,
  indentItem,
  itemAt,
  leaveTable,
  leaveItemBlock,
  moveBlock,
  outdentItem,
  setTextBlock,
  splitItem,
  toggleList,
  underPreviousStep,
} from "./commands";
import type { EditorContext } from "./views";

const inCode: Command = (state) => !!state.selection.$from.parent.type.spec.code;

const codeTab: Command = (state, dispatch) => {
  if (!inCode(state)) return false;
  dispatch?.(state.tr.insertText("    ").scrollIntoView());
  return true;
};

// A paragraph typed as ``` (with a language after it) becomes a code block
// when Enter is pressed, as the fence would open one in the page text. In an
// item's text the code goes under the item: the command of a step.
const fenceOnEnter: Command = (state, dispatch) => {
  const { $from, empty } = state.selection;
  if (!empty || $from.parent.type !== nodes.paragraph) return false;
  const m = /^```([^`\s]*)$/.exec($from.parent.textContent);
  if (!m || $from.parentOffset !== $from.parent.content.size) return false;
  const at = itemAt($from);
  if (at && at.inText) {
    if (dispatch) {
      const tr = state.tr.delete($from.start(), $from.end());
      const $p = tr.doc.resolve(tr.mapping.map($from.pos));
      const pos = underPreviousStep(tr, $p) ?? $p.after();
      tr.insert(pos, nodes.code_block.create({ lang: m[1] }));
      tr.setSelection(TextSelection.create(tr.doc, pos + 1));
      dispatch(tr.scrollIntoView());
    }
    return true;
  }
  if (dispatch) {
    const pos = $from.before();
    const tr = state.tr.replaceWith(pos, pos + $from.parent.nodeSize, nodes.code_block.create({ lang: m[1] }));
    tr.setSelection(TextSelection.create(tr.doc, pos + 1));
    dispatch(tr.scrollIntoView());
  }
  return true;
};

export const enterKey: Command = chainCommands(leaveItemBlock, newlineInCode, cellDown, fenceOnEnter, splitItem);

export function buildKeymaps(ctx: EditorContext): Plugin[] {
  const mac = typeof navigator !== "undefined" && /Mac|iP(hone|[oa]d)/.test(navigator.platform);
  const keys: Record<string, Command> = {
    "Mod-z": undo,
    "Shift-Mod-z": redo,
    "Mod-b": toggleMark(marks.strong),
    "Mod-i": toggleMark(marks.em),
    "Mod-e": toggleMark(marks.code),
    "Mod-`": toggleMark(marks.code),
    "Mod-k": (state) => {
      if (!state.selection.$from.parent.inlineContent || state.selection.$from.parent.type.spec.code) return false;
      ctx.openLinkDialog?.();
      return true;
    },
    "Mod-Alt-0": setTextBlock(nodes.paragraph),
    "Mod-Alt-2": setTextBlock(nodes.heading, { level: 2 }),
    "Mod-Alt-3": setTextBlock(nodes.heading, { level: 3 }),
    "Shift-Mod-8": toggleList(false),
    "Shift-Mod-7": toggleList(true),
    "Alt-ArrowUp": moveBlock(-1),
    "Alt-ArrowDown": moveBlock(1),
    Enter: enterKey,
    "Shift-Enter": chainCommands(newlineInCode, cellDown),
    "Mod-Enter": chainCommands(leaveTable(false), exitCode),
    Escape: leaveTable(false),
    ArrowDown: leaveTable(true),
    Tab: chainCommands(codeTab, goToCell(1), indentItem),
    "Shift-Tab": chainCommands(goToCell(-1), outdentItem),
    Backspace: backspaceItem,
  };
  if (!mac) keys["Mod-y"] = redo;
  return [keymap(keys), keymap(baseKeymap)];
}
