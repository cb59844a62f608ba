/* Поиск по сайту документации: окно поиска, указатель по основам слов
   (window.__HELP_INDEX из search-index.js), отрывки с найденными словами и
   отметки найденного на открытой странице. Загружается сценарием сайта
   только когда читатель открывает поиск. */
(function () {
  "use strict";

  var doc = document, body = doc.body;
  var HIT_KEY = "velkin-hits";
  // Shown at most; the rest is counted, not drawn.
  var LIMIT = 50;
  // Typing faster than this starts no search of its own.
  var DEBOUNCE_MS = 60;

  function $(sel, el) { return (el || doc).querySelector(sel); }
  function make(tag, cls, text) {
    var e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (text != null) e.textContent = text;
    return e;
  }
  function escapeHtml(s) {
    return s.replace(/[&<>"']/g, function (c) {
      return { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" }[c];
    });
  }

  /* ---------------------------------------------------------------- поиск: слова и основы */

  // Words are letters and digits; ё is е, case does not matter.
  var WORD = /[\p{L}\p{N}]+/gu;
  function norm(s) { return String(s || "").toLowerCase().replace(/ё/g, "е"); }
  function words(s) { return norm(s).match(WORD) || []; }

  // A light Russian stemmer after the Snowball scheme: endings are cut inside
  // the part after the first vowel, so "настройки", "настройкой" and
  // "настройками" all come to "настройк".
  var RU = (function () {
    var V = "аеиоуыэюя";
    function list(a1, a2) {
      var out = [];
      (a1 || []).forEach(function (s) { out.push([s, true]); });
      (a2 || []).forEach(function (s) { out.push([s, false]); });
      return out.sort(function (a, b) { return b[0].length - a[0].length; });
    }
    var GERUND = list(["в", "вши", "вшись"], ["ив", "ивши", "ившись", "ыв", "ывши", "ывшись"]);
    var REFLEXIVE = list(null, ["ся", "сь"]);
    var ADJECTIVE = list(null, ["ее", "ие", "ые", "ое", "ими", "ыми", "ей", "ий", "ый", "ой", "ем", "им", "ым", "ом",
      "его", "ого", "ему", "ому", "их", "ых", "ую", "юю", "ая", "яя", "ою", "ею"]);
    var PARTICIPLE = list(["ем", "нн", "вш", "ющ", "щ"], ["ивш", "ывш", "ующ"]);
    var VERB = list(["ла", "на", "ете", "йте", "ли", "й", "л", "ем", "н", "ло", "но", "ет", "ют", "ны", "ть", "ешь", "нно"],
      ["ила", "ыла", "ена", "ейте", "уйте", "ите", "или", "ыли", "ей", "уй", "ил", "ыл", "им", "ым", "ен", "ило", "ыло",
        "ено", "ят", "ует", "уют", "ит", "ыт", "ены", "ить", "ыть", "ишь", "ую", "ю"]);
    var NOUN = list(null, ["а", "ев", "ов", "ие", "ье", "е", "иями", "ями", "ами", "еи", "ии", "и", "ией", "ей", "ой", "ий",
      "й", "иям", "ям", "ием", "ем", "ам", "ом", "о", "у", "ах", "иях", "ях", "ы", "ь", "ию", "ью", "ю", "ия", "ья", "я"]);
    var SUPERLATIVE = list(null, ["ейше", "ейш"]);
    var DERIVATIONAL = list(null, ["ость", "ост"]);

    function vowel(c) { return V.indexOf(c) >= 0; }
    // Cuts the longest ending of `endings` lying at or after `from`; null when none fits.
    function cut(w, from, endings) {
      for (var i = 0; i < endings.length; i++) {
        var e = endings[i][0], at = w.length - e.length;
        if (at < from || w.slice(at) !== e) continue;
        if (endings[i][1] && !(at - 1 >= from && (w[at - 1] === "а" || w[at - 1] === "я"))) continue;
        return w.slice(0, at);
      }
      return null;
    }
    function region(w, start) {
      for (var i = Math.max(start, 1); i < w.length; i++) if (!vowel(w[i]) && vowel(w[i - 1])) return i + 1;
      return w.length;
    }
    return function (word) {
      var rv = 0;
      while (rv < word.length && !vowel(word[rv])) rv++;
      rv++;
      if (rv >= word.length) return word;
      var r2 = region(word, region(word, 0) + 1);
      var w = cut(word, rv, GERUND);
      if (w === null) {
        w = cut(word, rv, REFLEXIVE) || word;
        var a = cut(w, rv, ADJECTIVE);
        if (a !== null) w = cut(a, rv, PARTICIPLE) || a;
        else w = cut(w, rv, VERB) || cut(w, rv, NOUN) || w;
      }
      if (w.length - 1 >= rv && w[w.length - 1] === "и") w = w.slice(0, -1);
      w = cut(w, r2, DERIVATIONAL) || w;
      if (w.length - 2 >= rv && w.slice(-2) === "нн") return w.slice(0, -1);
      var s = cut(w, rv, SUPERLATIVE);
      if (s !== null) return s.length - 2 >= rv && s.slice(-2) === "нн" ? s.slice(0, -1) : s;
      if (w.length - 1 >= rv && w[w.length - 1] === "ь") w = w.slice(0, -1);
      return w;
    };
  })();

  var stems = new Map();
  function stem(w) {
    var s = stems.get(w);
    if (s === undefined) {
      s = /[а-я]/.test(w) && w.length > 3 ? RU(w) : w;
      stems.set(w, s);
    }
    return s;
  }

  /* ---------------------------------------------------------------- указатель */

  // Where a word stands counts: title over headings over the rest.
  var W_TITLE = 12, W_HEADING = 6, W_SUMMARY = 3, W_SECTION = 2, W_TEXT = 1;
  // A word begun by the last word typed answers a little less than the word itself.
  var PREFIX_SCORE = 0.85;
  // One letter begins a good part of all the words of a site: it is no prefix
  // worth the time, only a word of its own.
  var MIN_PREFIX = 2;
  var index = null;

  // postings: stem → [page * 16 + weight, …]; vocab: every word of the site,
  // sorted, with its stem beside it, for the prefix of the word being typed.
  function buildIndex() {
    var pages = Array.isArray(window.__HELP_INDEX) ? window.__HELP_INDEX : [];
    var postings = new Map(), stemOf = new Map(), lows = [];
    pages.forEach(function (p, n) {
      var best = new Map();
      // The lower-cased text is kept for the snippets: a keystroke then only searches it.
      lows[n] = norm(p.b);
      function add(text, weight, low) {
        var ws = (low !== undefined ? low : norm(text)).match(WORD) || [];
        for (var i = 0; i < ws.length; i++) {
          var w = ws[i], s = stemOf.get(w);
          if (s === undefined) stemOf.set(w, s = stem(w));
          if ((best.get(s) || 0) < weight) best.set(s, weight);
        }
      }
      add(p.b, W_TEXT, lows[n]);
      add(p.s, W_SECTION);
      add(p.d, W_SUMMARY);
      (p.h || []).forEach(function (h) { add(h.n, W_HEADING); });
      add(p.t, W_TITLE);
      best.forEach(function (weight, s) {
        var list = postings.get(s);
        if (!list) postings.set(s, list = []);
        list.push(n * 16 + weight);
      });
    });
    var vocab = Array.from(stemOf.keys()).sort();
    index = { pages: pages, postings: postings, vocab: vocab, stemOf: stemOf, lows: lows, text: [] };
  }

  // The query: every word typed matches by its stem (other forms of the same
  // word); only the last one, which may still be being typed, also matches
  // the words it begins. "журналов аудита" finds "журнал аудита" but not a
  // page that only holds "аудитор"; "аудит" finds "аудитор".
  function parse(text) {
    var ws = words(text).filter(function (w, i, all) { return all.indexOf(w) === i; });
    return ws.map(function (w, i) { return { stem: stem(w), prefix: i === ws.length - 1 && w.length >= MIN_PREFIX ? w : null }; });
  }
  // The stemmer cuts some forms one or two letters deeper than others
  // ("журнал" → "журна", "журналов" → "журнал"); a page stem that begins the
  // query's stem and is at most that much shorter counts, a little less.
  var SHORTER_BY = 2, SHORTER_MIN = 4, SHORTER_SCORE = 0.6;
  function shorterStems(q) {
    var out = [];
    for (var n = q.length - 1; n >= Math.max(SHORTER_MIN, q.length - SHORTER_BY); n--) out.push(q.slice(0, n));
    return out;
  }
  function termOf(word, terms) {
    var w = norm(word), s = stem(w);
    for (var i = 0; i < terms.length; i++) {
      var t = terms[i];
      if (s === t.stem || (t.prefix && w.lastIndexOf(t.prefix, 0) === 0)) return i;
      if (s.length < t.stem.length && s.length >= SHORTER_MIN && t.stem.length - s.length <= SHORTER_BY &&
        t.stem.lastIndexOf(s, 0) === 0) return i;
    }
    return -1;
  }

  function lookup(term) {
    var got = new Map();
    function take(s, factor) {
      var list = index.postings.get(s);
      if (!list) return;
      for (var i = 0; i < list.length; i++) {
        var page = list[i] >> 4, score = (list[i] & 15) * factor;
        if ((got.get(page) || 0) < score) got.set(page, score);
      }
    }
    take(term.stem, 1);
    shorterStems(term.stem).forEach(function (s) { take(s, SHORTER_SCORE); });
    if (term.prefix) {
      var v = index.vocab, lo = 0, hi = v.length, seen = new Set([term.stem]);
      while (lo < hi) { var mid = (lo + hi) >> 1; if (v[mid] < term.prefix) lo = mid + 1; else hi = mid; }
      for (var k = lo; k < v.length && v[k].lastIndexOf(term.prefix, 0) === 0; k++) {
        var s = index.stemOf.get(v[k]);
        if (seen.has(s)) continue;
        seen.add(s);
        take(s, PREFIX_SCORE);
      }
    }
    return got;
  }

  function query(text) {
    if (!index) buildIndex();
    var terms = parse(text);
    if (!terms.length) return { terms: terms, hits: [], total: 0 };
    var total = null;
    terms.forEach(function (t) {
      var got = lookup(t);
      if (total === null) { total = got; return; }
      var both = new Map();
      total.forEach(function (score, page) { if (got.has(page)) both.set(page, score + got.get(page)); });
      total = both;
    });
    var hits = Array.from(total.keys()).sort(function (a, b) { return total.get(b) - total.get(a) || a - b; });
    return { terms: terms, hits: hits.slice(0, LIMIT), total: hits.length };
  }

  /* ---------------------------------------------------------------- отрывки */

  // HTML of `text` with every word that answers the query marked.
  function highlight(text, terms) {
    var out = "", last = 0, m;
    var re = new RegExp(WORD.source, "gu");
    while ((m = re.exec(text))) {
      if (termOf(m[0], terms) < 0) continue;
      out += escapeHtml(text.slice(last, m.index)) + "<mark>" + escapeHtml(m[0]) + "</mark>";
      last = m.index + m[0].length;
    }
    return out + escapeHtml(text.slice(last));
  }

  // Tags removed from the page text leave a space before punctuation
  // ("<b>Файл</b>, затем" → "Файл , затем"); the reader should not see it.
  function tidy(s) { return s.replace(/\s+([,.;:!?)\]»])/g, "$1").replace(/([(\[«])\s+/g, "$1"); }

  var SNIPPET = 170;
  function isWordChar(c) { return !!c && /[\p{L}\p{N}]/u.test(c); }

  // The page's text lower-cased, and where each of its headings stands in it.
  function pageText(n) {
    var t = index.text[n];
    if (t) return t;
    var p = index.pages[n], b = p.b || "", low = index.lows[n], heads = [], at = 0;
    // Headings stand in the text in their order, each as words of their own.
    (p.h || []).forEach(function (h) {
      var name = norm(h.n), found = name ? low.indexOf(name, at) : -1;
      while (found >= 0 && (isWordChar(low[found - 1]) || isWordChar(low[found + name.length]))) found = low.indexOf(name, found + 1);
      if (found >= 0) { heads.push([found, found + name.length]); at = found + name.length; }
    });
    return (index.text[n] = { b: b, low: low, heads: heads });
  }

  // The stretch of the text where the most of the query's words meet: every
  // place a query word begins is a candidate; the window of SNIPPET
  // characters holding the most different query words wins, the earliest
  // among equals.
  function snippet(n, terms) {
    var t = pageText(n), low = t.low, hits = [];
    terms.forEach(function (term, ti) {
      [term.stem, term.prefix].forEach(function (key) {
        if (!key) return;
        for (var at = low.indexOf(key); at >= 0 && hits.length < 4000; at = low.indexOf(key, at + 1))
          if (!isWordChar(low[at - 1])) hits.push([at, ti]);
      });
    });
    if (!hits.length) return "";
    hits.sort(function (a, b) { return a[0] - b[0]; });
    var span = SNIPPET - 60, best = -1, bestAt = 0, count = [], distinct = 0, j = 0;
    for (var i = 0; i < hits.length; i++) {
      if (!count[hits[i][1]]) distinct++;
      count[hits[i][1]] = (count[hits[i][1]] || 0) + 1;
      while (hits[i][0] - hits[j][0] > span) {
        if (!--count[hits[j][1]]) distinct--;
        j++;
      }
      if (distinct > best) { best = distinct; bestAt = hits[j][0]; }
    }
    var b = t.b, from = Math.max(0, bestAt - 40);
    if (from > 0) { var sp = b.indexOf(" ", from); from = sp >= 0 && sp < bestAt ? sp + 1 : from; }
    var to = Math.min(b.length, from + SNIPPET);
    if (to < b.length) { var end = b.lastIndexOf(" ", to); if (end > bestAt) to = end; }
    // A heading inside the stretch is set apart from the text after it.
    var html = from > 0 ? "…" : "", pos = from;
    t.heads.forEach(function (h) {
      if (h[1] <= from || h[0] >= to) return;
      var hs = Math.max(h[0], from), he = Math.min(h[1], to);
      html += highlight(tidy(b.slice(pos, hs)), terms) + '<span class="sr-head">' + highlight(b.slice(hs, he), terms) + "</span>" + (he < to ? " · " : "");
      pos = he;
      while (b[pos] === " " && pos < to) pos++;
    });
    return html + highlight(tidy(b.slice(pos, to)), terms) + (to < b.length ? "…" : "");
  }

  function countTerms(text, terms) {
    var seen = [], n = 0;
    words(text).forEach(function (w) {
      var i = termOf(w, terms);
      if (i >= 0 && !seen[i]) { seen[i] = true; n++; }
    });
    return n;
  }
  // The heading holding the most of the query's words (the first among
  // equals), or null when none holds any.
  function headingFor(page, terms) {
    var best = null, most = 0;
    (page.h || []).forEach(function (h) {
      var n = countTerms(h.n, terms);
      if (n > most) { most = n; best = h; }
    });
    return best;
  }

  /* ---------------------------------------------------------------- окно */

  var site = null, dialog = null, input, list, status, more, selected = -1, results = [], opener = null, timer = 0;

  function buildDialog() {
    dialog = make("div", "search-dialog");
    dialog.hidden = true;
    dialog.innerHTML =
      '<div class="search-panel" role="dialog" aria-modal="true" aria-label="Поиск по документации">' +
      '<div class="search-field"><svg class="i" viewBox="0 0 24 24" aria-hidden="true"><circle cx="11" cy="11" r="7" fill="none" stroke="currentColor" stroke-width="2"/><path d="m20 20-4-4" stroke="currentColor" stroke-width="2" stroke-linecap="round"/></svg>' +
      '<input type="search" autocomplete="off" spellcheck="false" placeholder="Поиск по документации" ' +
      'role="combobox" aria-expanded="false" aria-autocomplete="list" aria-controls="search-results" aria-label="Что найти">' +
      '<button type="button" class="icon-btn search-close" aria-label="Закрыть поиск"><svg class="i" viewBox="0 0 24 24" aria-hidden="true"><path d="M6 6l12 12M18 6 6 18" stroke="currentColor" stroke-width="2" stroke-linecap="round"/></svg></button></div>' +
      '<ul class="search-results" id="search-results" role="listbox" aria-label="Результаты поиска"></ul>' +
      '<p class="sr-more" hidden></p>' +
      '<p class="search-note" role="status" aria-live="polite" aria-atomic="true"></p>' +
      '<div class="search-foot"><span><kbd>↑</kbd> <kbd>↓</kbd> выбор</span><span><kbd>Enter</kbd> открыть</span><span><kbd>Esc</kbd> закрыть</span></div>' +
      "</div>";
    body.appendChild(dialog);
    input = $("input", dialog);
    list = $(".search-results", dialog);
    status = $(".search-note", dialog);
    more = $(".sr-more", dialog);
    input.addEventListener("input", function () {
      clearTimeout(timer);
      timer = setTimeout(run, DEBOUNCE_MS);
    });
    input.addEventListener("keydown", function (e) {
      if (e.key === "ArrowDown") { e.preventDefault(); select(selected + 1); }
      else if (e.key === "ArrowUp") { e.preventDefault(); select(selected - 1); }
      else if (e.key === "Enter") {
        e.preventDefault();
        // Enter right after typing must not open what was found for fewer letters.
        if (timer) { clearTimeout(timer); run(); }
        if (results.length) go(results[Math.max(selected, 0)], e.ctrlKey || e.metaKey || e.shiftKey);
      }
    });
    dialog.addEventListener("keydown", function (e) {
      if (e.key === "Escape") { e.preventDefault(); close(); }
      else if (e.key === "Tab") site.trapTab(e, $(".search-panel", dialog));
    });
    dialog.addEventListener("mousedown", function (e) { if (e.target === dialog) close(); });
    $(".search-close", dialog).addEventListener("click", close);
    list.addEventListener("click", function (e) {
      var li = e.target.closest("[role=option]");
      if (li) go(results[+li.getAttribute("data-n")], e.ctrlKey || e.metaKey || e.shiftKey);
    });
    list.addEventListener("auxclick", function (e) {
      var li = e.target.closest("[role=option]");
      if (li && e.button === 1) go(results[+li.getAttribute("data-n")], true);
    });
  }

  // A result is one option, not a link inside an option; it opens by Enter
  // or a click, in a new tab with Ctrl, Shift or the middle button.
  function go(r, newTab) {
    if (newTab) { window.open(r.href, "_blank", "noopener"); return; }
    site.save("sessionStorage", HIT_KEY, JSON.stringify({ u: r.page.u, q: input.value }));
    location.href = r.href;
  }

  function select(i) {
    if (!results.length) return;
    selected = (i + results.length) % results.length;
    Array.prototype.forEach.call(list.children, function (li, n) { li.setAttribute("aria-selected", n === selected ? "true" : "false"); });
    var li = list.children[selected];
    input.setAttribute("aria-activedescendant", li.id);
    li.scrollIntoView({ block: "nearest" });
  }

  function run() {
    timer = 0;
    performance.mark("velkin-search-start");
    var text = input.value.trim();
    results = [];
    selected = -1;
    input.removeAttribute("aria-activedescendant");
    more.hidden = true;
    if (!Array.isArray(window.__HELP_INDEX)) {
      list.innerHTML = "";
      show("Поиск недоступен: не загружен указатель сайта");
      return;
    }
    if (!text) {
      list.innerHTML = "";
      input.setAttribute("aria-expanded", "false");
      show("Введите слово или начало слова: поиск учитывает разные формы слов");
      return;
    }
    var found = query(text), html = "";
    found.hits.forEach(function (n, i) {
      var p = index.pages[n];
      // A page whose title does not hold every word asked for opens at the heading that holds the most.
      var head = countTerms(p.t, found.terms) === found.terms.length ? null : headingFor(p, found.terms);
      var href = site.prefix + p.u + (head ? "#" + head.i : "");
      var snip = snippet(n, found.terms) || (p.d ? highlight(p.d, found.terms) : "");
      html += '<li id="sr-' + i + '" role="option" aria-selected="false" data-n="' + i + '" data-href="' + escapeHtml(href) + '">' +
        '<span class="sr-path">' + escapeHtml(p.s || "") + (head ? " › " + highlight(head.n, found.terms) : "") + "</span>" +
        '<span class="sr-title">' + highlight(p.t || p.u, found.terms) + "</span>" +
        (snip ? '<span class="sr-snippet">' + snip + "</span>" : "") + "</li>";
      results.push({ page: p, href: href });
    });
    list.innerHTML = html;
    input.setAttribute("aria-expanded", results.length ? "true" : "false");
    if (found.total > results.length) {
      more.textContent = "показаны первые " + results.length + " из " + found.total;
      more.hidden = false;
    }
    if (!results.length) show("Ничего не найдено по запросу «" + text + "»");
    else show(counted(found.total) + (found.total > results.length ? ", показаны первые " + results.length : ""), true);
    if (results.length) select(0);
    list.setAttribute("data-query", text);
    performance.measure("velkin-search", "velkin-search-start");
  }

  // "Найдено: 1 страница", "2 страницы", "5 страниц".
  function counted(n) {
    var d = n % 10, h = n % 100;
    var word = d === 1 && h !== 11 ? "страница" : d >= 2 && d <= 4 && (h < 12 || h > 14) ? "страницы" : "страниц";
    return "Найдено: " + n + " " + word;
  }
  // The note is read out by screen readers; with results on screen it is for them only.
  function show(text, quiet) {
    status.textContent = text;
    status.classList.toggle("sr-only", !!quiet);
  }

  function open(s, from) {
    site = s;
    if (!dialog) buildDialog();
    if (!index) buildIndex();
    if (!dialog.hidden) { input.focus(); input.select(); return; }
    opener = from || doc.activeElement;
    site.closeNav();
    dialog.hidden = false;
    body.classList.add("no-scroll");
    input.focus();
    input.select();
    run();
  }
  function close() {
    if (!dialog || dialog.hidden) return;
    clearTimeout(timer);
    timer = 0;
    dialog.hidden = true;
    body.classList.remove("no-scroll");
    if (opener && opener.focus) opener.focus();
  }

  /* ---------------------------------------------------------------- найденное на странице */

  // A page opened from the search results marks the words that were asked for.
  function markHits(s) {
    var raw = s.load("sessionStorage", HIT_KEY);
    if (!raw) return;
    s.save("sessionStorage", HIT_KEY, null);
    var asked;
    try { asked = JSON.parse(raw); } catch (e) { return; }
    var here = location.pathname.replace(/\\/g, "/");
    if (!asked || !asked.u || here.slice(-asked.u.length) !== asked.u) return;
    var terms = parse(asked.q);
    var article = $(".doc");
    if (!terms.length || !article) return;
    var walker = doc.createTreeWalker(article, NodeFilter.SHOW_TEXT, {
      acceptNode: function (n) {
        return n.parentNode.closest("pre, script, style, .h-anchor, mark") ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT;
      }
    });
    var nodes = [];
    while (walker.nextNode()) nodes.push(walker.currentNode);
    var first = null;
    nodes.forEach(function (node) {
      var text = node.nodeValue, html = highlight(text, terms);
      if (html === escapeHtml(text)) return;
      var span = make("span");
      span.innerHTML = html;
      Array.prototype.forEach.call(span.querySelectorAll("mark"), function (m) { m.className = "hit"; if (!first) first = m; });
      while (span.firstChild) node.parentNode.insertBefore(span.firstChild, node);
      node.parentNode.removeChild(node);
    });
    if (first && !location.hash) first.scrollIntoView({ block: "center" });
  }

  window.VelkinSearch = {
    open: open,
    markHits: markHits,
    // For the checks: the stem a word is indexed and asked by.
    stem: function (word) { return stem(norm(word)); },
    // For the checks: the same answers the window shows, without the window.
    query: function (text) {
      var found = query(text);
      return {
        total: found.total,
        pages: found.hits.map(function (n) {
          var p = index.pages[n], head = countTerms(p.t, found.terms) === found.terms.length ? null : headingFor(p, found.terms);
          return { u: p.u, heading: head ? head.n : null, snippet: snippet(n, found.terms) };
        })
      };
    }
  };
})();
