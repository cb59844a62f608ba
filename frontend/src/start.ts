// The start screen, shown when no project is open: recent projects, a new
// project (with the folder the program proposes) and opening a folder.
import { errorText, get, post, scope } from "./api";
import { loadApp, state } from "./state";
import { pickDocument, programSettings, switchDocument } from "./dialogs";
import { button, formatTime, h, icon, plural } from "./ui";

export function showStart(): void {
  const app = state.app!;
  scope.project = "";
  scope.document = "";
  const root = document.getElementById("app")!;
  const recent = app.recent.filter((r) => r.path);
  root.replaceChildren(h("main", { class: "start", id: "main" },
    h("header", { class: "start-head" },
      h("span", { class: "logo-mark big", "aria-hidden": "true" }, "V"),
      h("div", {}, h("h1", {}, "Velkin"), h("p", { class: "muted" }, "Документация продукта — от черновика до сайта")),
      button("Настройки программы", () => programSettings(), { icon: "settings", iconOnly: true, kind: "ghost" })),
    h("div", { class: "start-grid" },
      h("section", { class: "card", "aria-labelledby": "recent-h" },
        h("h2", { id: "recent-h" }, "Недавние проекты"),
        recent.length ? h("ul", { class: "recent" }, ...recent.map((r) => {
          const b = h("button", { type: "button", class: "recent-item" },
            icon("folder"),
            h("span", { class: "r-main" }, h("strong", {}, r.title || r.name), h("span", { class: "muted path" }, r.path)),
            h("span", { class: "muted r-side" }, `${r.pages} ${plural(r.pages, "страница", "страницы", "страниц")}`, h("br", {}),
              r.unpublished ? "есть неопубликованное" : `опубликовано ${formatTime(r.publishedAt)}`));
          b.addEventListener("click", () => void openProject(r.path, b));
          return h("li", {}, b);
        })) : h("p", { class: "muted" }, "Здесь появятся проекты, с которыми вы работали.")),
      h("div", { class: "start-side" }, createForm(), openForm()))));
  root.querySelector<HTMLElement>(".recent-item, #np-product")?.focus();
}

function showError(after: HTMLElement, e: unknown): void {
  const host = after.parentElement!.querySelector(".form-error") ?? after.parentElement!.appendChild(h("div", { class: "form-error" }));
  host.replaceChildren(h("p", { class: "field-error", role: "alert" }, errorText(e)));
}

export async function openProject(path: string, near: HTMLElement): Promise<void> {
  try {
    await post("/api/project/open", { path });
    await enterProject();
  } catch (e) {
    showError(near, e);
  }
}

async function enterProject(): Promise<void> {
  const app = await loadApp();
  scope.project = app.project!.path;
  if (app.document) await switchDocument(app.document.id);
  else await pickDocument();
}

function createForm(): HTMLElement {
  const app = state.app!;
  const product = h("input", { type: "text", id: "np-product", required: true, placeholder: "например, Планер", autocomplete: "off" });
  const folder = h("input", { type: "text", id: "np-folder", placeholder: app.projectsHome });
  const docTitle = h("input", { type: "text", id: "np-doc", value: "Руководство пользователя" });
  let theme = app.themes[0]?.id ?? "default";
  let folderTouched = false;
  let timer = 0;
  product.addEventListener("input", () => {
    if (folderTouched) return;
    clearTimeout(timer);
    timer = window.setTimeout(async () => {
      try {
        const path = (await get("/api/project/suggest", { product: product.value })).path;
        // A proposal that arrives after the writer typed a folder never replaces it.
        if (!folderTouched) folder.value = path;
      } catch { /* the field stays as it is */ }
    }, 200);
  });
  folder.addEventListener("input", () => { folderTouched = true; });
  const pickBtn = app.desktop ? button("Выбрать папку", async () => {
    try {
      const r = await post("/api/dialog/folder", { start: folder.value });
      if (r.path) { folder.value = r.path; folderTouched = true; }
    } catch (e) { showError(submit, e); }
  }, { icon: "folder", iconOnly: true }) : null;
  const themes = h("div", { class: "theme-cards compact", role: "radiogroup", "aria-label": "Тема сайта" }, ...app.themes.map((t) => {
    const b = h("button", { type: "button", role: "radio", class: "theme-card", "aria-checked": String(t.id === theme) },
      h("span", { class: "swatches", "aria-hidden": "true" }, ...t.swatch.map((c) => h("span", { class: "swatch", style: `background:${c}` }))),
      h("strong", {}, t.title));
    b.addEventListener("click", () => {
      theme = t.id;
      themes.querySelectorAll("[role=radio]").forEach((x) => x.setAttribute("aria-checked", "false"));
      b.setAttribute("aria-checked", "true");
    });
    return b;
  }));
  const submit = button("Создать проект", () => form.requestSubmit(), { kind: "primary", icon: "plus" });
  const form = h("form", { class: "form" },
    h("label", { for: "np-product" }, "Название продукта"), product,
    h("label", { for: "np-folder" }, "Папка проекта"), h("div", { class: "row-input" }, folder, pickBtn),
    h("label", { for: "np-doc" }, "Первый документ"), docTitle,
    h("p", { class: "label-like" }, "Тема сайта"), themes, submit);
  form.addEventListener("submit", async (e) => {
    e.preventDefault();
    submit.disabled = true;
    try {
      await post("/api/project/create", { product: product.value.trim(), path: folder.value.trim(), theme, document: docTitle.value.trim() });
      await enterProject();
    } catch (err) { showError(submit, err); } finally { submit.disabled = false; }
  });
  return h("section", { class: "card", "aria-labelledby": "new-h" }, h("h2", { id: "new-h" }, "Новый проект"), form);
}

function openForm(): HTMLElement {
  const app = state.app!;
  const path = h("input", { type: "text", id: "op-path", placeholder: "/полный/путь/к/папке/проекта" });
  const submit = button("Открыть", () => form.requestSubmit(), { icon: "folder" });
  const pick = app.desktop ? button("Выбрать папку", async () => {
    try {
      const r = await post("/api/dialog/folder", { start: path.value });
      if (r.path) { path.value = r.path; form.requestSubmit(); }
    } catch (e) { showError(submit, e); }
  }, { icon: "folder", iconOnly: true }) : null;
  const form = h("form", { class: "form" }, h("label", { for: "op-path" }, "Папка с проектом"), h("div", { class: "row-input" }, path, pick), submit);
  form.addEventListener("submit", (e) => { e.preventDefault(); void openProject(path.value.trim(), submit); });
  return h("section", { class: "card", "aria-labelledby": "open-h" }, h("h2", { id: "open-h" }, "Открыть папку"), form);
}
