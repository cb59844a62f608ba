// One typed function per route of the editor's server, with the shape of its
// answer: the only place in the front end where a route path is written.
import { fileToBase64, get, post, scopeQuery, type JsonText } from "./transport";
import type {
  AppState, BuildResult, CheckRecord, Closing, IconGroup, Imported, ImageInfo, ImportProgress, Ok, PageAnswer, PageMeta, Placed,
  ComingRedirects, PreviewAnswer, Progress, Published, Renamed, ReplacePage, Restored, Saved, SearchResult, SharedItem, TemplateItem,
  TrashItem, TrashRef,
  TreeAnswer, TreeSection, Uploaded, Version, VersionText,
} from "./types";
import type { BlockJson } from "../editor/contract";

type Where = { section: string; slug: string };

// ---------------------------------------------------------------- reads

export const appState = () => get<AppState>("/api/app");
// `open`: the sections whose pages a large document's answer brings ("*"
// for all); `filter`: only the pages whose title holds it, in every section.
export const tree = (ask: { open?: string[] | "*"; filter?: string } = {}) => {
  const q: Record<string, string> = {};
  if (ask.open) q.open = ask.open === "*" ? "*" : [...new Set(ask.open)].filter((x) => x).sort().join(",");
  if (ask.filter) q.filter = ask.filter;
  return get<{ sections?: Partial<TreeSection>[]; partial?: boolean }>("/api/tree", q).then((r): TreeAnswer => ({
    partial: !!r.partial,
    sections: (r.sections ?? []).map((s) => ({
      id: s.id ?? "", title: s.title ?? "", icon: s.icon ?? "", blurb: s.blurb ?? "",
      pages: s.pages ?? [], count: s.count ?? s.pages?.length ?? 0, loaded: Array.isArray(s.pages),
    })),
  }));
};
export const page = (p: Where) => get<PageAnswer>("/api/page", p);
export const fragmentUsers = (slug: string) =>
  get<{ pages: string[] }>("/api/fragment/users", { slug }).then((r) => r.pages ?? []);
export const shared = () => get<{ fragments: SharedItem[]; templates: TemplateItem[] }>("/api/shared");
export const history = (p: Where) => get<{ versions: Version[] }>("/api/history", p).then((r) => r.versions ?? []);
export const historyVersion = (p: Where, name: string) =>
  get<{ markdown: string }>("/api/history/read", { ...p, name }).then((r) => String(r.markdown ?? ""));
export const historyRendered = (p: Where, name: string) => get<VersionText>("/api/history/read", { ...p, name });
export const trash = () => get<{ items: TrashItem[] }>("/api/trash").then((r) => r.items ?? []);
export const images = () => get<{ images: ImageInfo[] }>("/api/images").then((r) => r.images ?? []);
export const icons = () => get<{ groups: IconGroup[] }>("/api/icons").then((r) => r.groups ?? []);
export const search = (q: string) => get<{ results: SearchResult[] }>("/api/search", { q }).then((r) => r.results ?? []);
export const suggestFolder = (product: string) => get<{ path: string }>("/api/project/suggest", { product }).then((r) => r.path);

// ---------------------------------------------------------------- pages and sections

export interface SaveBody extends Where { blocks?: BlockJson[] | JsonText; meta?: PageMeta; markdown?: string; rev?: string }
export const savePage = (body: SaveBody, opts: { keepalive?: boolean } = {}) =>
  post<Saved>("/api/page/save", { ...body }, opts);
export const createPage = (section: string, title: string, summary?: string, template?: string) =>
  post<Placed>("/api/page/create", { section, title, summary, template });
export const createFragment = (title: string, blocks?: BlockJson[]) => post<Placed>("/api/fragment/create", { title, blocks });
export const deleteFragment = (slug: string, force = false) =>
  post<{ item: TrashRef }>("/api/fragment/delete", { slug, force: force || undefined });
export const createTemplate = (title: string, from?: Where) => post<Placed>("/api/template/create", { title, ...from });
export const deleteTemplate = (slug: string) => post<{ item: TrashRef }>("/api/template/delete", { slug });
export const renamePage = (p: Where & { title?: string; newSection?: string; newSlug?: string }) =>
  post<Renamed>("/api/page/rename", { ...p });
export const deletePage = (p: Where, force = false) =>
  post<{ item: TrashRef }>("/api/page/delete", { ...p, force: force || undefined });
