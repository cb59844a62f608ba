// The writer's day with the preview, search and replacement, in Chromium
// against the real program, each point as a writer does it (keys and
// clicks), asserting what is on screen and what is on disk: the preview of
// the page being written, search by word forms opening at the hit, find and
// replace on the page and across the document; and the small things a
// writer trips over: a mistyped folder, the summary's hint, a page added
// without hovering, a pasted picture's name, undo steps, link cards, a page
// clicked while the server was away.
//   node writer-check.js <velkin binary> <scratch folder>
"use strict";

const fs = require("fs");
const path = require("path");
const lib = require("./lib");
const { launch, failureList, axeFindings, read, editorArgs } = lib;

const { binary, scratch, home } = editorArgs("writer-check.js");
const projectDir = path.join(scratch, "Склад");

let step = "";
const { check, until, finish } = failureList(() => step);
const started = Date.now();
const say = (what) => console.log(`  ${((Date.now() - started) / 1000).toFixed(1)} с: ${what}`);
// axe on the screen as it is now; serious and critical findings fail.
async function axe(page, screen) {
  for (const f of await axeFindings(page)) check(false, `axe на экране «${screen}»: ${f}`);
}

// The editor on a free port, or again on the one it had.
const startEditor = (port) => lib.startEditor(binary, { cwd: scratch, env: { HOME: home }, port });
let ed = null;

// 2×2 red PNG.
const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==";

async function main() {
  ed = await startEditor();
  const { base, post } = ed;
  const browser = await launch({ viewport: { width: 1280, height: 860 } });
  const page = browser.context.pages()[0] ?? await browser.context.newPage();
  try {
    page.setDefaultTimeout(10000);
    page.on("pageerror", (e) => check(false, `ошибка на странице: ${e}`));
    await mistypedFolder(page, base);
    await post("/api/project/create", { product: "Склад", path: projectDir });
    const app = await (await fetch(`${base}/api/app`)).json();
    const doc = app.project.documents[0].id;
    const content = path.join(projectDir, "documents", doc, "content");
    const file = (slug) => path.join(content, "start", `${slug}.md`);
    const scope = { _project: app.project.path, _document: doc };
    const picture = (await post("/api/image/upload", { ...scope, name: "polka.png", data: PNG })).name;
    const pages = {
      priemka: `---\ntitle: Приёмка\n---\n\nТовар принимают на склад по накладной.\n\n![Полка](img/${picture})\n`,
      uchet: "---\ntitle: Учёт\nsummary: Как считать остатки\n---\n\n:::note\nОстатки на складах считают раз в месяц.\n:::\n\n- Порядок **инвентаризации** описан ниже.\n",
      otchet: "---\ntitle: Отчёт\n---\n\nКлиент получает отчёт. Клиент подписывает акт.\n",
    };
    for (const [slug, text] of Object.entries(pages)) {
      const made = await post("/api/page/create", { ...scope, section: "start", title: slug });
      fs.renameSync(file(made.slug), file(slug));
      fs.writeFileSync(file(slug), text);
    }
    await page.goto(`${base}/`);
    await page.locator('[data-page="start/priemka"] .pg-link').click();
    await page.locator('[data-page="start/priemka"][aria-current]').waitFor();
    await page.locator(".vk-page p").first().waitFor();

    await livePreview(page, post, file);
    await searchByWordForms(page);
    await findOnPage(page, file);
    await replaceInDocument(page, file, projectDir, doc);
    await summaryLooksApart(page);
    await addPageInSight(page, content);
    await pastedPictureName(page, file, projectDir);
    await undoSteps(page, file);
    await linkCards(page, file);
    ed = await pageBackWithServer(page, ed);
  } finally {
    await browser.close();
    await ed.stop();
  }
}

