// The page editor alone, mounted on the blocks that the benchmark serves,
// with hooks the benchmark drives: open the page and measure until the first
// frame in which typing lands, and record key-to-paint times.
import { createPageEditor, type PageEditor } from "../../frontend/src/editor/index";

declare global {
  interface Window {
    benchOpen: () => Promise<number>;
    benchStartTyping: (block: number) => void;
    benchLatencies: () => { paint: number[]; work: number[] };
    benchSave: () => number;
    benchBuilt: () => number;
    benchPeerOpen: () => Promise<number>;
    benchFull: () => Promise<number>;
    benchEditor: PageEditor | null;
  }
}

const host = document.getElementById("host")!;
let editor: PageEditor | null = null;
let blocks: Record<string, unknown>[] = [];

// Resolves after the frame that follows now has been painted.
function afterPaint(): Promise<number> {
  return new Promise((resolve) => {
    requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => resolve(performance.now());
      ch.port2.postMessage(null);
    });
  });
}

window.benchOpen = async () => {
  if (!blocks.length) blocks = await (await fetch("./blocks.json")).json();
  editor?.destroy();
  editor = null;
  await afterPaint();
  performance.mark("open-start");
  editor = createPageEditor(host, {
    blocks,
    onChange: () => {},
    uploadImage: async () => ({ src: "img/x.png" }),
    linkTargets: async () => [],
    imageUrl: (src) => "/" + src,
  });
  window.benchEditor = editor;
  editor.focus();
  performance.mark("open-built");
  const end = await afterPaint();
  performance.mark("open-ready");
  return end - performance.getEntriesByName("open-start").pop()!.startTime;
};

// Time from the start of the last opening until every block is on the page
// (a long page takes in its later blocks after the first frame).
window.benchFull = async () => {
  const page = host.querySelector(".vk-page")!;
  while (page.childElementCount < blocks.length) await afterPaint();
  return performance.now() - performance.getEntriesByName("open-start").pop()!.startTime;
};

// The synchronous part of the last opening: model to editor and the view's DOM.
window.benchBuilt = () =>
  performance.getEntriesByName("open-built").pop()!.startTime - performance.getEntriesByName("open-start").pop()!.startTime;

// The peer in the same run: the same page as plain HTML in a bare
// contenteditable element, the least a browser can do to show it editable.
function esc(t: unknown): string {
  return String(t ?? "").replace(/[&<>]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;" })[c]!);
}
function html(b: Record<string, unknown>): string {
  switch (b.type) {
    case "heading":
      return `<h${b.level}>${esc(b.text)}</h${b.level}>`;
    case "code":
      return `<pre><code>${esc(b.text)}</code></pre>`;
    case "table":
      return `<table><tr>${(b.head as string[]).map((c) => `<th>${esc(c)}</th>`).join("")}</tr>${(b.rows as string[][])
        .map((r) => `<tr>${r.map((c) => `<td>${esc(c)}</td>`).join("")}</tr>`)
        .join("")}</table>`;
    case "callout":
      return `<aside>${(b.blocks as Record<string, unknown>[]).map(html).join("")}</aside>`;
    case "list":
      return `<ul>${(b.items as { text: string }[]).map((it) => `<li>${esc(it.text)}</li>`).join("")}</ul>`;
    default:
      return `<p>${esc(b.text)}</p>`;
  }
}

window.benchPeerOpen = async () => {
  if (!blocks.length) blocks = await (await fetch("./blocks.json")).json();
  editor?.destroy();
  editor = null;
  host.replaceChildren();
  await afterPaint();
  const t0 = performance.now();
  const div = document.createElement("div");
  div.contentEditable = "true";
  div.innerHTML = blocks.map(html).join("");
  host.append(div);
  div.focus();
  return (await afterPaint()) - t0;
};

// Per key, the browser's own key-to-paint time (Event Timing: from the key
// event to the next frame painted after its handlers, in 8 ms steps; keys
// under 16 ms are not reported and stay 0), and the key's work from the
// first keydown listener to the DOM updated, style and layout forced. A
// frame waited for by the benchmark itself would add up to a whole frame.
interface KeyTimes { at: number; start: number; end: number; paint: number }
let keys: KeyTimes[] = [];
new PerformanceObserver((list) => {
  for (const e of list.getEntries()) {
    if (!/^(keydown|keypress|beforeinput|input)$/.test(e.name)) continue;
    const key = keys.filter((k) => k.at <= e.startTime + 0.5).pop();
    if (key) key.paint = Math.max(key.paint, e.duration);
  }
}).observe({ type: "event", durationThreshold: 16 } as PerformanceObserverInit);
window.addEventListener(
  "keydown",
  (e) => {
    keys.push({ at: e.timeStamp, start: performance.now(), end: 0, paint: 0 });
  },
  true,
);
window.addEventListener("input", () => {
  const key = keys[keys.length - 1];
  queueMicrotask(() => {
    document.body.getBoundingClientRect();
    if (key) key.end = performance.now();
  });
});
window.benchLatencies = () => ({ paint: keys.map((k) => k.paint), work: keys.filter((k) => k.end).map((k) => k.end - k.start) });

window.benchStartTyping = (block: number) => {
  if (editor) editor.selectBlock(block);
  else {
    const target = host.firstElementChild!.children[block];
    const range = document.createRange();
    range.selectNodeContents(target);
    range.collapse(false);
    getSelection()!.removeAllRanges();
    getSelection()!.addRange(range);
  }
  keys = [];
};

window.benchSave = () => {
  const t0 = performance.now();
  const out = JSON.stringify({ blocks: editor!.getBlocks() });
  return out.length && performance.now() - t0;
};
