// The trash in the side panel: what was deleted from the open document and
// the project (pages with their history, sections, pictures, documents),
// newest first, each brought back by «Вернуть»; emptying it, asked first.
// Loaded on first use.
import { errorText } from "../../api/transport";
import type { TrashItem } from "../../api/types";
import * as act from "../../app/actions";
import { button, h } from "../../ui/dom";
import { confirmDialog, toast } from "../../ui/dialog";
import { errorIn } from "../../ui/fields";
import { formatStamp, plural } from "../../ui/format";

// What the writer calls each kind; a kind not named here shows its own name.
const KIND_NAMES: Record<string, string> = {
  page: "Страница", section: "Раздел", image: "Изображение", document: "Документ", fragment: "Фрагмент", template: "Шаблон",
};

export async function fill(body: HTMLElement): Promise<void> {
  const items = await act.trashItems();
  const err = h("div", {});
  if (!items.length) {
    body.replaceChildren(h("p", { class: "muted" }, "Корзина пуста. Удалённые страницы, разделы, изображения и документы попадают сюда, и их можно вернуть."));
    return;
  }
  const empty = button("Очистить корзину", async () => {
    const n = items.length;
    if (!await confirmDialog("Очистить корзину", `Удалить навсегда ${n} ${plural(n, "объект", "объекта", "объектов")} из корзины? Вернуть их будет уже нельзя.`, "Очистить", { danger: true })) return;
    try {
      await act.emptyTrash();
      toast("Корзина очищена");
    } catch (e) { errorIn(err, errorText(e)); }
  }, { kind: "small vk-danger", icon: "trash" });
  body.replaceChildren(
    h("p", { class: "muted" }, `${items.length} ${plural(items.length, "объект", "объекта", "объектов")}, сначала удалённые последними.`),
    err,
    h("ul", { class: "trash-items" }, ...items.map((i) => itemRow(i, err))),
    h("div", { class: "panel-tools" }, empty));
}

function itemRow(i: TrashItem, err: HTMLElement): HTMLElement {
  const details = [KIND_NAMES[i.kind] ?? i.kind, i.where];
  if (i.kind === "page" && i.versions) details.push(`${i.versions} ${plural(i.versions, "версия", "версии", "версий")} в истории`);
  if (i.kind === "section" && i.pages !== undefined) details.push(`${i.pages} ${plural(i.pages, "страница", "страницы", "страниц")}`);
  if (i.at) details.push(`удалено ${formatStamp(i.at.replace("T", "_").replace(/:/g, "-"))}`);
  const back = button("Вернуть", async () => {
    back.disabled = true;
    err.replaceChildren();
    try {
      const r = await act.restoreItem(i);
      toast(r.message ?? `«${r.title || i.title}» возвращено`);
    } catch (e) {
      errorIn(err, errorText(e));
      back.disabled = false;
    }
  }, { kind: "small", icon: "history", title: `Вернуть «${i.title}»` });
  return h("li", { class: "trash-item", "data-kind": i.kind },
    h("div", { class: "trash-text" }, h("strong", {}, i.title), h("span", { class: "muted" }, details.filter(Boolean).join(" · "))),
    back);
}
