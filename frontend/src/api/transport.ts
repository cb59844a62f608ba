// How the front end talks to the editor's server: JSON over fetch, the
// server's refusals as ApiError with their reason code. Every scoped request
// carries the project and document of this window (the store says which), so
// two windows of the program never act on each other's document. Only the
// route functions of ./routes call it.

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

export interface Scope { project: string; document: string }
let scopeOf: () => Scope = () => ({ project: "", document: "" });

// The store names the window's project and document once; nothing else does.
export function bindScope(read: () => Scope): void { scopeOf = read; }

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

export function scopeQuery(query: Record<string, string> = {}): string {
  const scope = scopeOf();
  return String(new URLSearchParams({ ...query, _project: scope.project, _document: scope.document }));
}

export async function get<T>(path: string, query: Record<string, string> = {}): Promise<T> {
  const q = scopeQuery(query);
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

export async function post<T>(path: string, body: Record<string, unknown> = {}, opts: { keepalive?: boolean } = {}): Promise<T> {
  let res: Response;
  const scope = scopeOf();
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

