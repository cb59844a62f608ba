// The keyboard shortcuts of the editor in one list (F1, or "?" outside the
// text), so that a writer can find Alt+1 or F2 without reading a manual.
import { h } from "../../ui/dom";
import { dialog } from "../../ui/dialog";

const GROUPS: [string, [string, string][]][] = [
  ["Везде", [
    ["F1 или ?", "Этот список"],
    ["Ctrl+K или /", "Поиск по документу"],
    ["Ctrl+Shift+F", "Найти и заменить во всём документе"],
    ["Ctrl+S", "Сохранить сейчас"],
    ["Alt+1", "Перейти к дереву страниц"],
  ]],
  ["Дерево страниц", [
    ["↑ ↓", "Соседняя страница"],
    ["Enter", "Открыть страницу"],
    ["F2", "Переименовать"],
    ["Delete", "Удалить"],
    ["Alt+↑ Alt+↓", "Переместить страницу или раздел"],
  ]],
  ["Текст страницы", [
    ["/", "Вставить блок: таблицу, код, рисунок, выноску"],
    ["Ctrl+B, Ctrl+I, Ctrl+E", "Жирный, курсив, код в строке"],
    ["Ctrl+K", "Ссылка на выделенный текст"],
    ["Ctrl+F, Ctrl+H", "Найти на странице, найти и заменить"],
    ["Enter, Shift+Enter", "В поиске на странице: следующее, предыдущее"],
    ["Ctrl+Alt+0, 2, 3", "Абзац, заголовок, подзаголовок"],
    ["Ctrl+Shift+8, Ctrl+Shift+7", "Маркированный, нумерованный список"],
    ["- , * , 1. в начале строки", "Начать список"],
    ["Tab, Shift+Tab", "Вложить пункт списка, вернуть на уровень выше"],
    ["Enter в пустом пункте", "Закончить список"],
    ["Alt+↑ Alt+↓", "Переместить блок"],
    ["Ctrl+Z, Ctrl+Shift+Z", "Отменить, повторить"],
  ]],
  ["Код и таблицы", [
    ["``` и Enter", "Блок кода; в пункте списка — команда этого шага"],
    ["Enter на пустой последней строке кода в пункте", "Следующий шаг"],
    ["Ctrl+Enter", "Выйти из кода или таблицы"],
    ["Tab, Shift+Tab", "Следующая, предыдущая ячейка"],
    ["↓ в последней строке, Escape", "Выйти из таблицы"],
  ]],
];

export function open(): void {
  if (document.querySelector("dialog.keys-list[open]")) return;
  const d = dialog("Клавиши", { wide: true });
  d.el.classList.add("keys-list");
  // The list is longer than a small window: it scrolls from the keyboard too.
  d.body.tabIndex = 0;
  for (const [title, keys] of GROUPS) {
    d.body.append(
      h("h3", {}, title),
      h("dl", { class: "keys" }, ...keys.flatMap(([k, what]) => [h("dt", {}, h("kbd", {}, k)), h("dd", {}, what)])),
    );
  }
}
