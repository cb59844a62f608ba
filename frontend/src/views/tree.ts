// The page tree of the open document: sections with their icons and pages,
// a filter, keyboard movement, and drag and drop that reorders pages and
// sections and moves a page to another section (the server carries links
// along). Every change is made by the server, then the tree is read again.
import { errorText } from "../api/transport";
import * as act from "../app/actions";
import { formatAddress } from "../app/router";
import { on, pageTitle, SHARED_TITLES, store } from "../app/store";
import { button, h, libraryIcon } from "../ui/dom";
import { confirmDialog, dialog, promptDialog, toast } from "../ui/dialog";
import { errorIn } from "../ui/fields";
import { plural } from "../ui/format";
import { radioGroup } from "../ui/radio";

let filterText = "";
let dragging: null | { kind: "page"; section: string; slug: string } | { kind: "section"; id: string } = null;

// The tree in the sidebar; it follows the store: drawn anew when the tree
// changes, the open page marked, titles updated as the writer types them.
export function treeView(): HTMLElement {
  const wrap = h("div", { class: "tree-host" });
  const draw = () => wrap.replaceChildren(renderTree());
  const mark = () => {
    wrap.querySelectorAll(".tree [aria-current]").forEach((e) => e.removeAttribute("aria-current"));
    const cur = store.current;
    if (cur) wrap.querySelector(`[data-page="${cur.section}/${cur.slug}"]`)?.setAttribute("aria-current", "page");
  };
  // Only the open page's title changes as the writer types it.
  const retitle = () => {
    const cur = store.current;
    const label = cur && wrap.querySelector<HTMLElement>(`[data-page="${cur.section}/${cur.slug}"] .label`);
    if (label) label.textContent = pageTitle(cur.section, cur.slug);
  };
  on("tree", draw);
  on("page", mark);
  on("title", retitle);
  draw();
  return wrap;
}

function renderTree(): HTMLElement {
  const filter = h("input", { type: "search", class: "filter", placeholder: "Найти страницу в дереве", "aria-label": "Фильтр страниц", value: filterText });
  const list = h("ul", { class: "tree", "aria-label": "Разделы и страницы" });
  const status = h("p", { class: "tree-status", role: "status" });
  const draw = () => {
    list.replaceChildren(...store.tree.map((s) => sectionItem(s)));
    const q = filterText.trim().toLowerCase();
    let shown = 0;
    list.querySelectorAll<HTMLElement>(".pg").forEach((li) => {
      const hit = !q || (li.dataset.title ?? "").toLowerCase().includes(q);
      li.hidden = !hit;
      if (hit) shown++;
    });
    if (q) list.querySelectorAll<HTMLElement>(".sec").forEach((li) => {
      li.hidden = !li.querySelector(".pg:not([hidden])") && !(li.dataset.title ?? "").toLowerCase().includes(q);
    });
    status.textContent = q && !shown ? "Ничего не найдено" : "";
    const cur = store.current;
    if (cur) list.querySelector(`[data-page="${cur.section}/${cur.slug}"]`)?.setAttribute("aria-current", "page");
  };
  filter.addEventListener("input", () => { filterText = filter.value; draw(); });
  filter.addEventListener("keydown", (e) => {
    if (e.key === "ArrowDown") { e.preventDefault(); focusables(list)[0]?.focus(); }
  });
  list.addEventListener("keydown", (e) => treeKeys(e, list));
  draw();
  return h("div", { class: "tree-wrap" },
    h("div", { class: "tree-tools" }, filter,
      button("Новый раздел", () => void createSection(), { icon: "plus", iconOnly: true, kind: "ghost" }),
      button("Импорт из Word", () => void act.openDialog("import"), { icon: "word", iconOnly: true, kind: "ghost" })),
    // Always in sight, not only under the pointer: a page in the section of
    // the open page, else in the first section.
    store.tree.length ? addPageButton() : null,
    status, list,
    store.tree.length ? null : h("p", { class: "muted pad" }, "Разделов пока нет. Создайте первый кнопкой «+»."));
}

