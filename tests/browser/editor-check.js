// The editor as a writer uses it, in Debian's Chromium against the real
// program on a scratch project: create a project and a page, type, see it
// saved on disk and after a reload, move pages (links follow), addresses that
// follow the page (new tab, Back and Forward, reload), two tabs on one page
// and the older copy a refused tab kept, the server killed while typing,
// heading links with the site's ids, history, build and preview, a quiet
// start without an update feed, axe on every screen, and screenshots of each
// screen in light and dark.
//   node editor-check.js <velkin binary> <scratch folder>
"use strict";

const fs = require("fs");
const path = require("path");
const { launch, startEditor, failureList, axeFindings, savedState, read, editorArgs } = require("./lib");

const root = path.resolve(__dirname, "../..");
const { binary, scratch, home, artifacts } = editorArgs("editor-check.js");
const projectDir = path.join(scratch, "Планер");

// ---------------------------------------------------------------- the program

// The editor is killed and started again on the same address while pages
// are open on it.
let server = null;
let port;
let base = "";

async function startServer() {
  server = await startEditor(binary, { cwd: scratch, env: { HOME: home }, port });
  ({ port, base } = server);
}

async function killServer() {
  await server?.stop();
}

// ---------------------------------------------------------------- checks

let step = "";
const { check, until, thrown, finish } = failureList(() => step);

const pageFile = (doc, section, slug) => path.join(projectDir, "documents", doc, "content", section, `${slug}.md`);

// axe on the screen as it is now; serious and critical findings fail.
async function axe(page, screen) {
  for (const f of await axeFindings(page)) check(false, `axe на экране «${screen}»: ${f}`);
}

// Each screen in both schemes: axe in each, a screenshot of each.
async function screen(page, name) {
  for (const scheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.waitForTimeout(50);
    await axe(page, `${name}, ${scheme === "light" ? "светлая" : "тёмная"} схема`);
    await page.screenshot({ path: path.join(artifacts, `${name}-${scheme}.png`) });
  }
  await page.emulateMedia({ colorScheme: "light" });
}

// ---------------------------------------------------------------- scenario

