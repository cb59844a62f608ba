/* Схема оформления до первой отрисовки: выбор читателя или системы. Файлом,
   а не текстом в странице, чтобы сайт работал и при Content-Security-Policy
   script-src 'self'. */
(function (d) {
  var t;
  try { t = localStorage.getItem("velkin-theme"); } catch (e) { /* storage closed */ }
  if (t !== "light" && t !== "dark") t = matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light";
  d.setAttribute("data-theme", t);
})(document.documentElement);
