// The head of the sidebar: the project's button (its menu of settings, the
// Word import, the project folder, other projects) and the switcher of the
// open document. Both follow the state answer.
import * as act from "../app/actions";
import { on, store } from "../app/store";
import { button, h, icon } from "../ui/dom";
import { dialog, toast } from "../ui/dialog";
import { errorText } from "../api/transport";

export function headView(): HTMLElement {
  const el = h("div", { class: "side-head" });
  const draw = () => {
    const app = store.app;
    if (!app?.project) { el.replaceChildren(); return; }
    el.replaceChildren(projectButton(app.project.title || app.project.name), documentButton());
  };
  on("app", draw);
  draw();
  return el;
}

function projectButton(title: string): HTMLElement {
  const b = h("button", { type: "button", class: "project-btn", "aria-haspopup": "dialog" },
    h("span", { class: "logo-mark", "aria-hidden": "true" }, (title[0] ?? "V").toUpperCase()),
    h("span", { class: "project-title" }, title, h("span", { class: "visually-hidden" }, ": настройки проекта и другие проекты")),
    icon("settings", 16));
  b.addEventListener("click", () => projectMenu());
  return b;
}

function projectMenu(): void {
  const d = dialog("Проект");
  const p = store.app!.project!;
  const item = (label: string, ic: string, fn: () => unknown) =>
    button(label, () => { d.close(); void fn(); }, { kind: "list-item", icon: ic });
  d.body.append(h("p", { class: "muted" }, p.path),
    h("div", { class: "menu-list" },
      item("Настройки проекта", "settings", () => act.openDialog("settings", "project")),
      item("Настройки документа", "book", () => act.openDialog("settings", "document")),
      item("Импорт из Word", "word", () => act.openDialog("import")),
      button("Показать папку проекта", async () => {
        try { await act.revealProject(); d.close(); } catch (e) { toast(errorText(e), "error"); }
      }, { kind: "list-item", icon: "folder" }),
      item("Настройки программы", "settings", () => act.openDialog("settings", "program")),
      item("Другой проект…", "back", () => act.leaveProject())));
}

function documentButton(): HTMLElement {
  const doc = store.app?.document ?? null;
  const b = h("button", { type: "button", class: "doc-btn", "aria-haspopup": "dialog" },
    h("span", { class: "doc-title" }, doc?.title ?? "Выберите документ"),
    doc?.version ? h("span", { class: "muted" }, doc.version) : null,
    icon("chevron", 14));
  b.setAttribute("aria-label", `Документ: ${doc?.title ?? "не выбран"}. Сменить документ`);
  b.addEventListener("click", () => void act.openDialog("documents"));
  return b;
}
