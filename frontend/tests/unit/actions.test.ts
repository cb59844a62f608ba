// The store's actions against a small stand-in for the editor's server (the
// real one runs in the browser check): refusals that a confirmation can
// overrule are told apart by their reason code, never by their wording; the
// window's place comes from its address; a build without an update feed
// never asks for an update; heading links carry the server's ids; a kept
// copy is put back, offered or dropped by the version it was made from.
import { beforeEach, describe, expect, it } from "vitest";

// Local storage of a browser tab, for the session's kept copies.
class MemoryStorage {
  private m = new Map<string, string>();
  get length() { return this.m.size; }
  key(i: number) { return [...this.m.keys()][i] ?? null; }
  getItem(k: string) { return this.m.get(k) ?? null; }
  setItem(k: string, v: string) { this.m.set(k, String(v)); }
  removeItem(k: string) { this.m.delete(k); }
  clear() { this.m.clear(); }
}
Object.assign(globalThis, { localStorage: new MemoryStorage(), sessionStorage: new MemoryStorage() });

const act = await import("../../src/app/actions");
const { store } = await import("../../src/app/store");
const { keptCopyFate, sendOrphanDrafts, PageSession } = await import("../../src/app/session");

interface Call { path: string; body: Record<string, unknown> }
type Answer = { status?: number; body: unknown };
let calls: Call[] = [];
let answer: (c: Call) => Answer;

globalThis.fetch = (async (input: string, init?: RequestInit) => {
  const url = new URL(input, "http://127.0.0.1:8765");
  const body = init?.body ? JSON.parse(String(init.body)) : Object.fromEntries(url.searchParams);
  const call = { path: url.pathname, body };
  calls.push(call);
  const a = answer(call);
  return new Response(JSON.stringify(a.body), { status: a.status ?? 200, headers: { "content-type": "application/json" } });
}) as typeof fetch;
const realFetch = globalThis.fetch;

const APP = {
  app: "Velkin", version: "1.0.0", desktop: false,
  project: { path: "/p/Планер", name: "Планер", title: "Планер", theme: "default", accent: "", logo: "", publishedAt: 0,
    documents: [{ id: "guide", title: "Руководство", version: "", cover: "", homeTitle: "", homeLead: "", pages: 2, unpublished: true, published: false, changed: 2 }] },
  document: null, covers: {}, recent: [], projectsHome: "/p", settings: { updateCheck: "startup", updateCheckedAt: "" },
  rollback: { from: "", at: "", can: false, shown: false }, updateNote: "", updates: false, support: "", themes: [], publish: {},
};
const TREE = [{ id: "start", title: "Начало", icon: "book", blurb: "", pages: [
  { slug: "one", title: "Один", summary: "", order: 10 }, { slug: "two", title: "Два", summary: "", order: 20 }], count: 2, loaded: true }];

// A server that knows the project above and refuses what `refuse` says.
function server(refuse: (c: Call) => Answer | null = () => null): (c: Call) => Answer {
  return (c) => {
    const r = refuse(c);
    if (r) return r;
    if (c.path === "/api/app") return { body: APP };
    if (c.path === "/api/tree") return { body: { sections: TREE } };
    if (c.path === "/api/icons") return { body: { groups: [] } };
    if (c.path === "/api/page") {
      return { body: { markdown: "", meta: { title: c.body.slug }, blocks: [], links: [], rev: "r1",
        headings: [{ id: `server-id-${c.body.slug}`, name: "Шаг 1", level: 2 }] } };
    }
    return { body: { ok: true } };
  };
}

const bar = (hash: string) => ({ read: () => hash, push() {}, replace() {}, listen() {} });

beforeEach(() => {
  calls = [];
  answer = server();
  store.tree = TREE;
  store.app = structuredClone(APP) as typeof store.app;
  store.scope = { project: "/p/Планер", document: "guide" };
  store.current = null;
});

