// How the blocks that are more than text look and are edited on the canvas:
// figures with their pictures and captions, code with its language, callouts
// with their kind, raw tails with a word on how to repair them, and images
// inside text. Everything here changes the document only by transactions,
// so undo, autosave and collaboration with the rest of the editor hold.
import type { Node as PMNode } from "prosemirror-model";
import { EditorState, NodeSelection, Selection } from "prosemirror-state";
import { EditorView, type NodeView, type NodeViewConstructor } from "prosemirror-view";
import type { PageEditorOptions } from "./contract";
import { h } from "../ui/dom";
import { docFromBlocks } from "./model";
import { variableView } from "./variables";
import { CALLOUT_KINDS, CALLOUT_TITLES, schema, type CalloutKind, type FigureImage } from "./schema";

export interface EditorContext {
  opts: PageEditorOptions;
  container: HTMLElement;
  view: EditorView;
  openLinkDialog?: () => void;
  pickImages?: (at?: number) => void;
  pickFile?: (then: (file: File) => void) => void;
  notify?: (message: string) => void;
  openFind?: (replace: boolean) => void;
  // The fragments shown around this canvas, outermost first: a fragment
  // shown inside itself would never end.
  chain?: string[];
}


function setAttrs(view: EditorView, getPos: () => number | undefined, attrs: Record<string, unknown>): void {
  const pos = getPos();
  if (pos === undefined) return;
  const node = view.state.doc.nodeAt(pos);
  if (!node) return;
  view.dispatch(view.state.tr.setNodeMarkup(pos, undefined, { ...node.attrs, ...attrs }));
}

// Controls inside a node view (inputs, selects, buttons) handle their own
// events; the editor must not read them as edits of the document.
function isControl(target: EventTarget | null): boolean {
  return target instanceof HTMLElement && !!target.closest("input, select, textarea, button");
}

// ---------------------------------------------------------------- figure

class FigureView implements NodeView {
  dom: HTMLElement;
  private node: PMNode;

  constructor(
    node: PMNode,
    private view: EditorView,
    private getPos: () => number | undefined,
    private ctx: EditorContext,
  ) {
    this.node = node;
    this.dom = h("figure", { class: "vk-figure", contenteditable: "false" });
    this.render();
  }

  private images(): FigureImage[] {
    return this.node.attrs.images as FigureImage[];
  }

  private render(): void {
    const images = this.images();
    this.dom.replaceChildren();
    this.dom.classList.toggle("vk-figure-multi", images.length > 1);
    const body = h("div", { class: "vk-figure-body" });
    images.forEach((im, i) => {
      const img = h("img", { src: this.ctx.opts.imageUrl(im.src), alt: im.alt, draggable: "false" });
      img.addEventListener("error", () => cell.classList.add("vk-figure-missing"), { once: true });
      const alt = h("input", {
        type: "text",
        class: "vk-figure-alt",
        value: im.alt,
        placeholder: i === 0 ? "Подпись к рисунку" : "Описание картинки",
        "aria-label": images.length > 1 ? `Описание картинки ${i + 1}` : "Подпись к рисунку",
        spellcheck: "true",
      });
      alt.value = im.alt;
      alt.readOnly = !!this.ctx.opts.readOnly;
      alt.addEventListener("input", () => {
        const next = this.images().map((x, k) => (k === i ? { ...x, alt: alt.value } : x));
        setAttrs(this.view, this.getPos, { images: next });
      });
      alt.addEventListener("keydown", (e) => {
        if (e.key === "Enter" || e.key === "Escape") {
          e.preventDefault();
          this.leave(e.key === "Enter" ? 1 : 0);
        }
      });
      const missing = h("span", { class: "vk-figure-missing-text" }, `Картинка не найдена: ${im.src}`);
      const cell = h("div", { class: "vk-figure-cell" }, img, missing, alt);
      if (!this.ctx.opts.readOnly) {
        const replace = h("button", { type: "button", class: "vk-text-button vk-icon-button vk-figure-replace", title: "Заменить картинку файлом" }, "Заменить");
        replace.addEventListener("click", () => this.replace(i));
        cell.append(replace);
      }
      if (images.length > 1 && !this.ctx.opts.readOnly) {
        const remove = h("button", { type: "button", class: "vk-icon-button vk-figure-remove", title: "Убрать картинку из рисунка", "aria-label": "Убрать картинку из рисунка" }, "×");
        remove.addEventListener("click", () => setAttrs(this.view, this.getPos, { images: this.images().filter((_x, k) => k !== i) }));
        cell.append(remove);
      }
      body.append(cell);
    });
    this.dom.append(body);
  }

