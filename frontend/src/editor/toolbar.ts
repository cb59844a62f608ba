// The tools that appear where the writer works: marks over selected text,
// the link dialog (pages and their headings of the document, or any
// address), and the table tools while the cursor is in a table.
import type { MarkType } from "prosemirror-model";
import { type Command, type EditorState, Plugin, TextSelection } from "prosemirror-state";
import type { EditorView } from "prosemirror-view";
import { toggleMark } from "prosemirror-commands";
import type { LinkTarget } from "./contract";
import {
  addColumn,
  addRow,
  alignColumn,
  cellAt,
  deleteColumn,
  deleteRow,
  deleteTable,
  tableAt,
} from "./commands";
import { marks } from "./schema";
import { h } from "../ui/dom";
import type { EditorContext } from "./views";

function markActive(state: EditorState, type: MarkType): boolean {
  const { from, $from, to, empty } = state.selection;
  if (empty) return !!type.isInSet(state.storedMarks || $from.marks());
  return state.doc.rangeHasMark(from, to, type);
}

// A button whose visible text names it; `title` adds the longer hint.
function button(label: string, title: string, onClick: () => void, extra = ""): HTMLButtonElement {
  const b = h("button", { type: "button", class: `vk-icon-button ${extra}`.trim(), title }, label);
  b.addEventListener("mousedown", (e) => e.preventDefault());
  b.addEventListener("click", onClick);
  return b;
}

// A button shown as a symbol: the symbol is hidden from assistive
// technology, which hears the name instead.
function symbolButton(symbol: string, name: string, onClick: () => void, extra = ""): HTMLButtonElement {
  const b = h(
    "button",
    { type: "button", class: `vk-icon-button ${extra}`.trim(), title: name, "aria-label": name },
    h("span", { "aria-hidden": "true" }, symbol),
  );
  b.addEventListener("mousedown", (e) => e.preventDefault());
  b.addEventListener("click", onClick);
  return b;
}

// ---------------------------------------------------------------- link range

// The whole link around the cursor, or the selection.
export function linkRange(state: EditorState): { from: number; to: number; href: string } {
  const { $from, from, to, empty } = state.selection;
  const link = marks.link.isInSet(empty ? $from.marks() : state.doc.resolve(from + 1).marks()) ?? marks.link.isInSet($from.marks());
  if (!link || !empty) return { from, to, href: (link?.attrs.href as string) ?? "" };
  const parent = $from.parent;
  const start = $from.start();
  let a = $from.parentOffset;
  let b = a;
  const has = (i: number) => i >= 0 && i < parent.content.size && !!link.isInSet(parent.nodeAt(i)?.marks ?? []);
  while (has(a - 1)) a--;
  while (has(b)) b++;
  return { from: start + a, to: start + b, href: link.attrs.href as string };
}

export function setLink(view: EditorView, href: string, title: string): void {
  const { state } = view;
  const r = linkRange(state);
  const tr = state.tr;
  if (!href) {
    tr.removeMark(r.from, r.to, marks.link);
  } else if (r.from === r.to) {
    // Nothing selected: the link's text is the target's title.
    const text = title || href;
    tr.insert(r.from, state.schema.text(text, [marks.link.create({ href }), ...state.selection.$from.marks().filter((m) => m.type !== marks.link)]));
    tr.setSelection(TextSelection.create(tr.doc, r.from + text.length));
  } else {
    tr.removeMark(r.from, r.to, marks.link).addMark(r.from, r.to, marks.link.create({ href }));
  }
  view.dispatch(tr.scrollIntoView());
}

class LinkDialog {
  dom: HTMLElement;
  private input: HTMLInputElement;
  private list: HTMLElement;
  private status: HTMLElement;
  private targets: LinkTarget[] = [];
  private shown: LinkTarget[] = [];
  private active = -1;
  private range = { from: 0, to: 0, href: "" };

