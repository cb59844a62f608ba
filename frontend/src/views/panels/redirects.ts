// The old addresses the next publication leaves a page at, for the
// publishing panel: where readers' bookmarks and links from elsewhere will
// lead once a published page was renamed, moved or deleted. Self-contained:
// the panel only places the element this returns.
import { errorText } from "../../api/transport";
import type { ComingRedirects } from "../../api/types";
import * as act from "../../app/actions";
import { h } from "../../ui/dom";

function documentList(d: ComingRedirects, named: boolean): HTMLElement[] {
  const items = [
    ...d.moved.map((m) => h("li", { class: "moved" },
      h("code", {}, m.from), " → ", h("span", {}, `«${m.title}»`), " ", h("code", { class: "muted" }, m.to))),
    ...d.removed.map((m) => h("li", { class: "removed" },
      h("code", {}, m.from), " — страница удалена: читатель увидит об этом и ссылку на главную")),
  ];
  return [...(named ? [h("h4", {}, d.title)] : []), h("ul", { class: "pub-redirects-list" }, ...items)];
}

export async function list(): Promise<HTMLElement> {
  const box = h("section", { class: "pub-redirects", "aria-label": "Старые адреса" }, h("h3", {}, "Старые адреса"));
  try {
    const docs = (await act.comingRedirects()).filter((d) => d.moved.length || d.removed.length);
    if (!docs.length) box.append(h("p", { class: "muted" }, "Все адреса, которые видели читатели, ведут на свои страницы."));
    else {
      box.append(h("p", {}, "Страницы, которые читатели видели по этим адресам, переименованы, перенесены или удалены. После публикации старые адреса будут вести сюда:"));
      for (const d of docs) box.append(...documentList(d, docs.length > 1));
    }
  } catch (e) {
    box.append(h("p", { class: "field-error", role: "alert" }, errorText(e)));
  }
  return box;
}
