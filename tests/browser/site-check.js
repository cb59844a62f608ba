// Checks a built documentation site the way a reader meets it, opened from
// disk in Chromium: home cards, navigation, contents box, search in other
// word forms, the scheme toggle, code copying, screenshot zoom, the phone
// layout and printing. Every page must load without console errors and
// without a single request outside the site folder. Screenshots of the home
// page and a content page in both schemes are kept; a failed check leaves a
// screenshot of its own.
//
//   node site-check.js <site-folder> [--artifacts folder] [--query word --expect section/page.html]
"use strict";

const fs = require("fs");
const path = require("path");
const { pathToFileURL } = require("url");
const { launch, option, siteIndex } = require("./lib");

const argv = process.argv.slice(2);
const ARTIFACTS = path.resolve(option(argv, "--artifacts", path.join(process.cwd(), "browser-artifacts")));
const QUERY = option(argv, "--query", "");
const EXPECT = option(argv, "--expect", "");
if (!argv[0]) {
  console.error("использование: node site-check.js <папка сайта> [--artifacts папка] [--query слово --expect раздел/страница.html]");
  process.exit(2);
}
const SITE = path.resolve(argv[0]);
const SITE_URL = pathToFileURL(SITE).href.replace(/\/?$/, "/");
const url = (rel) => SITE_URL + rel;
// The same folder served over HTTP with the strictest script policy a host may
// set: every request to this origin is answered from the site folder.
const STRICT_URL = "http://strict-site.test/";
const STRICT_POLICY = "script-src 'self'";

// ---- What the site holds, from its own search index.

const INDEX = siteIndex(SITE);

// A query in another grammatical form than the text holds, one that shares
// no prefix with it: a noun in -а or -ия of the text asked for in the
// prepositional (установка → установке, функция → функции), which no page holds.
function russianQuery() {
  if (QUERY) return { query: QUERY, expect: EXPECT, word: QUERY };
  const all = new Set();
  for (const p of INDEX) for (const w of (p.t + " " + p.b).toLowerCase().match(/[\p{L}\p{N}]+/gu) || []) all.add(w);
  for (const p of INDEX) {
    for (const w of (p.b.toLowerCase().match(/[а-яё]+/g) || [])) {
      let form = null;
      if (w.length >= 7 && /[^аеёиоуыэюяьйжшчщц]а$/.test(w)) form = w.slice(0, -1) + "е";
      else if (w.length >= 7 && /ия$/.test(w)) form = w.slice(0, -2) + "ии";
      if (form && !all.has(form)) return { query: form, expect: p.u, word: w };
    }
  }
  throw new Error("в тексте сайта нет подходящего русского слова для проверки поиска");
}

// ---- The run: each check in its own page, failures collected.

const results = [];
let context;
const seen = { console: [], outside: [] };

function watch(page) {
  page.on("console", (m) => { if (m.type() === "error") seen.console.push(`${page.url()}: ${m.text()}`); });
  page.on("pageerror", (e) => seen.console.push(`${page.url()}: ${e.message}`));
  return page;
}

async function fresh(width = 1280, height = 900) {
  const page = watch(await context.newPage());
  await page.setViewportSize({ width, height });
  return page;
}

async function check(name, fn) {
  const page = await fresh();
  try {
    await fn(page);
    results.push({ name, ok: true });
    console.log(`  ok   ${name}`);
  } catch (e) {
    results.push({ name, ok: false, error: e.message });
    console.log(`  FAIL ${name}: ${e.message}`);
    for (const p of context.pages()) {
      const file = path.join(ARTIFACTS, `fail-${name.replace(/[^\p{L}\p{N}]+/gu, "-")}-${context.pages().indexOf(p)}.png`);
      await p.screenshot({ path: file, fullPage: true }).catch(() => {});
    }
  } finally {
    for (const p of context.pages()) await p.close().catch(() => {});
  }
}

function expect(cond, message) { if (!cond) throw new Error(message); }

async function open(page, rel) {
  await page.goto(url(rel), { waitUntil: "load" });
}

// A content page with the most contents entries: the hardest for the contents box.
const richest = INDEX.slice().sort((a, b) => (b.h || []).length - (a.h || []).length)[0];

