// Dialogs around the project: the document switcher with its cards, project,
// document and program settings (theme cards, accent colour with a live
// preview), the Word import, and the banners about program updates.
import { ApiError, errorText, fileToBase64, post, scope, type DocCard } from "./api";
import { loadApp, state } from "./state";
import { closeCurrentPage, openPage, reloadEverything, renderWorkspace } from "./workspace";
import { showStart } from "./start";
import { applyLook } from "./look";
import { button, confirmDialog, dialog, h, icon, plural, promptDialog, toast } from "./ui";

function fieldError(host: HTMLElement, e: unknown): void {
  host.replaceChildren(h("p", { class: "field-error", role: "alert" }, errorText(e)));
}

// ---------------------------------------------------------------- project menu

export function projectMenu(title: string): HTMLElement {
  const b = h("button", { type: "button", class: "project-btn", "aria-haspopup": "dialog" },
    h("span", { class: "logo-mark", "aria-hidden": "true" }, (title[0] ?? "V").toUpperCase()),
    h("span", { class: "project-title" }, title, h("span", { class: "visually-hidden" }, ": настройки проекта и другие проекты")),
    icon("settings", 16));
  b.addEventListener("click", () => projectDialog());
  return b;
}

function projectDialog(): void {
  const d = dialog("Проект");
  const p = state.app!.project!;
  d.body.append(h("p", { class: "muted" }, p.path),
    h("div", { class: "menu-list" },
      button("Настройки проекта", () => { d.close(); projectSettings(); }, { kind: "list-item", icon: "settings" }),
      button("Настройки документа", () => { d.close(); documentSettings(); }, { kind: "list-item", icon: "book" }),
      button("Ввезти документ Word", () => { d.close(); importDialog(); }, { kind: "list-item", icon: "word" }),
      button("Показать папку проекта", async () => {
        try { await post("/api/dialog/reveal", { path: p.path }); d.close(); } catch (e) { toast(errorText(e), "error"); }
      }, { kind: "list-item", icon: "folder" }),
      button("Настройки программы", () => { d.close(); programSettings(); }, { kind: "list-item", icon: "settings" }),
      button("Другой проект…", async () => { d.close(); await closeCurrentPage(); showStart(); }, { kind: "list-item", icon: "back" })));
}

// ---------------------------------------------------------------- documents

export function documentSwitcher(doc: DocCard | null): HTMLElement {
  const b = h("button", { type: "button", class: "doc-btn", "aria-haspopup": "dialog" },
    h("span", { class: "doc-title" }, doc?.title ?? "Выберите документ"),
    doc?.version ? h("span", { class: "muted" }, doc.version) : null,
    icon("chevron", 14));
  b.setAttribute("aria-label", `Документ: ${doc?.title ?? "не выбран"}. Сменить документ`);
  b.addEventListener("click", () => documentsDialog());
  return b;
}

export async function switchDocument(id: string): Promise<void> {
  await closeCurrentPage();
  await post("/api/document/open", { id });
  scope.document = id;
  await loadApp();
  await renderWorkspace(document.getElementById("app")!);
}

export function documentsDialog(): void {
  const d = dialog("Документы проекта", { wide: true });
  const err = h("div", {});
  const draw = () => {
    const docs = state.app!.project!.documents;
    d.body.replaceChildren(err, h("ul", { class: "doc-cards" }, ...docs.map((doc) => docCard(doc, d.close, draw, err))));
  };
  d.foot.append(button("Новый документ", async () => {
    const title = await promptDialog("Новый документ", "Название документа (например, «Руководство администратора»)", "", "Создать",
      (t) => post("/api/document/create", { title: t }));
    if (title === null) return;
    await loadApp();
    draw();
  }, { icon: "plus", kind: "primary" }));
  draw();
}