  constructor(
    private view: EditorView,
    private ctx: EditorContext,
  ) {
    this.input = h("input", {
      type: "text",
      class: "vk-link-input",
      placeholder: "Страница, заголовок или адрес",
      "aria-label": "Адрес ссылки или поиск страницы",
      role: "combobox",
      "aria-expanded": "true",
      "aria-controls": "vk-link-list",
      "aria-autocomplete": "list",
      spellcheck: "false",
    });
    this.list = h("div", { class: "vk-menu-list", role: "listbox", id: "vk-link-list", "aria-label": "Страницы и заголовки", tabindex: "-1" });
    this.status = h("div", { class: "vk-link-status", role: "status" });
    const actions = h(
      "div",
      { class: "vk-link-actions" },
      button("Убрать ссылку", "Убрать ссылку", () => this.apply("", ""), "vk-text-button vk-link-remove"),
      button("Отмена", "Отмена (Esc)", () => this.close(), "vk-text-button"),
      button("Применить", "Применить (Enter)", () => this.applyTyped(), "vk-text-button vk-primary"),
    );
    this.dom = h(
      "div",
      { class: "vk-popover vk-link-dialog", role: "dialog", "aria-label": "Ссылка", hidden: "" },
      this.input,
      this.status,
      this.list,
      actions,
    );
    this.input.addEventListener("input", () => this.filter());
    this.input.addEventListener("keydown", (e) => this.key(e));
    this.dom.addEventListener("focusout", (e) => {
      if (!this.dom.contains(e.relatedTarget as Node | null) && !this.dom.hidden) this.close(false);
    });
    view.dom.parentElement?.appendChild(this.dom);
  }

  open(): void {
    const { state } = this.view;
    this.range = linkRange(state);
    this.input.value = this.range.href;
    (this.dom.querySelector(".vk-link-remove") as HTMLElement).hidden = !this.range.href;
    this.dom.hidden = false;
    const at = this.view.coordsAtPos(this.range.from);
    const host = this.view.dom.parentElement!.getBoundingClientRect();
    this.dom.style.left = `${Math.max(0, Math.min(at.left - host.left, host.width - this.dom.offsetWidth))}px`;
    this.dom.style.top = `${at.bottom - host.top + 6}px`;
    this.input.focus();
    this.input.select();
    this.status.textContent = "Загрузка страниц…";
    this.list.replaceChildren();
    this.ctx.opts
      .linkTargets()
      .then((t) => {
        this.targets = t;
        this.status.textContent = "";
        this.filter();
      })
      .catch(() => {
        this.targets = [];
        this.status.textContent = "Не удалось получить список страниц — введите адрес сами";
      });
  }

  private filter(): void {
    const q = this.input.value.trim().toLowerCase();
    const exact = this.targets.find((t) => t.href === this.input.value.trim());
    this.shown = (q && !exact
      ? this.targets.filter((t) => t.title.toLowerCase().includes(q) || t.href.toLowerCase().includes(q) || (t.section ?? "").toLowerCase().includes(q))
      : this.targets
    ).slice(0, 60);
    this.active = this.shown.length && q ? 0 : -1;
    let section: string | undefined;
    const rows: HTMLElement[] = [];
    this.shown.forEach((t, i) => {
      if (t.section && t.section !== section) {
        section = t.section;
        rows.push(h("div", { class: "vk-menu-group", role: "presentation" }, t.section));
      }
      const row = h(
        "div",
        { class: `vk-menu-item${t.anchor ? " vk-link-anchor" : ""}`, role: "option", id: `vk-link-${i}`, "aria-selected": String(i === this.active) },
        h("span", { class: "vk-menu-title" }, t.anchor ? `# ${t.title}` : t.title),
        h("span", { class: "vk-menu-hint" }, t.href),
      );
      row.addEventListener("mousedown", (e) => e.preventDefault());
      row.addEventListener("click", () => this.apply(t.href, t.title));
      rows.push(row);
    });
    this.list.replaceChildren(...rows);
    if (!this.shown.length && this.targets.length && q) this.status.textContent = "Нет таких страниц — Enter поставит ссылку на введённый адрес";
    else if (this.targets.length) this.status.textContent = "";
    this.mark();
  }

  private mark(): void {
    this.list.querySelectorAll('[role="option"]').forEach((o, i) => o.setAttribute("aria-selected", String(i === this.active)));
    if (this.active >= 0) {
      this.input.setAttribute("aria-activedescendant", `vk-link-${this.active}`);
      this.list.querySelector(`#vk-link-${this.active}`)?.scrollIntoView({ block: "nearest" });
    } else this.input.removeAttribute("aria-activedescendant");
  }

