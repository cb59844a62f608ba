// Publishing in the side panel: what changed since readers last saw the
// documentation, where to publish (a folder or the project's git
// repository), and the publication itself, with the problems that hold it
// back and a way to send it broken that says what goes out broken. Loaded
// on first use.
import { errorText } from "../../api/transport";
import type { Issue, Published } from "../../api/types";
import * as act from "../../app/actions";
import { part } from "../../app/parts";
import { store } from "../../app/store";
import { button, h } from "../../ui/dom";
import { confirmDialog, toast } from "../../ui/dialog";
import { errorIn } from "../../ui/fields";
import { formatTime, plural } from "../../ui/format";

const METHODS: [string, string][] = [["none", "Только собрать и проверить"], ["folder", "В папку"], ["git", "В git-репозиторий проекта"]];

export async function fill(body: HTMLElement): Promise<void> {
  await act.reloadEverything();
  const cfg = store.app!.publish as Record<string, any>;
  const summary = h("div", { class: "pub-summary" });
  drawSummary(summary);
  // Where old addresses will lead: a part of its own, placed when it arrives,
  // and asked again after each publication.
  const redirects = h("div", {});
  const drawRedirects = () => part<{ list(): Promise<HTMLElement> }>("redirects").then((m) => m.list())
    .then((el) => redirects.replaceChildren(el), () => {});
  void drawRedirects();

  const target = h("select", { id: "pub-target" },
    ...METHODS.map(([v, t]) => h("option", { value: v, selected: (cfg.target ?? "none") === v }, t)));
  const folder = h("input", { type: "text", id: "pub-folder", value: String(cfg.folder ?? ""), placeholder: "/полный/путь/к/папке/сайта" });
  const remote = h("input", { type: "text", id: "pub-remote", value: String(cfg.remote ?? "origin") });
  const branch = h("input", { type: "text", id: "pub-branch", value: String(cfg.branch ?? "gh-pages") });
  const keep = h("input", { type: "checkbox", id: "pub-keep", checked: !!cfg.keepSources });
  const message = h("input", { type: "text", id: "pub-message", placeholder: "обновление документации" });
  const folderRow = h("div", { class: "form pub-method", "data-method": "folder" }, h("label", { for: "pub-folder" }, "Папка сайта"), folder);
  const gitRow = h("div", { class: "form pub-method", "data-method": "git" },
    h("label", { for: "pub-remote" }, "Удалённый репозиторий"), remote,
    h("label", { for: "pub-branch" }, "Ветка сайта"), branch,
    h("label", { class: "check" }, keep, "Отправлять и исходные тексты"));
  const messageRow = h("div", { class: "form pub-method", "data-method": "git" }, h("label", { for: "pub-message" }, "Описание изменений (для git)"), message);
  const fields = () => ({ target: target.value, folder: folder.value.trim(), remote: remote.value.trim(), branch: branch.value.trim(), keepSources: keep.checked });
  // What the settings file holds: the panel publishes only with that.
  let saved = JSON.stringify(fields());
  const changed = () => JSON.stringify(fields()) !== saved;
  const saveErr = h("div", {});
  const sync = () => {
    for (const row of [folderRow, gitRow, messageRow]) row.hidden = row.dataset.method !== target.value;
    save.disabled = !changed();
  };
  const saveSettings = async (): Promise<boolean> => {
    saveErr.replaceChildren();
    try {
      await act.savePublishSettings(fields());
      saved = JSON.stringify(fields());
      sync();
      return true;
    } catch (e) {
      errorIn(saveErr, errorText(e));
      return false;
    }
  };
  const save = button("Сохранить настройки", async () => {
    if (await saveSettings()) toast("Настройки публикации сохранены");
  });
  for (const f of [target, folder, remote, branch, keep]) {
    f.addEventListener("input", sync);
    f.addEventListener("change", sync);
  }
  sync();

  const result = h("div", { class: "pub-result", role: "status" });
  const publish = async (anyway: boolean) => {
    if (changed()) {
      const method = METHODS.find(([v]) => v === target.value)?.[1] ?? target.value;
      if (!await confirmDialog("Настройки не сохранены", `Способ публикации изменён, но не сохранён. Сохранить настройки («${method}») и опубликовать с ними?`, "Сохранить и опубликовать")) return;
      if (!await saveSettings()) return;
    }
    go.disabled = true;
    result.replaceChildren(h("div", { class: "progress" }, h("span", {})), h("p", { class: "muted" }, "Сборка, проверка и отправка…"));
    try {
      const r = await act.publishSites(message.value.trim(), anyway);
      drawResult(result, r, () => void publishBroken(r));
      drawSummary(summary);
      void drawRedirects();
    } catch (e) {
      errorIn(result, errorText(e));
    } finally { go.disabled = false; }
  };
  const publishBroken = async (held: Published) => {
    if (await confirmBroken(held.issues ?? [], held.warnings ?? [])) await publish(true);
  };
  const go = button("Опубликовать", () => void publish(false), { kind: "primary", icon: "publish" });

  body.replaceChildren(summary, redirects,
    h("h3", {}, "Куда публиковать"),
    h("div", { class: "form" }, h("label", { for: "pub-target" }, "Способ"), target), folderRow, gitRow, save, saveErr,
    h("h3", {}, "Опубликовать"),
    messageRow, go, result);
}

