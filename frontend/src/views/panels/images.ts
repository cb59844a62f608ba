// The project's images in the side panel, with their sizes and how many pages
// use each; adding files, replacing an image on every page that shows it, and
// deleting one into the trash.
// Loaded on first use.
import { errorText } from "../../api/transport";
import type { ImageInfo } from "../../api/types";
import * as act from "../../app/actions";
import { button, h } from "../../ui/dom";
import { toast } from "../../ui/dialog";
import { errorIn } from "../../ui/fields";
import { formatBytes, plural } from "../../ui/format";


export async function fill(body: HTMLElement): Promise<void> {
  const images = await act.images();
  const err = h("div", {});
  const input = h("input", { type: "file", accept: "image/png,image/jpeg,image/gif,image/webp,image/svg+xml", id: "img-add", class: "visually-hidden", multiple: true, "aria-label": "Файлы изображений" });
  const add = button("Добавить изображение", () => input.click(), { icon: "plus" });
  input.addEventListener("change", async () => {
    err.replaceChildren();
    for (const f of input.files ?? []) {
      try {
        await act.addImage(f);
        toast(`Изображение «${f.name}» добавлено`);
      } catch (e) {
        errorIn(err, `${f.name}: ${errorText(e)}`);
        return;
      }
    }
    await fill(body);
  });
  body.replaceChildren(h("div", { class: "panel-tools" }, add, input), err,
    images.length ? h("p", { class: "muted" }, `${images.length} ${plural(images.length, "изображение", "изображения", "изображений")}; число — на скольких страницах проекта оно стоит.`) : h("p", { class: "muted" }, "В проекте пока нет изображений. Вставьте снимок экрана прямо в страницу или добавьте файл."),
    h("ul", { class: "image-grid" }, ...images.map((img) => imageCard(img))));
}

function imageCard(img: ImageInfo): HTMLElement {
  const err = h("div", {});
  const input = h("input", { type: "file", accept: "image/png,image/jpeg,image/gif,image/webp,image/svg+xml", class: "visually-hidden", "aria-label": `Файл на замену ${img.name}` });
  input.addEventListener("change", async () => {
    const f = input.files?.[0];
    if (!f) return;
    err.replaceChildren();
    try {
      const pages = await act.replaceImage(img.name, f);
      toast(`Изображение заменено на ${pages} ${plural(pages, "странице", "страницах", "страницах")}`);
      act.refreshPanel();
    } catch (e) {
      errorIn(err, errorText(e));
    }
  });
  return h("li", { class: "image-card" },
    h("div", { class: "thumb" }, h("img", { src: act.imageUrl(img.name), alt: img.name, loading: "lazy" })),
    h("div", { class: "image-meta" },
      h("span", { class: "name", title: img.name }, img.name),
      h("span", { class: "muted" }, img.vector ? `вектор · ${formatBytes(img.bytes)}` : `${img.width}×${img.height} · ${formatBytes(img.bytes)}`),
      h("span", { class: `badge ${img.used ? "" : "unused"}` }, img.used ? `на ${img.used} ${plural(img.used, "странице", "страницах", "страницах")}` : "не используется")),
    button(`Заменить ${img.name}`, () => input.click(), { kind: "small", icon: "edit" }),
    button("Удалить", async () => {
      err.replaceChildren();
      try {
        const item = await act.deleteImage(img.name);
        if (item === false) return;
        act.offerUndo(`Изображение ${img.name} в корзине`, item);
        act.refreshPanel();
      } catch (e) {
        errorIn(err, errorText(e));
      }
    }, { kind: "small", icon: "trash", title: `Удалить ${img.name}` }), input, err);
}

