// The preview of the open page in the side panel: the page as the site will
// show it with the document's theme, unsaved edits included, following the
// writer's typing after a short pause, and a line saying whether the built
// site is older than the text. Loaded on first use.
//
// The whole page is loaded into the frame when the panel opens, another page
// opens or the page's headings change (its contents box and navigation come
// with it); between those, only the blocks of the page body that changed are
// put in place, so that a long page follows the typing at once and stays
// where it was scrolled.
import { errorText } from "../../api/transport";
import type { PreviewAnswer } from "../../api/types";
import * as act from "../../app/actions";
import { on, store } from "../../app/store";
import { h } from "../../ui/dom";

// A pause in typing this long redraws the preview.
const PREVIEW_DELAY_MS = 100;

// Runs in the preview's page, sandboxed in an origin of its own. It tells
// the panel how far the page is scrolled (to scroll a reloaded page back
// there) and puts a new page body in place: the top-level nodes that differ
// from the last body replace their old ones, the rest stay as they are.
const HELPER = `<script>(function(){var p=parent,t=0,art=document.querySelector("article.doc"),src=null,start=0;
function parts(html){var x=document.createElement("template");x.innerHTML=html;return Array.prototype.slice.call(x.content.childNodes)}
function key(n){return n.nodeType===1?n.outerHTML:n.textContent}
addEventListener("scroll",function(){clearTimeout(t);t=setTimeout(function(){p.postMessage({velkinPreview:"scroll",y:scrollY},"*")},60)});
addEventListener("message",function(e){var d=e.data;if(e.source!==p||!d)return;
if(d.velkinPreview==="scrollTo")scrollTo(0,d.y);
else if(d.velkinPreview==="body"&&art){var n=parts(d.content),k=n.map(key);
if(!src){src=k;start=art.childNodes.length-k.length;return}
var a=0,b=0;while(a<k.length&&a<src.length&&k[a]===src[a])a++;
while(b<k.length-a&&b<src.length-a&&k[k.length-1-b]===src[src.length-1-b])b++;
var old=Array.prototype.slice.call(art.childNodes,start+a,start+src.length-b),at=art.childNodes[start+src.length-b]||null;
old.forEach(function(o){o.remove()});n.slice(a,k.length-b).forEach(function(x){art.insertBefore(x,at)});
var h1=art.querySelector("h1"),lead=art.querySelector(".lead");if(h1)h1.textContent=d.title;if(lead)lead.textContent=d.summary;src=k;
p.postMessage({velkinPreview:"patched"},"*")}});
p.postMessage({velkinPreview:"ready"},"*")})();</script>`;

interface View {
  frame: HTMLIFrameElement; note: HTMLElement; issues: HTMLElement;
  y: number; seq: number; timer: number; setAt: number;
  shown: string;      // the page and headings the frame holds, "" while loading
  pending: string;    // what a loading frame will hold once ready
  firstBody: string;  // the body the loading frame came with
}
let view: View | null = null;
let listening = false;

export function fill(body: HTMLElement): void {
  const frame = h("iframe", { class: "live-preview", title: "Страница так, как её покажет сайт", sandbox: "allow-scripts" }) as HTMLIFrameElement;
  const note = h("p", { class: "preview-note muted", role: "status" });
  const issues = h("ul", { class: "preview-issues" });
  body.replaceChildren(note, issues, frame);
  view = { frame, note, issues, y: 0, seq: 0, timer: 0, setAt: 0, shown: "", pending: "", firstBody: "" };
  if (!listening) {
    listening = true;
    on("edit", () => later());
    on("page", () => { if (view) view.y = 0; void redraw(true); });
    window.addEventListener("message", (e) => {
      const v = view;
      const d = e.data as { velkinPreview?: string; y?: number } | null;
      if (!v || !d || e.source !== v.frame.contentWindow) return;
      if (d.velkinPreview === "scroll") v.y = Number(d.y) || 0;
      else if (d.velkinPreview === "ready") {
        const w = v.frame.contentWindow;
        w?.postMessage({ velkinPreview: "body", content: v.firstBody }, "*");
        if (v.y) w?.postMessage({ velkinPreview: "scrollTo", y: v.y }, "*");
        v.shown = v.pending;
        shownMark(v, "velkin-preview-load");
      } else if (d.velkinPreview === "patched") shownMark(v, "velkin-preview-patch");
    });
  }
  void redraw(true);
}

// Read by the front-end benchmark: the preview shown, and how long it took
// from the answer handed to the frame.
function shownMark(v: View, what: string): void {
  performance.mark("velkin-preview-shown");
  performance.measure(what, { start: v.setAt });
}

function alive(): View | null {
  return view && view.frame.isConnected && store.panel === "preview" ? view : null;
}

function later(): void {
  const v = alive();
  if (!v) return;
  clearTimeout(v.timer);
  v.timer = window.setTimeout(() => void redraw(false), PREVIEW_DELAY_MS);
}

// The page and its headings: a change of either loads the whole page anew.
function layoutOf(r: { content: string }): string {
  const cur = store.current;
  const heads = [...r.content.matchAll(/<h[2-6][^>]*>([\s\S]*?)<\/h[2-6]>/g)].map((m) => m[1]).join("\u0001");
  return `${cur?.section}/${cur?.slug}\u0002${heads}`;
}

async function redraw(fresh: boolean): Promise<void> {
  const v = alive();
  if (!v) return;
  const my = ++v.seq;
  let r: (PreviewAnswer & { dirty: boolean; title: string; summary: string }) | null;
  const asked = performance.now();
  try {
    r = await act.previewCurrent(fresh);
    performance.measure("velkin-preview-answer", { start: asked });
  } catch (e) {
    if (my === v.seq) v.note.textContent = `Предпросмотр не получился: ${errorText(e)}`;
    return;
  }
  if (my !== v.seq || !alive()) return;
  if (!r) {
    v.note.textContent = "Откройте страницу, чтобы увидеть её так, как её покажет сайт.";
    v.frame.srcdoc = "";
    v.shown = "";
    return;
  }
  v.note.textContent = ageNote(r);
  v.issues.replaceChildren(...r.issues.map((i) => h("li", { class: `issue ${i.level}` }, i.where ? `${i.title}: ${i.where}` : i.title)));
  v.setAt = performance.now();
  const layout = layoutOf(r);
  if (!fresh && v.shown && v.shown === layout) {
    v.frame.contentWindow?.postMessage({ velkinPreview: "body", content: r.content, title: r.title, summary: r.summary }, "*");
    return;
  }
  v.shown = "";
  v.pending = layout;
  v.firstBody = r.content;
  v.frame.srcdoc = r.html.includes("</body>") ? r.html.replace("</body>", `${HELPER}</body>`) : r.html + HELPER;
}

function ageNote(r: PreviewAnswer & { dirty: boolean }): string {
  if (!r.builtAt) return "Так страница будет выглядеть на сайте. Сайт ещё не собирали.";
  if (r.dirty || r.changedAt > r.builtAt)
    return "Так страница будет выглядеть на сайте. Собранный сайт старше этого текста: соберите сайт, чтобы он показал эти правки.";
  return "Так страница выглядит и на собранном сайте.";
}
