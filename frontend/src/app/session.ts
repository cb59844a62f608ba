// One open page: loading it into the page editor, saving it shortly after
// typing stops and when the window goes away, keeping every edit in local
// storage until the server has it, and refusing to write over a page that
// changed elsewhere. The page editor owns what happens inside the page.
import { ApiError, errorText, jsonText, listJson } from "../api/transport";
import * as api from "../api/routes";
import type { Heading, PageAnswer, PageMeta } from "../api/types";
import type { BlockJson, PageEditor, LinkTarget, VariableDef } from "../editor/contract";
import { emit, FRAGMENTS, store, type Draft, type SaveState } from "./store";

export type { Draft };

// Quiet time after the last keystroke before the page is sent.
const SAVE_DELAY_MS = 800;
// The local copy follows typing closely but not on every keystroke of a long page.
const DRAFT_DELAY_MS = 250;
// How often a page that could not be saved tries again while the server is away.
const RETRY_MS = 2000;

export type Meta = PageMeta;


export interface PageHost {
  setState(state: SaveState, detail?: string): void;
  showStale(session: PageSession): void;
  // A kept copy made from an older version waits beside the page.
  offerCopy(session: PageSession, draft: Draft): void;
  showMeta(meta: Meta): void;
  linkTargets(): Promise<LinkTarget[]>;
  // The project's fragments, the title and blocks of one (null when it is
  // gone), and opening one to edit it.
  fragments(): Promise<{ slug: string; title: string }[]>;
  fragment(name: string): Promise<{ title: string; blocks: BlockJson[] } | null>;
  openFragment(name: string): void;
  variables?(): VariableDef[];
  titleChanged(section: string, slug: string, title: string): void;
  findInDocument(query: string): void;
  linkInfo(href: string): { title: string; broken: boolean };
  openLink(href: string): void;
}

// What becomes of a kept copy when its page is opened: one with the page's
// text is dropped; one made from the version on disk goes back in place; one
// made from an older version is only offered, never put in place, since it
// would write the writer's older text over a newer page.
export function keptCopyFate(draft: Draft, page: { rev: string; blocks: BlockJson[]; meta: Record<string, unknown> }): "drop" | "restore" | "offer" {
  const same = JSON.stringify(draft.blocks) === JSON.stringify(page.blocks)
    && draft.meta.title === String(page.meta.title ?? "") && draft.meta.summary === String(page.meta.summary ?? "");
  if (same) return "drop";
  return draft.rev === page.rev ? "restore" : "offer";
}

// ---------------------------------------------------------------- kept copies

// Each browser tab keeps its own copies (the id survives a reload of the
// tab), so one tab's successful save never removes another tab's edits.
let tabId = "";
function tab(): string {
  if (tabId) return tabId;
  tabId = sessionStorage.getItem("velkin:tab") ?? "";
  if (!tabId) { tabId = Math.random().toString(36).slice(2, 10); sessionStorage.setItem("velkin:tab", tabId); }
  return tabId;
}
// Every tab marks itself alive in local storage and removes the mark when
// it closes; a copy whose tab has no fresh mark belongs to no open editor.
const ALIVE_MS = 12_000;
const aliveKey = (t: string) => `velkin:alive:${t}`;

export function keepAlive(): void {
  const beat = () => localStorage.setItem(aliveKey(tab()), String(Date.now()));
  beat();
  setInterval(beat, ALIVE_MS / 3);
  window.addEventListener("pagehide", () => localStorage.removeItem(aliveKey(tab())));
  window.addEventListener("pageshow", beat);
}
function tabGone(t: string): boolean {
  return t !== tab() && Date.now() - Number(localStorage.getItem(aliveKey(t)) ?? 0) > ALIVE_MS;
}

function docPrefix(): string {
  return `velkin:draft:${store.scope.project}|${store.scope.document}|`;
}
function draftKey(section: string, slug: string): string {
  return `${docPrefix()}${section}/${slug}|${tab()}`;
}
// An older copy waiting for the writer's choice, whichever tab made it.
function offerKey(section: string, slug: string): string {
  return `velkin:kept:${store.scope.project}|${store.scope.document}|${section}/${slug}`;
}

