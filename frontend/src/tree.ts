// The page tree of the open document: sections with their icons and pages,
// a filter, keyboard movement, and drag and drop that reorders pages and
// sections and moves a page to another section (the server carries links
// along). Every change is made by the server, then the tree is read again.
import { ApiError, errorText, post } from "./api";
import { state } from "./state";
import { importDialog } from "./dialogs";
import { closeCurrentPage, currentSession, openPage, pageClosed, refreshSidebar } from "./workspace";
import { button, confirmDialog, dialog, h, icon, libraryIcon, promptDialog, toast, plural } from "./ui";

let filterText = "";
let dragging: null | { kind: "page"; section: string; slug: string } | { kind: "section"; id: string } = null;

export function renderTree(): HTMLElement {
  const filter = h("input", { type: "search", class: "filter", placeholder: "Найти страницу в дереве", "aria-label": "Фильтр страниц", value: filterText });
  const list = h("ul", { class: "tree", "aria-label": "Разделы и страницы" });
  const status = h("p", { class: "tree-status", role: "status" });
  const draw = () => {
    list.replaceChildren(...state.tree.map((s) => sectionItem(s)));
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
    const cur = state.current;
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
      button("Ввезти документ Word", () => importDialog(), { icon: "word", iconOnly: true, kind: "ghost" })),
    status, list,
    state.tree.length ? null : h("p", { class: "muted pad" }, "Разделов пока нет. Создайте первый кнопкой «+»."));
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
      const sec = state.tree.find((s) => s.id === section)!;
      const idx = sec.pages.findIndex((p) => p.slug === slug);
      const to = idx + dir;
      if (to >= 0 && to < sec.pages.length) void movePage(section, slug, section, to, true);
    } else {
      const id = li.dataset.section!;
      const idx = state.tree.findIndex((s) => s.id === id);
      const to = idx + dir;
      if (to >= 0 && to < state.tree.length) void moveSection(id, to, true);
    }
  }
}

function sectionItem(s: (typeof state.tree)[number]): HTMLElement {
  const pages = h("ul", { class: "pages" }, ...s.pages.map((p) => pageItem(s.id, p.slug, p.title)));
  const link = h("button", { type: "button", class: "sec-link", draggable: "true", "aria-expanded": "true" },
    libraryIcon(state.icons.get(s.icon)), h("span", { class: "label" }, s.title || s.id));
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
      const order = state.tree.map((x) => x.id).filter((x) => x !== d.id);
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
  const link = h("a", { class: "pg-link", href: `#/${section}/${slug}`, draggable: "true" },
    h("span", { class: "label" }, title || slug));
  link.addEventListener("click", (e) => { e.preventDefault(); void openPage(section, slug); });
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
    const sec = state.tree.find((s) => s.id === section)!;
    const others = sec.pages.map((p) => p.slug).filter((x) => !(d.section === section && x === d.slug));
    const at = others.indexOf(slug) + (dropHalf(e, row) < 0 ? 0 : 1);
    void movePage(d.section, d.slug, section, at);
  });
  return li;
}

// Structural changes rewrite page files (order lines, repaired links), so
// the open page is saved and closed first and opened again afterwards, at
// its new place when it moved: its editor never holds a stale revision.
async function aroundOpenPage<T>(fn: () => Promise<T>, moved?: (r: T) => null | { from: [string, string]; to: [string, string] }): Promise<T> {
  const cur = state.current ? { ...state.current } : null;
  await closeCurrentPage();
  try {
    const r = await fn();
    await refreshSidebar();
    const m = moved?.(r);
    if (cur) {
      if (m && m.from[0] === cur.section && m.from[1] === cur.slug) await openPage(m.to[0], m.to[1]);
      else if (state.tree.some((s) => s.id === cur.section && s.pages.some((p) => p.slug === cur.slug))) await openPage(cur.section, cur.slug);
      else pageClosed();
    }
    return r;
  } catch (e) {
    await refreshSidebar();
    if (cur) await openPage(cur.section, cur.slug);
    throw e;
  }
}

// Moves a page to position `index` of section `to` (the server renumbers
// orders 10, 20, ...; a move across sections also repairs links to it).
export async function movePage(from: string, slug: string, to: string, index: number, refocus = false): Promise<void> {
  try {
    const result = await aroundOpenPage(async () => {
      let newSlug = slug;
      let fixed = 0;
      if (from !== to) {
        const r = await post("/api/page/rename", { section: from, slug, newSection: to, newSlug: slug });
        newSlug = r.slug;
        fixed = r.linksFixed ?? 0;
      }
      const sec = state.tree.find((s) => s.id === to)!;
      const order = sec.pages.map((p) => p.slug).filter((x) => !(from === to && x === slug));
      order.splice(Math.max(0, Math.min(index, order.length)), 0, newSlug);
      await post("/api/page/reorder", { section: to, slugs: order });
      return { newSlug, fixed };
    }, (r) => ({ from: [from, slug], to: [to, r.newSlug] }));
    if (from !== to) toast(result.fixed ? `Страница перенесена, ссылки исправлены на ${result.fixed} ${plural(result.fixed, "странице", "страницах", "страницах")}` : "Страница перенесена");
    if (refocus) document.querySelector<HTMLElement>(`[data-page="${to}/${result.newSlug}"] .pg-link`)?.focus();
  } catch (e) {
    toast(errorText(e), "error");
  }
}

