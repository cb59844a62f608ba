// Entry of the editor's front end: puts the screens together, says where the
// parts that load on first use come from, and starts at the place the
// address names.
import "./styles.css";
import { errorText } from "./api/transport";
import * as act from "./app/actions";
import { part, provide } from "./app/parts";
import { browserBar } from "./app/router";
import { keepAlive } from "./app/session";
import { on, store } from "./app/store";
import { followBanners } from "./views/banners";
import { headView } from "./views/head";
import { followLook } from "./views/look";
import { installShortcuts, shellView } from "./views/shell";
import { focusTree, treeView } from "./views/tree";
import { sharedView } from "./views/shared";
import { h } from "./ui/dom";
import { confirmDialog, toast } from "./ui/dialog";

provide("preview", () => import("./views/panels/preview"));
provide("history", () => import("./views/panels/history"));
provide("images", () => import("./views/panels/images"));
provide("build", () => import("./views/panels/build"));
provide("publish", () => import("./views/panels/publish"));
provide("trash", () => import("./views/panels/trash"));
provide("redirects", () => import("./views/panels/redirects"));
provide("settings", () => import("./views/dialogs/settings"));
provide("documents", () => import("./views/dialogs/documents"));
provide("import", () => import("./views/dialogs/import"));
provide("updates", () => import("./views/dialogs/updates"));
provide("keys", () => import("./views/dialogs/keys"));
provide("replace", () => import("./views/dialogs/replace"));
provide("search", () => import("./views/search"));
provide("start", () => import("./views/start"));

act.ask.confirm = (title, text, yes) => confirmDialog(title, text, yes, { danger: true });
act.notices.error = (text) => toast(text, "error");
act.notices.ok = (text) => toast(text);
act.notices.undo = (text, undo) => toast(text, "ok", { label: "Отменить", run: undo });

const root = document.getElementById("app")!;
const shell = shellView();
shell.sidebar.append(headView(), treeView(), sharedView());
followBanners(shell.banners);
followLook();

on("screen", () => {
  if (store.screen === "workspace") {
    if (!root.contains(shell.sidebar)) root.replaceChildren(...shell.nodes);
  } else if (store.screen === "start") {
    part<{ show(root: HTMLElement): void }>("start").then((m) => m.show(root), failed);
  } else if (store.screen === "pick") {
    const p = store.app!.project!;
    root.replaceChildren(h("main", { class: "start", id: "main" },
      h("h1", {}, p.title),
      p.documents.length ? h("p", {}, "Выберите документ.") : h("p", {}, "В проекте нет документов. Создайте первый.")));
  }
});

function failed(e: unknown): void {
  root.replaceChildren(h("main", { class: "start", id: "main" }, h("h1", {}, "Velkin"),
    h("p", { class: "field-error", role: "alert" }, errorText(e)),
    h("button", { type: "button", class: "btn primary", onclick: () => location.reload() }, "Попробовать снова")));
}

keepAlive();
installShortcuts(focusTree);
act.boot(browserBar()).catch(failed);