async function main() {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  expect(INDEX.length > 0, "в индексе поиска нет страниц");
  const run = await launch();
  context = run.context;
  context.on("request", (r) => {
    const u = r.url();
    if (!(u.startsWith(SITE_URL) || u.startsWith(STRICT_URL) || u.startsWith("data:") || u.startsWith("blob:") || u === "about:blank")) seen.outside.push(u);
  });

  try {
    await check("главная показывает карточки разделов", async (page) => {
      await open(page, "index.html");
      const cards = await page.$$eval(".card", (cs) => cs.map((c) => ({
        title: c.querySelector("h2 a") && c.querySelector("h2 a").textContent,
        links: c.querySelectorAll("li a").length,
        visible: c.getBoundingClientRect().height > 40,
      })));
      expect(cards.length > 0, "на главной нет карточек");
      expect(cards.every((c) => c.title && c.visible), "карточка без заголовка или не видна: " + JSON.stringify(cards));
      expect(cards.reduce((n, c) => n + c.links, 0) >= Math.min(INDEX.length, 1), "в карточках нет ссылок на страницы");
      await page.screenshot({ path: path.join(ARTIFACTS, "home-light.png"), fullPage: true });
      const card = page.locator(".card li a").first();
      const href = await card.getAttribute("href");
      await Promise.all([page.waitForNavigation(), card.click()]);
      expect(page.url() === url(href), `ссылка карточки привела на ${page.url()}, а не на ${href}`);
    });

    await check("навигация открывает нужную страницу и показывает её", async (page) => {
      await open(page, "index.html");
      const sections = page.locator(".nav-section");
      const n = await sections.count();
      expect(n > 0, "в навигации нет разделов");
      const last = sections.nth(n - 1);
      expect(!(await last.evaluate((d) => d.open)), "на главной раздел навигации уже раскрыт");
      await last.locator("summary").click();
      const link = last.locator("li a").last();
      expect(await link.isVisible(), "после щелчка по разделу его страницы не видны");
      const [href, text] = [await link.getAttribute("href"), (await link.textContent()).trim()];
      await Promise.all([page.waitForNavigation(), link.click()]);
      expect(page.url() === url(href), `навигация привела на ${page.url()}, а не на ${href}`);
      const h1 = (await page.locator(".doc h1").textContent()).trim();
      expect(h1 === text, `заголовок страницы «${h1}», а в навигации «${text}»`);
      const active = page.locator(".nav a.active");
      expect((await active.count()) === 1, "текущая страница не отмечена в навигации");
      expect((await active.textContent()).trim() === text, "в навигации отмечена другая страница");
      const inside = await active.evaluate((a) => {
        const r = a.getBoundingClientRect(), s = a.closest(".sidebar").getBoundingClientRect();
        return r.top >= s.top && r.bottom <= s.bottom && r.height > 0;
      });
      expect(inside, "текущая страница не видна в навигации");
      const kb = await page.locator(".nav-section").first().locator("summary");
      await kb.focus();
      const wasOpen = await kb.evaluate((s) => s.parentNode.open);
      await page.keyboard.press("Enter");
      expect((await kb.evaluate((s) => s.parentNode.open)) !== wasOpen, "раздел навигации не раскрывается с клавиатуры");
    });

    await check("оглавление страницы ведёт к заголовкам и отмечает видимый", async (page) => {
      await page.setViewportSize({ width: 1440, height: 800 });
      await open(page, richest.u);
      const links = page.locator(".toc a");
      const n = await links.count();
      expect(n >= 2, `на странице ${richest.u} в оглавлении меньше двух пунктов`);
      expect(await page.locator(".toc").isVisible(), "оглавление не видно на широком экране");
      for (const k of [Math.floor(n / 2), n - 1]) {
        const a = links.nth(k);
        const id = decodeURIComponent((await a.getAttribute("href")).slice(1));
        await a.click();
        await page.waitForTimeout(150);
        const pos = await page.evaluate((id) => {
          const h = document.getElementById(id);
          const r = h.getBoundingClientRect();
          const bottom = window.innerHeight + window.scrollY >= document.documentElement.scrollHeight - 2;
          return { top: r.top, bottom, visible: r.top >= 0 && r.bottom <= window.innerHeight };
        }, id);
        expect(pos.visible && (Math.abs(pos.top - 76) < 60 || pos.bottom), `заголовок #${id} не прокручен к верху (top=${pos.top})`);
        expect(((await a.getAttribute("class")) || "").includes("active"), `пункт #${id} не отмечен после щелчка`);
      }
      // Scrolling by hand moves the mark to the heading that passed under the
      // top bar; once the page cannot scroll further, the last heading in the
      // upper half of the screen is marked, so the last headings of a short
      // page get their turn.
      let target = await links.nth(1).getAttribute("href");
      const atBottom = await page.evaluate((id) => {
        const h = document.getElementById(id);
        window.scrollTo(0, h.getBoundingClientRect().top + window.scrollY - 70);
        return window.innerHeight + window.scrollY >= document.documentElement.scrollHeight - 4;
      }, decodeURIComponent(target.slice(1)));
      if (atBottom) {
        target = await page.evaluate(() => {
          const as = [...document.querySelectorAll(".toc a")];
          const upper = as.filter((a) => {
            const h = document.getElementById(decodeURIComponent(a.getAttribute("href").slice(1)));
            return h && h.getBoundingClientRect().top < window.innerHeight / 2;
          });
          return upper.length ? upper[upper.length - 1].getAttribute("href") : null;
        });
      }
      await page.mouse.wheel(0, 1);
      await page.waitForTimeout(200);
      const marked = await page.$eval(".toc a.active", (a) => a.getAttribute("href")).catch(() => null);
      expect(marked === target, `после прокрутки отмечен ${marked}, а ожидался ${target}`);
      // At the very bottom the last heading in view is marked.
      await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
      await page.mouse.wheel(0, 1);
      await page.waitForTimeout(200);
      const last = await links.nth(n - 1).getAttribute("href");
      const lastUp = await page.evaluate((id) => document.getElementById(id).getBoundingClientRect().top < window.innerHeight / 2,
        decodeURIComponent(last.slice(1)));
      const markedEnd = await page.$eval(".toc a.active", (a) => a.getAttribute("href")).catch(() => null);
      if (lastUp) expect(markedEnd === last, `внизу страницы отмечен ${markedEnd}, а не последний заголовок ${last}`);
    });

    await check("между 960 и 1279 px оглавление стоит под заголовком страницы", async (page) => {
      await page.setViewportSize({ width: 1100, height: 800 });
      await open(page, richest.u);
      await page.waitForSelector(".doc .toc-col");
      const order = await page.evaluate(() => {
        const top = (sel) => document.querySelector(sel).getBoundingClientRect().top;
        return { h1: top(".doc h1"), toc: top(".toc"), text: top(".doc > :not(h1):not(.lead):not(.print-head):not(.toc-col)") };
      });
      expect(order.h1 < order.toc && order.toc < order.text, `заголовок ${order.h1}, оглавление ${order.toc}, текст ${order.text}`);
      await page.setViewportSize({ width: 1440, height: 800 });
      const side = await page.waitForFunction(() => document.querySelector(".toc").getBoundingClientRect().left >
        document.querySelector(".doc h1").getBoundingClientRect().right, null, { timeout: 5000 }).then(() => true, () => false);
      expect(side, "на широком экране оглавление не вернулось вбок");
    });

    const q = russianQuery();
    await check(`поиск находит «${q.word}» по форме «${q.query}»`, async (page) => {
      await open(page, "index.html");
      await page.keyboard.press("/");
      const input = page.locator(".search-dialog input");
      await input.waitFor({ state: "visible" });
      expect(await input.evaluate((i) => i === document.activeElement), "поле поиска не в фокусе после «/»");
      const variants = [q.query, q.query.toUpperCase(), q.query.replace("е", "ё")];
      for (const v of variants) {
        await input.fill(v);
        await page.waitForFunction((v) => document.querySelector(".search-results").getAttribute("data-query") === v.trim(), v);
        const hrefs = await page.$$eval(".search-results [role=option]", (as) => as.map((a) => a.getAttribute("data-href")));
        expect(hrefs.some((h) => h.split("#")[0] === q.expect), `по запросу «${v}» нет страницы ${q.expect}: ${JSON.stringify(hrefs)}`);
      }
      expect((await page.locator(".search-results mark").count()) > 0, "в результатах не выделены найденные слова");
      await page.keyboard.press("Escape");
      expect(await page.locator(".search-dialog").isHidden(), "Esc не закрывает поиск");
      await page.keyboard.press("Control+K");
      await input.waitFor({ state: "visible" });
      await input.fill(q.query);
      await page.waitForSelector(".search-results [role=option]");
      const first = await page.locator(".search-results [role=option]").first().getAttribute("data-href");
      await Promise.all([page.waitForNavigation(), page.keyboard.press("Enter")]);
      expect(page.url().split("#")[0] === url(first.split("#")[0]), `Enter открыл ${page.url()}, а не ${first}`);
      expect((await page.locator(".doc mark.hit").count()) > 0, "на открытой странице не выделены найденные слова");
    });

    await check("поиск ставит заголовок страницы выше упоминания в тексте", async (page) => {
      // A word of a page title that other pages also use in their text.
      const pick = INDEX.map((p) => ({ p, w: (p.t.toLowerCase().match(/[а-яё]{5,}/g) || [])[0] }))
        .find(({ p, w }) => w && INDEX.some((o) => o !== p && o.b.toLowerCase().includes(w.slice(0, -1))));
      if (!pick) return;
      await open(page, "index.html");
      await page.locator(".search-btn").first().click();
      await page.locator(".search-dialog input").fill(pick.w);
      await page.waitForSelector(".search-results [role=option]");
      const first = await page.locator(".search-results [role=option]").first().getAttribute("data-href");
      expect(first.split("#")[0] === pick.p.u, `по запросу «${pick.w}» первой идёт ${first}, а не ${pick.p.u}`);
    });

    await check("переключатель схемы: светлая → тёмная → как в системе, и говорит, какая выбрана", async (page) => {
      await open(page, richest.u);
      expect((await page.getAttribute("html", "data-theme")) === "light", "без выбора схема не следует светлой системной");
      const btn = page.locator(".theme-btn");
      const label = async () => (await btn.getAttribute("aria-label")) || "";
      expect((await label()).startsWith("Тема: как в системе"), `кнопка схемы без выбора говорит «${await label()}»`);
      await page.screenshot({ path: path.join(ARTIFACTS, "page-light.png") });
      const bgLight = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      await btn.click();
      expect((await page.getAttribute("html", "data-theme")) === "light" && (await label()).startsWith("Тема: светлая"),
        `после первого нажатия «${await label()}»`);
      await btn.click();
      expect((await page.getAttribute("html", "data-theme")) === "dark", "переключатель не включил тёмную схему");
      expect((await label()).startsWith("Тема: тёмная"), `в тёмной схеме кнопка говорит «${await label()}»`);
      const bgDark = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      expect(bgDark !== bgLight, "цвет фона не изменился");
      await page.reload();
      expect((await page.getAttribute("html", "data-theme")) === "dark", "после перезагрузки тёмная схема не сохранилась");
      await page.screenshot({ path: path.join(ARTIFACTS, "page-dark.png") });
      await open(page, "index.html");
      expect((await page.getAttribute("html", "data-theme")) === "dark", "на другой странице сайта схема не сохранилась");
      await page.screenshot({ path: path.join(ARTIFACTS, "home-dark.png"), fullPage: true });
      // The third press leaves the choice to the system, which then decides on every change.
      await btn.click();
      expect((await label()).startsWith("Тема: как в системе"), `после третьего нажатия «${await label()}»`);
      expect((await page.getAttribute("html", "data-theme")) === "light", "«как в системе» не вернуло светлую схему системы");
      await page.emulateMedia({ colorScheme: "dark" });
      const followed = await page.waitForFunction(() => document.documentElement.getAttribute("data-theme") === "dark",
        null, { timeout: 5000 }).then(() => true, () => false);
      expect(followed, "«как в системе» не следует смене системной схемы");
      await page.reload();
      expect((await page.getAttribute("html", "data-theme")) === "dark", "без выбора схема не следует тёмной системной");
      await page.emulateMedia({ colorScheme: "light" });
    });

    const withCode = INDEX.find((p) => fs.readFileSync(path.join(SITE, p.u), "utf8").includes("<pre>"));
    if (withCode) {
      await check("кнопка копирует код", async (page) => {
        await open(page, withCode.u);
        const btn = page.locator(".code-wrap .copy-btn").first();
        expect((await btn.count()) === 1, "у блока кода нет кнопки копирования");
        await btn.focus();
        expect(await btn.isVisible(), "кнопка копирования не видна при фокусе");
        await page.keyboard.press("Enter");
        await page.waitForFunction(() => document.querySelector(".copy-btn").textContent !== "Копировать");
        const said = await btn.textContent();
        expect(said === "Скопировано", `кнопка сообщила «${said}»`);
      });
    }

    // The page's Markdown travels inside the page: copying it fetches nothing,
    // also from a folder, and gives the same text as the copy beside the page.
    const withMarkdown = INDEX.find((p) => fs.readFileSync(path.join(SITE, p.u), "utf8").includes('class="md-copy"'));
    if (withMarkdown) {
      await check("кнопка копирует страницу в Markdown", async (page) => {
        await page.addInitScript(() => {
          const keep = (t) => { window.__copied = t; };
          if (navigator.clipboard) navigator.clipboard.writeText = (t) => (keep(t), Promise.resolve());
          const exec = document.execCommand.bind(document);
          document.execCommand = (c, ...a) => (c === "copy" ? (keep(document.activeElement.value), true) : exec(c, ...a));
        });
        const requests = [];
        page.on("request", (r) => { if (r.resourceType() !== "image") requests.push(r.url()); });
        await open(page, withMarkdown.u);
        requests.length = 0;
        const btn = page.locator(".md-copy");
        expect(await btn.isVisible(), "кнопки «Скопировать как Markdown» не видно");
        await btn.click();
        await page.waitForFunction(() => document.querySelector(".md-copy").textContent !== "Скопировать как Markdown");
        const said = await btn.textContent();
        expect(said === "Скопировано", `кнопка сообщила «${said}»`);
        const copied = await page.evaluate(() => window.__copied);
        const beside = fs.readFileSync(path.join(SITE, withMarkdown.u.replace(/\.html$/, ".md")), "utf8");
        expect(copied === beside, "скопированный текст не совпадает с копией страницы в Markdown");
        expect(requests.length === 0, `копирование запросило ${requests.join(", ")}`);
      });
    }

    const withShot = INDEX.find((p) => fs.readFileSync(path.join(SITE, p.u), "utf8").includes('class="fig-link"'));
    if (withShot) {
      await check("снимок открывается крупно и закрывается Esc", async (page) => {
        await open(page, withShot.u);
        const link = page.locator(".fig-link").first();
        const href = await link.getAttribute("href");
        await link.scrollIntoViewIfNeeded();
        await link.click();
        const big = page.locator(".zoom img");
        await big.waitFor({ state: "visible" });
        expect((await big.getAttribute("src")) === href, "в просмотре другое изображение");
        await page.waitForFunction(() => document.querySelector(".zoom img").naturalWidth > 0);
        expect(page.url().startsWith(url(withShot.u)), "щелчок по снимку ушёл со страницы");
        await page.keyboard.press("Escape");
        expect(await page.locator(".zoom").isHidden(), "Esc не закрывает просмотр");
        expect(await link.evaluate((a) => a === document.activeElement), "фокус не вернулся к снимку");
      });
    }

    await check("на телефоне навигация выезжает и ничего не вылезает за край", async (page) => {
      await page.setViewportSize({ width: 390, height: 844 });
      for (const rel of ["index.html", richest.u, ...(withShot ? [withShot.u] : [])]) {
        await open(page, rel);
        const over = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
        expect(over <= 1, `${rel}: страница шире экрана на ${over} px`);
      }
      await open(page, richest.u);
      expect(!(await page.locator("#sidebar").isVisible()), "навигация открыта поверх страницы");
      await page.locator(".menu-btn").click();
      await page.waitForTimeout(300);
      expect(await page.locator(".nav a.active").isVisible(), "после кнопки меню текущая страница не видна в навигации");
      expect((await page.locator(".menu-btn").getAttribute("aria-expanded")) === "true", "кнопка меню не сообщает, что навигация открыта");
      await page.keyboard.press("Escape");
      await page.waitForTimeout(300);
      expect(!(await page.locator("#sidebar").isVisible()), "Esc не закрывает навигацию");
      await page.screenshot({ path: path.join(ARTIFACTS, "page-phone.png") });
    });

    await check("клавиатура: ссылка «к содержанию» и видимый фокус", async (page) => {
      await open(page, richest.u);
      await page.keyboard.press("Tab");
      const skip = await page.evaluate(() => {
        const a = document.activeElement, cs = getComputedStyle(a), r = a.getBoundingClientRect();
        return { cls: a.className, outline: cs.outlineStyle, top: r.top };
      });
      expect(skip.cls === "skip" && skip.top >= 0, "первая остановка Tab — не видимая ссылка «Перейти к содержанию»");
      await page.keyboard.press("Tab");
      await page.keyboard.press("Tab");
      const style = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
      expect(style !== "none", "у элемента в фокусе нет видимой рамки");
    });

    await check("указатель поиска грузится только при открытии поиска", async (page) => {
      const asked = [];
      page.on("request", (r) => asked.push(r.url()));
      await open(page, richest.u);
      expect(!(await page.evaluate(() => "__HELP_INDEX" in window)), "указатель загружен до открытия поиска");
      expect(!asked.some((u) => /search(-index)?\.js$/.test(u)), "скрипт поиска загружен до открытия поиска");
      await page.keyboard.press("/");
      await page.locator(".search-dialog input").waitFor({ state: "visible" });
      expect(await page.evaluate(() => Array.isArray(window.__HELP_INDEX)), "указатель не загрузился при открытии поиска");
      // The theme's own files a page without code loads stay light.
      const plain = INDEX.find((p) => !fs.readFileSync(path.join(SITE, p.u), "utf8").includes("<pre>"));
      if (plain) {
        asked.length = 0;
        await open(page, plain.u);
        expect(!asked.some((u) => u.endsWith("highlight.js")), `страница без кода ${plain.u} загрузила подсветку`);
        const size = ["style.css", "app.js"].reduce((n, f) => n + fs.statSync(path.join(SITE, "assets", f)).size, 0);
        expect(size < 61000, `style.css + app.js = ${size} байт`);
      }
    });

    await check("меню на телефоне держит фокус, Esc возвращает его к кнопке", async (page) => {
      await page.setViewportSize({ width: 390, height: 844 });
      await open(page, richest.u);
      await page.locator(".menu-btn").focus();
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => document.getElementById("sidebar").contains(document.activeElement));
      for (let i = 0; i < 40; i++) {
        await page.keyboard.press(i % 7 === 6 ? "Shift+Tab" : "Tab");
        const inside = await page.evaluate(() => {
          const a = document.activeElement;
          return document.getElementById("sidebar").contains(a) || a.classList.contains("menu-btn");
        });
        expect(inside, `после ${i + 1} нажатий Tab фокус ушёл из меню`);
      }
      await page.keyboard.press("Escape");
      await page.waitForTimeout(250);
      expect(!(await page.locator("#sidebar").isVisible()), "Esc не закрыл меню");
      expect(await page.evaluate(() => document.activeElement.classList.contains("menu-btn")), "фокус не вернулся к кнопке меню");
    });

    await check("заголовки: ссылка и «копировать ссылку» с клавиатуры", async (page) => {
      await open(page, richest.u);
      const a = page.locator(".doc h2 .h-anchor").first();
      expect((await a.count()) === 1, "у заголовка нет ссылки на него");
      expect(((await a.getAttribute("aria-label")) || "").startsWith("Ссылка на раздел «"), "у ссылки на заголовок нет имени");
      expect((await a.getAttribute("tabindex")) !== "-1" && (await a.getAttribute("aria-hidden")) !== "true", "ссылка на заголовок скрыта от клавиатуры");
      const copy = page.locator(".doc h2 .h-copy").first();
      await copy.focus();
      expect(await copy.isVisible(), "кнопка копирования ссылки не видна при фокусе");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => /Ссылка скопирована|Не удалось/.test(document.querySelector(".toast").textContent));
      expect((await page.locator(".toast").textContent()) === "Ссылка скопирована", "ссылка на заголовок не скопирована");
    });

    const withTable = INDEX.find((p) => fs.readFileSync(path.join(SITE, p.u), "utf8").includes('class="table-wrap"'));
    if (withTable) {
      await check("широкая таблица прокручивается с клавиатуры", async (page) => {
        await page.setViewportSize({ width: 360, height: 800 });
        await open(page, withTable.u);
        const wrap = await page.evaluateHandle(() => [...document.querySelectorAll(".table-wrap")].find((w) => w.scrollWidth > w.clientWidth + 1) || null);
        const el = wrap.asElement();
        if (!el) return;  // every table fits even a phone
        expect((await el.getAttribute("tabindex")) === "0", "прокручиваемая таблица не принимает фокус");
        expect(((await el.getAttribute("aria-label")) || "").includes("Таблица"), "у прокручиваемой таблицы нет имени");
        await el.focus();
        await page.keyboard.press("ArrowRight");
        await page.waitForTimeout(100);
        expect((await el.evaluate((w) => w.scrollLeft)) > 0, "стрелка вправо не прокрутила таблицу");
      });
    }

    const withLang = INDEX.find((p) => /<code class="language-(bash|sh|shell|json|yaml|yml|xml|html|css|js|javascript|ts|typescript|python|py|sql|http|ini|toml|c|cpp|csharp|java|go|diff|powershell)">/.test(fs.readFileSync(path.join(SITE, p.u), "utf8")));
    if (withLang) {
      await check("код подсвечивается в обеих схемах", async (page) => {
        await open(page, withLang.u);
        await page.waitForSelector(".doc code.hljs");
        if (!(await page.$(".doc code.hljs [class^='hljs-']"))) return;  // nothing in this code to colour
        const colours = async () => page.$eval(".doc code.hljs [class^='hljs-']", (e) => getComputedStyle(e).color);
        const light = await colours();
        await page.evaluate(() => document.documentElement.setAttribute("data-theme", "dark"));
        expect((await colours()) !== light, "в тёмной схеме у подсветки те же цвета");
      });
    }

    await check("длинная страница: кнопка «наверх»; «?» показывает клавиши", async (page) => {
      await page.setViewportSize({ width: 390, height: 700 });
      await open(page, richest.u);
      const long = await page.evaluate(() => document.documentElement.scrollHeight > window.innerHeight * 3);
      if (long) {
        expect(await page.locator(".to-top").isHidden(), "кнопка «наверх» видна в начале страницы");
        await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
        await page.waitForTimeout(200);
        expect(await page.locator(".to-top").isVisible(), "кнопка «наверх» не появилась внизу длинной страницы");
        await page.locator(".to-top").click();
        await page.waitForFunction(() => window.scrollY === 0);
      }
      await page.keyboard.press("?");
      const help = page.locator(".keys-panel");
      await help.waitFor({ state: "visible" });
      expect((await help.textContent()).includes("Поиск по документации"), "в подсказке по клавишам нет поиска");
      await page.keyboard.press("Escape");
      expect(await help.isHidden(), "Esc не закрыл подсказку по клавишам");
    });

    const wideShot = INDEX.find((p) => /class="fig-link"[^>]*max-width:(\d+)px/.test(fs.readFileSync(path.join(SITE, p.u), "utf8")));
    if (wideShot) {
      await check("просмотр: снимок шире экрана — в натуральную величину и по нему можно двигаться", async (page) => {
        await page.setViewportSize({ width: 390, height: 844 });
        await open(page, wideShot.u);
        await page.locator(".fig-link").first().click();
        await page.waitForFunction(() => document.querySelector(".zoom img").naturalWidth > 0);
        const natural = await page.$eval(".zoom img", (i) => i.naturalWidth);
        if (natural <= 400) return;
        await page.locator(".zoom-scale").click();
        const stage = page.locator(".zoom-stage");
        expect(await stage.evaluate((s) => s.scrollWidth > s.clientWidth), "в натуральную величину снимок не шире экрана");
        await page.keyboard.press("ArrowRight");
        await page.waitForTimeout(100);
        expect((await stage.evaluate((s) => s.scrollLeft)) > 0, "стрелка не сдвинула снимок");
        await page.screenshot({ path: path.join(ARTIFACTS, "zoom-full-phone.png") });
      });
    }

    await check("всё руководство на одной странице для печати", async (page) => {
      if (!fs.existsSync(path.join(SITE, "print.html"))) return;  // a sample site has no builder's pages
      await open(page, "index.html");
      const link = page.locator(".print-btn");
      expect((await link.getAttribute("href")) === "print.html", "в шапке нет ссылки на печать всего руководства");
      await Promise.all([page.waitForNavigation(), link.click()]);
      const got = await page.evaluate(() => ({
        titles: [...document.querySelectorAll(".print-page > h2")].map((h) => h.textContent.replace(/#$/, "").trim()),
        out: [...document.querySelectorAll(".print-page a[href]")].map((a) => a.getAttribute("href")).filter((h) => !/^(#|https?:|mailto:|tel:|img\/)/.test(h)),
        broken: [...document.querySelectorAll(".print-page a[href^='#']")].map((a) => a.getAttribute("href")).filter((h) => h.length > 1 && !document.getElementById(decodeURIComponent(h.slice(1)))),
        images: [...document.images].map((i) => ({ src: i.getAttribute("src"), ok: i.complete && i.naturalWidth > 0 })),
      }));
      const want = INDEX.map((p) => p.t);
      expect(JSON.stringify(got.titles) === JSON.stringify(want), `страницы не по порядку: ${JSON.stringify(got.titles)}`);
      expect(!got.out.length, `остались ссылки на другие страницы: ${got.out.join(", ")}`);
      expect(!got.broken.length, `ссылки на якоря, которых нет: ${got.broken.join(", ")}`);
      const lost = got.images.filter((i) => !i.ok);
      expect(!lost.length, `не загрузились изображения: ${lost.map((i) => i.src).join(", ")}`);
      await page.emulateMedia({ media: "print" });
      await page.screenshot({ path: path.join(ARTIFACTS, "print-all.png") });
      await page.emulateMedia({ media: "screen" });
    });

    await check("сайт работает при политике script-src 'self'; кнопка печати", async (page) => {
      await page.route(STRICT_URL + "**", (route) => {
        const rel = decodeURIComponent(new URL(route.request().url()).pathname).replace(/^\/+/, "");
        const file = path.join(SITE, rel);
        if (!file.startsWith(SITE + path.sep) || !fs.existsSync(file)) return route.fulfill({ status: 404, body: "" });
        const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css",
          ".svg": "image/svg+xml", ".webp": "image/webp", ".png": "image/png" };
        route.fulfill({ status: 200, body: fs.readFileSync(file),
          headers: { "Content-Type": types[path.extname(file)] || "application/octet-stream", "Content-Security-Policy": STRICT_POLICY } });
      });
      await page.addInitScript(() => {
        window.__refused = [];
        document.addEventListener("securitypolicyviolation", (e) => window.__refused.push(`${e.violatedDirective} ${e.blockedURI} ${e.sourceFile}:${e.lineNumber}`));
        window.__printed = 0;
        window.print = () => { window.__printed += 1; };
      });
      const pages = ["index.html", richest.u].concat(fs.existsSync(path.join(SITE, "print.html")) ? ["print.html"] : []);
      for (const rel of pages) {
        await page.goto(STRICT_URL + rel, { waitUntil: "load" });
        await page.waitForTimeout(100);
        const refused = await page.evaluate(() => window.__refused);
        expect(!refused.length, `${rel}: политика не пустила скрипт: ${refused.join("; ")}`);
        expect(["light", "dark"].includes(await page.evaluate(() => document.documentElement.getAttribute("data-theme"))),
          `${rel}: схема оформления не выбрана до отрисовки`);
      }
      if (pages.includes("print.html")) {
        await page.locator(".print-bar button").click();
        expect((await page.evaluate(() => window.__printed)) === 1, "кнопка «Напечатать» не вызвала печать");
      }
    });

    await check("страница «не найдено» и значок вкладки", async (page) => {
      if (!fs.existsSync(path.join(SITE, "404.html"))) return;
      await open(page, "404.html");
      expect((await page.locator("h1").textContent()).includes("Страница не найдена"), "на странице 404 нет сообщения");
      await page.locator(".hero-search").click();
      await page.locator(".search-dialog input").waitFor({ state: "visible" });
      const icon = await page.$eval("link[rel=icon]", (l) => l.getAttribute("href")).catch(() => null);
      expect(icon && fs.existsSync(path.join(SITE, icon)), `значок вкладки ${icon} не найден в папке сайта`);
    });

    await check("при печати остаётся только текст страницы", async (page) => {
      await open(page, richest.u);
      await page.emulateMedia({ media: "print" });
      for (const sel of [".topbar", ".sidebar", ".toc-col", ".pager"]) {
        const shown = await page.$eval(sel, (e) => getComputedStyle(e).display !== "none").catch(() => false);
        expect(!shown, `при печати виден ${sel}`);
      }
      expect(await page.locator(".doc h1").isVisible(), "при печати не виден заголовок страницы");
    });
  } finally {
    await run.close();
  }

  const extra = [];
  if (seen.console.length) extra.push("ошибки в консоли:\n    " + seen.console.join("\n    "));
  if (seen.outside.length) extra.push("запросы за пределы сайта:\n    " + [...new Set(seen.outside)].join("\n    "));
  for (const e of extra) console.log("  FAIL " + e);
  const failed = results.filter((r) => !r.ok).length + extra.length;
  console.log(`  проверок: ${results.length}, не прошло: ${failed}; снимки → ${ARTIFACTS}`);
  process.exit(failed ? 1 : 0);
}

main().catch((e) => { console.error(e); process.exit(1); });