export function focusTree(): void {
  const cur = document.querySelector<HTMLElement>(".tree [aria-current] .pg-link") ?? document.querySelector<HTMLElement>(".tree .pg-link, .tree .sec-link");
  cur?.focus();
}

function focusables(list: HTMLElement): HTMLElement[] {
  return [...list.querySelectorAll<HTMLElement>(".sec-link, .pg-link")].filter((e) => !e.closest("[hidden]"));
}

function treeKeys(e: KeyboardEvent, list: HTMLElement): void {
  const t = e.target as HTMLElement;
  if (!t.matches(".sec-link, .pg-link")) return;
  const all = focusables(list);
  const i = all.indexOf(t);
  const li = t.closest("li") as HTMLElement;
  if (e.key === "ArrowDown" && !e.altKey) { e.preventDefault(); all[Math.min(i + 1, all.length - 1)]?.focus(); }
  else if (e.key === "ArrowUp" && !e.altKey) { e.preventDefault(); all[Math.max(i - 1, 0)]?.focus(); }
  else if (e.key === "Home") { e.preventDefault(); all[0]?.focus(); }
  else if (e.key === "End") { e.preventDefault(); all[all.length - 1]?.focus(); }
  else if (e.key === "F2") { e.preventDefault(); li.querySelector<HTMLButtonElement>(".act-rename")?.click(); }
  else if (e.key === "Delete") { e.preventDefault(); li.querySelector<HTMLButtonElement>(".act-delete")?.click(); }
  else if (e.altKey && (e.key === "ArrowUp" || e.key === "ArrowDown")) {
    // Keyboard counterpart of dragging: Alt+arrows move the page or section.
    e.preventDefault();
    const dir = e.key === "ArrowUp" ? -1 : 1;
    if (li.classList.contains("pg")) {
      const [section, slug] = (li.dataset.page ?? "").split("/");
      const sec = store.tree.find((s) => s.id === section)!;
      const idx = sec.pages.findIndex((p) => p.slug === slug);
      const to = idx + dir;
      if (to >= 0 && to < sec.pages.length) void movePage(section, slug, section, to, true);
    } else {
      const id = li.dataset.section!;
      const idx = store.tree.findIndex((s) => s.id === id);
      const to = idx + dir;
      if (to >= 0 && to < store.tree.length) void moveSection(id, to, true);
    }
  }
}

function sectionItem(s: (typeof store.tree)[number]): HTMLElement {
  const pages = h("ul", { class: "pages" }, ...s.pages.map((p) => pageItem(s.id, p.slug, p.title)));
  const link = h("button", { type: "button", class: "sec-link", draggable: "true", "aria-expanded": "true" },
    libraryIcon(store.icons.get(s.icon)), h("span", { class: "label" }, s.title || s.id));
  link.addEventListener("click", () => {
    const open = link.getAttribute("aria-expanded") === "true";
    link.setAttribute("aria-expanded", String(!open));
    pages.hidden = open;
  });
  const li = h("li", { class: "sec", "data-section": s.id, "data-title": s.title },
    h("div", { class: "row sec-row" }, link,
      h("span", { class: "acts" },
        button(`Новая страница в разделе «${s.title}»`, () => void createPage(s.id), { icon: "plus", iconOnly: true, kind: "ghost" }),
        actionButton("Изменить раздел", "edit", "act-rename", () => void editSection(s.id)),
        actionButton(`Удалить раздел «${s.title}»`, "trash", "act-delete", () => void deleteSection(s.id, s.title)))),
    pages);
  link.addEventListener("dragstart", (e) => {
    dragging = { kind: "section", id: s.id };
    e.dataTransfer?.setData("text/plain", s.id);
    e.dataTransfer!.effectAllowed = "move";
  });
  const row = li.querySelector<HTMLElement>(".sec-row")!;
  row.addEventListener("dragover", (e) => {
    if (!dragging) return;
    e.preventDefault();
    row.classList.add(dragging.kind === "page" ? "drop-into" : dropHalf(e, row) < 0 ? "drop-before" : "drop-after");
  });
  row.addEventListener("dragleave", () => row.classList.remove("drop-into", "drop-before", "drop-after"));
  row.addEventListener("drop", (e) => {
    e.preventDefault();
    row.classList.remove("drop-into", "drop-before", "drop-after");
    const d = dragging;
    dragging = null;
    if (!d) return;
    if (d.kind === "page") void movePage(d.section, d.slug, s.id, s.pages.filter((p) => p.slug !== d.slug || d.section !== s.id).length);
    else if (d.id !== s.id) {
      const order = store.tree.map((x) => x.id).filter((x) => x !== d.id);
      const at = order.indexOf(s.id) + (dropHalf(e, row) < 0 ? 0 : 1);
      void moveSection(d.id, at);
    }
  });
  return li;
}

