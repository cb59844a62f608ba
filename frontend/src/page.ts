// One open page: loading it into the page editor, saving it shortly after
// typing stops and when the window goes away, keeping every edit in local
// storage until the server has it, and refusing to write over a page that
// changed elsewhere. The page editor owns what happens inside the page.
import { ApiError, errorText, get, post, scope, fileToBase64, jsonText, listJson } from "./api";
import type { BlockJson, PageEditor, LinkTarget } from "./editor/contract";
import { createPageEditor } from "./editor/index";
import { button, h } from "./ui";

export type SaveState = "saved" | "saving" | "failed" | "stale";

// Quiet time after the last keystroke before the page is sent.
const SAVE_DELAY_MS = 800;
// The local copy follows typing closely but not on every keystroke of a long page.
const DRAFT_DELAY_MS = 250;
// How often a page that could not be saved tries again while the server is away.
const RETRY_MS = 2000;

export interface Meta { title: string; summary: string; order?: number | string | null }

interface Draft { blocks: BlockJson[]; meta: Meta; rev: string; at: number }

export interface PageHost {
  setState(state: SaveState, detail?: string): void;
  showStale(session: PageSession): void;
  linkTargets(): Promise<LinkTarget[]>;
  titleChanged(section: string, slug: string, title: string): void;
}

// Each browser tab keeps its own copies (the id survives a reload of the
// tab), so one tab's successful save never removes another tab's edits.
const TAB = (() => {
  let id = sessionStorage.getItem("velkin:tab");
  if (!id) { id = Math.random().toString(36).slice(2, 10); sessionStorage.setItem("velkin:tab", id); }
  return id;
})();
// Every tab marks itself alive in local storage and removes the mark when
// it closes; a copy whose tab has no fresh mark belongs to no open editor.
const ALIVE_MS = 12_000;
const aliveKey = (tab: string) => `velkin:alive:${tab}`;
const beat = () => localStorage.setItem(aliveKey(TAB), String(Date.now()));
beat();
setInterval(beat, ALIVE_MS / 3);
window.addEventListener("pagehide", () => localStorage.removeItem(aliveKey(TAB)));
window.addEventListener("pageshow", beat);
function tabGone(tab: string): boolean {
  return tab !== TAB && Date.now() - Number(localStorage.getItem(aliveKey(tab)) ?? 0) > ALIVE_MS;
}

function docPrefix(): string {
  return `velkin:draft:${scope.project}|${scope.document}|`;
}

function draftKey(section: string, slug: string): string {
  return `${docPrefix()}${section}/${slug}|${TAB}`;
}

// This tab's copy of the page, or else one that a tab now gone left behind
// (taken over by this tab).
export function readDraft(section: string, slug: string): Draft | null {
  try {
    const own = localStorage.getItem(draftKey(section, slug));
    if (own) return JSON.parse(own) as Draft;
    const prefix = `${docPrefix()}${section}/${slug}|`;
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i);
      if (!key?.startsWith(prefix)) continue;
      if (!tabGone(key.slice(prefix.length))) continue;
      const draft = JSON.parse(localStorage.getItem(key) ?? "") as Draft;
      localStorage.setItem(draftKey(section, slug), JSON.stringify(draft));
      localStorage.removeItem(key);
      return draft;
    }
  } catch {
    // An unreadable copy is no copy.
  }
  return null;
}

