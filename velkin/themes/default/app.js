/* Сценарий сайта документации: схема оформления, навигация на телефоне,
   оглавление страницы, поиск по window.__HELP_INDEX, копирование кода,
   просмотр снимков. Работает и при открытии сайта с диска (file://):
   никаких запросов, модулей и внешних адресов. */
(function () {
  "use strict";

  var doc = document, root = doc.documentElement, body = doc.body;
  var prefix = body.getAttribute("data-prefix") || "";
  var SCHEME_KEY = "velkin-theme", HIT_KEY = "velkin-hits";
  var WIDE_NAV = matchMedia("(min-width: 960px)");
  var WIDE_TOC = matchMedia("(min-width: 1280px)");
  var SYSTEM_DARK = matchMedia("(prefers-color-scheme: dark)");
  var SVG = 'viewBox="0 0 24 24" aria-hidden="true"';
  var ICONS = {
    chev: '<svg class="i chev" ' + SVG + '><path d="m9 6 6 6-6 6" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/></svg>',
    close: '<svg class="i" ' + SVG + '><path d="M6 6l12 12M18 6 6 18" stroke="currentColor" stroke-width="2" stroke-linecap="round"/></svg>',
    search: '<svg class="i" ' + SVG + '><circle cx="11" cy="11" r="7" fill="none" stroke="currentColor" stroke-width="2"/><path d="m20 20-4-4" stroke="currentColor" stroke-width="2" stroke-linecap="round"/></svg>',
    prev: '<svg class="i" ' + SVG + '><path d="m15 6-6 6 6 6" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/></svg>',
    next: '<svg class="i" ' + SVG + '><path d="m9 6 6 6-6 6" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/></svg>'
  };

  function $(sel, el) { return (el || doc).querySelector(sel); }
  function $$(sel, el) { return Array.prototype.slice.call((el || doc).querySelectorAll(sel)); }
  function make(tag, cls, text) {
    var e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (text != null) e.textContent = text;
    return e;
  }
  function button(cls, html, label) {
    var b = make("button", cls);
    b.type = "button";
    if (html) b.innerHTML = html;
    if (label) b.setAttribute("aria-label", label);
    return b;
  }
  // Storage may be switched off for pages opened from disk; the site works without it.
  function load(store, key) { try { return window[store].getItem(key); } catch (e) { return null; } }
  function save(store, key, value) {
    try { value == null ? window[store].removeItem(key) : window[store].setItem(key, value); } catch (e) { /* ignore */ }
  }
  function escapeHtml(s) {
    return s.replace(/[&<>"']/g, function (c) {
      return { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" }[c];
    });
  }
  function typing(t) {
    return t && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName));
  }
  function onChange(mq, fn) { mq.addEventListener ? mq.addEventListener("change", fn) : mq.addListener(fn); }

  /* ---------------------------------------------------------------- схема */

  var schemeBtn = $(".theme-btn");
  function showScheme() {
    var dark = root.getAttribute("data-theme") === "dark";
    if (!schemeBtn) return;
    schemeBtn.setAttribute("aria-pressed", dark ? "true" : "false");
    schemeBtn.title = dark ? "Включить светлую тему" : "Включить тёмную тему";
  }
  function setScheme(name) {
    root.setAttribute("data-theme", name);
    showScheme();
  }
  if (schemeBtn) {
    schemeBtn.addEventListener("click", function () {
      var next = root.getAttribute("data-theme") === "dark" ? "light" : "dark";
      save("localStorage", SCHEME_KEY, next);
      setScheme(next);
    });
  }
  onChange(SYSTEM_DARK, function (e) {
    var chosen = load("localStorage", SCHEME_KEY);
    if (chosen !== "light" && chosen !== "dark") setScheme(e.matches ? "dark" : "light");
  });
  // Another tab switched the scheme: follow it.
  window.addEventListener("storage", function (e) {
    if (e.key === SCHEME_KEY && (e.newValue === "light" || e.newValue === "dark")) setScheme(e.newValue);
  });
  showScheme();

  /* ---------------------------------------------------------------- навигация */

  var sidebar = $("#sidebar"), menuBtn = $(".menu-btn");
  function setNav(open, focusBack) {
    body.classList.toggle("nav-open", open);
    if (menuBtn) menuBtn.setAttribute("aria-expanded", open ? "true" : "false");
    if (open) {
      var first = $(".nav a.active", sidebar) || $(".nav summary", sidebar);
      if (first) first.focus();
    } else if (focusBack && menuBtn) {
      menuBtn.focus();
    }
  }
  if (menuBtn && sidebar) {
    menuBtn.addEventListener("click", function () { setNav(!body.classList.contains("nav-open")); });
    doc.addEventListener("click", function (e) {
      if (body.classList.contains("nav-open") && !sidebar.contains(e.target) && !menuBtn.contains(e.target)) setNav(false);
    });
    sidebar.addEventListener("keydown", function (e) {
      if (e.key === "Escape" && body.classList.contains("nav-open")) setNav(false, true);
    });
    onChange(WIDE_NAV, function () { setNav(false); });
  }

  // The current page is kept in sight in a long navigation.
  var current = sidebar && $(".nav a.active", sidebar);
  if (current) {
    var section = current.closest("details");
    if (section) section.open = true;
    var top = current.offsetTop - sidebar.clientHeight / 2 + current.offsetHeight / 2;
    var r = current.getBoundingClientRect(), s = sidebar.getBoundingClientRect();
    if (r.bottom > s.bottom || r.top < s.top) sidebar.scrollTop = Math.max(0, top);
  }

  /* ---------------------------------------------------------------- оглавление страницы */

  var toc = $(".toc");
  var tocLinks = toc ? $$("a[href^='#']", toc) : [];
  var tocHeads = tocLinks.map(function (a) {
    var id = a.getAttribute("href").slice(1);
    try { id = decodeURIComponent(id); } catch (e) { /* keep as written */ }
    return doc.getElementById(id);
  });
  var pinned = null;

  if (toc) {
    var title = $(".toc-title", toc);
    var toggle = button("toc-toggle", "<span></span>" + ICONS.chev);
    toggle.firstChild.textContent = title.textContent;
    title.textContent = "";
    title.appendChild(toggle);
    toc.classList.add("is-collapsed");
    var syncToc = function () {
      var open = WIDE_TOC.matches || !toc.classList.contains("is-collapsed");
      toggle.setAttribute("aria-expanded", open ? "true" : "false");
      toggle.tabIndex = WIDE_TOC.matches ? -1 : 0;
    };
    toggle.addEventListener("click", function () { toc.classList.toggle("is-collapsed"); syncToc(); });
    onChange(WIDE_TOC, syncToc);
    syncToc();
    tocLinks.forEach(function (a, i) {
      a.addEventListener("click", function () { pinned = i; markToc(i); });
    });
  }

  function markToc(index) {
    tocLinks.forEach(function (a, i) {
      var on = i === index;
      a.classList.toggle("active", on);
      if (on) a.setAttribute("aria-current", "location"); else a.removeAttribute("aria-current");
    });
    var a = tocLinks[index];
    if (a && WIDE_TOC.matches) {
      var box = toc, ar = a.getBoundingClientRect(), br = box.getBoundingClientRect();
      if (ar.top < br.top || ar.bottom > br.bottom) box.scrollTop += ar.top - br.top - box.clientHeight / 3;
    }
  }

  // The heading in view is the last one whose top has passed under the top
  // bar; at the very bottom of the page the last heading is.
  function headingInView() {
    var line = (parseFloat(getComputedStyle(root).scrollPaddingTop) || 80) + 8;
    var found = -1, last = -1;
    for (var i = 0; i < tocHeads.length; i++) {
      var h = tocHeads[i];
      if (!h) continue;
      last = i;
      if (h.getBoundingClientRect().top <= line) found = i;
    }
    if (window.innerHeight + window.scrollY >= root.scrollHeight - 4 && found >= 0) found = last;
    return found;
  }
  var ticking = false;
  function onScroll() {
    if (ticking) return;
    ticking = true;
    requestAnimationFrame(function () {
      ticking = false;
      if (pinned !== null) {
        var h = tocHeads[pinned];
        var r = h && h.getBoundingClientRect();
        if (r && r.top >= 0 && r.top < window.innerHeight) { markToc(pinned); return; }
        pinned = null;
      }
      markToc(headingInView());
    });
  }
  if (tocLinks.length) {
    window.addEventListener("scroll", onScroll, { passive: true });
    window.addEventListener("resize", onScroll);
    // A jump from the contents box keeps its heading marked until the reader scrolls.
    ["wheel", "touchstart", "keydown"].forEach(function (t) {
      window.addEventListener(t, function () { pinned = null; }, { passive: true });
    });
    var hashIndex = tocHeads.findIndex(function (h) { return h && "#" + h.id === location.hash; });
    if (hashIndex >= 0) pinned = hashIndex;
    onScroll();
  }

  // A reader can take the address of any heading.
  $$(".doc h2[id], .doc h3[id], .doc h4[id]").forEach(function (h) {
    var a = make("a", "h-anchor", "#");
    a.href = "#" + h.id;
    a.setAttribute("aria-hidden", "true");
    a.tabIndex = -1;
    h.appendChild(a);
  });

  /* ---------------------------------------------------------------- код */

  function copyText(text) {
    function fallback() {
      var ta = make("textarea");
      ta.value = text;
      ta.setAttribute("readonly", "");
      ta.style.cssText = "position:fixed;top:0;left:0;opacity:0";
      body.appendChild(ta);
      ta.select();
      var ok = false;
      try { ok = doc.execCommand("copy"); } catch (e) { ok = false; }
      body.removeChild(ta);
      if (!ok) throw new Error("copy");
    }
    if (navigator.clipboard && window.isSecureContext) {
      return navigator.clipboard.writeText(text).catch(fallback);
    }
    return new Promise(function (ok) { fallback(); ok(); });
  }

  $$(".doc pre").forEach(function (pre) {
    var wrap = make("div", "code-wrap");
    pre.parentNode.insertBefore(wrap, pre);
    wrap.appendChild(pre);
    var code = $("code", pre) || pre;
    var lang = /(?:^|\s)language-(\S+)/.exec(code.className || "");
    if (lang) {
      wrap.setAttribute("data-lang", lang[1]);
      wrap.appendChild(make("span", "code-lang", lang[1]));
    }
    var b = button("copy-btn", null, "Копировать код");
    b.textContent = "Копировать";
    wrap.appendChild(b);
    var timer = 0;
    b.addEventListener("click", function () {
      copyText(code.textContent).then(function () {
        b.textContent = "Скопировано";
        b.classList.add("done");
      }, function () {
        b.textContent = "Не удалось";
      }).then(function () {
        clearTimeout(timer);
        timer = setTimeout(function () { b.textContent = "Копировать"; b.classList.remove("done"); }, 1800);
      });
    });
  });

  /* ---------------------------------------------------------------- карточки */

  var CARD_SHOWN = 6;
  $$(".card ul").forEach(function (ul) {
    var items = $$("li", ul);
    if (items.length <= CARD_SHOWN + 1) return;
    items.slice(CARD_SHOWN).forEach(function (li) { li.hidden = true; });
    var more = button("card-more");
    more.textContent = "Показать все (" + items.length + ")";
    more.setAttribute("aria-expanded", "false");
    more.addEventListener("click", function () {
      items.forEach(function (li) { li.hidden = false; });
      more.remove();
      items[CARD_SHOWN].querySelector("a").focus();
    });
    ul.parentNode.appendChild(more);
  });

  /* ---------------------------------------------------------------- просмотр снимков */

  var shots = $$(".fig-link");
  var zoom = null, zoomAt = 0, zoomFrom = null;

  function focusables(el) {
    return $$("a[href], button:not([disabled]), input, [tabindex='0']", el).filter(function (x) {
      return !x.hidden && x.offsetParent !== null;
    });
  }
  function trapTab(e, el) {
    var f = focusables(el);
    if (!f.length) return;
    var i = f.indexOf(doc.activeElement);
    if (e.shiftKey && i <= 0) { f[f.length - 1].focus(); e.preventDefault(); }
    else if (!e.shiftKey && i === f.length - 1) { f[0].focus(); e.preventDefault(); }
    else if (i < 0) { f[0].focus(); e.preventDefault(); }
  }

  function showShot(i) {
    zoomAt = (i + shots.length) % shots.length;
    var link = shots[zoomAt], img = $("img", link), fig = link.closest("figure");
    var cap = (img && img.getAttribute("alt")) || (fig && $("figcaption", fig) ? $("figcaption", fig).textContent : "");
    var big = $("img", zoom);
    big.src = link.getAttribute("href");
    big.alt = cap;
    $("figcaption", zoom).textContent = cap;
  }
  function openZoom(i) {
    if (!zoom) {
      zoom = make("figure", "zoom");
      zoom.setAttribute("role", "dialog");
      zoom.setAttribute("aria-modal", "true");
      zoom.setAttribute("aria-label", "Просмотр изображения");
      zoom.appendChild(make("img"));
      zoom.appendChild(make("figcaption"));
      var close = button("icon-btn zoom-close", ICONS.close, "Закрыть");
      zoom.appendChild(close);
      if (shots.length > 1) {
        var prev = button("icon-btn zoom-prev", ICONS.prev, "Предыдущее изображение");
        var next = button("icon-btn zoom-next", ICONS.next, "Следующее изображение");
        prev.addEventListener("click", function (e) { e.stopPropagation(); showShot(zoomAt - 1); });
        next.addEventListener("click", function (e) { e.stopPropagation(); showShot(zoomAt + 1); });
        zoom.appendChild(prev);
        zoom.appendChild(next);
      }
      zoom.addEventListener("click", closeZoom);
      zoom.addEventListener("keydown", function (e) {
        if (e.key === "Escape") { e.preventDefault(); closeZoom(); }
        else if (e.key === "ArrowLeft" && shots.length > 1) showShot(zoomAt - 1);
        else if (e.key === "ArrowRight" && shots.length > 1) showShot(zoomAt + 1);
        else if (e.key === "Tab") trapTab(e, zoom);
      });
      body.appendChild(zoom);
    }
    zoomFrom = doc.activeElement;
    showShot(i);
    zoom.hidden = false;
    body.classList.add("no-scroll");
    $(".zoom-close", zoom).focus();
  }
  function closeZoom() {
    if (!zoom || zoom.hidden) return;
    zoom.hidden = true;
    $("img", zoom).removeAttribute("src");
    body.classList.remove("no-scroll");
    if (zoomFrom && zoomFrom.focus) zoomFrom.focus();
  }
  shots.forEach(function (link, i) {
    link.setAttribute("aria-label", "Открыть изображение крупно" + ($("img", link) && $("img", link).alt ? ": " + $("img", link).alt : ""));
    link.addEventListener("click", function (e) {
      if (e.button !== 0 || e.ctrlKey || e.metaKey || e.shiftKey || e.altKey) return;
      e.preventDefault();
      openZoom(i);
    });
  });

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

  // How strongly a page stem answers a query stem: the same stem fully, a
  // longer word begun by the query (typing is not finished) almost, and a
  // shorter stem that begins the query (one word cut deeper than the other) a little.
  function affinity(s, q) {
    if (s === q) return 1;
    if (q.length >= 2 && s.length > q.length && s.lastIndexOf(q, 0) === 0) return 0.85;
    if (s.length >= 4 && q.length - s.length <= 2 && q.length > s.length && q.lastIndexOf(s, 0) === 0) return 0.6;
    return 0;
  }

  /* ---------------------------------------------------------------- поиск: индекс */

  // Where a word stands counts: title over headings over the rest.
  var W_TITLE = 12, W_HEADING = 6, W_SUMMARY = 3, W_SECTION = 2, W_TEXT = 1;
  var index = null;

  function buildIndex() {
    var pages = Array.isArray(window.__HELP_INDEX) ? window.__HELP_INDEX : [];
    var postings = new Map();  // stem → [page * 16 + weight, …]
    pages.forEach(function (p, n) {
      var best = new Map();
      function add(text, weight) {
        words(text).forEach(function (w) {
          var s = stem(w);
          if ((best.get(s) || 0) < weight) best.set(s, weight);
        });
      }
      add(p.b, W_TEXT);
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
    index = { pages: pages, postings: postings, keys: Array.from(postings.keys()) };
  }

  function query(text) {
    if (!index) buildIndex();
    var terms = words(text).map(stem).filter(function (q, i, all) { return all.indexOf(q) === i; });
    if (!terms.length) return { terms: terms, hits: [] };
    var total = null;
    terms.forEach(function (q) {
      var got = new Map();
      index.keys.forEach(function (k) {
        var a = affinity(k, q);
        if (!a) return;
        index.postings.get(k).forEach(function (code) {
          var page = code >> 4, score = (code & 15) * a;
          if ((got.get(page) || 0) < score) got.set(page, score);
        });
      });
      if (total === null) { total = got; return; }
      var both = new Map();
      total.forEach(function (score, page) { if (got.has(page)) both.set(page, score + got.get(page)); });
      total = both;
    });
    var hits = Array.from(total.keys()).sort(function (a, b) { return total.get(b) - total.get(a) || a - b; });
    return { terms: terms, hits: hits.slice(0, 50) };
  }

  function matches(word, terms) {
    var s = stem(norm(word));
    for (var i = 0; i < terms.length; i++) if (affinity(s, terms[i])) return true;
    return false;
  }

  // HTML of `text` with every word that answers the query marked.
  function highlight(text, terms) {
    var out = "", last = 0, m;
    WORD.lastIndex = 0;
    while ((m = WORD.exec(text))) {
      if (!matches(m[0], terms)) continue;
      out += escapeHtml(text.slice(last, m.index)) + "<mark>" + escapeHtml(m[0]) + "</mark>";
      last = m.index + m[0].length;
    }
    return out + escapeHtml(text.slice(last));
  }

  var SNIPPET = 170;
  function snippet(text, terms) {
    text = text || "";
    var m, at = -1;
    WORD.lastIndex = 0;
    while ((m = WORD.exec(text))) if (matches(m[0], terms)) { at = m.index; break; }
    if (at < 0) return "";
    var from = Math.max(0, at - 50);
    if (from > 0) { var sp = text.indexOf(" ", from); from = sp >= 0 && sp < at ? sp + 1 : from; }
    var to = Math.min(text.length, from + SNIPPET);
    return (from > 0 ? "…" : "") + text.slice(from, to) + (to < text.length ? "…" : "");
  }

  function headingFor(page, terms) {
    var hs = page.h || [];
    for (var i = 0; i < hs.length; i++) {
      var ws = words(hs[i].n);
      if (ws.some(function (w) { return matches(w, terms); })) return hs[i];
    }
    return null;
  }

  /* ---------------------------------------------------------------- поиск: окно */

  var dialog = null, input, list, status, selected = -1, results = [], lastTerms = [], opener = null;

  function buildDialog() {
    dialog = make("div", "search-dialog");
    dialog.hidden = true;
    dialog.innerHTML =
      '<div class="search-panel" role="dialog" aria-modal="true" aria-label="Поиск по документации">' +
      '<div class="search-field">' + ICONS.search +
      '<input type="search" autocomplete="off" spellcheck="false" placeholder="Поиск по документации" ' +
      'role="combobox" aria-expanded="false" aria-autocomplete="list" aria-controls="search-results" aria-label="Что найти">' +
      '<button type="button" class="icon-btn search-close" aria-label="Закрыть поиск">' + ICONS.close + "</button></div>" +
      '<ul class="search-results" id="search-results" role="listbox" aria-label="Результаты поиска"></ul>' +
      '<p class="search-note" role="status" aria-live="polite"></p>' +
      '<div class="search-foot"><span><kbd>↑</kbd> <kbd>↓</kbd> выбор</span><span><kbd>Enter</kbd> открыть</span><span><kbd>Esc</kbd> закрыть</span></div>' +
      "</div>";
    body.appendChild(dialog);
    input = $("input", dialog);
    list = $(".search-results", dialog);
    status = $(".search-note", dialog);
    input.addEventListener("input", run);
    input.addEventListener("keydown", function (e) {
      if (e.key === "ArrowDown") { e.preventDefault(); select(selected + 1); }
      else if (e.key === "ArrowUp") { e.preventDefault(); select(selected - 1); }
      else if (e.key === "Enter" && results.length) { e.preventDefault(); go(results[Math.max(selected, 0)]); }
    });
    dialog.addEventListener("keydown", function (e) {
      if (e.key === "Escape") { e.preventDefault(); closeSearch(); }
      else if (e.key === "Tab") trapTab(e, $(".search-panel", dialog));
    });
    dialog.addEventListener("mousedown", function (e) { if (e.target === dialog) closeSearch(); });
    $(".search-close", dialog).addEventListener("click", closeSearch);
    list.addEventListener("click", function (e) {
      var a = e.target.closest("a");
      if (!a || e.button !== 0 || e.ctrlKey || e.metaKey || e.shiftKey) return;
      e.preventDefault();
      go(results[+a.parentNode.getAttribute("data-n")]);
    });
  }

  function go(r) {
    save("sessionStorage", HIT_KEY, JSON.stringify({ u: r.page.u, q: input.value }));
    location.href = r.href;
  }

  function select(i) {
    if (!results.length) return;
    selected = (i + results.length) % results.length;
    $$("li", list).forEach(function (li, n) { li.setAttribute("aria-selected", n === selected ? "true" : "false"); });
    var li = list.children[selected];
    input.setAttribute("aria-activedescendant", li.id);
    li.scrollIntoView({ block: "nearest" });
  }

  function run() {
    var text = input.value.trim();
    list.innerHTML = "";
    results = [];
    selected = -1;
    input.removeAttribute("aria-activedescendant");
    if (!Array.isArray(window.__HELP_INDEX)) { status.textContent = "Поиск недоступен: не загружен указатель сайта"; return; }
    if (!text) { status.textContent = "Введите слово или начало слова: поиск учитывает разные формы слов"; input.setAttribute("aria-expanded", "false"); return; }
    var found = query(text);
    lastTerms = found.terms;
    found.hits.forEach(function (n, i) {
      var p = index.pages[n];
      // A page whose title does not answer opens at the heading that does.
      var head = words(p.t).some(function (w) { return matches(w, found.terms); }) ? null : headingFor(p, found.terms);
      var href = prefix + p.u + (head ? "#" + head.i : "");
      var snip = snippet(p.b, found.terms) || p.d || "";
      var li = make("li");
      li.id = "sr-" + i;
      li.setAttribute("role", "option");
      li.setAttribute("aria-selected", "false");
      li.setAttribute("data-n", String(i));
      li.innerHTML = '<a href="' + escapeHtml(href) + '" tabindex="-1">' +
        '<span class="sr-path">' + escapeHtml(p.s || "") + (head ? " › " + highlight(head.n, found.terms) : "") + "</span>" +
        '<span class="sr-title">' + highlight(p.t || p.u, found.terms) + "</span>" +
        (snip ? '<span class="sr-snippet">' + highlight(snip, found.terms) + "</span>" : "") + "</a>";
      list.appendChild(li);
      results.push({ page: p, href: href });
    });
    input.setAttribute("aria-expanded", results.length ? "true" : "false");
    status.textContent = results.length ? "" : "Ничего не найдено по запросу «" + text + "»";
    status.hidden = !!results.length;
    if (results.length) select(0);
  }

  function openSearch() {
    if (!dialog) buildDialog();
    if (!dialog.hidden) { input.focus(); input.select(); return; }
    opener = doc.activeElement;
    setNav(false);
    dialog.hidden = false;
    body.classList.add("no-scroll");
    status.hidden = false;
    input.focus();
    input.select();
    run();
  }
  function closeSearch() {
    if (!dialog || dialog.hidden) return;
    dialog.hidden = true;
    body.classList.remove("no-scroll");
    if (opener && opener.focus) opener.focus();
  }

  $$(".search-btn").forEach(function (b) { b.addEventListener("click", openSearch); });
  doc.addEventListener("keydown", function (e) {
    // By key position too, so that the shortcuts work in the Russian layout.
    if ((e.ctrlKey || e.metaKey) && !e.altKey && (e.key === "k" || e.key === "K" || e.code === "KeyK")) {
      e.preventDefault();
      openSearch();
    } else if ((e.key === "/" || e.code === "Slash") && !e.ctrlKey && !e.metaKey && !e.altKey && !typing(e.target) && !(zoom && !zoom.hidden)) {
      e.preventDefault();
      openSearch();
    } else if (e.key === "Escape" && body.classList.contains("nav-open")) {
      setNav(false, true);
    }
  });

  /* ---------------------------------------------------------------- найденное на странице */

  // A page opened from the search results marks the words that were asked for.
  (function () {
    var raw = load("sessionStorage", HIT_KEY);
    if (!raw) return;
    save("sessionStorage", HIT_KEY, null);
    var asked;
    try { asked = JSON.parse(raw); } catch (e) { return; }
    var here = location.pathname.replace(/\\/g, "/");
    if (!asked || !asked.u || here.slice(-asked.u.length) !== asked.u) return;
    var terms = words(asked.q).map(stem);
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
      $$("mark", span).forEach(function (m) { m.className = "hit"; if (!first) first = m; });
      while (span.firstChild) node.parentNode.insertBefore(span.firstChild, node);
      node.parentNode.removeChild(node);
    });
    if (first && !location.hash) first.scrollIntoView({ block: "center" });
  })();
})();
