// The page editor: a ProseMirror view over one page's blocks. The shell
// gives it the blocks and the ways to reach the server (uploads, link
// targets, image addresses) and hears of every change; the editor never
// talks to the server itself.
import { EditorState, NodeSelection, type Plugin, TextSelection } from "prosemirror-state";
import { EditorView } from "prosemirror-view";
import { history } from "prosemirror-history";
import { dropCursor } from "prosemirror-dropcursor";
import { gapCursor } from "prosemirror-gapcursor";
import "prosemirror-view/style/prosemirror.css";
import "prosemirror-gapcursor/style/gapcursor.css";
import "./editor.css";

import type { BlockJson, PageEditor, PageEditorOptions } from "./contract";
import { blocksFromDoc, docFromBlocks } from "./model";
import { schema } from "./schema";
import { buildKeymaps } from "./keys";
import { buildInputRules } from "./rules";
import { nodeViews, type EditorContext } from "./views";
import { listNumbering } from "./numbering";
import { slashMenu } from "./menu";
import { toolbar } from "./toolbar";
import { imageDrops } from "./upload";
import { pasteCleaning } from "./paste";
import { dragHandles } from "./handles";
import { el } from "./views";

export type { BlockJson, PageEditor, PageEditorOptions, LinkTarget } from "./contract";

function plugins(ctx: EditorContext): Plugin[] {
  return [
    // The block menu takes Enter and the arrows while it is open.
    slashMenu(ctx),
    buildInputRules(),
    ...buildKeymaps(ctx),
    history(),
    dropCursor({ class: "vk-dropcursor", width: 2 }),
    gapCursor(),
    listNumbering(),
    toolbar(ctx),
    imageDrops(ctx),
    pasteCleaning(),
    dragHandles(ctx),
  ];
}

export function createPageEditor(container: HTMLElement, opts: PageEditorOptions): PageEditor {
  const ctx: EditorContext = {
    opts,
    container,
    view: null as unknown as EditorView,
  };
  const stateOf = (blocks: BlockJson[]) =>
    EditorState.create({ schema, doc: docFromBlocks(blocks), plugins: plugins(ctx) });

  const host = document.createElement("div");
  host.className = "vk-editor";
  container.appendChild(host);
  // Messages of the editor's own (a picture that failed to upload) are
  // announced and shown under the canvas for a while.
  const notice = el("div", { class: "vk-notice", role: "alert", hidden: "" });
  let noticeTimer = 0;
  ctx.notify = (message) => {
    notice.textContent = message;
    notice.hidden = false;
    clearTimeout(noticeTimer);
    noticeTimer = window.setTimeout(() => (notice.hidden = true), 8000);
  };

  const view = new EditorView(host, {
    state: stateOf(opts.blocks),
    nodeViews: nodeViews(ctx),
    editable: () => !opts.readOnly,
    attributes: {
      class: "vk-page",
      role: "textbox",
      "aria-multiline": "true",
      "aria-label": "Текст страницы",
      spellcheck: "true",
      lang: "ru",
    },
    dispatchTransaction(tr) {
      const next = view.state.apply(tr);
      view.updateState(next);
      if (tr.docChanged) opts.onChange();
    },
  });
  ctx.view = view;
  host.appendChild(notice);

  return {
    getBlocks: () => blocksFromDoc(view.state.doc),
    setBlocks(blocks) {
      // A fresh state: the history of another text must not be undoable here.
      view.updateState(stateOf(blocks));
    },
    focus: () => view.focus(),
    selectBlock(index) {
      const doc = view.state.doc;
      if (index < 0 || index >= doc.childCount) return;
      let pos = 0;
      for (let i = 0; i < index; i++) pos += doc.child(i).nodeSize;
      const node = doc.child(index);
      const sel = node.isTextblock ? TextSelection.create(doc, pos + 1) : NodeSelection.create(doc, pos);
      view.dispatch(view.state.tr.setSelection(sel).scrollIntoView());
      const dom = view.nodeDOM(pos);
      if (dom instanceof HTMLElement) {
        dom.scrollIntoView({ block: "center" });
        dom.classList.add("vk-flash");
        setTimeout(() => dom.classList.remove("vk-flash"), 1600);
      }
      view.focus();
    },
    destroy() {
      clearTimeout(noticeTimer);
      view.destroy();
      host.remove();
    },
  };
}
