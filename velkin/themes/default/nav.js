/* Навигация большого руководства. Страница несёт свой раздел и список
   разделов; всё дерево лежит один раз в общем файле документа
   (assets/nav-….js, window.__VELKIN_NAV), который страница подключает
   сама. Здесь заголовки разделов получают значки сразу, а страницы
   раздела — когда его открывают (текущего — сразу): двадцать тысяч ссылок
   ничего не стоят, пока на них не смотрят. Без общего файла страница
   остаётся со своими ссылками. */
(function () {
  "use strict";

  // Called by the site script with the page's way to the site root and the sidebar.
  window.VelkinNav = function (prefix, sidebar) {
    var doc = document;
    var shared = Array.prototype.slice.call(sidebar.querySelectorAll("details[data-nav]"));

    function fillSection(d, data, here) {
      var s = data.s[+d.getAttribute("data-nav")], ul = d.querySelector("ul");
      if (!s || !ul) return;
      d.removeAttribute("data-nav");
      var list = doc.createDocumentFragment();
      s.p.forEach(function (p) {
        var li = doc.createElement("li"), a = doc.createElement("a"), href = prefix + p[0];
        a.textContent = p[1];
        a.setAttribute("href", href);
        if (href === here) { a.className = "active"; a.setAttribute("aria-current", "page"); }
        li.appendChild(a);
        list.appendChild(li);
      });
      ul.textContent = "";
      ul.appendChild(list);
    }

    function fill() {
      var data = window.__VELKIN_NAV;
      if (!data || !data.s) return false;
      var mark = sidebar.querySelector(".nav a[aria-current='page']"), here = mark && mark.getAttribute("href");
      shared.forEach(function (d) {
        var s = data.s[+d.getAttribute("data-nav")], summary = d.querySelector("summary");
        if (!s) return;
        if (summary && !summary.querySelector("svg")) {
          summary.innerHTML = s.i + "<span></span>" + data.c;
          summary.querySelector("span").textContent = s.t;
        }
        if (d.open) fillSection(d, data, here);
        else d.addEventListener("toggle", function () { if (d.open && d.hasAttribute("data-nav")) fillSection(d, data, here); });
      });
      // The longer list moved the current page: it is kept in sight, as the
      // site script keeps it for a page that carries its whole tree.
      var current = sidebar.querySelector(".nav a.active");
      if (current) {
        var r = current.getBoundingClientRect(), box = sidebar.getBoundingClientRect();
        if (r.bottom > box.bottom || r.top < box.top)
          sidebar.scrollTop = Math.max(0, current.offsetTop - sidebar.clientHeight / 2 + current.offsetHeight / 2);
      }
      return true;
    }

    if (fill()) return;
    var script = doc.querySelector("script[data-velkin-nav]");
    if (script) script.addEventListener("load", fill);
  };
})();
