// The editor's front end on a large document, in Chromium against the real
// program: a make_corpus.py project of PAGES pages (20,000 by default) is
// opened in a fresh tab, and the figures are
//   - tree usable: from the start of the navigation until the tree's rows
//     are on screen and the browser is free to take the writer's input
//     (the first idle frame after them);
//   - page editable: until the open page's editor takes keys;
//   - the longest task in that time (Long Tasks API);
//   - a key typed in the tree's filter, from the key to the frame that
//     shows its hits (asked of the server above 2,000 pages), and an arrow
//     key in the tree, from the key to the next painted frame;
//   - the rows in the page's DOM, and the tab's JS heap.
// Each figure is the median of ROUNDS fresh tabs.
//   node bench/editor_front_large.js <velkin binary> <built static folder> [PAGES]
// Run by bench/editor_front.sh large [PAGES].
"use strict";

const fs = require("fs");
const net = require("net");
const os = require("os");
const path = require("path");
const { spawn, execFileSync } = require("child_process");

const root = path.resolve(__dirname, "..");
const { chromium } = require(path.join(root, "frontend/node_modules/playwright-core"));

const ROUNDS = 5;
const [binary, , pagesArg] = process.argv.slice(2);
const PAGES = Number(pagesArg || 20000);
if (!binary) {
  console.error("usage: node bench/editor_front_large.js <velkin> <static folder> [PAGES]");
  process.exit(2);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, "127.0.0.1", () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

async function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "velkin-front-large-"));
  const home = path.join(work, "home");
  fs.mkdirSync(home);
  execFileSync("python3", [path.join(root, "bench/make_corpus.py"), "--pages", String(PAGES), "--out", path.join(work, "c")]);
  const project = path.join(work, "c", "velkin");
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const env = { ...process.env, HOME: home, VELKIN_PORT: String(port) };
  delete env.DISPLAY;
  const server = spawn(path.resolve(binary), [project], { cwd: work, env, stdio: "ignore" });
  let browser;
  try {
    for (let i = 0; i < 100; i++) {
      try { if ((await fetch(`${base}/api/status`)).ok) break; } catch { /* starting */ }
      await new Promise((r) => setTimeout(r, 100));
    }
    const app = await (await fetch(`${base}/api/app`)).json();
    const doc = app.project.documents[0].id;
    await fetch(`${base}/api/document/open`, { method: "POST", headers: { Origin: base, "Content-Type": "application/json" }, body: JSON.stringify({ id: doc }) });
    // The server reads every page once, as it would for the writer's first window.
    await fetch(`${base}/api/tree?_project=${encodeURIComponent(project)}&_document=${doc}`);

    browser = await chromium.launch({ executablePath: process.env.VELKIN_CHROMIUM || "/usr/bin/chromium", args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking"] });
    const figures = { usable: [], editable: [], longest: [], filterKey: [], arrowKey: [], rows: [], heap: [] };
    for (let round = 0; round < ROUNDS; round++) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
      const page = await context.newPage();
      await page.addInitScript(() => {
        window.__long = [];
        new PerformanceObserver((l) => { for (const e of l.getEntries()) window.__long.push(e.duration); }).observe({ type: "longtask", buffered: true });
        window.__usable = 0;
        window.__editable = 0;
        const look = () => {
          if (!window.__usable && document.querySelector(".tree .pg-link, .tree .sec-link")) {
            // The rows are there; the tree is usable once the browser is
            // free again: the next task after this frame.
            const at = performance.now();
            setTimeout(() => { window.__usable = Math.max(at, performance.now()); }, 0);
          }
          if (!window.__editable && document.querySelector(".vk-page[contenteditable=true]")) window.__editable = performance.now();
          if (!window.__usable || !window.__editable) requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
      });
      await page.goto(base + "/");
      await page.waitForFunction(() => window.__usable && window.__editable, null, { timeout: 60000 });
      await page.waitForTimeout(500);
      const got = await page.evaluate(() => ({
        usable: window.__usable, editable: window.__editable, longest: Math.max(0, ...window.__long),
        rows: document.querySelectorAll(".tree li").length,
        heap: performance.memory ? performance.memory.usedJSHeapSize : 0,
      }));
      figures.usable.push(got.usable);
      figures.editable.push(got.editable);
      figures.longest.push(got.longest);
      figures.rows.push(got.rows);
      figures.heap.push(got.heap / 1048576);
      // Keys: from the key to the frame painted after it.
      const keyToPaint = async (key) => page.evaluate(() => new Promise((resolve) => {
        const start = performance.now();
        window.__keyStart = start;
        resolve(start);
      })).then(async () => {
        if (key.length === 1) await page.keyboard.type(key); else await page.keyboard.press(key);
        return page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - window.__keyStart), 0))));
      });
      // A large document's filter asks the server: from the key to the
      // frame that shows its hits (the status no longer says it searches).
      const keyToHits = async (key) => {
        await page.evaluate(() => { window.__keyStart = performance.now(); });
        await page.keyboard.type(key);
        return page.evaluate(() => new Promise((resolve) => {
          const look = () => {
            const busy = document.querySelector(".tree-status")?.textContent === "Ищу…";
            if (!busy && performance.now() - window.__keyStart > 5) resolve(performance.now() - window.__keyStart);
            else requestAnimationFrame(look);
          };
          requestAnimationFrame(look);
        }));
      };
      await page.locator(".tree-tools .filter").click();
      const filterTimes = [];
      for (const k of ["в", "о", "с", "с", "т"]) filterTimes.push(await keyToHits(k));
      figures.filterKey.push(median(filterTimes));
      await page.keyboard.press("ArrowDown");
      const arrowTimes = [];
      for (let i = 0; i < 10; i++) arrowTimes.push(await keyToPaint("ArrowDown"));
      figures.arrowKey.push(median(arrowTimes));
      await context.close();
    }
    const f = (xs, unit = "ms") => `median ${median(xs).toFixed(0)} ${unit} (${xs.map((x) => x.toFixed(0)).join(", ")})`;
    console.log(`  ${PAGES} pages, ${ROUNDS} fresh tabs`);
    console.log(`  tree usable:              ${f(figures.usable)} (budget 500 ms)`);
    console.log(`  page editable:            ${f(figures.editable)} (budget 800 ms)`);
    console.log(`  longest task until then:  ${f(figures.longest)} (budget 100 ms; the browser reports tasks over 50 ms, 0: none)`);
    console.log(`  filter key to its hits:   ${f(figures.filterKey)}`);
    console.log(`  arrow key in the tree:    ${f(figures.arrowKey)}`);
    console.log(`  tree rows in the DOM:     ${f(figures.rows, "")}`);
    console.log(`  JS heap:                  ${f(figures.heap, "MB")}`);
  } finally {
    await browser?.close();
    server.kill("SIGKILL");
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
