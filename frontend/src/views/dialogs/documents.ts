// The documents of the project as cards: open, rename, delete (its folder
// goes to the project's trash), and a new document. Loaded on first use.
import { errorText } from "../../api/transport";
import type { DocCard } from "../../api/types";
import * as act from "../../app/actions";
import { store } from "../../app/store";
import { button, h } from "../../ui/dom";
import { confirmDialog, dialog, promptDialog, toast } from "../../ui/dialog";
import { errorIn } from "../../ui/fields";
import { plural } from "../../ui/format";

export function open(): void {
  const d = dialog("Документы проекта", { wide: true });
  const err = h("div", {});
  const draw = () => {
    const docs = store.app!.project!.documents;
    d.body.replaceChildren(err, h("ul", { class: "doc-cards" }, ...docs.map((doc) => docCard(doc, d.close, draw, err))));
  };
  d.foot.append(button("Новый документ", async () => {
    const title = await promptDialog("Новый документ", "Название документа (например, «Руководство администратора»)", "", "Создать",
      (t) => act.createDocument(t));
    if (title !== null) draw();
  }, { icon: "plus", kind: "primary" }));
  draw();
}

function docCard(doc: DocCard, close: () => void, redraw: () => void, err: HTMLElement): HTMLElement {
  const current = store.app?.document?.id === doc.id;
  const pages = `${doc.pages} ${plural(doc.pages, "страница", "страницы", "страниц")}`;
  const changed = doc.changed < 0 ? "есть правки" : `${doc.changed} ${plural(doc.changed, "страница", "страницы", "страниц")}`;
  const open = h("button", { type: "button", class: `doc-card ${current ? "current" : ""}`, "aria-current": current ? "true" : null },
    h("strong", {}, doc.title),
    h("span", { class: "muted" }, [doc.version ? `версия ${doc.version}` : null, pages].filter(Boolean).join(" · ")),
    h("span", { class: `badge ${doc.unpublished ? "" : "ok"}` }, !doc.published ? "не опубликован" : doc.unpublished ? `изменено: ${changed}` : "опубликован"));
  open.addEventListener("click", async () => {
    try { close(); await act.switchDocument(doc.id); } catch (e) { toast(errorText(e), "error"); }
  });
  return h("li", {}, open, h("div", { class: "card-acts" },
    button(`Переименовать «${doc.title}»`, async () => {
      const title = await promptDialog("Переименовать документ", "Новое название", doc.title, "Переименовать",
        (t) => act.renameDocument(doc.id, t));
      if (title !== null) redraw();
    }, { icon: "edit", iconOnly: true, kind: "ghost" }),
    button(`Удалить «${doc.title}»`, async () => {
      if (!await confirmDialog("Удалить документ", `Удалить документ «${doc.title}»? Его можно будет вернуть из корзины.`, "Удалить", { danger: true })) return;
      try {
        const item = await act.deleteDocument(doc.id);
        if (item === false) return;
        if (current) { close(); return; }
        // The open document's window stays as it is, so the deletion can be taken back here.
        act.offerUndo(`Документ «${doc.title}» удалён`, item);
        redraw();
      } catch (e) { errorIn(err, errorText(e)); }
    }, { icon: "trash", iconOnly: true, kind: "ghost" })));
}
