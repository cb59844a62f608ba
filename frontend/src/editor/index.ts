// The page editor: a ProseMirror view over one page's blocks. The shell
// gives it the blocks and the ways to reach the server (uploads, link
// targets, image addresses) and hears of every change; the editor never
// talks to the server itself.
import { AllSelection, EditorState, NodeSelection, type Plugin, TextSelection } from "prosemirror-state";
import { EditorView } from "prosemirror-view";
import { closeHistory, history } from "prosemirror-history";
import { dropCursor } from "prosemirror-dropcursor";
import { gapCursor } from "prosemirror-gapcursor";
import "prosemirror-view/style/prosemirror.css";
import "prosemirror-gapcursor/style/gapcursor.css";
import "./editor.css";

import type { BlockJson, PageEditor, PageEditorOptions } from "./contract";
import { blocksFromDoc, blocksToNodes, docFromBlocks } from "./model";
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
import { currentFind, findBar, findPlugin } from "./find";
import { linkCard } from "./linkcard";
import { h } from "../ui/dom";

export type { BlockJson, PageEditor, PageEditorOptions, LinkTarget } from "./contract";

// How many blocks a page opens with, and how many join it at a time after:
// a screenful and more, and a share small enough not to hold up typing.
const FIRST_BLOCKS = 60;
const CHUNK_BLOCKS = 100;
const LOADING = "vk-loading";
const UNDO_PAUSE_MS = 600;

function plugins(ctx: EditorContext): Plugin[] {
  return [
    // The block menu takes Enter and the arrows while it is open.
    slashMenu(ctx),
    ...buildInputRules(),
    ...buildKeymaps(ctx),
    // A pause of this long starts a new undo step.
    history({ newGroupDelay: UNDO_PAUSE_MS }),
    dropCursor({ class: "vk-dropcursor", width: 2 }),
    gapCursor(),
    listNumbering(),
    toolbar(ctx),
    imageDrops(ctx),
    pasteCleaning(),
    dragHandles(ctx),
    findPlugin((replace) => ctx.openFind?.(replace)),
    linkCard(ctx),
  ];
}

export function createPageEditor(container: HTMLElement, opts: PageEditorOptions): PageEditor {
  const ctx: EditorContext = {
    opts,
    container,
    view: null as unknown as EditorView,
  };
  // A long page opens with its first blocks and takes in the rest in
  // chunks right after, so the writer can type at once. Blocks still
  // waiting are part of the page all along: getBlocks gives them as they
  // came, and anything that needs the whole page takes them in first.
  let pending: BlockJson[] = [];
  let loadTimer = 0;
  const stateOf = (blocks: BlockJson[]) => {
    const list = Array.isArray(blocks) ? blocks : [];
    pending = list.slice(FIRST_BLOCKS);
    return EditorState.create({ schema, doc: docFromBlocks(list.slice(0, FIRST_BLOCKS)), plugins: plugins(ctx) });
  };
  const takeIn = (count: number) => {
    const chunk = pending.splice(0, count);
    if (!chunk.length) return;
    const { state } = view;
    const tr = state.tr.insert(state.doc.content.size, blocksToNodes(chunk));
    view.dispatch(tr.setMeta("addToHistory", false).setMeta(LOADING, true));
  };
  // One chunk after each painted frame: the first frame shows the page's
  // beginning, and keys typed meanwhile are painted between chunks.
  let loadFrame = 0;
  const schedule = () => {
    cancelAnimationFrame(loadFrame);
    clearTimeout(loadTimer);
    if (!pending.length) return;
    loadFrame = requestAnimationFrame(() => {
      loadTimer = window.setTimeout(() => {
        takeIn(CHUNK_BLOCKS);
        schedule();
      }, 0);
    });
  };
  const loadAll = () => {
    cancelAnimationFrame(loadFrame);
    clearTimeout(loadTimer);
    takeIn(pending.length);
  };

  const host = document.createElement("div");
  host.className = "vk-editor";
  container.appendChild(host);
  // Messages of the editor's own (a picture that failed to upload) are
  // announced and shown under the canvas for a while.
  const notice = h("div", { class: "vk-notice", role: "alert", hidden: "" });
  let noticeTimer = 0;
  ctx.notify = (message) => {
    notice.textContent = message;
    notice.hidden = false;
    clearTimeout(noticeTimer);
    noticeTimer = window.setTimeout(() => (notice.hidden = true), 8000);
  };

  // Typing in another block starts a new undo step, so that an undo takes
  // back the last stretch of typing in one place, never the whole page.
  let lastEdited = -1;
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
      // Selecting the whole page while it is still coming in would leave
      // the rest out of a following edit.
      if (pending.length && tr.selectionSet && tr.selection instanceof AllSelection && !tr.docChanged) {
        loadAll();
        view.dispatch(view.state.tr.setSelection(new AllSelection(view.state.doc)));
        return;
      }
      if (tr.docChanged && !tr.getMeta(LOADING) && tr.getMeta("addToHistory") !== false) {
        const block = tr.selection.$from.index(0);
        if (lastEdited >= 0 && block !== lastEdited) closeHistory(tr);
        lastEdited = block;
      }
      const next = view.state.apply(tr);
      view.updateState(next);
      if (tr.docChanged && !tr.getMeta(LOADING)) opts.onChange();
    },
  });
  ctx.view = view;
  schedule();
  host.appendChild(notice);
  // Finding needs the whole page in the editor.
  const bar = findBar(host, () => view, () => { if (pending.length) loadAll(); }, opts.findInDocument);
  ctx.openFind = (replace) => bar.open(replace);

  return {
    getBlocks: () => [...blocksFromDoc(view.state.doc), ...pending],
    setBlocks(blocks) {
      // A fresh state: the history of another text must not be undoable here.
      view.updateState(stateOf(blocks));
      schedule();
    },
    focus: () => view.focus(),
    // New node views draw every chip with the values the options give now.
    refreshVariables: () => view.setProps({ nodeViews: nodeViews(ctx) }),
    selectBlock(index) {
      if (index >= view.state.doc.childCount) loadAll();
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
    find(query) {
      bar.open(false, query);
      return (currentFind(view.state)?.hits.length ?? 0) > 0;
    },
    destroy() {
      clearTimeout(noticeTimer);
      cancelAnimationFrame(loadFrame);
      clearTimeout(loadTimer);
      view.destroy();
      host.remove();
    },
  };
}
