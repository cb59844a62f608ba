// The side panels beside the page: the page's history with a side-by-side
// view and restore, the project's images with their use counts, the build
// with its issue list and the preview of the built site, and publishing.
import { ApiError, errorText, fileToBase64, get, post, scope, type Issue } from "./api";
import { state, loadApp } from "./state";
import { switchDocument } from "./dialogs";
import { currentSession, openPage, pageInputs, panelHost, reloadEverything } from "./workspace";
import { button, confirmDialog, dialog, formatBytes, formatStamp, formatTime, h, plural, toast } from "./ui";

type PanelName = "history" | "images" | "build" | "publish";
let current: PanelName | null = null;
let lastBuild: null | { ok: boolean; log: string; warnings: string[]; issues: Issue[] } = null;

const TITLES: Record<PanelName, string> = {
  history: "История страницы",
  images: "Изображения проекта",
  build: "Сборка и проверка",
  publish: "Публикация",
};

export function currentPanel(): PanelName | null { return current; }

export async function openPanel(name: PanelName): Promise<void> {
  current = name;
  const host = panelHost();
  host.hidden = false;
  host.setAttribute("aria-label", TITLES[name]);
  const body = h("div", { class: "panel-body" });
  host.replaceChildren(
    h("header", { class: "panel-head" }, h("h2", {}, TITLES[name]),
      button("Закрыть панель", () => closePanel(), { icon: "close", iconOnly: true, kind: "ghost" })),
    body);
  document.querySelector(".layout")?.classList.add("with-panel");
  await fill(name, body);
  host.querySelector<HTMLElement>("button, input, a")?.focus();
}

export function closePanel(): void {
  current = null;
  document.querySelectorAll(".toolbar [data-panel]").forEach((b) => b.setAttribute("aria-pressed", "false"));
  const host = panelHost();
  host.hidden = true;
  host.replaceChildren();
  document.querySelector(".layout")?.classList.remove("with-panel");
}

export async function refreshPanel(): Promise<void> {
  if (!current) return;
  const body = panelHost().querySelector<HTMLElement>(".panel-body");
  if (body) await fill(current, body);
}

async function fill(name: PanelName, body: HTMLElement): Promise<void> {
  body.replaceChildren(h("p", { class: "muted" }, "Загрузка…"));
  try {
    if (name === "history") await fillHistory(body);
    else if (name === "images") await fillImages(body);
    else if (name === "build") fillBuild(body);
    else await fillPublish(body);
  } catch (e) {
    body.replaceChildren(h("p", { class: "field-error", role: "alert" }, errorText(e)));
  }
}

// ---------------------------------------------------------------- history

async function fillHistory(body: HTMLElement): Promise<void> {
  const cur = state.current;
  if (!cur) { body.replaceChildren(h("p", { class: "muted" }, "Откройте страницу, чтобы увидеть её историю.")); return; }
  await currentSession()?.save();
  const r = await get("/api/history", { section: cur.section, slug: cur.slug });
  const versions: { stamp: string; name: string; author: string }[] = r.versions ?? [];
  if (!versions.length) {
    body.replaceChildren(h("p", { class: "muted" }, "У этой страницы ещё нет прежних версий. Они появляются по мере работы: одна на каждый заход правки."));
    return;
  }
  body.replaceChildren(h("ul", { class: "versions" }, ...versions.map((v) =>
    h("li", {}, button(`${formatStamp(v.stamp)}${v.author ? ` · ${v.author}` : ""}`, () => void showVersion(cur.section, cur.slug, v), { kind: "list-item", icon: "history" })))));
}

