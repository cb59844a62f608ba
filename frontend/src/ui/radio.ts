// A group of buttons of which one is chosen (theme cards, section icons): the
// radio role with aria-checked, so assistive technology reads it as a choice.
import { h } from "./dom";

export interface RadioChoice { value: string; label?: string; title?: string; content: (Node | string)[]; class?: string }

export function radioGroup(opts: {
  label: string; class: string; choices: RadioChoice[]; value: string; onChange: (value: string) => void;
}): HTMLElement {
  const group = h("div", { class: opts.class, role: "radiogroup", "aria-label": opts.label });
  for (const c of opts.choices) {
    const b = h("button", {
      type: "button", role: "radio", class: c.class ?? "", "aria-checked": String(c.value === opts.value),
      title: c.title, "aria-label": c.label,
    }, ...c.content);
    b.addEventListener("click", () => {
      group.querySelectorAll("[role=radio]").forEach((x) => x.setAttribute("aria-checked", "false"));
      b.setAttribute("aria-checked", "true");
      opts.onChange(c.value);
    });
    group.append(b);
  }
  return group;
}

// The site themes as cards with their colours; `notes` adds each theme's note.
export function themeChoice(themes: { id: string; title: string; note: string; swatch: string[] }[], value: string,
  onChange: (v: string) => void, notes = false): HTMLElement {
  return radioGroup({
    label: "Тема сайта", class: notes ? "theme-cards" : "theme-cards compact", value, onChange,
    choices: themes.map((t) => ({
      value: t.id, class: "theme-card",
      content: [
        h("span", { class: "swatches", "aria-hidden": "true" }, ...t.swatch.map((c) => h("span", { class: "swatch", style: `background:${c}` }))),
        h("strong", {}, t.title), ...(notes ? [h("span", { class: "muted" }, t.note)] : []),
      ],
    })),
  });
}