async function main() {
  await startServer();
  const { context, close } = await launch({
    viewport: { width: 1280, height: 820 }, permissions: ["clipboard-read", "clipboard-write"],
  });
  context.setDefaultTimeout(10000);
  const page = context.pages()[0] ?? await context.newPage();
  const consoleErrors = [];
  page.on("pageerror", (e) => consoleErrors.push(String(e)));
  // A start of the editor makes no failing request and logs no error: this
  // build has no update feed, so the window never asks for an update.
  let noise = [];
  page.on("console", (m) => { if (m.type() === "error") noise.push(`консоль: ${m.text()}`); });
  page.on("response", (r) => { if (r.status() >= 400) noise.push(`${r.status()} ${new URL(r.url()).pathname}`); });
  const quiet = (what) => {
    for (const n of noise) check(false, `${what}: ${n}`);
    noise = [];
  };

  try {
    step = "начальный экран";
    await page.goto(base + "/");
    await page.getByRole("heading", { name: "Новый проект" }).waitFor();
    await page.waitForTimeout(300);
    quiet("начальный экран");
    await screen(page, "start");

    step = "создание проекта";
    await page.getByLabel("Название продукта").fill("Планер");
    await page.getByLabel("Папка проекта").fill(projectDir);
    await page.getByRole("button", { name: "Создать проект" }).click();
    await page.locator(".pg-link").first().waitFor();
    const app = await (await fetch(`${base}/api/app`)).json();
    const doc = app.project.documents[0].id;
    check(fs.existsSync(path.join(projectDir, "velkin.yaml")), "нет velkin.yaml в папке проекта");
    await screen(page, "workspace");

    step = "новый раздел и страница";
    await page.getByRole("button", { name: "Новый раздел" }).click();
    await page.getByLabel("Название раздела").fill("Настройка");
    await page.getByRole("button", { name: "Создать" }).click();
    await page.locator('[data-section="nastroyka"]').waitFor();
    await page.locator('[data-section="start"] .sec-row').hover();
    await page.getByRole("button", { name: "Новая страница в разделе «Начало работы»" }).click();
    await page.getByLabel("Заголовок страницы", { exact: true }).last().fill("Установка");
    await page.getByRole("button", { name: "Создать" }).click();
    await page.locator('[data-page="start/ustanovka"][aria-current]').waitFor();
    // The same title again: the server's refusal stands under the field.
    await page.locator('[data-section="start"] .sec-row').hover();
    await page.getByRole("button", { name: "Новая страница в разделе «Начало работы»" }).click();
    await page.getByLabel("Заголовок страницы", { exact: true }).last().fill("Установка");
    await page.getByRole("button", { name: "Создать" }).click();
    await page.getByRole("dialog").locator(".field-error", { hasText: "Страница «Установка» в этом разделе уже есть" }).waitFor();
    await screen(page, "refusal");
    await page.keyboard.press("Escape");

    step = "набор текста";
    await page.locator(".vk-page p").first().click();
    await page.keyboard.type("## Перед началом");
    await page.keyboard.press("Enter");
    await page.keyboard.type("Проверьте, что ");
    await page.keyboard.press("Control+b");
    await page.keyboard.type("сервер запущен");
    await page.keyboard.press("Control+b");
    await page.keyboard.type(", и прочтите ");
    await page.keyboard.type("о продукте");
    for (let i = 0; i < "о продукте".length; i++) await page.keyboard.press("Shift+ArrowLeft");
    await makeLink(page, "О продукте");
    await savedState(page);
    const file = pageFile(doc, "start", "ustanovka");
    const onDisk = read(file);
    check(/^## Перед началом$/m.test(onDisk), `нет заголовка в файле:\n${onDisk}`);
    check(onDisk.includes("**сервер запущен**"), `нет жирного текста в файле:\n${onDisk}`);
    check(onDisk.includes("[о продукте](about.md)"), `нет ссылки на about.md в файле:\n${onDisk}`);

    step = "перезагрузка";
    noise = [];
    await page.reload();
    await page.locator(".vk-page h2", { hasText: "Перед началом" }).waitFor();
    await page.waitForTimeout(500);
    quiet("запуск с открытым проектом");
    check(await page.locator(".vk-page strong", { hasText: "сервер запущен" }).count() === 1, "после перезагрузки нет жирного");
    check(await page.locator(".vk-page a", { hasText: /продукте/ }).count() === 1, "после перезагрузки нет ссылки");

    step = "перенос страницы в другой раздел";
    // The page "О продукте" goes to "Настройка": the link in "Установка" follows.
    await page.locator('[data-page="start/about"] .pg-link').dragTo(page.locator('[data-section="nastroyka"] .sec-row'));
    await until(() => fs.existsSync(pageFile(doc, "nastroyka", "about")), "страница не переехала в другой раздел");
    await until(() => read(file).includes("](../nastroyka/about.md)"), `ссылка не последовала за страницей:\n${read(file)}`);
    await page.locator('[data-page="nastroyka/about"]').waitFor();

    step = "адрес страницы в новой вкладке";
    const address = await page.locator('[data-page="start/ustanovka"] .pg-link').getAttribute("href");
    check(/^#\//.test(address ?? ""), `у страницы в дереве нет своего адреса: ${address}`);
    const byAddress = await context.newPage();
    await byAddress.goto(`${base}/${address}`);
    await byAddress.locator('[data-page="start/ustanovka"][aria-current]').waitFor();
    await byAddress.locator(".vk-page h2", { hasText: "Перед началом" }).waitFor();
    await byAddress.close();

    step = "назад и вперёд по страницам";
    await post("/api/page/create", { _document: doc, section: "nastroyka", title: "Шаги" });
    await post("/api/page/save", { _document: doc, section: "nastroyka", slug: "shagi", markdown: "---\ntitle: Шаги\nsummary: \n---\n\n## Шаг&nbsp;1\n\nВключите прибор.\n" });
    await page.reload();
    for (const p of ["start/ustanovka", "nastroyka/about", "nastroyka/shagi"]) {
      await page.locator(`[data-page="${p}"] .pg-link`).click();
      await page.locator(`[data-page="${p}"][aria-current]`).waitFor();
      await page.locator(".vk-page").waitFor();
    }
    await page.goBack();
    await page.locator('[data-page="nastroyka/about"][aria-current]').waitFor();
    await page.goBack();
    await page.locator('[data-page="start/ustanovka"][aria-current]').waitFor();
    await page.goForward();
    await page.locator('[data-page="nastroyka/about"][aria-current]').waitFor();
    await page.reload();
    await page.locator('[data-page="nastroyka/about"][aria-current]').waitFor();
    check(await page.locator(".page-title").inputValue() === "О продукте", "после перезагрузки открыта не та страница");

    step = "ссылка на заголовок с id сайта";
    // "## Шаг&nbsp;1": the site's id is shag-1, and the link dialog offers just that.
    await page.locator('[data-page="start/ustanovka"] .pg-link').click();
    await page.locator(".vk-page p").first().click();
    await page.keyboard.press("End");
    await page.keyboard.type(" шаг");
    for (let i = 0; i < 3; i++) await page.keyboard.press("Shift+ArrowLeft");
    await page.keyboard.press("Control+k");
    await page.locator(".vk-link-anchor", { hasText: /Шаг\s1/ }).first().click();
    const ok = page.getByRole("dialog").getByRole("button", { name: /Вставить|Готово|Сохранить|Применить/ });
    if (await ok.count()) await ok.first().click();
    await savedState(page);
    check(read(file).includes("(../nastroyka/shagi.md#shag-1)"), `ссылка на заголовок не с id сайта:\n${read(file)}`);

    step = "две вкладки на одной странице";
    await page.locator('[data-page="start/ustanovka"] .pg-link').click();
    await savedState(page);
    const second = await context.newPage();
    await second.goto(base + "/");
    await second.locator('[data-page="start/ustanovka"] .pg-link').click();
    await second.locator(".vk-page h2").waitFor();
    await page.locator(".vk-page p").first().click();
    await page.keyboard.press("End");
    await page.keyboard.type(" Первая вкладка.");
    await savedState(page);
    await second.locator(".vk-page p").first().click();
    await second.keyboard.press("End");
    await second.keyboard.type(" Вторая вкладка.");
    await second.locator(".banner.stale").waitFor();
    const afterBoth = read(file);
    check(afterBoth.includes("Первая вкладка."), "текст первой вкладки потерян");
    check(!afterBoth.includes("Вторая вкладка."), "вторая вкладка записала поверх первой");
    await screen(second, "stale");
    await second.getByRole("button", { name: "Сохранить мою версию копией" }).click();
    await until(() => fs.readdirSync(path.dirname(file)).some((f) => f !== "ustanovka.md" && read(path.join(path.dirname(file), f)).includes("Вторая вкладка.")),
      "версия второй вкладки не сохранилась копией");
    check(read(file).includes("Первая вкладка.") && !read(file).includes("Вторая вкладка."), "копия задела исходную страницу");
    // The tab has taken the answer in when it shows the copy; closing it
    // earlier would rightly keep its edits as a copy in the browser.
    await second.locator(".pg[aria-current] .pg-link", { hasText: "моя версия" }).waitFor();
    await second.close();

    step = "копия со старой версии предлагается, а не ставится";
    // One tab saves, the other's save is refused and it keeps its copy; after
    // a reload that copy waits beside the page, the text on disk stays in place.
    await page.locator('[data-page="start/ustanovka"] .pg-link').click();
    await savedState(page);
    const late = await context.newPage();
    await late.goto(`${base}/${address}`);
    await late.locator(".vk-page p").first().waitFor();
    await page.locator(".vk-page p").first().click();
    await page.keyboard.press("End");
    await page.keyboard.type(" Свежая правка.");
    await savedState(page);
    await late.locator(".vk-page p").first().click();
    await late.keyboard.press("End");
    await late.keyboard.type(" Устаревшая правка.");
    await late.locator(".banner.stale").waitFor();
    await late.reload();
    await late.locator(".banner.kept").waitFor();
    const shown = await late.locator(".vk-page").innerText();
    check(shown.includes("Свежая правка.") && !shown.includes("Устаревшая правка."), `после перезагрузки в странице не текст с диска:\n${shown}`);
    check(!read(file).includes("Устаревшая правка."), "старая копия записана поверх страницы");
    check((await late.locator(".banner.kept pre").textContent()).includes("Устаревшая правка."), "в предложенной копии нет правки");
    await screen(late, "kept-copy");
    await late.getByRole("button", { name: "оставить как на диске" }).click();
    await late.locator(".banner.kept").waitFor({ state: "detached" });
    await late.locator(".vk-page p").first().click();
    await late.keyboard.press("End");
    await late.keyboard.type(" После выбора.");
    await savedState(late);
    check(read(file).includes("После выбора.") && read(file).includes("Свежая правка."), `правка после выбора не записалась:\n${read(file)}`);
    await late.reload();
    await late.locator(".vk-page p").first().waitFor();
    await late.waitForTimeout(300);
    check(await late.locator(".banner.kept, .banner.stale").count() === 0, "забытая копия предложена снова");
    await late.close();

    step = "сервер пропал во время набора";
    await page.reload();
    await page.locator('[data-page="start/ustanovka"] .pg-link').click();
    await page.locator(".vk-page p").first().click();
    await page.keyboard.press("End");
    await page.keyboard.type(" До обрыва.");
    await savedState(page);
    await killServer();
    await page.keyboard.type(" Во время обрыва.");
    await page.locator(".save-state", { hasText: "Не сохранено — повторить" }).waitFor({ timeout: 15000 });
    await screen(page, "offline");
    await startServer();
    await savedState(page);
    check(read(file).includes("Во время обрыва."), `правки, сделанные без сервера, не дошли:\n${read(file)}`);

    step = "вкладку закрыли, пока сервера не было";
    // Its copy stays in the browser; the next start of the editor sends it.
    const third = await context.newPage();
    await third.goto(base + "/");
    await third.locator('[data-page="start/ustanovka"] .pg-link').click();
    await third.locator(".vk-page p").first().click();
    await third.keyboard.press("End");
    await killServer();
    await third.keyboard.type(" Вкладку закрыли.");
    await third.locator(".save-state", { hasText: "Не сохранено — повторить" }).waitFor({ timeout: 15000 });
    await third.close({ runBeforeUnload: true });
    await startServer();
    await until(async () => {
      if (read(file).includes("Вкладку закрыли.")) return true;
      await page.reload();
      await page.locator(".vk-page").waitFor();
      return read(file).includes("Вкладку закрыли.");
    }, "правки закрытой вкладки не дошли", 30000);
    await page.locator(".vk-page", { hasText: "Вкладку закрыли." }).waitFor();

    step = "история и возврат версии";
    const before = read(file);
    await page.getByRole("button", { name: "История страницы" }).click();
    const versions = page.locator(".versions button");
    await versions.first().waitFor();
    await screen(page, "history");
    await versions.last().click();
    await page.locator(".vdiff").waitFor();
    await screen(page, "history-version");
    const oldText = await page.locator(".vdiff").innerText();
    await page.getByRole("button", { name: "Вернуть эту версию" }).click();
    await page.getByRole("dialog", { name: "Вернуть версию" }).getByRole("button", { name: "Вернуть" }).click();
    await until(() => read(file) !== before, "возврат версии не изменил файл");
    check(!read(file).includes("Во время обрыва."), "после возврата в файле остался новый текст");
    check(oldText.includes("Перед началом") && !oldText.includes("title:"), `версия показана не так, как выглядит страница:\n${oldText}`);
    const hist = await (await fetch(`${base}/api/history?section=start&slug=ustanovka&_document=${doc}`)).json();
    const kept = await Promise.all(hist.versions.map(async (v) =>
      (await (await fetch(`${base}/api/history/read?section=start&slug=ustanovka&name=${v.name}&_document=${doc}`)).json()).markdown));
    check(kept.some((t) => t.includes("Во время обрыва.")), "текст до возврата не попал в историю");

    step = "изображения";
    await page.getByRole("button", { name: "Изображения" }).first().click();
    await page.locator(".panel-body .panel-tools").waitFor();
    await screen(page, "images");
    await imageUploads(page, doc);
    await noFalseAlarm(page, doc);

    step = "поиск";
    await page.locator(".crumbs").click();
    await page.keyboard.press("Control+k");
    await page.getByRole("combobox").fill("замените");
    await page.locator("#search-results [role=option] mark", { hasText: /замените/i }).first().waitFor();
    await screen(page, "search");
    await page.keyboard.press("Enter");
    await page.locator('[data-page="nastroyka/about"][aria-current]').waitFor();

    const steps = await stepsWithCommands(page, doc);
    await listMarkersAtSpeed(page, doc, steps);
    await tableKeys(page, steps);
    await fragmentsAndTemplates(page, doc);

    step = "сборка и предпросмотр";
    await page.getByRole("button", { name: "Сборка и проверка" }).click();
    await page.getByRole("button", { name: "Собрать сайт" }).click();
    await page.locator(".build-results .ok-line, .build-results .warn-line, .build-results .field-error").first().waitFor({ timeout: 60000 });
    await screen(page, "build");
    const built = path.join(projectDir, "dist", doc, "nastroyka", "shagi.html");
    check(/<h2 id="shag-1"/.test(read(built)), `на сайте у заголовка «Шаг&nbsp;1» не тот id:\n${read(built).slice(0, 400)}`);
    // The steps with their commands are one numbered list on the site too.
    const stepsHtml = read(path.join(projectDir, "dist", doc, "start", `${steps.slug}.html`));
    const ol = /<ol>([\s\S]*?)<\/ol>/.exec(stepsHtml)?.[1] ?? "";
    check((ol.match(/<li>/g) ?? []).length === 3 && (ol.match(/<pre/g) ?? []).length === 2 && ol.includes("- name: planer"),
      `на сайте шаги с командами не одним нумерованным списком:\n${ol || stepsHtml.slice(0, 600)}`);
    // Another window has opened another project since: the built pages ask
    // for their styles without this window's project, and must still get them.
    const other = await fetch(`${base}/api/project/create`, {
      method: "POST", headers: { Origin: base, "Content-Type": "application/json" },
      body: JSON.stringify({ product: "Другой продукт", path: path.join(scratch, "Другой") }),
    });
    check(other.ok, `второй проект не создан: ${await other.text()}`);
    const previewAnswers = [];
    const onAnswer = (r) => { if (new URL(r.url()).pathname.startsWith("/preview/")) previewAnswers.push(`${r.status()} ${new URL(r.url()).pathname}`); };
    page.on("response", onAnswer);
    await page.getByRole("button", { name: "Открыть предпросмотр" }).click();
    const frame = page.frameLocator("iframe.preview");
    await frame.locator("body").waitFor();
    check((await frame.locator("body").innerText()).length > 0, "предпросмотр пуст");
    const styled = await until(() => previewAnswers.some((a) => /^200 .*\.css$/.test(a)), "стили сайта в предпросмотре не пришли");
    page.off("response", onAnswer);
    check(styled && previewAnswers.every((a) => a.startsWith("200 ")), `ответы предпросмотра: ${previewAnswers.join(", ")}`);
    await screen(page, "preview");
    await page.keyboard.press("Escape");

    await deleteWhileTyping(page, steps);

    step = "адрес страницы другого проекта, чем открытый";
    // The program has another project open; the address still opens its own page.
    await post("/api/project/open", { path: path.join(scratch, "Другой") });
    const elsewhere = await context.newPage();
    await elsewhere.goto(`${base}/${address}`);
    await elsewhere.locator('[data-page="start/ustanovka"][aria-current]').waitFor();
    await elsewhere.locator(".vk-page").waitFor();
    check(await elsewhere.locator(".page-title").inputValue() === "Установка", "по адресу открылась не та страница");
    check(await elsewhere.locator(".project-title").innerText().then((t) => t.startsWith("Планер")), "по адресу открылся не тот проект");
    await elsewhere.close();

    step = "публикация";
    await page.getByRole("button", { name: "Публикация" }).first().click();
    await page.getByRole("heading", { name: "Куда публиковать" }).waitFor();
    await screen(page, "publish");
    await oldAddresses(page, doc, context);

    step = "документы и настройки";
    await page.locator(".doc-btn").click();
    await page.locator(".doc-cards").waitFor();
    await screen(page, "documents");
    await page.keyboard.press("Escape");
    await page.locator(".project-btn").click();
    await page.getByRole("button", { name: "Настройки проекта", exact: true }).click();
    await page.locator(".theme-cards").waitFor();
    await screen(page, "project-settings");
    await page.keyboard.press("Escape");

    step = "настройки программы";
    await page.locator(".project-btn").click();
    await page.getByRole("button", { name: "Настройки программы" }).click();
    await page.getByLabel("Оформление редактора").waitFor();
    await screen(page, "program-settings");
    await page.getByLabel("Оформление редактора").selectOption("dark");
    await page.getByRole("dialog").getByRole("button", { name: "Сохранить", exact: true }).click();
    await until(() => page.evaluate(() => document.documentElement.dataset.theme === "dark"), "тёмное оформление не включилось");
    const config = JSON.parse(read(path.join(home, ".velkin", "config.json")) || "{}");
    check(config.editorTheme === "dark", "выбор оформления не записан в настройки программы");
    await page.locator(".project-btn").click();
    await page.getByRole("button", { name: "Настройки программы" }).click();
    await page.getByLabel("Оформление редактора").selectOption("system");
    await page.getByRole("dialog").getByRole("button", { name: "Сохранить", exact: true }).click();
    await until(() => page.evaluate(() => !document.documentElement.dataset.theme), "оформление не вернулось к системному");

    step = "импорт из Word";
    // Whatever the server says of this file (a refusal until the import
    // lands, then "not a Word document"), its words stand next to the form.
    const junk = path.join(scratch, "отчёт.docx");
    fs.writeFileSync(junk, "не документ Word");
    await page.getByRole("button", { name: "Импорт из Word" }).first().click();
    await page.locator("#docx-file").setInputFiles(junk);
    await page.getByRole("button", { name: "Импортировать", exact: true }).click();
    const refusal = page.getByRole("dialog").locator(".field-error");
    await refusal.waitFor();
    check((await refusal.innerText()).trim().length > 10, "отказ сервера не показан у формы импорта");
    await screen(page, "import");
    await page.keyboard.press("Escape");

    step = "клавиатура";
    await page.keyboard.press("Alt+1");
    check(await page.evaluate(() => document.activeElement?.classList.contains("pg-link")), "Alt+1 не перевёл фокус в дерево страниц");
    await page.keyboard.press("Home");
    await page.keyboard.press("ArrowDown");
    const target = await page.evaluate(() => document.activeElement?.closest("li")?.dataset.page);
    await page.keyboard.press("Enter");
    check(!!target && await page.locator(`[data-page="${target}"][aria-current]`).count() === 1, "Enter в дереве не открыл страницу");

    step = "список клавиш";
    await page.keyboard.press("F1");
    const keysList = page.getByRole("dialog", { name: "Клавиши" });
    await keysList.waitFor();
    for (const k of ["Alt+1", "F2", "Alt+↑ Alt+↓", "Ctrl+K"]) check(await keysList.locator("kbd", { hasText: k }).count() > 0, `в списке клавиш нет ${k}`);
    await screen(page, "keys");
    await page.keyboard.press("Escape");
    await keysList.waitFor({ state: "detached" });
    await page.locator(".crumbs").click();
    await page.keyboard.press("?");
    await keysList.waitFor();
    await page.keyboard.press("Escape");

    await variableChip(page, doc);

    step = "узкое окно";
    await page.setViewportSize({ width: 1024, height: 720 });
    await page.getByRole("button", { name: "История страницы" }).click();
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    check(overflow <= 0, `при ширине 1024 окно шире экрана на ${overflow} px`);
    await screen(page, "narrow");

    step = "отчёт импорта";
    await importReport(page);

    for (const e of consoleErrors) check(false, `ошибка в странице: ${e}`);
  } catch (e) {
    await thrown(e, page, artifacts);
  } finally {
    await close();
    await killServer();
  }
}

// Install steps as a writer types them: a command under a step by ``` and
// Enter, another by the "/" menu, Enter on the empty last line for the next
// step. The numbers go on across the commands on screen, on disk and after
// a reload.
async function stepsWithCommands(page, doc) {
  step = "шаги с командами";
  const made = await post("/api/page/create", { _document: doc, section: "start", title: "Шаги установки" });
  await page.reload();
  await page.locator(`[data-page="start/${made.slug}"] .pg-link`).click();
  await page.locator(`[data-page="start/${made.slug}"][aria-current]`).waitFor();
  await savedState(page);
  await page.locator(".vk-page p").first().click();
  const keys = async (...seq) => {
    for (const k of seq) {
      if (k.startsWith("⏎")) await page.keyboard.press("Enter");
      else await page.keyboard.type(k);
    }
  };
  await keys("1. Установите пакет:", "⏎", "```sh", "⏎", "sudo apt install planer", "⏎", "- name: planer", "⏎", "⏎");
  await keys("Настройте доступ.", "⏎", "/код");
  await page.locator(".vk-menu [role=option]", { hasText: "Код" }).first().waitFor();
  await keys("⏎", "planer --init", "⏎", "⏎", "Запустите.");
  const markers = () => page.locator('.vk-page .vk-item[data-level="0"]').evaluateAll((els) => els.map((e) => e.getAttribute("data-marker")));
  check(JSON.stringify(await markers()) === JSON.stringify(["1.", "2.", "3."]), `номера шагов на экране: ${await markers()}`);
  check(await page.locator(".vk-page .vk-item pre").count() === 2, "команды не внутри шагов");
  await savedState(page);
  const file = pageFile(doc, "start", made.slug);
  const want = "1. Установите пакет:\n\n    ```sh\n    sudo apt install planer\n    - name: planer\n    ```\n\n" +
    "2. Настройте доступ.\n\n    ```\n    planer --init\n    ```\n\n3. Запустите.\n";
  check(read(file).endsWith(want), `шаги в файле не так:\n${read(file)}`);
  await page.reload();
  await page.locator(".vk-page .vk-item pre").first().waitFor();
  check(JSON.stringify(await markers()) === JSON.stringify(["1.", "2.", "3."]), `после перезагрузки номера шагов: ${await markers()}`);
  check(await page.locator(".vk-page .vk-item pre", { hasText: "- name: planer" }).count() === 1, "строка команды стала пунктом списка");
  return { slug: made.slug, file };
}

// "- ", "* " and "1. " make a list at any typing speed, and the page file
// holds lists, not escaped markers.
async function listMarkersAtSpeed(page, doc, steps) {
  step = "маркеры списка при быстром наборе";
  await page.locator(".vk-page .vk-item p", { hasText: "Запустите." }).click();
  await page.keyboard.press("End");
  await page.keyboard.press("Enter");
  await page.keyboard.press("Enter");
  let n = 0;
  for (const delay of [150, 60, 0]) {
    for (const marker of ["- ", "* ", "1. "]) {
      for (let i = 0; i < 3; i++) {
        n++;
        await page.keyboard.type(`${marker}пункт ${n}`, { delay });
        await page.keyboard.press("Enter");
        await page.keyboard.press("Enter");
      }
    }
  }
  const stray = await page.locator(".vk-page > p").evaluateAll((els) => els.map((e) => e.textContent).filter((t) => /^\s*([-*]|\d+\.)\s/.test(t)));
  check(stray.length === 0, `маркер остался в тексте: ${stray.join(" | ")}`);
  await savedState(page);
  const text = read(steps.file);
  const made = await page.locator(".vk-page .vk-item p", { hasText: /^пункт \d+$/ }).count();
  check(made === n, `пунктами стали ${made} маркеров из ${n}:\n${text}`);
  check(!/^\\([-*]|\d+\.) /m.test(text), `в файле маркер записан как текст:\n${text}`);
}

// A table filled in from the keyboard: ↓ in the last row leaves it for the
// text below, Escape leaves it from any cell, every row is as wide as the
// head, and the table's toolbar stays in the page column off the text above.
async function tableKeys(page, steps) {
  step = "таблица с клавиатуры";
  await page.locator(".vk-page > p").last().click();
  await page.keyboard.type("Параметры запуска:");
  await page.keyboard.press("Enter");
  await page.keyboard.type("/таблица");
  await page.locator(".vk-menu [role=option]", { hasText: "Таблица" }).first().waitFor();
  await page.keyboard.press("Enter");
  for (const [i, t] of ["Параметр", "Значение", "", "port", "8765"].entries()) {
    if (i) await page.keyboard.press("Tab");
    await page.keyboard.type(t);
  }
  await page.keyboard.press("Tab");
  await page.keyboard.press("Tab");
  await page.keyboard.type("host");
  const bar = await page.locator(".vk-table-bar").boundingBox();
  const column = await page.locator(".vk-page").boundingBox();
  const above = await page.locator(".vk-page > p", { hasText: "Параметры запуска:" }).boundingBox();
  check(!!bar && bar.x >= column.x - 1 && bar.x + bar.width <= column.x + column.width + 1,
    `панель таблицы шире колонки страницы: ${JSON.stringify(bar)} в ${JSON.stringify(column)}`);
  check(!!bar && bar.y >= above.y + above.height, "панель таблицы закрывает текст над таблицей");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.type("После таблицы.");
  await savedState(page);
  const text = read(steps.file);
  check(text.includes("| Параметр | Значение |  |\n|---|---|---|\n| port | 8765 |  |\n| host |  |  |\n\nПосле таблицы.\n"),
    `таблица в файле не так:\n${text}`);
  await page.locator(".vk-page td", { hasText: "8765" }).click();
  await page.keyboard.press("Escape");
  check(await page.evaluate(() => !getSelection().anchorNode?.parentElement?.closest("td, th")), "Escape не вывел курсор из таблицы");
  check(await page.locator(".vk-table-bar").isHidden(), "после Escape панель таблицы осталась");
}

// The open page deleted right after typing in it: no alarm is left behind,
// and the page next to it in the tree opens.
async function deleteWhileTyping(page, steps) {
  step = "удаление открытой страницы с несохранёнными правками";
  const here = `start/${steps.slug}`;
  await page.locator(`[data-page="${here}"] .pg-link`).click();
  await page.locator(`[data-page="${here}"][aria-current]`).waitFor();
  const order = await page.locator("[data-page]").evaluateAll((els) => els.map((e) => e.dataset.page));
  const i = order.indexOf(here);
  const neighbour = order[i + 1] ?? order[i - 1];
  await page.locator(".vk-page > p").last().click();
  await page.keyboard.press("End");
  await page.keyboard.type(" Последние слова.");
  await page.locator(`[data-page="${here}"]`).hover();
  await page.getByRole("button", { name: "Удалить «Шаги установки»" }).click();
  await page.getByRole("dialog", { name: "Удалить страницу" }).getByRole("button", { name: "Удалить" }).click();
  await page.locator(`[data-page="${neighbour}"][aria-current]`).waitFor();
  await page.waitForTimeout(1500);
  check(!fs.existsSync(steps.file), "страница не удалена с диска");
  check(await page.locator(".banner.stale").count() === 0, "после удаления осталось сообщение о чужой правке");
  check(await page.locator(".save-state", { hasText: /Не сохранено|не сохран/i }).count() === 0, "после удаления осталась ошибка сохранения");
}

async function post(route, body) {
  const r = await fetch(base + route, { method: "POST", headers: { Origin: base, "Content-Type": "application/json" }, body: JSON.stringify(body) });
  if (!r.ok) check(false, `${route}: ${await r.text()}`);
  return r.ok ? r.json() : {};
}

// A link through the page editor's link dialog (Ctrl+K) to a page of the
// document, chosen by its title.
async function makeLink(page, title) {
  await page.keyboard.press("Control+k");
  const dlg = page.getByRole("dialog");
  if (!await dlg.waitFor({ timeout: 3000 }).then(() => true, () => false)) {
    check(false, "Ctrl+K в тексте страницы не открыл окно ссылки");
    return;
  }
  await dlg.getByText(title, { exact: true }).first().click();
  const ok = dlg.getByRole("button", { name: /Вставить|Готово|Сохранить|Применить/ });
  if (await ok.count()) await ok.first().click();
  await page.locator(".vk-page a").first().waitFor();
}

// Paste of a PNG from the clipboard and a dropped image file become figures
// whose images exist in the project. The upload route comes with the images
// and publishing work; until it answers, this part reports itself skipped.
async function imageUploads(page, doc) {
  const probe = await fetch(`${base}/api/image/upload`, {
    method: "POST", headers: { Origin: base, "Content-Type": "application/json" }, body: JSON.stringify({ data: "" }),
  }).then((r) => r.json());
  if (String(probe.error ?? "").includes("появится в следующей версии")) {
    console.log("  пропущено: вставка и перетаскивание картинок (маршрут загрузки ещё не готов)");
    return;
  }
  // 2×2 red PNG.
  const png = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==";
  await page.locator('[data-page="start/ustanovka"] .pg-link').click();
  await page.locator(".vk-page p").first().click();
  await page.keyboard.press("End");
  await page.evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const dt = new DataTransfer();
    dt.items.add(new File([bytes], "snimok.png", { type: "image/png" }));
    const target = document.querySelector(".vk-page");
    target.dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
  }, png);
  await page.locator(".vk-page figure img").first().waitFor();
  await page.evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const dt = new DataTransfer();
    dt.items.add(new File([bytes], "drop.png", { type: "image/png" }));
    const target = document.querySelector(".vk-page p");
    const r = target.getBoundingClientRect();
    for (const type of ["dragenter", "dragover", "drop"])
      target.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true, clientX: r.left + 5, clientY: r.top + 5 }));
  }, png);
  await until(async () => (await page.locator(".vk-page figure img").count()) >= 2, "перетащенная картинка не стала рисунком");
  await savedState(page);
  const text = read(pageFile(doc, "start", "ustanovka"));
  const srcs = [...text.matchAll(/\((img\/[^)\s]+)\)/g)].map((m) => m[1]);
  check(srcs.length >= 2, `в файле страницы нет двух картинок:\n${text}`);
  for (const s of srcs) check(fs.existsSync(path.join(projectDir, "source", s)), `картинки ${s} нет в проекте`);
}

