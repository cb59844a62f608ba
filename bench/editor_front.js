// The editor's front end measured in Chromium with performance marks, against
// the real program: the size of the built front end (JS + CSS, minified), and
// on a 1000-block page made of make_corpus.py text: opening it ready to type,
// key-to-paint latency while typing (beside a bare contenteditable element
// holding the same page), the autosave round trip (blocks out of the
// editor, sent, answered), the live preview following the typing (and
// typing with it open); and find and replace across 1000 pages.
//   node bench/editor_front.js <velkin binary> <built static folder>
// Prints median and p95 of each figure. Run by bench/editor_front.sh.
"use strict";

const fs = require("fs");
const net = require("net");
const os = require("os");
const path = require("path");
const { spawn, execFileSync } = require("child_process");

const root = path.resolve(__dirname, "..");
const { chromium } = require(path.join(root, "frontend/node_modules/playwright-core"));

const BLOCKS = 1000;
const OPENS = 7;
const KEYS = 80;
const SAVES = 25;

const [binary, staticDir] = process.argv.slice(2).map((a) => a && path.resolve(a));
if (!binary || !staticDir) {
  console.error("usage: node bench/editor_front.js <velkin> <static folder>");
  process.exit(2);
}

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};
const fmt = (xs) => `median ${quantile(xs, 0.5).toFixed(1)} ms, p95 ${quantile(xs, 0.95).toFixed(1)} ms (n=${xs.length})`;

