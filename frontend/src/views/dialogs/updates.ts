// Check → download with progress → install; each step shows the server's
// own words when it refuses. Loaded on first use.
import { errorText } from "../../api/transport";
import type { CheckRecord } from "../../api/types";
import * as act from "../../app/actions";
import { button, h } from "../../ui/dom";
import { errorIn } from "../../ui/fields";

export async function check(out: HTMLElement): Promise<void> {
  out.replaceChildren(h("p", { class: "muted" }, "Проверяю…"));
  try {
    const r = await act.checkUpdate();
    if (!r) out.replaceChildren(h("p", { class: "muted" }, "Эта сборка программы не обновляется сама."));
    else if (r.rolledBack) errorIn(out, "Сервер обновлений предлагает версию старше уже виденной — обновление не предлагается.");
    else if (!r.newer) out.replaceChildren(h("p", { class: "ok-line" }, "У вас последняя версия."));
    else if (!r.available) out.replaceChildren(h("p", {}, `Вышла версия ${r.version}, но сборки для этой системы в ней нет.`));
    else {
      const go = button(`Скачать версию ${r.version}`, () => void download(out, r), { kind: "primary" });
      out.replaceChildren(h("p", {}, `Доступна версия ${r.version}.`), ...(r.notes ? [h("p", { class: "muted" }, String(r.notes))] : []), go);
    }
  } catch (e) {
    errorIn(out, errorText(e));
  }
}

export async function download(out: HTMLElement, r: CheckRecord): Promise<void> {
  const bar = h("progress", { max: 100, value: 0, "aria-label": "Скачивание обновления" });
  const cancel = button("Отменить", () => void act.cancelUpdate());
  out.replaceChildren(bar, cancel);
  try {
    const p = await act.downloadUpdate((percent) => { bar.value = percent; });
    const install = button(`Установить ${r.version}`, async () => {
      try {
        const done = await act.installUpdate(p.file);
        out.replaceChildren(h("p", {}, done.closing ? "Программа закрывается и обновляется…" : "Закройте программу — новая версия установится и запустится."));
      } catch (e) { errorIn(out, errorText(e)); }
    }, { kind: "primary" });
    out.replaceChildren(h("p", { class: "ok-line" }, "Обновление скачано."), install);
  } catch (e) { errorIn(out, errorText(e)); }
}
