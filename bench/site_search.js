// Search speed of a built site in Chromium, as a reader meets it: the first
// opening of search (the index and the search script loaded and the index
// built), then queries typed key by key, each keystroke answered by one
// search (typing slower than the debounce). The figure per keystroke is the
// theme's own performance measure "velkin-search" (query, snippets, list).
//
//   node bench/site_search.js <built site folder> [--queries 12] [--delay 120]
//   (bench/site_search.sh makes the 1000-page corpus, builds it and runs this)
"use strict";

const fs = require("fs");
const path = require("path");
const { pathToFileURL } = require("url");
const { launch } = require(path.join(__dirname, "..", "tests", "browser", "lib"));

const argv = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = argv.indexOf(name);
  return i < 0 ? dflt : argv.splice(i, 2)[1];
};
const QUERIES = Number(opt("--queries", 12));
const DELAY = Number(opt("--delay", 120));
if (!argv[0]) {
  console.error("использование: node bench/site_search.js <папка сайта> [--queries 12] [--delay 120]");
  process.exit(2);
}
const SITE = path.resolve(argv[0]);
const text = fs.readFileSync(path.join(SITE, "assets", "search-index.js"), "utf8");
const INDEX = JSON.parse(text.slice("window.__HELP_INDEX=".length, -1));

// Queries from the site's own words, the same every run: one, two and three
// words, taken from titles and text at even steps through the index.
function queries() {
  const out = [];
  for (let i = 0; out.length < QUERIES; i++) {
    const p = INDEX[Math.floor((i * 7919) % INDEX.length)];
    const ws = ((i % 2 ? p.b : p.t + " " + p.b).toLowerCase().match(/[а-яё]{4,}/g) || []);
    if (!ws.length) continue;
    const at = (i * 31) % ws.length;
    out.push(ws.slice(at, at + 1 + (i % 3)).join(" "));
  }
  return out;
}

const pct = (xs, q) => xs.slice().sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(q * xs.length))];

async function main() {
  const run = await launch();
  try {
    const page = await run.context.newPage();
    const target = INDEX[Math.floor(INDEX.length / 2)].u;
    await page.goto(pathToFileURL(path.join(SITE, target)).href, { waitUntil: "load" });
    const t0 = Date.now();
    await page.keyboard.press("/");
    await page.waitForFunction(() => {
      const n = document.querySelector(".search-note");
      return n && n.textContent && !!window.VelkinSearch;
    });
    const firstOpen = Date.now() - t0;
    const perKey = [];
    const list = queries();
    for (const q of list) {
      await page.evaluate(() => performance.clearMeasures("velkin-search"));
      await page.locator(".search-dialog input").fill("");
      await page.keyboard.type(q, { delay: DELAY });
      await page.waitForFunction((q) => document.querySelector(".search-results").getAttribute("data-query") === q, q);
      const ms = await page.evaluate(() => performance.getEntriesByName("velkin-search").map((e) => e.duration));
      perKey.push(...ms);
    }
    const bytes = fs.statSync(path.join(SITE, "assets", "search-index.js")).size;
    console.log(`страниц: ${INDEX.length}, указатель: ${(bytes / 1048576).toFixed(2)} МБ`);
    console.log(`первое открытие поиска (загрузка указателя и скрипта, построение): ${firstOpen} мс`);
    console.log(`запросов: ${list.length}, нажатий с поиском: ${perKey.length}`);
    console.log(`на нажатие: медиана ${pct(perKey, 0.5).toFixed(1)} мс, 95-й процентиль ${pct(perKey, 0.95).toFixed(1)} мс, ` +
      `наибольшее ${Math.max(...perKey).toFixed(1)} мс`);
  } finally {
    await run.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
