// The table of variables in the project's and the document's settings: a row
// per variable with its name and value, and the Russian case forms behind
// «Падежи». A token without a form takes the value (именительный падеж).
import type { VariableTable } from "../../api/types";
import { button, h } from "../../ui/dom";

export const CASES: [string, string][] = [
  ["им", "Именительный (кто? что?)"],
  ["род", "Родительный (кого? чего?)"],
  ["дат", "Дательный (кому? чему?)"],
  ["вин", "Винительный (кого? что?)"],
  ["твор", "Творительный (кем? чем?)"],
  ["пред", "Предложный (о ком? о чём?)"],
];

export interface VariablesField {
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

export function variablesField(id: string, table: VariableTable, note: string): VariablesField {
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
