// A Russian message shown where the writer looks for it: under the field or
// form that caused it, replaced by the next one, read out at once.
import { h } from "./dom";

// Puts `text` into `host` (its only content), or empties it for null.
export function errorIn(host: HTMLElement, text: string | null): void {
  if (!text) { host.replaceChildren(); return; }
  host.replaceChildren(h("p", { class: "field-error", role: "alert" }, text));
}

// An element that holds the errors of one form.
export function errorBox(): HTMLElement {
  return h("div", { class: "form-error" });
}
