// Versions compared as a writer reads them: a block edited in place is one
// changed block (with only its changed words marked), not a removal and an
// addition; blocks added or removed around kept ones stay in their places.
import { describe, expect, it } from "vitest";
import { alignBlocks, keptTokens, tokens } from "../../src/ui/diff";

describe("alignBlocks", () => {
  it.each([
    { a: ["x", "y", "z"], b: ["x", "y", "z"], rows: "same same same" },
    { a: ["x", "y", "z"], b: ["x", "Y", "z"], rows: "same changed same" },
    { a: ["x", "z"], b: ["x", "new", "z"], rows: "same added same" },
    { a: ["x", "old", "z"], b: ["x", "z"], rows: "same removed same" },
    { a: ["x", "p", "q"], b: ["x", "P"], rows: "same changed removed" },
    { a: [], b: ["x"], rows: "added" },
  ])("$a → $b", ({ a, b, rows }) => {
    expect(alignBlocks(a, b).map((r) => r.kind).join(" ")).toBe(rows);
  });
});

describe("keptTokens", () => {
  it("marks only the words that changed", () => {
    const a = tokens("Откройте меню «Файл» и нажмите кнопку.");
    const b = tokens("Откройте меню «Правка» и нажмите кнопку.");
    const k = keptTokens(a, b);
    expect(a.filter((_, i) => !k.a[i])).toEqual(["Файл"]);
    expect(b.filter((_, i) => !k.b[i])).toEqual(["Правка"]);
  });
});
