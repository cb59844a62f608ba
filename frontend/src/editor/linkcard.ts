// A link in the page text: a click shows a small card saying where it leads,
// with «Открыть», «Изменить» and «Убрать»; Ctrl+click opens it at once. A link
// to a page the document does not have is drawn as broken.
import { Plugin, PluginKey } from "prosemirror-state";
import { Decoration, DecorationSet, type EditorView } from "prosemirror-view";
import type { Node as PMNode } from "prosemirror-model";
import { marks } from "./schema";
import { linkRange, setLink } from "./toolbar";
import type { EditorContext } from "./views";
import { h } from "../ui/dom";

const brokenKey = new PluginKey<DecorationSet>("vk-broken-links");

function brokenLinks(doc: PMNode, ctx: EditorContext): DecorationSet {
  const info = ctx.opts.linkInfo;
  if (!info) return DecorationSet.empty;
  const out: Decoration[] = [];
  doc.descendants((node, pos) => {
    if (!node.isText) return true;
    const link = marks.link.isInSet(node.marks);
    if (link && info(String(link.attrs.href)).broken)
      out.push(Decoration.inline(pos, pos + node.nodeSize, { class: "vk-link-broken", title: `Такой страницы нет: ${link.attrs.href}` }));
    return false;
  });
  return DecorationSet.create(doc, out);
}

class Card {
  dom: HTMLElement;
  private where: HTMLElement;
  private openBtn: HTMLButtonElement;
  private href = "";

  constructor(private view: EditorView, private ctx: EditorContext) {
    const btn = (text: string, fn: () => void) => {
      const b = h("button", { type: "button", class: "vk-text-button" }, text) as HTMLButtonElement;
      b.addEventListener("mousedown", (e) => e.preventDefault());
      b.addEventListener("click", fn);
      return b;
    };
    this.where = h("div", { class: "vk-card-where" });
    this.openBtn = btn("Открыть", () => { this.hide(); ctx.opts.openLink?.(this.href); });
    this.dom = h("div", { class: "vk-popover vk-link-card", role: "dialog", "aria-label": "Ссылка", hidden: "" },
      this.where,
      h("div", { class: "vk-link-actions" }, this.openBtn,
        btn("Изменить", () => { this.hide(); ctx.openLinkDialog?.(); }),
        btn("Убрать", () => { this.hide(); setLink(this.view, "", ""); })));
    view.dom.parentElement?.appendChild(this.dom);
  }

  show(href: string): void {
    this.href = href;
    const info = this.ctx.opts.linkInfo?.(href);
    this.where.replaceChildren(
      info?.broken ? h("strong", { class: "vk-card-broken" }, "Такой страницы нет") : h("strong", {}, info?.title || href),
      h("span", { class: "vk-card-href" }, href));
    this.openBtn.hidden = !!info?.broken || !this.ctx.opts.openLink;
    this.dom.hidden = false;
    const r = linkRange(this.view.state);
    const at = this.view.coordsAtPos(r.from);
    const host = this.view.dom.parentElement!.getBoundingClientRect();
    this.dom.style.left = `${Math.max(0, Math.min(at.left - host.left, host.width - this.dom.offsetWidth))}px`;
    this.dom.style.top = `${at.bottom - host.top + 6}px`;
  }

  hide(): void { this.dom.hidden = true; }
  get shown(): boolean { return !this.dom.hidden; }
}

export function linkCard(ctx: EditorContext): Plugin {
  let card: Card | null = null;
  return new Plugin<DecorationSet>({
    key: brokenKey,
    state: {
      init: (_c, state) => brokenLinks(state.doc, ctx),
      apply: (tr, old) => (tr.docChanged ? brokenLinks(tr.doc, ctx) : old),
    },
    view(view) {
      card = new Card(view, ctx);
      return {
        update(v) {
          // The card belongs to the link under the cursor only.
          if (card?.shown && !marks.link.isInSet(v.state.selection.$from.marks())) card.hide();
        },
        destroy() { card?.dom.remove(); card = null; },
      };
    },
    props: {
      decorations: (state) => brokenKey.getState(state),
      handleClick(view, pos, event) {
        const link = marks.link.isInSet(view.state.doc.resolve(pos).marks());
        if (!link) { card?.hide(); return false; }
        const href = String(link.attrs.href);
        if (event.ctrlKey || event.metaKey) {
          event.preventDefault();
          if (!ctx.opts.linkInfo?.(href).broken) ctx.opts.openLink?.(href);
          return true;
        }
        // The cursor goes into the link first, then the card follows it.
        setTimeout(() => { if (!view.isDestroyed) card?.show(href); }, 0);
        return false;
      },
      handleKeyDown(_view, e) {
        if (e.key === "Escape" && card?.shown) { card.hide(); return true; }
        return false;
      },
    },
  });
}
