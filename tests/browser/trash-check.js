// Nothing deleted for good and publishing that says what it does, as a
// writer does it in Debian's Chromium against the real program: a page
// deleted and taken back by «Отменить» in the notice, deleted and brought
// back from «Корзина» with its history and the links to it; a picture
// deleted from the images panel and taken back the same way; a version shown
// as the page looks with the changed words marked; the publishing panel
// with only the chosen method's fields, a question when its settings are
// not saved, the problems that hold a publication back (each opening its
// page) and a publication of it broken after a confirmation naming them.
//   node trash-check.js <velkin binary> <scratch folder>
"use strict";

const fs = require("fs");
const path = require("path");
const { launch, startEditor, failureList, axeFindings, savedState, read, editorArgs } = require("./lib");

const { binary, scratch, home, artifacts } = editorArgs("trash-check.js");
const projectDir = path.join(scratch, "Склад");
const siteDir = path.join(scratch, "сайт");

let step = "";
const { check, until, thrown, finish } = failureList(() => step);

let server = null;
let base = "";
let post;
async function startServer() {
  server = await startEditor(binary, { cwd: scratch, env: { HOME: home } });
  ({ base, post } = server);
}

// axe on the screen as it is now, and its picture; serious and critical findings fail.
async function screen(page, name) {
  for (const f of await axeFindings(page)) check(false, `axe на экране «${name}»: ${f}`);
  await page.screenshot({ path: path.join(artifacts, `${name}.png`) });
}

async function main() {
  await startServer();
  await post("/api/project/create", { product: "Склад", path: projectDir });
  const app = await (await fetch(`${base}/api/app`)).json();
  const doc = app.project.documents[0].id;
  const content = path.join(projectDir, "documents", doc, "content");
  const pageFile = (section, slug) => path.join(content, section, `${slug}.md`);
  // A page the writer will delete, and a page that links to it.
  const made = await post("/api/page/create", { _document: doc, section: "start", title: "Приёмка товара" });
  const target = pageFile("start", made.slug);
  fs.writeFileSync(target, "---\ntitle: Приёмка товара\norder: 20\n---\n\nОткройте меню «Файл» и нажмите кнопку.\n");
  const linking = pageFile("start", "about");
  fs.appendFileSync(linking, `\nСм. [приёмку](${made.slug}.md).\n`);
  const original = read(target);

  const { context, close } = await launch({ viewport: { width: 1280, height: 820 } });
  context.setDefaultTimeout(10000);
  const page = context.pages()[0] ?? await context.newPage();
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  try {
    await page.goto(`${base}/#/${doc}/start/about?project=${encodeURIComponent(projectDir)}`);
    await page.locator(`[data-page="start/${made.slug}"]`).waitFor();
    await undoInToast(page, made.slug, target, original);
    await fromTrashPanel(page, made.slug, target, original, doc);
    await historyRendered(page, made.slug, target);
    await pictureUndo(page, doc);
    await publishing(page, made.slug, doc);
    for (const e of pageErrors) check(false, `ошибка в странице: ${e}`);
  } catch (e) {
    await thrown(e, page, artifacts);
  } finally {
    await close();
    await server.stop();
  }
}

// Delete through the tree as the writer does: the row's delete button, the
// question, and the second question since another page links to it.
async function deleteFromTree(page, slug) {
  await page.locator(`[data-page="start/${slug}"]`).hover();
  await page.getByRole("button", { name: "Удалить «Приёмка товара»" }).click();
  await page.getByRole("dialog", { name: "Удалить страницу" }).getByRole("button", { name: "Удалить" }).click();
  await page.getByRole("dialog").getByRole("button", { name: "Всё равно удалить" }).click();
  await page.locator(`[data-page="start/${slug}"]`).waitFor({ state: "detached" });
}

async function undoInToast(page, slug, target, original) {
  step = "«Отменить» после удаления";
  await deleteFromTree(page, slug);
  check(!fs.existsSync(target), "страница не удалена с диска");
  const note = page.locator(".toast", { hasText: "Страница «Приёмка товара» удалена" });
  await note.getByRole("button", { name: "Отменить" }).click();
  await page.locator(`[data-page="start/${slug}"]`).waitFor();
  await until(() => read(target) === original, "страница не вернулась на диск как была");
  await page.locator(".toast", { hasText: "Страница возвращена" }).waitFor();
}

async function fromTrashPanel(page, slug, target, original, doc) {
  step = "«Корзина» и «Вернуть»";
  await deleteFromTree(page, slug);
  await page.getByRole("button", { name: "Корзина" }).click();
  const row = page.locator(".trash-item", { hasText: "Приёмка товара" });
  await row.waitFor();
  await screen(page, "trash");
  check((await row.innerText()).includes("Начало работы"), `в корзине не сказано, откуда страница:\n${await row.innerText()}`);
  // The address is taken meanwhile: the page comes back beside it and says so,
  // and the page that linked to it links to it there.
  await post("/api/page/create", { _document: doc, section: "start", title: "Приёмка товара" });
  await row.getByRole("button", { name: "Вернуть" }).click();
  await page.locator(".toast", { hasText: `Страница вернулась под адресом «${slug}-2»` }).waitFor();
  const back = target.replace(/\.md$/, "-2.md");
  check(read(back) === original, "страница вернулась не с тем текстом");
  check(read(path.join(path.dirname(target), "about.md")).includes(`(${slug}-2.md)`), "ссылка на вернувшуюся страницу не исправлена");
  await page.locator(`[data-page="start/${slug}-2"][aria-current]`).waitFor();
  await until(async () => await page.locator(".trash-item").count() === 0, "вернувшаяся страница осталась в корзине");
  const hist = await (await fetch(`${base}/api/history?section=start&slug=${slug}-2&_document=${doc}`)).json();
  check(hist.versions.length >= 1, "у вернувшейся страницы нет истории");

}