describe("refusals a confirmation overrules", () => {
  const cases = [
    { what: "a linked page", route: "/api/page/delete", reason: "linked", run: () => act.deletePage("start", "one") },
    { what: "a section with pages", route: "/api/section/delete", reason: "has-pages", run: () => act.deleteSection("start") },
    { what: "a document with pages", route: "/api/document/delete", reason: "has-pages", run: () => act.deleteDocument("other") },
  ];
  for (const c of cases) {
    it(`go again with force once the writer agrees: ${c.what}`, async () => {
      // Worded unlike any message the window could have been written against.
      answer = server((call) => call.path === c.route && !call.body.force
        ? { status: 400, body: { error: "Так нельзя: есть зависимости.", reason: c.reason } } : null);
      const asked: string[] = [];
      act.ask.confirm = async (_t, text) => { asked.push(text); return true; };
      expect(await c.run()).not.toBe(false);
      expect(asked.length).toBe(1);
      expect(asked[0]).toContain("Так нельзя: есть зависимости.");
      expect(calls.filter((x) => x.path === c.route).map((x) => !!x.body.force)).toEqual([false, true]);
    });

    it(`send nothing more when the writer declines: ${c.what}`, async () => {
      answer = server((call) => call.path === c.route ? { status: 400, body: { error: "Нельзя.", reason: c.reason } } : null);
      act.ask.confirm = async () => false;
      expect(await c.run()).toBe(false);
      expect(calls.filter((x) => x.path === c.route).length).toBe(1);
    });
  }

  it("are not confused with a refusal that has no reason, however it is worded", async () => {
    answer = server((call) => call.path === "/api/page/delete"
      ? { status: 400, body: { error: "На страницу ссылаются: Один. Уберите ссылки или подтвердите удаление." } } : null);
    let asked = false;
    act.ask.confirm = async () => { asked = true; return true; };
    await expect(act.deletePage("start", "one")).rejects.toThrow("На страницу ссылаются");
    expect(asked).toBe(false);
  });
});

describe("the window's place", () => {
  it("comes from the address: its project, document and page are what the requests name", async () => {
    store.scope = { project: "", document: "" };
    await act.boot(bar("#/guide/start/two?project=%2Fp%2F%D0%9F%D0%BB%D0%B0%D0%BD%D0%B5%D1%80"));
    const first = calls.find((c) => c.path === "/api/app")!;
    expect(first.body).toMatchObject({ _project: "/p/Планер", _document: "guide" });
    expect(store.screen).toBe("workspace");
    expect(store.current).toEqual({ section: "start", slug: "two" });
  });

  it("falls back to the program's own choice when the address names a project that is gone", async () => {
    store.scope = { project: "", document: "" };
    answer = server((c) => c.path === "/api/app" && c.body._project === "/gone"
      ? { status: 400, body: { error: "В этой папке нет проекта документации" } } : null);
    await act.boot(bar("#/guide/start/two?project=%2Fgone"));
    expect(store.scope.project).toBe("/p/Планер");
    expect(store.screen).toBe("workspace");
  });
});

describe("updates", () => {
  it("are never asked for by a build without a feed", async () => {
    expect(await act.checkUpdate()).toBeNull();
    expect(await act.autoCheckUpdate()).toBeNull();
    expect(calls.filter((c) => c.path.startsWith("/api/update/"))).toEqual([]);
  });
});

describe("link targets", () => {
  it("carry the heading ids the server gives", async () => {
    const targets = await act.linkTargets();
    expect(targets.filter((t) => t.anchor).map((t) => t.href)).toEqual([
      "../start/one.md#server-id-one", "../start/two.md#server-id-two",
    ]);
  });
});

describe("kept copies", () => {
  const page = { rev: "r2", blocks: [{ type: "paragraph", text: "на диске" }], meta: { title: "Т", summary: "" } };
  const copy = (rev: string, text: string) =>
    ({ section: "s", slug: "p", rev, at: 0, blocks: [{ type: "paragraph", text }], meta: { title: "Т", summary: "" } });
  it.each([
    ["made from the version on disk goes back in place", copy("r2", "моя правка"), "restore"],
    ["made from an older version is only offered", copy("r1", "моя правка"), "offer"],
    ["holding the page's own text is dropped", copy("r1", "на диске"), "drop"],
  ] as const)("%s", (_name, draft, fate) => {
    expect(keptCopyFate(draft, page)).toBe(fate);
  });
});

