// The page's history in the side panel: its versions newest first, each shown
// as the page looks, beside the page as it is now with the changes marked,
// and brought back on request.
// Loaded on first use.
import { errorText } from "../../api/transport";
import type { Rendered, Version, VersionText } from "../../api/types";
import * as act from "../../app/actions";
import { store } from "../../app/store";
import { button, h } from "../../ui/dom";
import { confirmDialog, dialog, toast } from "../../ui/dialog";
import { errorIn } from "../../ui/fields";
import { alignBlocks, keptTokens, tokens } from "../../ui/diff";
import { formatStamp } from "../../ui/format";


export async function fill(body: HTMLElement): Promise<void> {
  const cur = store.current;
  if (!cur) { body.replaceChildren(h("p", { class: "muted" }, "Откройте страницу, чтобы увидеть её историю.")); return; }
  const versions = await act.versions();
  if (!versions.length) {
    body.replaceChildren(h("p", { class: "muted" }, "У этой страницы ещё нет прежних версий. Они появляются по мере работы: одна на каждый заход правки."));
    return;
  }
  body.replaceChildren(h("ul", { class: "versions" }, ...versions.map((v) =>
    h("li", {}, button(`${formatStamp(v.stamp)}${v.author ? ` · ${v.author}` : ""}`, () => void showVersion(cur.section, cur.slug, v), { kind: "list-item", icon: "history" })))));
}

async function showVersion(section: string, slug: string, v: Version): Promise<void> {
  const d = dialog(`Версия от ${formatStamp(v.stamp)}`, { wide: true });
  d.el.classList.add("full");
  d.body.append(h("p", { class: "muted" }, "Загрузка…"));
  try {
    const got = await act.renderedVersion(section, slug, v.name);
    d.body.replaceChildren(versionView(got, `Версия от ${formatStamp(v.stamp)}${v.author ? ` (${v.author})` : ""}`));
    const err = h("div", {});
    d.foot.append(err, button("Закрыть", () => d.close()), button("Вернуть эту версию", async () => {
      if (!await confirmDialog("Вернуть версию", "Текущий текст страницы сначала попадёт в историю, потом его заменит эта версия.", "Вернуть")) return;
      try {
        await act.restoreVersion(section, slug, got.markdown);
        d.close();
        toast("Версия возвращена");
      } catch (e) {
        errorIn(err, errorText(e));
      }
    }, { kind: "primary" }));
  } catch (e) {
    errorIn(d.body, errorText(e));
  }
}

// The version and the page as it is now, both as the site shows them, block
// beside block: blocks only in the version struck out, blocks added since
// marked, and in a block changed in place only its changed words.
function versionView(got: VersionText, leftTitle: string): HTMLElement {
  const old = got.version, now = got.current ?? { title: "", summary: "", blocks: [] };
  const rows = alignBlocks(old.blocks, now.blocks);
  const cell = (html: string | undefined, cls: string) => {
    const c = h("div", { class: `vd-cell ${cls}` });
    if (html !== undefined) c.append(...rendered(html));
    return c;
  };
  const grid = h("div", { class: "vdiff rendered", tabindex: "0" },
    h("h3", { class: "vd-head" }, leftTitle), h("h3", { class: "vd-head" }, "Сейчас"),
    headCell(old, now, "a"), headCell(old, now, "b"));
  for (const r of rows) {
    if (r.kind === "same") grid.append(cell(old.blocks[r.a], ""), cell(now.blocks[r.b], ""));
    else if (r.kind === "removed") grid.append(cell(old.blocks[r.a], "removed"), cell(undefined, "gap"));
    else if (r.kind === "added") grid.append(cell(undefined, "gap"), cell(now.blocks[r.b], "added"));
    else {
      const a = cell(old.blocks[r.a], "changed-old"), b = cell(now.blocks[r.b], "changed-new");
      markWords(a, b);
      grid.append(a, b);
    }
  }
  const legend = h("p", { class: "muted vd-legend" },
    h("del", {}, "зачёркнуто"), " — есть только в этой версии; ", h("ins", {}, "выделено"), " — появилось позже.");
  return h("div", { class: "vdiff-wrap" }, legend, grid);
}

// The page's title and summary, marked when they differ.
function headCell(a: Rendered, b: Rendered, side: "a" | "b"): HTMLElement {
  const mine = side === "a" ? a : b;
  const c = h("div", { class: "vd-cell vd-title" }, h("strong", {}, mine.title || "—"),
    mine.summary ? h("p", { class: "muted" }, mine.summary) : null);
  if (a.title !== b.title || a.summary !== b.summary) c.classList.add(side === "a" ? "changed-old" : "changed-new");
  return c;
}

// Rendered blocks come from the server's own renderer; they are read into
// an inert document and stripped of anything that could run in the editor.
function rendered(html: string): Node[] {
  const doc = new DOMParser().parseFromString(`<body>${html}</body>`, "text/html");
  for (const bad of doc.querySelectorAll("script, iframe, object, embed, style, link")) bad.remove();
  for (const el of doc.querySelectorAll("*")) {
    for (const at of [...el.attributes]) if (/^on/i.test(at.name)) el.removeAttribute(at.name);
    const src = el.getAttribute("src");
    if (el.tagName === "IMG" && src?.startsWith("img/")) el.setAttribute("src", act.imageUrl(decodeURIComponent(src.slice(4))));
  }
  return [...doc.body.childNodes];
}

// The text nodes of a block, each split into tokens.
function textTokens(root: HTMLElement): { node: Text; parts: string[] }[] {
  const out: { node: Text; parts: string[] }[] = [];
  const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) out.push({ node: n as Text, parts: tokens((n as Text).data) });
  return out;
}

function markWords(a: HTMLElement, b: HTMLElement): void {
  const ta = textTokens(a), tb = textTokens(b);
  const kept = keptTokens(ta.flatMap((t) => t.parts), tb.flatMap((t) => t.parts));
  const wrap = (list: { node: Text; parts: string[] }[], keep: boolean[], tag: "del" | "ins") => {
    let k = 0;
    for (const { node, parts } of list) {
      const pieces: Node[] = parts.map((p) => {
        const same = keep[k++];
        return same || !p.trim() ? document.createTextNode(p) : h(tag, {}, p);
      });
      node.replaceWith(...pieces);
    }
  };
  wrap(ta, kept.a, "del");
  wrap(tb, kept.b, "ins");
}
