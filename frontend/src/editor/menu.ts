// The block menu: "/" in the text opens a list of block kinds by their
// Russian names; typing narrows it, Enter inserts. Empty text blocks also
// show a hint of what they are for.
import type { Node as PMNode } from "prosemirror-model";
import { type Command, type EditorState, Plugin, PluginKey } from "prosemirror-state";
import { Decoration, DecorationSet, type EditorView } from "prosemirror-view";
import { insertBlock, itemAt, newTable, setTextBlock, toggleList } from "./commands";
import { nodes } from "./schema";
import { h } from "../ui/dom";
import { dialog } from "../ui/dialog";
import type { EditorContext } from "./views";
import { variableChoices } from "./variables";

interface Choice {
  title: string;
  hint: string;
  words: string;
  run: (ctx: EditorContext) => Command;
}

const blockOf = (make: () => PMNode): ((ctx: EditorContext) => Command) => () => (state, dispatch) => {
  dispatch?.(insertBlock(make(), state).scrollIntoView());
  return true;
};

// The project's fragments to choose from; the chosen one goes where the "/"
// stood.
const fragmentChoice = (ctx: EditorContext): Command => (_state, _dispatch, view) => {
  if (!view) return false;
  void (async () => {
    const list = (await ctx.opts.fragments?.().catch(() => [])) ?? [];
    const d = dialog("Вставить фрагмент", { onClose: () => view.focus() });
    if (!list.length) {
      d.body.append(h("p", {}, "В проекте пока нет фрагментов. Создайте фрагмент в левой колонке («Новый фрагмент»)."));
      return;
    }
    const items = list.map((f) => {
      const b = h("button", { type: "button", class: "vk-fragment-choice" }, h("strong", {}, f.title), h("span", { class: "muted" }, f.slug));
      b.addEventListener("click", () => {
        d.close();
        view.dispatch(insertBlock(nodes.fragment.create({ name: f.slug }), view.state).scrollIntoView());
        view.focus();
      });
      return b;
    });
    d.body.append(h("div", { class: "vk-fragment-choices", role: "list" }, ...items));
    items[0].focus();
  })();
  return true;
};

const callout = (kind: string) =>
  blockOf(() => nodes.callout.create({ kind }, nodes.paragraph.create()));

export const CHOICES: Choice[] = [
  { title: "Текст", hint: "Обычный абзац", words: "текст абзац параграф paragraph text", run: () => setTextBlock(nodes.paragraph) },
  { title: "Заголовок", hint: "Раздел страницы, в оглавлении", words: "заголовок раздел h2 heading ##", run: () => setTextBlock(nodes.heading, { level: 2 }) },
  { title: "Подзаголовок", hint: "Часть раздела", words: "подзаголовок заголовок h3 heading ###", run: () => setTextBlock(nodes.heading, { level: 3 }) },
  { title: "Маркированный список", hint: "Пункты с точками", words: "список маркированный пункты bullet list -", run: () => toggleList(false) },
  { title: "Нумерованный список", hint: "Шаги по порядку", words: "список нумерованный шаги номер ordered list 1.", run: () => toggleList(true) },
  { title: "Таблица", hint: "Строки и столбцы с шапкой", words: "таблица table столбцы строки", run: blockOf(() => newTable()) },
  { title: "Код", hint: "Блок кода или команд", words: "код программа команда code ``` pre", run: blockOf(() => nodes.code_block.create()) },
  { title: "Рисунок", hint: "Картинка из файла", words: "рисунок картинка изображение скриншот image figure", run: (ctx) => () => (ctx.pickImages?.(), true) },
  { title: "Примечание", hint: "Выноска с пояснением", words: "примечание выноска note", run: callout("note") },
  { title: "Внимание", hint: "Выноска с предупреждением", words: "внимание предупреждение выноска warning", run: callout("warning") },
  { title: "Совет", hint: "Выноска с подсказкой", words: "совет подсказка выноска tip", run: callout("tip") },
  {
    title: "Раскрывающийся блок",
    hint: "Скрытые подробности, открываются щелчком",
    words: "раскрывающийся скрытый подробности спойлер details summary",
    run: blockOf(() => nodes.details.create(null, [nodes.details_summary.create(), nodes.paragraph.create()])),
  },
  { title: "Фрагмент", hint: "Текст, общий для многих страниц", words: "фрагмент вставка общий повтор fragment include", run: fragmentChoice },
];