function docCard(doc: DocCard, close: () => void, redraw: () => void, err: HTMLElement): HTMLElement {
  const current = state.app?.document?.id === doc.id;
  const open = h("button", { type: "button", class: `doc-card ${current ? "current" : ""}`, "aria-current": current ? "true" : null },
    h("strong", {}, doc.title),
    h("span", { class: "muted" }, [doc.version ? `версия ${doc.version}` : null, `${doc.pages} ${plural(doc.pages, "страница", "страницы", "страниц")}`].filter(Boolean).join(" · ")),
    h("span", { class: `badge ${doc.unpublished ? "" : "ok"}` }, !doc.published ? "не опубликован" : doc.unpublished ? `изменено: ${doc.changed < 0 ? "есть правки" : `${doc.changed} ${plural(doc.changed, "страница", "страницы", "страниц")}`}` : "опубликован"));
  open.addEventListener("click", async () => {
    try { close(); await switchDocument(doc.id); } catch (e) { toast(errorText(e), "error"); }
  });
  return h("li", {}, open, h("div", { class: "card-acts" },
    button(`Переименовать «${doc.title}»`, async () => {
      const title = await promptDialog("Переименовать документ", "Новое название", doc.title, "Переименовать",
        (t) => post("/api/document/rename", { id: doc.id, title: t }));
      if (title === null) return;
      await loadApp();
      redraw();
    }, { icon: "edit", iconOnly: true, kind: "ghost" }),
    button(`Удалить «${doc.title}»`, async () => {
      if (!await confirmDialog("Удалить документ", `Удалить документ «${doc.title}»? Его папка попадёт в корзину проекта (.velkin-trash).`, "Удалить", { danger: true })) return;
      try {
        try { await post("/api/document/delete", { id: doc.id }); }
        catch (e) {
          if (!(e instanceof ApiError) || e.status !== 400 || !e.message.startsWith("В документе")) throw e;
          if (!await confirmDialog("В документе есть страницы", e.message, "Удалить со страницами", { danger: true })) return;
          if (current) await closeCurrentPage();
          await post("/api/document/delete", { id: doc.id, force: true });
        }
        if (current) scope.document = "";
        await loadApp();
        if (current) { close(); await pickDocument(); } else redraw();
      } catch (e) { fieldError(err, e); }
    }, { icon: "trash", iconOnly: true, kind: "ghost" })));
}

// A project open without a document: the first one, or the switcher.
export async function pickDocument(): Promise<void> {
  const docs = state.app!.project!.documents;
  if (docs.length === 1) return switchDocument(docs[0].id);
  document.getElementById("app")!.replaceChildren(h("main", { class: "start", id: "main" },
    h("h1", {}, state.app!.project!.title),
    docs.length ? h("p", {}, "Выберите документ.") : h("p", {}, "В проекте нет документов. Создайте первый.")));
  documentsDialog();
}

// ---------------------------------------------------------------- project settings

