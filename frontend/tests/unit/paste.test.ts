// Plain text pasted into the page reads as page text does.
import { describe, expect, it } from "vitest";
import { blocksFromDoc, docFromBlocks } from "../../src/editor/model";
import { textToSlice } from "../../src/editor/paste";
import { nodes } from "../../src/editor/schema";

function pasted(text: string, into: "paragraph" | "code" = "paragraph") {
  const doc = docFromBlocks([into === "code" ? { type: "code", lang: "", text: "x" } : { type: "paragraph", text: "x" }]);
  const slice = textToSlice(text, doc.resolve(1));
  return { slice, blocks: blocksFromDoc(nodes.doc.create(null, slice.content)) };
}

describe("plain text paste", () => {
  it("reads headings, lists with a nested item, fenced code and inline markup", () => {
    const text = "## Установка\nСкачайте **архив** по [ссылке](https://example.org).\n\n- первый\n  - вложенный\n1. шаг\n```sh\nmake\n\nmake install\n```\n### Итог";
    expect(pasted(text).blocks).toEqual([
      { type: "heading", level: 2, text: "Установка" },
      { type: "paragraph", text: "Скачайте **архив** по [ссылке](https://example.org)." },
      { type: "list", ordered: false, items: [{ text: "первый", level: 0 }, { text: "вложенный", level: 1 }, { text: "шаг", level: 0, ordered: true }] },
      { type: "code", lang: "sh", text: "make\n\nmake install" },
      { type: "heading", level: 3, text: "Итог" },
    ]);
  });

  it("joins a single line into the text at the cursor", () => {
    const { slice } = pasted("просто *строка*");
    expect([slice.openStart, slice.openEnd]).toEqual([1, 1]);
  });

  it("keeps text verbatim inside code", () => {
    const { slice } = pasted("## не заголовок\n- не список", "code");
    expect(slice.content.textBetween(0, slice.content.size)).toBe("## не заголовок\n- не список");
  });
});
