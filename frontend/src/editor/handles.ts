// A handle beside the block under the pointer: drag it to move the block,
// click it to select the block (then Alt+↑/↓ moves it, Delete removes it).
import { NodeSelection, Plugin } from "prosemirror-state";
import type { EditorView } from "prosemirror-view";
import { h } from "../ui/dom";
import type { EditorContext } from "./views";

class Handle {
  private dom: HTMLButtonElement;
  private pos = -1;

  constructor(private view: EditorView) {
    this.dom = h(
      "button",
      {
        type: "button",
        class: "vk-handle",
        draggable: "true",
        title: "Перетащите, чтобы переместить блок; щелчок выделяет блок",
        "aria-label": "Переместить блок",
        tabindex: "-1",
        hidden: "",
      },
      "⠿",
    );
    view.dom.parentElement?.appendChild(this.dom);
    this.dom.addEventListener("mousedown", (e) => e.stopPropagation());
    this.dom.addEventListener("click", () => {
      if (!this.select()) return;
      this.view.focus();
    });
    this.dom.addEventListener("dragstart", (e) => {
      if (!this.select() || !e.dataTransfer) return;
      const sel = this.view.state.selection as NodeSelection;
      const slice = sel.content();
      // The editor's own drop handling moves the block when it sees this.
      this.view.dragging = { slice, move: true };
      const dom = this.view.nodeDOM(sel.from);
      if (dom instanceof HTMLElement) e.dataTransfer.setDragImage(dom, 0, 0);
      e.dataTransfer.effectAllowed = "move";
      e.dataTransfer.setData("text/plain", sel.node.textContent);
    });
    this.dom.addEventListener("dragend", () => {
      this.view.dragging = null;
    });
  }

  private select(): boolean {
    const { doc } = this.view.state;
    if (this.pos < 0 || this.pos >= doc.content.size) return false;
    const node = doc.nodeAt(this.pos);
    if (!node) return false;
    this.view.dispatch(this.view.state.tr.setSelection(NodeSelection.create(doc, this.pos)));
    return true;
  }

  // Shows the handle at the top-level block under the pointer.
  track(e: MouseEvent): void {
    if (!this.view.editable) return;
    const box = this.view.dom.getBoundingClientRect();
    const found = this.view.posAtCoords({ left: box.left + 60, top: e.clientY });
    if (!found) return;
    const $pos = this.view.state.doc.resolve(found.inside >= 0 ? found.inside : found.pos);
    const pos = $pos.depth ? $pos.before(1) : found.inside >= 0 ? found.inside : -1;
    if (pos < 0) return;
    const dom = this.view.nodeDOM(pos);
    if (!(dom instanceof HTMLElement)) return;
    this.pos = pos;
    const host = this.view.dom.parentElement!.getBoundingClientRect();
    const r = dom.getBoundingClientRect();
    this.dom.hidden = false;
    this.dom.style.top = `${r.top - host.top + Math.min(4, r.height / 4)}px`;
    this.dom.style.left = `${box.left - host.left + 8}px`;
  }

  hide(): void {
    // Called for every key: writing the attribute again would still make
    // the browser recheck the page's styles.
    if (!this.dom.hidden) this.dom.hidden = true;
  }

  destroy(): void {
    this.dom.remove();
  }
}

export function dragHandles(_ctx: EditorContext): Plugin {
  let handle: Handle | null = null;
  return new Plugin({
    view(view) {
      handle = new Handle(view);
      return { destroy: () => handle?.destroy() };
    },
    props: {
      handleDOMEvents: {
        mousemove(_view, e) {
          handle?.track(e);
          return false;
        },
        keydown() {
          handle?.hide();
          return false;
        },
      },
    },
  });
}
