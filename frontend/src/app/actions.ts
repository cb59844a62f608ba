// Everything that changes what the window shows or what is on disk: opening
// projects, documents and pages (and the address that follows them), the
// open page's session, structural changes to pages and sections, and the
// requests of the panels and dialogs. Views call these and listen to the
// store; they never reach the server themselves.
import { ApiError, errorText, listJson } from "../api/transport";
import * as api from "../api/routes";
import type { AppState, CheckRecord, ImageInfo, Imported, ImportProgress, Issue, PageMeta, PreviewAnswer, Progress, Restored, TrashRef, TreePage, VariableTable, Version, VersionText } from "../api/types";
import type { LinkTarget, VariableDef } from "../editor/contract";
import { loadEditor, PageSession, sendOrphanDrafts, type Draft, type PageHost } from "./session";
import { emit, FRAGMENTS, hasPage, pageTitle, store, type PanelName, type SaveState } from "./store";
import { NOWHERE, Router, type AddressBar, type Place } from "./router";
import { part } from "./parts";
import { decodeEntities } from "../ui/dom";

// Asked before anything is removed for good; the entry module puts the
// window's own confirmation dialog here.
export const ask = {
  confirm: (_title: string, _text: string, _yes: string): Promise<boolean> => Promise.resolve(false),
};

let session: PageSession | null = null;
let router: Router | null = null;

export function currentSession(): PageSession | null { return session; }

// ---------------------------------------------------------------- the page surface

// Where an open page is shown: the shell gives an element for the page
// editor once the page's sheet is on screen.
export interface PageSurface { editorBox(session: PageSession): HTMLElement }
let surface: PageSurface | null = null;
export function setPageSurface(s: PageSurface | null): void { surface = s; }

const host: PageHost = {
  setState(state: SaveState, detail?: string) {
    store.save = { state, detail };
    emit("save");
  },
  showStale() { emit("stale"); },
  offerCopy(_s, draft) {
    store.kept = draft;
    emit("kept");
  },
  showMeta() { emit("meta"); },
  linkTargets: () => linkTargets(),
  fragments: () => Promise.resolve(store.shared.fragments),
  async fragment(name) {
    try {
      const p = await api.page({ section: FRAGMENTS, slug: name });
      return { title: String(p.meta?.title ?? "") || name, blocks: p.blocks ?? [] };
    } catch {
      return null;
    }
  },
  openFragment: (name) => void openPage(FRAGMENTS, name).catch(toastError),
  variables: () => variableDefs(store.app?.project?.variables, store.app?.document?.variables),
  titleChanged(section, slug, title) {
    const p = store.tree.find((x) => x.id === section)?.pages.find((x) => x.slug === slug);
    if (p) p.title = title;
    emit("title");
  },
  findInDocument(query) { void openDialog("replace", query); },
  linkInfo: (href) => linkInfo(href),
  openLink(href) {
    const page = linkedPage(href);
    if (page) void openPage(page.section, page.slug);
    else if (/^(https?:|mailto:)/i.test(href)) window.open(href, "_blank", "noopener");
  },
};

