// The shapes the server answers with (only the fields the front end reads).
import type { BlockJson } from "../editor/contract";

export interface DocCard {
  id: string; title: string; version: string; cover: string; homeTitle: string; homeLead: string;
  pages: number; unpublished: boolean; published: boolean; changed: number;
  variables?: VariableTable;        // the document's own overrides
}
// Variables as the settings keep them: name → value, or name → form → value.
export type VariableTable = Record<string, string | Record<string, string>>;
export interface ThemeCard { id: string; title: string; note: string; swatch: string[] }
export interface RecentProject {
  path: string; name: string; title: string; documents: number; pages: number;
  unpublished: boolean; publishedAt: number; current: boolean;
}
export interface AppState {
  app: string; version: string; desktop: boolean;
  project: null | {
    path: string; name: string; title: string; theme: string; accent: string; logo: string;
    documents: DocCard[]; publishedAt: number; variables?: VariableTable;
  };
  document: DocCard | null;
  covers: Record<string, string>;
  recent: RecentProject[];
  projectsHome: string;
  settings: Record<string, string>;
  rollback: { from: string; at: string; can: boolean; shown: boolean };
  updateNote: string;
  updates: boolean;                 // this build has a feed to check
  support: string;
  themes: ThemeCard[];
  publish: Record<string, unknown>;
}
// A fragment or a template of the project; a template id names a built-in
// one ("builtin/…") or the project's own (its slug).
export interface SharedItem { slug: string; title: string; summary: string }
export interface TemplateItem { id: string; title: string; summary: string; builtin: boolean; slug?: string }
export interface TreePage { slug: string; title: string; summary: string; order: number | null }
// `pages` holds the section's pages when `loaded`: a large document's tree
// answer brings only those of the sections asked for, and `count` for all.
export interface TreeSection { id: string; title: string; icon: string; blurb: string; pages: TreePage[]; count: number; loaded: boolean }
export interface TreeAnswer { sections: TreeSection[]; partial: boolean }
// `target`: what on the page the issue is about, as the page text writes it.
export interface Issue { kind: string; level: string; title: string; where: string; document: string; section: string; slug: string; target?: string }

export interface Heading { id: string; name: string; level: number }
export interface PageAnswer {
  markdown: string; meta: Record<string, unknown>; blocks: BlockJson[]; links: string[]; rev: string;
  headings: Heading[];
}
export interface PageMeta { title: string; summary: string; order?: number | string | null }
export interface Saved { ok: true; saved: string; rev: string }
export interface Placed { ok: true; section: string; slug: string }
export interface Renamed extends Placed { linksFixed: number }
export interface Version { stamp: string; name: string; author: string }
export interface ImageInfo { name: string; width: number; height: number; used: number; bytes: number; vector: boolean }
export interface Uploaded { name: string; src?: string }
export interface IconGroup { group: string; icons: { key: string; title: string; own: boolean; svg: string }[] }
export interface SearchResult {
  section: string; sectionTitle: string; icon: string; slug: string; title: string; rank: number;
  snippet: { before: string; match: string; after: string };
}
export interface PreviewAnswer { html: string; content: string; issues: Issue[]; builtAt: number; changedAt: number }
export interface ReplacePage {
  section: string; sectionTitle: string; slug: string; title: string; rev: string; count: number;
  samples: { before: string; match: string; after: string }[];
}
export interface Trouble { kind?: string; note?: string; count?: number; who?: string[] }
export interface ImportProgress { known: boolean; stage?: "reading" | "pictures" | "pages" | "done"; stored?: number; of?: number }
export interface Imported { pages: { section: string; slug: string; title: string }[]; images: number; sectionCreated: boolean; troubles: (Trouble | string)[] }
export interface BuildResult { ok: boolean; log: string; warnings: string[]; issues: Issue[] }
export interface Published extends BuildResult { delivery: { held?: boolean; ok?: boolean; target?: string; error?: string; overridden?: boolean } }
// What the trash brings back: the kind names where it came from.
export interface TrashRef { kind: string; id: string }
export interface TrashItem extends TrashRef {
  title: string; where: string; at: string;
  section?: string; slug?: string; versions?: number; pages?: number; name?: string;
}
export interface Restored extends TrashRef { ok: true; title: string; message?: string; section?: string; slug?: string; linksFixed?: number }
// A page's text as the site shows it: its title, summary and each top-level block as HTML.
export interface Rendered { title: string; summary: string; blocks: string[] }
export interface VersionText { markdown: string; version: Rendered; current: Rendered | null }
export interface CheckRecord { version: string; newer: boolean; available: boolean; rolledBack: boolean; notes?: string }
export interface Progress { state: "idle" | "running" | "done" | "error"; got: number; total: number; file: string; error: string; reason: string; soft: boolean }
export interface Closing { closing: boolean }
export interface Ok { ok: true }
// The old addresses the next build of a document leaves a page at (/api/redirects).
export interface ComingRedirects {
  id: string; title: string;
  // known: the address led there already at the last publication.
  moved: { from: string; to: string; title: string; known: boolean }[];
  removed: { from: string; known: boolean }[];
}

