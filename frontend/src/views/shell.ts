// The writer's workspace: the sidebar (filled by the entry module), the open
// page in the middle with its title, summary and saving state, the banners
// above it, and the side panel, whose content loads on first use.
import * as act from "../app/actions";
import { part } from "../app/parts";
import { FRAGMENTS, on, pageTitle, SHARED_TITLES, store, type PanelName, type SaveState } from "../app/store";
import { button, h, icon } from "../ui/dom";
import { errorIn } from "../ui/fields";

const PANELS: { name: PanelName; label: string; icon: string; title: string }[] = [
  { name: "preview", label: "Предпросмотр страницы", icon: "eye", title: "Предпросмотр страницы" },
  { name: "history", label: "История страницы", icon: "history", title: "История страницы" },
  { name: "images", label: "Изображения", icon: "image", title: "Изображения проекта" },
  { name: "build", label: "Сборка и проверка", icon: "build", title: "Сборка и проверка" },
  { name: "publish", label: "Публикация", icon: "publish", title: "Публикация" },
  { name: "trash", label: "Корзина", icon: "trash", title: "Корзина" },
];

export interface Shell { nodes: Node[]; sidebar: HTMLElement; banners: HTMLElement }

// A panel's content module: fills the panel's body.
export interface PanelPart { fill(body: HTMLElement): Promise<void> | void }

export function shellView(): Shell {
  const saveView = saveStateView();
  const sidebar = h("nav", { class: "sidebar", "aria-label": "Документ и страницы" });
  const banners = h("div", { class: "banners" });
  const crumbs = h("div", { class: "crumbs" });
  const pageHost = h("div", { class: "page-host" });
  const panel = h("aside", { class: "panel", hidden: true, "aria-label": "Панель" });
  const panelButtons = PANELS.map((p) => {
    const b = button(p.label, () => act.togglePanel(p.name), { icon: p.icon, iconOnly: true, kind: "ghost" });
    b.dataset.panel = p.name;
    b.setAttribute("aria-pressed", "false");
    return b;
  });
  const toolbar = h("div", { class: "toolbar", "aria-label": "Действия" },
    button("Поиск (Ctrl+K)", () => void act.openDialog("search"), { icon: "search", iconOnly: true, kind: "ghost" }),
    ...panelButtons);
  const top = h("header", { class: "topbar" }, crumbs, saveView.el, toolbar);
  const main = h("main", { class: "main", id: "main" }, top, banners, pageHost);
  const layout = h("div", { class: "layout" }, sidebar, main, panel);
  // The skip link moves the focus, not the address (which names the page).
  const skip = h("a", { class: "skip", href: "#main" }, "Перейти к странице");
  skip.addEventListener("click", (e) => { e.preventDefault(); main.tabIndex = -1; main.focus(); });
  const nodes = [skip, layout];

  let title: HTMLInputElement | null = null;
  let summary: HTMLInputElement | null = null;
  let users: HTMLElement | null = null;

  const drawCrumbs = () => {
    const cur = store.current;
    if (!cur) { crumbs.replaceChildren(); return; }
    const sec = store.tree.find((s) => s.id === cur.section);
    crumbs.replaceChildren(
      h("span", { class: "crumb-sec" }, sec?.title ?? SHARED_TITLES[cur.section] ?? cur.section),
      h("span", { class: "sep", "aria-hidden": "true" }, "/"),
      h("span", { class: "crumb-page" }, pageTitle(cur.section, cur.slug)));
  };

  const drawEmpty = () => {
    crumbs.replaceChildren();
    saveView.el.replaceChildren();
    pageHost.replaceChildren(h("div", { class: "empty" },
      h("h1", {}, "В документе пока нет страниц"),
      h("p", {}, "Создайте раздел и первую страницу в левой колонке — кнопка «+» рядом с разделом.")));
  };

  // The sheet of a page about to open: the editor goes into its box.
  act.setPageSurface({
    editorBox(s) {
      const t = h("input", { class: "page-title", type: "text", "aria-label": "Заголовок страницы", placeholder: "Заголовок страницы" });
      const sm = h("input", { class: "page-summary", type: "text", "aria-label": "Краткое описание страницы", placeholder: "Краткое описание (для поиска и оглавления)" });
      const box = h("div", { class: "editor-box" });
      t.addEventListener("input", () => act.setMeta({ title: t.value }));
      sm.addEventListener("input", () => act.setMeta({ summary: sm.value }));
      t.addEventListener("keydown", (e) => { if (e.key === "Enter") { e.preventDefault(); s.editor?.focus(); } });
      title = t;
      summary = sm;
      users = s.section === FRAGMENTS ? h("p", { class: "fragment-users muted", role: "note" }) : null;
      pageHost.replaceChildren(h("article", { class: "sheet" }, t, sm, users, box));
      return box;
    },
  });

  on("page", () => {
    banners.querySelectorAll(".stale, .kept").forEach((b) => b.remove());
    if (!store.current) { drawEmpty(); return; }
    drawCrumbs();
    if (store.failure) {
      const msg = h("div", {});
      errorIn(msg, store.failure);
      pageHost.replaceChildren(h("div", { class: "empty" }, msg));
    }
  });
  on("title", drawCrumbs);
  on("tree", drawCrumbs);
  on("shared", drawCrumbs);
  on("meta", () => {
    const s = act.currentSession();
    if (!s || !title || !summary) return;
    title.value = s.meta.title;
    summary.value = s.meta.summary;
    if (users) users.textContent = s.usedBy.length
      ? `Фрагмент вставлен в страницы: ${s.usedBy.join(", ")}. Правка видна на каждой из них.`
      : "Фрагмент пока не вставлен ни в одну страницу: вставьте его через «/» → «Фрагмент».";
  });
  on("save", () => saveView.set(store.save.state, store.save.detail));
  on("stale", () => staleBanner(banners));
  on("kept", () => keptBanner(banners));
  on("panel", () => void drawPanel(panel, layout, panelButtons));
  return { nodes, sidebar, banners };
}

