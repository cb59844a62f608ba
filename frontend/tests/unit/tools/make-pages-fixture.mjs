#!/usr/bin/env node
// Writes tests/unit/fixtures/pages.json: the blocks that the real program's
// GET /api/page answers for every page of the example project, of the
// blocks fuzz corpus and of a small generated corpus. The unit tests check
// the editor's conversion on exactly what the server sends.
//
//   node tests/unit/tools/make-pages-fixture.mjs [path/to/velkin]
//
// The program runs on a copy of the pages in a temporary folder, with HOME
// pointed there too and a free port, and is stopped at the end.
import { spawn, execFileSync } from "node:child_process";
import { cpSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync, mkdirSync, existsSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "../../../..");
const velkin = resolve(process.argv[2] ?? join(repo, "build/bin/velkin"));
const out = join(here, "../fixtures/pages.json");

function freePort() {
  return new Promise((ok, fail) => {
    const s = createServer();
    s.once("error", fail);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

const tmp = mkdtempSync(join(tmpdir(), "velkin-pages-"));
const project = join(tmp, "project");
cpSync(join(repo, "examples/planer"), project, { recursive: true });
const docId = readdirSync(join(project, "documents"))[0];
const content = join(project, "documents", docId, "content");
const sectionsFile = join(content, "sections.json");
const sections = JSON.parse(readFileSync(sectionsFile, "utf8"));

// Extra sections: the fuzz corpus pages and generated pages, each as a page
// of its own so that the server reads them as it reads any page.
function addSection(id, title, files) {
  mkdirSync(join(content, id), { recursive: true });
  for (const [slug, text] of files) writeFileSync(join(content, id, slug + ".md"), text);
  sections.push({ id, title, icon: "", blurb: "" });
}
const fuzzDir = join(repo, "fuzz/corpus/blocks");
addSection(
  "fuzz",
  "fuzz",
  readdirSync(fuzzDir)
    .filter((f) => f.endsWith(".md"))
    .map((f) => [f.slice(0, -3).toLowerCase().replace(/[^a-z0-9-]/g, "-"), readFileSync(join(fuzzDir, f), "utf8")]),
);
const gen = join(tmp, "corpus");
execFileSync("python3", [join(repo, "bench/make_corpus.py"), "--pages", "24", "--seed", "5", "--out", gen, "--sections", "2"]);
const genContent = join(gen, "velkin/documents");
const genDoc = readdirSync(genContent)[0];
const genFiles = [];
for (const sec of readdirSync(join(genContent, genDoc, "content"))) {
  const dir = join(genContent, genDoc, "content", sec);
  if (!existsSync(dir) || sec.endsWith(".json")) continue;
  for (const f of readdirSync(dir)) if (f.endsWith(".md")) genFiles.push([`page-${genFiles.length + 1}`, readFileSync(join(dir, f), "utf8")]);
}
addSection("generated", "generated", genFiles);
writeFileSync(sectionsFile, JSON.stringify(sections, null, 2) + "\n");

const port = await freePort();
const home = join(tmp, "home");
mkdirSync(home);
const child = spawn(velkin, [project], {
  env: { ...process.env, HOME: home, VELKIN_PORT: String(port), DISPLAY: "", WAYLAND_DISPLAY: "" },
  stdio: ["ignore", "ignore", "inherit"],
});
const base = `http://127.0.0.1:${port}`;

async function get(path) {
  const res = await fetch(base + path);
  const body = await res.json();
  if (!res.ok) throw new Error(`${path}: ${res.status} ${JSON.stringify(body)}`);
  return body;
}

try {
  for (let i = 0; ; i++) {
    try {
      await get("/api/app");
      break;
    } catch (e) {
      if (i > 100) throw e;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  const scope = `_project=${encodeURIComponent(project)}&_document=${encodeURIComponent(docId)}`;
  const tree = await get(`/api/tree?${scope}`);
  const pages = [];
  for (const sec of tree.sections) {
    for (const p of sec.pages) {
      const page = await get(`/api/page?${scope}&section=${sec.id}&slug=${p.slug}`);
      const origin = sec.id === "fuzz" ? "fuzz" : sec.id === "generated" ? "generated" : "example";
      pages.push({ origin, name: `${sec.id}/${p.slug}`, blocks: page.blocks });
    }
  }
  writeFileSync(out, JSON.stringify(pages) + "\n");
  console.log(`${pages.length} pages → ${out}`);
} finally {
  child.kill("SIGTERM");
  rmSync(tmp, { recursive: true, force: true });
}
