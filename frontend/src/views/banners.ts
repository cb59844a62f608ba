// Banners about the program itself above the page: an update that failed to
// install, a finished update (with the way back), a newer version offered by
// the check at start-up. The check runs only in a build that has a feed.
import { errorText } from "../api/transport";
import type { CheckRecord } from "../api/types";
import * as act from "../app/actions";
import { part } from "../app/parts";
import { on, store } from "../app/store";
import { button, h, icon } from "../ui/dom";
import { confirmDialog } from "../ui/dialog";
import { errorIn } from "../ui/fields";

interface UpdatesPart { download(out: HTMLElement, check: CheckRecord): Promise<void> }

export function followBanners(host: HTMLElement): void {
  on("app", () => draw(host));
  on("screen", () => {
    if (store.screen !== "workspace") return;
    draw(host);
    void act.autoCheckUpdate().then((r) => { if (r) offerNewer(host, r); });
  });
}

function draw(host: HTMLElement): void {
  host.querySelectorAll(".update:not(.newer)").forEach((e) => e.remove());
  const app = store.app;
  if (!app) return;
  if (app.updateNote) {
    const msg = h("div", {});
    const b = h("div", { class: "banner update warn", role: "alert" }, icon("warn"),
      h("div", { class: "banner-text" }, h("strong", {}, "Обновление не установилось"), h("p", {}, app.updateNote), msg),
      h("div", { class: "banner-actions" }, button("Понятно", async () => {
        try { await act.forgetUpdateNote(); b.remove(); } catch (e) { errorIn(msg, errorText(e)); }
      })));
    host.append(b);
  }
  const rb = app.rollback;
  if (rb.from && !rb.shown) {
    const msg = h("div", {});
    const b = h("div", { class: "banner update", role: "status" }, icon("check"),
      h("div", { class: "banner-text" }, h("strong", {}, `Velkin обновлён до версии ${app.version}`), h("p", {}, `Прежняя версия — ${rb.from}.`), msg),
      h("div", { class: "banner-actions" },
        rb.can ? button("Вернуть прежнюю версию", async () => {
          if (!await confirmDialog("Вернуть прежнюю версию", `Программа закроется и запустится версия ${rb.from}.`, "Вернуть")) return;
          try {
            const r = await act.rollback();
            msg.replaceChildren(h("p", {}, r.closing ? "Программа закрывается…" : "Закройте программу: прежняя версия запустится вместо неё."));
          } catch (e) { errorIn(msg, errorText(e)); }
        }) : null,
        button("Понятно", async () => {
          try { await act.updateShown(); b.remove(); } catch (e) { errorIn(msg, errorText(e)); }
        })));
    host.append(b);
  }
}

function offerNewer(host: HTMLElement, r: CheckRecord): void {
  const out = h("div", {});
  host.append(h("div", { class: "banner update newer", role: "status" }, icon("publish"),
    h("div", { class: "banner-text" }, h("strong", {}, `Доступна новая версия Velkin: ${r.version}`), out),
    h("div", { class: "banner-actions" }, button("Скачать", () => void part<UpdatesPart>("updates").then((m) => m.download(out, r)), { kind: "primary" }))));
}
