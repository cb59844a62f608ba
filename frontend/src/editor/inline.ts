// Inline markup of one text (paragraph, heading, item, cell): the page
// dialect's reader into tokens, and the writer back from editor content.
// The reader follows the program's own rules character for character, so a
// text shows on the canvas as the site will render it.

export type Token =
  | { type: "text"; text: string }
  | { type: "code"; text: string }
  | { type: "strong"; children: Token[] }
  | { type: "em"; children: Token[]; mark?: "*" | "_"; triple?: boolean }
  | { type: "link"; href: string; children: Token[] }
  | { type: "image"; alt: string; src: string }
  | { type: "var"; name: string; form: string };

// Constructs nest only through themselves; past this depth the inner text of
// a construct stays plain text, as the program reads it.
const MAX_INLINE_DEPTH = 32;

const WORD = /^[\p{L}\p{N}_]$/u;

function codePointBefore(s: string, i: number): string {
  if (i <= 0) return "";
  const low = s.charCodeAt(i - 1);
  if (low >= 0xdc00 && low <= 0xdfff && i >= 2) {
    const high = s.charCodeAt(i - 2);
    if (high >= 0xd800 && high <= 0xdbff) return s.slice(i - 2, i);
  }
  return s[i - 1];
}

function codePointAt(s: string, i: number): string {
  const cp = s.codePointAt(i);
  return cp === undefined ? "" : String.fromCodePoint(cp);
}

// How long a variable's and a form's name may be, in characters.
const MAX_VAR_NAME = 64;

// The end (index after) of a name at `lo` within s[.., hi): word characters
// and hyphens, not starting with a digit 0-9 or a hyphen; `lo` when none.
function nameEnd(s: string, lo: number, hi: number): number {
  let j = lo;
  let count = 0;
  while (j < hi && count <= MAX_VAR_NAME) {
    const ch = codePointAt(s, j);
    if (j + ch.length > hi) break;
    const ok = ch === "-" ? count > 0 : isWord(ch) && !(count === 0 && ch >= "0" && ch <= "9");
    if (!ok) break;
    j += ch.length;
    count++;
  }
  return count === 0 || count > MAX_VAR_NAME ? lo : j;
}

// A variable token `{{name}}` or `{{name:form}}` at `i` within s[.., hi).
export function varAt(s: string, i: number, hi = s.length): { name: string; form: string; next: number } | null {
  if (i + 4 >= hi || s[i] !== "{" || s[i + 1] !== "{") return null;
  const a = i + 2;
  let b = nameEnd(s, a, hi);
  if (b === a) return null;
  const name = s.slice(a, b);
  let form = "";
  if (b < hi && s[b] === ":") {
    const c = nameEnd(s, b + 1, hi);
    if (c === b + 1) return null;
    form = s.slice(b + 1, c);
    b = c;
  }
  if (b + 2 > hi || s[b] !== "}" || s[b + 1] !== "}") return null;
  return { name, form, next: b + 2 };
}

export function varNameOk(name: string): boolean {
  return name !== "" && nameEnd(name, 0, name.length) === name.length;
}

export function varSource(name: string, form: string): string {
  return "{{" + name + (form ? ":" + form : "") + "}}";
}

// Text in which no token is to be read: a backslash before every token
// shape, after doubling the backslashes already there, so that the reader
// gives the text back.
export function escapeVars(text: string): string {
  if (!text.includes("{{")) return text;
  let out = "";
  let run = 0;
  for (let i = 0; i < text.length; i++) {
    if (text[i] === "{" && varAt(text, i)) out += "\\".repeat(run + 1);
    run = text[i] === "\\" ? run + 1 : 0;
    out += text[i];
  }
  return out;
}

export function isWord(ch: string): boolean {
  return ch !== "" && WORD.test(ch);
}

export function unescapeBrackets(text: string): string {
  let out = "";
  for (let i = 0; i < text.length; i++) {
    if (text[i] === "\\" && i + 1 < text.length) i++;
    out += text[i];
  }
  return out;
}

// The closer of the `[` (or `(`) at `open`, or -1.
function closer(s: string, open: number): number {
  const bracket = s[open] === "[";
  const up = bracket ? "[" : "(";
  const down = bracket ? "]" : ")";
  let depth = 0;
  for (let j = open; j < s.length; j++) {
    const c = s[j];
    if (bracket && c === "\\") {
      j++;
      continue;
    }
    if (c === up) depth++;
    else if (c === down && --depth === 0) return j;
  }
  return -1;
}

function linkSpan(s: string, start: number): { textEnd: number; hrefEnd: number } | null {
  const rb = closer(s, start);
  if (rb < 0 || rb + 1 >= s.length || s[rb + 1] !== "(") return null;
  const rp = closer(s, rb + 1);
  if (rp < 0) return null;
  return { textEnd: rb, hrefEnd: rp };
}

