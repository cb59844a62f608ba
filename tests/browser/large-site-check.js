// Checks the navigation of a large manual's site (pages that carry their own
// section and read the rest of the tree from the document's shared file) in
// Chromium, from disk and over HTTP: on every page the tree completes itself,
// links every page of the site, marks the current page, keeps only its
// section open, and nothing reaches the console; with script switched off
// every page still links to the home page and to every section.
//
//   node large-site-check.js <site-folder> [--artifacts folder]
"use strict";

const fs = require("fs");
const http = require("http");
const path = require("path");
const { pathToFileURL } = require("url");
const { launch, option, siteIndex } = require("./lib");

const argv = process.argv.slice(2);
const ARTIFACTS = path.resolve(option(argv, "--artifacts", path.join(process.cwd(), "browser-artifacts")));
if (!argv[0]) {
  console.error("использование: node large-site-check.js <папка сайта> [--artifacts папка]");
  process.exit(2);
}
const SITE = path.resolve(argv[0]);

const INDEX = siteIndex(SITE);
const SECTIONS = [...new Set(INDEX.map((p) => p.u.split("/")[0]))];
const FIRST = SECTIONS.map((s) => INDEX.find((p) => p.u.startsWith(s + "/")).u);

const results = [];
const consoleErrors = [];
function expect(cond, message) { if (!cond) throw new Error(message); }

async function check(context, name, fn) {
  const page = await context.newPage();
  page.on("console", (m) => { if (m.type() === "error") consoleErrors.push(`${page.url()}: ${m.text()}`); });
  page.on("pageerror", (e) => consoleErrors.push(`${page.url()}: ${e.message}`));
  try {
    await fn(page);
    results.push({ name, ok: true });
    console.log(`  ok   ${name}`);
  } catch (e) {
    results.push({ name, ok: false });
    console.log(`  FAIL ${name}: ${e.message}`);
    await page.screenshot({ path: path.join(ARTIFACTS, `fail-${results.length}.png`), fullPage: true }).catch(() => {});
  } finally {
    await page.close().catch(() => {});
  }
}

// A page's tree once the shared file has completed it: what is open at first,
// then every section opened as a reader opens it, with its links.
async function tree(page, base, rel) {
  await page.goto(base + rel, { waitUntil: "load" });
  await page.waitForFunction(() => [...document.querySelectorAll(".nav-section summary")].every((s) => s.querySelector("svg")),
    null, { timeout: 10000 });
  const openAtFirst = await page.$$eval(".nav-section", (ds) => ds.map((d) => d.open));
  const summaries = page.locator(".nav-section summary");
  const n = await summaries.count();
  for (let i = 0; i < n; i++) {
    if (!(await summaries.nth(i).evaluate((s) => s.parentNode.open))) await summaries.nth(i).click();
  }
  await page.waitForFunction(() => !document.querySelector(".nav [data-nav]"), null, { timeout: 10000 });
  const got = await page.evaluate(() => ({
    links: [...document.querySelectorAll(".nav a")].map((a) => a.href),
    active: [...document.querySelectorAll(".nav a.active[aria-current=page]")].map((a) => a.href),
  }));
  return { openAtFirst, ...got };
}

