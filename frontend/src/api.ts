// The one way the front end talks to the editor's server. Every scoped
// request carries the project and document of this window, so two windows of
// the program never act on each other's document.

export class ApiError extends Error {
  constructor(
    message: string,
    readonly status: number,        // 0: the server did not answer at all
    readonly reason = "",
    readonly soft = false,
  ) {
    super(message);
  }
  get offline(): boolean { return this.status === 0; }
}

export const scope = { project: "", document: "" };

// Chromium hands a large text body to its network process several times
// slower than the same bytes as a Blob (a 260 KB page: ~45 ms against ~12 ms
// on a loaded two-core machine); small bodies go faster as text.
const BLOB_FROM = 32 * 1024;
const KEEPALIVE_MAX = 60000;

const OFFLINE = "Редактор не отвечает. Правки сохранятся, как только он снова заработает.";

function russian(status: number, text: string): string {
  // A failure the server did not word for the writer ("TypeName: text") still
  // reaches them in Russian, with the detail kept for a support request.
  if (status >= 500) return `Сбой на стороне редактора: ${text}`;
  if (status === 404) return "Редактор не знает такого запроса — возможно, программа устарела";
  if (status === 403) return text || "Редактор отказался выполнить запрос";
  return text;
}

async function answer(res: Response): Promise<any> {
  let body: any = null;
  const type = res.headers.get("content-type") ?? "";
  if (type.includes("json")) body = await res.json().catch(() => null);
  if (res.ok && body && typeof body === "object") return body;
  const text = body && typeof body.error === "string" ? body.error : res.statusText;
  throw new ApiError(russian(res.status, text), res.status, body?.reason ?? "", !!body?.soft);
}

export async function get(path: string, query: Record<string, string> = {}): Promise<any> {
  const q = new URLSearchParams({ ...query, _project: scope.project, _document: scope.document });
  let res: Response;
  try {
    res = await fetch(`${path}?${q}`, { headers: { Accept: "application/json" } });
  } catch {
    throw new ApiError(OFFLINE, 0);
  }
  return answer(res);
}

// A value already written as JSON text, sent as it is.
export class JsonText {
  constructor(readonly text: string) {}
}

const itemJson = new WeakMap<object, string>();

// JSON of a list whose items are never changed once made (the blocks of a
// page): each item is written once, however often the list is sent or kept.
export function listJson(items: object[]): JsonText {
  let out = "[";
  items.forEach((item, i) => {
    let text = itemJson.get(item);
    if (text === undefined) {
      text = JSON.stringify(item);
      itemJson.set(item, text);
    }
    out += (i ? "," : "") + text;
  });
  return new JsonText(out + "]");
}

export function jsonText(body: Record<string, unknown>): string {
  const parts: string[] = [];
  for (const [key, value] of Object.entries(body)) {
    if (value === undefined) continue;
    parts.push(`${JSON.stringify(key)}:${value instanceof JsonText ? value.text : JSON.stringify(value)}`);
  }
  return `{${parts.join(",")}}`;
}

export async function post(path: string, body: Record<string, unknown> = {}, opts: { keepalive?: boolean } = {}): Promise<any> {
  let res: Response;
  const text = jsonText({ ...body, _project: scope.project, _document: scope.document });
  try {
    // A page closing may still finish its last save; browsers cap such
    // bodies at 64 KiB, so larger pages rely on the local copy instead.
    const keepalive = !!opts.keepalive && text.length < KEEPALIVE_MAX;
    res = await fetch(path, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: keepalive || text.length < BLOB_FROM ? text : new Blob([text], { type: "application/json" }),
      keepalive,
    });
  } catch {
    throw new ApiError(OFFLINE, 0);
  }
  return answer(res);
}

// Files travel base64-encoded inside the JSON body.
export function fileToBase64(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => {
      const s = String(r.result);
      resolve(s.slice(s.indexOf(",") + 1));
    };
    r.onerror = () => reject(new ApiError("Не удалось прочитать файл", 400));
    r.readAsDataURL(file);
  });
}

export function errorText(e: unknown): string {
  if (e instanceof ApiError) return e.message;
  if (e instanceof Error) return `Непредвиденная ошибка: ${e.message}`;
  return "Непредвиденная ошибка";
}

// Shapes the server answers with (only the fields the front end reads).
export interface DocCard {
  id: string; title: string; version: string; cover: string; homeTitle: string; homeLead: string;
  pages: number; unpublished: boolean; published: boolean; changed: number;
}
export interface ThemeCard { id: string; title: string; note: string; swatch: string[] }
export interface RecentProject {
  path: string; name: string; title: string; documents: number; pages: number;
  unpublished: boolean; publishedAt: number; current: boolean;
}
export interface AppState {
  app: string; version: string; desktop: boolean;
  project: null | {
    path: string; name: string; title: string; theme: string; accent: string; logo: string;
    documents: DocCard[]; publishedAt: number;
  };
  document: DocCard | null;
  covers: Record<string, string>;
  recent: RecentProject[];
  projectsHome: string;
  settings: Record<string, string>;
  rollback: { from: string; at: string; can: boolean; shown: boolean };
  updateNote: string;
  support: string;
  themes: ThemeCard[];
  publish: Record<string, unknown>;
}
export interface TreePage { slug: string; title: string; summary: string; order: number | null }
export interface TreeSection { id: string; title: string; icon: string; blurb: string; pages: TreePage[] }
export interface Issue { kind: string; level: string; title: string; where: string; document: string; section: string; slug: string }