// Copies of pages that no open editor will send (the tab closed or crashed
// while the server was away): each goes out with the revision it was made
// from; one whose page changed since stays for the writer to open. Answers
// the titles of the pages whose copies could not be sent.
export async function sendOrphanDrafts(openSection?: string, openSlug?: string): Promise<string[]> {
  const left: string[] = [];
  const prefix = docPrefix();
  for (let i = localStorage.length - 1; i >= 0; i--) {
    const key = localStorage.key(i);
    if (!key || !key.startsWith(prefix)) continue;
    const [place, tab] = key.slice(prefix.length).split("|");
    const [section, slug] = place.split("/");
    let draft: Draft;
    try { draft = JSON.parse(localStorage.getItem(key) ?? ""); } catch { localStorage.removeItem(key); continue; }
    const mine = tab === TAB;
    if (mine && section === openSection && slug === openSlug) continue;
    if (!mine && !tabGone(tab)) continue;
    try {
      await post("/api/page/save", { section, slug, blocks: draft.blocks, meta: { title: draft.meta.title, summary: draft.meta.summary, ...(draft.meta.order != null && draft.meta.order !== "" ? { order: draft.meta.order } : {}) }, rev: draft.rev });
      localStorage.removeItem(key);
    } catch (e) {
      if (e instanceof ApiError && e.offline) return left;
      // The closing tab's last save may have arrived after all.
      const now = await get("/api/page", { section, slug }).catch(() => null);
      if (now && JSON.stringify(now.blocks) === JSON.stringify(draft.blocks)) localStorage.removeItem(key);
      else left.push(draft.meta.title || slug);
    }
  }
  return left;
}

export function uploadImage(file: File): Promise<{ src: string }> {
  return fileToBase64(file).then((data) => post("/api/image/upload", { data, name: file.name }))
    .then((r) => ({ src: String(r.src ?? `img/${r.name}`) }));
}

export class PageSession {
  editor: PageEditor | null = null;
  rev = "";
  meta: Meta = { title: "", summary: "" };
  links: string[] = [];
  state: SaveState = "saved";
  private dirty = false;         // edits the server has not confirmed
  private generation = 0;        // bumps on every edit, so a save knows if more came
  private saveTimer = 0;
  private draftTimer = 0;
  private retryTimer = 0;
  private inflight: Promise<void> | null = null;
  private closed = false;

  constructor(readonly section: string, readonly slug: string, private host: PageHost) {}

  // Loads the page; a local copy left by an earlier visit that never reached
  // the server is put back and sent, unless the page changed meanwhile.
  async open(container: HTMLElement, titleInput: HTMLInputElement, summaryInput: HTMLInputElement): Promise<void> {
    const page = await get("/api/page", { section: this.section, slug: this.slug });
    if (this.closed) return;
    this.rev = String(page.rev ?? "");
    this.links = page.links ?? [];
    const meta = page.meta ?? {};
    this.meta = { title: String(meta.title ?? ""), summary: String(meta.summary ?? ""), order: meta.order ?? null };
    let blocks: BlockJson[] = page.blocks ?? [];
    const draft = readDraft(this.section, this.slug);
    let recovered = false;
    let conflict = false;
    if (draft) {
      const same = JSON.stringify(draft.blocks) === JSON.stringify(blocks)
        && draft.meta.title === this.meta.title && draft.meta.summary === this.meta.summary;
      if (same) this.dropDraft();
      else if (draft.rev === this.rev) { blocks = draft.blocks; this.meta = { ...this.meta, ...draft.meta }; recovered = true; }
      else conflict = true;
    }
    titleInput.value = this.meta.title;
    summaryInput.value = this.meta.summary;
    this.editor = createPageEditor(container, {
      blocks,
      onChange: () => this.changed(),
      uploadImage,
      linkTargets: () => this.host.linkTargets(),
      imageUrl: (src) => `/${src.replace(/^\/+/, "")}?_project=${encodeURIComponent(scope.project)}`,
    });
    if (recovered) {
      this.dirty = true;
      this.generation++;
      void this.save();
    } else if (conflict && draft) {
      // The page changed since these edits were made: nothing is sent, the
      // writer chooses between the two.
      this.editor.setBlocks(draft.blocks);
      this.meta = { ...this.meta, ...draft.meta };
      titleInput.value = this.meta.title;
      summaryInput.value = this.meta.summary;
      this.dirty = true;
      this.setState("stale");
      this.host.showStale(this);
    } else {
      this.setState("saved");
    }
  }

