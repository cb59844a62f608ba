// The page tree of the open document: sections with their icons and pages,
// a filter, keyboard movement, and drag and drop that reorders pages and
// sections and moves a page to another section (the server carries links
// along). Every change is made by the server, then the tree is read again.
import { errorText } from "../api/transport";
import * as act from "../app/actions";
import { formatAddress } from "../app/router";
import { on, SHARED_TITLES, store } from "../app/store";
import { button, h, libraryIcon } from "../ui/dom";
import { confirmDialog, dialog, promptDialog, toast } from "../ui/dialog";
import { errorIn } from "../ui/fields";
import { plural } from "../ui/format";
import { radioGroup } from "../ui/radio";

let filterText = "";
let dragging: null | { kind: "page"; section: string; slug: string } | { kind: "section"; id: string } = null;

// Rows of the tree as the writer sees them: one list of sections and the
// pages of the open ones, of which only the rows in sight (and the row with
// the keyboard's place) are in the page. A document of twenty thousand pages
// thus costs the browser a few dozen rows, and filtering or moving through
// it remakes the list of rows, never the whole tree.
type Sec = (typeof store.tree)[number];
type Page = Sec["pages"][number];
type Row = { kind: "sec"; s: Sec } | { kind: "pg"; s: Sec; p: Page };
const ROW = 30;          // px, fixed: a row's place is its index times this
const AROUND = 10;       // rows made beyond the visible ones on each side
// Past this many pages a document opens with its sections shut but the
// one of the open page: the writer opens the others as needed.
const SHUT_ABOVE = 2000;

const keyOf = (r: Row) => (r.kind === "sec" ? `s:${r.s.id}` : `p:${r.s.id}/${r.p.slug}`);

interface TreeState {
  rows: Row[];
  shut: Set<string>;      // sections shut by the writer (or at start)
  active: string;         // key of the row holding the tab stop
  made: Map<string, HTMLElement>;
  // A large document's filter asks the server, which knows every page: its
  // hits by section for the query `hitsFor` (null while none came).
  hits: Map<string, Page[]> | null;
  hitsFor: string;
}

const tree: TreeState = { rows: [], shut: store.treeShut, active: "", made: new Map(), hits: null, hitsFor: "" };
let shutFor = "";         // the document whose sections `shut` describes

// The tree in the sidebar; it follows the store: its rows made anew when the
// tree changes, the open page marked, titles updated as the writer types them.
export function treeView(): HTMLElement {
  const wrap = h("div", { class: "tree-host" });
  let refresh = () => undefined as void;
  let repaint = () => undefined as void;
  const draw = () => {
    const made = renderTree();
    refresh = made.refresh;
    repaint = made.repaint;
    wrap.replaceChildren(made.node);
  };
  on("tree", draw);
  on("pages", () => refresh());
  on("page", () => { openCurrent(); refresh(); });
  on("title", () => repaint());
  draw();
  return wrap;
}

// The section of the open page is open, so that the page is in sight.
function openCurrent(): void {
  const cur = store.current;
  if (cur && tree.shut.delete(cur.section)) {
    bringPages(cur.section);
    rebuildRows();
  }
  if (cur && !document.activeElement?.closest(".tree")) tree.active = `p:${cur.section}/${cur.slug}`;
}

// A shut section of a large document brings its pages as it opens.
function bringPages(id: string): void {
  act.ensureSection(id).catch((e) => toast(errorText(e), "error"));
}

// Titles in lower case, made once per title: the filter looks through every
// page at each key.
const lowered = new WeakMap<object, { title: string; low: string }>();
function low(o: { title?: string }): string {
  const title = o.title ?? "";
  let l = lowered.get(o);
  if (!l || l.title !== title) lowered.set(o, (l = { title, low: title.toLowerCase() }));
  return l.low;
}

function rebuildRows(): void {
  const q = filterText.trim().toLowerCase();
  const rows: Row[] = [];
  const served = q && store.treePartial ? (tree.hitsFor === q ? tree.hits : null) : null;
  for (const s of store.tree) {
    const secHit = !q || low(s).includes(q);
    const pages: Row[] = [];
    // While filtering, every section's hits are shown, shut or not.
    if (served) for (const p of served.get(s.id) ?? []) pages.push({ kind: "pg", s, p });
    else if (q || !tree.shut.has(s.id))
      for (const p of s.pages) {
        if (!q || low(p).includes(q)) pages.push({ kind: "pg", s, p });
      }
    if (q && !secHit && !pages.length) continue;
    rows.push({ kind: "sec", s }, ...pages);
  }
  tree.rows = rows;
}