function actionButton(label: string, ic: string, cls: string, fn: () => void): HTMLButtonElement {
  const b = button(label, fn, { icon: ic, iconOnly: true, kind: "ghost" });
  b.classList.add(cls);
  return b;
}

function dropHalf(e: DragEvent, el: HTMLElement): number {
  const r = el.getBoundingClientRect();
  return e.clientY < r.top + r.height / 2 ? -1 : 1;
}

function pageItem(section: string, slug: string, title: string): HTMLElement {
  // The link's address is the page's own: opened in a new tab, it shows this page.
  const href = formatAddress({ project: store.scope.project, document: store.scope.document, section, slug });
  const link = h("a", { class: "pg-link", href, draggable: "true" },
    h("span", { class: "label" }, title || slug));
  link.addEventListener("click", (e) => {
    if (e.ctrlKey || e.metaKey || e.shiftKey || e.button !== 0) return;
    e.preventDefault();
    void act.openPage(section, slug);
  });
  const li = h("li", { class: "pg", "data-page": `${section}/${slug}`, "data-title": title },
    h("div", { class: "row" }, link,
      h("span", { class: "acts" },
        actionButton(`Переименовать «${title}»`, "edit", "act-rename", () => void renamePage(section, slug, title)),
        actionButton(`Удалить «${title}»`, "trash", "act-delete", () => void deletePage(section, slug, title)))));
  link.addEventListener("dragstart", (e) => {
    dragging = { kind: "page", section, slug };
    e.dataTransfer?.setData("text/plain", `${section}/${slug}`);
    e.dataTransfer!.effectAllowed = "move";
  });
  link.addEventListener("dragend", () => { dragging = null; });
  const row = li.querySelector<HTMLElement>(".row")!;
  row.addEventListener("dragover", (e) => {
    if (!dragging || dragging.kind !== "page") return;
    e.preventDefault();
    row.classList.remove("drop-before", "drop-after");
    row.classList.add(dropHalf(e, row) < 0 ? "drop-before" : "drop-after");
  });
  row.addEventListener("dragleave", () => row.classList.remove("drop-before", "drop-after"));
  row.addEventListener("drop", (e) => {
    e.preventDefault();
    row.classList.remove("drop-before", "drop-after");
    const d = dragging;
    dragging = null;
    if (!d || d.kind !== "page") return;
    if (d.section === section && d.slug === slug) return;
    const sec = store.tree.find((s) => s.id === section)!;
    const others = sec.pages.map((p) => p.slug).filter((x) => !(d.section === section && x === d.slug));
    const at = others.indexOf(slug) + (dropHalf(e, row) < 0 ? 0 : 1);
    void movePage(d.section, d.slug, section, at);
  });
  return li;
}

// Moves a page to position `index` of section `to`.
async function movePage(from: string, slug: string, to: string, index: number, refocus = false): Promise<void> {
  try {
    const r = await act.movePage(from, slug, to, index);
    if (from !== to) toast(r.fixed ? `Страница перенесена, ссылки исправлены на ${r.fixed} ${plural(r.fixed, "странице", "страницах", "страницах")}` : "Страница перенесена");
    if (refocus) document.querySelector<HTMLElement>(`[data-page="${to}/${r.slug}"] .pg-link`)?.focus();
  } catch (e) {
    toast(errorText(e), "error");
  }
}

