// The preview of the open page in the side panel: the page as the site will
// show it with the document's theme, unsaved edits included, following the
// writer's typing after a short pause, and a line saying whether the built
// site is older than the text. Loaded on first use.
import { errorText } from "../../api/transport";
import type { PreviewAnswer } from "../../api/types";
import * as act from "../../app/actions";
import { on, store } from "../../app/store";
import { h } from "../../ui/dom";

// A pause in typing this long redraws the preview: a page of a thousand
// blocks renders in a few dozen milliseconds, so it is seen within a
// third of a second of the last key.
const PREVIEW_DELAY_MS = 120;

// The preview's page runs sandboxed, in an origin of its own: it tells the
// panel how far it is scrolled, and is scrolled back there when redrawn.
const HELPER = `<script>(function(){var p=parent,t=0;` +
  `addEventListener("scroll",function(){clearTimeout(t);t=setTimeout(function(){p.postMessage({velkinPreview:"scroll",y:scrollY},"*")},60)});` +
  `addEventListener("message",function(e){var d=e.data;if(e.source===p&&d&&d.velkinPreview==="scrollTo")scrollTo(0,d.y)});` +
  `p.postMessage({velkinPreview:"ready"},"*")})();</script>`;

interface View { frame: HTMLIFrameElement; note: HTMLElement; issues: HTMLElement; y: number; seq: number; timer: number }
let view: View | null = null;
let listening = false;

export function fill(body: HTMLElement): void {
  const frame = h("iframe", { class: "live-preview", title: "Страница так, как её покажет сайт", sandbox: "allow-scripts" }) as HTMLIFrameElement;
  const note = h("p", { class: "preview-note muted", role: "status" });
  const issues = h("ul", { class: "preview-issues" });
  body.replaceChildren(note, issues, frame);
  view = { frame, note, issues, y: 0, seq: 0, timer: 0 };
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
        if (v.y) v.frame.contentWindow?.postMessage({ velkinPreview: "scrollTo", y: v.y }, "*");
        performance.mark("velkin-preview-shown");
      }
    });
  }
  void redraw(true);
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

async function redraw(fresh: boolean): Promise<void> {
  const v = alive();
  if (!v) return;
  const my = ++v.seq;
  let r: (PreviewAnswer & { dirty: boolean }) | null;
  try {
    r = await act.previewCurrent(fresh);
  } catch (e) {
    if (my === v.seq) v.note.textContent = `Предпросмотр не получился: ${errorText(e)}`;
    return;
  }
  if (my !== v.seq || !alive()) return;
  if (!r) {
    v.note.textContent = "Откройте страницу, чтобы увидеть её так, как её покажет сайт.";
    v.frame.srcdoc = "";
    return;
  }
  const html = r.html.includes("</body>") ? r.html.replace("</body>", `${HELPER}</body>`) : r.html + HELPER;
  v.frame.srcdoc = html;
  v.note.textContent = ageNote(r);
  v.issues.replaceChildren(...r.issues.map((i) => h("li", { class: `issue ${i.level}` }, i.where ? `${i.title}: ${i.where}` : i.title)));
}

function ageNote(r: PreviewAnswer & { dirty: boolean }): string {
  if (!r.builtAt) return "Так страница будет выглядеть на сайте. Сайт ещё не собирали.";
  if (r.dirty || r.changedAt > r.builtAt)
    return "Так страница будет выглядеть на сайте. Собранный сайт старше этого текста: соберите сайт, чтобы он показал эти правки.";
  return "Так страница выглядит и на собранном сайте.";
}
