// The writer's day with the preview, search and replacement, in Chromium
// against the real program, each point as a writer does it (keys and
// clicks), asserting what is on screen and what is on disk: the preview of
// the page being written, search by word forms opening at the hit, find and
// replace on the page, and across the document.
//   node writer-check.js <velkin binary> <scratch folder>
"use strict";

const fs = require("fs");
const net = require("net");
const path = require("path");
const { spawn } = require("child_process");

const root = path.resolve(__dirname, "../..");
const { chromium } = require(path.join(root, "frontend/node_modules/playwright-core"));

const [binary, scratch] = process.argv.slice(2).map((a) => a && path.resolve(a));
if (!binary || !scratch) {
  console.error("использование: node writer-check.js <velkin> <папка для проверки>");
  process.exit(2);
}
fs.rmSync(scratch, { recursive: true, force: true });
fs.mkdirSync(scratch, { recursive: true });
const projectDir = path.join(scratch, "Склад");

const failures = [];
let step = "";
const check = (ok, what) => { if (!ok) { failures.push(`${step}: ${what}`); console.error(`  ✗ ${step}: ${what}`); } };
async function until(fn, what, ms = 8000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    try { const v = await fn(); if (v) return v; } catch { /* not yet */ }
    await new Promise((r) => setTimeout(r, 100));
  }
  check(false, `${what} (не дождались)`);
  return null;
}
const read = (f) => (fs.existsSync(f) ? fs.readFileSync(f, "utf8") : "");

async function startEditor() {
  const port = await new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, "127.0.0.1", () => { const { port: p } = s.address(); s.close(() => resolve(p)); });
  });
  const home = path.join(scratch, "home");
  fs.mkdirSync(home, { recursive: true });
  const env = { ...process.env, HOME: home, VELKIN_PORT: String(port), LANG: "C.UTF-8" };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(binary, [], { cwd: scratch, env, stdio: ["ignore", "ignore", "pipe"] });
  let log = "";
  child.stderr.on("data", (d) => { log += d; if (log.length > 20000) log = log.slice(-10000); });
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; ; i++) {
    try { if ((await fetch(`${base}/api/status`)).ok) break; } catch { /* not up yet */ }
    if (i > 100) throw new Error(`редактор не поднялся:\n${log}`);
    await new Promise((r) => setTimeout(r, 100));
  }
  const post = async (route, body) => {
    const r = await fetch(base + route, { method: "POST", headers: { Origin: base, "Content-Type": "application/json" }, body: JSON.stringify(body) });
    const j = await r.json();
    if (!r.ok) throw new Error(`${route}: ${j.error}`);
    return j;
  };
  return { base, post, log: () => log, stop: () => new Promise((r) => { child.once("exit", r); child.kill("SIGKILL"); }) };
}

// 2×2 red PNG.
const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==";

async function main() {
  const ed = await startEditor();
  const { base, post } = ed;
  const browser = await chromium.launch({ executablePath: process.env.VELKIN_CHROMIUM || "/usr/bin/chromium", headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run"] });
  try {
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
    const page = await browser.newPage({ viewport: { width: 1280, height: 860 }, locale: "ru-RU" });
    page.setDefaultTimeout(10000);
    page.on("pageerror", (e) => check(false, `ошибка на странице: ${e}`));
    await page.goto(`${base}/`);
    await page.locator('[data-page="start/priemka"] .pg-link').click();
    await page.locator('[data-page="start/priemka"][aria-current]').waitFor();
    await page.locator(".vk-page p").first().waitFor();

    await livePreview(page, post, file);
    await searchByWordForms(page);
    await findOnPage(page, file);
    await replaceInDocument(page, file, projectDir, doc);
  } finally {
    await browser.close();
    await ed.stop();
    if (failures.length) console.error(ed.log());
  }
}

// The preview follows the page as it is typed, with the document's theme
// and its picture, and says whether the built site is older.
async function livePreview(page, post, file) {
  step = "предпросмотр открытой страницы";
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
  await page.getByRole("button", { name: "Закрыть панель" }).click();
}

// "складах" finds the pages with other forms of the word after the page with
// the word itself; the excerpt is text, and the page opens at the hit.
async function searchByWordForms(page) {
  step = "поиск по формам слова";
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
  await page.locator('[data-page="start/otchet"] .pg-link').click();
  await page.locator('[data-page="start/otchet"][aria-current]').waitFor();
  await page.locator(".vk-page p").first().click();
  await page.keyboard.press("Control+f");
  await page.keyboard.type("клиент");
  await until(async () => (await page.locator(".vk-find-count").innerText()) === "1 из 2", "счётчик найденного не «1 из 2»");
  check(await page.locator(".vk-page .vk-find-hit").count() === 2, "отмечены не оба «Клиент»");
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
  await page.keyboard.press("Control+Shift+F");
  const dlg = page.getByRole("dialog", { name: "Найти и заменить в документе" });
  await dlg.getByLabel("Найти").fill("склад");
  await dlg.getByLabel("Заменить на").fill("хранилище");
  await until(async () => (await dlg.locator(".replace-page").count()) === 2, "в списке не две страницы");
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

main().then(() => {
  if (failures.length) {
    console.error(`\n  Не прошло: ${failures.length}\n${failures.map((f) => `   - ${f}`).join("\n")}`);
    process.exit(1);
  }
  console.log("  Предпросмотр, поиск и замена: всё прошло");
}, (e) => { console.error(e); process.exit(1); });