async function showVersion(section: string, slug: string, v: { stamp: string; name: string; author: string }): Promise<void> {
  const session = currentSession();
  const d = dialog(`Версия от ${formatStamp(v.stamp)}`, { wide: true });
  d.el.classList.add("full");
  d.body.append(h("p", { class: "muted" }, "Загрузка…"));
  try {
    const [old, now] = await Promise.all([
      get("/api/history/read", { section, slug, name: v.name }).then((r) => String(r.markdown ?? "")),
      session ? session.currentMarkdown() : get("/api/page", { section, slug }).then((r) => String(r.markdown ?? "")),
    ]);
    d.body.replaceChildren(diffView(old, now, `Версия от ${formatStamp(v.stamp)}${v.author ? ` (${v.author})` : ""}`, "Сейчас"));
    const err = h("div", {});
    d.foot.append(err, button("Закрыть", () => d.close()), button("Вернуть эту версию", async () => {
      if (!await confirmDialog("Вернуть версию", "Текущий текст страницы сначала попадёт в историю, потом его заменит эта версия.", "Вернуть")) return;
      try {
        const s = currentSession();
        if (!s || s.section !== section || s.slug !== slug) throw new ApiError("Страница уже закрыта", 400);
        const [title, summary] = pageInputs();
        await s.restore(old, title, summary);
        d.close();
        toast("Версия возвращена");
        await reloadEverything();
        await refreshPanel();
      } catch (e) {
        err.replaceChildren(h("p", { class: "field-error", role: "alert" }, errorText(e)));
      }
    }, { kind: "primary" }));
  } catch (e) {
    d.body.replaceChildren(h("p", { class: "field-error", role: "alert" }, errorText(e)));
  }
}

// Two texts line by line, side by side, with removed and added lines marked
// (longest common subsequence of lines; pages are small enough for it).
function diffView(a: string, b: string, leftTitle: string, rightTitle: string): HTMLElement {
  const A = a.split("\n"), B = b.split("\n");
  const n = A.length, m = B.length;
  const rows: [string | null, string | null][] = [];
  if (n * m > 4_000_000) {
    for (let i = 0; i < Math.max(n, m); i++) rows.push([A[i] ?? null, B[i] ?? null]);
  } else {
    const L: Uint32Array[] = Array.from({ length: n + 1 }, () => new Uint32Array(m + 1));
    for (let i = n - 1; i >= 0; i--) for (let j = m - 1; j >= 0; j--)
      L[i][j] = A[i] === B[j] ? L[i + 1][j + 1] + 1 : Math.max(L[i + 1][j], L[i][j + 1]);
    let i = 0, j = 0;
    while (i < n || j < m) {
      if (i < n && j < m && A[i] === B[j]) { rows.push([A[i], B[j]]); i++; j++; }
      else if (j < m && (i >= n || L[i][j + 1] >= L[i + 1][j])) { rows.push([null, B[j]]); j++; }
      else { rows.push([A[i], null]); i++; }
    }
  }
  const side = (k: 0 | 1, title: string) => h("section", { class: "diff-side", "aria-label": title },
    h("h3", {}, title),
    h("pre", { class: "diff", tabindex: "0" }, ...rows.map((r) => {
      const text = r[k];
      const other = r[k ? 0 : 1];
      const cls = text === null ? "gap" : other === null ? (k ? "add" : "del") : "";
      return h("span", { class: `ln ${cls}` }, text ?? " ");
    })));
  return h("div", { class: "diff-wrap" }, side(0, leftTitle), side(1, rightTitle));
}

// ---------------------------------------------------------------- images

interface ImageInfo { name: string; width: number; height: number; used: number; bytes: number; vector: boolean }

async function fillImages(body: HTMLElement): Promise<void> {
  const r = await get("/api/images");
  const images: ImageInfo[] = r.images ?? [];
  const err = h("div", {});
  const input = h("input", { type: "file", accept: "image/png,image/jpeg,image/gif,image/webp,image/svg+xml", id: "img-add", class: "visually-hidden", multiple: true, "aria-label": "Файлы изображений" });
  const add = button("Добавить изображение", () => input.click(), { icon: "plus" });
  input.addEventListener("change", async () => {
    err.replaceChildren();
    for (const f of input.files ?? []) {
      try {
        const data = await fileToBase64(f);
        await post("/api/image/upload", { data, name: f.name });
        toast(`Изображение «${f.name}» добавлено`);
      } catch (e) {
        err.replaceChildren(h("p", { class: "field-error", role: "alert" }, `${f.name}: ${errorText(e)}`));
        return;
      }
    }
    await refreshPanel();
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
      const data = await fileToBase64(f);
      const saved = await post("/api/image/upload", { data, name: f.name });
      await currentSession()?.save();
      const r = await post("/api/image/replace", { old: img.name, new: saved.name });
      toast(`Изображение заменено на ${r.pages} ${plural(r.pages, "странице", "страницах", "страницах")}`);
      const cur = state.current;
      if (cur) { await reloadEverything(); await openPage(cur.section, cur.slug); }
      await refreshPanel();
    } catch (e) {
      err.replaceChildren(h("p", { class: "field-error", role: "alert" }, errorText(e)));
    }
  });
  return h("li", { class: "image-card" },
    h("div", { class: "thumb" }, h("img", { src: `/img/${encodeURIComponent(img.name)}?_project=${encodeURIComponent(scope.project)}`, alt: img.name, loading: "lazy" })),
    h("div", { class: "image-meta" },
      h("span", { class: "name", title: img.name }, img.name),
      h("span", { class: "muted" }, img.vector ? `вектор · ${formatBytes(img.bytes)}` : `${img.width}×${img.height} · ${formatBytes(img.bytes)}`),
      h("span", { class: `badge ${img.used ? "" : "unused"}` }, img.used ? `на ${img.used} ${plural(img.used, "странице", "страницах", "страницах")}` : "не используется")),
    button(`Заменить ${img.name}`, () => input.click(), { kind: "small", icon: "edit" }), input, err);
}

