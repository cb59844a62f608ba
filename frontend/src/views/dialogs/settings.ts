// Settings of the project (title, site theme, accent colour with a live
// preview, logo), of the open document, and of the program. Loaded on first use.
import { errorText } from "../../api/transport";
import * as act from "../../app/actions";
import { part } from "../../app/parts";
import { store } from "../../app/store";
import { button, h } from "../../ui/dom";
import { dialog, toast } from "../../ui/dialog";
import { errorIn } from "../../ui/fields";
import { themeChoice } from "../../ui/radio";
import type { VariableTable } from "../../api/types";

interface UpdatesPart { check(out: HTMLElement): Promise<void> }

export function open(which: "project" | "document" | "program"): void {
  if (which === "project") projectSettings();
  else if (which === "document") documentSettings();
  else programSettings();
}



function projectSettings(): void {
  const app = store.app!;
  const p = app.project!;
  const d = dialog("Настройки проекта", { wide: true });
  const title = h("input", { type: "text", id: "ps-title", value: p.title });
  let theme = p.theme;
  const themes = themeChoice(app.themes, theme, (v) => { theme = v; }, true);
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
  const vars = variablesField("ps-vars", p.variables ?? {},
    "Значения, которые страницы берут по имени: в тексте введите «/» и имя переменной или наберите {{имя}}. Сайт подставит значение при сборке.");
  const err = h("div", {});
  d.body.append(h("form", { class: "form" },
    h("label", { for: "ps-title" }, "Название продукта"), title,
    h("p", { class: "label-like" }, "Тема сайта"), themes,
    h("label", { for: "ps-accent" }, "Акцентный цвет"), h("div", { class: "accent-row" }, picker, accentText), preview,
    h("label", { for: "ps-logo" }, "Логотип (файл из папки изображений проекта)"), logo,
    h("p", { class: "label-like" }, "Переменные"), vars.el, err));
  d.foot.append(button("Отмена", () => d.close()), button("Сохранить", async () => {
    const variables = vars.value();
    if (typeof variables === "string") { errorIn(err, variables); return; }
    try {
      await act.saveSettings({ title: title.value.trim(), theme, accent: accentText.value.trim(), logo: logo.value.trim(), variables });
      d.close();
      toast("Настройки проекта сохранены");
    } catch (e) { errorIn(err, errorText(e)); }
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
  const doc = store.app!.document;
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
  const vars = variablesField("ds-vars", doc.variables ?? {},
    "Свои значения этого документа: переменная с тем же именем, что в настройках проекта, заменяет там значение целиком.");
  const err = h("div", {});
  d.body.append(h("form", { class: "form" }, l1, title, l2, version, l3, homeTitle, l4, homeLead, l5, cover,
    h("p", { class: "label-like" }, "Переменные документа"), vars.el, err));
  d.foot.append(button("Отмена", () => d.close()), button("Сохранить", async () => {
    const documentVariables = vars.value();
    if (typeof documentVariables === "string") { errorIn(err, documentVariables); return; }
    try {
      await act.saveSettings({ documentTitle: title.value.trim(), documentVersion: version.value.trim(), homeTitle: homeTitle.value.trim(), homeLead: homeLead.value.trim(), cover: cover.value.trim(), documentVariables });
      d.close();
      toast("Настройки документа сохранены");
    } catch (e) { errorIn(err, errorText(e)); }
  }, { kind: "primary" }));
}

function programSettings(): void {
  const s = store.app!.settings;
  const d = dialog("Настройки программы");
  const sel = (id: string, value: string, options: [string, string][]) =>
    h("select", { id }, ...options.map(([v, t]) => h("option", { value: v, selected: v === value }, t)));
  const theme = sel("as-theme", s.editorTheme, [["system", "Как в системе"], ["light", "Светлая"], ["dark", "Тёмная"]]);
  const size = sel("as-size", s.editorFontSize, [["small", "Мельче"], ["normal", "Обычный"], ["large", "Крупнее"]]);
  const home = h("input", { type: "text", id: "as-home", value: s.projectsHome, placeholder: store.app!.projectsHome });
  const upd = sel("as-update", s.updateCheck, [["startup", "При запуске"], ["manual", "Только по кнопке"]]);
  const err = h("div", {});
  const updResult = h("div", { role: "status" });
  d.body.append(h("form", { class: "form" },
    h("label", { for: "as-theme" }, "Оформление редактора"), theme,
    h("label", { for: "as-size" }, "Размер текста"), size,
    h("label", { for: "as-home" }, "Папка для новых проектов"), home,
    ...(store.app!.updates ? [h("label", { for: "as-update" }, "Проверять обновления"), upd] : []), err),
    store.app!.updates
      ? h("div", { class: "panel-tools" }, button("Проверить обновления сейчас", () => void part<UpdatesPart>("updates").then((m) => m.check(updResult)), { icon: "publish" }))
      : h("p", { class: "muted" }, "Эта сборка программы не обновляется сама."),
    updResult,
    h("p", { class: "muted" }, `${store.app!.app} ${store.app!.version}`));
  d.foot.append(button("Отмена", () => d.close()), button("Сохранить", async () => {
    try {
      await act.saveAppSettings({ editorTheme: theme.value, editorFontSize: size.value, projectsHome: home.value.trim(), updateCheck: upd.value });
      d.close();
      toast("Настройки программы сохранены");
    } catch (e) { errorIn(err, errorText(e)); }
  }, { kind: "primary" }));
}

// The table of variables in the project's and the document's settings: a row
// per variable with its name and value, and the Russian case forms behind
// «Падежи». A token without a form takes the value (именительный падеж).
const CASES: [string, string][] = [
  ["им", "Именительный (кто? что?)"],
  ["род", "Родительный (кого? чего?)"],
  ["дат", "Дательный (кому? чему?)"],
  ["вин", "Винительный (кого? что?)"],
  ["твор", "Творительный (кем? чем?)"],
  ["пред", "Предложный (о ком? о чём?)"],
];

interface VariablesField {
  el: HTMLElement;
  // The table as typed, or a Russian sentence saying what is wrong.
  value(): VariableTable | string;
}

interface Row {
  el: HTMLElement;
  name: HTMLInputElement;
  forms: Map<string, HTMLInputElement>;
  others: Record<string, string>;  // forms this screen does not show, kept
}

function variablesField(id: string, table: VariableTable, note: string): VariablesField {
  const rows: Row[] = [];
  const list = h("div", { class: "vars-list", id });
  const addRow = (name: string, value: string | Record<string, string>) => {
    const forms = new Map<string, HTMLInputElement>();
    const given: Record<string, string> = typeof value === "string" ? { им: value } : { ...value };
    if (typeof value !== "string" && !("им" in given)) {
      // A hand-kept table may name its first form otherwise: that form is the value.
      const first = Object.keys(given)[0];
      if (first) { given["им"] = given[first]; delete given[first]; }
    }
    const n = rows.length;
    const nameInput = h("input", { type: "text", class: "var-name", value: name, placeholder: "имя, например продукт", "aria-label": "Имя переменной" });
    for (const [form, label] of CASES)
      forms.set(form, h("input", { type: "text", class: `var-form var-${form}`, value: given[form] ?? "", "aria-label": label, placeholder: form === "им" ? "значение" : label }));
    const others: Record<string, string> = {};
    for (const [f, v] of Object.entries(given)) if (!forms.has(f)) others[f] = v;
    const cases = h("details", { class: "var-cases" }, h("summary", {}, "Падежи"),
      ...CASES.slice(1).map(([form, label]) => h("label", { class: "var-case" }, h("span", {}, label), forms.get(form)!)));
    const row: Row = { el: h("div", { class: "var-row", "data-row": String(n) }), name: nameInput, forms, others };
    const remove = button("Удалить переменную", () => { row.el.remove(); rows.splice(rows.indexOf(row), 1); }, { icon: "trash", iconOnly: true });
    row.el.append(nameInput, forms.get("им")!, remove, cases);
    rows.push(row);
    list.append(row.el);
  };
  for (const [name, value] of Object.entries(table)) addRow(name, value);
  const add = button("Добавить переменную", () => { addRow("", ""); rows[rows.length - 1].name.focus(); }, { icon: "plus" });
  const el = h("div", { class: "vars-field" },
    h("p", { class: "muted" }, note),
    list, add);
  return {
    el,
    value() {
      const out: VariableTable = {};
      for (const r of rows) {
        const name = r.name.value.trim();
        const values = new Map([...r.forms].map(([f, input]) => [f, input.value.trim()] as const));
        const filled = [...values].filter(([, v]) => v);
        if (!name && !filled.length) continue;
        if (!name) return "У переменной не указано имя";
        if (name in out) return `Переменная «${name}» задана дважды`;
        if (!values.get("им")) return `У переменной «${name}» не указано значение`;
        const extra = filled.filter(([f]) => f !== "им");
        if (!extra.length && !Object.keys(r.others).length) out[name] = values.get("им")!;
        else out[name] = { ...Object.fromEntries(filled), ...r.others };
      }
      return out;
    },
  };
}
