// Find and replace within the page: Ctrl+F opens a small bar over the page
// that marks every hit and steps through them (Enter, Shift+Enter), Ctrl+H
// opens it with a replacement field. Letters match whatever their case, and
// ё matches е. Replacements are ordinary edits: one undo step each, and
// "replace all" is one step too.
import { Plugin, PluginKey, TextSelection, type EditorState, type Transaction } from "prosemirror-state";
import { Decoration, DecorationSet, type EditorView } from "prosemirror-view";
import type { Node as PMNode } from "prosemirror-model";
import { h } from "../ui/dom";

export interface Hit { from: number; to: number }
interface FindState { query: string; hits: Hit[]; current: number; deco: DecorationSet }

export const findKey = new PluginKey<FindState>("vk-find");

// Lower case, ё as е: one character for one, so offsets stay those of the text.
export function foldCase(s: string): string {
  return s.toLowerCase().replace(/ё/g, "е");
}

// Every hit of the query in the page's text blocks, in document order. A
// picture or line break inside a paragraph stands for one character that
// no query holds, so a hit never runs across it.
export function findHits(doc: PMNode, query: string): Hit[] {
  const q = foldCase(query);
  const out: Hit[] = [];
  if (!q) return out;
  doc.descendants((node, pos) => {
    if (!node.isTextblock) return true;
    let text = "";
    node.forEach((child) => { text += child.isText ? child.text! : "\uFFFC"; });
    const low = foldCase(text);
    for (let at = low.indexOf(q); at >= 0; at = low.indexOf(q, at + q.length)) {
      out.push({ from: pos + 1 + at, to: pos + 1 + at + q.length });
    }
    return false;
  });
  return out;
}

function decorate(doc: PMNode, hits: Hit[], current: number): DecorationSet {
  return DecorationSet.create(doc, hits.map((x, i) =>
    Decoration.inline(x.from, x.to, { class: i === current ? "vk-find-hit vk-find-current" : "vk-find-hit" })));
}

function computed(doc: PMNode, query: string, near: number): FindState {
  const hits = findHits(doc, query);
  let current = hits.findIndex((x) => x.from >= near);
  if (current < 0) current = hits.length ? 0 : -1;
  return { query, hits, current, deco: decorate(doc, hits, current) };
}

type FindMeta = { query: string; near?: number } | { current: number };

export function findPlugin(onKeys: (replace: boolean) => void): Plugin<FindState> {
  return new Plugin<FindState>({
    key: findKey,
    state: {
      init: () => ({ query: "", hits: [], current: -1, deco: DecorationSet.empty }),
      apply(tr: Transaction, old: FindState): FindState {
        const meta = tr.getMeta(findKey) as FindMeta | undefined;
        if (meta && "query" in meta) return computed(tr.doc, meta.query, meta.near ?? tr.selection.from);
        if (meta && "current" in meta) return { ...old, current: meta.current, deco: decorate(tr.doc, old.hits, meta.current) };
        if (!old.query || !tr.docChanged) return old;
        return computed(tr.doc, old.query, old.hits[old.current] ? tr.mapping.map(old.hits[old.current].from) : tr.selection.from);
      },
    },
    props: {
      decorations: (state) => findKey.getState(state)?.deco,
      handleKeyDown(_view, e) {
        if (!(e.ctrlKey || e.metaKey) || e.altKey) return false;
        const k = e.code === "KeyF" ? "f" : e.code === "KeyH" ? "h" : "";
        if (!k || e.shiftKey) return false;
        e.preventDefault();
        onKeys(k === "h");
        return true;
      },
    },
  });
}

// ---------------------------------------------------------------- the bar

export interface FindBar {
  open(replace: boolean, query?: string): void;
  close(): void;
}