function parseDraft(text: string | null, section: string, slug: string): Draft | null {
  if (!text) return null;
  try {
    const d = JSON.parse(text) as Draft;
    return Array.isArray(d.blocks) ? { ...d, section, slug } : null;
  } catch {
    return null;   // an unreadable copy is no copy
  }
}

// This tab's copy of the page, or else one that a tab now gone left behind
// (taken over by this tab).
function readDraft(section: string, slug: string): Draft | null {
  const own = parseDraft(localStorage.getItem(draftKey(section, slug)), section, slug);
  if (own) return own;
  const prefix = `${docPrefix()}${section}/${slug}|`;
  for (let i = 0; i < localStorage.length; i++) {
    const key = localStorage.key(i);
    if (!key?.startsWith(prefix) || !tabGone(key.slice(prefix.length))) continue;
    const draft = parseDraft(localStorage.getItem(key), section, slug);
    localStorage.removeItem(key);
    if (!draft) continue;
    localStorage.setItem(draftKey(section, slug), JSON.stringify(draft));
    return draft;
  }
  return null;
}

function offer(draft: Draft): void {
  try { localStorage.setItem(offerKey(draft.section, draft.slug), JSON.stringify(draft)); } catch { /* storage full */ }
}

// Copies of pages that no open editor will send (the tab closed or crashed
// while the server was away, or this tab left the page then): one made from the version on disk goes out;
// one made from an older version waits to be offered when its page is
// opened; one of a page that is gone, or whose text the server already has,
// is forgotten.
export async function sendOrphanDrafts(open?: { section: string; slug: string } | null): Promise<void> {
  const prefix = docPrefix();
  const keys: string[] = [];
  for (let i = 0; i < localStorage.length; i++) {
    const key = localStorage.key(i);
    if (key?.startsWith(prefix)) keys.push(key);
  }
  for (const key of keys) {
    const [place, owner] = key.slice(prefix.length).split("|");
    const [section, slug] = place.split("/");
    if (owner === tab() ? open?.section === section && open?.slug === slug : !tabGone(owner)) continue;
    const draft = parseDraft(localStorage.getItem(key), section, slug);
    if (!draft) { localStorage.removeItem(key); continue; }
    let now: PageAnswer;
    try {
      now = await api.page({ section, slug });
    } catch (e) {
      if (e instanceof ApiError && e.offline) return;
      // The page was deleted (or can no longer be read): nothing to send it to.
      localStorage.removeItem(key);
      continue;
    }
    const fate = keptCopyFate(draft, now);
    if (fate === "restore") {
      try {
        await api.savePage({ section, slug, blocks: draft.blocks, meta: sentMeta(draft.meta), rev: draft.rev });
      } catch (e) {
        if (e instanceof ApiError && e.offline) return;
        offer(draft);
      }
    } else if (fate === "offer") {
      offer(draft);
    }
    localStorage.removeItem(key);
  }
}

function sentMeta(meta: Meta): Meta {
  const out: Meta = { title: meta.title, summary: meta.summary };
  if (meta.order !== null && meta.order !== undefined && meta.order !== "") out.order = meta.order;
  return out;
}

function metaOf(page: PageAnswer): Meta {
  const meta = page.meta ?? {};
  return { title: String(meta.title ?? ""), summary: String(meta.summary ?? ""), order: (meta.order as Meta["order"]) ?? null };
}

// ---------------------------------------------------------------- the page editor

// The page editor is most of the front end's weight (ProseMirror): the
// window asks for it as it starts, beside its first requests, so that the
// first screen does not wait for it and the first page seldom does.
let editorModule: Promise<typeof import("../editor/index")> | null = null;
export function loadEditor(): Promise<typeof import("../editor/index")> {
  editorModule ??= import("../editor/index");
  editorModule.catch(() => { editorModule = null; });
  return editorModule;
}

