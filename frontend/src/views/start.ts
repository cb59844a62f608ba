// The start screen, shown when no project is open: recent projects, a new
// project (with the folder the program proposes) and opening a folder.
// Loaded on first use.
import { errorText } from "../api/transport";
import * as act from "../app/actions";
import { store } from "../app/store";
import { button, h, icon } from "../ui/dom";
import { errorIn } from "../ui/fields";
import { formatTime, plural } from "../ui/format";
import { themeChoice } from "../ui/radio";

export function show(root: HTMLElement): void {
  const app = store.app!;
  const recent = app.recent.filter((r) => r.path);
  root.replaceChildren(h("main", { class: "start", id: "main" },
    h("header", { class: "start-head" },
      h("span", { class: "logo-mark big", "aria-hidden": "true" }, "V"),
      h("div", {}, h("h1", {}, "Velkin"), h("p", { class: "muted" }, "Документация продукта — от черновика до сайта")),
      button("Настройки программы", () => void act.openDialog("settings", "program"), { icon: "settings", iconOnly: true, kind: "ghost" })),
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
  const host = after.parentElement!.querySelector<HTMLElement>(".form-error") ?? after.parentElement!.appendChild(h("div", { class: "form-error" }));
  errorIn(host, errorText(e));
}

async function openProject(path: string, near: HTMLElement): Promise<void> {
  try {
    await act.openProject(path);
  } catch (e) {
    showError(near, e);
  }
}

function createForm(): HTMLElement {
  const app = store.app!;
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
        const path = await act.suggestFolder(product.value);
        // A proposal that arrives after the writer typed a folder never replaces it.
        if (!folderTouched) folder.value = path;
      } catch { /* the field stays as it is */ }
    }, 200);
  });
  folder.addEventListener("input", () => { folderTouched = true; });
  const pickBtn = app.desktop ? button("Выбрать папку", async () => {
    try {
      const picked = await act.pickFolder(folder.value);
      if (picked) { folder.value = picked; folderTouched = true; }
    } catch (e) { showError(submit, e); }
  }, { icon: "folder", iconOnly: true }) : null;
  const themes = themeChoice(app.themes, theme, (v) => { theme = v; });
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
      await act.createProject({ product: product.value.trim(), path: folder.value.trim(), theme, document: docTitle.value.trim() });
    } catch (err) { showError(submit, err); } finally { submit.disabled = false; }
  });
  return h("section", { class: "card", "aria-labelledby": "new-h" }, h("h2", { id: "new-h" }, "Новый проект"), form);
}

function openForm(): HTMLElement {
  const app = store.app!;
  const path = h("input", { type: "text", id: "op-path", placeholder: "/полный/путь/к/папке/проекта" });
  const submit = button("Открыть", () => form.requestSubmit(), { icon: "folder" });
  const pick = app.desktop ? button("Выбрать папку", async () => {
    try {
      const picked = await act.pickFolder(path.value);
      if (picked) { path.value = picked; form.requestSubmit(); }
    } catch (e) { showError(submit, e); }
  }, { icon: "folder", iconOnly: true }) : null;
  const form = h("form", { class: "form" }, h("label", { for: "op-path" }, "Папка с проектом"), h("div", { class: "row-input" }, path, pick), submit);
  form.addEventListener("submit", (e) => { e.preventDefault(); void openProject(path.value.trim(), submit); });
  return h("section", { class: "card", "aria-labelledby": "open-h" }, h("h2", { id: "open-h" }, "Открыть папку"), form);
}