function projectSettings(): void {
  const app = state.app!;
  const p = app.project!;
  const d = dialog("Настройки проекта", { wide: true });
  const title = h("input", { type: "text", id: "ps-title", value: p.title });
  let theme = p.theme;
  const themes = h("div", { class: "theme-cards", role: "radiogroup", "aria-label": "Тема сайта" }, ...app.themes.map((t) => {
    const b = h("button", { type: "button", role: "radio", class: "theme-card", "aria-checked": String(t.id === theme) },
      h("span", { class: "swatches", "aria-hidden": "true" }, ...t.swatch.map((c) => h("span", { class: "swatch", style: `background:${c}` }))),
      h("strong", {}, t.title), h("span", { class: "muted" }, t.note));
    b.addEventListener("click", () => {
      theme = t.id;
      themes.querySelectorAll("[role=radio]").forEach((x) => x.setAttribute("aria-checked", "false"));
      b.setAttribute("aria-checked", "true");
    });
    return b;
  }));
  const accentValue = p.accent || "#2563eb";
  const picker = h("input", { type: "color", id: "ps-accent", value: /^#[0-9a-f]{6}$/i.test(accentValue) ? accentValue : "#2563eb" });
  const accentText = h("input", { type: "text", id: "ps-accent-text", value: p.accent, placeholder: "#2563eb", "aria-label": "Акцентный цвет в виде #1a2b3c" });
  const preview = h("div", { class: "accent-preview" },
    ...["light", "dark"].map((scheme) => h("div", { class: `ap ${scheme}` },
      h("span", { class: "ap-title" }, scheme === "light" ? "Светлая схема" : "Тёмная схема"),
      h("a", { class: "ap-link", href: "#", tabindex: "-1" }, "Ссылка в тексте"),
      h("span", { class: "ap-btn" }, "Кнопка"))));
  const paint = (c: string) => {
    const hex = /^#?[0-9a-f]{3}([0-9a-f]{3})?$/i.test(c) ? c.replace(/^#?/, "#") : "#2563eb";
    preview.style.setProperty("--pv-accent", hex);
    preview.style.setProperty("--pv-accent-dark", lighten(hex, 0.45));
  };
  picker.addEventListener("input", () => { accentText.value = picker.value; paint(picker.value); });
  accentText.addEventListener("input", () => { paint(accentText.value.trim()); if (/^#[0-9a-f]{6}$/i.test(accentText.value.trim())) picker.value = accentText.value.trim(); });
  paint(p.accent);
  const logo = h("input", { type: "text", id: "ps-logo", value: p.logo, placeholder: "logo.svg" });
  const err = h("div", {});
  d.body.append(h("form", { class: "form" },
    h("label", { for: "ps-title" }, "Название продукта"), title,
    h("p", { class: "label-like" }, "Тема сайта"), themes,
    h("label", { for: "ps-accent" }, "Акцентный цвет"), h("div", { class: "accent-row" }, picker, accentText), preview,
    h("label", { for: "ps-logo" }, "Логотип (файл из папки изображений проекта)"), logo, err));
  d.foot.append(button("Отмена", () => d.close()), button("Сохранить", async () => {
    try {
      await post("/api/settings/save", { title: title.value.trim(), theme, accent: accentText.value.trim(), logo: logo.value.trim() });
      d.close();
      await reloadEverything();
      toast("Настройки проекта сохранены");
    } catch (e) { fieldError(err, e); }
  }, { kind: "primary" }));
}

// The accent as a dark scheme shows it: mixed toward white so that it stays
// readable on a dark background.
function lighten(hex: string, amount: number): string {
  const full = hex.length === 4 ? `#${hex[1]}${hex[1]}${hex[2]}${hex[2]}${hex[3]}${hex[3]}` : hex;
  const n = parseInt(full.slice(1), 16);
  const ch = (shift: number) => Math.round(((n >> shift) & 255) + (255 - ((n >> shift) & 255)) * amount);
  return `#${[16, 8, 0].map((s) => ch(s).toString(16).padStart(2, "0")).join("")}`;
}

function documentSettings(): void {
  const doc = state.app!.document;
  if (!doc) return;
  const d = dialog("Настройки документа", { wide: true });
  const f = (id: string, label: string, value: string, hint = "") => {
    const input = h("input", { type: "text", id, value, placeholder: hint });
    return [h("label", { for: id }, label), input] as const;
  };
  const [l1, title] = f("ds-title", "Название документа", doc.title);
  const [l2, version] = f("ds-version", "Версия продукта", doc.version, "например, 2.4");
  const [l3, homeTitle] = f("ds-home", "Заголовок главной страницы сайта", doc.homeTitle);
  const [l4, homeLead] = f("ds-lead", "Вступление на главной странице", doc.homeLead);
  const [l5, cover] = f("ds-cover", "Обложка (файл из папки изображений)", doc.cover);
  const err = h("div", {});
  d.body.append(h("form", { class: "form" }, l1, title, l2, version, l3, homeTitle, l4, homeLead, l5, cover, err));
  d.foot.append(button("Отмена", () => d.close()), button("Сохранить", async () => {
    try {
      await post("/api/settings/save", { documentTitle: title.value.trim(), documentVersion: version.value.trim(), homeTitle: homeTitle.value.trim(), homeLead: homeLead.value.trim(), cover: cover.value.trim() });
      d.close();
      await reloadEverything();
      toast("Настройки документа сохранены");
    } catch (e) { fieldError(err, e); }
  }, { kind: "primary" }));
}

export function programSettings(): void {
  const s = state.app!.settings;
  const d = dialog("Настройки программы");
  const sel = (id: string, value: string, options: [string, string][]) =>
    h("select", { id }, ...options.map(([v, t]) => h("option", { value: v, selected: v === value }, t)));
  const theme = sel("as-theme", s.editorTheme, [["system", "Как в системе"], ["light", "Светлая"], ["dark", "Тёмная"]]);
  const size = sel("as-size", s.editorFontSize, [["small", "Мельче"], ["normal", "Обычный"], ["large", "Крупнее"]]);
  const home = h("input", { type: "text", id: "as-home", value: s.projectsHome, placeholder: state.app!.projectsHome });
  const upd = sel("as-update", s.updateCheck, [["startup", "При запуске"], ["manual", "Только по кнопке"]]);
  const err = h("div", {});
  const updResult = h("div", { role: "status" });
  d.body.append(h("form", { class: "form" },
    h("label", { for: "as-theme" }, "Оформление редактора"), theme,
    h("label", { for: "as-size" }, "Размер текста"), size,
    h("label", { for: "as-home" }, "Папка для новых проектов"), home,
    h("label", { for: "as-update" }, "Проверять обновления"), upd, err),
    h("div", { class: "panel-tools" }, button("Проверить обновления сейчас", () => void checkUpdate(updResult), { icon: "publish" })), updResult,
    h("p", { class: "muted" }, `${state.app!.app} ${state.app!.version}`));
  d.foot.append(button("Отмена", () => d.close()), button("Сохранить", async () => {
    try {
      const r = await post("/api/app/settings", { editorTheme: theme.value, editorFontSize: size.value, projectsHome: home.value.trim(), updateCheck: upd.value });
      state.app!.settings = r.settings;
      applyLook();
      d.close();
      toast("Настройки программы сохранены");
    } catch (e) { fieldError(err, e); }
  }, { kind: "primary" }));
}

// ---------------------------------------------------------------- Word import

export function importDialog(): void {
  const d = dialog("Ввезти документ Word", { wide: true });
  const input = h("input", { type: "file", id: "docx-file", class: "visually-hidden", "aria-label": "Файл .docx", accept: ".docx,application/vnd.openxmlformats-officedocument.wordprocessingml.document" });
  const sectionSel = h("select", { id: "docx-section" },
    h("option", { value: "" }, "В новый раздел (по названию документа)"),
    ...state.tree.map((s) => h("option", { value: s.id }, s.title)));
  const drop = h("div", { class: "dropzone" }, icon("word", 28), h("p", {}, "Перетащите сюда файл .docx"),
    button("Выбрать файл…", () => input.click(), { icon: "folder" }), input);
  const out = h("div", { role: "status" });
  let file: File | null = null;
  const pick = (f: File | null | undefined) => { file = f ?? null; if (file) drop.querySelector("p")!.textContent = file.name; };
  input.addEventListener("change", () => pick(input.files?.[0]));
  drop.addEventListener("dragover", (e) => { e.preventDefault(); drop.classList.add("over"); });
  drop.addEventListener("dragleave", () => drop.classList.remove("over"));
  drop.addEventListener("drop", (e) => { e.preventDefault(); drop.classList.remove("over"); pick(e.dataTransfer?.files?.[0]); });
  d.body.append(drop, h("div", { class: "form" }, h("label", { for: "docx-section" }, "Куда поместить страницы"), sectionSel), out);
  const go = button("Ввезти", async () => {
    if (!file) { out.replaceChildren(h("p", { class: "field-error", role: "alert" }, "Выберите файл .docx")); return; }
    go.disabled = true;
    out.replaceChildren(h("div", { class: "progress" }, h("span", {})), h("p", { class: "muted" }, `Читается «${file.name}»…`));
    try {
      const data = await fileToBase64(file);
      const r = await post("/api/import/docx", { data, name: file.name, section: sectionSel.value });
      out.replaceChildren(importReport(r));
      await reloadEverything();
      if (r.pages?.length) await openPage(r.pages[0].section, r.pages[0].slug);
    } catch (e) { fieldError(out, e); } finally { go.disabled = false; }
  }, { kind: "primary" });
  d.foot.append(button("Закрыть", () => d.close()), go);
}

function importReport(r: any): HTMLElement {
  const pages: { title: string }[] = r.pages ?? [];
  const troubles: any[] = r.troubles ?? [];
  return h("div", { class: "report" },
    h("p", { class: "ok-line" }, `Ввезено ${pages.length} ${plural(pages.length, "страница", "страницы", "страниц")} и ${r.images ?? 0} ${plural(r.images ?? 0, "картинка", "картинки", "картинок")}${r.sectionCreated ? " в новый раздел" : ""}.`),
    troubles.length ? h("div", {}, h("h3", {}, "Что не перенеслось как было"),
      h("ul", {}, ...troubles.map((t) => h("li", {}, typeof t === "string" ? t : [t.message ?? t.kind, t.count ? ` (${t.count})` : "", t.names?.length ? `: ${t.names.join(", ")}` : ""].join(""))))) : null);
}

// ---------------------------------------------------------------- updates

export function updateBanners(host: HTMLElement): void {
  host.querySelectorAll(".update").forEach((e) => e.remove());
  const app = state.app;
  if (!app) return;
  if (app.updateNote) {
    const b = h("div", { class: "banner update warn", role: "alert" }, icon("warn"),
      h("div", { class: "banner-text" }, h("strong", {}, "Обновление не установилось"), h("p", {}, app.updateNote)),
      h("div", { class: "banner-actions" }, button("Понятно", async () => {
        try { await post("/api/update/forget"); b.remove(); } catch (e) { fieldError(b.querySelector(".banner-text")!, e); }
      })));
    host.append(b);
  }
  const rb = app.rollback;
  if (rb.from && !rb.shown) {
    const msg = h("div", {});
    const b = h("div", { class: "banner update", role: "status" }, icon("check"),
      h("div", { class: "banner-text" }, h("strong", {}, `Velkin обновлён до версии ${app.version}`), h("p", {}, `Прежняя версия — ${rb.from}.`), msg),
      h("div", { class: "banner-actions" },
        rb.can ? button("Вернуть прежнюю версию", async () => {
          if (!await confirmDialog("Вернуть прежнюю версию", `Программа закроется и запустится версия ${rb.from}.`, "Вернуть")) return;
          try {
            const r = await post("/api/update/rollback");
            msg.replaceChildren(h("p", {}, r.closing ? "Программа закрывается…" : "Закройте программу: прежняя версия запустится вместо неё."));
          } catch (e) { fieldError(msg, e); }
        }) : null,
        button("Понятно", async () => {
          try { await post("/api/app/settings", { updatedShown: "1" }); b.remove(); } catch (e) { fieldError(msg, e); }
        })));
    host.append(b);
  }
}

// At most once a day, when the writer left "at start-up" on: a newer version
// becomes a banner. A failed check says nothing here (no network is normal
// for a desktop tool); the button in the program settings reports it.
const DAY_S = 24 * 3600;
let autoChecked = false;
export async function autoCheckUpdate(host: HTMLElement): Promise<void> {
  const s = state.app?.settings;
  if (autoChecked || !s || s.updateCheck !== "startup") return;
  autoChecked = true;
  if (Date.now() / 1000 - Number(s.updateCheckedAt || 0) < DAY_S) return;
  try {
    const r = await post("/api/update/check");
    if (!r.newer || !r.available || r.rolledBack) return;
    const out = h("div", {});
    host.append(h("div", { class: "banner update", role: "status" }, icon("publish"),
      h("div", { class: "banner-text" }, h("strong", {}, `Доступна новая версия Velkin: ${r.version}`), out),
      h("div", { class: "banner-actions" }, button("Скачать", () => void download(out, r), { kind: "primary" }))));
  } catch {
    // Reported only when the writer asks for a check.
  }
}

// Check → download with progress → install; each step shows the server's
// own words when it refuses.
async function checkUpdate(out: HTMLElement): Promise<void> {
  out.replaceChildren(h("p", { class: "muted" }, "Проверяю…"));
  try {
    const r = await post("/api/update/check");
    if (r.rolledBack) out.replaceChildren(h("p", { class: "field-error", role: "alert" }, "Сервер обновлений предлагает версию старше уже виденной — обновление не предлагается."));
    else if (!r.newer) out.replaceChildren(h("p", { class: "ok-line" }, "У вас последняя версия."));
    else if (!r.available) out.replaceChildren(h("p", {}, `Вышла версия ${r.version}, но сборки для этой системы в ней нет.`));
    else {
      const go = button(`Скачать версию ${r.version}`, () => void download(out, r), { kind: "primary" });
      out.replaceChildren(h("p", {}, `Доступна версия ${r.version}.`), ...(r.notes ? [h("p", { class: "muted" }, String(r.notes))] : []), go);
    }
  } catch (e) {
    fieldError(out, e);
  }
}

async function download(out: HTMLElement, check: any): Promise<void> {
  const bar = h("progress", { max: 100, value: 0, "aria-label": "Скачивание обновления" });
  const cancel = button("Отменить", () => void post("/api/update/cancel").catch(() => {}));
  out.replaceChildren(bar, cancel);
  try {
    let p = await post("/api/update/download");
    while (p.state === "running") {
      if (p.total) bar.value = Math.round((p.got / p.total) * 100);
      await new Promise((r) => setTimeout(r, 400));
      p = await post("/api/update/progress");
    }
    if (p.state === "error") throw new ApiError(p.error, 400, p.reason, p.soft);
    const install = button(`Установить ${check.version}`, async () => {
      try {
        const r = await post("/api/update/install", { file: p.file });
        out.replaceChildren(h("p", {}, r.closing ? "Программа закрывается и обновляется…" : "Закройте программу — новая версия установится и запустится."));
      } catch (e) { fieldError(out, e); }
    }, { kind: "primary" });
    out.replaceChildren(h("p", { class: "ok-line" }, "Обновление скачано."), install);
  } catch (e) { fieldError(out, e); }
}

export { toast };