// ---------------------------------------------------------------- the session

// A picture pasted from the clipboard comes as "image.png" and one from a
// screenshot tool often as little better: it is named after its page.
const GENERIC_PICTURE = /^(image|blob|clipboard|unnamed|untitled|picture|img|file)?[\s_-]*(\(?\d*\)?)\.(png|jpe?g|gif|webp|svg|bmp|tiff?)$/i;
export function namedPicture(file: File, page: string): File {
  if (file.name && !GENERIC_PICTURE.test(file.name)) return file;
  const ext = /\.(\w+)$/.exec(file.name)?.[1] ?? (file.type.split("/")[1] || "png");
  return new File([file], `${page}.${ext}`, { type: file.type });
}

export class PageSession {
  editor: PageEditor | null = null;
  rev = "";
  meta: Meta = { title: "", summary: "" };
  links: string[] = [];
  headings: Heading[] = [];
  usedBy: string[] = [];
  state: SaveState = "saved";
  private dirty = false;         // edits the server has not confirmed
  private generation = 0;        // bumps on every edit, so a save knows if more came
  private saveTimer = 0;
  private draftTimer = 0;
  private retryTimer = 0;
  private inflight: Promise<void> | null = null;
  private closed = false;

  constructor(readonly section: string, readonly slug: string, private host: PageHost) {}

  // Loads the page. A kept copy made from this very version (edits that
  // never reached the server) is put back and sent; one made from an older
  // version is offered beside the page.
  async open(container: HTMLElement): Promise<void> {
    const [page, { createPageEditor }, users] = await Promise.all([api.page({ section: this.section, slug: this.slug }), loadEditor(),
      this.section === FRAGMENTS ? api.fragmentUsers(this.slug).catch(() => []) : Promise.resolve([])]);
    this.usedBy = users;
    if (this.closed) return;
    this.take(page);
    let blocks: BlockJson[] = page.blocks ?? [];
    let offered: Draft | null = null;
    const draft = readDraft(this.section, this.slug);
    let recovered = false;
    if (draft) {
      const fate = keptCopyFate(draft, page);
      if (fate === "restore") { blocks = draft.blocks; this.meta = { ...this.meta, ...draft.meta }; recovered = true; }
      else {
        this.dropDraft();
        if (fate === "offer") offer(draft);
      }
    }
    const waiting = parseDraft(localStorage.getItem(offerKey(this.section, this.slug)), this.section, this.slug);
    if (waiting) {
      if (keptCopyFate(waiting, page) === "drop") this.leaveCopy(); else offered = waiting;
    }
    this.host.showMeta(this.meta);
    this.editor = createPageEditor(container, {
      blocks,
      onChange: () => this.changed(),
      uploadImage: (file) => api.uploadImage(namedPicture(file, this.meta.title || this.slug)).then((r) => ({ src: String(r.src ?? `img/${r.name}`) })),
      linkTargets: () => this.host.linkTargets(),
      variables: () => this.host.variables?.() ?? [],
      imageUrl: api.imageUrl,
      fragments: () => this.host.fragments(),
      fragment: (name) => this.host.fragment(name),
      openFragment: (name) => this.host.openFragment(name),
      findInDocument: (query) => this.host.findInDocument(query),
      linkInfo: (href) => this.host.linkInfo(href),
      openLink: (href) => this.host.openLink(href),
    });
    this.setState("saved");
    if (recovered) {
      this.dirty = true;
      this.generation++;
      void this.save();
    }
    if (offered) this.host.offerCopy(this, offered);
  }

  private take(page: PageAnswer): void {
    this.rev = String(page.rev ?? "");
    this.links = page.links ?? [];
    this.headings = page.headings ?? [];
    this.meta = metaOf(page);
  }

