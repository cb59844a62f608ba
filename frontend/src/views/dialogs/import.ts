// The Word import: a .docx file dropped or chosen, the section it goes to,
// and the report of what did not carry over. Loaded on first use.
import { errorText } from "../../api/transport";
import type { Imported, ImportProgress } from "../../api/types";
import * as act from "../../app/actions";
import { store } from "../../app/store";
import { button, h, icon } from "../../ui/dom";
import { dialog } from "../../ui/dialog";
import { errorIn } from "../../ui/fields";
import { plural } from "../../ui/format";


export function open(): void {
  const d = dialog("Импорт из Word", { wide: true });
  const input = h("input", { type: "file", id: "docx-file", class: "visually-hidden", "aria-label": "Файл .docx", accept: ".docx,application/vnd.openxmlformats-officedocument.wordprocessingml.document" });
  const sectionSel = h("select", { id: "docx-section" },
    h("option", { value: "" }, "В новый раздел (по названию документа)"),
    ...store.tree.map((s) => h("option", { value: s.id }, s.title)));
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
  const go = button("Импортировать", async () => {
    if (!file) { errorIn(out, "Выберите файл .docx"); return; }
    go.disabled = true;
    const name = file.name;
    const bar = h("progress", { "aria-label": "Ход импорта" }) as HTMLProgressElement;
    const line = h("p", { class: "muted" }, `Читается «${name}»…`);
    out.replaceChildren(bar, line);
    try {
      const r = await act.importDocx(file, sectionSel.value, (p) => showProgress(bar, line, name, p));
      out.replaceChildren(importReport(r));
    } catch (e) { errorIn(out, errorText(e)); } finally { go.disabled = false; }
  }, { kind: "primary" });
  d.foot.append(button("Закрыть", () => d.close()), go);
}

// Until the pictures are counted the bar only moves; then it fills as they
// are stored, "N из M" beside it.
function showProgress(bar: HTMLProgressElement, line: HTMLElement, name: string, p: ImportProgress): void {
  const of = p.of ?? 0;
  const stored = Math.min(p.stored ?? 0, of);
  if (p.stage === "pictures" && of > 0) {
    bar.max = of;
    bar.value = stored;
    line.textContent = `Сохраняются картинки: ${stored} из ${of}`;
  } else if (p.stage === "pages" || p.stage === "done") {
    bar.max = 1;
    bar.value = 1;
    line.textContent = "Записываются страницы…";
  } else {
    bar.removeAttribute("value");
    line.textContent = `Читается «${name}»…`;
  }
}

function importReport(r: Imported): HTMLElement {
  const pages = r.pages ?? [];
  const troubles = r.troubles ?? [];
  return h("div", { class: "report" },
    h("p", { class: "ok-line" }, `Импортировано ${pages.length} ${plural(pages.length, "страница", "страницы", "страниц")} и ${r.images ?? 0} ${plural(r.images ?? 0, "картинка", "картинки", "картинок")}${r.sectionCreated ? " в новый раздел" : ""}.`),
    troubles.length ? h("div", {}, h("h3", {}, "Что не перенеслось как было"),
      h("ul", {}, ...troubles.map((t) => h("li", {}, typeof t === "string" ? t : [t.note ?? t.kind, t.count ? ` (${t.count})` : "", t.who?.length ? `: ${t.who.join(", ")}` : ""].join(""))))) : null);
}

