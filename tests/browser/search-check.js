// The theme's search rules on a small index of its own, in Chromium: which
// word forms find a page, what the snippet shows, which heading is named,
// what is said when the results are cut, and how fast a keystroke is
// answered is left to the benchmark. The site folder only lends its page,
// its styles and its scripts.
//
//   node search-check.js <site-folder>
"use strict";

const path = require("path");
const { pathToFileURL } = require("url");
const { launch } = require("./lib");

if (!process.argv[2]) {
  console.error("использование: node search-check.js <папка сайта>");
  process.exit(2);
}
const SITE = path.resolve(process.argv[2]);
const page = (u, t, b, h = [], extra = {}) => ({ u, t, s: "Раздел", d: "", h: h.map((n, i) => ({ i: "h" + i, n })), b, ...extra });
const FILLER = "Прочий текст страницы без нужных слов. ".repeat(8);

const INDEX = [
  page("a/zhurnal.html", "Журнал", "Здесь хранится журнал аудита за последний месяц."),
  page("a/auditor.html", "Проверка", "Аудитор смотрит записи журналов каждую неделю."),
  page("a/nastroyki.html", "Параметры", "Все настройки собраны в одном окне."),
  page("a/elka.html", "Праздник", "Ёлка стоит в углу."),
  page("a/ustanovka.html", "Программа", "Установка Нажмите кнопку «Далее» и дождитесь конца.", ["Установка"]),
  page("a/punkt.html", "Меню", "Откройте меню Файл , затем выберите Сохранить ."),
  page("a/kopiya.html", "Администрирование",
    "Общее Резервная служба. " + FILLER + "Копия Копия делается вручную. Резервная копия Резервная копия базы создаётся ночью.",
    ["Общее", "Копия", "Резервная копия"]),
  ...Array.from({ length: 60 }, (_, i) => page(`b/p${i}.html`, `Страница ${i}`, "Отчёт о работе склада номер " + i)),
];

// query → what must hold of the answer.
const CASES = [
  ["журналов аудита", "другая форма обоих слов находит страницу", (r) => r.pages.some((p) => p.u === "a/zhurnal.html")],
  ["журналов аудита", "первое слово — целое слово, «аудита» не начало слова «аудитор»", (r) => !r.pages.some((p) => p.u === "a/auditor.html")],
  ["журналов аудит", "последнее слово — начало слова: находит «аудитор»", (r) => r.pages.some((p) => p.u === "a/auditor.html")],
  ["журн аудита", "неоконченное слово не в конце запроса ничего не находит", (r) => r.total === 0],
  ["настройками", "другая форма слова находит страницу", (r) => r.pages[0] && r.pages[0].u === "a/nastroyki.html"],
  ["ЕЛКА", "ё и е, строчные и прописные не различаются", (r) => r.pages[0] && r.pages[0].u === "a/elka.html"],
  ["установка кнопку", "заголовок в отрывке отделён от текста после него",
    (r) => /<span class="sr-head"><mark>Установка<\/mark><\/span> · Нажмите/.test(r.pages[0].snippet)],
  ["сохранить", "нет пробела перед знаком препинания, оставшегося от снятой разметки",
    (r) => /Файл, затем/.test(r.pages[0].snippet) && /Сохранить<\/mark>\./.test(r.pages[0].snippet)],
  ["резервная копия", "отрывок — там, где сходятся слова запроса, а не первое упоминание",
    (r) => /<mark>Резервная<\/mark> <mark>копия<\/mark> базы/.test(r.pages[0].snippet)],
  ["резервная копия", "названный заголовок — тот, где больше слов запроса", (r) => r.pages[0].heading === "Резервная копия"],
  ["копия", "заголовок называется, только когда заголовок страницы не отвечает", (r) => r.pages[0].heading === "Копия"],
  ["склада", "результатов больше предела: показано 50 из 60", (r) => r.total === 60 && r.pages.length === 50],
];

async function main() {
  const run = await launch();
  let failed = 0;
  try {
    const p = await run.context.newPage();
    await p.goto(pathToFileURL(path.join(SITE, "index.html")).href);
    await p.evaluate((index) => { window.__HELP_INDEX = index; }, INDEX);
    await p.addScriptTag({ path: path.join(SITE, "assets", "search.js") });
    for (const [q, what, ok] of CASES) {
      const r = await p.evaluate((q) => window.VelkinSearch.query(q), q);
      const good = ok(r);
      if (!good) failed++;
      console.log(`  ${good ? "ok  " : "FAIL"} «${q}»: ${what}` + (good ? "" : `\n       ответ: ${JSON.stringify(r).slice(0, 600)}`));
    }

    // The window says how many were found, to the eye when cut and to a screen reader always.
    await p.keyboard.press("/");
    const input = p.locator(".search-dialog input");
    await input.waitFor({ state: "visible" });
    await input.fill("склада");
    await p.waitForFunction(() => document.querySelectorAll(".search-results [role=option]").length === 50);
    const said = await p.evaluate(() => ({
      more: document.querySelector(".sr-more").textContent,
      status: document.querySelector(".search-dialog [role=status]").textContent,
      links: document.querySelectorAll(".search-results a, .search-results button").length,
    }));
    const ui = [
      [said.more === "показаны первые 50 из 60", `под результатами «${said.more}»`],
      [said.status === "Найдено: 60 страниц, показаны первые 50", `для экранного диктора «${said.status}»`],
      [said.links === 0, `внутри вариантов ${said.links} ссылок или кнопок`],
    ];
    for (const [good, what] of ui) {
      if (!good) failed++;
      console.log(`  ${good ? "ok  " : "FAIL"} окно поиска: ${what}`);
    }
  } finally {
    await run.close();
  }
  console.log(`  случаев: ${CASES.length + 3}, не прошло: ${failed}`);
  process.exit(failed ? 1 : 0);
}

main().catch((e) => { console.error(e); process.exit(1); });