// The preview follows the page as it is typed, with the document's theme
// and its picture, and says whether the built site is older.
async function livePreview(page, post, file) {
  step = "предпросмотр открытой страницы";
  say(step);
  await page.getByRole("button", { name: "Предпросмотр страницы" }).click();
  const frame = page.frameLocator("iframe.live-preview");
  await frame.locator("article.doc h1", { hasText: "Приёмка" }).waitFor();
  const note = page.locator(".preview-note");
  check(/Сайт ещё не собирали/.test(await note.innerText()), `надпись над предпросмотром: ${await note.innerText()}`);
  const shown = await frame.locator("article.doc img").evaluate((img) => img.naturalWidth);
  check(shown === 2, `картинка в предпросмотре не показана (ширина ${shown})`);
  const styled = await frame.locator("body").evaluate((b) => getComputedStyle(b).fontFamily);
  check(!/Times/.test(styled), `стили темы не применились: ${styled}`);
  await page.locator(".vk-page p").first().click();
  await page.keyboard.press("End");
  await page.keyboard.type(" Проверяет кладовщик.");
  await frame.locator("article.doc", { hasText: "Проверяет кладовщик." }).waitFor({ timeout: 3000 });
  await page.locator(".save-state .label", { hasText: /^Сохранено$/ }).waitFor();
  check(read(file("priemka")).includes("Проверяет кладовщик."), "набранное не на диске");
  await post("/api/build", {});
  await page.keyboard.type(" Подпись.");
  await frame.locator("article.doc", { hasText: "Подпись." }).waitFor({ timeout: 3000 });
  await until(async () => /старше этого текста/.test(await note.innerText()), "предпросмотр не сказал, что собранный сайт старше текста");
  await axe(page, "предпросмотр");
  await page.getByRole("button", { name: "Закрыть панель" }).click();
}

// "складах" finds the pages with other forms of the word after the page with
// the word itself; the excerpt is text, and the page opens at the hit.
async function searchByWordForms(page) {
  step = "поиск по формам слова";
  say(step);
  await page.locator(".crumbs").click();
  await page.keyboard.press("Control+k");
  await page.getByRole("combobox").fill("складах");
  const results = page.locator("#search-results [role=option]");
  await until(async () => (await results.count()) >= 2, "по «складах» нашлось меньше двух страниц");
  const titles = await results.locator(".r-title").allInnerTexts();
  check(titles[0] === "Учёт" && titles.includes("Приёмка"), `порядок результатов: ${titles.join(", ")}`);
  const snips = (await results.locator(".r-snip").allInnerTexts()).join(" | ");
  check(!/:::|\*\*|^- /m.test(snips), `в отрывках разметка: ${snips}`);
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  await page.locator('[data-page="start/priemka"][aria-current]').waitFor();
  const hit = page.locator(".vk-page .vk-find-current");
  await hit.waitFor();
  check(await hit.innerText() === "склад", `отмечено не найденное слово: «${await hit.innerText()}»`);
  const box = await hit.boundingBox();
  check(box && box.y > 0 && box.y < 860, "найденное слово не на экране");
  await page.keyboard.press("Escape");
  check(await page.locator(".vk-find").isHidden(), "строка поиска не закрылась по Escape");
}

// Ctrl+H on the page: every hit replaced, one undo brings them back.
async function findOnPage(page, file) {
  step = "найти и заменить на странице";
  say(step);
  await page.locator('[data-page="start/otchet"] .pg-link').click();
  await page.locator('[data-page="start/otchet"][aria-current]').waitFor();
  await page.locator(".vk-page p").first().click();
  await page.keyboard.press("Control+f");
  await page.keyboard.type("клиент");
  await until(async () => (await page.locator(".vk-find-count").innerText()) === "1 из 2", "счётчик найденного не «1 из 2»");
  check(await page.locator(".vk-page .vk-find-hit").count() === 2, "отмечены не оба «Клиент»");
  await axe(page, "поиск на странице");
  await page.keyboard.press("Escape");
  await page.keyboard.press("Control+h");
  await page.getByLabel("Заменить на").fill("Покупатель");
  await page.getByRole("button", { name: "Заменить все" }).click();
  await page.locator(".save-state .label", { hasText: /^Сохранено$/ }).waitFor();
  check(read(file("otchet")).includes("Покупатель получает отчёт. Покупатель подписывает акт."), `на диске не заменено:\n${read(file("otchet"))}`);
  await page.keyboard.press("Escape");
  await page.keyboard.press("Control+z");
  await page.locator(".vk-page p", { hasText: "Клиент получает отчёт. Клиент подписывает акт." }).waitFor();
}

