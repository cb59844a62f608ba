// Writes a small documentation site shaped exactly like the builder's output:
// the theme's templates filled in one pass, the page body in the renderer's
// HTML shapes (figures, tables in their scrolling wrapper, callouts, nested
// lists, inline icons, a missing image), assets/style.css as the theme chain
// plus the accent CSS, assets/mode.js, assets/app.js with the scripts it loads on demand,
// assets/search-index.js and WebP images
// drawn in the browser. It lets the theme be checked before a real build can
// be made, and shows the builder's author what the theme expects.
//
//   node make-sample.js [out-folder] [--theme name] [--accent "#0a7d5a"]
"use strict";

const fs = require("fs");
const path = require("path");
const { launch, option } = require("./lib");

const argv = process.argv.slice(2);
const THEME = option(argv, "--theme", "default");
const ACCENT = option(argv, "--accent", "#0a7d5a");
const OUT = path.resolve(argv[0] || path.join(__dirname, "sample"));
const THEMES = path.resolve(__dirname, "../../velkin/themes");

// ---- The builder's rules, as far as a sample needs them.

const esc = (s) => String(s ?? "").replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
  .replace(/"/g, "&quot;").replace(/'/g, "&#x27;");
const fill = (tpl, values) => tpl.replace(/\{\{(\w+)\}\}/g, (m, k) => (k in values ? values[k] : m));
const svg = (body, cls = "i") => `<svg class="${cls}" viewBox="0 0 24 24" aria-hidden="true">${body}</svg>`;
const CHEVRON = svg('<path d="m9 6 6 6-6 6" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>', "i chev");
const DEFAULT_MARK = '<svg class="i" viewBox="0 0 24 24" aria-hidden="true"><path d="M3 5h18l-9 14z" fill="none" stroke="currentColor" stroke-width="2" stroke-linejoin="round"/></svg>';
const S = 'fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"';
const ICONS = {
  start: `<path d="M5 19c1-4 3-7 7-9l3 3c-2 4-5 6-9 7z" ${S}/><path d="M15 5c2-1 4-1 4-1s0 2-1 4l-3 3-3-3z" ${S}/>`,
  settings: `<circle cx="12" cy="12" r="3" ${S}/><path d="M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9 7 7M17 17l2.1 2.1M4.9 19.1 7 17M17 7l2.1-2.1" ${S}/>`,
  help: `<circle cx="12" cy="12" r="9" ${S}/><path d="M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.6.3-1 .9-1 1.6v.6M12 17h.01" ${S}/>`,
};

function theme_chain(name) {
  const chain = [];
  const seen = new Set();
  while (name && !seen.has(name)) {
    seen.add(name);
    const dir = path.join(THEMES, name);
    if (!fs.existsSync(dir)) break;
    chain.push(dir);
    const meta = fs.existsSync(path.join(dir, "theme.json")) ? JSON.parse(fs.readFileSync(path.join(dir, "theme.json"), "utf8")) : {};
    name = meta.extends || "";
  }
  return chain.length ? chain : [path.join(THEMES, "default")];
}
const chain = theme_chain(THEME);
const theme_file = (n) => chain.map((d) => path.join(d, n)).find((p) => fs.existsSync(p));
const theme_styles = () => chain.slice().reverse().filter((d) => fs.existsSync(path.join(d, "style.css")))
  .map((d) => `/* тема: ${path.basename(d)} */\n` + fs.readFileSync(path.join(d, "style.css"), "utf8")).join("\n\n");
const base_scheme = () => {
  for (const d of chain) {
    const f = path.join(d, "theme.json");
    const meta = fs.existsSync(f) ? JSON.parse(fs.readFileSync(f, "utf8")) : {};
    if (meta.base_scheme) return meta.base_scheme;
  }
  return "dark";
};

function accent_css(value) {
  const hex = value.trim().replace(/^#+/, "");
  const six = hex.length === 3 ? hex.replace(/./g, "$&$&") : hex;
  if (!/^[0-9a-fA-F]{6}$/.test(six)) return "";
  const rgb = [0, 2, 4].map((i) => parseInt(six.slice(i, i + 2), 16));
  const lin = (c) => { c /= 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
  const lum = (x) => 0.2126 * lin(x[0]) + 0.7152 * lin(x[1]) + 0.0722 * lin(x[2]);
  const contrast = (a, b) => (Math.max(lum(a), lum(b)) + 0.05) / (Math.min(lum(a), lum(b)) + 0.05);
  const even = (v) => (Math.abs(v % 1) === 0.5 ? 2 * Math.round(v / 2) : Math.round(v));
  const lighten = (x, t) => x.map((c) => even(c + (255 - c) * t));
  const hexOf = (x) => "#" + x.map((c) => c.toString(16).padStart(2, "0")).join("");
  const readable = (need) => {
    let c = rgb;
    for (let step = 0; step <= 20; step++) { c = lighten(rgb, step * 0.05); if (contrast(c, [10, 10, 12]) >= need) break; }
    return hexOf(c);
  };
  const block = (sel, a, alpha, t) => `${sel} {\n  --accent: ${a};\n  --accent-soft: ${a}${alpha};\n  --accent-text: ${t};\n}\n`;
  const light = hexOf(rgb), dark = readable(4.5), darkText = readable(7.0);
  const L = block(':root, :root[data-theme="light"]', light, "14", light);
  const D = block(':root, :root[data-theme="dark"]', dark, "26", darkText);
  return "\n/* фирменный цвет проекта */\n" + (base_scheme() === "light"
    ? L + block(':root[data-theme="dark"]', dark, "26", darkText)
    : D + block(':root[data-theme="light"]', light, "14", light));
}

const strip_tags = (html) => html.replace(/<(script|style)\b[\s\S]*?<\/\1>/g, " ").replace(/<[^>]+>/g, " ")
  .replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&quot;/g, '"').replace(/&#x27;/g, "'").replace(/&amp;/g, "&")
  .replace(/\s+/g, " ").trim();

// ---- Content, written as the renderer writes it.

const fig = (name, alt, w, h) => {
  const tag = `<img class="shot" src="../img/${name}" alt="${esc(alt)}" width="${w}" height="${h}" loading="lazy">`;
  return `<a class="fig-link" style="flex-basis:${Math.min(w, 780)}px;max-width:${w}px" href="../img/${name}">${tag}</a>`;
};
const figure = (imgs) => `<figure class="${imgs.length > 1 ? "fig fig-multi" : "fig"}"><div class="fig-body">${imgs.map((i) => fig(...i)).join("")}</div>` +
  (imgs.find((i) => i[1]) ? `<figcaption>${esc(imgs.find((i) => i[1])[1])}</figcaption>` : "") + "</figure>";
const ic = (name, alt) => `<img class="ic" src="../img/${name}" alt="${esc(alt)}" width="24" height="24" loading="lazy">`;
const table = (head, rows, align = []) => {
  const st = (i) => (align[i] ? ` style="text-align: ${align[i]};"` : "");
  return ["<div class=\"table-wrap\"><table>", "<thead>", "<tr>", ...head.map((c, i) => `<th${st(i)}>${c}</th>`), "</tr>", "</thead>", "<tbody>",
    ...rows.flatMap((r) => ["<tr>", ...r.map((c, i) => `<td${st(i)}>${c}</td>`), "</tr>"]), "</tbody>", "</table></div>"].join("\n");
};
const callout = (kind, title, ...blocks) => `<div class="callout callout-${kind}"><p class="callout-title">${title}</p>\n${blocks.join("\n")}\n</div>`;
const h = (level, id, text) => `<h${level} id="${id}">${text}</h${level}>`;

const SECTIONS = [
  { id: "start", title: "Начало работы", icon: "start", blurb: "Установка программы и первый запуск." },
  { id: "settings", title: "Настройки", icon: "settings", blurb: "Учётная запись, уведомления и доступ." },
  { id: "faq", title: "Вопросы и ответы", icon: "help", blurb: "" },
];

const PAGES = [
  {
    section: "start", slug: "install", title: "Установка", summary: "Как установить Складень на компьютер и проверить, что всё работает.",
    body: [
      "<p>Складень работает в Windows, macOS и Linux. Установка занимает несколько минут и не требует прав администратора.</p>",
      h(2, "trebovaniya", "Требования к системе"),
      table(["Система", "Версия", "Память"], [["Windows", "10 и новее", "4 ГБ"], ["macOS", "12 и новее", "4 ГБ"], ["Linux", "<code>glibc</code> 2.31", "2 ГБ"]], ["", "center", "right"]),
      h(2, "skachivanie", "Скачивание"),
      "<p>Откройте страницу загрузки и выберите сборку для своей системы. Кнопка " + ic("download.webp", "Скачать") + " начинает загрузку.</p>",
      h(2, "ustanovka-v-linux", "Установка в Linux"),
      "<p>Распакуйте архив и запустите установщик из терминала:</p>",
      '<pre><code class="language-bash">tar -xf skladen-2.4.tar.gz\ncd skladen-2.4\n./install.sh --prefix "$HOME/.local" &amp;&amp; skladen --version</code></pre>',
      callout("warning", "Внимание", "<p>Не запускайте установщик через <code>sudo</code>: программа установится только для администратора.</p>"),
      h(2, "proverka", "Проверка"),
      "<p>После установки откроется главное окно.</p>",
      figure([["main-window.webp", "Главное окно после установки", 1200, 750]]),
      callout("tip", "Совет", "<p>Закрепите значок программы на панели задач, чтобы запускать её одним щелчком.</p>"),
    ],
  },
  {
    section: "start", slug: "first-run", title: "Первый запуск", summary: "",
    body: [
      "<p>При первом запуске мастер предложит создать склад и пригласить коллег.</p>",
      h(2, "master", "Мастер первого запуска"),
      "<ol>\n<li>Введите название склада.</li>\n<li>Выберите валюту учёта\n<ol>\n<li>рубли</li>\n<li>тенге</li>\n</ol></li>\n<li>Нажмите «Готово».</li>\n</ol>",
      "<ul>\n<li>Склад можно переименовать позже.</li>\n</ul>",
      "<ol>\n<li>После мастера откройте раздел <a href=\"../settings/account.html#parol\">Учётная запись</a>.</li>\n</ol>",
      figure([["wizard-1.webp", "Шаг 1: название склада", 640, 420], ["wizard-2.webp", "", 640, 420]]),
      callout("note", "Примечание", "<p>Мастер можно пропустить и вернуться к нему из меню «Справка».</p>"),
      "<p>" + '<span class="img-missing" title="old-wizard.png">[Старый вид мастера]</span>' + "</p>",
    ],
  },
  {
    section: "settings", slug: "account", title: "Учётная запись", summary: "Имя, пароль и двухэтапная проверка.",
    body: [
      h(2, "imya", "Имя и фотография"),
      "<p>Имя видят все участники склада. Фотография необязательна.</p>",
      h(2, "parol", "Пароль"),
      "<p>Пароль должен быть не короче 12 символов. Сменить его можно в любой момент.</p>",
      h(3, "zabyli-parol", "Если вы забыли пароль"),
      "<p>Нажмите «Забыли пароль?» на экране входа — ссылка для сброса придёт на почту.</p>",
      h(2, "dvuhetapnaya-proverka", "Двухэтапная проверка"),
      "<ul>\n<li>Включите проверку в разделе «Безопасность».\n<ul>\n<li>Отсканируйте код приложением.</li>\n<li>Сохраните запасные коды.\n<ul>\n<li>Распечатайте их.</li>\n</ul></li>\n</ul></li>\n<li>Войдите заново.</li>\n</ul>",
    ],
  },
  {
    section: "settings", slug: "notifications", title: "Уведомления", summary: "Какие события присылает Складень и как настроить каналы.",
    body: [
      "<p>Уведомления сообщают о поступлении товара, остатках и заявках. Каждая настройка действует только для вашей учётной записи.</p>",
      ...["Каналы доставки", "Почта", "Мессенджеры", "Звук и всплывающие окна", "Тихие часы", "Сводка за день", "Правила для складов", "Журнал уведомлений"].flatMap((t, i) => [
        h(i % 3 === 2 ? 3 : 2, "n" + (i + 1), t),
        `<p>${t}: здесь описано, как работает эта часть. Настройка сохраняется сразу, перезапуск не нужен.</p>`,
        "<p>Обычно хватает стандартных значений. Измените их, если уведомлений приходит слишком много или слишком мало: каждое правило можно выключить отдельно, не трогая остальные.</p>",
        "<p>Изменения видны только вам. Администратор склада может задать обязательные уведомления, которые нельзя выключить.</p>",
      ]),
      table(["Событие", "Почта", "Мессенджер", "Окно", "Звук", "Сводка", "Примечание к событию"],
        [["Поступление товара", "да", "да", "да", "нет", "да", "приходит сразу после проводки накладной"],
          ["Низкий остаток " + ic("warning.webp", "Внимание"), "да", "нет", "да", "да", "да", "порог задаётся в карточке товара"]]),
    ],
  },
  {
    section: "faq", slug: "questions", title: "Частые вопросы", summary: "",
    body: [
      h(2, "oplata", "Как оплатить подписку?"),
      "<p>Оплата принимается картой или по счёту. Чеки приходят на почту владельца склада.</p>",
      h(2, "eksport", "Можно ли выгрузить данные?"),
      "<p>Да: «Файл» → «Выгрузка». Подробнее о ёмкости выгрузки — в <a href=\"../start/install.html#trebovaniya\">требованиях</a>.</p>",
    ],
  },
];

function nav_html(current) {
  return SECTIONS.map((s) => {
    const pages = PAGES.filter((p) => p.section === s.id);
    const open = current && current.section === s.id ? " open" : "";
    const entries = pages.map((p) => `<li><a href="${current ? "../" : ""}${p.section}/${p.slug}.html"${p === current ? ' class="active" aria-current="page"' : ""}>${esc(p.title)}</a></li>`).join("");
    return `<details class="nav-section"${open}><summary>${svg(ICONS[s.icon])}<span>${esc(s.title)}</span>${CHEVRON}</summary><ul>${entries}</ul></details>`;
  }).join("");
}

function toc_of(body) {
  const out = [];
  for (const m of body.matchAll(/^<h(\d) id="([^"]+)">(.*)<\/h\1>$/gm)) out.push({ level: +m[1], id: m[2], name: strip_tags(m[3]) });
  return out;
}

async function drawImages(dir) {
  const { context, close } = await launch();
  try {
    const page = await context.newPage();
    const shots = await page.evaluate(() => {
      function canvas(w, h) { const c = document.createElement("canvas"); c.width = w; c.height = h; return [c, c.getContext("2d")]; }
      function window_(w, h, accent, title) {
        const [c, g] = canvas(w, h);
        g.fillStyle = "#f4f6f8"; g.fillRect(0, 0, w, h);
        g.fillStyle = "#1f2933"; g.fillRect(0, 0, w, 48);
        g.fillStyle = "#fff"; g.font = "20px sans-serif"; g.fillText(title, 24, 31);
        g.fillStyle = "#e4e8ee"; g.fillRect(0, 48, Math.round(w * 0.22), h - 48);
        for (let i = 0; i < 8; i++) { g.fillStyle = i === 1 ? accent : "#c3cad4"; g.fillRect(20, 80 + i * 42, Math.round(w * 0.22) - 40, 18); }
        for (let i = 0; i < 6; i++) {
          g.fillStyle = "#fff"; g.fillRect(Math.round(w * 0.22) + 30, 80 + i * 90, w - Math.round(w * 0.22) - 60, 70);
          g.fillStyle = i % 2 ? "#9aa5b1" : accent; g.fillRect(Math.round(w * 0.22) + 50, 100 + i * 90, 180, 14);
          g.fillStyle = "#cbd2d9"; g.fillRect(Math.round(w * 0.22) + 50, 124 + i * 90, w * 0.4, 10);
        }
        return c.toDataURL("image/webp", 0.9);
      }
      function icon(color, path) {
        const [c, g] = canvas(24, 24);
        g.strokeStyle = color; g.lineWidth = 2; g.lineCap = "round"; g.lineJoin = "round";
        g.stroke(new Path2D(path));
        return c.toDataURL("image/webp", 1);
      }
      return {
        "main-window.webp": window_(1200, 750, "#0a7d5a", "Складень — главный склад"),
        "wizard-1.webp": window_(640, 420, "#2563eb", "Мастер: шаг 1"),
        "wizard-2.webp": window_(640, 420, "#b45309", "Мастер: шаг 2"),
        "download.webp": icon("#0a7d5a", "M12 4v11m-5-5 5 5 5-5M5 20h14"),
        "warning.webp": icon("#b45309", "M12 3 2 20h20zM12 10v4M12 17v.5"),
      };
    });
    for (const [name, url] of Object.entries(shots)) fs.writeFileSync(path.join(dir, name), Buffer.from(url.split(",")[1], "base64"));
  } finally {
    await close();
  }
}

async function main() {
  fs.rmSync(OUT, { recursive: true, force: true });
  fs.mkdirSync(path.join(OUT, "assets"), { recursive: true });
  fs.mkdirSync(path.join(OUT, "img"), { recursive: true });
  const pageTpl = fs.readFileSync(theme_file("page.html"), "utf8");
  const homeTpl = fs.readFileSync(theme_file("home.html"), "utf8");
  const product = "Складень", version = "2.4";
  const index = [];

  PAGES.forEach((p, n) => {
    const section = SECTIONS.find((s) => s.id === p.section);
    const first = PAGES.find((q) => q.section === p.section);
    const html = p.body.join("\n");
    const toc = toc_of(html);
    const prev = PAGES[n - 1], next = PAGES[n + 1];
    const pager = (prev ? `<a class="pager-link prev" href="../${prev.section}/${prev.slug}.html"><small>Назад</small><span>${esc(prev.title)}</span></a>` : "") +
      (next ? `<a class="pager-link next" href="../${next.section}/${next.slug}.html"><small>Далее</small><span>${esc(next.title)}</span></a>` : "");
    const values = {
      prefix: "../", logo: DEFAULT_MARK, favicon: "", title: esc(p.title), product: esc(product), version: esc(version),
      section: esc(section.title), summary: esc(p.summary), nav: nav_html(p),
      crumbs: `<a href="../index.html">Документация</a><span class="sep">/</span><a href="../${first.section}/${first.slug}.html">${esc(section.title)}</a><span class="sep">/</span><span>${esc(p.title)}</span>`,
      toc: toc.length ? `<nav class="toc" aria-label="Содержание страницы"><div class="toc-title">На этой странице</div><ul>${toc.map((t) => `<li class="lvl${t.level}"><a href="#${t.id}">${esc(t.name)}</a></li>`).join("")}</ul></nav>` : "",
      content: html, pager, page_id: `${p.section}/${p.slug}`,
    };
    fs.mkdirSync(path.join(OUT, p.section), { recursive: true });
    fs.writeFileSync(path.join(OUT, p.section, p.slug + ".html"), fill(pageTpl, values));
    index.push({ u: `${p.section}/${p.slug}.html`, t: p.title, s: section.title, d: p.summary, h: toc.map((t) => ({ i: t.id, n: t.name })), b: strip_tags(html) });
  });

  const cards = SECTIONS.map((s) => {
    const pages = PAGES.filter((p) => p.section === s.id);
    return `<section class="card"><h2>${svg(ICONS[s.icon])}<a href="${pages.length ? `${pages[0].section}/${pages[0].slug}.html` : "#"}">${esc(s.title)}</a></h2><p class="blurb">${esc(s.blurb)}</p><ul>${pages.map((p) => `<li><a href="${p.section}/${p.slug}.html">${esc(p.title)}</a></li>`).join("")}</ul></section>`;
  }).join("");
  fs.writeFileSync(path.join(OUT, "index.html"), fill(homeTpl, {
    prefix: "", logo: DEFAULT_MARK, favicon: "", product: esc(product), version: esc(version), nav: nav_html(null), cards,
    page_count: String(PAGES.length), home_title: "Руководство пользователя", home_lead: esc("Всё о работе со Складнем: от установки до тонкой настройки уведомлений."),
  }));
  fs.writeFileSync(path.join(OUT, "assets", "search-index.js"), "window.__HELP_INDEX=" + JSON.stringify(index) + ";");
  fs.writeFileSync(path.join(OUT, "assets", "style.css"), theme_styles() + accent_css(ACCENT));
  fs.copyFileSync(theme_file("app.js"), path.join(OUT, "assets", "app.js"));
  if (theme_file("mode.js")) fs.copyFileSync(theme_file("mode.js"), path.join(OUT, "assets", "mode.js"));
  for (const lazy of ["search.js", "highlight.js"]) {
    if (theme_file(lazy)) fs.copyFileSync(theme_file(lazy), path.join(OUT, "assets", lazy));
  }
  await drawImages(path.join(OUT, "img"));
  console.log("  образец сайта → " + OUT);
}

main().catch((e) => { console.error(e); process.exit(1); });