  private key(e: KeyboardEvent): void {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const n = this.shown.length;
      if (!n) return;
      this.active = e.key === "ArrowDown" ? (this.active + 1) % n : (this.active - 1 + n) % n;
      this.mark();
    } else if (e.key === "Enter") {
      e.preventDefault();
      if (this.active >= 0 && this.shown[this.active]) this.apply(this.shown[this.active].href, this.shown[this.active].title);
      else this.applyTyped();
    } else if (e.key === "Escape") {
      e.preventDefault();
      this.close();
    }
  }

  private applyTyped(): void {
    const href = this.input.value.trim();
    this.apply(href, "");
  }

  private apply(href: string, title: string): void {
    // The selection may have moved while the dialog was open.
    const { state } = this.view;
    const size = state.doc.content.size;
    const from = Math.min(this.range.from, size);
    const to = Math.min(this.range.to, size);
    this.view.dispatch(state.tr.setSelection(TextSelection.create(state.doc, from, to)));
    if (href || this.range.href) setLink(this.view, href, title);
    this.close();
  }

  close(refocus = true): void {
    this.dom.hidden = true;
    if (refocus) this.view.focus();
  }

  destroy(): void {
    this.dom.remove();
  }
}

// ---------------------------------------------------------------- bars

class Bars {
  private marksBar: HTMLElement;
  private tableBar: HTMLElement;
  private markButtons: [HTMLButtonElement, MarkType][] = [];
  private alignButtons: [HTMLButtonElement, string][] = [];

  constructor(
    private view: EditorView,
    ctx: EditorContext,
  ) {
    const host = view.dom.parentElement!;
    const run = (cmd: Command) => () => {
      cmd(this.view.state, this.view.dispatch, this.view);
      this.view.focus();
    };
    const markButton = (label: string, title: string, type: MarkType, cls: string) => {
      const b = symbolButton(label, title, run(toggleMark(type)), cls);
      b.setAttribute("aria-pressed", "false");
      this.markButtons.push([b, type]);
      return b;
    };
    this.marksBar = h(
      "div",
      { class: "vk-popover vk-bar vk-marks-bar", role: "toolbar", "aria-label": "Оформление текста", hidden: "" },
      markButton("Ж", "Полужирный (Ctrl+B)", marks.strong, "vk-b"),
      markButton("К", "Курсив (Ctrl+I)", marks.em, "vk-i"),
      markButton("</>", "Код (Ctrl+E)", marks.code, "vk-c"),
      button("Ссылка", "Ссылка (Ctrl+K)", () => ctx.openLinkDialog?.(), "vk-text-button"),
    );
    const align = (label: string, title: string, value: "" | "left" | "center" | "right") => {
      const b = symbolButton(label, title, run(alignColumn(value)));
      b.setAttribute("aria-pressed", "false");
      this.alignButtons.push([b, value]);
      return b;
    };
    const sep = () => h("span", { class: "vk-bar-sep", "aria-hidden": "true" });
    this.tableBar = h(
      "div",
      { class: "vk-popover vk-bar vk-table-bar", role: "toolbar", "aria-label": "Таблица", hidden: "" },
      button("Строка выше", "Вставить строку выше", run(addRow(false)), "vk-text-button"),
      button("Строка ниже", "Вставить строку ниже", run(addRow(true)), "vk-text-button"),
      button("Удалить строку", "Удалить строку", run(deleteRow), "vk-text-button"),
      sep(),
      button("Столбец слева", "Вставить столбец слева", run(addColumn(false)), "vk-text-button"),
      button("Столбец справа", "Вставить столбец справа", run(addColumn(true)), "vk-text-button"),
      button("Удалить столбец", "Удалить столбец", run(deleteColumn), "vk-text-button"),
      sep(),
      align("⇤", "Столбец по левому краю", "left"),
      align("↔", "Столбец по центру", "center"),
      align("⇥", "Столбец по правому краю", "right"),
      align("∅", "Без выравнивания", ""),
      sep(),
      button("Удалить таблицу", "Удалить таблицу", run(deleteTable), "vk-text-button vk-danger"),
    );
    for (const bar of [this.marksBar, this.tableBar]) {
      bar.addEventListener("mousedown", (e) => {
        if (!(e.target as HTMLElement).closest("button")) e.preventDefault();
      });
      host.appendChild(bar);
    }
  }

