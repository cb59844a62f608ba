// Publishing in the side panel: what changed since readers last saw the
// documentation, where to publish (a folder or the project's git
// repository), and the publication itself. Loaded on first use.
import { errorText } from "../../api/transport";
import * as act from "../../app/actions";
import { part } from "../../app/parts";
import { store } from "../../app/store";
import { button, h } from "../../ui/dom";
import { toast } from "../../ui/dialog";
import { errorIn } from "../../ui/fields";
import { formatTime, plural } from "../../ui/format";


export async function fill(body: HTMLElement): Promise<void> {
  await act.reloadEverything();
  const app = store.app!;
  const cfg = app.publish as Record<string, any>;
  const project = app.project!;
  const docs = project.documents;
  const changed = docs.filter((d) => d.unpublished);
  const summary = h("div", { class: "pub-summary" },
    h("p", {}, `Последняя публикация: ${formatTime(project.publishedAt)}`),
    changed.length
      ? h("ul", { class: "pub-docs" }, ...changed.map((d) => h("li", {}, `${d.title}: ${d.published ? `изменено ${d.changed} ${plural(d.changed, "страница", "страницы", "страниц")}` : "ещё не публиковался"}`)))
      : h("p", { class: "ok-line" }, "Все документы опубликованы в нынешнем виде."));
  const target = h("select", { id: "pub-target" },
    ...[["none", "Только собрать и проверить"], ["folder", "В папку"], ["git", "В git-репозиторий проекта"]].map(([v, t]) =>
      h("option", { value: v, selected: cfg.target === v }, t)));
  const folder = h("input", { type: "text", id: "pub-folder", value: String(cfg.folder ?? ""), placeholder: "/полный/путь/к/папке/сайта" });
  const remote = h("input", { type: "text", id: "pub-remote", value: String(cfg.remote ?? "origin") });
  const branch = h("input", { type: "text", id: "pub-branch", value: String(cfg.branch ?? "gh-pages") });
  const keep = h("input", { type: "checkbox", id: "pub-keep", checked: !!cfg.keepSources });
  const folderRow = h("div", { class: "form" }, h("label", { for: "pub-folder" }, "Папка сайта"), folder);
  const gitRow = h("div", { class: "form" },
    h("label", { for: "pub-remote" }, "Удалённый репозиторий"), remote,
    h("label", { for: "pub-branch" }, "Ветка сайта"), branch,
    h("label", { class: "check" }, keep, "Отправлять и исходные тексты"));
  const sync = () => { folderRow.hidden = target.value !== "folder"; gitRow.hidden = target.value !== "git"; };
  target.addEventListener("change", sync);
  sync();
  const saveErr = h("div", {});
  const save = button("Сохранить настройки", async () => {
    saveErr.replaceChildren();
    try {
      await act.savePublishSettings({ target: target.value, folder: folder.value.trim(), remote: remote.value.trim(), branch: branch.value.trim(), keepSources: keep.checked });
      toast("Настройки публикации сохранены");
    } catch (e) { errorIn(saveErr, errorText(e)); }
  });
  const message = h("input", { type: "text", id: "pub-message", placeholder: "обновление документации" });
  const result = h("div", { class: "pub-result", role: "status" });
  const go = button("Опубликовать", async () => {
    go.disabled = true;
    result.replaceChildren(h("div", { class: "progress" }, h("span", {})), h("p", { class: "muted" }, "Сборка, проверка и отправка…"));
    try {
      const dl = await act.publishSites(message.value.trim());
      result.replaceChildren(dl.held
        ? h("p", { class: "warn-line" }, "Публикация задержана: сборка нашла проблемы. Откройте «Сборка и проверка», чтобы их увидеть.")
        : dl.ok ? h("p", { class: "ok-line" }, dl.target === "none" ? "Сайт собран и проверен; отмечен как опубликованный." : "Опубликовано.")
          : h("p", { class: "field-error", role: "alert" }, dl.error || "Отправить сайт не удалось."));
    } catch (e) {
      errorIn(result, errorText(e));
    } finally { go.disabled = false; }
  }, { kind: "primary", icon: "publish" });
  // Where old addresses will lead: a part of its own, placed when it arrives.
  const redirects = h("div", {});
  part<{ list(): Promise<HTMLElement> }>("redirects").then((m) => m.list()).then((el) => redirects.replaceChildren(el), () => {});
  body.replaceChildren(summary, redirects,
    h("h3", {}, "Куда публиковать"),
    h("div", { class: "form" }, h("label", { for: "pub-target" }, "Способ"), target), folderRow, gitRow, save, saveErr,
    h("h3", {}, "Опубликовать"),
    h("div", { class: "form" }, h("label", { for: "pub-message" }, "Описание изменений (для git)"), message), go, result);
}