  // Uploads a chosen file and puts it in place of image i, keeping its caption.
  private replace(i: number): void {
    this.ctx.pickFile?.((file) =>
      this.ctx.opts
        .uploadImage(file)
        .then(({ src }) => {
          const images = this.images().map((x, k) => (k === i ? { ...x, src } : x));
          setAttrs(this.view, this.getPos, { images });
        })
        .catch((e: unknown) => this.ctx.notify?.(`Не удалось загрузить «${file.name}»: ${e instanceof Error && e.message ? e.message : "сервер не ответил"}`)),
    );
  }

  // Leaves the caption for the text after the figure (or selects the figure).
  private leave(dir: 0 | 1): void {
    const pos = this.getPos();
    if (pos === undefined) return;
    const { state } = this.view;
    if (dir === 1) {
      const after = pos + this.node.nodeSize;
      const $after = state.doc.resolve(after);
      const next = $after.nodeAfter;
      let tr = state.tr;
      if (!next || !next.isTextblock) {
        tr = tr.insert(after, state.schema.nodes.paragraph.create());
      }
      tr.setSelection(Selection.near(tr.doc.resolve(after + 1)));
      this.view.dispatch(tr.scrollIntoView());
    } else {
      this.view.dispatch(state.tr.setSelection(NodeSelection.create(state.doc, pos)));
    }
    this.view.focus();
  }

  update(node: PMNode): boolean {
    if (node.type !== this.node.type) return false;
    const before = this.node;
    this.node = node;
    const a = before.attrs.images as FigureImage[];
    const b = node.attrs.images as FigureImage[];
    const sameImages = a.length === b.length && a.every((im, i) => im.src === b[i].src);
    if (!sameImages) this.render();
    else {
      // Only descriptions changed: keep the inputs (and the caret in them).
      this.dom.querySelectorAll<HTMLInputElement>("input.vk-figure-alt").forEach((input, i) => {
        if (input.value !== b[i].alt) input.value = b[i].alt;
      });
      this.dom.querySelectorAll("img").forEach((img, i) => img.setAttribute("alt", b[i].alt));
    }
    return true;
  }

  selectNode(): void {
    this.dom.classList.add("ProseMirror-selectednode");
  }

  deselectNode(): void {
    this.dom.classList.remove("ProseMirror-selectednode");
  }

  stopEvent(e: Event): boolean {
    return isControl(e.target);
  }

  ignoreMutation(): boolean {
    return true;
  }
}

// ---------------------------------------------------------------- code

// The language and the callout kind are shown as light buttons and become
// controls only when used: a long page holds many of them, and form fields
// are the costliest elements a browser lays out.
class CodeView implements NodeView {
  dom: HTMLElement;
  contentDOM: HTMLElement;
  private lang: HTMLButtonElement;
  private node: PMNode;

  constructor(
    node: PMNode,
    private view: EditorView,
    private getPos: () => number | undefined,
    private ctx: EditorContext,
  ) {
    this.node = node;
    this.lang = h("button", { type: "button", class: "vk-code-lang", title: "Язык кода: щёлкните, чтобы изменить" });
    this.showLang();
    this.lang.addEventListener("click", () => this.editLang());
    const head = h("div", { class: "vk-code-head", contenteditable: "false" }, this.lang);
    this.contentDOM = h("code", { spellcheck: "false" });
    this.dom = h("div", { class: "vk-code" }, head, h("pre", {}, this.contentDOM));
  }

  private showLang(): void {
    const lang = this.node.attrs.lang as string;
    this.lang.textContent = lang || "язык";
    this.lang.classList.toggle("vk-unset", !lang);
    this.lang.setAttribute("aria-label", lang ? `Язык кода: ${lang}` : "Указать язык кода");
  }