async function everyPage(context, base, label, pages) {
  const all = INDEX.map((p) => new URL(p.u, base).href).sort();
  await check(context, `${label}: на каждой странице навигация ведёт на все страницы и отмечает текущую`, async (page) => {
    for (const p of pages) {
      const t = await tree(page, base, p.u);
      const own = SECTIONS.indexOf(p.u.split("/")[0]);
      expect(JSON.stringify(t.openAtFirst) === JSON.stringify(SECTIONS.map((_, i) => i === own)),
        `${p.u}: раскрыты разделы ${JSON.stringify(t.openAtFirst)}`);
      const links = [...new Set(t.links)].sort();
      expect(JSON.stringify(links) === JSON.stringify(all),
        `${p.u}: в навигации ${links.length} страниц из ${all.length}`);
      expect(t.links.length === all.length, `${p.u}: в навигации повторяются ссылки`);
      expect(t.active.length === 1 && t.active[0] === new URL(p.u, base).href, `${p.u}: отмечены ${JSON.stringify(t.active)}`);
    }
  });
  await check(context, `${label}: ссылка из раздела, пришедшего из общего файла, открывает страницу`, async (page) => {
    const target = INDEX[INDEX.length - 1];
    await page.goto(base + INDEX[0].u, { waitUntil: "load" });
    const section = page.locator(".nav-section").last();
    await section.locator("summary").click();
    const link = section.locator(`a[href="../${target.u}"]`);
    await link.waitFor({ state: "visible" });
    await Promise.all([page.waitForNavigation(), link.click()]);
    expect(page.url() === new URL(target.u, base).href, `открылась ${page.url()}`);
    expect((await page.locator(".doc h1").textContent()).trim() === target.t, "открылась не та страница");
    const inSight = await page.waitForFunction(() => {
      const a = document.querySelector(".nav a.active");
      if (!a) return false;
      const r = a.getBoundingClientRect(), s = a.closest(".sidebar").getBoundingClientRect();
      return r.height > 0 && r.top >= s.top && r.bottom <= s.bottom;
    }, null, { timeout: 5000 }).then(() => true, () => false);
    expect(inSight, "текущая страница не видна в навигации");
  });
}

// A static server of the site folder on a free loopback port.
function serve() {
  const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".css": "text/css",
    ".svg": "image/svg+xml", ".webp": "image/webp", ".png": "image/png" };
  const server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, "http://x").pathname).replace(/^\/+/, "");
    const file = path.join(SITE, rel);
    if (!file.startsWith(SITE + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream",
      "Content-Security-Policy": "script-src 'self'" });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok(server)));
}

async function main() {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  expect(SECTIONS.length >= 2, "в сайте меньше двух разделов");
  expect(fs.readdirSync(path.join(SITE, "assets")).some((f) => /^nav-[0-9a-f]{16}\.js$/.test(f)),
    "в сайте нет общего файла навигации: порог не понижен?");
  const server = await serve();
  const httpBase = `http://127.0.0.1:${server.address().port}/`;
  const fileBase = pathToFileURL(SITE).href.replace(/\/?$/, "/");
  const run = await launch();
  try {
    await everyPage(run.context, fileBase, "с диска", INDEX);
    await everyPage(run.context, httpBase, "по HTTP", INDEX.filter((_, i) => i % 4 === 0));
  } finally {
    await run.close();
  }
  const plain = await launch({ javaScriptEnabled: false });
  try {
    await check(plain.context, "без сценария каждая страница ведёт на главную и во все разделы", async (page) => {
      for (const p of INDEX) {
        await page.goto(fileBase + p.u, { waitUntil: "load" });
        const hrefs = await page.$$eval("a[href]", (as) => as.map((a) => a.href));
        expect(hrefs.includes(fileBase + "index.html"), `${p.u}: нет ссылки на главную`);
        for (const f of FIRST) expect(hrefs.includes(fileBase + f), `${p.u}: нет ссылки на раздел ${f}`);
        const own = await page.$$eval(".nav-section[open] a", (as) => as.map((a) => a.href));
        expect(own.includes(fileBase + p.u), `${p.u}: в своём разделе нет самой страницы`);
        expect(await page.locator(".nav a.active").count() === 1, `${p.u}: текущая страница не отмечена`);
      }
    });
  } finally {
    await plain.close();
    server.close();
  }
  if (consoleErrors.length) console.log("  FAIL ошибки в консоли:\n    " + consoleErrors.join("\n    "));
  const failed = results.filter((r) => !r.ok).length + (consoleErrors.length ? 1 : 0);
  console.log(`  проверок: ${results.length}, не прошло: ${failed}`);
  process.exit(failed ? 1 : 0);
}

main().catch((e) => { console.error(e); process.exit(1); });
