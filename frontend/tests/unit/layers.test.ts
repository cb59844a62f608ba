// The front end's layers hold: imports (static and dynamic) run views → app
// → api and everything → ui, the page editor beside app behind its
// contract, no circle anywhere, and route paths written in api/routes.ts only.
import { describe, expect, it } from "vitest";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const SRC = resolve(dirname(fileURLToPath(import.meta.url)), "../../src");

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    return statSync(p).isDirectory() ? sources(p) : p.endsWith(".ts") ? [p] : [];
  });
}

// Module (path relative to src, without .ts) -> the modules it imports, type-only imports left out.
function graph(): Map<string, string[]> {
  const out = new Map<string, string[]>();
  for (const file of sources(SRC)) {
    const text = readFileSync(file, "utf8");
    const deps: string[] = [];
    const found = /(?:^|\n)\s*(?:import|export)\s+(?!type\b)[^;]*?from\s+["']([^"']+)["']|import\(\s*["']([^"']+)["']\s*\)|(?:^|\n)\s*import\s+["']([^"']+)["']/g;
    for (const m of text.matchAll(found)) {
      const named = m[1] ?? m[2] ?? m[3];
      if (!named.startsWith(".") || named.endsWith(".css")) continue;
      deps.push(relative(SRC, resolve(dirname(file), named)).replace(/\.ts$/, ""));
    }
    out.set(relative(SRC, file).replace(/\.ts$/, ""), deps);
  }
  return out;
}

const layer = (m: string) => m.split("/")[0].replace(/^(main|styles)$/, "entry");

// Which layer may import which (the entry module puts everything together).
const ALLOWED: Record<string, string[]> = {
  entry: ["entry", "views", "app", "api", "ui", "editor"],
  views: ["app", "api", "ui"],
  app: ["app", "api", "ui", "editor"],
  api: ["api"],
  editor: ["editor", "ui"],
  ui: ["ui"],
};

describe("layers of the front end", () => {
  const g = graph();

  it("import only downward, and views never import each other", () => {
    const wrong: string[] = [];
    for (const [m, deps] of g) {
      for (const d of deps) {
        if (!ALLOWED[layer(m)]?.includes(layer(d))) wrong.push(`${m} → ${d}`);
        // A screen reaches another only through the parts named in the entry module.
        if (layer(m) === "views" && layer(d) === "views") wrong.push(`${m} → ${d}`);
        // Views take types and errors from the transport, never a route.
        if (layer(m) === "views" && d === "api/routes") wrong.push(`${m} → ${d}`);
        // Outside the editor, only its contract and its entry point are known.
        if (layer(d) === "editor" && layer(m) !== "editor" && !["editor/contract", "editor/index"].includes(d)) wrong.push(`${m} → ${d}`);
      }
    }
    expect(wrong).toEqual([]);
  });

  it("have no import circle", () => {
    const state = new Map<string, "open" | "done">();
    const circles: string[] = [];
    const visit = (m: string, path: string[]) => {
      if (state.get(m) === "done") return;
      if (state.get(m) === "open") { circles.push([...path.slice(path.indexOf(m)), m].join(" → ")); return; }
      state.set(m, "open");
      for (const d of g.get(m) ?? []) visit(d, [...path, m]);
      state.set(m, "done");
    };
    for (const m of g.keys()) visit(m, []);
    expect(circles).toEqual([]);
  });

  it("write route paths in api/routes.ts only", () => {
    const outside: string[] = [];
    for (const file of sources(SRC)) {
      const name = relative(SRC, file);
      if (name === join("api", "routes.ts")) continue;
      const text = readFileSync(file, "utf8");
      for (const m of text.matchAll(/["'`]\/(api|img|preview)\/[^"'`]*/g)) outside.push(`${name}: ${m[0]}`);
    }
    expect(outside).toEqual([]);
  });

  it("finds what it checks", () => {
    // The checks above would pass on an empty graph; this one would not.
    expect(g.get("main")).toContain("app/actions");
    expect(g.get("main")).toContain("views/panels/history");
    expect(g.get("app/session")).toContain("editor/index");
    expect(g.get("views/shell")).toContain("app/actions");
  });
});
