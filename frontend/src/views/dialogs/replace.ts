// Find and replace across the document: every page holding the text, with
// its first hits as the reader reads them; one hit or every hit replaced,
// each replaced page saved with its history. Loaded on first use.
import { ApiError, errorText } from "../../api/transport";
import type { ReplacePage } from "../../api/types";
import * as act from "../../app/actions";
import { button, h } from "../../ui/dom";
import { dialog } from "../../ui/dialog";

let opened: { close(): void } | null = null;

export function open(query = ""): void {
  if (opened) return;
  const d = dialog("Найти и заменить в документе", { wide: true, onClose: () => { opened = null; } });
  opened = d;
  d.el.classList.add("replace-dlg");
  const q = h("input", { type: "search", id: "rp-q", autocomplete: "off", value: query }) as HTMLInputElement;
  const by = h("input", { type: "text", id: "rp-with", autocomplete: "off" }) as HTMLInputElement;
  const note = h("p", { class: "muted", role: "status" });
  const list = h("ul", { class: "replace-hits", "aria-label": "Где найдено" });
  const all = button("Заменить все", () => void replace(null), { kind: "primary" });
  all.disabled = true;
  d.body.append(
    h("div", { class: "replace-fields" },
      h("label", { for: "rp-q" }, "Найти"), q,
      h("label", { for: "rp-with" }, "Заменить на"), by),
    note, list);
  d.foot.append(button("Закрыть", () => d.close()), all);

  let pages: ReplacePage[] = [];
  let seq = 0;
  let timer = 0;
  const find = async () => {
    const text = q.value;
    const my = ++seq;
    if (text.length < 2) { pages = []; list.replaceChildren(); note.textContent = ""; all.disabled = true; return; }
    try {
      const r = await act.findInDocument(text);
      if (my !== seq) return;
      pages = r.pages;
      note.textContent = r.total ? `Найдено: ${r.total} на страницах: ${pages.length}` : "Ничего не найдено";
      all.textContent = r.total ? `Заменить все (${r.total})` : "Заменить все";
      all.disabled = !r.total;
      list.replaceChildren(...pages.map(item));
    } catch (e) {
      if (my === seq) note.textContent = errorText(e);
    }
  };
  const item = (p: ReplacePage): HTMLElement => {
    const rows = p.samples.map((s, i) => h("li", { class: "replace-hit" },
      h("span", { class: "r-snip" }, s.before, h("mark", {}, s.match), s.after),
      button("Заменить", () => void replace({ page: p, hit: i }), { kind: "ghost" })));
    const more = p.count > p.samples.length ? h("p", { class: "muted" }, `и ещё на этой странице: ${p.count - p.samples.length}`) : null;
    const openIt = button(p.title, () => { d.close(); void act.openPage(p.section, p.slug).then(() => act.findOnPage(q.value)); }, { kind: "link" });
    return h("li", { class: "replace-page" },
      h("div", { class: "replace-head" }, h("span", { class: "r-sec" }, p.sectionTitle), openIt,
        button(`Заменить на этой странице (${p.count})`, () => void replace({ page: p }), { kind: "ghost" })),
      h("ul", {}, ...rows), more);
  };
  // One hit, one page, or (null) every page of the list.
  const replace = async (what: { page: ReplacePage; hit?: number } | null) => {
    const chosen = what ? [what.page] : pages;
    const body = chosen.map((p) => ({ section: p.section, slug: p.slug, rev: p.rev, ...(what?.hit !== undefined ? { hits: [what.hit] } : {}) }));
    try {
      const n = await act.replaceInDocument(q.value, by.value, body);
      await find();
      note.textContent = `Заменено: ${n}. ${note.textContent}`;
    } catch (e) {
      note.textContent = errorText(e);
      if (e instanceof ApiError && e.reason === "stale") {
        const why = note.textContent;
        await find();
        note.textContent = `${why} ${note.textContent}`;
      }
    }
  };
  q.addEventListener("input", () => { clearTimeout(timer); timer = window.setTimeout(() => void find(), 150); });
  q.addEventListener("keydown", (e) => { if (e.key === "Enter") { e.preventDefault(); clearTimeout(timer); void find(); } });
  q.focus();
  if (query) void find();
}
