// What this window shows: the program's state answer, the open document's
// tree and the project's icons. Re-read from the server after every change;
// the server keeps nothing between requests either.
import { get, scope, type AppState, type TreeSection } from "./api";

export const state = {
  app: null as AppState | null,
  tree: [] as TreeSection[],
  icons: new Map<string, string>(),   // icon key -> inner SVG markup
  current: null as null | { section: string; slug: string },
};

export async function loadApp(): Promise<AppState> {
  state.app = await get("/api/app") as AppState;
  if (state.app.project) scope.project = state.app.project.path;
  return state.app;
}

export async function loadTree(): Promise<TreeSection[]> {
  const r = await get("/api/tree");
  state.tree = r.sections ?? [];
  return state.tree;
}

export async function loadIcons(): Promise<void> {
  try {
    const r = await get("/api/icons");
    state.icons.clear();
    for (const g of r.groups ?? []) for (const i of g.icons ?? []) state.icons.set(i.key, i.svg);
  } catch {
    // Sections then show the fallback icon; nothing else depends on them.
  }
}

export function pageTitle(section: string, slug: string): string {
  const s = state.tree.find((x) => x.id === section);
  return s?.pages.find((p) => p.slug === slug)?.title || slug;
}

// Heading ids as the site builder makes them: Cyrillic transliterated, every
// other sign a separator (Установка и запуск -> ustanovka-i-zapusk).
const TRANSLIT: Record<string, string> = {
  а: "a", б: "b", в: "v", г: "g", д: "d", е: "e", ё: "e", ж: "zh", з: "z", и: "i", й: "y", к: "k", л: "l",
  м: "m", н: "n", о: "o", п: "p", р: "r", с: "s", т: "t", у: "u", ф: "f", х: "h", ц: "ts", ч: "ch", ш: "sh",
  щ: "sch", ъ: "", ы: "y", ь: "", э: "e", ю: "yu", я: "ya",
};
export function anchor(text: string): string {
  let out = "";
  for (const ch of text.replace(/&amp;/g, "&").toLowerCase()) {
    if (ch in TRANSLIT) out += TRANSLIT[ch];
    else if (/[a-z0-9]/.test(ch)) out += ch;
    else out += " ";
  }
  const words = out.split(/\s+/).filter(Boolean);
  return words.length ? words.join("-") : "section";
}

// The plain text of an inline Markdown span (marks and link targets dropped).
export function plainInline(text: string): string {
  return text.replace(/!?\[([^\]]*)\]\([^)]*\)/g, "$1").replace(/[*_`]/g, "");
}