// ---------------------------------------------------------------- build and issues

function fillBuild(body: HTMLElement): void {
  const doc = state.app?.document;
  const progress = h("div", { class: "progress", hidden: true, role: "progressbar", "aria-label": "Сборка идёт", "aria-valuetext": "идёт сборка" }, h("span", {}));
  const note = h("p", { class: "muted", role: "status" });
  const results = h("div", { class: "build-results" });
  const run = button("Собрать сайт", async () => {
    run.disabled = true;
    progress.hidden = false;
    const started = performance.now();
    const tick = window.setInterval(() => { note.textContent = `Собирается… ${Math.round((performance.now() - started) / 1000)} с`; }, 250);
    note.textContent = "Собирается…";
    try {
      await currentSession()?.save();
      lastBuild = await post("/api/build");
      note.textContent = `Готово за ${((performance.now() - started) / 1000).toFixed(1)} с`;
      await loadApp();
    } catch (e) {
      note.textContent = "";
      results.replaceChildren(h("p", { class: "field-error", role: "alert" }, errorText(e)));
      return;
    } finally {
      clearInterval(tick);
      progress.hidden = true;
      run.disabled = false;
    }
    drawBuild(results);
  }, { kind: "primary", icon: "build" });
  const preview = button("Открыть предпросмотр", () => void openPreview(note), { icon: "eye" });
  body.replaceChildren(h("p", { class: "muted" }, "Сборка делает сайт каждого документа проекта и проверяет ссылки, якоря, картинки и значки."),
    h("div", { class: "panel-tools" }, run, doc ? preview : null), progress, note, results);
  if (lastBuild) drawBuild(results);
}

const KIND_NAMES: Record<string, string> = {
  link: "Ссылки", image: "Картинки", icon: "Значки", meta: "Заголовки страниц", section: "Разделы",
  theme: "Оформление", empty: "Пустое", other: "Прочее",
};

function drawBuild(results: HTMLElement): void {
  const b = lastBuild!;
  const issues = b.issues ?? [];
  const head = b.ok && !issues.length && !(b.warnings ?? []).length
    ? h("p", { class: "ok-line" }, "Сайт собран, проблем не найдено.")
    : h("p", { class: b.ok ? "warn-line" : "field-error" }, b.ok ? `Сайт собран, но есть замечания: ${issues.length || b.warnings.length}. Пока они есть, публикация задерживается.` : "Сборка не удалась.");
  const groups = new Map<string, Issue[]>();
  for (const i of issues) groups.set(i.kind, [...(groups.get(i.kind) ?? []), i]);
  const lists = [...groups].map(([kind, list]) => h("section", { class: "issue-group" },
    h("h3", {}, `${KIND_NAMES[kind] ?? kind} (${list.length})`),
    h("ul", { class: "issues" }, ...list.map((i) => issueItem(i)))));
  const log = h("details", { class: "log" }, h("summary", {}, "Журнал сборки"), h("pre", { tabindex: "0" }, b.log || "—"));
  results.replaceChildren(head, ...lists, log);
}

function issueItem(i: Issue): HTMLElement {
  const text = [h("strong", {}, i.title), i.where ? h("span", { class: "where" }, i.where) : null];
  if (!i.section || !i.slug) return h("li", { class: `issue ${i.level}` }, ...text);
  const b = h("button", { type: "button", class: `issue-link ${i.level}` }, ...text);
  b.addEventListener("click", async () => {
    // Issues of another document open that document first.
    if (i.document && state.app?.document && i.document !== state.app.document.id) {
      await switchDocument(i.document);
    }
    await openPage(i.section, i.slug);
    const idx = await blockOfIssue(i);
    if (idx >= 0) currentSession()?.editor?.selectBlock(idx);
  });
  return h("li", {}, b);
}