  // The writer takes the older copy: it replaces the page's text and is
  // saved over the version on disk (which stays in the history).
  takeCopy(draft: Draft): void {
    if (!this.editor) return;
    this.leaveCopy();
    this.editor.setBlocks(draft.blocks);
    this.meta = { ...this.meta, title: draft.meta.title, summary: draft.meta.summary };
    this.host.showMeta(this.meta);
    this.changed();
  }

  // The writer keeps the page as it is on disk: the copy is forgotten.
  leaveCopy(): void {
    localStorage.removeItem(offerKey(this.section, this.slug));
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
    emit("edit");
    clearTimeout(this.draftTimer);
    this.draftTimer = window.setTimeout(() => this.storeDraft(), DRAFT_DELAY_MS);
    if (this.state === "stale") return;
    clearTimeout(this.saveTimer);
    this.saveTimer = window.setTimeout(() => void this.save(), SAVE_DELAY_MS);
    if (this.state !== "failed") this.setState("saving");
  }

  isDirty(): boolean { return this.dirty; }

  // The page as the writer has it now, saved or not, for the preview.
  current(): { section: string; slug: string; blocks: BlockJson[]; meta: Meta } | null {
    if (!this.editor) return null;
    return { section: this.section, slug: this.slug, blocks: this.editor.getBlocks(), meta: sentMeta(this.meta) };
  }

  storeDraft(): void {
    if (!this.editor || !this.dirty) return;
    const draft = jsonText({
      section: this.section, slug: this.slug, blocks: listJson(this.editor.getBlocks()), meta: this.meta, rev: this.rev, at: Date.now(),
    });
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
    // Several callers can wait for the same save (the timer, Ctrl+S, the
    // link dialog asking for headings): each looks again once it is done,
    // since another of them may have started the next one meanwhile, and
    // two saves sent from one revision make the second look stale.
    while (this.inflight) {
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
    this.setState("saving");
    try {
      const r = await api.savePage({ section: this.section, slug: this.slug, blocks, meta: sentMeta(this.meta), rev: this.rev }, opts);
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
  async reloadFromDisk(): Promise<void> {
    const page = await api.page({ section: this.section, slug: this.slug });
    this.take(page);
    this.host.showMeta(this.meta);
    this.editor?.setBlocks(page.blocks ?? []);
    this.dirty = false;
    this.generation++;
    this.dropDraft();
    this.setState("saved");
  }

  // The headings of the page as the site will give them ids, after the
  // edits made so far reached the server.
  async currentHeadings(): Promise<Heading[]> {
    await this.save();
    if (this.dirty) return this.headings;
    const page = await api.page({ section: this.section, slug: this.slug });
    if (page.rev === this.rev) this.headings = page.headings ?? [];
    return this.headings;
  }

  // The writer's edits become a new page beside this one; this page keeps
  // what is on disk. Answers the new page's place.
  async keepAsCopy(): Promise<{ section: string; slug: string }> {
    const blocks = this.editor?.getBlocks() ?? [];
    const title = `${this.meta.title || this.slug} — моя версия`;
    const created = await api.createPage(this.section, title, this.meta.summary);
    await api.savePage({ section: created.section, slug: created.slug, blocks, meta: { title, summary: this.meta.summary } });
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

  // The page is gone (deleted here): nothing of it is to be saved any more.
  discard(): void {
    this.closed = true;
    this.dirty = false;
    clearTimeout(this.saveTimer);
    clearTimeout(this.draftTimer);
    clearTimeout(this.retryTimer);
    this.dropDraft();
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
    return String((await api.page({ section: this.section, slug: this.slug })).markdown ?? "");
  }

  // Brings back a version from the history; the text it replaces goes into
  // the history first (the server does that for a Markdown save).
  async restore(markdown: string): Promise<void> {
    await this.save();
    if (this.dirty) throw new ApiError("Сначала нужно сохранить текущие правки", 400);
    const r = await api.savePage({ section: this.section, slug: this.slug, markdown, rev: this.rev });
    this.rev = String(r.rev ?? "");
    await this.reloadFromDisk();
  }
}
