// The project's fragments and templates under the page tree: open one to
// edit it as a page, make a new one, delete one (a fragment pages include
// only after the writer confirms), save the open page as a template.
import { errorText } from "../api/transport";
import * as act from "../app/actions";
import { FRAGMENTS, on, store, TEMPLATES } from "../app/store";
import { button, h } from "../ui/dom";
import { confirmDialog, promptDialog, toast } from "../ui/dialog";

export function sharedView(): HTMLElement {
  const wrap = h("div", { class: "shared-host" });
  const draw = () => wrap.replaceChildren(
    group("Фрагменты", FRAGMENTS, store.shared.fragments,
      button("Новый фрагмент", () => void createFragment(), { icon: "plus", iconOnly: true, kind: "ghost" }),
      "Фрагментов пока нет: это текст, общий для многих страниц."),
    group("Шаблоны страниц", TEMPLATES, store.shared.templates.filter((t) => !t.builtin).map((t) => ({ slug: t.slug ?? t.id, title: t.title })),
      button("Сохранить страницу как шаблон", () => void saveAsTemplate(), { icon: "plus", iconOnly: true, kind: "ghost" }),
      "Своих шаблонов пока нет: откройте страницу и нажмите «+»."));
  on("shared", draw);
  on("page", () => mark(wrap));
  draw();
  return wrap;
}

function mark(wrap: HTMLElement): void {
  wrap.querySelectorAll("[aria-current]").forEach((e) => e.removeAttribute("aria-current"));
  const cur = store.current;
  if (cur) wrap.querySelector(`[data-page="${cur.section}/${cur.slug}"]`)?.setAttribute("aria-current", "page");
}

function group(title: string, section: string, items: { slug: string; title: string }[], add: HTMLElement, empty: string): HTMLElement {
  const list = h("ul", { class: "shared-list", "aria-label": title }, ...items.map((it) => {
    const link = h("a", { class: "pg-link", href: "#" }, h("span", { class: "label" }, it.title || it.slug));
    link.addEventListener("click", (e) => { e.preventDefault(); void act.openPage(section, it.slug); });
    return h("li", { class: "pg", "data-page": `${section}/${it.slug}` },
      h("div", { class: "row" }, link, h("span", { class: "acts" },
        button(`Удалить «${it.title}»`, () => void remove(section, it.slug, it.title), { icon: "trash", iconOnly: true, kind: "ghost" }))));
  }));
  return h("section", { class: "shared-group", "data-shared": section },
    h("div", { class: "tree-tools" }, h("h3", { class: "shared-title" }, title), add),
    items.length ? list : h("p", { class: "muted pad" }, empty));
}

async function createFragment(): Promise<void> {
  await promptDialog("Новый фрагмент", "Название фрагмента (например, «Вход в систему»)", "", "Создать", (t) => act.createFragment(t));
}

async function saveAsTemplate(): Promise<void> {
  if (!store.current || store.current.section === FRAGMENTS) {
    toast("Откройте страницу, из которой сделать шаблон", "error");
    return;
  }
  const made = await promptDialog("Сохранить страницу как шаблон", "Название шаблона", "", "Сохранить", (t) => act.saveAsTemplate(t));
  if (made !== null) toast("Шаблон сохранён: его предложит «Новая страница»");
}

async function remove(section: string, slug: string, title: string): Promise<void> {
  const what = section === FRAGMENTS ? "фрагмент" : "шаблон";
  if (!await confirmDialog(`Удалить ${what}`, `Удалить ${what} «${title}»? Его можно будет вернуть из корзины.`, "Удалить", { danger: true })) return;
  try {
    const item = await act.deleteShared(section, slug);
    if (item !== false) act.offerUndo(section === FRAGMENTS ? `Фрагмент «${title}» удалён` : `Шаблон «${title}» удалён`, item);
  } catch (e) { toast(errorText(e), "error"); }
}