// Ctrl+Shift+F: the hits of every page with a preview, all replaced, each
// page's old text in its history; a page changed meanwhile stops it.
async function replaceInDocument(page, file, projectDir, doc) {
  step = "найти и заменить во всём документе";
  say(step);
  await page.keyboard.press("Control+Shift+F");
  const dlg = page.getByRole("dialog", { name: "Найти и заменить в документе" });
  await dlg.getByLabel("Найти").fill("склад");
  await dlg.getByLabel("Заменить на").fill("хранилище");
  await until(async () => (await dlg.locator(".replace-page").count()) === 2, "в списке не две страницы");
  await axe(page, "замена в документе");
  // Another program changes a page after the list was made.
  fs.writeFileSync(file("priemka"), read(file("priemka")).replace("по накладной", "по описи"));
  await dlg.getByRole("button", { name: /^Заменить все/ }).click();
  await dlg.locator("[role=status]", { hasText: "изменили в другом окне" }).waitFor();
  check(read(file("uchet")).includes("складах"), "после отказа страница всё же изменена");
  await dlg.getByRole("button", { name: /^Заменить все/ }).click();
  await dlg.locator("[role=status]", { hasText: /^Заменено: 2/ }).waitFor();
  check(read(file("priemka")).includes("на хранилище по описи"), `не заменено:\n${read(file("priemka"))}`);
  check(read(file("uchet")).includes("хранилищеах"), `не заменено:\n${read(file("uchet"))}`);
  const history = path.join(projectDir, ".velkin-history", doc, "start");
  for (const slug of ["priemka", "uchet"]) {
    const versions = fs.existsSync(path.join(history, slug)) ? fs.readdirSync(path.join(history, slug)).filter((f) => f.endsWith(".md")) : [];
    check(versions.length >= 1, `у «${slug}» нет версии в истории`);
  }
  await page.keyboard.press("Escape");
}

// A folder that is not there: a sentence that names where it was looked for.
async function mistypedFolder(page, base) {
  step = "неверная папка проекта";
  say(step);
  await page.goto(`${base}/`);
  await page.getByLabel("Папка с проектом").fill("Нет такой папки");
  await page.getByRole("button", { name: "Открыть", exact: true }).click();
  const said = page.locator(".field-error, [role=alert]", { hasText: "Нет такой папки" }).first();
  await said.waitFor();
  const text = await said.innerText();
  check(/Папки «.*Velkin\/Нет такой папки» нет/.test(text) && !/Error|Exception|filesystem/.test(text), `отказ: ${text}`);
}

// The summary's text and its hint are told apart at a glance.
async function summaryLooksApart(page) {
  step = "краткое описание и подсказка";
  say(step);
  const field = page.getByLabel("Краткое описание страницы");
  const look = await field.evaluate((el) => {
    const text = getComputedStyle(el), hint = getComputedStyle(el, "::placeholder");
    return { text: `${text.color} ${text.fontStyle}`, hint: `${hint.color} ${hint.fontStyle}` };
  });
  check(look.text !== look.hint, `описание и подсказка выглядят одинаково: ${look.text}`);
}

// «Новая страница» is in sight without pointing at a section.
async function addPageInSight(page, content) {
  step = "новая страница без наведения";
  say(step);
  await page.mouse.move(700, 500);
  const add = page.getByRole("button", { name: "Новая страница", exact: true });
  check(await add.isVisible(), "кнопки «Новая страница» не видно");
  await add.click();
  await page.getByRole("dialog").getByLabel("Заголовок страницы").fill("Возврат товара");
  await page.getByRole("dialog").getByRole("button", { name: "Создать" }).click();
  await page.locator('[data-page="start/vozvrat-tovara"][aria-current]').waitFor();
  check(fs.existsSync(path.join(content, "start", "vozvrat-tovara.md")), "новой страницы нет на диске");
}