// The block kinds, then the project's variables (`extra`).
export function matchChoices(query: string, extra: Choice[] = []): Choice[] {
  const all = [...CHOICES, ...extra];
  const q = query.trim().toLowerCase();
  if (!q) return all;
  const starts = all.filter((c) => c.title.toLowerCase().startsWith(q));
  const rest = all.filter((c) => !starts.includes(c) && (c.title.toLowerCase().includes(q) || c.words.includes(q)));
  return [...starts, ...rest];
}

interface MenuState {
  from: number; // position of the "/"
  query: string;
  index: number;
}

const key = new PluginKey<MenuState | null>("vk-slash");

// The "/" and the text typed after it, when the cursor stands right after
// them in running text: at the start of a block or after a space.
function trigger(state: EditorState): { from: number; query: string } | null {
  const { $from, empty } = state.selection;
  if (!empty || !$from.parent.isTextblock || $from.parent.type.spec.code) return null;
  if ($from.parent.type === nodes.header_cell || $from.parent.type === nodes.table_cell) return null;
  const before = $from.parent.textBetween(Math.max(0, $from.parentOffset - 30), $from.parentOffset, undefined, "\ufffc");
  const m = /(?:^|\s)\/([\p{L}\p{N} ]{0,24})$/u.exec(before);
  if (!m || m[1].startsWith(" ")) return null;
  return { from: $from.pos - m[1].length - 1, query: m[1] };
}

function run(view: EditorView, ctx: EditorContext, st: MenuState, choice: Choice): void {
  const { state } = view;
  // The "/" and the query go; the block comes where they stood.
  const tr = state.tr.delete(st.from, state.selection.from).setMeta(key, "close");
  view.dispatch(tr);
  choice.run(ctx)(view.state, view.dispatch, view);
  view.focus();
}

class MenuView {
  private dom: HTMLElement;
  private list: HTMLElement;
  private shown: Choice[] = [];

  constructor(
    private view: EditorView,
    private ctx: EditorContext,
  ) {
    this.list = h("div", { class: "vk-menu-list", role: "listbox", id: "vk-slash-list", "aria-label": "Вставить блок", tabindex: "-1" });
    this.dom = h("div", { class: "vk-popover vk-menu", hidden: "" }, this.list);
    this.dom.addEventListener("mousedown", (e) => e.preventDefault());
    view.dom.parentElement?.appendChild(this.dom);
  }

  update(view: EditorView): void {
    const st = key.getState(view.state);
    if (!st) {
      this.hide();
      return;
    }
    this.shown = matchChoices(st.query, variableChoices(this.ctx));
    if (!this.shown.length) {
      this.hide();
      return;
    }
    this.list.replaceChildren(
      ...this.shown.map((c, i) => {
        const item = h(
          "div",
          { class: "vk-menu-item", role: "option", id: `vk-slash-${i}`, "aria-selected": String(i === st.index % this.shown.length) },
          h("span", { class: "vk-menu-title" }, c.title),
          h("span", { class: "vk-menu-hint" }, c.hint),
        );
        item.addEventListener("click", () => run(this.view, this.ctx, st, c));
        return item;
      }),
    );
    this.dom.hidden = false;
    view.dom.setAttribute("aria-controls", "vk-slash-list");
    view.dom.setAttribute("aria-activedescendant", `vk-slash-${st.index % this.shown.length}`);
    placeBelow(view, this.dom, st.from);
    this.list.querySelector('[aria-selected="true"]')?.scrollIntoView({ block: "nearest" });
  }