// ---------------------------------------------------------------- panels

let panelSeq = 0;

async function drawPanel(host: HTMLElement, layout: HTMLElement, buttons: HTMLButtonElement[]): Promise<void> {
  const name = store.panel;
  for (const b of buttons) b.setAttribute("aria-pressed", String(b.dataset.panel === name));
  const my = ++panelSeq;
  if (!name) {
    host.hidden = true;
    host.replaceChildren();
    layout.classList.remove("with-panel");
    delete layout.dataset.panel;
    return;
  }
  const info = PANELS.find((p) => p.name === name)!;
  const fresh = host.dataset.panel !== name || host.hidden;
  host.dataset.panel = name;
  host.hidden = false;
  host.setAttribute("aria-label", info.title);
  layout.classList.add("with-panel");
  layout.dataset.panel = name;
  let body = host.querySelector<HTMLElement>(".panel-body");
  if (fresh || !body) {
    body = h("div", { class: "panel-body" });
    host.replaceChildren(
      h("header", { class: "panel-head" }, h("h2", {}, info.title),
        button("Закрыть панель", () => act.closePanel(), { icon: "close", iconOnly: true, kind: "ghost" })),
      body);
  }
  body.replaceChildren(h("p", { class: "muted" }, "Загрузка…"));
  try {
    const m = await part<PanelPart>(name);
    if (my !== panelSeq) return;
    await m.fill(body);
  } catch (e) {
    if (my === panelSeq) errorIn(body, e instanceof Error ? e.message : String(e));
  }
  if (fresh && my === panelSeq) host.querySelector<HTMLElement>("button, input, a")?.focus();
}

// ---------------------------------------------------------------- banners

function staleBanner(host: HTMLElement): void {
  host.querySelector(".stale")?.remove();
  const msg = h("div", { class: "banner-error" });
  const banner = h("div", { class: "banner stale warn", role: "alert" },
    icon("warn"),
    h("div", { class: "banner-text" },
      h("strong", {}, "Страницу изменили в другом окне или другой программой."),
      h("p", {}, "Ваши последние правки не записаны поверх чужих — выберите, что оставить."), msg),
    h("div", { class: "banner-actions" },
      button("Загрузить версию с диска", async () => {
        try { await act.takeDiskVersion(); banner.remove(); } catch (e) { errorIn(msg, errText(e)); }
      }),
      button("Сохранить мою версию копией", async () => {
        try { await act.keepMineAsCopy(); banner.remove(); } catch (e) { errorIn(msg, errText(e)); }
      }, { kind: "primary" })));
  host.append(banner);
}