  private editLang(): void {
    if (this.ctx.opts.readOnly) return;
    const input = h("input", { type: "text", class: "vk-code-lang", "aria-label": "Язык кода", spellcheck: "false" });
    input.value = this.node.attrs.lang as string;
    let done = false;
    const finish = (save: boolean) => {
      if (done) return;
      done = true;
      // A backtick or a space cannot stand in the fence line's language.
      const v = input.value.replace(/[`\s]/g, "");
      input.replaceWith(this.lang);
      if (save && v !== this.node.attrs.lang) setAttrs(this.view, this.getPos, { lang: v });
      this.view.focus();
    };
    input.addEventListener("keydown", (e) => {
      if (e.key === "Enter" || e.key === "Escape") {
        e.preventDefault();
        finish(e.key === "Enter");
      }
    });
    input.addEventListener("blur", () => finish(true));
    this.lang.replaceWith(input);
    input.focus();
    input.select();
  }

  update(node: PMNode): boolean {
    if (node.type !== this.node.type) return false;
    this.node = node;
    this.showLang();
    return true;
  }

  stopEvent(e: Event): boolean {
    return isControl(e.target);
  }

  ignoreMutation(m: { type: string; target: Node }): boolean {
    return !this.contentDOM.contains(m.target) && m.type !== "selection";
  }
}

// ---------------------------------------------------------------- callout

class CalloutView implements NodeView {
  dom: HTMLElement;
  contentDOM: HTMLElement;
  private kind: HTMLButtonElement;
  private node: PMNode;

  constructor(node: PMNode, view: EditorView, getPos: () => number | undefined, ctx: EditorContext) {
    this.node = node;
    this.kind = h("button", { type: "button", class: "vk-callout-kind" });
    this.showKind();
    // Three kinds: a click moves to the next one.
    this.kind.addEventListener("click", () => {
      if (ctx.opts.readOnly) return;
      const i = CALLOUT_KINDS.indexOf(this.node.attrs.kind as CalloutKind);
      setAttrs(view, getPos, { kind: CALLOUT_KINDS[(i + 1) % CALLOUT_KINDS.length] });
    });
    const head = h("div", { class: "vk-callout-head", contenteditable: "false" }, this.kind);
    this.contentDOM = h("div", { class: "vk-callout-body" });
    this.dom = h("aside", { class: "vk-callout", "data-kind": node.attrs.kind as string }, head, this.contentDOM);
  }

  private showKind(): void {
    const kind = this.node.attrs.kind as CalloutKind;
    const i = CALLOUT_KINDS.indexOf(kind);
    const next = CALLOUT_TITLES[CALLOUT_KINDS[(i + 1) % CALLOUT_KINDS.length]];
    this.kind.textContent = CALLOUT_TITLES[kind] ?? CALLOUT_TITLES.note;
    this.kind.title = `Вид выноски; щелчок — «${next}»`;
    this.kind.setAttribute("aria-label", `Вид выноски: ${CALLOUT_TITLES[kind]}. Сменить на «${next}»`);
  }

  update(node: PMNode): boolean {
    if (node.type !== this.node.type) return false;
    this.node = node;
    this.dom.setAttribute("data-kind", node.attrs.kind as string);
    this.showKind();
    return true;
  }

  stopEvent(e: Event): boolean {
    return isControl(e.target);
  }

  ignoreMutation(m: { type: string; target: Node }): boolean {
    return !this.contentDOM.contains(m.target) && m.type !== "selection";
  }
}

// ---------------------------------------------------------------- raw tail

class RawView implements NodeView {
  dom: HTMLElement;
  contentDOM: HTMLElement;

  constructor() {
    const note = h(
      "div",
      { class: "vk-raw-note", contenteditable: "false" },
      "Этот кусок страницы не удалось разобрать. Исправьте его как текст — например, закройте блок кода строкой ``` или выноску строкой :::.",
    );
    this.contentDOM = h("code", { spellcheck: "false" });
    this.dom = h("div", { class: "vk-raw" }, note, h("pre", {}, this.contentDOM));
  }

  ignoreMutation(m: { type: string; target: Node }): boolean {
    return !this.contentDOM.contains(m.target) && m.type !== "selection";
  }
}

// ---------------------------------------------------------------- fragment

// A fragment's text in place, read only, on a canvas of its own; the writer
// edits it in the fragment itself («Изменить фрагмент»), and every page that
// shows it then shows the new text.
class FragmentView implements NodeView {
  dom: HTMLElement;
  private title: HTMLElement;
  private body: HTMLElement;
  private inner: EditorView | null = null;
  private gone = false;

  constructor(private node: PMNode, private ctx: EditorContext) {
    const name = node.attrs.name as string;
    this.title = h("span", { class: "vk-fragment-title" }, `Фрагмент «${name}»`);
    const edit = h("button", { type: "button", class: "vk-fragment-edit" }, "Изменить фрагмент");
    edit.addEventListener("click", (e) => {
      e.preventDefault();
      ctx.opts.openFragment?.(this.node.attrs.name as string);
    });
    this.body = h("div", { class: "vk-fragment-body" });
    this.dom = h("div", { class: "vk-fragment", "data-name": name, contenteditable: "false" },
      h("div", { class: "vk-fragment-head" }, this.title, edit), this.body);
    void this.load();
  }

  private async load(): Promise<void> {
    const name = this.node.attrs.name as string;
    const chain = this.ctx.chain ?? [];
    if (chain.includes(name)) {
      this.body.replaceChildren(h("p", { class: "vk-fragment-note" },
        `Фрагмент включает сам себя: ${[...chain, name].join(" → ")}`));
      return;
    }
    // As deep as the site build goes (8 levels), and no deeper.
    if (chain.length >= 8) {
      this.body.replaceChildren(h("p", { class: "vk-fragment-note" }, "Фрагменты вложены друг в друга слишком глубоко"));
      return;
    }
    const got = await this.ctx.opts.fragment?.(name).catch(() => null);
    if (this.gone) return;
    if (!got) {
      this.dom.classList.add("vk-fragment-missing");
      this.body.replaceChildren(h("p", { class: "vk-fragment-note" }, `Фрагмента «${name}» в проекте нет`));
      return;
    }
    this.title.textContent = `Фрагмент «${got.title}»`;
    const ctx: EditorContext = { ...this.ctx, opts: { ...this.ctx.opts, readOnly: true }, chain: [...chain, name] };
    this.inner = new EditorView(this.body, {
      state: EditorState.create({ schema, doc: docFromBlocks(got.blocks) }),
      editable: () => false,
      nodeViews: nodeViews(ctx),
      attributes: { class: "vk-page vk-fragment-text", "aria-label": `Текст фрагмента «${got.title}»` },
    });
  }

  update(node: PMNode): boolean {
    if (node.type !== this.node.type || node.attrs.name !== this.node.attrs.name) return false;
    this.node = node;
    return true;
  }

  // What happens inside the fragment's own canvas and on its button is theirs.
  stopEvent(e: Event): boolean {
    return isControl(e.target) || (e.target instanceof Node && this.body.contains(e.target));
  }

  ignoreMutation(): boolean {
    return true;
  }

  destroy(): void {
    this.gone = true;
    this.inner?.destroy();
  }
}

// ---------------------------------------------------------------- image in text

function imageView(ctx: EditorContext): NodeViewConstructor {
  return (node) => {
    const img = h("img", {
      class: "vk-inline-img",
      src: ctx.opts.imageUrl(node.attrs.src as string),
      alt: node.attrs.alt as string,
      title: node.attrs.alt as string,
    });
    return { dom: img };
  };
}

export function nodeViews(ctx: EditorContext): Record<string, NodeViewConstructor> {
  return {
    figure: (node, view, getPos) => new FigureView(node, view, getPos, ctx),
    code_block: (node, view, getPos) => new CodeView(node, view, getPos, ctx),
    callout: (node, view, getPos) => new CalloutView(node, view, getPos, ctx),
    raw: () => new RawView(),
    fragment: (node) => new FragmentView(node, ctx),
    image: imageView(ctx),
    variable: variableView(ctx),
  };
}