function renderTree(): { node: HTMLElement; refresh: () => void; repaint: () => void } {
  const docKey = `${store.scope.project}|${store.scope.document}`;
  if (shutFor !== docKey) {
    shutFor = docKey;
    tree.shut.clear();
    const total = store.tree.reduce((n, s) => n + s.count, 0);
    if (total > SHUT_ABOVE) for (const s of store.tree) if (s.id !== store.current?.section) tree.shut.add(s.id);
  }
  tree.made.clear();
  // Hits of the tree before this answer may have changed with it.
  tree.hits = null;
  tree.hitsFor = "";
  const filter = h("input", { type: "search", class: "filter", placeholder: "Найти страницу в дереве", "aria-label": "Фильтр страниц", value: filterText });
  const list = h("ul", { class: "tree", "aria-label": "Разделы и страницы" });
  const status = h("p", { class: "tree-status", role: "status" });
  let wrap: HTMLElement | null = null;
  let frame = 0;

  // Makes the rows in sight, keeping the ones already made (and so the
  // keyboard's focus on them).
  const paint = () => {
    frame = 0;
    const rows = tree.rows;
    list.style.height = `${rows.length * ROW}px`;
    const view = wrap && wrap.clientHeight ? wrap : null;
    const top = view ? view.scrollTop - list.offsetTop : 0;
    const height = view ? view.clientHeight : 900;
    const from = Math.max(0, Math.floor(top / ROW) - AROUND);
    const to = Math.min(rows.length, Math.ceil((top + height) / ROW) + AROUND);
    const wanted = new Map<string, number>();
    for (let i = from; i < to; i++) wanted.set(keyOf(rows[i]), i);
    const a = rows.findIndex((r) => keyOf(r) === tree.active);
    if (a >= 0) wanted.set(tree.active, a);
    else tree.active = rows.length ? keyOf(rows[0]) : "";
    for (const [key, el] of tree.made) if (!wanted.has(key)) { el.remove(); tree.made.delete(key); }
    const cur = store.current;
    for (const [key, i] of wanted) {
      const r = rows[i];
      let el = tree.made.get(key);
      if (!el) {
        el = r.kind === "sec" ? sectionItem(r.s) : pageItem(r.s.id, r.p.slug, r.p.title);
        tree.made.set(key, el);
        list.append(el);
      }
      el.style.top = `${i * ROW}px`;
      const link = el.querySelector<HTMLElement>(".sec-link, .pg-link")!;
      link.tabIndex = key === tree.active ? 0 : -1;
      if (r.kind === "sec") {
        const open = !!filterText.trim() || !tree.shut.has(r.s.id);
        link.setAttribute("aria-expanded", String(open));
      } else {
        const here = !!cur && cur.section === r.s.id && cur.slug === r.p.slug;
        if (here) el.setAttribute("aria-current", "page"); else el.removeAttribute("aria-current");
        const label = el.querySelector<HTMLElement>(".label")!;
        const title = r.p.title || r.p.slug;
        if (label.textContent !== title) label.textContent = title;
      }
    }
  };
  const later = () => { if (!frame) frame = requestAnimationFrame(paint); };
  let asked = 0;
  const redo = () => {
    const q = filterText.trim();
    const low = q.toLowerCase();
    if (low && store.treePartial && tree.hitsFor !== low) {
      // The rows stay as they are until the hits come; only the last
      // query's answer is shown.
      const my = ++asked;
      status.textContent = "Ищу…";
      window.setTimeout(() => {
        if (my !== asked) return;
        act.filterTree(low).then((hits) => {
          if (my !== asked) return;
          tree.hits = hits;
          tree.hitsFor = low;
          redo();
        }).catch((e) => { if (my === asked) status.textContent = errorText(e); });
      }, 30);
      return;
    }
    ++asked;
    rebuildRows();
    status.textContent = q && !tree.rows.some((r) => r.kind === "pg") ? "Ничего не найдено" : "";
    paint();
  };
  // Puts the row with `key` in sight and gives it the tab stop and the focus.
  const goTo = (key: string) => {
    const i = tree.rows.findIndex((r) => keyOf(r) === key);
    if (i < 0) return;
    tree.active = key;
    if (wrap) {
      const y = list.offsetTop + i * ROW;
      if (y < wrap.scrollTop + list.offsetTop) wrap.scrollTop = y - list.offsetTop;
      else if (y + ROW > wrap.scrollTop + wrap.clientHeight) wrap.scrollTop = y + ROW - wrap.clientHeight;
    }
    paint();
    tree.made.get(key)?.querySelector<HTMLElement>(".sec-link, .pg-link")?.focus();
  };
  const toggle = (id: string) => {
    if (filterText.trim()) return;
    if (!tree.shut.delete(id)) tree.shut.add(id);
    else bringPages(id);
    rebuildRows();
    paint();
  };
  controls = { goTo, toggle };

  filter.addEventListener("input", () => { filterText = filter.value; redo(); });
  filter.addEventListener("keydown", (e) => {
    if (e.key === "ArrowDown" && tree.rows.length) { e.preventDefault(); goTo(keyOf(tree.rows[0])); }
  });
  list.addEventListener("keydown", (e) => treeKeys(e));
  list.addEventListener("focusin", (e) => {
    const li = (e.target as HTMLElement).closest<HTMLElement>("li[data-key]");
    if (li?.dataset.key && li.dataset.key !== tree.active) { tree.active = li.dataset.key; paint(); }
  });
  wrap = h("div", { class: "tree-wrap" },
    h("div", { class: "tree-tools" }, filter,
      button("Новый раздел", () => void createSection(), { icon: "plus", iconOnly: true, kind: "ghost" }),
      button("Импорт из Word", () => void act.openDialog("import"), { icon: "word", iconOnly: true, kind: "ghost" })),
    // Always in sight, not only under the pointer: a page in the section of
    // the open page, else in the first section.
    store.tree.length ? addPageButton() : null,
    status, list,
    store.tree.length ? null : h("p", { class: "muted pad" }, "Разделов пока нет. Создайте первый кнопкой «+»."));
  wrap.addEventListener("scroll", later, { passive: true });
  new ResizeObserver(later).observe(wrap);
  openCurrent();
  redo();
  return { node: wrap, refresh: () => { rebuildRows(); paint(); }, repaint: () => paint() };
}