// A variable as a writer makes and uses one: its value and a case form in
// the project settings, the chip from the "/" menu and by typing {{name}},
// a name nobody defined shown broken, and the tokens on disk.
async function variableChip(page, doc) {
  step = "переменная из меню «/»";
  await page.locator(".project-btn").click();
  await page.getByRole("button", { name: "Настройки проекта", exact: true }).click();
  const dlg = page.getByRole("dialog");
  await dlg.getByRole("button", { name: "Добавить переменную" }).click();
  await dlg.locator(".var-name").last().fill("продукт");
  await dlg.locator(".var-им").last().fill("Планер");
  await dlg.locator(".var-cases summary").last().click();
  await dlg.locator(".var-род").last().fill("Планера");
  await dlg.getByRole("button", { name: "Сохранить", exact: true }).click();
  await dlg.waitFor({ state: "detached" });
  const yaml = read(path.join(projectDir, "velkin.yaml"));
  check(/variables: \{продукт: \{им: Планер, род: Планера\}\}/.test(yaml), `переменная не записана в velkin.yaml:\n${yaml}`);
  const made = await post("/api/page/create", { _document: doc, section: "start", title: "Скачать" });
  await page.reload();
  await page.locator(`[data-page="start/${made.slug}"] .pg-link`).click();
  await page.locator(`[data-page="start/${made.slug}"][aria-current]`).waitFor();
  await page.locator(".vk-page p").first().click();
  await page.keyboard.type("Скачайте ");
  await page.keyboard.type("/продукт");
  await page.locator(".vk-menu [role=option]", { hasText: "продукт, род" }).waitFor();
  await page.keyboard.press("Enter");
  const chip = page.locator(".vk-page .vk-var").first();
  await chip.waitFor();
  check(await chip.innerText() === "Планер", `в фишке переменной не значение: ${await chip.innerText()}`);
  await page.keyboard.type(" и {{нет}}.");
  await page.locator(".vk-page .vk-var-broken", { hasText: "{{нет}}" }).waitFor();
  await screen(page, "variables");
  await savedState(page);
  const text = read(pageFile(doc, "start", made.slug));
  check(text.includes("\nСкачайте {{продукт}} и {{нет}}.\n"), `в файле не те переменные:\n${text}`);
  // A value changed in the settings shows in the open page's chip at once.
  await page.locator(".project-btn").click();
  await page.getByRole("button", { name: "Настройки проекта", exact: true }).click();
  await dlg.locator(".var-им").first().fill("Планер 2");
  await dlg.getByRole("button", { name: "Сохранить", exact: true }).click();
  await dlg.waitFor({ state: "detached" });
  await until(async () => (await page.locator(".vk-page .vk-var").first().innerText()) === "Планер 2", "фишка не показала новое значение");
}

