// What this window shows and works on: the program's state answer, the open
// document's tree, the project's icons, the window's project and document,
// the open page and its saving state. Re-read from the server after every
// change (the server keeps nothing between requests either); only actions
// write here, views read and listen.
import { bindScope } from "../api/transport";
import type { AppState, SharedItem, TemplateItem, TreeSection } from "../api/types";

// The section names through which the page routes reach the project's
// fragments and templates (no section id can be one).
export const FRAGMENTS = "_fragments";
export const TEMPLATES = "_templates";
export const SHARED_TITLES: Record<string, string> = { [FRAGMENTS]: "Фрагменты", [TEMPLATES]: "Шаблоны" };

export type Screen = "loading" | "start" | "pick" | "workspace";
export type SaveState = "saved" | "saving" | "failed" | "stale";
export type PanelName = "preview" | "history" | "images" | "build" | "publish" | "trash";

// What a listener hears about; each names the part of the store that changed.
export type Topic =
  | "screen"   // screen: start, documents to pick from, workspace
  | "app"      // app: the state answer (project, documents, settings)
  | "tree"     // tree, icons
  | "pages"    // tree: a section's pages came (a large document reads them as its sections open)
  | "page"     // current and session: another page is open (or none)
  | "title"    // the open page's title changed as the writer typed
  | "meta"     // the open page's title and summary were loaded anew
  | "save"     // save: the open page's saving state
  | "stale"    // the open page's save was refused: it changed elsewhere
  | "kept"     // kept: an older copy of the open page waits for the writer
  | "edit"    // the open page's text or header changed as the writer typed
  | "panel"    // panel: which side panel is open
  | "shared";  // shared: the project's fragments and templates

// A copy of a page kept in the browser: the page it belongs to and the
// version (`rev`) of the page file it was made from.
export interface Draft {
  section: string; slug: string; blocks: Record<string, unknown>[];
  meta: { title: string; summary: string; order?: number | string | null }; rev: string; at: number;
}

export const store = {
  screen: "loading" as Screen,
  app: null as AppState | null,
  tree: [] as TreeSection[],
  // A large document's tree holds the pages of some sections only (see
  // TreeSection); the sections the writer shut in the tree go without.
  treePartial: false,
  treeShut: new Set<string>(),
  icons: new Map<string, string>(),   // icon key -> inner SVG markup
  scope: { project: "", document: "" },
  current: null as null | { section: string; slug: string },
  save: { state: "saved" as SaveState, detail: undefined as string | undefined },
  kept: null as Draft | null,
  failure: "",                        // why the open page could not be shown
  panel: null as PanelName | null,
  shared: { fragments: [] as SharedItem[], templates: [] as TemplateItem[] },
};

bindScope(() => store.scope);

const listeners = new Map<Topic, Set<() => void>>();

export function on(topic: Topic, fn: () => void): () => void {
  let set = listeners.get(topic);
  if (!set) listeners.set(topic, (set = new Set()));
  set.add(fn);
  return () => set!.delete(fn);
}

export function emit(topic: Topic): void {
  for (const fn of [...(listeners.get(topic) ?? [])]) fn();
}

function sharedList(section: string): { slug?: string; title: string }[] | null {
  if (section === FRAGMENTS) return store.shared.fragments;
  if (section === TEMPLATES) return store.shared.templates.filter((t) => !t.builtin);
  return null;
}

export function pageTitle(section: string, slug: string): string {
  const own = sharedList(section);
  if (own) return own.find((p) => p.slug === slug)?.title || slug;
  const s = store.tree.find((x) => x.id === section);
  return s?.pages.find((p) => p.slug === slug)?.title || slug;
}

export function hasPage(section: string, slug: string): boolean {
  const own = sharedList(section);
  if (own) return own.some((p) => p.slug === slug);
  return store.tree.some((s) => s.id === section && s.pages.some((p) => p.slug === slug));
}
