// «Новая страница»: the title, and the template the page starts from (an
// empty page, the program's own templates, the project's). Loaded on first use.
import { errorText } from "../../api/transport";
import * as act from "../../app/actions";
import { store } from "../../app/store";
import { button, h } from "../../ui/dom";
import { dialog } from "../../ui/dialog";
import { errorIn } from "../../ui/fields";

export function open(section: string): void {
  const d = dialog("Новая страница");
  const input = h("input", { type: "text", id: "newpage-title" });
  const fieldError = h("div", {});
  const choices = [{ id: "", title: "Пустая страница", summary: "Без заготовки" }, ...store.shared.templates];
  const radios = choices.map((t, i) => {
    const radio = h("input", { type: "radio", name: "newpage-template", value: t.id, id: `newpage-t${i}` });
    if (i === 0) radio.checked = true;
    return h("label", { class: "template-choice", for: `newpage-t${i}` }, radio,
      h("span", {}, h("strong", {}, t.title), t.summary ? h("span", { class: "muted" }, ` — ${t.summary}`) : null));
  });
  const ok = button("Создать", () => form.requestSubmit(), { kind: "primary" });
  const form = h("form", { class: "form" },
    h("label", { for: "newpage-title" }, "Заголовок страницы"), input, fieldError,
    h("fieldset", { class: "template-choices" }, h("legend", {}, "Начать с шаблона"), ...radios));
  form.addEventListener("submit", async (e) => {
    e.preventDefault();
    const chosen = form.querySelector<HTMLInputElement>("input[name=newpage-template]:checked")?.value ?? "";
    ok.disabled = true;
    try {
      await act.createPage(section, input.value.trim(), chosen || undefined);
      d.close();
    } catch (err) {
      errorIn(fieldError, errorText(err));
      input.focus();
    } finally {
      ok.disabled = false;
    }
  });
  d.body.append(form);
  d.foot.append(button("Отмена", () => d.close()), ok);
  input.focus();
}