  setMeta(patch: Partial<Meta>): void {
    this.meta = { ...this.meta, ...patch };
    if (patch.title !== undefined) this.host.titleChanged(this.section, this.slug, patch.title);
    this.changed();
  }

  changed(): void {
    if (this.closed) return;
    this.dirty = true;
    this.generation++;
    clearTimeout(this.draftTimer);
    this.draftTimer = window.setTimeout(() => this.storeDraft(), DRAFT_DELAY_MS);
    if (this.state === "stale") return;
    clearTimeout(this.saveTimer);
    this.saveTimer = window.setTimeout(() => void this.save(), SAVE_DELAY_MS);
    if (this.state !== "failed") this.setState("saving");
  }

  isDirty(): boolean { return this.dirty; }

  storeDraft(): void {
    if (!this.editor || !this.dirty) return;
    const draft = jsonText({ blocks: listJson(this.editor.getBlocks()), meta: this.meta, rev: this.rev, at: Date.now() });
    try {
      localStorage.setItem(draftKey(this.section, this.slug), draft);
    } catch {
      // A full storage cannot hold the copy; the save itself still goes out.
    }
  }

  dropDraft(): void {
    localStorage.removeItem(draftKey(this.section, this.slug));
  }

  private setState(s: SaveState, detail?: string): void {
    this.state = s;
    this.host.setState(s, detail);
  }

  // Sends the page as it is now, with the revision it was edited from. Saves
  // never overlap: a save asked for while one runs follows it.
  async save(opts: { keepalive?: boolean } = {}): Promise<void> {
    clearTimeout(this.saveTimer);
    if (!this.editor || this.state === "stale") return;
    if (this.inflight) {
      await this.inflight;
      if (!this.dirty || (this.state as SaveState) === "stale") return;
    }
    if (!this.dirty) return;
    const run = this.send(opts);
    this.inflight = run;
    try { await run; } finally { this.inflight = null; }
  }

  private async send(opts: { keepalive?: boolean }): Promise<void> {
    const editor = this.editor!;
    const gen = this.generation;
    const started = performance.now();
    const blocks = listJson(editor.getBlocks());
    performance.measure("velkin-save-blocks", { start: started });
    const meta: Meta = { title: this.meta.title, summary: this.meta.summary };
    if (this.meta.order !== null && this.meta.order !== undefined && this.meta.order !== "") meta.order = this.meta.order;
    this.setState("saving");
    try {
      const r = await post("/api/page/save", { section: this.section, slug: this.slug, blocks, meta, rev: this.rev }, opts);
      this.rev = String(r.rev ?? "");
      // Read by the front-end benchmark: one save from blocks to answer.
      performance.measure("velkin-save", { start: started });
      clearTimeout(this.retryTimer);
      if (gen === this.generation) {
        this.dirty = false;
        this.dropDraft();
        this.setState("saved", r.saved ? `в ${r.saved}` : undefined);
      } else {
        // More typing arrived while this save travelled: it goes next.
        this.storeDraft();
        this.saveTimer = window.setTimeout(() => void this.save(), SAVE_DELAY_MS);
      }
    } catch (e) {
      this.storeDraft();
      if (e instanceof ApiError && e.reason === "stale") {
        this.setState("stale");
        this.host.showStale(this);
        return;
      }
      this.setState("failed", errorText(e));
      if (e instanceof ApiError && e.offline) this.retryLater();
    }
  }

  private retryLater(): void {
    clearTimeout(this.retryTimer);
    if (this.closed) return;
    this.retryTimer = window.setTimeout(() => { if (this.dirty) void this.save(); }, RETRY_MS);
  }

  retry(): void {
    void this.save();
  }

