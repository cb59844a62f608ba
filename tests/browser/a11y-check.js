// Runs axe-core on a built site opened from disk, in the states a reader
// meets: the home page, a content page, search open with results, the phone
// navigation drawer open and a screenshot in the viewer, at phone, tablet and
// desktop widths, in the light and the dark scheme. Any serious or critical
// violation fails the run; every state leaves a screenshot.
//
//   node a11y-check.js <site-folder> [--artifacts folder] [--widths 390,1366]
"use strict";

const fs = require("fs");
const path = require("path");
const { pathToFileURL } = require("url");
const { launch, option, siteIndex, AXE_PATH: AXE } = require("./lib");

const argv = process.argv.slice(2);
const ARTIFACTS = path.resolve(option(argv, "--artifacts", "a11y-artifacts"));
const ONLY = option(argv, "--widths", null)?.split(",").map(Number) ?? null;
if (!argv[0]) {
  console.error("использование: node a11y-check.js <папка сайта> [--artifacts папка] [--widths 390,1366]");
  process.exit(2);
}
const SITE = path.resolve(argv[0]);
const SITE_URL = pathToFileURL(SITE).href.replace(/\/?$/, "/");

const WIDTHS = [["телефон", 390, 844], ["планшет", 820, 1100], ["компьютер", 1366, 900]]
  .filter(([, w]) => !ONLY || ONLY.includes(w));
const SCHEMES = ["light", "dark"];
const BLOCKING = new Set(["serious", "critical"]);

const INDEX = siteIndex(SITE);
const html = (p) => fs.readFileSync(path.join(SITE, p.u), "utf8");
// The page with the most headings, and one with a screenshot and one with a table if there are.
const richest = INDEX.slice().sort((a, b) => (b.h || []).length - (a.h || []).length)[0];
const withShot = INDEX.find((p) => html(p).includes('class="fig-link"'));
const withTable = INDEX.find((p) => html(p).includes('class="table-wrap"'));
// A word from the richest page's title, so the search shows results.
const word = ((richest.t.match(/[\p{L}]{4,}/u) || [richest.t])[0]).toLowerCase();

async function axe(page) {
  if (!(await page.evaluate(() => !!window.axe))) await page.addScriptTag({ path: AXE });
  return page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ["violations"] });
    return r.violations.map((v) => ({
      id: v.id, impact: v.impact, help: v.help,
      nodes: v.nodes.slice(0, 3).map((n) => n.target.join(" ") + (n.failureSummary ? " — " + n.failureSummary.replace(/\s+/g, " ") : "")),
    }));
  });
}

const STATES = [
  { name: "главная", go: (page) => page.goto(SITE_URL + "index.html") },
  { name: "страница", go: (page) => page.goto(SITE_URL + richest.u) },
  ...(withTable && withTable !== richest ? [{ name: "таблица", go: (page) => page.goto(SITE_URL + withTable.u) }] : []),
  {
    name: "поиск", go: async (page) => {
      await page.goto(SITE_URL + richest.u);
      await page.locator(".search-btn").first().click();
      await page.locator(".search-dialog input").fill(word);
      await page.waitForSelector(".search-results [role=option]");
    },
  },
  {
    name: "меню", narrow: true, go: async (page) => {
      await page.goto(SITE_URL + richest.u);
      await page.locator(".menu-btn").click();
      await page.waitForTimeout(300);
    },
  },
  ...(withShot ? [{
    name: "просмотр", go: async (page) => {
      await page.goto(SITE_URL + withShot.u);
      await page.locator(".fig-link").first().click();
      await page.waitForFunction(() => { const i = document.querySelector(".zoom img"); return i && i.naturalWidth > 0; });
    },
  }] : []),
];

async function main() {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const run = await launch();
  const failures = [];
  let checked = 0;
  try {
    for (const scheme of SCHEMES) {
      for (const [label, width, height] of WIDTHS) {
        const page = await run.context.newPage();
        await page.setViewportSize({ width, height });
        await page.emulateMedia({ colorScheme: scheme });
        for (const state of STATES) {
          if (state.narrow && width >= 960) continue;
          const name = `${state.name}, ${label}, ${scheme === "light" ? "светлая" : "тёмная"}`;
          await page.goto("about:blank");
          await state.go(page);
          const found = (await axe(page)).filter((v) => BLOCKING.has(v.impact));
          checked++;
          const shot = path.join(ARTIFACTS, `${state.name}-${width}-${scheme}.png`);
          await page.screenshot({ path: shot }).catch(() => {});
          if (found.length) {
            failures.push(name);
            console.log(`  FAIL ${name}:`);
            for (const v of found) console.log(`       ${v.impact} ${v.id}: ${v.help}\n         ${v.nodes.join("\n         ")}`);
          } else {
            console.log(`  ok   ${name}`);
          }
        }
        await page.close();
      }
    }
  } finally {
    await run.close();
  }
  console.log(`  состояний: ${checked}, с серьёзными нарушениями: ${failures.length}; снимки → ${ARTIFACTS}`);
  process.exit(failures.length ? 1 : 0);
}

main().catch((e) => { console.error(e); process.exit(1); });
