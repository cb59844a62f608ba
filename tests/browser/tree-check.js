// The page tree of a large document in Chromium against the real program:
// a project of 400 pages made here, in which the tree keeps only a window of
// rows in the page, stays one tab stop, reaches its last page from the
// keyboard, finds a page deep in the list by the filter, and opens it. Then
// one of 2,400 pages, whose tree answer brings the open section's pages
// only: another section's come as it opens, and the filter finds a page in
// a section never opened.
//   node tree-check.js <velkin binary> <scratch folder>
"use strict";

const fs = require("fs");
const path = require("path");
const { execFileSync } = require("child_process");
const { launch, startEditor, AXE_PATH, editorArgs } = require("./lib");

const AXE = fs.readFileSync(AXE_PATH, "utf8");
const { binary, scratch, home } = editorArgs("tree-check.js");

// Unlike the other editor checks, the first failed check ends its scenario.
function check(ok, what) {
  if (!ok) throw new Error(what);
}

// A project made by the program, then filled with pages as another program would.
function makeProject(home, name, SECTIONS, PER_SECTION) {
  const project = path.join(scratch, name);
  execFileSync(binary, ["new", project, "Большой"], { env: { ...process.env, HOME: home } });
  const docs = path.join(project, "documents");
  const content = path.join(docs, fs.readdirSync(docs)[0], "content");
  const sections = [];
  for (let s = 0; s < SECTIONS; s++) {
    const id = `razdel-${s}`;
    sections.push({ id, title: `Раздел ${s}`, icon: "book", blurb: "" });
    fs.mkdirSync(path.join(content, id), { recursive: true });
    for (let i = 0; i < PER_SECTION; i++) {
      const n = s * PER_SECTION + i;
      const title = n === SECTIONS * PER_SECTION - 3 ? "Глубоко спрятанная страница" : `Страница ${String(n).padStart(3, "0")}`;
      fs.writeFileSync(path.join(content, id, `p${n}.md`), `---\ntitle: ${title}\norder: ${(i + 1) * 10}\n---\n\nТекст страницы ${n}.\n`);
    }
  }
  fs.writeFileSync(path.join(content, "sections.json"), JSON.stringify(sections, null, 2) + "\n");
  return { project, deep: `razdel-${SECTIONS - 1}/p${SECTIONS * PER_SECTION - 3}`, last: `razdel-${SECTIONS - 1}/p${SECTIONS * PER_SECTION - 1}` };
}

async function main() {
  await withEditor(home, makeProject(home, "Большой", 4, 100), wholeTree);
  await withEditor(home, makeProject(home, "Огромный", 6, 400), partialTree);
}

async function withEditor(home, made, scenario) {
  const { project } = made;
  let server;
  let browser;
  let step = "запуск";
  try {
    server = await startEditor(binary, { args: [project], cwd: scratch, env: { HOME: home } });
    const { base } = server;
    browser = await launch({ viewport: { width: 1280, height: 800 } });
    const page = browser.context.pages()[0] ?? await browser.context.newPage();
    const trees = [];
    page.on("response", (r) => { if (new URL(r.url()).pathname === "/api/tree") trees.push(r); });
    await page.goto(base + "/");
    await page.locator(".tree .pg-link").first().waitFor();
    await scenario(page, made, trees, (s) => { step = s; });
  } catch (e) {
    console.error(`  шаг «${step}»: ${e.message}`);
    if (server?.log()) console.error(server.log());
    process.exitCode = 1;
  } finally {
    await browser?.close();
    await server?.stop();
  }
}

// The filter for the one hidden page leaves it alone, and two arrows down
// from the field go to it.
async function filterDown(page, deep) {
  await page.locator(".tree-tools .filter").fill("спрятан");
  await page.locator(`[data-page="${deep}"]`).waitFor();
  const shown = await page.locator(".tree .pg").count();
  check(shown === 1, `фильтр оставил ${shown} страниц вместо одной`);
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
}

// Enter on the row reached opens the hidden page, the third from the end.
async function openPicked(page, deep, pages) {
  await page.keyboard.press("Enter");
  await page.locator(`[data-page="${deep}"][aria-current]`).waitFor();
  await page.locator(".vk-page p", { hasText: `Текст страницы ${pages - 3}.` }).waitFor();
}

