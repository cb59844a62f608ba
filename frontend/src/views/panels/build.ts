// The build in the side panel: building the sites, the issues it found
// grouped by kind (each opens the page and the block it is about), the log,
// and the preview of the built site. Loaded on first use.
import { errorText } from "../../api/transport";
import type { Issue } from "../../api/types";
import * as act from "../../app/actions";
import { store } from "../../app/store";
import { button, h } from "../../ui/dom";
import { dialog } from "../../ui/dialog";
import { errorIn } from "../../ui/fields";


export function fill(body: HTMLElement): void {
  const doc = store.app?.document;
  const progress = h("div", { class: "progress", hidden: true, role: "progressbar", "aria-label": "Сборка идёт", "aria-valuetext": "идёт сборка" }, h("span", {}));
  const note = h("p", { class: "muted", role: "status" });
  const results = h("div", { class: "build-results" });
  const run = button("Собрать сайт", async () => {
    run.disabled = true;
    progress.hidden = false;
    const started = performance.now();
    const tick = window.setInterval(() => { note.textContent = `Собирается… ${Math.round((performance.now() - started) / 1000)} с`; }, 250);
    note.textContent = "Собирается…";
    try {
      await act.runBuild();
      note.textContent = `Готово за ${((performance.now() - started) / 1000).toFixed(1)} с`;
    } catch (e) {
      note.textContent = "";
      errorIn(results, errorText(e));
      return;
    } finally {
      clearInterval(tick);
      progress.hidden = true;
      run.disabled = false;
    }
    drawBuild(results);
  }, { kind: "primary", icon: "build" });
  const preview = button("Открыть предпросмотр", () => void openPreview(note), { icon: "eye" });
  body.replaceChildren(h("p", { class: "muted" }, "Сборка делает сайт каждого документа проекта и проверяет ссылки, якоря, картинки и значки."),
    h("div", { class: "panel-tools" }, run, doc ? preview : null), progress, note, results);
  if (act.lastBuild) drawBuild(results);
}

const KIND_NAMES: Record<string, string> = {
  link: "Ссылки", image: "Картинки", icon: "Значки", meta: "Заголовки страниц", section: "Разделы",
  theme: "Оформление", var: "Переменные", fragment: "Фрагменты", empty: "Пустое", other: "Прочее",
};

function drawBuild(results: HTMLElement): void {
  const b = act.lastBuild!;
  const issues = b.issues ?? [];
  const head = b.ok && !issues.length && !(b.warnings ?? []).length
    ? h("p", { class: "ok-line" }, "Сайт собран, проблем не найдено.")
    : h("p", { class: b.ok ? "warn-line" : "field-error" }, b.ok ? `Сайт собран, но есть замечания: ${issues.length || b.warnings.length}. Пока они есть, публикация задерживается.` : "Сборка не удалась.");
  const groups = new Map<string, Issue[]>();
  for (const i of issues) groups.set(i.kind, [...(groups.get(i.kind) ?? []), i]);
  const lists = [...groups].map(([kind, list]) => h("section", { class: "issue-group" },
    h("h3", {}, `${KIND_NAMES[kind] ?? kind} (${list.length})`),
    h("ul", { class: "issues" }, ...list.map((i) => issueItem(i)))));
  const log = h("details", { class: "log" }, h("summary", {}, "Журнал сборки"), h("pre", { tabindex: "0" }, b.log || "—"));
  results.replaceChildren(head, ...lists, log);
}

function issueItem(i: Issue): HTMLElement {
  const text = [h("strong", {}, i.title), i.where ? h("span", { class: "where" }, i.where) : null];
  if (!i.section || !i.slug) return h("li", { class: `issue ${i.level}` }, ...text);
  const b = h("button", { type: "button", class: `issue-link ${i.level}` }, ...text);
  b.addEventListener("click", () => void act.openIssue(i));
  return h("li", {}, b);
}

async function openPreview(note: HTMLElement): Promise<void> {
  const doc = store.app?.document;
  if (!doc) return;
  let src: string;
  try {
    src = await act.previewAddress();
  } catch (e) {
    note.textContent = `Предпросмотр не открыть: ${errorText(e)}`;
    return;
  }
  const d = dialog(`Предпросмотр: ${doc.title}`, { wide: true });
  d.el.classList.add("full");
  d.body.append(h("iframe", { class: "preview", src, title: `Предпросмотр сайта «${doc.title}»`, sandbox: "allow-scripts" }));
  d.foot.append(h("a", { class: "btn", href: src, target: "_blank", rel: "noopener" }, "Открыть в новой вкладке"), button("Закрыть", () => d.close()));
}

