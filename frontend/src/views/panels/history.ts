// The page's history in the side panel: its versions newest first, each shown
// side by side with the page as it is now, and brought back on request.
// Loaded on first use.
import { errorText } from "../../api/transport";
import type { Version } from "../../api/types";
import * as act from "../../app/actions";
import { store } from "../../app/store";
import { button, h } from "../../ui/dom";
import { confirmDialog, dialog, toast } from "../../ui/dialog";
import { errorIn } from "../../ui/fields";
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
    const [old, now] = await Promise.all([
      act.readVersion(section, slug, v.name),
      act.currentMarkdown(),
    ]);
    d.body.replaceChildren(diffView(old, now, `Версия от ${formatStamp(v.stamp)}${v.author ? ` (${v.author})` : ""}`, "Сейчас"));
    const err = h("div", {});
    d.foot.append(err, button("Закрыть", () => d.close()), button("Вернуть эту версию", async () => {
      if (!await confirmDialog("Вернуть версию", "Текущий текст страницы сначала попадёт в историю, потом его заменит эта версия.", "Вернуть")) return;
      try {
        await act.restoreVersion(section, slug, old);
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

// Two texts line by line, side by side, with removed and added lines marked
// (longest common subsequence of lines; pages are small enough for it).
function diffView(a: string, b: string, leftTitle: string, rightTitle: string): HTMLElement {
  const A = a.split("\n"), B = b.split("\n");
  const n = A.length, m = B.length;
  const rows: [string | null, string | null][] = [];
  if (n * m > 4_000_000) {
    for (let i = 0; i < Math.max(n, m); i++) rows.push([A[i] ?? null, B[i] ?? null]);
  } else {
    const L: Uint32Array[] = Array.from({ length: n + 1 }, () => new Uint32Array(m + 1));
    for (let i = n - 1; i >= 0; i--) for (let j = m - 1; j >= 0; j--)
      L[i][j] = A[i] === B[j] ? L[i + 1][j + 1] + 1 : Math.max(L[i + 1][j], L[i][j + 1]);
    let i = 0, j = 0;
    while (i < n || j < m) {
      if (i < n && j < m && A[i] === B[j]) { rows.push([A[i], B[j]]); i++; j++; }
      else if (j < m && (i >= n || L[i][j + 1] >= L[i + 1][j])) { rows.push([null, B[j]]); j++; }
      else { rows.push([A[i], null]); i++; }
    }
  }
  const side = (k: 0 | 1, title: string) => h("section", { class: "diff-side", "aria-label": title },
    h("h3", {}, title),
    h("pre", { class: "diff", tabindex: "0" }, ...rows.map((r) => {
      const text = r[k];
      const other = r[k ? 0 : 1];
      const cls = text === null ? "gap" : other === null ? (k ? "add" : "del") : "";
      return h("span", { class: `ln ${cls}` }, text ?? " ");
    })));
  return h("div", { class: "diff-wrap" }, side(0, leftTitle), side(1, rightTitle));
}