// The block an issue is about: the first top-level block whose content holds
// the link target or the image name that the issue quotes.
async function blockOfIssue(i: Issue): Promise<number> {
  const editor = currentSession()?.editor;
  if (!editor) return -1;
  const where = i.where ?? "";
  const needles: string[] = [];
  const quoted = /«([^»]+)»\s*$/.exec(where);
  if (quoted) needles.push(quoted[1]);
  const anchor = /:\s*(#\S+) на странице/.exec(where);
  if (anchor) needles.push(anchor[1]);
  const tail = /:\s*([^:]+)$/.exec(where);
  if (tail) needles.push(tail[1].trim());
  const blocks = editor.getBlocks();
  for (const n of needles) {
    const idx = blocks.findIndex((bl) => JSON.stringify(bl).includes(JSON.stringify(n).slice(1, -1)));
    if (idx >= 0) return idx;
  }
  return -1;
}

async function openPreview(note: HTMLElement): Promise<void> {
  const doc = state.app?.document;
  if (!doc) return;
  // The built pages ask for their styles, pictures and neighbours by plain
  // relative addresses, without this window's project, and the server
  // answers those from the project it has open: another window may have
  // opened another one since, so this window's project is opened again.
  try {
    await post("/api/project/open", { path: scope.project });
  } catch (e) {
    note.textContent = `Предпросмотр не открыть: ${errorText(e)}`;
    return;
  }
  const d = dialog(`Предпросмотр: ${doc.title}`, { wide: true });
  d.el.classList.add("full");
  const src = `/preview/${doc.id}/?${new URLSearchParams({ _project: scope.project, _document: scope.document })}`;
  d.body.append(h("iframe", { class: "preview", src, title: `Предпросмотр сайта «${doc.title}»`, sandbox: "allow-scripts" }));
  d.foot.append(h("a", { class: "btn", href: src, target: "_blank", rel: "noopener" }, "Открыть в новой вкладке"), button("Закрыть", () => d.close()));
}

// ---------------------------------------------------------------- publishing

async function fillPublish(body: HTMLElement): Promise<void> {
  await loadApp();
  const app = state.app!;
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
      await post("/api/settings/save", { publish: { target: target.value, folder: folder.value.trim(), remote: remote.value.trim(), branch: branch.value.trim(), keepSources: keep.checked } });
      toast("Настройки публикации сохранены");
    } catch (e) { saveErr.replaceChildren(h("p", { class: "field-error", role: "alert" }, errorText(e))); }
  });
  const message = h("input", { type: "text", id: "pub-message", placeholder: "обновление документации" });
  const result = h("div", { class: "pub-result", role: "status" });
  const go = button("Опубликовать", async () => {
    go.disabled = true;
    result.replaceChildren(h("div", { class: "progress" }, h("span", {})), h("p", { class: "muted" }, "Сборка, проверка и отправка…"));
    try {
      await currentSession()?.save();
      const r = await post("/api/publish", { message: message.value.trim() });
      lastBuild = r;
      const dl = r.delivery ?? {};
      result.replaceChildren(dl.held
        ? h("p", { class: "warn-line" }, "Публикация задержана: сборка нашла проблемы. Откройте «Сборка и проверка», чтобы их увидеть.")
        : dl.ok ? h("p", { class: "ok-line" }, dl.target === "none" ? "Сайт собран и проверен; отмечен как опубликованный." : "Опубликовано.")
          : h("p", { class: "field-error", role: "alert" }, dl.error || "Отправить сайт не удалось."));
      await reloadEverything();
    } catch (e) {
      result.replaceChildren(h("p", { class: "field-error", role: "alert" }, errorText(e)));
    } finally { go.disabled = false; }
  }, { kind: "primary", icon: "publish" });
  body.replaceChildren(summary,
    h("h3", {}, "Куда публиковать"),
    h("div", { class: "form" }, h("label", { for: "pub-target" }, "Способ"), target), folderRow, gitRow, save, saveErr,
    h("h3", {}, "Опубликовать"),
    h("div", { class: "form" }, h("label", { for: "pub-message" }, "Описание изменений (для git)"), message), go, result);
}
