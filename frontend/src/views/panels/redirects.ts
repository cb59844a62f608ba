// The old addresses the next publication leaves a page at, for the
// publishing panel: where readers' bookmarks and links from elsewhere will
// lead once a published page was renamed, moved or deleted. Addresses that
// led there already at the last publication are only counted. Self-contained:
// the panel only places the element this returns.
import { errorText } from "../../api/transport";
import type { ComingRedirects } from "../../api/types";
import * as act from "../../app/actions";
import { h } from "../../ui/dom";

function items(d: ComingRedirects): HTMLElement[] {
  return [
    ...d.moved.filter((m) => !m.known).map((m) => h("li", { class: "moved" },
      h("code", {}, m.from), " → ", `«${m.title}»`, " ", h("code", { class: "muted" }, m.to))),
    ...d.removed.filter((m) => !m.known).map((m) => h("li", { class: "removed" },
      h("code", {}, m.from), " — страница удалена: читатель увидит это и ссылку на главную")),
  ];
}

export async function list(): Promise<HTMLElement> {
  const box = h("section", { class: "pub-redirects", "aria-labelledby": "pub-redirects-title" },
    h("h3", { id: "pub-redirects-title" }, "Старые адреса"));
  try {
    const docs = await act.comingRedirects();
    const fresh = docs.map((d) => ({ d, li: items(d) })).filter((x) => x.li.length);
    const known = docs.reduce((n, d) => n + d.moved.filter((m) => m.known).length + d.removed.filter((m) => m.known).length, 0);
    if (!fresh.length) box.append(h("p", { class: "muted" }, "С прошлой публикации ни одна опубликованная страница не сменила адрес."));
    else {
      box.append(h("p", {}, "Эти страницы переименованы, перенесены или удалены после публикации. Старые адреса будут вести так:"));
      for (const { d, li } of fresh) {
        if (fresh.length > 1 || docs.length > 1) box.append(h("h4", {}, d.title));
        box.append(h("ul", { class: "pub-redirects-list" }, ...li));
      }
    }
    if (known) box.append(h("p", { class: "muted" }, `Старых адресов с прошлых публикаций, которые по-прежнему ведут куда нужно: ${known}.`));
  } catch (e) {
    box.append(h("p", { class: "field-error", role: "alert" }, errorText(e)));
  }
  return box;
}
