// What the browser checks share: Debian's Chromium through playwright-core
// with a fresh profile that is removed afterwards, so no check sees what an
// earlier one left behind; the editor started on a free port of its own and
// stopped again; the waits, the failure list and the arguments the checks
// have in common.
"use strict";

const fs = require("fs");
const net = require("net");
const os = require("os");
const path = require("path");
const { spawn } = require("child_process");

// The site checks have their own node_modules here; the editor's checks
// borrow the front end's, so that they need no second install.
const MODULES = [__dirname, path.resolve(__dirname, "../../frontend")];
const resolve = (name) => require.resolve(name, { paths: MODULES });
const { chromium } = require(resolve("playwright-core"));
const AXE_PATH = resolve("axe-core/axe.min.js");

const CHROMIUM = process.env.VELKIN_CHROMIUM || "/usr/bin/chromium";
const ARGS = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];

async function launch(options = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "velkin-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ARGS,
    viewport: { width: 1280, height: 900 },
    colorScheme: "light",
    locale: "ru-RU",
    ...options,
  });
  const close = async () => {
    await context.close().catch(() => {});
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { context, close };
}

// ---------------------------------------------------------------- the editor

function freePort() {
  return new Promise((resolvePort, reject) => {
    const s = net.createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => { const { port } = s.address(); s.close(() => resolvePort(port)); });
  });
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// The editor binary as a writer starts it, with no display so that it opens
// no browser of its own, answering on 127.0.0.1:<port> (a free one unless
// given: a check that restarts the editor keeps its address). Resolves once
// /api/status answers; rejects with the editor's own error output when it
// cannot be started, ends before it answers, or does not answer in time.
async function startEditor(binary, { args = [], cwd, env = {}, port, timeout = 15000 } = {}) {
  port = port ?? await freePort();
  const base = `http://127.0.0.1:${port}`;
  const childEnv = { ...process.env, ...env, VELKIN_PORT: String(port), LANG: "C.UTF-8" };
  delete childEnv.DISPLAY;
  delete childEnv.WAYLAND_DISPLAY;
  const child = spawn(binary, args, { cwd, env: childEnv, stdio: ["ignore", "ignore", "pipe"] });
  let log = "";
  child.stderr.on("data", (d) => { log += d; if (log.length > 20000) log = log.slice(-10000); });
  let failed = null;
  child.once("error", (e) => { failed = `редактор не запустился (${binary}): ${e.message}`; });
  const ended = new Promise((r) => { child.once("exit", r); child.once("error", r); });
  // Its error output is whole only once the pipe closes.
  const drained = new Promise((r) => child.once("close", r));
  child.once("exit", (code, signal) => {
    failed ??= `редактор завершился, не начав отвечать (${signal ?? `код ${code}`})`;
  });
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null && child.pid !== undefined) child.kill("SIGKILL");
    await ended;
  };
  const end = Date.now() + timeout;
  for (;;) {
    try { if ((await fetch(`${base}/api/status`)).ok) break; } catch { /* not up yet */ }
    if (!failed && Date.now() > end) {
      failed = `редактор не ответил на ${base}/api/status за ${timeout / 1000} с`;
      await stop();
    }
    if (failed) {
      await Promise.race([drained, pause(2000)]);
      throw new Error(log.trim() ? `${failed}; его вывод:\n${log}` : failed);
    }
    await pause(100);
  }
  const post = async (route, body) => {
    const r = await fetch(base + route, { method: "POST", headers: { Origin: base, "Content-Type": "application/json" }, body: JSON.stringify(body) });
    const j = await r.json();
    if (!r.ok) throw new Error(`${route}: ${j.error}`);
    return j;
  };
  return { base, port, child, post, stop, log: () => log };
}

// ---------------------------------------------------------------- checks

// fn's first truthy answer within ms (a throw counts as not yet), or null.
async function until(fn, ms = 8000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    try { const v = await fn(); if (v) return v; } catch { /* not yet */ }
    await pause(100);
  }
  return null;
}

// A scenario's failures, each under the step it happened in (stepOf names
// it); a failed check is written down and the scenario goes on.
function failureList(stepOf) {
  const failures = [];
  const check = (ok, what) => {
    if (!ok) { failures.push(`${stepOf()}: ${what}`); console.error(`  ✗ ${stepOf()}: ${what}`); }
  };
  const waited = async (fn, what, ms) => {
    const v = await until(fn, ms);
    if (!v) check(false, `${what} (не дождались)`);
    return v;
  };
  // A scenario that threw: its step failed, and the screen as it was is kept.
  const thrown = async (e, page, artifacts) => {
    failures.push(`${stepOf()}: ${e.message.split("\n")[0]}`);
    console.error(e);
    await page.screenshot({ path: path.join(artifacts, "failure.png") }).catch(() => {});
  };
  // The run's end: what failed, with the editor's log, or the line that all passed.
  const finish = (run, passed, log = () => "") => run.then(() => {
    if (failures.length) {
      console.error(`\n  Не прошло: ${failures.length}\n${failures.map((f) => `   - ${f}`).join("\n")}`);
      if (log()) console.error(log());
      process.exit(1);
    }
    console.log(passed);
  }, (e) => {
    console.error(e);
    if (log()) console.error(log());
    process.exit(1);
  });
  return { failures, check, until: waited, thrown, finish };
}

// Serious and critical axe findings on the page as it is now, one line each.
async function axeFindings(page) {
  await page.addScriptTag({ path: AXE_PATH });
  return page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ["violations"] });
    return r.violations.filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 3).map((n) => n.target.join(" ")).join("; ")}`);
  });
}

// The editor's own word that the page on screen is on disk.
async function savedState(page) {
  await page.locator(".save-state .label", { hasText: /^Сохранено$/ }).waitFor({ timeout: 10000 });
}

const read = (f) => (fs.existsSync(f) ? fs.readFileSync(f, "utf8") : "");

// ---------------------------------------------------------------- arguments

// An editor check's arguments, `<velkin binary> <scratch folder>`; the
// scratch folder is emptied, with a home and an artifacts folder in it.
function editorArgs(script) {
  const [binary, scratch] = process.argv.slice(2).map((a) => a && path.resolve(a));
  if (!binary || !scratch) {
    console.error(`  нужно: ${script} <velkin> <папка>`);
    process.exit(2);
  }
  fs.rmSync(scratch, { recursive: true, force: true });
  const home = path.join(scratch, "home");
  const artifacts = path.join(scratch, "artifacts");
  fs.mkdirSync(home, { recursive: true });
  fs.mkdirSync(artifacts, { recursive: true });
  return { binary, scratch, home, artifacts };
}

// The value after `name` in argv, taken out of it, or dflt.
function option(argv, name, dflt) {
  const i = argv.indexOf(name);
  if (i < 0) return dflt;
  return argv.splice(i, 2)[1];
}

// The pages a built site lists in its search index.
function siteIndex(site) {
  const text = fs.readFileSync(path.join(site, "assets", "search-index.js"), "utf8");
  const prefix = "window.__HELP_INDEX=";
  if (!text.startsWith(prefix) || !text.endsWith(";")) throw new Error("assets/search-index.js: неожиданная форма");
  return JSON.parse(text.slice(prefix.length, -1));
}

module.exports = {
  launch, CHROMIUM, ARGS, AXE_PATH,
  freePort, startEditor, until, failureList, axeFindings, savedState, read,
  editorArgs, option, siteIndex,
};