  hide(): void {
    if (this.dom.hidden) return;
    this.dom.hidden = true;
    this.view.dom.removeAttribute("aria-activedescendant");
    this.view.dom.removeAttribute("aria-controls");
  }

  destroy(): void {
    this.dom.remove();
  }
}

// Places a popover of the editor's host under the text at `pos`.
export function placeBelow(view: EditorView, dom: HTMLElement, pos: number): void {
  const host = view.dom.parentElement;
  if (!host) return;
  const at = view.coordsAtPos(Math.min(pos, view.state.doc.content.size));
  const box = host.getBoundingClientRect();
  const width = dom.offsetWidth || 280;
  const left = Math.max(0, Math.min(at.left - box.left, box.width - width));
  dom.style.left = `${left}px`;
  dom.style.top = `${at.bottom - box.top + 6}px`;
}

function placeholder(state: EditorState): DecorationSet | null {
  const { $from, empty } = state.selection;
  const doc = state.doc;
  const decos: Decoration[] = [];
  // A page with nothing in it says how to begin, focused or not.
  if (doc.childCount === 1 && doc.firstChild!.type === nodes.paragraph && doc.firstChild!.content.size === 0) {
    decos.push(Decoration.node(0, 2, { class: "vk-empty", "data-placeholder": "Начните писать или введите «/», чтобы вставить блок" }));
  } else if (empty && $from.parent.content.size === 0 && $from.depth > 0) {
    const p = $from.parent;
    let text = "";
    if (p.type === nodes.heading) text = "Заголовок";
    else if (p.type === nodes.details_summary) text = "Что откроется щелчком";
    else if (p.type === nodes.paragraph) text = itemAt($from) ? "Пункт списка" : "Введите текст или «/» для выбора блока";
    if (text) decos.push(Decoration.node($from.before(), $from.after(), { class: "vk-empty", "data-placeholder": text }));
  }
  return decos.length ? DecorationSet.create(doc, decos) : null;
}

export function slashMenu(ctx: EditorContext): Plugin {
  return new Plugin<MenuState | null>({
    key,
    state: {
      init: () => null,
      apply(tr, prev, _old, state) {
        const meta = tr.getMeta(key) as string | number | undefined;
        if (meta === "close") return null;
        const t = trigger(state);
        if (!t) return null;
        // Escape closes the menu until the "/" is typed again.
        if (prev === null && !tr.docChanged && typeof meta !== "number") return null;
        if (prev && prev.from !== t.from) return null;
        const index = typeof meta === "number" ? meta : prev && prev.query === t.query ? prev.index : 0;
        return { from: t.from, query: t.query, index };
      },
    },
    view: (view) => new MenuView(view, ctx),
    props: {
      decorations: placeholder,
      handleKeyDown(view, e) {
        const st = key.getState(view.state);
        if (!st) return false;
        const shown = matchChoices(st.query, variableChoices(ctx));
        if (!shown.length) return false;
        const n = shown.length;
        if (e.key === "ArrowDown" || e.key === "ArrowUp") {
          const next = (st.index + (e.key === "ArrowDown" ? 1 : n - 1)) % n;
          view.dispatch(view.state.tr.setMeta(key, next));
          return true;
        }
        if (e.key === "Enter" || e.key === "Tab") {
          run(view, ctx, st, shown[st.index % n]);
          return true;
        }
        if (e.key === "Escape") {
          view.dispatch(view.state.tr.setMeta(key, "close"));
          return true;
        }
        return false;
      },
      handleDOMEvents: {
        blur(view) {
          if (key.getState(view.state)) view.dispatch(view.state.tr.setMeta(key, "close"));
          return false;
        },
      },
    },
  });
}
