#!/usr/bin/env node
// Page editor speed in Chromium: opening a 1000-block page until it is ready
// to type, and key-to-paint latency while typing in the middle of it.
//
//   node bench/editor_page.mjs [--velkin build/bin/velkin] [--runs 7] [--keys 200]
//
// The page is documentation text from bench/make_corpus.py, read into blocks
// by the program itself (GET /api/page on a temporary project), so the
// editor gets exactly what it gets in use. The editor alone is built with
// Vite from frontend/ and served on 127.0.0.1; Debian's chromium runs it
// headless through playwright-core. Figures: median and worst opening time,
// p50/p95/max key-to-paint time over the typed keys (the browser's Event
// Timing) and the key's own work, each beside a bare contenteditable peer.
import { spawn, execFileSync } from "node:child_process";
import { cpSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync, mkdirSync } from "node:fs";
import { createServer as netServer } from "node:net";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "..");
const front = join(repo, "frontend");
const arg = (name, dflt) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : dflt;
};
const velkin = resolve(arg("velkin", join(repo, "build/bin/velkin")));
const RUNS = Number(arg("runs", "7"));
const KEYS = Number(arg("keys", "200"));
const BLOCKS = 1000;

const { build } = await import(pathToFileURL(join(front, "node_modules/vite/dist/node/index.js")).href);
const { chromium } = await import(pathToFileURL(join(front, "node_modules/playwright-core/index.mjs")).href);