// An older copy of this page, kept in the browser, shown beside the page
// (never put in its place) until the writer chooses.
function keptBanner(host: HTMLElement): void {
  host.querySelector(".kept")?.remove();
  const draft = store.kept;
  if (!draft) return;
  const banner = h("div", { class: "banner kept warn", role: "status" },
    icon("history"),
    h("div", { class: "banner-text" },
      h("strong", {}, "В браузере осталась ваша копия этой страницы, сделанная с более старой версии."),
      h("p", {}, `Копия от ${new Date(draft.at).toLocaleString("ru-RU")}. На странице сейчас текст с диска.`),
      h("details", { class: "kept-copy" }, h("summary", {}, "Показать мою копию"),
        h("pre", { tabindex: "0" }, act.copyText(draft)))),
    h("div", { class: "banner-actions" },
      button("взять мою копию", () => act.takeKeptCopy(), { kind: "primary" }),
      button("оставить как на диске", () => act.leaveKeptCopy())));
  host.append(banner);
}

function errText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

// ---------------------------------------------------------------- saving state

function saveStateView(): { el: HTMLElement; set(state: SaveState, detail?: string): void } {
  const el = h("div", { class: "save-state", role: "status", "aria-live": "polite" });
  let shown = "";
  return {
    el,
    set(state, detail) {
      // Every key asks for "saving": the line, a live region, changes only
      // when what it says changes.
      if (`${state}|${detail ?? ""}` === shown) return;
      shown = `${state}|${detail ?? ""}`;
      el.replaceChildren();
      el.dataset.state = state;
      el.title = "";
      if (state === "saved") el.append(h("span", { class: "dot" }), h("span", { class: "label" }, "Сохранено"));
      else if (state === "saving") el.append(h("span", { class: "dot" }), h("span", { class: "label" }, "Сохраняется…"));
      else if (state === "stale") el.append(h("span", { class: "dot" }), h("span", { class: "label" }, "Не сохранено: страницу изменили"));
      else {
        el.append(h("span", { class: "dot" }));
        el.append(button("Не сохранено — повторить", () => act.retrySave(), { kind: "link" }));
        if (detail) el.title = detail;
        if (detail) el.append(h("span", { class: "detail" }, detail));
      }
      if (state === "saved" && detail) el.title = `Сохранено ${detail}`;
    },
  };
}

// ---------------------------------------------------------------- keys

export function installShortcuts(focusTree: () => void): void {
  document.addEventListener("keydown", (e) => {
    const target = e.target as HTMLElement;
    const typing = target.closest("input, textarea, select, [contenteditable='true']");
    // Inside the page text Ctrl+K makes a link (the page editor takes it
    // first); Ctrl+Shift+K opens search from anywhere.
    if (e.defaultPrevented) return;
    if ((e.ctrlKey || e.metaKey) && e.shiftKey && e.code === "KeyF") {
      e.preventDefault();
      void act.openDialog("replace");
    } else if ((e.ctrlKey || e.metaKey) && e.code === "KeyK") {
      e.preventDefault();
      void act.openDialog("search");
    } else if (e.key === "/" && !typing && !document.querySelector("dialog[open]")) {
      e.preventDefault();
      void act.openDialog("search");
    } else if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "s") {
      e.preventDefault();
      void act.saveNow();
    } else if (e.key === "F1" || (e.key === "?" && !typing && !document.querySelector("dialog[open]"))) {
      e.preventDefault();
      void act.openDialog("keys");
    } else if (e.altKey && e.key === "1") {
      e.preventDefault();
      focusTree();
    }
  });
  const leave = () => act.flushOnExit();
  window.addEventListener("pagehide", leave);
  document.addEventListener("visibilitychange", () => { if (document.visibilityState === "hidden") leave(); });
  window.addEventListener("online", () => act.retrySave());
}
