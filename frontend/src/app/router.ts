// The window's address names what it shows: the project, the document and
// the page, so that a new tab, a bookmark or a reload opens the same page and
// Back and Forward move between pages.
//   #/{document}/{section}/{slug}?project={project folder}
// The fragment keeps the server's one page ("/") and never reaches it.

export interface Place { project: string; document: string; section: string; slug: string }

export const NOWHERE: Place = { project: "", document: "", section: "", slug: "" };

export function formatAddress(p: Place): string {
  const parts = [p.document, p.document && p.section, p.document && p.section && p.slug].filter(Boolean) as string[];
  const path = `#/${parts.map(encodeURIComponent).join("/")}`;
  return p.project ? `${path}?${new URLSearchParams({ project: p.project })}` : path;
}

export function parseAddress(hash: string): Place {
  const text = hash.replace(/^#/, "");
  const q = text.indexOf("?");
  const path = q < 0 ? text : text.slice(0, q);
  // Only "#/…" is an address; "#main" and the like are places inside the window.
  if (!path.startsWith("/")) return { ...NOWHERE };
  const project = q < 0 ? "" : new URLSearchParams(text.slice(q + 1)).get("project") ?? "";
  let parts: string[];
  try {
    parts = path.split("/").filter(Boolean).map(decodeURIComponent);
  } catch {
    return { ...NOWHERE };
  }
  const [document = "", section = "", slug = ""] = parts;
  return { project, document, section: slug ? section : "", slug };
}

export function samePlace(a: Place, b: Place): boolean {
  return a.project === b.project && a.document === b.document && a.section === b.section && a.slug === b.slug;
}

// The browser's address bar and its history, as the router needs them.
export interface AddressBar {
  read(): string;
  push(address: string): void;
  replace(address: string): void;
  // Called when the writer moves through the history (Back, Forward) or
  // types another address.
  listen(fn: () => void): void;
}

export function browserBar(): AddressBar {
  return {
    read: () => location.hash,
    push: (a) => history.pushState(null, "", a),
    replace: (a) => history.replaceState(null, "", a),
    listen: (fn) => window.addEventListener("popstate", fn),
  };
}

// Writes the place the window shows into the address, and hands every place
// the writer moves to through the history to `follow`.
export class Router {
  constructor(private bar: AddressBar, follow: (place: Place) => void) {
    bar.listen(() => follow(this.current()));
  }

  current(): Place { return parseAddress(this.bar.read()); }

  // A page the writer opened is a step of the history; a page the window
  // chose by itself (the first one, or one that replaced a deleted page) is not.
  show(place: Place, step: "push" | "replace"): void {
    if (samePlace(place, this.current())) return;
    const address = formatAddress(place);
    if (step === "push") this.bar.push(address); else this.bar.replace(address);
  }
}
