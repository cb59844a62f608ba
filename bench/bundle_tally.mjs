#!/usr/bin/env node
// What the built front end is made of: builds it once more with source maps
// into a scratch folder and charges every byte of the minified JS and CSS to
// the package or source file it came from, per chunk: the first screen (what
// editor.html names), the page editor (asked for as the window starts), and
// the parts that load on first use.
//   node bench/bundle_tally.mjs [--files]
// Prints bytes per package (our own sources per module with --files).
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const front = join(repo, "frontend");
const perFile = process.argv.includes("--files");
const { build } = await import(pathToFileURL(join(front, "node_modules/vite/dist/node/index.js")).href);

const B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// One line of a source map's "mappings": the segments as [column, source].
// Columns count from each line's start; source indexes run on across lines.
let sourceIndex = 0;
function segments(line) {
  const out = [];
  let col = 0;
  for (const seg of line.split(",")) {
    if (!seg) continue;
    const vals = [];
    let v = 0, shift = 0;
    for (const ch of seg) {
      const d = B64.indexOf(ch);
      v += (d & 31) << shift;
      if (d & 32) { shift += 5; continue; }
      vals.push(v & 1 ? -(v >>> 1) : v >>> 1);
      v = 0; shift = 0;
    }
    col += vals[0];
    if (vals.length > 1) sourceIndex += vals[1];
    out.push([col, vals.length > 1 ? sourceIndex : null]);
  }
  return out;
}

function owner(src) {
  const p = src.replace(/\\/g, "/");
  const nm = p.lastIndexOf("node_modules/");
  if (nm >= 0) {
    const rest = p.slice(nm + 13).split("/");
    return rest[0].startsWith("@") ? `${rest[0]}/${rest[1]}` : rest[0];
  }
  const at = p.indexOf("frontend/");
  const own = at >= 0 ? p.slice(at + 9) : p.replace(/^(\.\.\/)+/, "");
  return perFile ? own : "(our sources)";
}

const out = mkdtempSync(join(tmpdir(), "velkin-bundle-"));
try {
  await build({
    root: front,
    configFile: join(front, "vite.config.ts"),
    logLevel: "error",
    build: { outDir: out, emptyOutDir: true, sourcemap: true },
  });
  const tally = new Map();
  let total = 0;
  const chunks = new Map();
  const assets = join(out, "assets");
  const html = readFileSync(join(out, "editor.html"), "utf8");
  const first = new Set([...html.matchAll(/(?:src|href)="[^"]*\/assets\/([^"]+)"/g)].map((m) => m[1]));
  for (const f of readdirSync(assets)) {
    if (!/\.(js|css)$/.test(f)) continue;
    const code = readFileSync(join(assets, f), "utf8");
    const bytes = Buffer.byteLength(code);
    total += bytes;
    const chunk = first.has(f) ? "first screen" : code.includes("prosemirror") || /ProseMirror/.test(code) ? "page editor" : "on first use";
    chunks.set(chunk, (chunks.get(chunk) ?? 0) + bytes);
    const kind = f.endsWith(".css") ? "css" : "js";
    const add = (who, n) => {
      const k = `${kind}  ${who}`;
      tally.set(k, (tally.get(k) ?? 0) + n);
    };
    let map;
    try { map = JSON.parse(readFileSync(join(assets, f + ".map"), "utf8")); } catch { add("(no map)", bytes); continue; }
    sourceIndex = 0;
    const lines = code.split("\n");
    const mapLines = map.mappings.split(";");
    lines.forEach((text, i) => {
      const segs = segments(mapLines[i] ?? "");
      const enc = new TextEncoder();
      const size = (a, b) => enc.encode(text.slice(a, b)).length;
      let charged = 0;
      segs.forEach(([col, src], k) => {
        const end = k + 1 < segs.length ? segs[k + 1][0] : text.length;
        const n = size(col, end);
        charged += n;
        add(src === null ? "(unmapped)" : owner(map.sources[src]), n);
      });
      add("(unmapped)", size(0, text.length) - charged + (i + 1 < lines.length ? 1 : 0));
    });
  }
  const rows = [...tally].sort((a, b) => b[1] - a[1]);
  for (const [k, n] of rows) console.log(`${(n / 1024).toFixed(1).padStart(8)} KB  ${k}`);
  console.log(`${(total / 1024).toFixed(1).padStart(8)} KB  total (JS + CSS, minified, before compression)`);
  for (const name of ["first screen", "page editor", "on first use"])
    console.log(`${((chunks.get(name) ?? 0) / 1024).toFixed(1).padStart(8)} KB  ${name}${name === "first screen" ? " (budget 250 KB)" : ""}`);
} finally {
  rmSync(out, { recursive: true, force: true });
}