// What the keyboard and the section rows ask of the tree on screen.
let controls: { goTo(key: string): void; toggle(id: string): void } = { goTo: () => undefined, toggle: () => undefined };

export function focusTree(): void {
  const cur = store.current;
  const key = cur && tree.rows.some((r) => keyOf(r) === `p:${cur.section}/${cur.slug}`) ? `p:${cur.section}/${cur.slug}` : tree.rows[0] && keyOf(tree.rows[0]);
  if (key) controls.goTo(key);
}

function treeKeys(e: KeyboardEvent): void {
  const t = e.target as HTMLElement;
  if (!t.matches(".sec-link, .pg-link")) return;
  const li = t.closest("li") as HTMLElement;
  const rows = tree.rows;
  const i = rows.findIndex((r) => keyOf(r) === li.dataset.key);
  const at = (k: number) => rows[Math.max(0, Math.min(rows.length - 1, k))];
  const page = Math.max(1, Math.floor((t.closest(".tree-wrap")?.clientHeight ?? 600) / ROW) - 1);
  const move = (r: Row | undefined) => { if (r) { e.preventDefault(); controls.goTo(keyOf(r)); } };
  if (e.key === "ArrowDown" && !e.altKey) move(at(i + 1));
  else if (e.key === "ArrowUp" && !e.altKey) move(at(i - 1));
  else if (e.key === "PageDown") move(at(i + page));
  else if (e.key === "PageUp") move(at(i - page));
  else if (e.key === "Home") move(rows[0]);
  else if (e.key === "End") move(rows[rows.length - 1]);
  else if ((e.key === "ArrowRight" || e.key === "ArrowLeft") && li.classList.contains("sec")) {
    const id = li.dataset.section!;
    const open = !tree.shut.has(id);
    if (open !== (e.key === "ArrowRight")) { e.preventDefault(); controls.toggle(id); }
  } else if (e.key === "ArrowLeft" && li.classList.contains("pg")) move(rows.find((r) => r.kind === "sec" && r.s.id === li.dataset.page!.split("/")[0]));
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

function sectionItem(s: Sec): HTMLElement {
  const link = h("button", { type: "button", class: "sec-link", draggable: "true", "aria-expanded": "true" },
    libraryIcon(store.icons.get(s.icon)), h("span", { class: "label" }, s.title || s.id));
  link.addEventListener("click", () => controls.toggle(s.id));
  const li = h("li", { class: "sec", "data-section": s.id, "data-title": s.title, "data-key": `s:${s.id}` },
    h("div", { class: "row sec-row" }, link,
      h("span", { class: "acts" },
        button(`Новая страница в разделе «${s.title}»`, () => void createPage(s.id), { icon: "plus", iconOnly: true, kind: "ghost" }),
        actionButton("Изменить раздел", "edit", "act-rename", () => void editSection(s.id)),
        actionButton(`Удалить раздел «${s.title}»`, "trash", "act-delete", () => void deleteSection(s.id, s.title)))));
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
    if (d.kind === "page") void movePage(d.section, d.slug, s.id, s.loaded ? s.pages.filter((p) => p.slug !== d.slug || d.section !== s.id).length : s.count);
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
  const li = h("li", { class: "pg", "data-page": `${section}/${slug}`, "data-title": title, "data-key": `p:${section}/${slug}` },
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