// A picture pasted from the clipboard ("image.png") is named after the page.
async function pastedPictureName(page, file, projectDir) {
  step = "имя вставленной картинки";
  say(step);
  await page.locator(".vk-page p").first().click();
  await page.evaluate((b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const dt = new DataTransfer();
    dt.items.add(new File([bytes], "image.png", { type: "image/png" }));
    document.querySelector(".vk-page").dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
  }, PNG);
  await page.locator(".vk-page figure img").first().waitFor();
  await page.locator(".save-state .label", { hasText: /^Сохранено$/ }).waitFor();
  const src = /\((img\/[^)\s]+)\)/.exec(read(file("vozvrat-tovara")))?.[1] ?? "";
  check(/^img\/vozvrat-tovara-[0-9a-f]{6}\.webp$/.test(src), `картинка названа не по странице: ${src}`);
  check(src && fs.existsSync(path.join(projectDir, "source", src)), `картинки ${src} нет в проекте`);
}

// Typing in two places: one undo takes back the second place only.
async function undoSteps(page, file) {
  step = "шаги отмены";
  say(step);
  await page.locator('[data-page="start/otchet"] .pg-link').click();
  await page.locator('[data-page="start/otchet"][aria-current]').waitFor();
  await page.locator(".vk-page p").first().click();
  await page.keyboard.press("End");
  await page.keyboard.press("Enter");
  await page.keyboard.type("Первое место.");
  await page.keyboard.press("Enter");
  await page.keyboard.type("Второе место.");
  await page.locator(".vk-page p", { hasText: "Первое место." }).click();
  await page.keyboard.press("End");
  await page.keyboard.type(" Дописано.");
  await page.keyboard.press("Control+z");
  const text = await page.locator(".vk-page").innerText();
  check(!text.includes("Дописано") && text.includes("Первое место.") && text.includes("Второе место."),
    `одна отмена взяла не последний кусок набора:\n${text}`);
}

// A click on a link shows where it leads; a link to a missing page looks broken.
async function linkCards(page, file) {
  step = "карточка ссылки";
  say(step);
  fs.writeFileSync(file("otchet"), "---\ntitle: Отчёт\n---\n\nСм. [приёмку](priemka.md) и [старую страницу](net-takoy.md).\n");
  await page.locator('[data-page="start/priemka"] .pg-link').click();
  await page.locator('[data-page="start/priemka"][aria-current]').waitFor();
  await page.locator('[data-page="start/otchet"] .pg-link').click();
  await page.locator(".vk-page a", { hasText: "приёмку" }).click();
  const card = page.locator(".vk-link-card");
  await card.waitFor();
  check((await card.innerText()).includes("Приёмка"), `карточка не сказала, куда ведёт ссылка: ${await card.innerText()}`);
  await axe(page, "карточка ссылки");
  await card.getByRole("button", { name: "Открыть" }).click();
  await page.locator('[data-page="start/priemka"][aria-current]').waitFor();
  await page.locator('[data-page="start/otchet"] .pg-link').click();
  const broken = page.locator(".vk-page .vk-link-broken", { hasText: "старую страницу" });
  await broken.waitFor();
  await broken.click();
  await card.locator(".vk-card-broken").waitFor();
  await card.getByRole("button", { name: "Убрать" }).click();
  await page.locator(".save-state .label", { hasText: /^Сохранено$/ }).waitFor();
  check(read(file("otchet")).includes("и старую страницу."), `ссылка не убрана:\n${read(file("otchet"))}`);
}

// The server goes away; a page clicked meanwhile fails, and opens by itself
// once the server is back.
async function pageBackWithServer(page, ed) {
  step = "страница после возвращения сервера";
  say(step);
  const port = ed.port;
  await ed.stop();
  await page.locator('[data-page="start/uchet"] .pg-link').click();
  await page.locator(".page-host .field-error, .page-host .empty").first().waitFor();
  const again = await startEditor(port);
  await page.locator(".vk-page p", { hasText: "Остатки на" }).waitFor({ timeout: 15000 });
  return again;
}

finish(main(), "  Предпросмотр, поиск и замена: всё прошло", () => ed?.log() ?? "");