describe("copies left by a tab that is gone", () => {
  const key = (slug: string) => `velkin:draft:/p/Планер|guide|start/${slug}|gone-tab`;
  const put = (slug: string, rev: string, text: string) => localStorage.setItem(key(slug), JSON.stringify(
    { rev, at: 1, blocks: [{ type: "paragraph", text }], meta: { title: slug, summary: "" } }));

  it("are sent when made from the version on disk, offered when older, forgotten when their page is gone", async () => {
    localStorage.clear();
    put("one", "r1", "правка с нынешней версии");
    put("two", "r0", "правка со старой версии");
    put("gone", "r1", "правка удалённой страницы");
    answer = server((c) => c.path === "/api/page" && c.body.slug === "gone"
      ? { status: 400, body: { error: "Страница не найдена" } } : null);
    await sendOrphanDrafts(null);
    const saves = calls.filter((c) => c.path === "/api/page/save");
    expect(saves.map((c) => [c.body.slug, c.body.rev])).toEqual([["one", "r1"]]);
    expect([key("one"), key("two"), key("gone")].map((k) => localStorage.getItem(k))).toEqual([null, null, null]);
    expect(JSON.parse(localStorage.getItem("velkin:kept:/p/Планер|guide|start/two") ?? "{}").rev).toBe("r0");
    expect(localStorage.getItem("velkin:kept:/p/Планер|guide|start/gone")).toBeNull();
  });

  it("stay in the browser while the server is away", async () => {
    localStorage.clear();
    put("one", "r1", "правка");
    globalThis.fetch = (async () => { throw new TypeError("сеть"); }) as typeof fetch;
    try {
      await sendOrphanDrafts(null);
    } finally {
      globalThis.fetch = realFetch;
    }
    expect(localStorage.getItem(key("one"))).not.toBeNull();
  });
});

describe("saves of one page", () => {
  it("never go out side by side, however many callers wait for the one in flight", async () => {
    let rev = 1;
    const sent: unknown[] = [];
    globalThis.fetch = (async (_input: string, init?: RequestInit) => {
      const body = JSON.parse(String(init?.body));
      sent.push(body.rev);
      await new Promise((r) => setTimeout(r, 5));
      return new Response(JSON.stringify({ ok: true, rev: `r${++rev}` }), { status: 200, headers: { "content-type": "application/json" } });
    }) as typeof fetch;
    const host = { setState() {}, showStale() { throw new Error("stale"); } } as unknown as ConstructorParameters<typeof PageSession>[2];
    if (typeof window === "undefined") Object.assign(globalThis, { window: globalThis });
    const s = new PageSession("start", "one", host);
    // The editor's side of a session, without a page on screen.
    Object.assign(s, { editor: { getBlocks: () => [{ type: "paragraph", text: "x" }] }, rev: "r1", dirty: true });
    try {
      const first = s.save();
      (s as unknown as { changed(): void }).changed();
      await Promise.all([first, s.save(), s.save(), s.save()]);
    } finally {
      globalThis.fetch = realFetch;
    }
    expect(sent).toEqual(["r1", "r2"]);
  });
});

describe("variables for the page editor", () => {
  it("lays the document's entries over the project's whole, in name order", () => {
    expect(act.variableDefs(
      { продукт: { им: "Планер", род: "Планера" }, версия: "2.4", адрес: "help@x.ru" },
      { версия: "3.0", продукт: "Планер-Про" },
    )).toEqual([
      { name: "адрес", forms: [["", "help@x.ru"]] },
      { name: "версия", forms: [["", "3.0"]] },
      { name: "продукт", forms: [["", "Планер-Про"]] },
    ]);
    expect(act.variableDefs(undefined, undefined)).toEqual([]);
  });
});