// A published page renamed and another deleted: the publishing panel lists
// both old addresses first, `velkin build` leaves a page at each, and a
// reader who follows the old address, from the folder (file://) and from a
// web server, lands on the renamed page or on the note that leads home.
async function oldAddresses(page, doc, context) {
  step = "старые адреса";
  const http = require("http");
  const { spawnSync } = require("child_process");
  const scope = { _project: projectDir, _document: doc };
  await post("/api/page/create", { ...scope, section: "nastroyka", title: "Устаревшее" });
  await page.getByRole("button", { name: "Закрыть панель" }).click();
  await page.getByRole("button", { name: "Публикация" }).first().click();
  await page.getByRole("button", { name: "Опубликовать" }).click();
  const result = page.locator(".pub-result .ok-line, .pub-result .warn-line, .pub-result .field-error").first();
  await result.waitFor({ timeout: 60000 });
  check(await page.locator(".pub-result .ok-line").count() === 1, `публикация не прошла: ${await result.innerText()}`);
  const moved = await post("/api/page/rename", { ...scope, section: "nastroyka", slug: "shagi", title: "Первые шаги" });
  await post("/api/page/delete", { ...scope, section: "nastroyka", slug: "ustarevshee" });
  await page.getByRole("button", { name: "Закрыть панель" }).click();
  await page.getByRole("button", { name: "Публикация" }).first().click();
  const list = page.locator(".pub-redirects");
  await list.locator("li.moved", { hasText: "nastroyka/shagi.html" }).waitFor();
  check((await list.locator("li.moved").innerText()).includes("«Первые шаги»"), `в списке старых адресов нет новой страницы: ${await list.innerText()}`);
  check(await list.locator("li.removed", { hasText: "nastroyka/ustarevshee.html" }).count() === 1, `в списке нет удалённой страницы: ${await list.innerText()}`);
  await screen(page, "publish-old-addresses");

  const built = spawnSync(binary, ["build", projectDir], { env: { ...process.env, HOME: home, LANG: "C.UTF-8" }, encoding: "utf8" });
  check(built.status === 0 && built.stdout.includes("старых адресов: 2"), `velkin build: ${built.status}\n${built.stdout}\n${built.stderr}`);
  const site = path.join(projectDir, "dist", doc);
  const target = `nastroyka/${moved.slug}.html`;
  const server = http.createServer((q, r) => {
    const file = path.join(site, decodeURIComponent(new URL(q.url, "http://site").pathname));
    if (!file.startsWith(site + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) { r.writeHead(404); r.end(); return; }
    const type = { ".html": "text/html; charset=utf-8", ".css": "text/css", ".js": "text/javascript" }[path.extname(file)];
    r.writeHead(200, { "Content-Type": type ?? "application/octet-stream" });
    fs.createReadStream(file).pipe(r);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const reader = await context.newPage();
  try {
    for (const root of [require("url").pathToFileURL(site).href + "/", `http://127.0.0.1:${server.address().port}/`]) {
      await reader.goto(root + "nastroyka/shagi.html");
      await reader.waitForURL((u) => u.href === root + target, { timeout: 10000 })
        .catch(() => check(false, `${root}: старый адрес привёл на ${reader.url()}, а не на ${target}`));
      check((await reader.title()).includes("Первые шаги"), `${root}: по старому адресу не та страница: ${await reader.title()}`);
      await reader.goto(root + "nastroyka/ustarevshee.html");
      await reader.getByRole("heading", { name: "Страница удалена" }).waitFor();
      await reader.getByRole("link", { name: "Перейти на главную страницу документации" }).click();
      await reader.waitForURL((u) => u.href === root + "index.html");
    }
  } finally {
    await reader.close();
    server.close();
  }
}

// Paste a picture, caption it, make two links, undo and redo them: one tab,
// nobody else writing, so the page is never reported as changed elsewhere,
// and what the screen shows is what the file holds.
async function noFalseAlarm(page, doc) {
  const png = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==";
  const figures = await page.locator(".vk-page figure").count();
  await page.locator(".vk-page p").last().click();
  await page.keyboard.press("End");
  await page.evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const dt = new DataTransfer();
    dt.items.add(new File([bytes], "okno-nastroek.png", { type: "image/png" }));
    document.querySelector(".vk-page").dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
  }, png);
  await until(async () => (await page.locator(".vk-page figure").count()) > figures, "вставленная картинка не стала рисунком");
  const caption = page.locator(".vk-page figure input.vk-figure-alt").last();
  await caption.click();
  await page.keyboard.type("Окно настроек", { delay: 30 });
  await page.keyboard.press("Enter");
  await page.keyboard.type("См. ", { delay: 30 });
  await makeLink(page, "О продукте");
  await page.keyboard.type(" и ", { delay: 30 });
  await makeLink(page, "О продукте");
  for (let i = 0; i < 4; i++) { await page.keyboard.press("Control+z"); await page.waitForTimeout(150); }
  for (let i = 0; i < 4; i++) { await page.keyboard.press("Control+Shift+z"); await page.waitForTimeout(150); }
  await savedState(page);
  await page.waitForTimeout(2500);
  check(await page.locator(".banner.stale").count() === 0, "ложная тревога: «Страницу изменили в другом окне» после картинки, подписи, ссылок и отмены");
  const text = read(pageFile(doc, "start", "ustanovka"));
  check(text.includes("Окно настроек"), `подпись не записана:\n${text}`);
}

finish(main(), `  Редактор в браузере: всё прошло; снимки экранов в ${artifacts}`, () => server?.log() ?? "");

// A fragment made in the sidebar, put into two pages from the "/" menu,
// edited through «Изменить фрагмент»: both pages show the new text in the
// editor and in the built site. Then a page made from a built-in template.
async function fragmentsAndTemplates(page, doc) {
  step = "фрагмент: создание";
  await page.getByRole("button", { name: "Новый фрагмент" }).click();
  await page.getByLabel(/Название фрагмента/).fill("Вход в систему");
  await page.getByRole("dialog").getByRole("button", { name: "Создать" }).click();
  await page.locator('[data-page="_fragments/vhod-v-sistemu"][aria-current]').waitFor();
  await savedState(page);
  await page.locator(".vk-page p").first().click();
  await page.keyboard.type("Войдите под учётной записью.");
  await savedState(page);
  const fragmentFile = path.join(projectDir, "fragments", "vhod-v-sistemu.md");
  await until(() => read(fragmentFile).includes("Войдите под учётной записью."), "текст фрагмента не записан на диск");

  step = "фрагмент: вставка из меню «/»";
  const users = [];
  for (const title of ["Первая с фрагментом", "Вторая с фрагментом"]) {
    const made = await post("/api/page/create", { _document: doc, section: "start", title });
    users.push(made.slug);
  }
  await page.reload();
  for (const slug of users) {
    await page.locator(`[data-page="start/${slug}"] .pg-link`).click();
    await page.locator(`[data-page="start/${slug}"][aria-current]`).waitFor();
    await savedState(page);
    await page.locator(".vk-page p").first().click();
    await page.keyboard.type("/фрагмент");
    await page.locator(".vk-menu [role=option]", { hasText: "Фрагмент" }).first().waitFor();
    await page.keyboard.press("Enter");
    await page.getByRole("dialog", { name: "Вставить фрагмент" }).getByRole("button", { name: /Вход в систему/ }).click();
    await page.locator(".vk-fragment .vk-fragment-text", { hasText: "Войдите под учётной записью." }).waitFor();
    await savedState(page);
    await until(() => read(pageFile(doc, "start", slug)).includes("::fragment vhod-v-sistemu"), `в странице ${slug} нет строки фрагмента`);
  }
  await screen(page, "fragment");

  step = "фрагмент: «Изменить фрагмент»";
  await page.getByRole("button", { name: "Изменить фрагмент" }).click();
  await page.locator('[data-page="_fragments/vhod-v-sistemu"][aria-current]').waitFor();
  await savedState(page);
  await until(async () => {
    const line = await page.locator(".fragment-users").innerText();
    return line.includes("Первая с фрагментом") && line.includes("Вторая с фрагментом");
  }, "строка над фрагментом не называет страницы с ним");
  await page.locator(".vk-page p").first().click();
  await page.keyboard.press("End");
  await page.keyboard.type(" Затем введите пароль.");
  await savedState(page);
  for (const slug of users) {
    await page.locator(`[data-page="start/${slug}"] .pg-link`).click();
    await page.locator(`[data-page="start/${slug}"][aria-current]`).waitFor();
    await page.locator(".vk-fragment .vk-fragment-text", { hasText: "Затем введите пароль." }).waitFor();
  }
  await post("/api/build", { _document: doc });
  for (const slug of users) {
    const html = read(path.join(projectDir, "dist", doc, "start", `${slug}.html`));
    check(html.includes("Войдите под учётной записью. Затем введите пароль."), `на сайте в ${slug} нет нового текста фрагмента`);
  }

  step = "фрагмент: удаление спрашивает";
  await page.locator('[data-page="_fragments/vhod-v-sistemu"]').hover();
  await page.getByRole("button", { name: "Удалить «Вход в систему»" }).click();
  await page.getByRole("dialog", { name: "Удалить фрагмент" }).getByRole("button", { name: "Удалить" }).click();
  const asked = page.getByRole("dialog", { name: "Фрагмент вставлен в страницы" });
  await asked.waitFor();
  check((await asked.innerText()).includes("Первая с фрагментом"), "при удалении не названы страницы с фрагментом");
  await asked.getByRole("button", { name: "Отмена" }).click();
  check(fs.existsSync(fragmentFile), "фрагмент удалён без подтверждения");

  step = "страница из шаблона";
  await page.locator('[data-section="start"] .sec-row').hover();
  await page.getByRole("button", { name: "Новая страница в разделе «Начало работы»" }).click();
  await page.getByLabel("Заголовок страницы", { exact: true }).last().fill("Как войти");
  await page.getByRole("dialog").getByText("Инструкция", { exact: true }).click();
  await screen(page, "new-page-template");
  await page.getByRole("dialog").getByRole("button", { name: "Создать" }).click();
  await page.locator('[data-page="start/kak-voyti"][aria-current]').waitFor();
  await page.locator(".vk-page h2", { hasText: "Порядок действий" }).waitFor();
  check(read(pageFile(doc, "start", "kak-voyti")).includes("## Порядок действий"), "страница из шаблона без его текста на диске");

  step = "шаблон из открытой страницы";
  await page.keyboard.press("Escape");
  await page.getByRole("button", { name: "Сохранить страницу как шаблон" }).click();
  const named = page.getByRole("dialog", { name: "Сохранить страницу как шаблон" });
  await named.getByLabel("Название шаблона").fill("Мой порядок");
  await named.getByRole("button", { name: "Сохранить" }).click();
  await page.locator('[data-shared="_templates"] .pg', { hasText: "Мой порядок" }).waitFor();
  const templateFile = path.join(projectDir, "templates", "moy-poryadok.md");
  await until(() => fs.existsSync(templateFile) && read(templateFile).includes("## Порядок действий"),
    `шаблон не записан на диск с текстом страницы: ${fs.readdirSync(path.join(projectDir, "templates")).join(", ")}`);
  await page.locator('[data-section="start"] .sec-row').hover();
  await page.getByRole("button", { name: "Новая страница в разделе «Начало работы»" }).click();
  await page.getByRole("dialog").getByText("Мой порядок", { exact: true }).waitFor();
  await page.keyboard.press("Escape");
}

// A Word file imported from the dialog: the bar shows while it runs, and the
// report names each loss in the reader's own Russian words with what was lost.
async function importReport(page) {
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.getByRole("button", { name: "Импорт из Word" }).first().click();
  const dialog = page.getByRole("dialog");
  await page.locator("#docx-file").setInputFiles(path.join(root, "tests/fixtures/docx/mammoth-external-picture.docx"));
  await dialog.getByRole("button", { name: "Импортировать", exact: true }).click();
  const report = dialog.locator(".report");
  await report.waitFor();
  const text = await report.innerText();
  check(/Импортировано 1 страница и 0 картинок/.test(text), `отчёт импорта: ${text}`);
  check(text.includes("Картинка лежала снаружи документа, внутри её нет (1): "), `в отчёте нет слов о потерянной картинке: ${text}`);
  check(text.includes("tiny-picture.png"), `в отчёте не названа потерянная картинка: ${text}`);
  await page.keyboard.press("Escape");
}