// The first screen is what editor.html itself names (the entry script and
// its styles); every other chunk loads on first use, or (the page editor)
// beside the first requests.
function bundleSize() {
  const assets = path.join(staticDir, "assets");
  const html = fs.readFileSync(path.join(staticDir, "editor.html"), "utf8");
  const first = new Set([...html.matchAll(/(?:src|href)="[^"]*\/(assets\/[^"]+)"/g)].map((m) => m[1].slice(7)));
  let js = 0, css = 0, firstScreen = 0;
  for (const f of fs.readdirSync(assets)) {
    const n = fs.statSync(path.join(assets, f)).size;
    if (f.endsWith(".js")) js += n; else if (f.endsWith(".css")) css += n; else continue;
    if (first.has(f)) firstScreen += n;
  }
  return { js, css, firstScreen };
}

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, "127.0.0.1", () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

async function main() {
  const { js, css, firstScreen } = bundleSize();
  console.log(`  front end: JS ${(js / 1024).toFixed(1)} KB + CSS ${(css / 1024).toFixed(1)} KB = ${((js + css) / 1024).toFixed(1)} KB minified in all`);
  console.log(`    of which the first screen (editor.html's script and styles): ${(firstScreen / 1024).toFixed(1)} KB (budget 250 KB)`);

  const work = fs.mkdtempSync(path.join(os.tmpdir(), "velkin-front-bench-"));
  const home = path.join(work, "home");
  fs.mkdirSync(home);
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const env = { ...process.env, HOME: home, VELKIN_PORT: String(port) };
  delete env.DISPLAY;
  const server = spawn(binary, [], { cwd: work, env, stdio: "ignore" });
  const post = async (route, body) => {
    const r = await fetch(base + route, { method: "POST", headers: { Origin: base, "Content-Type": "application/json" }, body: JSON.stringify(body) });
    const j = await r.json();
    if (!r.ok) throw new Error(`${route}: ${j.error}`);
    return j;
  };
  let browser;
  try {
    for (let i = 0; i < 100; i++) {
      try { if ((await fetch(`${base}/api/status`)).ok) break; } catch { /* starting */ }
      await new Promise((r) => setTimeout(r, 100));
    }
    // A project with one small page and one page of 1000 blocks of corpus text.
    await post("/api/project/create", { product: "Замер", path: path.join(work, "project") });
    const app = await (await fetch(`${base}/api/app`)).json();
    const doc = app.project.documents[0].id;
    await post("/api/document/open", { id: doc });
    const corpus = path.join(work, "corpus");
    execFileSync("python3", [path.join(root, "bench/make_corpus.py"), "--pages", "120", "--out", corpus]);
    const pages = [];
    (function walk(d) {
      for (const e of fs.readdirSync(d, { withFileTypes: true }).sort((a, b) => a.name.localeCompare(b.name))) {
        const p = path.join(d, e.name);
        if (e.isDirectory()) walk(p); else if (e.name.endsWith(".md") && !e.name.startsWith("_")) pages.push(p);
      }
    })(corpus);
    let body = "";
    for (const p of pages) body += fs.readFileSync(p, "utf8").replace(/^---\n[\s\S]*?\n---\n/, "") + "\n";
    await post("/api/page/create", { section: "start", title: "Большая страница", slug: "big" });
    await post("/api/page/save", { section: "start", slug: "big", markdown: `---\ntitle: Большая страница\nsummary: \n---\n\n${body}` });
    const big = await (await fetch(`${base}/api/page?section=start&slug=big&_document=${doc}`)).json();
    if (big.blocks.length < BLOCKS) throw new Error(`корпус дал только ${big.blocks.length} блоков`);
    await post("/api/page/save", { section: "start", slug: "big", rev: big.rev, blocks: big.blocks.slice(0, BLOCKS), meta: big.meta });

    browser = await chromium.launch({ executablePath: process.env.VELKIN_CHROMIUM || "/usr/bin/chromium", args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking"] });
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    await page.goto(base + "/");
    await page.locator('[data-page="start/about"] .pg-link').waitFor();

    // Opening: alternate with the small page so that each open is a real one.
    for (let i = 0; i < OPENS; i++) {
      await page.locator('[data-page="start/about"] .pg-link').click();
      await page.locator(".vk-page").waitFor();
      await page.locator('[data-page="start/big"] .pg-link').click();
      await page.waitForFunction((n) => performance.getEntriesByName("velkin-open").length >= n, 2 * (i + 1));
    }
    const opens = await page.evaluate(() => performance.getEntriesByName("velkin-open").filter((_, i) => i % 2 === 1).map((e) => e.duration));
    console.log(`  opening a ${BLOCKS}-block page ready to type: ${fmt(opens)} (budget 300 ms)`);

    // Typing: every key is timed twice, by the browser and by marks.
    // - Key to paint: Event Timing's duration, from the key event to the
    //   next frame painted after its handlers (the browser's own figure, in
    //   8 ms steps; keys under 16 ms are not reported and count as "< 16").
    //   Waiting for a frame of our own (requestAnimationFrame) would add up
    //   to a whole frame that the writer never sees.
    // - The key's work: from the first keydown listener to the end of the
    //   DOM update and the editor's reaction to it, style and layout forced.
    // The same page in a bare contenteditable element, typed the same way in
    // the same run, is the floor that any editor in this browser stands on.
    await page.evaluate(() => {
      window.__keys = [];
      window.__events = [];
      let cur = null;
      new PerformanceObserver((list) => {
        for (const e of list.getEntries())
          if (/^(keydown|keypress|beforeinput|input)$/.test(e.name)) window.__events.push({ start: e.startTime, duration: e.duration });
      }).observe({ type: "event", durationThreshold: 16 });
      window.addEventListener("keydown", (e) => {
        cur = { at: e.timeStamp, start: performance.now(), end: 0 };
        window.__keys.push(cur);
      }, true);
      window.addEventListener("input", () => {
        const k = cur;
        queueMicrotask(() => {
          document.body.getBoundingClientRect();
          if (k) k.end = performance.now();
        });
      });
    });
    const typeKeys = async (target) => {
      await target.click();
      await page.keyboard.press("End");
      await page.waitForTimeout(300);
      await page.evaluate(() => { window.__keys.length = 0; window.__events.length = 0; });
      for (let i = 0; i < KEYS; i++) await page.keyboard.press("KeyX").then(() => page.waitForTimeout(25));
      await page.waitForTimeout(300);
      const { keys, events } = await page.evaluate(() => ({ keys: window.__keys, events: window.__events }));
      const paint = keys.map(() => 0);
      for (const e of events) {
        let k = -1;
        keys.forEach((key, i) => { if (key.at <= e.start + 0.5) k = i; });
        if (k >= 0) paint[k] = Math.max(paint[k], e.duration);
      }
      return { paint, work: keys.filter((k) => k.end).map((k) => k.end - k.start), wait: keys.map((k) => k.start - k.at) };
    };
    const paintFmt = (xs) => {
      const v = (q) => (quantile(xs, q) < 16 ? "< 16" : quantile(xs, q).toFixed(0));
      return `p50 ${v(0.5)} ms, p95 ${v(0.95)} ms (n=${xs.length}, ${xs.filter((x) => x >= 16).length} keys at 16 ms or more)`;
    };
    const mine = await typeKeys(page.locator(".vk-page p").nth(400));
    const live = await previewBench(page, typeKeys);
    // Autosave: one edit, then the save it causes, each time.
    await page.locator(".save-state .label", { hasText: /^Сохранено$/ }).waitFor({ timeout: 20000 });
    const before = await page.evaluate(() => performance.getEntriesByName("velkin-save").length);
    for (let i = 0; i < SAVES; i++) {
      await page.keyboard.press("KeyZ");
      await page.waitForFunction((n) => performance.getEntriesByName("velkin-save").length >= n, before + i + 1, { timeout: 20000 });
    }
    const saves = await page.evaluate((n) => performance.getEntriesByName("velkin-save").slice(n).map((e) => e.duration), before);
    const blocksPart = await page.evaluate((n) => performance.getEntriesByName("velkin-save-blocks").slice(n).map((e) => e.duration), before);
    const size = await page.evaluate(async () => {
      const r = await fetch(location.origin + "/api/page?section=start&slug=big");
      return (await r.text()).length;
    });
    console.log(`  autosave round trip of that page (${(size / 1024).toFixed(0)} KB of JSON): ${fmt(saves)} (budget 50 ms)`);
    console.log(`    of which the blocks out of the editor as JSON text: ${fmt(blocksPart)}`);
    // The floor: the same page as a bare contenteditable element.
    await page.evaluate(() => {
      const ed = document.querySelector(".vk-editor");
      const peer = document.createElement("div");
      peer.className = "vk-editor";
      const inner = document.createElement("div");
      inner.className = "vk-page";
      inner.id = "bench-peer";
      inner.contentEditable = "true";
      inner.innerHTML = ed.querySelector(".vk-page").innerHTML;
      peer.append(inner);
      ed.style.display = "none";
      ed.after(peer);
    });
    const peer = await typeKeys(page.locator("#bench-peer p").nth(400));
    console.log(`  typing, key to paint: ${paintFmt(mine.paint)} (budget p95 16 ms)`);
    console.log(`    bare contenteditable, same page, same run: ${paintFmt(peer.paint)}`);
    console.log(`    the key's own work (handlers, DOM, editor, style and layout): ${fmt(mine.work)}; bare contenteditable: ${fmt(peer.work)}`);
    console.log(`    waiting before the key was handled (busy browser): ${fmt(mine.wait)}; bare contenteditable: ${fmt(peer.wait)}`);
    console.log(`  live preview of that page, last key to the preview shown: ${fmt(live.shown)} (budget median 300 ms)`);
    console.log(`    of which the server's answer (blocks sent, page rendered): ${fmt(live.parts.answer)}; the frame putting the changed blocks in place: ${fmt(live.parts.load)}`);
    console.log(`    typing with the preview open, key to paint: ${paintFmt(live.typing.paint)}; the key's own work: ${fmt(live.typing.work)}`);
    await replaceBench(base, post, path.join(work, "project"), doc, pages);
    // The same save without the browser: the server's share of the round trip.
    const saveBody = JSON.stringify({ section: "start", slug: "big", blocks: big.blocks.slice(0, BLOCKS), meta: big.meta });
    const direct = [];
    for (let i = 0; i < 10; i++) {
      const t = performance.now();
      await post("/api/page/save", JSON.parse(saveBody));
      direct.push(performance.now() - t);
    }
    console.log(`    the server alone (same page from node): ${fmt(direct)}`);
  } finally {
    await browser?.close();
    server.kill("SIGKILL");
    fs.rmSync(work, { recursive: true, force: true });
  }
}

// The preview panel open beside the 1000-block page: a burst of keys, then
// the time from the last key until the preview shows the page with them;
// and typing with the preview open, timed as above.
async function previewBench(page, typeKeys) {
  await page.getByRole("button", { name: "Предпросмотр страницы" }).click();
  await page.frameLocator("iframe.live-preview").locator("article.doc").waitFor({ timeout: 20000 });
  await page.evaluate(() => {
    window.addEventListener("keydown", () => { window.__lastKey = performance.now(); }, true);
  });
  const shown = [];
  for (let round = 0; round < 15; round++) {
    await page.locator(".vk-page p").nth(300 + round).click();
    await page.keyboard.press("End");
    await page.waitForTimeout(400);
    const before = await page.evaluate(() => performance.getEntriesByName("velkin-preview-shown").length);
    const word = ` проба${round}q`;
    for (const ch of word) { await page.keyboard.type(ch); await page.waitForTimeout(25); }
    await page.waitForFunction((n) => performance.getEntriesByName("velkin-preview-shown").length > n, before, { timeout: 10000 });
    await page.frameLocator("iframe.live-preview").locator("article.doc", { hasText: word.trim() }).waitFor({ timeout: 10000 });
    shown.push(await page.evaluate((n) => performance.getEntriesByName("velkin-preview-shown")[n].startTime - window.__lastKey, before));
  }
  const parts = await page.evaluate(() => ({
    answer: performance.getEntriesByName("velkin-preview-answer").slice(-15).map((e) => e.duration),
    load: performance.getEntriesByName("velkin-preview-patch").slice(-15).map((e) => e.duration),
  }));
  const typing = await typeKeys(page.locator(".vk-page p").nth(450));
  await page.getByRole("button", { name: "Закрыть панель" }).click();
  await page.locator(".vk-page p").nth(450).click();
  await page.keyboard.press("End");
  return { shown, typing, parts };
}

// Find and replace across a document of 1000 pages of corpus text, from
// node: the list of hits, and the replacement of every hit in every page
// holding it (each page's old text into its history).
async function replaceBench(base, post, projectDir, doc, corpusPages) {
  const folder = path.join(projectDir, "documents", doc, "content", "many");
  fs.mkdirSync(folder, { recursive: true });
  for (let i = 0; i < 1000; i++) {
    const text = fs.readFileSync(corpusPages[i % corpusPages.length], "utf8");
    fs.writeFileSync(path.join(folder, `p${String(i).padStart(4, "0")}.md`), text);
  }
  const sections = path.join(projectDir, "documents", doc, "content", "sections.json");
  const list = JSON.parse(fs.readFileSync(sections, "utf8"));
  list.push({ id: "many", title: "Много", icon: "book", blurb: "" });
  fs.writeFileSync(sections, JSON.stringify(list));
  const find = async (q) => {
    const t = performance.now();
    const r = await (await fetch(`${base}/api/replace/find?q=${encodeURIComponent(q)}&_project=${encodeURIComponent(projectDir)}&_document=${doc}`)).json();
    return { ms: performance.now() - t, r };
  };
  const finds = [], replaces = [];
  let words = ["сервер", "узел-замены"], pagesHit = 0, hits = 0;
  for (let i = 0; i < 6; i++) {
    const f = await find(words[0]);
    finds.push(f.ms);
    pagesHit = Math.max(pagesHit, f.r.pages.length);
    hits = Math.max(hits, f.r.total);
    const t = performance.now();
    await post("/api/replace", { _project: projectDir, _document: doc, q: words[0], with: words[1], pages: f.r.pages.map((p) => ({ section: p.section, slug: p.slug, rev: p.rev })) });
    replaces.push(performance.now() - t);
    words = [words[1], words[0]];
  }
  // A word of a few dozen pages, as a renamed product or menu item is.
  const few = [];
  for (let i = 0; i < 6; i++) {
    const f = await find(words[0]);
    const t = performance.now();
    await post("/api/replace", { _project: projectDir, _document: doc, q: words[0], with: words[1], pages: f.r.pages.slice(0, 40).map((p) => ({ section: p.section, slug: p.slug, rev: p.rev })) });
    few.push(performance.now() - t);
    await post("/api/replace", { _project: projectDir, _document: doc, q: words[1], with: words[0], pages: (await find(words[1])).r.pages.map((p) => ({ section: p.section, slug: p.slug, rev: p.rev })) });
  }
  console.log(`  find and replace across 1000 pages (${hits} hits in ${pagesHit} pages):`);
  console.log(`    listing the hits: ${fmt(finds)}; replacing every hit, history kept: ${fmt(replaces)} (budget 500 ms)`);
  console.log(`    replacing in 40 of those pages: ${fmt(few)}`);
}

main().catch((e) => { console.error(e); process.exit(1); });