// The page a link of the open page names ("x.md", "../sec/x.md", with or
// without "#anchor"), or null for any other address.
function linkedPage(href: string): { section: string; slug: string } | null {
  const m = /^(?:\.\.\/([^/#]+)\/|\.\/)?([^/#]+)\.md(?:#.*)?$/.exec(href);
  const here = store.current;
  if (!m || !here) return null;
  return { section: m[1] ?? here.section, slug: m[2] };
}

function linkInfo(href: string): { title: string; broken: boolean } {
  if (href.startsWith("#")) return { title: "Заголовок на этой странице", broken: false };
  const page = linkedPage(href);
  if (!page) return { title: href, broken: /\.md(#|$)/.test(href) };
  if (hasPage(page.section, page.slug)) return { title: pageTitle(page.section, page.slug), broken: false };
  // A section whose pages a large document's tree has not brought: the
  // site build's link check still tells a broken link.
  const sec = store.tree.find((s) => s.id === page.section);
  return { title: href, broken: !sec || sec.loaded };
}

// ---------------------------------------------------------------- start

// Reads the program's state for the place the address names (a new tab, a
// bookmark, a reload) and shows that page, or the start screen.
export async function boot(bar: AddressBar): Promise<void> {
  void loadEditor().catch(() => undefined);
  router = new Router(bar, (place) => void follow(place));
  const place = router.current();
  store.scope = { project: place.project, document: place.document };
  try {
    await loadApp();
  } catch (e) {
    // The address names a project or document that is gone: the program's own choice instead.
    if (!place.project) throw e;
    store.scope = { project: "", document: "" };
    await loadApp();
  }
  await enter(place, true);
}

async function loadApp(): Promise<AppState> {
  const app = await api.appState();
  store.app = app;
  if (app.project) store.scope.project = app.project.path;
  emit("app");
  return app;
}

// The project of the state answer: its document (the address's, the open
// one, or the writer's choice), then the page.
async function enter(place: Place = NOWHERE, fresh = false): Promise<void> {
  const app = store.app!;
  if (!app.project) return showStart();
  store.scope.project = app.project.path;
  // A project named by the address becomes the program's open one, as if the
  // writer had opened it: opening its document acts on the open project.
  if (place.project) await api.openProject(app.project.path);
  const wanted = place.document && app.project.documents.some((d) => d.id === place.document) ? place.document : app.document?.id;
  if (wanted) await switchDocument(wanted, place, "replace", fresh);
  else await pickDocument(fresh);
}

export function showStart(): void {
  store.scope = { project: "", document: "" };
  store.current = null;
  store.screen = "start";
  router?.show(NOWHERE, "replace");
  emit("screen");
}

export async function openProject(path: string): Promise<void> {
  await closeCurrentPage();
  await api.openProject(path);
  store.scope = { project: "", document: "" };
  await loadApp();
  await enter();
}

export async function createProject(fields: { product: string; path: string; theme: string; document: string }): Promise<void> {
  await api.createProject(fields);
  store.scope = { project: "", document: "" };
  await loadApp();
  await enter();
}

export async function leaveProject(): Promise<void> {
  await closeCurrentPage();
  store.scope = { project: "", document: "" };
  await loadApp();
  showStart();
}

// A project open without a document: the first one, or the writer's choice.
export async function pickDocument(fresh = false): Promise<void> {
  const docs = store.app!.project!.documents;
  if (docs.length === 1) return switchDocument(docs[0].id, NOWHERE, "replace", fresh);
  store.screen = "pick";
  emit("screen");
  await openDialog("documents");
}

// A document the writer switched to is a step of the address history; one
// the window opened from its address (a start, Back) is not.
export async function switchDocument(id: string, place: Place = NOWHERE, step: "push" | "replace" = "push", fresh = false): Promise<void> {
  await closeCurrentPage();
  await api.openDocument(id);
  store.scope.document = id;
  store.panel = null;
  // The state answer read as the window started already holds this
  // document's card: a large one's state costs a look at every page file.
  const card = fresh ? store.app?.project?.documents.find((d) => d.id === id) : undefined;
  if (card && store.app) {
    store.app.document = card;
    emit("app");
  } else await loadApp();
  // The page the window opens next is in the tree's first answer.
  const last = (localStorage.getItem(lastKey()) ?? "").split("/")[0];
  await reloadTree([place.section, last]);
  store.screen = "workspace";
  emit("screen");
  emit("panel");
  // Leftovers go first, so that the page opened next shows them.
  await sendLeftovers();
  const first = place.slug && await pageExists(place.section, place.slug) ? place : await startPage();
  if (first) await openPage(first.section, first.slug, { step });
  else router?.show(placeOf(null), step);
}

// Edits that an earlier tab kept but never sent reach the server now.
async function sendLeftovers(): Promise<void> {
  try { await sendOrphanDrafts(store.current); } catch { /* tried again at the next start */ }
}

const lastKey = () => `velkin:last:${store.scope.project}|${store.scope.document}`;

async function startPage(): Promise<{ section: string; slug: string } | null> {
  const last = localStorage.getItem(lastKey());
  if (last) {
    const [section, slug] = last.split("/");
    if (await pageExists(section, slug)) return { section, slug };
  }
  const s = store.tree.find((x) => x.count > 0);
  if (s) await ensureSection(s.id);
  return s?.pages.length ? { section: s.id, slug: s.pages[0].slug } : null;
}

function placeOf(page: { section: string; slug: string } | null): Place {
  return { project: store.scope.project, document: store.scope.document, section: page?.section ?? "", slug: page?.slug ?? "" };
}

// The writer moved through the history (or typed an address).
async function follow(place: Place): Promise<void> {
  try {
    if (!place.project && !place.document) return;
    if (place.project && place.project !== store.scope.project) {
      await closeCurrentPage();
      store.scope = { project: place.project, document: place.document };
      await loadApp();
      return enter(place);
    }
    if (place.document && place.document !== store.scope.document) return switchDocument(place.document, place, "replace");
    if (place.slug && await pageExists(place.section, place.slug)) await openPage(place.section, place.slug, { step: "none" });
  } catch (e) {
    toastError(e);
  }
}

// The tree of the open document. A large one's answer brings the pages of
// the sections in sight: those open in the tree (of this document), the
// open page's, and `also`.
let treeOf = "";
export async function reloadTree(also: string[] = []): Promise<void> {
  const key = `${store.scope.project}|${store.scope.document}`;
  const same = treeOf === key && store.treePartial;
  const open = [...(same ? store.tree.filter((s) => s.loaded && !store.treeShut.has(s.id)).map((s) => s.id) : []),
    store.current?.section ?? "", ...also];
  const [tree] = await Promise.all([api.tree({ open }), store.icons.size ? Promise.resolve() : loadIcons(), reloadShared()]);
  treeOf = key;
  loading.clear();
  store.tree = tree.sections;
  store.treePartial = tree.partial;
  emit("tree");
}

// Brings the pages of a section that a large document's tree went without.
const loading = new Map<string, Promise<void>>();
export function ensureSection(id: string): Promise<void> {
  const sec = store.tree.find((s) => s.id === id);
  if (!sec || sec.loaded) return Promise.resolve();
  let p = loading.get(id);
  if (!p) {
    const key = treeOf;
    p = api.tree({ open: [id] }).then((t) => {
      const got = t.sections.find((s) => s.id === id);
      const now = store.tree.find((s) => s.id === id);
      if (treeOf !== key || !got || !now || now.loaded) return;
      now.pages = got.pages;
      now.count = got.count;
      now.loaded = got.loaded;
      emit("pages");
    }).finally(() => loading.delete(id));
    loading.set(id, p);
  }
  return p;
}

// Whether the page is in the tree, its section's pages brought first.
export async function pageExists(section: string, slug: string): Promise<boolean> {
  if (!hasPage(section, slug)) await ensureSection(section).catch(() => undefined);
  return hasPage(section, slug);
}

// The pages of every section whose title holds `q`, by section id: how a
// large document's tree filters, since it holds only some sections' pages.
export async function filterTree(q: string): Promise<Map<string, TreePage[]>> {
  const t = await api.tree({ filter: q });
  return new Map(t.sections.map((s) => [s.id, s.pages]));
}

// The project's fragments and templates; a project that cannot list them
// shows none.
export async function reloadShared(): Promise<void> {
  try {
    store.shared = await api.shared();
  } catch {
    store.shared = { fragments: [], templates: [] };
  }
  emit("shared");
}

async function loadIcons(): Promise<void> {
  try {
    const groups = await api.icons();
    store.icons.clear();
    for (const g of groups) for (const i of g.icons ?? []) store.icons.set(i.key, i.svg);
  } catch {
    // Sections then show the fallback icon; nothing else depends on them.
  }
}

export async function reloadEverything(): Promise<void> {
  await loadApp();
  await reloadTree();
}

// ---------------------------------------------------------------- pages

let openSeq = 0;

// Opens a page (the one open now is saved first); `block` selects a
// top-level block once the page is shown. A page the writer opened is a
// step of the address history; `replace` and `none` are for pages the window
// chose itself or reached through the history.
export async function openPage(section: string, slug: string,
  opts: { block?: number; step?: "push" | "replace" | "none" } = {}): Promise<void> {
  if (session && session.section === section && session.slug === slug) {
    if (opts.block !== undefined) session.editor?.selectBlock(opts.block);
    return;
  }
  // A later click wins; an earlier open still on its way gives up.
  const my = ++openSeq;
  if (session) {
    const old = session;
    session = null;
    await old.close();
  }
  if (my !== openSeq) return;
  store.current = { section, slug };
  store.kept = null;
  store.failure = "";
  localStorage.setItem(lastKey(), `${section}/${slug}`);
  const step = opts.step ?? "push";
  if (step !== "none") router?.show(placeOf(store.current), step);
  const s = new PageSession(section, slug, host);
  session = s;
  emit("page");
  const box = surface?.editorBox(s);
  if (!box) return;
  const started = performance.now();
  try {
    await s.open(box);
    if (my !== openSeq) return;
    // Read by the front-end benchmark: from the click to a page ready to type.
    performance.measure("velkin-open", { start: started });
    if (opts.block !== undefined) s.editor?.selectBlock(opts.block);
  } catch (e) {
    if (session === s) session = null;
    store.failure = errorText(e);
    emit("page");
    if (e instanceof ApiError && e.offline) reopenWhenBack(section, slug, my);
  }
  if (store.panel === "history") emit("panel");
}

// A page that could not load because the server was away opens by itself
// once the server answers again, unless the writer went elsewhere meanwhile.
const BACK_POLL_MS = 1500;
function reopenWhenBack(section: string, slug: string, opened: number): void {
  const tryAgain = async () => {
    if (opened !== openSeq || session || store.current?.section !== section || store.current?.slug !== slug) return;
    try {
      await api.appState();
    } catch {
      window.setTimeout(() => void tryAgain(), BACK_POLL_MS);
      return;
    }
    if (opened !== openSeq) return;
    store.current = null;
    await openPage(section, slug, { step: "none" });
  };
  window.setTimeout(() => void tryAgain(), BACK_POLL_MS);
}

// Saves and closes the open page (its edits go out first).
export async function closeCurrentPage(): Promise<void> {
  const s = session;
  session = null;
  store.current = null;
  store.kept = null;
  if (s) await s.close();
}

// The open page is gone: show another one, or the empty document.
export async function pageClosed(): Promise<void> {
  if (session) return;
  const next = await startPage();
  if (next) await openPage(next.section, next.slug, { step: "replace" });
  else {
    router?.show(placeOf(null), "replace");
    emit("page");
  }
}

export const saveNow = () => session?.save();
export const retrySave = () => session?.retry();
export const flushOnExit = () => session?.flushOnExit();
export const setMeta = (patch: Partial<PageMeta>) => session?.setMeta(patch);

// The open page changed elsewhere: the writer takes the version on disk, or
// keeps theirs as a new page beside it.
export async function takeDiskVersion(): Promise<void> {
  await session?.reloadFromDisk();
}

export async function keepMineAsCopy(): Promise<void> {
  const s = session;
  if (!s) return;
  const copy = await s.keepAsCopy();
  await s.reloadFromDisk();
  await reloadTree();
  await openPage(copy.section, copy.slug);
}

// An older copy of the open page waits beside it.
export function takeKeptCopy(): void {
  const draft = store.kept;
  store.kept = null;
  if (draft && session && session.section === draft.section && session.slug === draft.slug) session.takeCopy(draft);
  emit("kept");
}

export function leaveKeptCopy(): void {
  store.kept = null;
  session?.leaveCopy();
  emit("kept");
}

// The plain text of a kept copy's blocks, to show it beside the page.
export function copyText(draft: Draft): string {
  const lines: string[] = [];
  const walk = (blocks: Record<string, unknown>[]) => {
    for (const b of blocks) {
      if (typeof b.text === "string") lines.push(b.text);
      for (const it of (b.items as Record<string, unknown>[] | undefined) ?? []) if (typeof it.text === "string") lines.push(`• ${it.text}`);
      if (Array.isArray(b.blocks)) walk(b.blocks as Record<string, unknown>[]);
    }
  };
  walk(draft.blocks);
  return [draft.meta.title, ...lines].filter(Boolean).join("\n");
}

// The project's variables with the document's entries laid over them, name
// by name, in name order; a single value is one form named "".
export function variableDefs(project: VariableTable | undefined, doc: VariableTable | undefined): VariableDef[] {
  const all = new Map<string, VariableDef>();
  for (const table of [project, doc])
    for (const [name, value] of Object.entries(table ?? {}))
      all.set(name, { name, forms: typeof value === "string" ? [["", value]] : Object.entries(value ?? {}) });
  return [...all.values()].filter((d) => d.forms.length).sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

// Pages of the document and the headings of each, for the link dialog. The
// heading ids are the server's, made by the site's own rule.
export async function linkTargets(): Promise<LinkTarget[]> {
  const out: LinkTarget[] = [];
  const cur = store.current;
  // A large document's tree holds some sections' pages only: the dialog
  // reads them all (and keeps them out of the tree, which stays small).
  const sections = store.treePartial ? (await api.tree({ open: "*" })).sections : store.tree;
  const pages = sections.flatMap((s) => s.pages.map((p) => ({ s, p })));
  // Headings of every page cost a request per page; a large document
  // offers headings of the open page's section only.
  const withHeadings = pages.length <= 80 ? pages : pages.filter(({ s }) => s.id === cur?.section);
  const headings = new Map<string, { id: string; name: string }[]>();
  await Promise.all(withHeadings.map(async ({ s, p }) => {
    try {
      const own = s.id === cur?.section && p.slug === cur?.slug && session;
      headings.set(`${s.id}/${p.slug}`, own ? await session!.currentHeadings() : (await api.page({ section: s.id, slug: p.slug })).headings ?? []);
    } catch { /* a page that cannot be read is offered without headings */ }
  }));
  for (const { s, p } of pages) {
    const href = cur && s.id === cur.section ? `${p.slug}.md` : `../${s.id}/${p.slug}.md`;
    const self = cur && s.id === cur.section && p.slug === cur.slug;
    out.push({ title: p.title || p.slug, href, section: s.title });
    for (const t of headings.get(`${s.id}/${p.slug}`) ?? []) {
      out.push({ title: decodeEntities(t.name), href: self ? `#${t.id}` : `${href}#${t.id}`, section: s.title, anchor: true });
    }
  }
  return out;
}

// ---------------------------------------------------------------- structure

// Structural changes rewrite page files (order lines, repaired links), so
// the open page is saved and closed first and opened again afterwards, at
// its new place when it moved: its editor never holds a stale revision.
async function aroundOpenPage<T>(fn: () => Promise<T>, moved?: (r: T) => null | { from: [string, string]; to: [string, string] }): Promise<T> {
  const cur = store.current ? { ...store.current } : null;
  await closeCurrentPage();
  try {
    const r = await fn();
    await reloadTree();
    const m = moved?.(r);
    if (cur) {
      if (m && m.from[0] === cur.section && m.from[1] === cur.slug) await openPage(m.to[0], m.to[1], { step: "replace" });
      else if (await pageExists(cur.section, cur.slug)) await openPage(cur.section, cur.slug, { step: "none" });
      else await pageClosed();
    }
    return r;
  } catch (e) {
    await reloadTree();
    if (cur) await openPage(cur.section, cur.slug, { step: "none" });
    throw e;
  }
}

// Moves a page to position `index` of section `to` (the server renumbers
// orders 10, 20, ...; a move across sections also repairs links to it).
// Answers the page's new slug and how many pages had their links repaired.
export async function movePage(from: string, slug: string, to: string, index: number): Promise<{ slug: string; fixed: number }> {
  const result = await aroundOpenPage(async () => {
    let newSlug = slug;
    let fixed = 0;
    if (from !== to) {
      const r = await api.renamePage({ section: from, slug, newSection: to, newSlug: slug });
      newSlug = r.slug;
      fixed = r.linksFixed ?? 0;
    }
    await ensureSection(to);
    const sec = store.tree.find((s) => s.id === to)!;
    const order = sec.pages.map((p) => p.slug).filter((x) => !(from === to && x === slug));
    order.splice(Math.max(0, Math.min(index, order.length)), 0, newSlug);
    await api.reorderPages(to, order);
    return { slug: newSlug, fixed };
  }, (r) => ({ from: [from, slug], to: [to, r.slug] }));
  return result;
}

export async function moveSection(id: string, index: number): Promise<void> {
  const order = store.tree.map((s) => s.id).filter((x) => x !== id);
  order.splice(index, 0, id);
  try {
    await api.reorderSections(order);
  } finally {
    await reloadTree();
  }
}

export async function createPage(section: string, title: string, template?: string): Promise<void> {
  const made = await api.createPage(section, title, undefined, template);
  await reloadTree([made.section]);
  await openPage(made.section, made.slug);
  session?.editor?.focus();
}

export async function createSection(title: string): Promise<void> {
  await api.createSection(title);
  await reloadTree();
}

// Answers how many pages had their links repaired.
export async function renamePage(section: string, slug: string, title: string): Promise<number> {
  const r = await aroundOpenPage(() => api.renamePage({ section, slug, title }),
    (r) => ({ from: [section, slug], to: [r.section, r.slug] }));
  return r.linksFixed ?? 0;
}

// Refusals that a confirmation can overrule carry a reason: the server says
// why, the window asks, and the same request goes again with `force`.
async function withConfirmation(reason: string, title: string, yes: string, run: (force: boolean) => Promise<unknown>,
  extra = ""): Promise<boolean> {
  try {
    await run(false);
    return true;
  } catch (e) {
    if (!(e instanceof ApiError) || e.reason !== reason) throw e;
    if (!await ask.confirm(title, `${e.message}${extra}`, yes)) return false;
    await run(true);
    return true;
  }
}

// Answers false when the writer changed their mind.
// The page that takes a deleted one's place on screen: the next in the tree,
// else the one before it.
function neighbourOf(section: string, slug: string): { section: string; slug: string } | null {
  const all = store.tree.flatMap((s) => s.pages.map((p) => ({ section: s.id, slug: p.slug })));
  const i = all.findIndex((p) => p.section === section && p.slug === slug);
  if (i < 0) return null;
  return all[i + 1] ?? all[i - 1] ?? null;
}

// Answers what the trash brings back (null when the server named nothing), or
// false when the writer changed their mind.
export async function deletePage(section: string, slug: string): Promise<TrashRef | null | false> {
  const openOne = () => (store.current?.section === section && store.current.slug === slug ? session : null);
  // The open page's unsaved edits go out first: the copy that the deletion
  // keeps in the page's history then holds them, and no save is left to
  // find the page gone and report it changed elsewhere.
  await openOne()?.save();
  const next = neighbourOf(section, slug);
  let item: TrashRef | null = null;
  const done = await withConfirmation("linked", "На страницу есть ссылки", "Всё равно удалить",
    async (force) => { item = (await api.deletePage({ section, slug }, force)).item ?? null; });
  if (!done) return false;
  const s = openOne();
  if (s) {
    session = null;
    store.current = null;
    store.kept = null;
    s.discard();
    await reloadTree();
    if (next && await pageExists(next.section, next.slug)) await openPage(next.section, next.slug, { step: "replace" });
    else await pageClosed();
  } else await reloadTree();
  return item;
}

// ---------------------------------------------------------------- fragments and templates

export async function createFragment(title: string): Promise<void> {
  const made = await api.createFragment(title);
  await reloadShared();
  await openPage(made.section, made.slug);
  session?.editor?.focus();
}

// The open page's text becomes a template of the project.
export async function saveAsTemplate(title: string): Promise<void> {
  const cur = store.current;
  if (!cur) throw new ApiError("Сначала откройте страницу", 400);
  await session?.save();
  await api.createTemplate(title, cur);
  await reloadShared();
}

// A fragment pages include goes to the trash only after the writer
// confirms; answers its trash item, or false when they changed their mind.
export async function deleteShared(section: string, slug: string): Promise<TrashRef | null | false> {
  let item: TrashRef | null = null;
  const done = section === FRAGMENTS
    ? await withConfirmation("used", "Фрагмент вставлен в страницы", "Всё равно удалить",
      async (force) => { item = (await api.deleteFragment(slug, force)).item ?? null; })
    : (item = (await api.deleteTemplate(slug)).item ?? null, true);
  if (!done) return false;
  if (store.current?.section === section && store.current.slug === slug && session) {
    const s = session;
    session = null;
    store.current = null;
    s.discard();
    await reloadShared();
    await pageClosed();
  } else await reloadShared();
  return item;
}

// As deletePage.
export async function deleteSection(id: string): Promise<TrashRef | null | false> {
  let item: TrashRef | null = null;
  const done = await withConfirmation("has-pages", "В разделе есть страницы", "Удалить со страницами", async (force) => {
    if (force && store.current?.section === id) await closeCurrentPage();
    item = (await api.deleteSection(id, force)).item ?? null;
  }, " Или удалить раздел вместе с ними? Его можно будет вернуть из корзины.");
  if (!done) return false;
  await reloadTree();
  if (!store.current) await pageClosed();
  return item;
}

// The trash: what was deleted, brought back on request. A page that comes
// back is opened; the answer's message says when it came back elsewhere.
export const trashItems = () => api.trash();
export async function restoreItem(item: TrashRef): Promise<Restored> {
  const r = await api.restoreTrash(item);
  if (r.kind === "document") await loadApp();
  else await reloadEverything();
  if ((r.kind === "page" || r.kind === "fragment" || r.kind === "template") && r.section && r.slug && await pageExists(r.section, r.slug))
    await openPage(r.section, r.slug);
  else if (r.kind === "image" && store.current) {
    // The open page shows the picture again once it is read anew.
    const cur = store.current;
    await closeCurrentPage();
    await openPage(cur.section, cur.slug, { step: "none" });
  }
  emit("panel");
  return r;
}
export async function emptyTrash(): Promise<number> {
  const r = await api.emptyTrash();
  emit("panel");
  return r.removed ?? 0;
}

export async function updateSection(id: string, fields: { title: string; blurb: string; icon: string }): Promise<void> {
  if (!fields.title) throw new ApiError("Не указано название раздела", 400);
  await api.updateSection(id, fields);
  await reloadTree();
}

// ---------------------------------------------------------------- documents and settings

export async function createDocument(title: string): Promise<void> {
  await api.createDocument(title);
  await loadApp();
}

export async function renameDocument(id: string, title: string): Promise<void> {
  await api.renameDocument(id, title);
  await loadApp();
}

// Answers false when the writer changed their mind.
// As deletePage.
export async function deleteDocument(id: string): Promise<TrashRef | null | false> {
  const current = store.scope.document === id;
  let item: TrashRef | null = null;
  const done = await withConfirmation("has-pages", "В документе есть страницы", "Удалить со страницами", async (force) => {
    if (force && current) await closeCurrentPage();
    item = (await api.deleteDocument(id, force)).item ?? null;
  });
  if (!done) return false;
  if (current) store.scope.document = "";
  await loadApp();
  if (current) await pickDocument();
  return item;
}

export async function saveSettings(fields: Record<string, unknown>): Promise<void> {
  await api.saveSettings(fields);
  await reloadEverything();
  session?.editor?.refreshVariables();
}

export async function saveAppSettings(fields: Record<string, string>): Promise<void> {
  const r = await api.saveAppSettings(fields);
  store.app!.settings = r.settings;
  emit("app");
}

export const revealProject = () => api.revealFolder(store.app!.project!.path);
export const suggestFolder = api.suggestFolder;
export const pickFolder = api.pickFolder;

// ---------------------------------------------------------------- panels and dialogs

export function togglePanel(name: PanelName): void {
  store.panel = store.panel === name ? null : name;
  emit("panel");
}

export function refreshPanel(): void {
  if (store.panel) emit("panel");
}

export function closePanel(): void {
  store.panel = null;
  emit("panel");
}

// Dialogs that load on first use, by name (see ./parts).
export async function openDialog(name: string, ...args: unknown[]): Promise<void> {
  try {
    const m = await part<{ open: (...a: unknown[]) => unknown }>(name);
    await m.open(...args);
  } catch (e) {
    toastError(e);
  }
}

// The page's history.
export async function versions(): Promise<Version[]> {
  const cur = store.current;
  if (!cur) return [];
  await session?.save();
  return api.history(cur);
}
export const readVersion = (section: string, slug: string, name: string) => api.historyVersion({ section, slug }, name);
// The version and the page as they look, after the open page's edits are saved.
export async function renderedVersion(section: string, slug: string, name: string): Promise<VersionText> {
  await session?.save();
  return api.historyRendered({ section, slug }, name);
}
export async function currentMarkdown(): Promise<string> {
  const s = session;
  if (!s) throw new ApiError("Страница уже закрыта", 400);
  return s.currentMarkdown();
}
export async function restoreVersion(section: string, slug: string, markdown: string): Promise<void> {
  const s = session;
  if (!s || s.section !== section || s.slug !== slug) throw new ApiError("Страница уже закрыта", 400);
  await s.restore(markdown);
  await reloadEverything();
  emit("panel");
}

// Images of the project.
export const images = (): Promise<ImageInfo[]> => api.images();
export const imageUrl = api.projectImageUrl;
export async function addImage(file: File): Promise<void> {
  await api.uploadImage(file);
}
// As deletePage.
export async function deleteImage(name: string): Promise<TrashRef | null | false> {
  let item: TrashRef | null = null;
  const done = await withConfirmation("used", "Изображение стоит на страницах", "Всё равно удалить",
    async (force) => { item = (await api.deleteImage(name, force)).item ?? null; });
  return done ? item : false;
}
export async function replaceImage(old: string, file: File): Promise<number> {
  const saved = await api.uploadImage(file);
  await session?.save();
  const r = await api.replaceImage(old, saved.name);
  const cur = store.current;
  if (cur) {
    await closeCurrentPage();
    await reloadEverything();
    await openPage(cur.section, cur.slug, { step: "none" });
  }
  return r.pages;
}

// Build, preview and publishing.
export let lastBuild: null | { ok: boolean; log: string; warnings: string[]; issues: Issue[] } = null;
export async function runBuild(): Promise<void> {
  await session?.save();
  lastBuild = await api.build();
  await loadApp();
}

// The built pages ask for their styles, pictures and neighbours by plain
// relative addresses, without this window's project, and the server answers
// those from the project it has open: another window may have opened
// another one since, so this window's project is opened again.
export async function previewAddress(): Promise<string> {
  await api.openProject(store.scope.project);
  return api.previewUrl(store.scope.document);
}

// The open page as the site will show it, unsaved edits included, and
// whether the built site is older than it. The preview's page asks for its
// styles and pictures without this window's project, as the built site's
// preview does: the project is opened once for the page shown.
let livePreviewOf = "";
export async function previewCurrent(fresh = false): Promise<null | (PreviewAnswer & { dirty: boolean; title: string; summary: string })> {
  const s = session;
  const now = s?.current();
  if (!s || !now) return null;
  const key = `${store.scope.project}|${store.scope.document}|${now.section}/${now.slug}`;
  if (fresh) livePreviewOf = "";
  if (livePreviewOf !== key) {
    // The project and this window's document, so that requests without a
    // window of their own still find the document open.
    await api.openProject(store.scope.project);
    await api.openDocument(store.scope.document);
    livePreviewOf = key;
  }
  const r = await api.previewPage({ section: now.section, slug: now.slug, blocks: listJson(now.blocks), meta: now.meta });
  return { ...r, dirty: s.isDirty(), title: now.meta.title || now.slug, summary: now.meta.summary };
}

export async function savePublishSettings(publish: Record<string, unknown>): Promise<void> {
  await api.saveSettings({ publish });
}

// Where readers' old addresses will lead after the next publication.
export const comingRedirects = api.redirects;
export async function publishSites(message: string, anyway = false) {
  await session?.save();
  const r = await api.publish(message, anyway);
  lastBuild = r;
  await reloadEverything();
  return r;
}

// Opens the page an issue is about and selects its block: the first
// top-level block whose content holds what the issue names on the page.
export async function openIssue(i: Issue): Promise<void> {
  if (i.document && store.scope.document && i.document !== store.scope.document) await switchDocument(i.document);
  await openPage(i.section, i.slug);
  const editor = session?.editor;
  if (!editor || !i.target) return;
  const needle = JSON.stringify(i.target).slice(1, -1);
  const idx = editor.getBlocks().findIndex((b) => JSON.stringify(b).includes(needle));
  if (idx >= 0) editor.selectBlock(idx);
}

// Word import: its progress told while it runs (polled, as the server keeps
// the request until the import is done), then the new pages open.
const IMPORT_POLL_MS = 250;
export async function importDocx(file: File, section: string, progress: (p: ImportProgress) => void = () => {}) {
  const job = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
  let running = true;
  const poll = async () => {
    while (running) {
      await new Promise((done) => setTimeout(done, IMPORT_POLL_MS));
      if (!running) break;
      const p = await api.importProgress(job).catch(() => null);
      if (running && p?.known) progress(p);
    }
  };
  void poll();
  let r: Imported;
  try {
    r = await api.importDocx(file, section, job);
  } finally {
    running = false;
  }
  await reloadEverything();
  if (r.pages?.length) await openPage(r.pages[0].section, r.pages[0].slug);
  return r;
}

export const search = api.search;

// Find and replace across the document. The open page's edits are saved
// first, so its list is its text; a page replaced while open is read again.
export async function findInDocument(q: string) {
  await session?.save();
  return api.replaceFind(q);
}
export async function replaceInDocument(q: string, by: string, pages: { section: string; slug: string; rev: string; hits?: number[] }[]): Promise<number> {
  await session?.save();
  const r = await api.replaceInDocument(q, by, pages);
  const s = session;
  if (s && r.replaced.some((p) => p.section === s.section && p.slug === s.slug)) await s.reloadFromDisk();
  return r.replaced.reduce((n, p) => n + p.count, 0);
}

// The open page's hits of `text` marked and the first one shown, as the
// find bar shows them; false when the page does not hold it.
export function findOnPage(text: string): boolean {
  return !!text && !!session?.editor?.find(text);
}

// ---------------------------------------------------------------- updates

export const forgetUpdateNote = async () => { await api.forgetUpdateNote(); store.app!.updateNote = ""; };
export const updateShown = () => saveAppSettings({ updatedShown: "1" });
export const rollback = api.rollback;
export const installUpdate = api.installUpdate;
export const cancelUpdate = () => api.cancelUpdate().catch(() => undefined);

// Asked only when this build has a feed: one without never makes the request.
export async function checkUpdate(): Promise<CheckRecord | null> {
  if (!store.app?.updates) return null;
  return api.checkUpdate();
}

// At most once a day, when the writer left "at start-up" on. A failed check
// says nothing here (no network is normal for a desktop tool); the button in
// the program settings reports it.
const DAY_S = 24 * 3600;
let autoChecked = false;
export async function autoCheckUpdate(): Promise<CheckRecord | null> {
  const s = store.app?.settings;
  if (autoChecked || !s || !store.app?.updates || s.updateCheck !== "startup") return null;
  autoChecked = true;
  if (Date.now() / 1000 - Number(s.updateCheckedAt || 0) < DAY_S) return null;
  try {
    const r = await api.checkUpdate();
    return r.newer && r.available && !r.rolledBack ? r : null;
  } catch {
    return null;
  }
}

// Downloads with progress (0..100) until done; refusals as ApiError.
export async function downloadUpdate(progress: (percent: number) => void): Promise<Progress> {
  let p = await api.downloadUpdate();
  while (p.state === "running") {
    if (p.total) progress(Math.round((p.got / p.total) * 100));
    await new Promise((r) => setTimeout(r, 400));
    p = await api.updateProgress();
  }
  if (p.state === "error") throw new ApiError(p.error, 400, p.reason, p.soft);
  return p;
}

// ---------------------------------------------------------------- notices

// Set by the entry module: the window's passing notices.
export const notices = {
  error: (_text: string) => {}, ok: (_text: string) => {},
  // A notice with «Отменить», which runs `undo`.
  undo: (_text: string, _undo: () => unknown) => {},
};
export function toastError(e: unknown): void { notices.error(errorText(e)); }

// Tells of a deletion with a way to take it back at once, from the trash.
export function offerUndo(text: string, item: TrashRef | null): void {
  // An open trash shows what has just joined it.
  if (store.panel === "trash") emit("panel");
  if (!item) { notices.ok(text); return; }
  notices.undo(text, async () => {
    try {
      const r = await restoreItem(item);
      notices.ok(r.message ?? RESTORED[r.kind] ?? "Возвращено из корзины");
    } catch (e) { toastError(e); }
  });
}
const RESTORED: Record<string, string> = {
  page: "Страница возвращена", section: "Раздел возвращён", image: "Изображение возвращено", document: "Документ возвращён",
  fragment: "Фрагмент возвращён", template: "Шаблон возвращён",
};
