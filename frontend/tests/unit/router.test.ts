// The address names the project, document and page; pages the writer opens
// are steps of the history, so Back and Forward move between them.
import { describe, expect, it } from "vitest";
import { formatAddress, parseAddress, Router, type AddressBar, type Place } from "../../src/app/router";

// The browser's history as a list and a position in it.
function fakeBar(start = "") {
  const entries = [start];
  let at = 0;
  let listener = () => {};
  const bar: AddressBar = {
    read: () => entries[at],
    push: (a) => { entries.splice(at + 1, entries.length, a); at++; },
    replace: (a) => { entries[at] = a; },
    listen: (fn) => { listener = fn; },
  };
  return {
    bar,
    back() { at--; listener(); },
    forward() { at++; listener(); },
    get length() { return entries.length; },
  };
}

const place = (section: string, slug: string, document = "guide", project = "/home/писатель/Планер"): Place =>
  ({ project, document, section, slug });

describe("addresses", () => {
  it("read back what they were written from", () => {
    const cases: Place[] = [
      place("start", "ustanovka"),
      place("nastroyka", "setup-2", "admin-guide", "C:\\Документы\\Планер 2"),
      place("", "", "guide"),
      { project: "", document: "", section: "", slug: "" },
      place("a", "b", "d", "/p?x=1&y=#z"),
    ];
    for (const c of cases) expect(parseAddress(formatAddress(c)), formatAddress(c)).toEqual(c);
  });

  it("name the page in a readable path and the project as a query", () => {
    expect(formatAddress(place("start", "ustanovka", "guide", "/p"))).toBe("#/guide/start/ustanovka?project=%2Fp");
  });

  it("take what they cannot read as no place", () => {
    for (const hash of ["", "#", "#/", "#main", "#main?project=%2Fp", "#/guide/only-section", "#/%E0%A4%A/x/y"]) {
      const p = parseAddress(hash);
      expect(p.slug, hash).toBe("");
      expect(p.section, hash).toBe("");
      if (!hash.startsWith("#/")) expect(p, hash).toEqual({ project: "", document: "", section: "", slug: "" });
    }
  });
});

describe("router", () => {
  it("moves Back and Forward between the pages the writer opened", () => {
    const h = fakeBar();
    const followed: string[] = [];
    const router = new Router(h.bar, (p) => followed.push(`${p.section}/${p.slug}`));
    // The first page the window chose by itself replaces the empty address.
    router.show(place("start", "about"), "replace");
    for (const slug of ["one", "two", "three"]) router.show(place("start", slug), "push");
    expect(h.length).toBe(4);
    h.back();
    h.back();
    h.forward();
    expect(followed).toEqual(["start/two", "start/one", "start/two"]);
    expect(router.current()).toEqual(place("start", "two"));
    // Opening a page after going back drops the pages ahead, as a browser does.
    router.show(place("start", "four"), "push");
    expect(h.length).toBe(4);
  });

  it("writes no step for the page already shown (a reload, a page reached by Back)", () => {
    const h = fakeBar(formatAddress(place("start", "one")));
    const router = new Router(h.bar, () => {});
    router.show(place("start", "one"), "push");
    expect(h.length).toBe(1);
    expect(router.current()).toEqual(place("start", "one"));
  });
});