export const reorderPages = (section: string, slugs: string[]) => post<Ok>("/api/page/reorder", { section, slugs });
export const createSection = (title: string) => post<{ id: string }>("/api/section/create", { title });
export const updateSection = (id: string, fields: { title: string; blurb: string; icon: string }) =>
  post<Ok>("/api/section/update", { id, ...fields });
export const deleteSection = (id: string, force = false) =>
  post<{ item: TrashRef }>("/api/section/delete", { id, force: force || undefined });
export const restoreTrash = (item: TrashRef) => post<Restored>("/api/trash/restore", { kind: item.kind, id: item.id });
export const emptyTrash = () => post<{ removed: number }>("/api/trash/empty");
export const reorderSections = (ids: string[]) => post<Ok>("/api/section/reorder", { ids });

// ---------------------------------------------------------------- images, Word, build

export const uploadImage = async (file: Blob & { name: string }) =>
  post<Uploaded>("/api/image/upload", { data: await fileToBase64(file), name: file.name });
export const replaceImage = (old: string, next: string) => post<{ pages: number }>("/api/image/replace", { old, new: next });
export const deleteImage = (name: string, force = false) =>
  post<{ item: TrashRef }>("/api/image/delete", { name, force: force || undefined });
// `job` names the import for importProgress, which answers while it runs.
export const importDocx = async (file: File, section: string, job: string) =>
  post<Imported>("/api/import/docx", { data: await fileToBase64(file), name: file.name, section, job });
export const importProgress = (job: string) => get<ImportProgress>("/api/import/progress", { job });
export const build = () => post<BuildResult>("/api/build");
// Held back by the checks unless `anyway`: the writer has seen the problems and sends it broken.
export const publish = (message: string, anyway = false) => post<Published>("/api/publish", { message, anyway: anyway || undefined });
export const redirects = () => get<{ documents: ComingRedirects[] }>("/api/redirects").then((r) => r.documents ?? []);

// Where the browser shows a picture of the project, and the built site.
export const imageUrl = (src: string) => `/${src.replace(/^\/+/, "")}?${scopeQuery()}`;
export const projectImageUrl = (name: string) => imageUrl(`img/${encodeURIComponent(name)}`);
export const replaceFind = (q: string) => get<{ pages: ReplacePage[]; total: number }>("/api/replace/find", { q });
export const replaceInDocument = (q: string, by: string, pages: { section: string; slug: string; rev: string; hits?: number[] }[]) =>
  post<{ replaced: { section: string; slug: string; count: number; rev: string }[] }>("/api/replace", { q, with: by, pages });
export const previewPage = (body: SaveBody) => post<PreviewAnswer>("/api/preview", { ...body });
export const previewUrl = (doc: string) => `/preview/${encodeURIComponent(doc)}/?${scopeQuery()}`;

// ---------------------------------------------------------------- projects, documents, settings

export const openProject = (path: string) => post<Ok>("/api/project/open", { path });
export const createProject = (fields: { product: string; path: string; theme: string; document: string }) =>
  post<Ok>("/api/project/create", fields);
export const openDocument = (id: string) => post<Ok>("/api/document/open", { id });
export const createDocument = (title: string) => post<Ok>("/api/document/create", { title });
export const renameDocument = (id: string, title: string) => post<Ok>("/api/document/rename", { id, title });
export const deleteDocument = (id: string, force = false) =>
  post<{ item: TrashRef }>("/api/document/delete", { id, force: force || undefined });
export const saveSettings = (fields: Record<string, unknown>) => post<Ok>("/api/settings/save", fields);
export const saveAppSettings = (fields: Record<string, string>) =>
  post<{ settings: Record<string, string> }>("/api/app/settings", fields);
export const pickFolder = (start: string) => post<{ path: string }>("/api/dialog/folder", { start }).then((r) => r.path);
export const revealFolder = (path: string) => post<Ok>("/api/dialog/reveal", { path });

// ---------------------------------------------------------------- updates

export const checkUpdate = () => post<CheckRecord>("/api/update/check");
export const downloadUpdate = () => post<Progress>("/api/update/download");
export const updateProgress = () => post<Progress>("/api/update/progress");
export const cancelUpdate = () => post<Ok>("/api/update/cancel");
export const forgetUpdateNote = () => post<Ok>("/api/update/forget");
export const installUpdate = (file: string) => post<Closing>("/api/update/install", { file });
export const rollback = () => post<Closing>("/api/update/rollback");