function freePort() {
  return new Promise((ok, fail) => {
    const s = netServer();
    s.once("error", fail);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

const tmp = mkdtempSync(join(tmpdir(), "velkin-editor-bench-"));
try {
  // 1. A 1000-block page from corpus text, read by the program.
  const corpus = join(tmp, "corpus");
  execFileSync("python3", [join(repo, "bench/make_corpus.py"), "--pages", "120", "--seed", "1", "--out", corpus]);
  const bodies = readFileSync(join(corpus, "concat/bodies.md"), "utf8");
  const project = join(tmp, "project");
  cpSync(join(repo, "examples/planer"), project, { recursive: true });
  const docId = readdirSync(join(project, "documents"))[0];
  const content = join(project, "documents", docId, "content");
  const sections = JSON.parse(readFileSync(join(content, "sections.json"), "utf8"));
  sections.push({ id: "bench", title: "bench", icon: "", blurb: "" });
  writeFileSync(join(content, "sections.json"), JSON.stringify(sections));
  mkdirSync(join(content, "bench"));
  writeFileSync(join(content, "bench/big.md"), `---\ntitle: Большая страница\n---\n\n${bodies}`);
  const port = await freePort();
  const home = join(tmp, "home");
  mkdirSync(home);
  const server = spawn(velkin, [project], {
    env: { ...process.env, HOME: home, VELKIN_PORT: String(port), DISPLAY: "", WAYLAND_DISPLAY: "" },
    stdio: "ignore",
  });
  let blocks;
  try {
    const url = `http://127.0.0.1:${port}/api/page?_project=${encodeURIComponent(project)}&_document=${docId}&section=bench&slug=big`;
    for (let i = 0; ; i++) {
      try {
        const res = await fetch(url);
        blocks = (await res.json()).blocks;
        if (!res.ok) throw new Error(JSON.stringify(blocks));
        break;
      } catch (e) {
        if (i > 100) throw e;
        await new Promise((r) => setTimeout(r, 100));
      }
    }
  } finally {
    server.kill("SIGTERM");
  }
  if (blocks.length < BLOCKS) throw new Error(`only ${blocks.length} blocks in the corpus text`);
  blocks = blocks.slice(0, BLOCKS);
  const kinds = {};
  for (const b of blocks) kinds[b.type] = (kinds[b.type] ?? 0) + 1;

  // 2. The editor alone, built as the front end is built.
  const out = join(tmp, "dist");
  await build({ root: join(here, "editor_page"), base: "./", logLevel: "error", build: { outDir: out, emptyOutDir: true } });
  writeFileSync(join(out, "blocks.json"), JSON.stringify(blocks));
  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".json": "application/json" };
  const http = createServer((req, res) => {
    const path = join(out, decodeURIComponent(new URL(req.url, "http://x").pathname));
    try {
      const body = readFileSync(path.endsWith("/") ? join(path, "index.html") : path);
      res.writeHead(200, { "content-type": types[extname(path) || ".html"] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  const webPort = await freePort();
  await new Promise((r) => http.listen(webPort, "127.0.0.1", r));

  // 3. Chromium: open the page RUNS times, then type KEYS characters.
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    await page.goto(`http://127.0.0.1:${webPort}/`);
    await page.waitForFunction(() => typeof window.benchOpen === "function");
    await page.evaluate(() => window.benchOpen()); // warm-up: code compiled, fonts loaded
    if (process.env.BENCH_PROFILE) {
      // Where the time of one opening goes, by function (self time).
      const cdp = await page.context().newCDPSession(page);
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
      await cdp.send("Profiler.start");
      await page.evaluate(() => window.benchOpen());
      const { profile } = await cdp.send("Profiler.stop");
      const self = new Map();
      const dt = profile.timeDeltas;
      const byId = new Map(profile.nodes.map((n) => [n.id, n]));
      profile.samples.forEach((id, i) => {
        const n = byId.get(id);
        const k = `${n.callFrame.functionName || "(anon)"} ${n.callFrame.url.split("/").pop()}:${n.callFrame.lineNumber}`;
        self.set(k, (self.get(k) ?? 0) + (dt[i] ?? 0) / 1000);
      });
      console.log([...self].sort((a, b) => b[1] - a[1]).slice(0, 25).map(([k, v]) => `${v.toFixed(1)} ms ${k}`).join("\n"));
    }
    const q = (arr, p) => arr[Math.min(arr.length - 1, Math.floor(p * arr.length))];
    const f = (x) => x.toFixed(1);
    // Alternating editor and peer runs share whatever else the machine does.
    const opens = [];
    const built = [];
    const peerOpens = [];
    const full = [];
    for (let i = 0; i < RUNS; i++) {
      opens.push(await page.evaluate(() => window.benchOpen()));
      built.push(await page.evaluate(() => window.benchBuilt()));
      full.push(await page.evaluate(() => window.benchFull()));
      peerOpens.push(await page.evaluate(() => window.benchPeerOpen()));
    }
    const typing = async (open) => {
      await page.evaluate(open);
      await page.evaluate((b) => window.benchStartTyping(b), Math.floor(BLOCKS / 2));
      // Latin letters: playwright sends them as real key presses (keydown,
      // keypress, input), while letters off the US layout come as bare text
      // insertion without a key event to time from.
      const text = "proverka zaderzhki vvoda na bolshoy stranitse ";
      for (let i = 0; i < KEYS; i++) {
        await page.keyboard.type(text[i % text.length]);
        await page.waitForTimeout(25);
      }
      await page.waitForTimeout(300);
      const { paint, work } = await page.evaluate(() => window.benchLatencies());
      return { paint: paint.sort((a, b) => a - b), work: work.sort((a, b) => a - b) };
    };
    const peerLat = await typing(() => window.benchPeerOpen());
    const lat = await typing(() => window.benchOpen());
    const saves = [];
    for (let i = 0; i < RUNS; i++) saves.push(await page.evaluate(() => window.benchSave()));
    for (const arr of [opens, built, peerOpens, saves, full]) arr.sort((a, b) => a - b);
    const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : "—");
    console.log(`page: ${blocks.length} blocks (${Object.entries(kinds).map(([k, v]) => `${k} ${v}`).join(", ")})`);
    console.log(`open until ready to type: median ${f(q(opens, 0.5))} ms, worst ${f(opens[opens.length - 1])} ms over ${RUNS} runs (budget 300 ms); before the first frame: median ${f(q(built, 0.5))} ms; all ${BLOCKS} blocks on the page: median ${f(q(full, 0.5))} ms`);
    console.log(`  peer (same page as plain HTML in a contenteditable): median ${f(q(peerOpens, 0.5))} ms; ratio editor/peer ${ratio(q(opens, 0.5), q(peerOpens, 0.5))}`);
    // Event Timing reports keys of 16 ms and more, in 8 ms steps.
    const p = (x) => (x < 16 ? "< 16" : x.toFixed(0));
    console.log(`typing, key to paint (Event Timing): p50 ${p(q(lat.paint, 0.5))} ms, p95 ${p(q(lat.paint, 0.95))} ms, max ${p(lat.paint[lat.paint.length - 1])} ms over ${lat.paint.length} keys (budget p95 16 ms)`);
    console.log(`  peer: p50 ${p(q(peerLat.paint, 0.5))} ms, p95 ${p(q(peerLat.paint, 0.95))} ms over ${peerLat.paint.length} keys`);
    console.log(`  the key's own work (handlers, DOM, editor, style and layout): p50 ${f(q(lat.work, 0.5))} ms, p95 ${f(q(lat.work, 0.95))} ms; peer p50 ${f(q(peerLat.work, 0.5))} ms, p95 ${f(q(peerLat.work, 0.95))} ms; ratio of p95 editor/peer ${ratio(q(lat.work, 0.95), q(peerLat.work, 0.95))}`);
    console.log(`page to blocks and JSON (the editor's part of a save): median ${f(q(saves, 0.5))} ms`);
  } finally {
    await browser.close();
    http.close();
  }
} finally {
  rmSync(tmp, { recursive: true, force: true });
}
