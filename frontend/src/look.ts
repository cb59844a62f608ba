// Light or dark as the program settings say ("system" follows the operating
// system), and the editor's text size.
import { state } from "./state";

export function applyLook(): void {
  const s = state.app?.settings ?? {};
  const root = document.documentElement;
  const theme = s.editorTheme;
  if (theme === "light" || theme === "dark") root.dataset.theme = theme; else delete root.dataset.theme;
  root.dataset.size = s.editorFontSize || "normal";
}