async function moveSection(id: string, index: number, refocus = false): Promise<void> {
  try { await act.moveSection(id, index); } catch (e) { toast(errorText(e), "error"); }
  if (refocus) document.querySelector<HTMLElement>(`[data-section="${id}"] .sec-link`)?.focus();
}

function addPageButton(): HTMLButtonElement {
  const b = button("Новая страница", () => void createPage(store.current?.section ?? store.tree[0].id), { icon: "plus", kind: "ghost" });
  b.classList.add("add-page");
  return b;
}

// «Новая страница»: the title and the template the page starts from.
async function createPage(section: string): Promise<void> {
  // With a fragment or template open, the page goes into the first section.
  if (SHARED_TITLES[section]) section = store.tree[0]?.id ?? section;
  const templates = [{ id: "", title: "Пустая страница", summary: "Без заготовки" }, ...store.shared.templates];
  await promptDialog("Новая страница", "Заголовок страницы", "", "Создать", (title, template) => act.createPage(section, title, template || undefined),
    { legend: "Начать с шаблона", options: templates.map((t) => ({ value: t.id, title: t.title, hint: t.summary })) });
}

async function createSection(): Promise<void> {
  await promptDialog("Новый раздел", "Название раздела", "", "Создать", (t) => act.createSection(t));
}

async function renamePage(section: string, slug: string, title: string): Promise<void> {
  let fixed = 0;
  await promptDialog("Переименовать страницу", "Новый заголовок (адрес страницы изменится, ссылки на неё исправятся)", title, "Переименовать",
    async (next) => {
      if (next === title) return;
      fixed = await act.renamePage(section, slug, next);
    });
  if (fixed) toast(`Ссылки исправлены на ${fixed} ${plural(fixed, "странице", "страницах", "страницах")}`);
}

async function deletePage(section: string, slug: string, title: string): Promise<void> {
  if (!await confirmDialog("Удалить страницу", `Удалить страницу «${title}»? Её можно будет вернуть из корзины вместе с историей.`, "Удалить", { danger: true })) return;
  try {
    const item = await act.deletePage(section, slug);
    if (item !== false) act.offerUndo(`Страница «${title}» удалена`, item);
  } catch (e) { toast(errorText(e), "error"); }
}

async function deleteSection(id: string, title: string): Promise<void> {
  if (!await confirmDialog("Удалить раздел", `Удалить раздел «${title}»? Его можно будет вернуть из корзины.`, "Удалить", { danger: true })) return;
  try {
    const item = await act.deleteSection(id);
    if (item !== false) act.offerUndo(`Раздел «${title}» удалён`, item);
  } catch (e) { toast(errorText(e), "error"); }
}

// Title, short description and icon of a section.
async function editSection(id: string): Promise<void> {
  const s = store.tree.find((x) => x.id === id);
  if (!s) return;
  const d = dialog("Раздел", { wide: true });
  const title = h("input", { type: "text", id: "sec-title", value: s.title });
  const blurb = h("input", { type: "text", id: "sec-blurb", value: s.blurb ?? "" });
  let chosen = s.icon || "book";
  const grid = radioGroup({
    label: "Значок раздела", class: "icon-grid", value: chosen, onChange: (v) => { chosen = v; },
    choices: [...store.icons].map(([key, svg]) => ({ value: key, title: key, label: key, class: "icon-pick", content: [libraryIcon(svg, 20)] })),
  });
  const err = h("div", {});
  d.body.append(h("form", { class: "form" },
    h("label", { for: "sec-title" }, "Название"), title,
    h("label", { for: "sec-blurb" }, "Краткое описание (на главной странице сайта)"), blurb,
    h("p", { class: "label-like" }, "Значок"), grid, err));
  d.foot.append(button("Отмена", () => d.close()), button("Сохранить", async () => {
    try {
      await act.updateSection(id, { title: title.value.trim(), blurb: blurb.value.trim(), icon: chosen });
      d.close();
    } catch (e) {
      errorIn(err, errorText(e));
    }
  }, { kind: "primary" }));
  title.focus();
}
