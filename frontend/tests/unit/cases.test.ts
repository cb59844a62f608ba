// The inline cases of the program's own reader (tests/cases/blocks/inline-*.txt)
// read by the editor's reader: both must give the same tokens for every text.
import { describe, expect, it } from "vitest";
import { readdirSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { tokenizeInline, type Token } from "../../src/editor/inline";

const dir = fileURLToPath(new URL("../../../tests/cases/blocks/", import.meta.url));

// A section holds the lines up to the line break before the next header.
function sections(text: string): Map<string, string> {
  const out = new Map<string, string>();
  const parts = text.split(/^== /m).slice(1);
  for (const part of parts) {
    const nl = part.indexOf("\n");
    const body = part.slice(nl + 1);
    out.set(part.slice(0, nl), body.endsWith("\n") ? body.slice(0, -1) : body);
  }
  return out;
}

// The case files' notation: "a" text, `x` code, strong[..], em[..],
// link(href)[..], image(alt|src), var(name) or var(name:form).
function show(tokens: Token[]): string {
  return tokens
    .map((t) => {
      switch (t.type) {
        case "text": return `"${t.text}"`;
        case "code": return `\`${t.text}\``;
        case "strong": return `strong[${show(t.children)}]`;
        case "em": return `em[${show(t.children)}]`;
        case "link": return `link(${t.href})[${show(t.children)}]`;
        case "image": return `image(${t.alt}|${t.src})`;
        case "var": return `var(${t.name}${t.form ? ":" + t.form : ""})`;
      }
    })
    .join(" ");
}

const cases = readdirSync(dir)
  .filter((f) => f.startsWith("inline-") && f.endsWith(".txt"))
  .map((f) => [f, sections(readFileSync(dir + f, "utf8"))] as const)
  .filter(([, s]) => s.has("inline") && s.has("tokens"));

describe("the program's inline cases", () => {
  it("are all here", () => expect(cases.length).toBeGreaterThan(30));
  it.each(cases)("%s", (_name, s) => {
    expect(show(tokenizeInline(s.get("inline")!))).toBe(s.get("tokens"));
  });
});
