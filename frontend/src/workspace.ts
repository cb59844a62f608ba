// The writer's workspace: the sidebar with documents and the page tree, the
// open page in the middle, and the side panels (history, images, build,
// publishing). Owns which page is open and routes between the pieces.
import { errorText, get, post, scope } from "./api";
import type { LinkTarget } from "./editor/contract";
import { PageSession, saveStateView, sendOrphanDrafts, type SaveState } from "./page";
import { anchor, loadApp, loadIcons, loadTree, pageTitle, plainInline, state } from "./state";
import { renderTree, focusTree } from "./tree";
import { openPanel, closePanel, currentPanel, refreshPanel } from "./panels";
import { openSearch } from "./search";
import { autoCheckUpdate, documentSwitcher, projectMenu, updateBanners } from "./dialogs";
import { button, h, icon, toast } from "./ui";

let session: PageSession | null = null;
let saveView = saveStateView();
const els = {
  root: null as HTMLElement | null,
  sidebar: null as HTMLElement | null,
  main: null as HTMLElement | null,
  panel: null as HTMLElement | null,
  banners: null as HTMLElement | null,
  crumbs: null as HTMLElement | null,
  title: null as HTMLInputElement | null,
  summary: null as HTMLInputElement | null,
  page: null as HTMLElement | null,
};

export function currentSession(): PageSession | null { return session; }
export function panelHost(): HTMLElement { return els.panel!; }
export function pageInputs(): [HTMLInputElement, HTMLInputElement] { return [els.title!, els.summary!]; }

const host = {
  setState(s: SaveState, detail?: string) {
    saveView.set(s, detail, () => session?.retry());
  },
  showStale(s: PageSession) { showStaleBanner(s); },
  linkTargets: () => linkTargets(),
  titleChanged(section: string, slug: string, title: string) {
    const sec = state.tree.find((x) => x.id === section);
    const p = sec?.pages.find((x) => x.slug === slug);
    if (p) p.title = title;
    const item = document.querySelector<HTMLElement>(`[data-page="${section}/${slug}"] .label`);
    if (item) item.textContent = title || slug;
    updateCrumbs();
  },
};

export async function renderWorkspace(root: HTMLElement): Promise<void> {
  els.root = root;
  saveView = saveStateView();
  els.sidebar = h("nav", { class: "sidebar", "aria-label": "Документ и страницы" });
  els.banners = h("div", { class: "banners" });
  els.crumbs = h("div", { class: "crumbs" });
  els.page = h("div", { class: "page-host" });
  els.panel = h("aside", { class: "panel", hidden: true, "aria-label": "Панель" });
  const panelButton = (label: string, name: "history" | "images" | "build" | "publish", ic: string) => {
    const b = button(label, () => void togglePanel(name), { icon: ic, iconOnly: true, kind: "ghost" });
    b.dataset.panel = name;
    b.setAttribute("aria-pressed", "false");
    return b;
  };
  const toolbar = h("div", { class: "toolbar", "aria-label": "Действия" },
    button("Поиск (Ctrl+K)", () => openSearch(), { icon: "search", iconOnly: true, kind: "ghost" }),
    panelButton("История страницы", "history", "history"),
    panelButton("Изображения", "images", "image"),
    panelButton("Сборка и проверка", "build", "build"),
    panelButton("Публикация", "publish", "publish"));
  const top = h("header", { class: "topbar" }, els.crumbs, saveView.el, toolbar);
  els.main = h("main", { class: "main", id: "main" }, top, els.banners, els.page);
  root.replaceChildren(
    h("a", { class: "skip", href: "#main" }, "Перейти к странице"),
    h("div", { class: "layout" }, els.sidebar, els.main, els.panel));
  updateBanners(els.banners);
  void autoCheckUpdate(els.banners);
  await refreshSidebar();
  // Leftovers go first, so that the page opened next shows them.
  await sendLeftovers();
  const first = pickStartPage();
  if (first) await openPage(first.section, first.slug);
  else showEmpty();
}

// Edits that an earlier tab kept but never sent reach the server now.
async function sendLeftovers(): Promise<void> {
  try {
    const left = await sendOrphanDrafts();
    if (left.length) toast(`Не отправлены правки, сделанные в другой вкладке: ${left.join(", ")}. Эти страницы изменились с тех пор — правки остались в браузере.`, "error");
  } catch { /* tried again at the next start */ }
}

