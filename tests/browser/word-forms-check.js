// The site's search script stems every word of tests/cases/word-forms/stems.txt
// as the table says: the same table holds the editor's search to the same
// rule, so the editor and the site find the same word forms.
//   node word-forms-check.js <search.js> <stems.txt>
"use strict";

const fs = require("fs");
const vm = require("vm");

const [script, table] = process.argv.slice(2);
if (!script || !table) {
  console.error("использование: node word-forms-check.js <search.js> <stems.txt>");
  process.exit(2);
}
// The script needs nothing of a page to be loaded, only a place to put itself.
const context = { document: { body: {} } };
context.window = context;
vm.createContext(context);
vm.runInContext(fs.readFileSync(script, "utf8"), context);
let failed = 0, rows = 0;
for (const line of fs.readFileSync(table, "utf8").split("\n")) {
  if (!line || line.startsWith("#")) continue;
  const [word, want] = line.split("\t");
  rows++;
  const got = context.VelkinSearch.stem(word);
  if (got !== want) {
    failed++;
    console.error(`${word}: сайт даёт основу «${got}», в таблице «${want}»`);
  }
}
if (rows < 20) { console.error(`в таблице всего ${rows} строк`); process.exit(1); }
console.log(`${rows - failed} из ${rows} основ совпали`);
process.exit(failed ? 1 : 0);