async function historyRendered(page, slug) {
  step = "история показывает страницу, а не разметку";
  await page.locator(".vk-page p", { hasText: "Откройте меню" }).click();
  await page.keyboard.press("End");
  await page.keyboard.type(" Потом закройте окно.");
  await savedState(page);
  await page.getByRole("button", { name: "История страницы" }).click();
  await page.locator(".versions button").first().click();
  const view = page.locator(".vdiff");
  await view.waitFor();
  const text = await view.innerText();
  check(!text.includes("title:") && !text.includes("---"), `в версии видна разметка:\n${text}`);
  check(await view.locator("p", { hasText: "Откройте меню «Файл»" }).count() >= 1, "версия не показана абзацами");
  const added = await view.locator("ins").allInnerTexts();
  check(added.join(" ").includes("закройте"), `добавленные слова не отмечены: ${JSON.stringify(added)}`);
  await screen(page, "history-rendered");
  await page.getByRole("dialog").getByRole("button", { name: "Закрыть", exact: true }).last().click();
  void slug;
}

// A picture deleted from the images panel comes back by «Отменить».
async function pictureUndo(page, doc) {
  step = "изображение: удалить и вернуть";
  const png = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==";
  const saved = await post("/api/image/upload", { _project: projectDir, _document: doc, data: png, name: "snimok.png" });
  const file = path.join(projectDir, "source", "img", saved.name);
  check(fs.existsSync(file), "картинка не сохранилась");
  await page.getByRole("button", { name: "Изображения" }).first().click();
  const card = page.locator(".image-card", { hasText: saved.name });
  await card.getByRole("button", { name: "Удалить" }).click();
  await until(() => !fs.existsSync(file), "картинка не ушла в корзину");
  await card.waitFor({ state: "detached" });
  await page.locator(".toast", { hasText: saved.name }).getByRole("button", { name: "Отменить" }).click();
  await until(() => fs.existsSync(file), "картинка не вернулась");
  await page.locator(".image-card", { hasText: saved.name }).waitFor();
}

async function publishing(page, slug, doc) {
  step = "публикация: поля способа";
  await page.getByRole("button", { name: "Публикация" }).first().click();
  const method = page.getByLabel("Способ");
  await method.waitFor();
  const shown = async (id) => page.locator(`#${id}`).isVisible();
  check(!await shown("pub-folder") && !await shown("pub-remote") && !await shown("pub-message"), "у «только собрать» видны поля других способов");
  await method.selectOption("git");
  check(await shown("pub-remote") && await shown("pub-message") && !await shown("pub-folder"), "у git не те поля");
  await method.selectOption("folder");
  check(await shown("pub-folder") && !await shown("pub-remote") && !await shown("pub-message"), "у папки не те поля");
  await page.locator("#pub-folder").fill(siteDir);
  const last = await page.locator(".pub-last").innerText();
  check(last.includes("никогда"), `до публикации: ${last}`);

  step = "публикация: несохранённые настройки";
  // A broken link holds the publication back.
  fs.appendFileSync(path.join(projectDir, "documents", doc, "content", "start", `${slug}-2.md`), "\nСм. [нигде](nowhere.md).\n");
  await page.getByRole("button", { name: "Опубликовать", exact: true }).click();
  const ask = page.getByRole("dialog", { name: "Настройки не сохранены" });
  await ask.getByRole("button", { name: "Сохранить и опубликовать" }).click();
  await until(() => JSON.parse(read(path.join(projectDir, "velkin-publish.json")) || "{}").target === "folder", "настройки не сохранены перед публикацией");

  step = "публикация задержана";
  const held = page.locator(".pub-held");
  await held.waitFor({ timeout: 60000 });
  check(!fs.existsSync(path.join(siteDir, doc)), "задержанная публикация попала в папку");
  const problem = held.locator(".issue-link").first();
  check(await problem.count() === 1, "у проблемы нет ссылки на страницу");
  await screen(page, "publish-held");
  await problem.click();
  await page.locator(`[data-page="start/${slug}-2"][aria-current]`).waitFor();

  step = "опубликовать с проблемами";
  await page.getByRole("button", { name: "Опубликовать с проблемами…" }).click();
  const confirm = page.getByRole("dialog", { name: "Опубликовать с проблемами" });
  check((await confirm.locator("li").allInnerTexts()).length >= 1, "в подтверждении не перечислены проблемы");
  await confirm.getByRole("button", { name: "Опубликовать с проблемами" }).click();
  await page.locator(".pub-result", { hasText: "С проблемами" }).waitFor({ timeout: 60000 });
  check(fs.existsSync(path.join(siteDir, doc, "index.html")), "сайт не попал в папку");
  const after = await page.locator(".pub-last").innerText();
  check(!after.includes("никогда"), `«Последняя публикация» не обновилась: ${after}`);
  await screen(page, "publish-anyway");
}

finish(main(), "  Корзина и публикация в браузере: всё прошло", () => server?.log() ?? "");