export function findEmClose(s: string, i: number): number {
  const mark = s[i];
  if (mark !== "*" && mark !== "_") return -1;
  if (i + 1 >= s.length || s[i + 1] === " " || s[i + 1] === mark) return -1;
  if (mark === "_" && isWord(codePointBefore(s, i))) return -1;
  for (let j = i + 1; j < s.length; j++) {
    if (s[j] !== mark) continue;
    const hasNext = j + 1 < s.length;
    if (mark === "*" && hasNext && s[j + 1] === "*") continue;
    if (s[j - 1] === " ") continue;
    if (mark === "_" && hasNext && isWord(codePointAt(s, j + 1))) continue;
    return j;
  }
  return -1;
}

function children(s: string, depth: number): Token[] {
  if (depth >= MAX_INLINE_DEPTH) return s ? [{ type: "text", text: s }] : [];
  return tokenize(s, depth + 1);
}

export function tokenizeInline(src: string): Token[] {
  return tokenize(src, 0);
}

function tokenize(s: string, depth: number): Token[] {
  const out: Token[] = [];
  let i = 0;
  let buf = 0;
  // Text next to text comes only from an escaped token, and joins it.
  const putText = (t: string) => {
    if (!t) return;
    const last = out[out.length - 1];
    if (last && last.type === "text") last.text += t;
    else out.push({ type: "text", text: t });
  };
  const emit = (tok: Token, next: number) => {
    if (buf < i) putText(s.slice(buf, i));
    out.push(tok);
    i = buf = next;
  };
  const n = s.length;
  while (i < n) {
    const c = s[i];
    if (c === "*") {
      if (s.startsWith("***", i)) {
        const q = s.indexOf("***", i + 3);
        if (q >= 0) {
          const em: Token = { type: "em", children: children(s.slice(i + 3, q), depth + 1), mark: "*", triple: true };
          emit({ type: "strong", children: [em] }, q + 3);
          continue;
        }
      }
      if (s[i + 1] === "*") {
        const q = s.indexOf("**", i + 2);
        if (q >= 0) {
          emit({ type: "strong", children: children(s.slice(i + 2, q), depth) }, q + 2);
          continue;
        }
      }
    }
    if (c === "*" || c === "_") {
      const j = findEmClose(s, i);
      if (j >= 0) {
        emit({ type: "em", mark: c, children: children(s.slice(i + 1, j), depth) }, j + 1);
        continue;
      }
    } else if (c === "`") {
      const q = s.indexOf("`", i + 1);
      if (q >= 0) {
        emit({ type: "code", text: s.slice(i + 1, q) }, q + 1);
        continue;
      }
    } else if (c === "!") {
      if (s[i + 1] === "[") {
        const l = linkSpan(s, i + 1);
        if (l) {
          emit(
            { type: "image", alt: unescapeBrackets(s.slice(i + 2, l.textEnd)), src: s.slice(l.textEnd + 2, l.hrefEnd) },
            l.hrefEnd + 1,
          );
          continue;
        }
      }
    } else if (c === "{") {
      const v = varAt(s, i);
      if (v) {
        emit({ type: "var", name: v.name, form: v.form }, v.next);
        continue;
      }
    } else if (c === "\\") {
      // Backslashes mean something only before a token: an odd run keeps
      // it as text, every pair is one backslash.
      let k = i;
      while (k < n && s[k] === "\\") k++;
      const v = s[k] === "{" ? varAt(s, k) : null;
      if (!v) {
        i = k;
        continue;
      }
      if (buf < i) putText(s.slice(buf, i));
      const run = k - i;
      putText("\\".repeat(run >> 1));
      if (run & 1) putText(s.slice(k, v.next));
      else out.push({ type: "var", name: v.name, form: v.form });
      i = buf = v.next;
      continue;
    } else if (c === "[") {
      const l = linkSpan(s, i);
      if (l) {
        const text = unescapeBrackets(s.slice(i + 1, l.textEnd));
        emit({ type: "link", href: s.slice(l.textEnd + 2, l.hrefEnd), children: children(text, depth) }, l.hrefEnd + 1);
        continue;
      }
    }
    i++;
  }
  if (buf < n) putText(s.slice(buf));
  return out;
}

export function plainText(tokens: Token[]): string {
  let out = "";
  for (const t of tokens) {
    if (t.type === "text" || t.type === "code") out += t.text;
    else if (t.type === "var") out += varSource(t.name, t.form);
    else if (t.type !== "image") out += plainText(t.children);
  }
  return out;
}

// Brackets and backslashes inside a link's or an image's bracket text are
// written with a backslash before them: the reader's bracket walk skips an
// escaped character and its unescaping gives the text back exactly.
export function escapeBrackets(text: string): string {
  return text.replace(/[\\[\]]/g, "\\$&");
}
