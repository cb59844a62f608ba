// Light or dark as the program settings say ("system" follows the operating
// system), and the editor's text size.
import { on, store } from "../app/store";

function applyLook(): void {
  const s = store.app?.settings ?? {};
  const root = document.documentElement;
  const theme = s.editorTheme;
  if (theme === "light" || theme === "dark") root.dataset.theme = theme; else delete root.dataset.theme;
  root.dataset.size = s.editorFontSize || "normal";
}

export function followLook(): void {
  on("app", applyLook);
}