async function wholeTree(page, { deep, last }, trees, stepIs) {
  const PAGES = 400;
  let step = "";
  {
    stepIs(step = "окно строк");
    const rows = await page.locator(".tree > li").count();
    check(rows > 10 && rows < 120, `в дереве ${rows} строк в странице, а не окно из видимых`);
    const stops = await page.locator('.tree [tabindex="0"]').count();
    check(stops === 1, `в дереве ${stops} мест для Tab, а не одно`);
    const found = await page.evaluate(AXE + ";axe.run(document.querySelector('.tree-wrap'))");
    const bad = found.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
    check(!bad.length, `axe в дереве: ${bad.map((v) => v.id).join(", ")}`);

    stepIs(step = "клавиатура до последней страницы");
    await page.keyboard.press("Alt+1");
    await page.keyboard.press("End");
    const atEnd = await page.evaluate(() => document.activeElement?.closest("li")?.dataset.page);
    check(atEnd === last, `End в дереве привёл к ${atEnd}, а не к последней странице ${last}`);
    check(await page.locator(".tree > li").count() < 120, "после End в странице снова всё дерево");
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("ArrowUp");
    const up = await page.evaluate(() => document.activeElement?.closest("li")?.dataset.page);
    check(up === deep, `две стрелки вверх от конца привели к ${up}, а не к ${deep}`);

    stepIs(step = "фильтр");
    await filterDown(page, deep);
    const picked = await page.evaluate(() => document.activeElement?.closest("li")?.dataset.page);
    check(picked === deep, `стрелка вниз из фильтра привела к ${picked}, а не к найденной странице`);
    await openPicked(page, deep, PAGES);
    const whole = JSON.parse(await trees[0].text());
    check(whole.partial === false && whole.sections.every((s) => s.pages.length === 100), "дерево 400 страниц пришло не целиком");
    console.log("  дерево большого документа: окно строк, клавиатура, фильтр и открытие — в порядке");
  }
}

async function partialTree(page, { deep }, trees, stepIs) {
  const PAGES = 2400;
  stepIs("ответ дерева на 2400 страниц");
  for (const r of trees) {
    const text = await r.text();
    const answer = JSON.parse(text);
    check(answer.partial === true, "дерево 2400 страниц пришло целиком");
    check(answer.sections.filter((s) => s.pages).length <= 1 && answer.sections.every((s) => s.count === 400),
      `в ответе больше одного раздела со страницами или нет числа страниц: ${text.slice(0, 300)}`);
    check(text.length < 100000, `ответ дерева ${text.length} байт`);
  }
  // The other sections' rows come after the open one's 400 pages.
  await page.evaluate(() => { document.querySelector(".tree-wrap").scrollTop = 1e9; });
  await page.locator('[data-section="razdel-5"]').waitFor();
  const shut = await page.locator('.tree .sec-link[aria-expanded="false"]').count();
  check(shut === 5, `закрыто ${shut} разделов из 6, а не все, кроме раздела открытой страницы`);

  stepIs("раздел открывается и приносит страницы");
  await page.locator('[data-section="razdel-3"] .sec-link').click();
  await page.locator('[data-page="razdel-3/p1200"]').waitFor();
  check(await page.locator(".tree > li").count() < 120, "после открытия раздела в странице всё дерево");

  stepIs("фильтр находит страницу в неоткрытом разделе");
  await filterDown(page, deep);
  await openPicked(page, deep, PAGES);

  stepIs("фильтр снят: открытые разделы на месте");
  await page.locator(".tree-tools .filter").fill("");
  // The open page's section is open now: its pages are the last rows.
  await page.evaluate(() => { document.querySelector(".tree-wrap").scrollTop = 1e9; });
  await page.locator(`[data-page="${deep}"][aria-current]`).waitFor();
  await page.locator('[data-page="razdel-5/p2399"]').waitFor();
  console.log("  дерево документа на 2400 страниц: разделы по запросу, фильтр по всем страницам — в порядке");
}

main().catch((e) => { console.error(e); process.exit(1); });
