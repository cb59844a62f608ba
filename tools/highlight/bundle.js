// Writes velkin/themes/default/highlight.js: the highlighting core and the
// languages technical writers put in fenced code, as one classic script that
// sets window.hljs, so that the site script can add it with a script element
// and the site still works opened from a folder. Run after `npm ci` here:
//   node tools/highlight/bundle.js
"use strict";

const fs = require("fs");
const path = require("path");

const PKG = path.join(__dirname, "node_modules", "@highlightjs", "cdn-assets");
const OUT = path.join(__dirname, "..", "..", "velkin", "themes", "default", "highlight.js");
const LANGUAGES = [
  "bash", "shell", "powershell", "json", "yaml", "xml", "css", "javascript", "typescript", "python",
  "sql", "http", "ini", "c", "cpp", "csharp", "java", "go", "diff",
];

const version = JSON.parse(fs.readFileSync(path.join(PKG, "package.json"), "utf8")).version;
let core = fs.readFileSync(path.join(PKG, "es", "core.min.js"), "utf8");
const exported = /export\s*\{\s*([\w$]+)\s+as\s+default\s*\}\s*;?\s*$/;
if (!exported.test(core)) throw new Error("core.min.js: the default export was not found where expected");
core = core.replace(exported, "window.hljs=$1;");
// The core's console warnings carry addresses of its project pages; the theme
// names no other host, so they go.
const PROJECT_PAGES = /https:\/\/github\.com\/highlightjs\/highlight\.js\/[\w/#.-]*/g;
core = core.replace(PROJECT_PAGES, "highlight.js");

const license = fs.readFileSync(path.join(PKG, "LICENSE"), "utf8").trim().split("\n").map((l) => " * " + l).join("\n").replace(/ +$/gm, "");
const parts = [
  "/*! Подсветка кода стандартной темы: highlight.js " + version + ", ядро и языки\n * " + LANGUAGES.join(", ") +
    ".\n * Собрано tools/highlight/bundle.js, вручную не править.\n *\n" + license + "\n */",
  "(function(){" + core + "})();",
];
for (const lang of LANGUAGES) parts.push(fs.readFileSync(path.join(PKG, "languages", lang + ".min.js"), "utf8").trim());
fs.writeFileSync(OUT, parts.join("\n") + "\n");
console.log(`${path.relative(process.cwd(), OUT)}: ${fs.statSync(OUT).size} байт, языков: ${LANGUAGES.length}`);