  update(view: EditorView, prev?: EditorState): void {
    const { state } = view;
    // Typing on a long page calls this for every key: nothing here may read
    // the layout unless a bar is actually shown.
    const focusChanged = this.focusChanged(view);
    if (prev && prev.selection.eq(state.selection) && prev.doc === state.doc && !focusChanged) return;
    const sel = state.selection;
    const focused = this.focused;
    const textSel =
      view.editable && focused && sel instanceof TextSelection && !sel.empty && sel.$from.parent.inlineContent && !sel.$from.parent.type.spec.code;
    const table = view.editable && focused ? tableAt(state) : null;
    if (!textSel && !this.marksBar.hidden) this.marksBar.hidden = true;
    if (!table && !this.tableBar.hidden) this.tableBar.hidden = true;
    if (!textSel && !table) return;
    const host = view.dom.parentElement!.getBoundingClientRect();
    if (textSel) {
      for (const [b, type] of this.markButtons) b.setAttribute("aria-pressed", String(markActive(state, type)));
      this.marksBar.hidden = false;
      const a = view.coordsAtPos(sel.from);
      const left = Math.max(0, Math.min(a.left - host.left, host.width - this.marksBar.offsetWidth));
      this.marksBar.style.left = `${left}px`;
      // Above the selection, or under it where the page gives no room above.
      const above = a.top - host.top - this.marksBar.offsetHeight - 8;
      this.marksBar.style.top = `${above >= 0 ? above : a.bottom - host.top + 8}px`;
    }
    if (table) {
      const dom = view.nodeDOM(table.pos) as HTMLElement | null;
      const cell = cellAt(sel.$from);
      const align = (table.node.attrs.align as string[] | null) ?? [];
      for (const [b, value] of this.alignButtons) b.setAttribute("aria-pressed", String(!!cell && (align[cell.col] ?? "") === value));
      this.tableBar.hidden = false;
      if (dom) {
        // Under the table: above it the bar hid the text the writer reads
        // while filling the table in. It wraps to stay inside the column.
        const r = dom.getBoundingClientRect();
        const page = view.dom.getBoundingClientRect();
        this.tableBar.style.maxWidth = `${page.width}px`;
        const right = page.right - host.left - this.tableBar.offsetWidth;
        this.tableBar.style.left = `${Math.max(page.left - host.left, Math.min(r.left - host.left, right))}px`;
        this.tableBar.style.top = `${r.bottom - host.top + 6}px`;
      }
      this.tableBar.querySelectorAll("button").forEach((b) => {
        if (b.title !== "Удалить таблицу") b.disabled = !cell;
      });
    }
  }

  private focused = false;

  private focusChanged(view: EditorView): boolean {
    const now = view.hasFocus() || this.marksBar.contains(document.activeElement) || this.tableBar.contains(document.activeElement);
    const changed = now !== this.focused;
    this.focused = now;
    return changed;
  }

  destroy(): void {
    this.marksBar.remove();
    this.tableBar.remove();
  }
}

export function toolbar(ctx: EditorContext): Plugin {
  return new Plugin({
    view(view) {
      const bars = new Bars(view, ctx);
      const dialog = new LinkDialog(view, ctx);
      ctx.openLinkDialog = () => dialog.open();
      return {
        update: (v, prev) => bars.update(v, prev),
        destroy() {
          bars.destroy();
          dialog.destroy();
        },
      };
    },
    props: {
      handleDOMEvents: {
        // The bars follow focus; leaving the editor hides them.
        blur(view) {
          setTimeout(() => !view.isDestroyed && view.dispatch(view.state.tr.setMeta("vk-focus", true)), 0);
          return false;
        },
        focus(view) {
          setTimeout(() => !view.isDestroyed && view.dispatch(view.state.tr.setMeta("vk-focus", true)), 0);
          return false;
        },
      },
    },
  });
}