  // The writer chose the version on disk: their edits are dropped.
  async reloadFromDisk(titleInput: HTMLInputElement, summaryInput: HTMLInputElement): Promise<void> {
    const page = await get("/api/page", { section: this.section, slug: this.slug });
    this.rev = String(page.rev ?? "");
    const meta = page.meta ?? {};
    this.meta = { title: String(meta.title ?? ""), summary: String(meta.summary ?? ""), order: meta.order ?? null };
    titleInput.value = this.meta.title;
    summaryInput.value = this.meta.summary;
    this.editor?.setBlocks(page.blocks ?? []);
    this.dirty = false;
    this.generation++;
    this.dropDraft();
    this.setState("saved");
  }

  // The writer's edits become a new page beside this one; this page keeps
  // what is on disk. Answers the new page's place.
  async keepAsCopy(): Promise<{ section: string; slug: string }> {
    const blocks = this.editor?.getBlocks() ?? [];
    const title = `${this.meta.title || this.slug} — моя версия`;
    const created = await post("/api/page/create", { section: this.section, title, summary: this.meta.summary });
    await post("/api/page/save", { section: created.section, slug: created.slug, blocks, meta: { title, summary: this.meta.summary } });
    this.dirty = false;
    this.dropDraft();
    return { section: created.section, slug: created.slug };
  }

  // Leaves the page: its last edits go out first (and stay in local storage
  // should that fail).
  async close(): Promise<void> {
    if (this.closed) return;
    if (this.dirty && this.state !== "stale") {
      this.storeDraft();
      await this.save();
    }
    this.closed = true;
    clearTimeout(this.saveTimer);
    clearTimeout(this.draftTimer);
    clearTimeout(this.retryTimer);
    this.editor?.destroy();
    this.editor = null;
  }

  // The window is going away: keep a copy and send what can still be sent.
  flushOnExit(): void {
    if (!this.dirty) return;
    this.storeDraft();
    if (this.state !== "stale") void this.save({ keepalive: true });
  }

  // Markdown of the page as saved now (after the pending edits went out).
  async currentMarkdown(): Promise<string> {
    await this.save();
    const page = await get("/api/page", { section: this.section, slug: this.slug });
    return String(page.markdown ?? "");
  }

  // Brings back a version from the history; the text it replaces goes into
  // the history first (the server does that for a Markdown save).
  async restore(markdown: string, titleInput: HTMLInputElement, summaryInput: HTMLInputElement): Promise<void> {
    await this.save();
    if (this.dirty) throw new ApiError("Сначала нужно сохранить текущие правки", 400);
    const r = await post("/api/page/save", { section: this.section, slug: this.slug, markdown, rev: this.rev });
    this.rev = String(r.rev ?? "");
    await this.reloadFromDisk(titleInput, summaryInput);
  }
}

export function saveStateView(): { el: HTMLElement; set(state: SaveState, detail?: string, retry?: () => void): void } {
  const el = h("div", { class: "save-state", role: "status", "aria-live": "polite" });
  let shown = "";
  return {
    el,
    set(state, detail, retry) {
      // Every key asks for "saving": the line, a live region, changes only
      // when what it says changes.
      if (`${state}|${detail ?? ""}` === shown) return;
      shown = `${state}|${detail ?? ""}`;
      el.replaceChildren();
      el.dataset.state = state;
      el.title = "";
      if (state === "saved") el.append(h("span", { class: "dot" }), h("span", { class: "label" }, "Сохранено"));
      else if (state === "saving") el.append(h("span", { class: "dot" }), h("span", { class: "label" }, "Сохраняется…"));
      else if (state === "stale") el.append(h("span", { class: "dot" }), h("span", { class: "label" }, "Не сохранено: страницу изменили"));
      else {
        el.append(h("span", { class: "dot" }));
        el.append(button("Не сохранено — повторить", () => retry?.(), { kind: "link" }));
        if (detail) el.title = detail;
        if (detail) el.append(h("span", { class: "detail" }, detail));
      }
      if (state === "saved" && detail) el.title = `Сохранено ${detail}`;
    },
  };
}
