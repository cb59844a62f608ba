// Request bodies written from pieces already in JSON: what the server reads
// must be exactly what JSON.stringify of the same values gives.
import { describe, expect, it } from "vitest";
import { jsonText, listJson } from "../../src/api/transport";

describe("request bodies", () => {
  it("splice lists written once into the body, and write a changed item afresh", () => {
    const a = { type: "paragraph", text: "ы \"в кавычках\" \\ \u2028" };
    const b = { type: "heading", level: 2, text: "Б" };
    const body = { section: "s", blocks: listJson([a, b]), meta: { title: "T", order: undefined }, gone: undefined, n: 0 };
    expect(JSON.parse(jsonText(body))).toEqual({ section: "s", blocks: [a, b], meta: { title: "T" }, n: 0 });
    const b2 = { ...b, text: "Б!" };
    expect(JSON.parse(listJson([a, b2]).text)).toEqual([a, b2]);
    expect(JSON.parse(listJson([]).text)).toEqual([]);
  });
});
