// Search over the open document (Ctrl+K or "/"): results as the server ranks
// them, the excerpt's hit drawn as a highlight, Enter opens the page.
// Loaded on first use.
import { errorText } from "../api/transport";
import type { SearchResult as Result } from "../api/types";
import * as act from "../app/actions";
import { store } from "../app/store";
import { h, libraryIcon } from "../ui/dom";
import { dialog } from "../ui/dialog";

let openDialog: { close(): void } | null = null;

export function open(): void {
  if (openDialog || !store.app?.document) return;
  const d = dialog("Поиск по документу", { onClose: () => { openDialog = null; } });
  openDialog = d;
  d.el.classList.add("search-dlg");
  d.foot.remove();
  const input = h("input", { type: "search", id: "search-q", placeholder: "Что найти? Не меньше двух букв", autocomplete: "off", role: "combobox", "aria-expanded": "false", "aria-controls": "search-results", "aria-autocomplete": "list" });
  const list = h("ul", { id: "search-results", role: "listbox", "aria-label": "Найденные страницы" });
  const note = h("p", { class: "muted", role: "status" });
  d.body.append(h("label", { for: "search-q", class: "visually-hidden" }, "Запрос"), input, note, list);
  let active = -1;
  let results: Result[] = [];
  let seq = 0;
  let timer = 0;
  const mark = (i: number) => {
    active = i;
    list.querySelectorAll("[role=option]").forEach((o, k) => o.setAttribute("aria-selected", String(k === i)));
    const el = list.children[i] as HTMLElement | undefined;
    el?.scrollIntoView({ block: "nearest" });
    if (el) input.setAttribute("aria-activedescendant", el.id); else input.removeAttribute("aria-activedescendant");
  };
  // The page opens at its hit, marked; a hit in the title alone marks nothing.
  const go = (r: Result) => {
    d.close();
    void act.openPage(r.section, r.slug).then(() => {
      if (r.snippet?.match) act.findOnPage(r.snippet.match);
    });
  };
  const run = async () => {
    const q = input.value.trim();
    const my = ++seq;
    if (q.length < 2) { list.replaceChildren(); note.textContent = ""; input.setAttribute("aria-expanded", "false"); return; }
    try {
      const found = await act.search(q);
      if (my !== seq) return;
      results = found;
      note.textContent = results.length ? `Найдено: ${results.length}` : "Ничего не найдено";
      list.replaceChildren(...results.map((x, i) => {
        const li = h("li", { role: "option", id: `sr-${i}`, "aria-selected": "false", class: "result" },
          h("span", { class: "r-sec" }, libraryIcon(store.icons.get(x.icon), 14), x.sectionTitle),
          h("strong", { class: "r-title" }, x.title),
          x.snippet && (x.snippet.before || x.snippet.match || x.snippet.after)
            ? h("span", { class: "r-snip" }, x.snippet.before, h("mark", {}, x.snippet.match), x.snippet.after) : null);
        li.addEventListener("click", () => go(x));
        li.addEventListener("mousemove", () => { if (active !== i) mark(i); });
        return li;
      }));
      input.setAttribute("aria-expanded", String(results.length > 0));
      mark(results.length ? 0 : -1);
    } catch (e) {
      if (my === seq) { list.replaceChildren(); note.textContent = errorText(e); }
    }
  };
  input.addEventListener("input", () => { clearTimeout(timer); timer = window.setTimeout(run, 120); });
  input.addEventListener("keydown", (e) => {
    if (e.key === "ArrowDown") { e.preventDefault(); if (results.length) mark((active + 1) % results.length); }
    else if (e.key === "ArrowUp") { e.preventDefault(); if (results.length) mark((active - 1 + results.length) % results.length); }
    else if (e.key === "Enter") { e.preventDefault(); if (results[active]) go(results[active]); }
  });
  input.focus();
}
