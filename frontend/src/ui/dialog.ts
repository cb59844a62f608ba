// Modal dialogs (native <dialog>, so focus stays inside and Escape closes),
// confirmations, one-line questions and passing notices.
import { button, h } from "./dom";
import { errorIn } from "./fields";

export interface Dialog {
  el: HTMLDialogElement;
  body: HTMLElement;
  foot: HTMLElement;
  close(): void;
}

// A modal dialog with a title; resolves nothing by itself, the caller wires
// its buttons. Closing removes it from the page.
export function dialog(title: string, opts: { wide?: boolean; onClose?: () => void } = {}): Dialog {
  const id = `dlg-${Math.random().toString(36).slice(2)}`;
  const body = h("div", { class: "dlg-body" });
  const foot = h("div", { class: "dlg-foot" });
  const el = h("dialog", { class: `dlg ${opts.wide ? "wide" : ""}`, "aria-labelledby": id },
    h("header", { class: "dlg-head" },
      h("h2", { id }, title),
      button("Закрыть", () => close(), { icon: "close", iconOnly: true, kind: "ghost" })),
    body, foot);
  let closed = false;
  const close = () => {
    if (closed) return;
    closed = true;
    if (el.open) el.close();
    el.remove();
    opts.onClose?.();
  };
  el.addEventListener("close", close);
  document.body.append(el);
  el.showModal();
  return { el, body, foot, close };
}

// With `list`, the things the question is about, one a line under it.
export function confirmDialog(title: string, text: string, yes: string, opts: { danger?: boolean; list?: string[] } = {}): Promise<boolean> {
  return new Promise((resolve) => {
    let answered = false;
    const d = dialog(title, { onClose: () => { if (!answered) resolve(false); } });
    d.body.append(h("p", {}, text));
    if (opts.list?.length) d.body.append(h("ul", { class: "confirm-list" }, ...opts.list.map((l) => h("li", {}, l))));
    const ok = button(yes, () => { answered = true; d.close(); resolve(true); }, { kind: opts.danger ? "danger" : "primary" });
    d.foot.append(button("Отмена", () => d.close()), ok);
    ok.focus();
  });
}

// One choice among a few, asked beside the line of text (the first is chosen
// at first).
export interface Choices { legend: string; options: { value: string; title: string; hint?: string }[] }

// Asks for one line of text, and with `choices` one of them too. With `act`,
// the dialog stays open until `act` succeeds, and a refusal (the server's own
// words) stands under the field.
export function promptDialog(title: string, label: string, value = "", yes = "Готово",
  act?: (value: string, choice: string) => Promise<void>, choices?: Choices): Promise<string | null> {
  return new Promise((resolve) => {
    let answered = false;
    const d = dialog(title, { onClose: () => { if (!answered) resolve(null); } });
    const input = h("input", { type: "text", value, id: "prompt-field" });
    const ok = button(yes, () => form.requestSubmit(), { kind: "primary" });
    const fieldError = h("div", {});
    const radios = (choices?.options ?? []).map((o, i) => {
      const radio = h("input", { type: "radio", name: "prompt-choice", value: o.value, id: `prompt-choice-${i}` });
      radio.checked = i === 0;
      return h("label", { class: "template-choice", for: `prompt-choice-${i}` }, radio,
        h("span", {}, h("strong", {}, o.title), o.hint ? h("span", { class: "muted" }, ` — ${o.hint}`) : null));
    });
    const form = h("form", { class: "form" }, h("label", { for: "prompt-field" }, label), input, fieldError,
      choices ? h("fieldset", { class: "template-choices" }, h("legend", {}, choices.legend), ...radios) : null);
    form.addEventListener("submit", async (e) => {
      e.preventDefault();
      const v = input.value.trim();
      const choice = form.querySelector<HTMLInputElement>("input[name=prompt-choice]:checked")?.value ?? "";
      if (act) {
        ok.disabled = true;
        try {
          await act(v, choice);
        } catch (err) {
          errorIn(fieldError, err instanceof Error ? err.message : String(err));
          input.focus();
          return;
        } finally {
          ok.disabled = false;
        }
      }
      answered = true;
      d.close();
      resolve(v);
    });
    d.body.append(form);
    d.foot.append(button("Отмена", () => d.close()), ok);
    input.focus();
    input.select();
  });
}

// What a notice offers to do about what it tells («Отменить» after a deletion).
export interface ToastAction { label: string; run: () => unknown }

// A passing notice at the bottom of the window, read out by screen readers.
// One with an action stays long enough to reach it, and goes once it is used.
export function toast(text: string, kind: "ok" | "error" = "ok", action?: ToastAction): void {
  let host = document.getElementById("toasts");
  if (!host) {
    host = h("div", { id: "toasts", role: "status", "aria-live": "polite" });
    document.body.append(host);
  }
  const t = h("div", { class: `toast ${kind}` }, text);
  if (action) {
    t.classList.add("with-action");
    t.append(button(action.label, () => { t.remove(); void action.run(); }, { kind: "toast-action" }));
  }
  host.append(t);
  setTimeout(() => t.remove(), action ? 10000 : kind === "error" ? 7000 : 3500);
}