async function moveSection(id: string, index: number, refocus = false): Promise<void> {
  const order = state.tree.map((s) => s.id).filter((x) => x !== id);
  order.splice(index, 0, id);
  try {
    await post("/api/section/reorder", { ids: order });
  } catch (e) { toast(errorText(e), "error"); }
  await refreshSidebar();
  if (refocus) document.querySelector<HTMLElement>(`[data-section="${id}"] .sec-link`)?.focus();
}

async function createPage(section: string): Promise<void> {
  let made: { section: string; slug: string } | null = null;
  await promptDialog("Новая страница", "Заголовок страницы", "", "Создать", async (title) => {
    made = await post("/api/page/create", { section, title });
  });
  if (!made) return;
  const { section: sec, slug } = made;
  await refreshSidebar();
  await openPage(sec, slug);
  currentSession()?.editor?.focus();
}

async function createSection(): Promise<void> {
  const title = await promptDialog("Новый раздел", "Название раздела", "", "Создать",
    (t) => post("/api/section/create", { title: t }));
  if (title !== null) await refreshSidebar();
}

async function renamePage(section: string, slug: string, title: string): Promise<void> {
  let fixed = 0;
  await promptDialog("Переименовать страницу", "Новый заголовок (адрес страницы изменится, ссылки на неё исправятся)", title, "Переименовать",
    async (next) => {
      if (next === title) return;
      const result = await aroundOpenPage(() => post("/api/page/rename", { section, slug, title: next }),
        (r) => ({ from: [section, slug], to: [r.section, r.slug] }));
      fixed = result.linksFixed ?? 0;
    });
  if (fixed) toast(`Ссылки исправлены на ${fixed} ${plural(fixed, "странице", "страницах", "страницах")}`);
}

async function deletePage(section: string, slug: string, title: string): Promise<void> {
  if (!await confirmDialog("Удалить страницу", `Удалить страницу «${title}»? Её копия останется в истории.`, "Удалить", { danger: true })) return;
  try {
    try {
      await post("/api/page/delete", { section, slug });
    } catch (e) {
      // Other pages still link here: the server names them; the writer decides.
      if (!(e instanceof ApiError) || e.status !== 400 || !e.message.startsWith("На страницу ссылаются")) throw e;
      if (!await confirmDialog("На страницу есть ссылки", e.message, "Всё равно удалить", { danger: true })) return;
      await post("/api/page/delete", { section, slug, force: true });
    }
    if (state.current?.section === section && state.current.slug === slug) { await closeCurrentPage(); pageClosed(); }
    await refreshSidebar();
    toast("Страница удалена");
  } catch (e) { toast(errorText(e), "error"); }
}

async function deleteSection(id: string, title: string): Promise<void> {
  if (!await confirmDialog("Удалить раздел", `Удалить раздел «${title}»?`, "Удалить", { danger: true })) return;
  try {
    try {
      await post("/api/section/delete", { id });
    } catch (e) {
      if (!(e instanceof ApiError) || e.status !== 400 || !e.message.startsWith("В разделе есть страницы")) throw e;
      if (!await confirmDialog("В разделе есть страницы", `${e.message} Или удалить раздел вместе с ними? Копии страниц останутся в истории.`, "Удалить со страницами", { danger: true })) return;
      if (state.current?.section === id) await closeCurrentPage();
      await post("/api/section/delete", { id, force: true });
    }
    await refreshSidebar();
    if (!state.current) pageClosed();
    toast("Раздел удалён");
  } catch (e) { toast(errorText(e), "error"); }
}

// Title, short description and icon of a section.
async function editSection(id: string): Promise<void> {
  const s = state.tree.find((x) => x.id === id);
  if (!s) return;
  const d = dialog("Раздел", { wide: true });
  const title = h("input", { type: "text", id: "sec-title", value: s.title });
  const blurb = h("input", { type: "text", id: "sec-blurb", value: s.blurb ?? "" });
  let chosen = s.icon || "book";
  const grid = h("div", { class: "icon-grid", role: "radiogroup", "aria-label": "Значок раздела" });
  for (const [key, svg] of state.icons) {
    const b = h("button", { type: "button", class: "icon-pick", role: "radio", "aria-checked": String(key === chosen), title: key, "aria-label": key }, libraryIcon(svg, 20));
    b.addEventListener("click", () => {
      chosen = key;
      grid.querySelectorAll("[role=radio]").forEach((x) => x.setAttribute("aria-checked", "false"));
      b.setAttribute("aria-checked", "true");
    });
    grid.append(b);
  }
  const err = h("div", {});
  d.body.append(h("form", { class: "form" },
    h("label", { for: "sec-title" }, "Название"), title,
    h("label", { for: "sec-blurb" }, "Краткое описание (на главной странице сайта)"), blurb,
    h("p", { class: "label-like" }, "Значок"), grid, err));
  d.foot.append(button("Отмена", () => d.close()), button("Сохранить", async () => {
    try {
      if (!title.value.trim()) throw new ApiError("Не указано название раздела", 400);
      await post("/api/section/update", { id, title: title.value.trim(), blurb: blurb.value.trim(), icon: chosen });
      d.close();
      await refreshSidebar();
    } catch (e) {
      err.replaceChildren(h("p", { class: "field-error", role: "alert" }, errorText(e)));
    }
  }, { kind: "primary" }));
  title.focus();
  void icon;
}