function drawSummary(summary: HTMLElement): void {
  const project = store.app!.project!;
  const changed = project.documents.filter((d) => d.unpublished);
  summary.replaceChildren(
    h("p", { class: "pub-last" }, `Последняя публикация: ${formatTime(project.publishedAt)}`),
    changed.length
      ? h("ul", { class: "pub-docs" }, ...changed.map((d) => h("li", {}, `${d.title}: ${d.published ? `изменено ${d.changed} ${plural(d.changed, "страница", "страницы", "страниц")}` : "ещё не публиковался"}`)))
      : h("p", { class: "ok-line" }, "Все документы опубликованы в нынешнем виде."));
}

function drawResult(result: HTMLElement, r: Published, anyway: () => void): void {
  const dl = r.delivery ?? {};
  if (!dl.held) {
    const done = dl.target === "none" ? "Сайт собран и проверен; отмечен как опубликованный." : "Опубликовано.";
    result.replaceChildren(dl.ok
      ? h("p", { class: dl.overridden ? "warn-line" : "ok-line" }, dl.overridden ? `${done} С проблемами: ${problemCount(r)}.` : done)
      : h("p", { class: "field-error", role: "alert" }, dl.error || "Отправить сайт не удалось."));
    return;
  }
  const issues = r.issues ?? [];
  const failed = !r.ok;
  const parts: HTMLElement[] = [
    h("p", { class: "warn-line" }, failed
      ? "Публикация задержана: сборка не удалась, отправлять нечего."
      : `Публикация задержана: проверки нашли проблемы (${problemCount(r)}). Исправьте их или опубликуйте как есть.`),
    h("ul", { class: "issues pub-held" }, ...(issues.length ? issues.map(issueItem) : (r.warnings ?? []).map((w) => h("li", { class: "issue warn" }, w)))),
  ];
  if (!failed) parts.push(button("Опубликовать с проблемами…", anyway, { kind: "vk-danger" }));
  result.replaceChildren(...parts);
}

function problemCount(r: Published): number { return (r.issues ?? []).length || (r.warnings ?? []).length; }

function issueItem(i: Issue): HTMLElement {
  const text = [h("strong", {}, i.title), i.where ? h("span", { class: "where" }, i.where) : null];
  if (!i.section || !i.slug) return h("li", { class: `issue ${i.level}` }, ...text);
  const b = h("button", { type: "button", class: `issue-link ${i.level}` }, ...text);
  b.addEventListener("click", () => void act.openIssue(i));
  return h("li", {}, b);
}

// Says what readers will get broken before it goes.
function confirmBroken(issues: Issue[], warnings: string[]): Promise<boolean> {
  const lines = issues.length ? issues.map((i) => `${i.title}${i.where ? ` — ${i.where}` : ""}`) : warnings;
  return confirmDialog("Опубликовать с проблемами", `Читатели увидят сайт с этими проблемами (${lines.length}):`, "Опубликовать с проблемами", { danger: true, list: lines });
}