function pickStartPage(): { section: string; slug: string } | null {
  const key = `velkin:last:${scope.project}|${scope.document}`;
  const last = localStorage.getItem(key);
  if (last) {
    const [section, slug] = last.split("/");
    if (state.tree.some((s) => s.id === section && s.pages.some((p) => p.slug === slug))) return { section, slug };
  }
  for (const s of state.tree) if (s.pages.length) return { section: s.id, slug: s.pages[0].slug };
  return null;
}

export async function refreshSidebar(): Promise<void> {
  await Promise.all([loadTree(), state.icons.size ? Promise.resolve() : loadIcons()]);
  const app = state.app!;
  const project = app.project!;
  const doc = app.document;
  els.sidebar!.replaceChildren(
    h("div", { class: "side-head" },
      projectMenu(project.title || project.name),
      documentSwitcher(doc)),
    renderTree());
}

export async function reloadEverything(): Promise<void> {
  await loadApp();
  await refreshSidebar();
  updateBanners(els.banners!);
}

function showEmpty(): void {
  els.crumbs!.replaceChildren();
  saveView.el.replaceChildren();
  els.page!.replaceChildren(h("div", { class: "empty" },
    h("h1", {}, "В документе пока нет страниц"),
    h("p", {}, "Создайте раздел и первую страницу в левой колонке — кнопка «+» рядом с разделом.")));
}

function updateCrumbs(): void {
  if (!state.current) return;
  const sec = state.tree.find((s) => s.id === state.current!.section);
  els.crumbs!.replaceChildren(
    h("span", { class: "crumb-sec" }, sec?.title ?? state.current.section),
    h("span", { class: "sep", "aria-hidden": "true" }, "/"),
    h("span", { class: "crumb-page" }, pageTitle(state.current.section, state.current.slug)));
}

// Opens a page (the one open now is saved first); `block` selects a
// top-level block once the page is shown.
let openSeq = 0;

export async function openPage(section: string, slug: string, block?: number): Promise<void> {
  if (session && session.section === section && session.slug === slug) {
    if (block !== undefined) session.editor?.selectBlock(block);
    return;
  }
  // A later click wins; an earlier open still on its way gives up.
  const my = ++openSeq;
  if (session) {
    const old = session;
    session = null;
    await old.close();
  }
  if (my !== openSeq) return;
  els.banners!.querySelector(".stale")?.remove();
  state.current = { section, slug };
  localStorage.setItem(`velkin:last:${scope.project}|${scope.document}`, `${section}/${slug}`);
  document.querySelectorAll(".tree [aria-current]").forEach((e) => e.removeAttribute("aria-current"));
  document.querySelector(`[data-page="${section}/${slug}"]`)?.setAttribute("aria-current", "page");
  updateCrumbs();
  const title = h("input", { class: "page-title", type: "text", "aria-label": "Заголовок страницы", placeholder: "Заголовок страницы" });
  const summary = h("input", { class: "page-summary", type: "text", "aria-label": "Краткое описание страницы", placeholder: "Краткое описание (для поиска и оглавления)" });
  const editorBox = h("div", { class: "editor-box" });
  els.title = title;
  els.summary = summary;
  const article = h("article", { class: "sheet" }, title, summary, editorBox);
  els.page!.replaceChildren(article);
  const s = new PageSession(section, slug, host);
  session = s;
  title.addEventListener("input", () => s.setMeta({ title: title.value }));
  summary.addEventListener("input", () => s.setMeta({ summary: summary.value }));
  title.addEventListener("keydown", (e) => { if (e.key === "Enter") { e.preventDefault(); s.editor?.focus(); } });
  const started = performance.now();
  try {
    await s.open(editorBox, title, summary);
    if (my !== openSeq) return;
    // Read by the front-end benchmark: from the click to a page ready to type.
    performance.measure("velkin-open", { start: started });
    if (block !== undefined) s.editor?.selectBlock(block);
  } catch (e) {
    els.page!.replaceChildren(h("div", { class: "empty" }, h("p", { class: "field-error", role: "alert" }, errorText(e))));
    session = null;
  }
  if (currentPanel() === "history") refreshPanel();
}

// Saves and closes the open page (its edits go out first).
export async function closeCurrentPage(): Promise<void> {
  const s = session;
  session = null;
  state.current = null;
  if (s) await s.close();
  els.banners?.querySelector(".stale")?.remove();
}

