// Entry of the editor's front end: reads the program's state and shows the
// start screen or the workspace of the open project.
import "./styles.css";
import { errorText, scope } from "./api";
import { loadApp } from "./state";
import { applyLook } from "./look";
import { showStart } from "./start";
import { pickDocument, switchDocument } from "./dialogs";
import { installShortcuts } from "./workspace";
import { h } from "./ui";

async function boot(): Promise<void> {
  const root = document.getElementById("app")!;
  try {
    const app = await loadApp();
    applyLook();
    installShortcuts();
    if (!app.project) return showStart();
    scope.project = app.project.path;
    if (app.document) await switchDocument(app.document.id);
    else await pickDocument();
  } catch (e) {
    root.replaceChildren(h("main", { class: "start", id: "main" }, h("h1", {}, "Velkin"),
      h("p", { class: "field-error", role: "alert" }, errorText(e)),
      h("button", { type: "button", class: "btn primary", onclick: () => location.reload() }, "Попробовать снова")));
  }
}

void boot();