export function findBar(host: HTMLElement, getView: () => EditorView, beforeSearch: () => void,
  wholeDocument?: (query: string) => void): FindBar {
  const input = h("input", { type: "search", class: "vk-find-q", placeholder: "Найти на странице", "aria-label": "Найти на странице", autocomplete: "off" }) as HTMLInputElement;
  const repl = h("input", { type: "text", class: "vk-find-r", placeholder: "Заменить на", "aria-label": "Заменить на", autocomplete: "off" }) as HTMLInputElement;
  const count = h("span", { class: "vk-find-count", role: "status", "aria-live": "polite" });
  const btn = (label: string, text: string, fn: () => void, cls = "") => {
    const b = h("button", { type: "button", class: `vk-find-btn ${cls}`, "aria-label": label, title: label }, text) as HTMLButtonElement;
    b.addEventListener("mousedown", (e) => e.preventDefault());
    b.addEventListener("click", fn);
    return b;
  };
  const replaceRow = h("div", { class: "vk-find-row vk-find-replace" }, repl,
    btn("Заменить", "Заменить", () => replaceOne()),
    btn("Заменить все", "Заменить все", () => replaceAll()));
  const findRow = h("div", { class: "vk-find-row" }, input, count,
    btn("Предыдущее (Shift+Enter)", "↑", () => step(-1)),
    btn("Следующее (Enter)", "↓", () => step(1)),
    wholeDocument ? btn("Найти и заменить во всём документе", "Во всём документе", () => wholeDocument(input.value), "vk-find-all") : null,
    btn("Закрыть (Escape)", "✕", () => close()));
  const bar = h("div", { class: "vk-find", role: "search", "aria-label": "Поиск на странице", hidden: "" }, findRow, replaceRow);
  host.prepend(bar);

  const state = (): FindState | undefined => findKey.getState(getView().state);
  const show = () => {
    const s = state();
    if (!s || !s.query) { count.textContent = ""; return; }
    count.textContent = s.hits.length ? `${s.current + 1} из ${s.hits.length}` : "не найдено";
  };
  const reveal = () => {
    const view = getView();
    const s = state();
    const hit = s?.hits[s.current];
    if (!hit) return;
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, hit.from, hit.to)).scrollIntoView());
    const dom = view.domAtPos(hit.from).node;
    const el = dom instanceof HTMLElement ? dom : dom.parentElement;
    el?.scrollIntoView({ block: "center" });
  };
  const search = () => {
    beforeSearch();
    const view = getView();
    view.dispatch(view.state.tr.setMeta(findKey, { query: input.value, near: view.state.selection.from }));
    show();
    reveal();
  };
  const step = (d: number) => {
    const view = getView();
    const s = state();
    if (!s || !s.hits.length) return;
    view.dispatch(view.state.tr.setMeta(findKey, { current: (s.current + d + s.hits.length) % s.hits.length }));
    show();
    reveal();
  };
  const replaceOne = () => {
    const view = getView();
    const s = state();
    const hit = s?.hits[s.current];
    if (!hit) return;
    view.dispatch(view.state.tr.insertText(repl.value, hit.from, hit.to));
    show();
    reveal();
  };
  const replaceAll = () => {
    const view = getView();
    const s = state();
    if (!s || !s.hits.length) return;
    const tr = view.state.tr;
    for (const hit of [...s.hits].reverse()) tr.insertText(repl.value, hit.from, hit.to);
    view.dispatch(tr);
    show();
  };
  let timer = 0;
  input.addEventListener("input", () => { clearTimeout(timer); timer = window.setTimeout(search, 80); });
  input.addEventListener("keydown", (e) => {
    if (e.key === "Enter") { e.preventDefault(); clearTimeout(timer); if (state()?.query !== input.value) search(); else step(e.shiftKey ? -1 : 1); }
    else if (e.key === "Escape") { e.preventDefault(); close(); }
  });
  repl.addEventListener("keydown", (e) => {
    if (e.key === "Enter") { e.preventDefault(); if (e.ctrlKey || e.metaKey) replaceAll(); else replaceOne(); }
    else if (e.key === "Escape") { e.preventDefault(); close(); }
  });

  const open = (replace: boolean, query?: string) => {
    bar.hidden = false;
    replaceRow.hidden = !replace;
    const view = getView();
    const { from, to } = view.state.selection;
    const picked = query ?? (to > from && to - from < 200 ? view.state.doc.textBetween(from, to, " ") : "");
    if (picked) input.value = picked;
    input.focus();
    input.select();
    if (input.value) search();
  };
  const close = () => {
    if (bar.hidden) return;
    bar.hidden = true;
    const view = getView();
    view.dispatch(view.state.tr.setMeta(findKey, { query: "" }));
    view.focus();
  };
  return { open, close };
}

export function currentFind(state: EditorState): FindState | undefined {
  return findKey.getState(state);
}
