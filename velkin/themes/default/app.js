/* Сценарий сайта документации: схема оформления, навигация на телефоне,
   оглавление страницы, ссылки на заголовки, код (копирование, подсветка),
   таблицы, просмотр снимков, кнопка «наверх», подсказка по клавишам. Поиск
   (search.js) и его указатель (search-index.js) загружаются только когда
   читатель открывает поиск, подсветка кода (highlight.js) — только на
   страницах с кодом. Работает и при открытии сайта с диска (file://):
   скрипты добавляются элементами script, никаких запросов к другим адресам. */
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
    prev: '<svg class="i" ' + SVG + '><path d="m15 6-6 6 6 6" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/></svg>',
    next: '<svg class="i" ' + SVG + '><path d="m9 6 6 6-6 6" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/></svg>',
    up: '<svg class="i" ' + SVG + '><path d="m6 14 6-6 6 6" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/></svg>',
    link: '<svg class="i" ' + SVG + '><path d="M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round"/></svg>',
    zoomIn: '<svg class="i" ' + SVG + '><circle cx="11" cy="11" r="7" fill="none" stroke="currentColor" stroke-width="2"/><path d="m20 20-4-4M8 11h6M11 8v6" stroke="currentColor" stroke-width="2" stroke-linecap="round"/></svg>'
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

  // The toggle walks light → dark → as the system says; the last one is kept
  // as no stored choice at all, so the page follows the system from then on.
  var SCHEMES = ["light", "dark", "system"];
  var SCHEME_NAMES = { light: "светлая", dark: "тёмная", system: "как в системе" };
  var schemeBtn = $(".theme-btn");
  function chosenScheme() {
    var c = load("localStorage", SCHEME_KEY);
    return c === "light" || c === "dark" ? c : "system";
  }
  function applyScheme() {
    var c = chosenScheme();
    root.setAttribute("data-theme", c === "system" ? (SYSTEM_DARK.matches ? "dark" : "light") : c);
    if (!schemeBtn) return;
    var next = SCHEMES[(SCHEMES.indexOf(c) + 1) % SCHEMES.length];
    schemeBtn.removeAttribute("aria-pressed");
    schemeBtn.setAttribute("data-scheme", c);
    schemeBtn.setAttribute("aria-label", "Тема: " + SCHEME_NAMES[c] + ". Переключить на: " + SCHEME_NAMES[next]);
    schemeBtn.title = "Тема: " + SCHEME_NAMES[c];
  }
  if (schemeBtn) {
    schemeBtn.addEventListener("click", function () {
      var next = SCHEMES[(SCHEMES.indexOf(chosenScheme()) + 1) % SCHEMES.length];
      save("localStorage", SCHEME_KEY, next === "system" ? null : next);
      applyScheme();
      say("Тема: " + SCHEME_NAMES[next]);
    });
  }
  onChange(SYSTEM_DARK, applyScheme);
  // Another tab switched the scheme: follow it.
  window.addEventListener("storage", function (e) { if (e.key === SCHEME_KEY) applyScheme(); });

  // One polite live region for short confirmations (copied, scheme switched).
  var toast = make("div", "toast");
  toast.setAttribute("role", "status");
  body.appendChild(toast);
  var toastTimer = 0;
  function say(text) {
    toast.textContent = text;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { toast.textContent = ""; }, 2200);
  }
  applyScheme();

  /* ---------------------------------------------------------------- фокус внутри окна */

  function focusables(el) {
    return $$("a[href], button:not([disabled]), input, summary, [tabindex='0']", el).filter(function (x) {
      return !x.hidden && x.getClientRects().length > 0 && !x.closest("[hidden]") &&
        !(x.tagName !== "SUMMARY" && x.closest("details:not([open])") && !x.closest("details:not([open]) > summary"));
    });
  }
  // Tab and Shift+Tab walk the dialog's controls in a ring; focus is moved by
  // hand, since the controls (a drawer and its button) need not be neighbours.
  function trapTab(e, el, extra) {
    var f = (extra || []).concat(focusables(el));
    if (!f.length) return;
    var i = f.indexOf(doc.activeElement);
    e.preventDefault();
    f[i < 0 ? 0 : (i + (e.shiftKey ? -1 : 1) + f.length) % f.length].focus();
  }

  /* ---------------------------------------------------------------- навигация */

  var sidebar = $("#sidebar"), menuBtn = $(".menu-btn");
  function navOpen() { return body.classList.contains("nav-open"); }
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
    menuBtn.addEventListener("click", function () { setNav(!navOpen()); });
    doc.addEventListener("click", function (e) {
      if (navOpen() && !sidebar.contains(e.target) && !menuBtn.contains(e.target)) setNav(false);
    });
    // While the drawer is open the keyboard stays in it and its button.
    doc.addEventListener("keydown", function (e) {
      if (!navOpen() || WIDE_NAV.matches) return;
      if (e.key === "Escape") { e.preventDefault(); setNav(false, true); }
      else if (e.key === "Tab") trapTab(e, sidebar, [menuBtn]);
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

  // Large manuals: nav.js brings the other sections.
  if (sidebar && $("details[data-nav]", sidebar)) loadScript("nav.js").then(function () { VelkinNav(prefix, sidebar); }, function () {});

  /* ---------------------------------------------------------------- оглавление страницы */

  var toc = $(".toc"), tocCol = $(".toc-col"), grid = $(".page-grid"), lead = $(".doc .lead");
  var tocLinks = toc ? $$("a[href^='#']", toc) : [];
  var tocHeads = tocLinks.map(function (a) {
    var id = a.getAttribute("href").slice(1);
    try { id = decodeURIComponent(id); } catch (e) { /* keep as written */ }
    return doc.getElementById(id);
  });
  var pinned = null;

  // Beside the text on a wide screen; on a narrower one under the page's
  // title and lead, where a reader looks for it, not above the title.
  function placeToc() {
    if (!tocCol || !grid || !lead) return;
    if (WIDE_TOC.matches) { if (tocCol.parentNode !== grid) grid.insertBefore(tocCol, $(".doc", grid)); }
    else if (tocCol.previousElementSibling !== lead) lead.parentNode.insertBefore(tocCol, lead.nextSibling);
  }

  if (toc) {
    placeToc();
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
    onChange(WIDE_TOC, function () { placeToc(); syncToc(); });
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
  // bar. The last headings of a short page never get there: once the page
  // cannot scroll further, the one nearest the middle of what is left on
  // screen below the line is taken, so every heading can be marked.
  function headingInView() {
    var line = (parseFloat(getComputedStyle(root).scrollPaddingTop) || 80) + 8;
    var found = -1;
    for (var i = 0; i < tocHeads.length; i++) {
      var h = tocHeads[i];
      if (h && h.getBoundingClientRect().top <= line) found = i;
    }
    var atBottom = window.innerHeight + window.scrollY >= root.scrollHeight - 4;
    if (atBottom && root.scrollHeight > window.innerHeight + 4) {
      for (var j = tocHeads.length - 1; j > found; j--) {
        var t = tocHeads[j] && tocHeads[j].getBoundingClientRect().top;
        if (t != null && t < window.innerHeight * 0.5) return j;
      }
    }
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
    ["wheel", "touchstart"].forEach(function (t) {
      window.addEventListener(t, function () { pinned = null; }, { passive: true });
    });
    var hashIndex = tocHeads.findIndex(function (h) { return h && "#" + h.id === location.hash; });
    if (hashIndex >= 0) pinned = hashIndex;
    onScroll();
  }

  /* ---------------------------------------------------------------- ссылки на заголовки */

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

  // Every heading has its address as a link and a button that copies it,
  // both reachable from the keyboard and named for a screen reader.
  $$(".doc h2[id], .doc h3[id], .doc h4[id]").forEach(function (h) {
    var name = h.textContent.trim();
    var a = make("a", "h-anchor", "#");
    a.href = "#" + h.id;
    a.setAttribute("aria-label", "Ссылка на раздел «" + name + "»");
    var b = button("h-copy", ICONS.link, "Копировать ссылку на раздел «" + name + "»");
    b.addEventListener("click", function () {
      var address = location.href.replace(/#.*$/, "") + "#" + h.id;
      copyText(address).then(function () { b.classList.add("done"); say("Ссылка скопирована"); },
        function () { say("Не удалось скопировать ссылку"); });
      setTimeout(function () { b.classList.remove("done"); }, 1800);
    });
    h.appendChild(a);
    h.appendChild(b);
  });

  // The page's Markdown travels inside the page: copying needs no request.
  $$(".md-copy").forEach(function (b) {
    var src = doc.getElementById("page-markdown"), label = b.textContent;
    if (!src) return;
    b.hidden = false;
    b.addEventListener("click", function () {
      copyText(src.content.textContent).then(function () { b.textContent = "Скопировано"; },
        function () { b.textContent = "Не удалось"; });
      setTimeout(function () { b.textContent = label; }, 1800);
    });
  });

  /* ---------------------------------------------------------------- код */

  function loadScript(name) {
    return new Promise(function (ok, fail) {
      var s = make("script");
      s.src = prefix + "assets/" + name;
      s.onload = ok;
      s.onerror = function () { fail(new Error(name)); };
      body.appendChild(s);
    });
  }

  var codes = [];
  $$(".doc pre").forEach(function (pre) {
    var wrap = make("div", "code-wrap");
    pre.parentNode.insertBefore(wrap, pre);
    wrap.appendChild(pre);
    var code = $("code", pre) || pre;
    var lang = /(?:^|\s)language-(\S+)/.exec(code.className || "");
    if (lang) {
      wrap.setAttribute("data-lang", lang[1]);
      wrap.appendChild(make("span", "code-lang", lang[1]));
      codes.push({ el: code, lang: lang[1].toLowerCase() });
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
  // Highlighting comes only to pages with code in a named language; a
  // language the bundle does not know stays plain.
  if (codes.length) {
    loadScript("highlight.js").then(function () {
      var hl = window.hljs;
      if (!hl) return;
      codes.forEach(function (c) {
        if (!hl.getLanguage(c.lang)) return;
        c.el.innerHTML = hl.highlight(c.el.textContent, { language: c.lang, ignoreIllegals: true }).value;
        c.el.classList.add("hljs");
      });
    }, function () { /* the code stays readable without colours */ });
  }

  /* ---------------------------------------------------------------- таблицы и код */

  // A table or a code block wider than its frame scrolls sideways; the frame
  // then takes focus, so that the arrow keys scroll it, and says what it is.
  var scrollers = $$(".doc .table-wrap").map(function (w, i) {
    var head = $("th", w);
    return { el: w, name: "Таблица " + (i + 1) + (head ? ": " + head.textContent.trim() : "") };
  }).concat($$(".doc pre").map(function (pre, i) {
    var lang = pre.parentNode.getAttribute("data-lang");
    return { el: pre, name: "Код " + (i + 1) + (lang ? " (" + lang + ")" : "") };
  }));
  function syncScrollers() {
    scrollers.forEach(function (x) {
      var w = x.el, scrolls = w.scrollWidth > w.clientWidth + 1;
      if (scrolls && !w.hasAttribute("tabindex")) {
        w.tabIndex = 0;
        w.setAttribute("role", "region");
        w.setAttribute("aria-label", x.name + ", прокручивается по горизонтали");
      } else if (!scrolls && w.hasAttribute("tabindex")) {
        w.removeAttribute("tabindex");
        w.removeAttribute("role");
        w.removeAttribute("aria-label");
      }
    });
  }
  if (scrollers.length) {
    syncScrollers();
    var resizeTimer = 0;
    window.addEventListener("resize", function () { clearTimeout(resizeTimer); resizeTimer = setTimeout(syncScrollers, 150); });
  }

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

  // A screenshot wider than the screen is shown whole first; the reader can
  // switch to its own size and move around it (drag, wheel, touch, arrows).
  function setFull(on) {
    zoom.classList.toggle("is-full", on);
    var b = $(".zoom-scale", zoom);
    b.setAttribute("aria-pressed", on ? "true" : "false");
    b.setAttribute("aria-label", on ? "Вписать в экран" : "Показать в натуральную величину");
  }
  function showShot(i) {
    zoomAt = (i + shots.length) % shots.length;
    var link = shots[zoomAt], img = $("img", link), fig = link.closest("figure");
    var cap = (img && img.getAttribute("alt")) || (fig && $("figcaption", fig) ? $("figcaption", fig).textContent : "");
    var big = $(".zoom-stage img", zoom);
    big.src = link.getAttribute("href");
    big.alt = cap;
    $("figcaption", zoom).textContent = cap;
    setFull(false);
  }
  function openZoom(i) {
    if (!zoom) {
      zoom = make("figure", "zoom");
      zoom.setAttribute("role", "dialog");
      zoom.setAttribute("aria-modal", "true");
      zoom.setAttribute("aria-label", "Просмотр изображения");
      var stage = make("div", "zoom-stage");
      stage.appendChild(make("img"));
      zoom.appendChild(stage);
      zoom.appendChild(make("figcaption"));
      var close = button("icon-btn zoom-close", ICONS.close, "Закрыть");
      var scale = button("icon-btn zoom-scale", ICONS.zoomIn, "Показать в натуральную величину");
      zoom.appendChild(close);
      zoom.appendChild(scale);
      close.addEventListener("click", function (e) { e.stopPropagation(); closeZoom(); });
      scale.addEventListener("click", function (e) { e.stopPropagation(); setFull(!zoom.classList.contains("is-full")); });
      if (shots.length > 1) {
        var prev = button("icon-btn zoom-prev", ICONS.prev, "Предыдущее изображение");
        var next = button("icon-btn zoom-next", ICONS.next, "Следующее изображение");
        prev.addEventListener("click", function (e) { e.stopPropagation(); showShot(zoomAt - 1); });
        next.addEventListener("click", function (e) { e.stopPropagation(); showShot(zoomAt + 1); });
        zoom.appendChild(prev);
        zoom.appendChild(next);
      }
      var drag = null, moved = false;
      stage.addEventListener("pointerdown", function (e) {
        if (!zoom.classList.contains("is-full") || e.pointerType === "touch") return;
        drag = { x: e.clientX, y: e.clientY, l: stage.scrollLeft, t: stage.scrollTop };
        moved = false;
      });
      window.addEventListener("pointermove", function (e) {
        if (!drag) return;
        if (Math.abs(e.clientX - drag.x) + Math.abs(e.clientY - drag.y) > 4) moved = true;
        stage.scrollLeft = drag.l - (e.clientX - drag.x);
        stage.scrollTop = drag.t - (e.clientY - drag.y);
      });
      window.addEventListener("pointerup", function () { drag = null; });
      stage.addEventListener("click", function (e) {
        e.stopPropagation();
        if (moved) { moved = false; return; }
        if (e.target.tagName === "IMG") setFull(!zoom.classList.contains("is-full"));
        else closeZoom();
      });
      zoom.addEventListener("click", closeZoom);
      zoom.addEventListener("keydown", function (e) {
        var full = zoom.classList.contains("is-full");
        if (e.key === "Escape") { e.preventDefault(); closeZoom(); }
        else if (full && /^Arrow/.test(e.key)) {
          e.preventDefault();
          stage.scrollLeft += e.key === "ArrowLeft" ? -80 : e.key === "ArrowRight" ? 80 : 0;
          stage.scrollTop += e.key === "ArrowUp" ? -80 : e.key === "ArrowDown" ? 80 : 0;
        }
        else if (e.key === "ArrowLeft" && shots.length > 1) showShot(zoomAt - 1);
        else if (e.key === "ArrowRight" && shots.length > 1) showShot(zoomAt + 1);
        else if (e.key === "+" || e.key === "=") setFull(true);
        else if (e.key === "-") setFull(false);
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
    $(".zoom-stage img", zoom).removeAttribute("src");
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

  /* ---------------------------------------------------------------- наверх */

  // Only a page several screens long gets the control, once the reader is
  // two screens down.
  var toTop = null;
  function syncTop() {
    var long = root.scrollHeight > window.innerHeight * 3;
    if (long && !toTop) {
      toTop = button("to-top", ICONS.up, "Наверх");
      toTop.title = "Наверх";
      toTop.hidden = true;
      toTop.addEventListener("click", function () {
        window.scrollTo({ top: 0, behavior: matchMedia("(prefers-reduced-motion: reduce)").matches ? "auto" : "smooth" });
        var skip = $(".skip");
        if (skip) skip.focus({ preventScroll: true });
      });
      body.appendChild(toTop);
    }
    if (toTop) toTop.hidden = !long || window.scrollY < window.innerHeight * 2;
  }
  window.addEventListener("scroll", function () { if (toTop || root.scrollHeight > window.innerHeight * 3) syncTop(); }, { passive: true });
  window.addEventListener("resize", syncTop);
  syncTop();

  /* ---------------------------------------------------------------- клавиши */

  var keys = null, keysFrom = null;
  function openKeys() {
    if (!keys) {
      keys = make("div", "keys-dialog");
      keys.innerHTML = '<div class="keys-panel" role="dialog" aria-modal="true" aria-labelledby="keys-title">' +
        '<h2 id="keys-title">Клавиши</h2><dl>' +
        "<dt><kbd>/</kbd> или <kbd>Ctrl</kbd> <kbd>K</kbd></dt><dd>Поиск по документации</dd>" +
        "<dt><kbd>↑</kbd> <kbd>↓</kbd> <kbd>Enter</kbd></dt><dd>Выбрать и открыть найденное</dd>" +
        "<dt><kbd>Esc</kbd></dt><dd>Закрыть поиск, меню или окно</dd>" +
        "<dt><kbd>←</kbd> <kbd>→</kbd></dt><dd>Соседний снимок в просмотре</dd>" +
        "<dt><kbd>+</kbd> <kbd>−</kbd></dt><dd>Снимок в натуральную величину и обратно</dd>" +
        "<dt><kbd>?</kbd></dt><dd>Эта подсказка</dd></dl></div>";
      var close = button("icon-btn", ICONS.close, "Закрыть");
      $(".keys-panel", keys).appendChild(close);
      close.addEventListener("click", closeKeys);
      keys.addEventListener("mousedown", function (e) { if (e.target === keys) closeKeys(); });
      keys.addEventListener("keydown", function (e) {
        if (e.key === "Escape") { e.preventDefault(); closeKeys(); }
        else if (e.key === "Tab") trapTab(e, keys);
      });
      body.appendChild(keys);
    }
    keysFrom = doc.activeElement;
    keys.hidden = false;
    $("button", keys).focus();
  }
  function closeKeys() {
    if (!keys || keys.hidden) return;
    keys.hidden = true;
    if (keysFrom && keysFrom.focus) keysFrom.focus();
  }

  /* ---------------------------------------------------------------- поиск */

  // The search script and the site's index come the first time search is
  // opened; the rest of this script never waits for them.
  var searchReady = null;
  function searchModule() {
    if (!searchReady) {
      searchReady = Promise.all([loadScript("search.js"), Array.isArray(window.__HELP_INDEX) ? null : loadScript("search-index.js")])
        .then(function () { return window.VelkinSearch; });
      searchReady.catch(function () { searchReady = null; });
    }
    return searchReady;
  }
  var SITE = { prefix: prefix, trapTab: trapTab, closeNav: function () { setNav(false); }, load: load, save: save, escapeHtml: escapeHtml };
  function openSearch() {
    var opener = doc.activeElement;
    searchModule().then(function (m) { m.open(SITE, opener); }, function () {
      say("Поиск недоступен: не загружен указатель сайта");
    });
  }

  $$(".search-btn").forEach(function (b) { b.addEventListener("click", openSearch); });
  // Bound here rather than in an attribute: a site served with the policy
  // script-src 'self' runs no handler written into the page.
  $$(".print-now").forEach(function (b) { b.addEventListener("click", function () { window.print(); }); });
  doc.addEventListener("keydown", function (e) {
    // By key position too, so that the shortcuts work in the Russian layout.
    if ((e.ctrlKey || e.metaKey) && !e.altKey && (e.key === "k" || e.key === "K" || e.code === "KeyK")) {
      e.preventDefault();
      openSearch();
      return;
    }
    if (e.ctrlKey || e.metaKey || e.altKey || typing(e.target) || (zoom && !zoom.hidden) || (keys && !keys.hidden)) return;
    if (e.key === "?" || (e.code === "Slash" && e.shiftKey)) {
      e.preventDefault();
      openKeys();
    } else if (e.key === "/" || e.code === "Slash") {
      e.preventDefault();
      openSearch();
    }
  });

  // A page opened from the search results marks the words that were asked for.
  if (load("sessionStorage", HIT_KEY)) {
    loadScript("search.js").then(function () { window.VelkinSearch.markHits(SITE); }, function () { /* no marks */ });
  }
})();