// The open page is gone: show another one, or the empty document.
export function pageClosed(): void {
  if (session) return;
  const next = pickStartPage();
  if (next) void openPage(next.section, next.slug); else showEmpty();
}

function showStaleBanner(s: PageSession): void {
  els.banners!.querySelector(".stale")?.remove();
  const [title, summary] = pageInputs();
  const msg = h("p", { class: "banner-error" });
  const banner = h("div", { class: "banner stale warn", role: "alert" },
    icon("warn"),
    h("div", { class: "banner-text" },
      h("strong", {}, "Страницу изменили в другом окне или другой программой."),
      h("p", {}, "Ваши последние правки не записаны поверх чужих — выберите, что оставить."), msg),
    h("div", { class: "banner-actions" },
      button("Загрузить версию с диска", async () => {
        try { await s.reloadFromDisk(title, summary); banner.remove(); } catch (e) { msg.textContent = errorText(e); }
      }),
      button("Сохранить мою версию копией", async () => {
        try {
          const copy = await s.keepAsCopy();
          await s.reloadFromDisk(title, summary);
          banner.remove();
          await refreshSidebar();
          await openPage(copy.section, copy.slug);
        } catch (e) { msg.textContent = errorText(e); }
      }, { kind: "primary" })));
  els.banners!.append(banner);
}

async function togglePanel(name: "history" | "images" | "build" | "publish"): Promise<void> {
  if (currentPanel() === name) closePanel(); else await openPanel(name);
  document.querySelectorAll<HTMLElement>(".toolbar [data-panel]").forEach((b) =>
    b.setAttribute("aria-pressed", String(b.dataset.panel === currentPanel())));
}

// Pages of the document and the headings of each, for the link dialog.
async function linkTargets(): Promise<LinkTarget[]> {
  const out: LinkTarget[] = [];
  const cur = state.current;
  const pages = state.tree.flatMap((s) => s.pages.map((p) => ({ s, p })));
  // Headings of every page would cost a request per page; a large document
  // offers headings of the open page's section only.
  const withHeadings = pages.length <= 80 ? pages : pages.filter(({ s }) => s.id === cur?.section);
  const headings = new Map<string, string[]>();
  await Promise.all(withHeadings.map(async ({ s, p }) => {
    try {
      const blocks = (s.id === cur?.section && p.slug === cur?.slug && session?.editor)
        ? session.editor.getBlocks()
        : (await get("/api/page", { section: s.id, slug: p.slug })).blocks ?? [];
      headings.set(`${s.id}/${p.slug}`, blocks.filter((b: any) => b.type === "heading").map((b: any) => plainInline(String(b.text ?? ""))));
    } catch { /* a page that cannot be read is offered without headings */ }
  }));
  for (const { s, p } of pages) {
    const href = cur && s.id === cur.section ? `${p.slug}.md` : `../${s.id}/${p.slug}.md`;
    const self = cur && s.id === cur.section && p.slug === cur.slug;
    out.push({ title: p.title || p.slug, href, section: s.title });
    for (const t of headings.get(`${s.id}/${p.slug}`) ?? []) {
      out.push({ title: t, href: self ? `#${anchor(t)}` : `${href}#${anchor(t)}`, section: s.title, anchor: true });
    }
  }
  return out;
}

export function installShortcuts(): void {
  document.addEventListener("keydown", (e) => {
    const target = e.target as HTMLElement;
    const typing = target.closest("input, textarea, select, [contenteditable='true']");
    // Inside the page text Ctrl+K makes a link (the page editor takes it
    // first); Ctrl+Shift+K opens search from anywhere.
    if (e.defaultPrevented) return;
    if ((e.ctrlKey || e.metaKey) && e.code === "KeyK") {
      e.preventDefault();
      openSearch();
    } else if (e.key === "/" && !typing && !document.querySelector("dialog[open]")) {
      e.preventDefault();
      openSearch();
    } else if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "s") {
      e.preventDefault();
      void session?.save();
    } else if (e.altKey && e.key === "1") {
      e.preventDefault();
      focusTree();
    }
  });
  const leave = () => session?.flushOnExit();
  window.addEventListener("pagehide", leave);
  document.addEventListener("visibilitychange", () => { if (document.visibilityState === "hidden") leave(); });
  window.addEventListener("online", () => session?.retry());
}

export { post };
