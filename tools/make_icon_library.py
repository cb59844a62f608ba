#!/usr/bin/env python3
"""Writes velkin/icons/library.json, the built-in icon library, from the
drawings below; with --sheet FILE it also writes an HTML contact sheet for
looking the set over in a browser.

Every icon is drawn for the 24x24 grid inside one group that sets the common
stroke (currentColor, width 2, round caps and joins, no fill), so the whole
set and the site's own interface icons share one weight. Keep shapes within
3..21 so that the stroke stays inside the view box. Edit here, run
`python3 tools/make_icon_library.py`, and commit both files.
"""
import argparse
import json
import math
import pathlib

STYLE = ('<g fill="none" stroke="currentColor" stroke-width="2" '
         'stroke-linecap="round" stroke-linejoin="round">')


def num(v):
    s = f"{v:.2f}".rstrip("0").rstrip(".")
    return "0" if s in ("-0", "") else s


def P(d):
    return f'<path d="{d}"/>'


def C(cx, cy, r):
    return f'<circle cx="{num(cx)}" cy="{num(cy)}" r="{num(r)}"/>'


def E(cx, cy, rx, ry):
    return f'<ellipse cx="{num(cx)}" cy="{num(cy)}" rx="{num(rx)}" ry="{num(ry)}"/>'


def R(x, y, w, h, rx=0):
    r = f' rx="{num(rx)}"' if rx else ""
    return f'<rect x="{num(x)}" y="{num(y)}" width="{num(w)}" height="{num(h)}"{r}/>'


def L(x1, y1, x2, y2):
    return f'<line x1="{num(x1)}" y1="{num(y1)}" x2="{num(x2)}" y2="{num(y2)}"/>'


def PL(*pts):
    return '<polyline points="' + " ".join(f"{num(x)} {num(y)}" for x, y in pts) + '"/>'


def PG(*pts):
    return '<polygon points="' + " ".join(f"{num(x)} {num(y)}" for x, y in pts) + '"/>'


def dot(x, y):
    # A zero-length stroke with round caps draws a dot of the stroke's width.
    return P(f"M{num(x)} {num(y)}h.01")


def polar(cx, cy, r, deg):
    a = math.radians(deg)
    return cx + r * math.cos(a), cy + r * math.sin(a)


def star(cx, cy, r_out, r_in, points=5):
    pts = []
    for k in range(points * 2):
        r = r_out if k % 2 == 0 else r_in
        pts.append(polar(cx, cy, r, -90 + k * 180 / points))
    return PG(*pts)


def gear(cx, cy, teeth, r_out, r_in, top, base):
    """Outline of a gear: flat tooth tops `top` degrees wide, flanks down to
    `base` degrees wide at the root circle, root arcs between the teeth."""
    step = 360 / teeth
    d = []
    for k in range(teeth):
        a = -90 + k * step
        p1 = polar(cx, cy, r_in, a - base / 2)
        p2 = polar(cx, cy, r_out, a - top / 2)
        p3 = polar(cx, cy, r_out, a + top / 2)
        p4 = polar(cx, cy, r_in, a + base / 2)
        nxt = polar(cx, cy, r_in, a + step - base / 2)
        d.append(("M" if k == 0 else "L") + f"{num(p1[0])} {num(p1[1])}")
        d.append(f"L{num(p2[0])} {num(p2[1])}")
        d.append(f"A{num(r_out)} {num(r_out)} 0 0 1 {num(p3[0])} {num(p3[1])}")
        d.append(f"L{num(p4[0])} {num(p4[1])}")
        d.append(f"A{num(r_in)} {num(r_in)} 0 0 1 {num(nxt[0])} {num(nxt[1])}")
    return P("".join(d) + "Z")


def rays(cx, cy, r1, r2, n, start=-90):
    out = []
    for k in range(n):
        x1, y1 = polar(cx, cy, r1, start + k * 360 / n)
        x2, y2 = polar(cx, cy, r2, start + k * 360 / n)
        out.append(f"M{num(x1)} {num(y1)}L{num(x2)} {num(y2)}")
    return P("".join(out))


SHIELD = "M12 3 5 5.8v5.4c0 4.4 2.9 8.2 7 9.8 4.1-1.6 7-5.4 7-9.8V5.8z"
DOC = "M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z"
TRAY = "M4 15v3a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-3"
ROUND = C(12, 12, 9)

# (key, title, drawing) in groups; the group order is the picker's order.
GROUPS = [
    ("Начало и разделы", [
        ("start", "Начало работы", [
            P("M12 2.8c2.9 2.1 4.2 5.3 4.2 8.7V17H7.8v-5.5c0-3.4 1.3-6.6 4.2-8.7z"),
            C(12, 10, 1.8),
            P("M7.8 12.5 5 15.3V20l2.8-3"),
            P("M16.2 12.5 19 15.3V20l-2.8-3"),
            P("M10.3 19.5c.4 1.1 1 1.9 1.7 2.5.7-.6 1.3-1.4 1.7-2.5"),
        ]),
        ("book", "Книга", [
            P("M3 5.5c3-1.2 6-.9 9 1.2 3-2.1 6-2.4 9-1.2v13c-3-1.2-6-.9-9 1.2-3-2.1-6-2.4-9-1.2z"),
            P("M12 6.7v13"),
        ]),
        ("guide", "Руководство", [
            P("M5 19V5a2 2 0 0 1 2-2h12v14H7a2 2 0 0 0-2 2 2 2 0 0 0 2 2h12"),
            P("M9 7h6M9 10.5h4"),
        ]),
        ("home", "Главная", [
            P("M3 10.5 12 3l9 7.5"),
            P("M5.5 8.5V20a1 1 0 0 0 1 1H10v-6h4v6h3.5a1 1 0 0 0 1-1V8.5"),
        ]),
        ("document", "Документ", [
            P(DOC), P("M14 3v5h5"), P("M9 13h6M9 17h4"),
        ]),
        ("documents", "Документы", [
            P("M15 3H9a2 2 0 0 0-2 2v11a2 2 0 0 0 2 2h9a2 2 0 0 0 2-2V8z"),
            P("M15 3v5h5"),
            P("M4 8v11a2 2 0 0 0 2 2h9"),
        ]),
        ("notes", "Заметки", [
            R(5, 4, 14, 17, 2), P("M9 2.5v3M15 2.5v3"), P("M9 11h6M9 15h4"),
        ]),
        ("checklist", "Порядок действий", [
            P("M3.5 6.5 5 8l2.5-2.5"), P("M11 7h9.5"),
            P("M3.5 12.5 5 14l2.5-2.5"), P("M11 13h9.5"),
            P("M3.5 18.5 5 20l2.5-2.5"), P("M11 19h9.5"),
        ]),
        ("bookmark", "Закладка", [
            P("M6 5a2 2 0 0 1 2-2h8a2 2 0 0 1 2 2v16l-6-4.2L6 21z"),
        ]),
        ("glossary", "Глоссарий", [
            P("M5 19V5a2 2 0 0 1 2-2h12v14H7a2 2 0 0 0-2 2 2 2 0 0 0 2 2h12"),
            P("M9.5 13l2.5-6.5 2.5 6.5M10.4 11h3.2"),
        ]),
        ("faq", "Вопросы и ответы", [
            P("M4 4h11a1 1 0 0 1 1 1v7a1 1 0 0 1-1 1H9l-4 3v-3H4a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1z"),
            P("M19 8h1a1 1 0 0 1 1 1v7a1 1 0 0 1-1 1h-1v3l-4-3h-4a1 1 0 0 1-1-1v-1"),
        ]),
        ("history", "История изменений", [
            P("M3.5 12a8.5 8.5 0 1 0 2.5-6"), P("M3.5 3.5V8H8"), P("M12 7.5V12l3 2"),
        ]),
        ("news", "Новости", [
            P("M6 4h13a1 1 0 0 1 1 1v13a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V8h2"),
            P("M6 4v14a2 2 0 0 1-2 2"),
            R(9, 7.5, 4, 4, 0.5), P("M15.5 8h1.5M15.5 11h1.5M9 15h8"),
        ]),
        ("tag", "Метка", [
            P("M3 4v7.2a1 1 0 0 0 .3.7l8.8 8.8a1.5 1.5 0 0 0 2.1 0l6.5-6.5a1.5 1.5 0 0 0 0-2.1L11.9 3.3a1 1 0 0 0-.7-.3H4a1 1 0 0 0-1 1z"),
            C(7.5, 7.5, 1.5),
        ]),
        ("flag", "Этап", [
            P("M5 21V4"), P("M5 4h13l-2.5 4.5L18 13H5"),
        ]),
        ("target", "Цель", [
            ROUND, C(12, 12, 5), dot(12, 12),
        ]),
        ("compass", "Обзор", [
            ROUND, P("M15.5 8.5l-2 5-5 2 2-5z"),
        ]),
        ("learning", "Обучение", [
            P("M2 9.5 12 5l10 4.5-10 4.5z"),
            P("M6 11.3V16c0 1.5 2.7 3 6 3s6-1.5 6-3v-4.7"),
            P("M22 9.5V15"),
        ]),
        ("video", "Видео", [
            R(2.5, 5, 19, 14, 2), P("M10 9v6l5-3z"),
        ]),
        ("lightbulb", "Совет", [
            P("M9 17.5v-1.7c0-1-.5-1.8-1.2-2.6A6 6 0 1 1 18 9c0 1.7-.7 3.1-1.8 4.2-.7.8-1.2 1.6-1.2 2.6v1.7z"),
            P("M10 21h4"),
        ]),
    ]),
    ("Установка и настройка", [
        ("settings", "Настройки", [
            gear(12, 12, 8, 9, 6.6, 14, 24), C(12, 12, 2.8),
        ]),
        ("sliders", "Параметры", [
            P("M4 6h8.8M17.2 6H20"), C(15, 6, 2.2),
            P("M4 12h2.8M11.2 12H20"), C(9, 12, 2.2),
            P("M4 18h9.8M18.2 18H20"), C(16, 18, 2.2),
        ]),
        ("install", "Установка", [
            R(2.5, 3.5, 19, 13, 2), P("M12 6.5v6M9 9.7l3 2.8 3-2.8"), P("M8 20.5h8M12 16.5v4"),
        ]),
        ("download", "Скачать", [
            P("M12 3.5v11"), P("M7.5 10 12 14.5l4.5-4.5"), P(TRAY),
        ]),
        ("upload", "Загрузить", [
            P("M12 14.5v-11"), P("M7.5 8 12 3.5 16.5 8"), P(TRAY),
        ]),
        ("update", "Обновление", [
            P("M4 12a8 8 0 0 1 13.7-5.6L20 8.7"), P("M20 3.7v5h-5"),
            P("M20 12a8 8 0 0 1-13.7 5.6L4 15.3"), P("M4 20.3v-5h5"),
        ]),
        ("package", "Пакет", [
            P("M12 2.8 20 7.2v9.6L12 21.2l-8-4.4V7.2z"),
            P("M4 7.2l8 4.4 8-4.4"), P("M12 11.6v9.6"), P("M8 5l8 4.4"),
        ]),
        ("plug", "Подключение", [
            P("M9 3v4.5M15 3v4.5"),
            P("M6.5 7.5h11V11a5.5 5.5 0 0 1-11 0z"),
            P("M12 16.5V21"),
        ]),
        ("tools", "Инструменты", [
            P("M14.5 3.4a5 5 0 0 0-4.1 6.9l-6.6 6.6a2.1 2.1 0 0 0 3 3l6.6-6.6a5 5 0 0 0 6.9-4.1l-3 3-3.1-.9-.9-3.1z"),
        ]),
        ("terminal", "Командная строка", [
            R(2.5, 4, 19, 16, 2), P("M6.5 9.5 9.5 12l-3 2.5"), P("M12 15h5"),
        ]),
        ("power", "Включение", [
            P("M12 3v8"), P("M6.6 6.6a7.7 7.7 0 1 0 10.8 0"),
        ]),
        ("toggle", "Переключатель", [
            R(2.5, 7, 19, 10, 5), C(16.5, 12, 2.5),
        ]),
        ("chip", "Оборудование", [
            R(6, 6, 12, 12, 1.5), R(9.5, 9.5, 5, 5, 0.5),
            P("M9.5 2.5V6M14.5 2.5V6M9.5 18v3.5M14.5 18v3.5"),
            P("M2.5 9.5H6M2.5 14.5H6M18 9.5h3.5M18 14.5h3.5"),
        ]),
        ("globe", "Язык и регион", [
            ROUND, P("M3 12h18"), P("M12 3c2.4 2.5 3.6 5.5 3.6 9s-1.2 6.5-3.6 9c-2.4-2.5-3.6-5.5-3.6-9S9.6 5.5 12 3z"),
        ]),
        ("theme", "Оформление", [
            C(12, 12, 4), rays(12, 12, 7.2, 9, 8),
        ]),
        ("moon", "Тёмная тема", [
            P("M20 14.5A8 8 0 0 1 9.5 4a8 8 0 1 0 10.5 10.5z"),
        ]),
    ]),
    ("Пользователи и безопасность", [
        ("user", "Пользователь", [
            C(12, 8, 4), P("M4.5 21a7.5 7.5 0 0 1 15 0"),
        ]),
        ("users", "Пользователи", [
            C(9, 8, 3.5), P("M2.5 20.5a6.5 6.5 0 0 1 13 0"),
            P("M15.5 4.7a3.5 3.5 0 0 1 0 6.6"), P("M18 14.3a6.5 6.5 0 0 1 3.5 6.2"),
        ]),
        ("user-add", "Новый пользователь", [
            C(9.5, 8, 4), P("M2.5 21a7 7 0 0 1 14 0"), P("M19 7.5v6M16 10.5h6"),
        ]),
        ("account", "Учётная запись", [
            R(2.5, 5, 19, 14, 2), C(8.5, 10.5, 2), P("M5.5 16a3 3 0 0 1 6 0"), P("M14 10h4.5M14 14h3"),
        ]),
        ("key", "Ключ доступа", [
            C(7.5, 16.5, 4), P("M10.3 13.7 19.5 4.5"), P("M15.5 8.5l2.5 2.5M18 6l2.5 2.5"),
        ]),
        ("lock", "Пароль", [
            R(4.5, 10.5, 15, 10.5, 2), P("M8 10.5V7a4 4 0 0 1 8 0v3.5"), P("M12 14.5v2.5"),
        ]),
        ("unlock", "Доступ открыт", [
            R(4.5, 10.5, 15, 10.5, 2), P("M8 10.5V7a4 4 0 0 1 7.8-1.2"), P("M12 14.5v2.5"),
        ]),
        ("security", "Безопасность", [
            P(SHIELD),
        ]),
        ("shield", "Щит", [
            P(SHIELD), P("M12 7v10"),
        ]),
        ("protection", "Защита данных", [
            P(SHIELD), P("M9 12l2.2 2.2 4-4.2"),
        ]),
        ("roles", "Роли и права", [
            C(10, 7.5, 3.5), P("M3.5 20a6.5 6.5 0 0 1 9.5-5.8"),
            P("M18 13l3 1.2v2.4c0 2-1.3 3.6-3 4.4-1.7-.8-3-2.4-3-4.4v-2.4z"),
        ]),
        ("view", "Просмотр", [
            P("M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z"), C(12, 12, 3),
        ]),
        ("hidden", "Скрыто", [
            P("M9.8 5.8A9.5 9.5 0 0 1 12 5.5c6 0 9.5 6.5 9.5 6.5a16 16 0 0 1-2.3 3.2"),
            P("M6.6 7.3C4 9 2.5 12 2.5 12S6 18.5 12 18.5c1.8 0 3.3-.5 4.6-1.3"),
            P("M3.5 3.5l17 17"),
        ]),
        ("login", "Вход", [
            P("M14 3.5h4a2 2 0 0 1 2 2v13a2 2 0 0 1-2 2h-4"), P("M3.5 12H14"), P("M10 8l4 4-4 4"),
        ]),
        ("logout", "Выход", [
            P("M10 3.5H6a2 2 0 0 0-2 2v13a2 2 0 0 0 2 2h4"), P("M9.5 12h11"), P("M16.5 8l4 4-4 4"),
        ]),
    ]),
    ("Сообщения и состояния", [
        ("warning", "Внимание", [
            P("M10.3 4.3 2.8 17.5A2 2 0 0 0 4.5 20.5h15a2 2 0 0 0 1.7-3L13.7 4.3a2 2 0 0 0-3.4 0z"),
            P("M12 9.5v4"), dot(12, 17),
        ]),
        ("info", "Информация", [
            ROUND, P("M12 11v5.5"), dot(12, 7.8),
        ]),
        ("help", "Справка", [
            ROUND, P("M9.4 9.3a2.7 2.7 0 1 1 3.7 2.5c-.7.3-1.1.9-1.1 1.6v.4"), dot(12, 17),
        ]),
        ("success", "Готово", [
            ROUND, P("M8 12.3l2.7 2.7L16 9.7"),
        ]),
        ("error", "Ошибка", [
            ROUND, P("M9 9l6 6M15 9l-6 6"),
        ]),
        ("forbidden", "Запрещено", [
            ROUND, P("M5.7 5.7l12.6 12.6"),
        ]),
        ("notifications", "Уведомления", [
            P("M18 16.5V11a6 6 0 0 0-12 0v5.5L4 18.5h16z"), P("M10 21.5h4"),
        ]),
        ("bell", "Колокольчик", [
            P("M18 16.5V11a6 6 0 0 0-12 0v5.5L4 18.5h16z"), P("M10 21.5h4"), P("M12 2.5v2"),
        ]),
        ("mail", "Почта", [
            R(2.5, 5, 19, 14, 2), P("M3.5 6.5 12 13l8.5-6.5"),
        ]),
        ("chat", "Обсуждение", [
            P("M4 4.5h16a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1h-8.5L7 20.5v-4H4a1 1 0 0 1-1-1v-10a1 1 0 0 1 1-1z"),
            P("M7.5 9h9M7.5 12.5h5.5"),
        ]),
        ("support", "Поддержка", [
            P("M4 15v-3a8 8 0 0 1 16 0v3"),
            P("M4 13.5h2.5a1 1 0 0 1 1 1V18a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1z"),
            P("M20 13.5h-2.5a1 1 0 0 0-1 1V18a1 1 0 0 0 1 1H19a1 1 0 0 0 1-1z"),
            P("M20 18.5c0 1.7-1.3 2.5-3 2.5h-3"),
        ]),
        ("clock", "Время", [
            ROUND, P("M12 7v5l3.2 2"),
        ]),
        ("calendar", "Календарь", [
            R(3, 5, 18, 16, 2), P("M3 10h18"), P("M8 3v4M16 3v4"), dot(8, 14), dot(12, 14), dot(16, 14), dot(8, 17.5), dot(12, 17.5),
        ]),
        ("star", "Избранное", [
            star(12, 12.4, 9.2, 4.2),
        ]),
        ("fast", "Быстро", [
            P("M13.5 2.5 5 13.5h6.5L10.5 21.5 19 10.5h-6.5z"),
        ]),
    ]),
    ("Данные и интеграции", [
        ("database", "База данных", [
            E(12, 5.5, 8, 2.5),
            P("M4 5.5v13c0 1.4 3.6 2.5 8 2.5s8-1.1 8-2.5v-13"),
            P("M4 12c0 1.4 3.6 2.5 8 2.5s8-1.1 8-2.5"),
        ]),
        ("server", "Сервер", [
            R(3, 3.5, 18, 7.5, 2), R(3, 13, 18, 7.5, 2),
            dot(7, 7.25), dot(7, 16.75), P("M11 7.25h6M11 16.75h6"),
        ]),
        ("cloud", "Облако", [
            P("M7 19a4.5 4.5 0 0 1-.7-8.95A6 6 0 0 1 17.8 9.5 4.75 4.75 0 0 1 17.25 19z"),
        ]),
        ("api", "API", [
            P("M8 4H7a2 2 0 0 0-2 2v3.5L3 12l2 2.5V18a2 2 0 0 0 2 2h1"),
            P("M16 4h1a2 2 0 0 1 2 2v3.5l2 2.5-2 2.5V18a2 2 0 0 1-2 2h-1"),
            dot(9, 12), dot(12, 12), dot(15, 12),
        ]),
        ("code", "Код", [
            P("M8 7l-5 5 5 5"), P("M16 7l5 5-5 5"), P("M13.5 4.5l-3 15"),
        ]),
        ("link", "Ссылка", [
            P("M10 14a4.2 4.2 0 0 0 6 0l3.2-3.2a4.2 4.2 0 0 0-6-6l-1.1 1.1"),
            P("M14 10a4.2 4.2 0 0 0-6 0l-3.2 3.2a4.2 4.2 0 0 0 6 6l1.1-1.1"),
        ]),
        ("exchange", "Обмен данными", [
            P("M4 8h15.5"), P("M16 4.5 19.5 8 16 11.5"), P("M20 16H4.5"), P("M8 12.5 4.5 16 8 19.5"),
        ]),
        ("share", "Поделиться", [
            C(17.5, 5.5, 2.5), C(6.5, 12, 2.5), C(17.5, 18.5, 2.5),
            P("M8.7 10.7l6.6-3.9M8.7 13.3l6.6 3.9"),
        ]),
        ("chart", "Отчёты", [
            P("M4 3.5V20h16.5"), P("M8.5 16v-4M12.5 16V7.5M16.5 16v-6"),
        ]),
        ("analytics", "Аналитика", [
            P("M4 3.5V20h16.5"), P("M7.5 14.5l3.5-4 3 2.5 5.5-6"),
        ]),
        ("activity", "Активность", [
            P("M2.5 12h4l2.5-7 5 14 2.5-7h5"),
        ]),
        ("pie-chart", "Доли", [
            P("M10.5 5A8 8 0 1 0 19 13.5h-8.5z"), P("M14 3a7.5 7.5 0 0 1 7 7h-7z"),
        ]),
        ("table", "Таблица", [
            R(3, 4, 18, 16, 2), P("M3 9.5h18M3 14.8h18M9.5 9.5V20"),
        ]),
        ("filter", "Фильтр", [
            P("M3.5 4.5h17L14 12.3V19l-4 2v-8.7z"),
        ]),
        ("search", "Поиск", [
            C(10.5, 10.5, 6.5), P("M20 20l-4.9-4.9"),
        ]),
        ("folder", "Папка", [
            P("M3 6.5a2 2 0 0 1 2-2h4l2 2.5h8a2 2 0 0 1 2 2v8.5a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"),
        ]),
        ("archive", "Архив", [
            R(2.5, 4, 19, 4.5, 1), P("M4.5 8.5V19a1 1 0 0 0 1 1h13a1 1 0 0 0 1-1V8.5"), P("M10 12.5h4"),
        ]),
        ("layers", "Модули", [
            P("M12 3 2.5 8 12 13l9.5-5z"), P("M2.5 12.5 12 17.5l9.5-5"), P("M2.5 16.5 12 21.5l9.5-5"),
        ]),
    ]),
    ("Интерфейс и устройства", [
        ("monitor", "Компьютер", [
            R(2.5, 4, 19, 13, 2), P("M8 21h8M12 17v4"),
        ]),
        ("mobile", "Мобильное приложение", [
            R(6, 2.5, 12, 19, 2), P("M11 18h2"),
        ]),
        ("window", "Окно программы", [
            R(2.5, 4, 19, 16, 2), P("M2.5 9h19"), dot(6, 6.5), dot(9, 6.5),
        ]),
        ("dashboard", "Панель", [
            R(3.5, 3.5, 7, 7, 1.5), R(13.5, 3.5, 7, 7, 1.5), R(3.5, 13.5, 7, 7, 1.5), R(13.5, 13.5, 7, 7, 1.5),
        ]),
        ("menu", "Меню", [
            P("M4 6h16M4 12h16M4 18h16"),
        ]),
        ("edit", "Редактирование", [
            P("M15.5 4.5a2.1 2.1 0 0 1 3 3L8 18l-4 1 1-4z"), P("M13.5 6.5l3 3"),
        ]),
        ("delete", "Удаление", [
            P("M4 6.5h16"), P("M9 6.5v-2a1 1 0 0 1 1-1h4a1 1 0 0 1 1 1v2"),
            P("M6 6.5l.9 13a1.5 1.5 0 0 0 1.5 1.5h7.2a1.5 1.5 0 0 0 1.5-1.5l.9-13"),
            P("M10 11v5.5M14 11v5.5"),
        ]),
        ("copy", "Копирование", [
            R(8.5, 8.5, 12.5, 12.5, 2), P("M15.5 8.5V5a2 2 0 0 0-2-2H5a2 2 0 0 0-2 2v8.5a2 2 0 0 0 2 2h3.5"),
        ]),
        ("print", "Печать", [
            P("M7 8.5V3.5h10v5"),
            P("M7 17.5H5a2 2 0 0 1-2-2v-5a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2v5a2 2 0 0 1-2 2h-2"),
            R(7, 14, 10, 6.5, 1),
        ]),
        ("external", "Внешняя ссылка", [
            P("M14 3.5h6.5V10"), P("M20.5 3.5l-9 9"), P("M18 14v5a1.5 1.5 0 0 1-1.5 1.5h-11A1.5 1.5 0 0 1 4 19V8a1.5 1.5 0 0 1 1.5-1.5H10"),
        ]),
        ("keyboard", "Клавиатура", [
            R(2, 6, 20, 12, 2), dot(6, 10), dot(10, 10), dot(14, 10), dot(18, 10), P("M7.5 14h9"),
        ]),
        ("click", "Действие", [
            P("M5 4l5.6 15.5 2.3-6.6 6.6-2.3z"), P("M13.5 13.5l5.5 5.5"),
        ]),
        ("screenshot", "Снимок экрана", [
            P("M4 7h3l2-3h6l2 3h3a1 1 0 0 1 1 1v11a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V8a1 1 0 0 1 1-1z"),
            C(12, 13, 3.5),
        ]),
        ("image", "Изображение", [
            R(3, 3.5, 18, 17, 2), C(8.5, 9, 1.8), P("M21 15.5l-5-5-11 10"),
        ]),
    ]),
    ("Работа и торговля", [
        ("organization", "Организация", [
            P("M4 21V4.5a1 1 0 0 1 1-1h9a1 1 0 0 1 1 1V21"), P("M15 9h4a1 1 0 0 1 1 1v11"),
            P("M2.5 21h19"), P("M8 7.5h3M8 11.5h3M8 15.5h3"),
        ]),
        ("work", "Работа", [
            R(3, 7, 18, 13, 2), P("M8.5 7V5a1 1 0 0 1 1-1h5a1 1 0 0 1 1 1v2"), P("M3 13h18"),
        ]),
        ("cart", "Покупки", [
            P("M2.5 3.5h2.8l2.3 11.3a1.5 1.5 0 0 0 1.5 1.2h8.6a1.5 1.5 0 0 0 1.5-1.1L20.8 7H6"),
            C(9, 20, 1.3), C(17, 20, 1.3),
        ]),
        ("payment", "Оплата", [
            R(2.5, 5, 19, 14, 2), P("M2.5 10h19"), P("M6.5 15h4"),
        ]),
        ("money", "Финансы", [
            R(2.5, 6, 19, 12, 2), C(12, 12, 2.8), dot(6.3, 12), dot(17.7, 12),
        ]),
        ("delivery", "Доставка", [
            P("M14 17.5V5H3.5a1 1 0 0 0-1 1v10.5a1 1 0 0 0 1 1H5"), P("M9 17.5h6"),
            P("M14 9h4l3 3.5v4a1 1 0 0 1-1 1h-1"), C(7, 17.5, 2), C(17, 17.5, 2),
        ]),
        ("location", "Адрес", [
            P("M12 21s-7-6-7-11.5a7 7 0 0 1 14 0C19 15 12 21 12 21z"), C(12, 9.5, 2.5),
        ]),
        ("contract", "Договор", [
            P(DOC), P("M14 3v5h5"), P("M8.5 17.5c1-2 1.8-2.7 2.4-2 .5.6-.1 2.2.6 2.3.7 0 1.2-1.2 2-1.2.6 0 .8.8 2 .9"),
            P("M9 9.5h3"),
        ]),
    ]),
]


def library():
    icons = {}
    for group, entries in GROUPS:
        for key, title, parts in entries:
            assert key not in icons, key
            icons[key] = {"title": title, "group": group, "body": STYLE + "".join(parts) + "</g>"}
    return {"icons": icons}


def sheet(lib):
    cells = []
    for key, e in lib["icons"].items():
        svg = f'<svg viewBox="0 0 24 24">{e["body"]}</svg>'
        cells.append(f'<figure><div class="big">{svg}</div><div class="small">{svg}{svg.replace("<svg", "<svg class=t")}</div>'
                     f'<figcaption>{key}<br>{e["title"]}</figcaption></figure>')
    return ("<!doctype html><meta charset=utf-8><style>"
            "body{font:11px sans-serif;margin:8px;display:grid;grid-template-columns:repeat(10,1fr);gap:6px;width:1000px}"
            "figure{margin:0;text-align:center;color:#222;border:1px solid #eee;padding:4px}"
            ".big svg{width:48px;height:48px;background:linear-gradient(#eee 1px,transparent 1px) 0 0/2px 2px}"
            ".small svg{width:20px;height:20px;margin:2px}.small .t{width:24px;height:24px;color:#2457c5}"
            "</style>" + "".join(cells))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=str(pathlib.Path(__file__).resolve().parent.parent / "velkin/icons/library.json"))
    ap.add_argument("--sheet", help="also write an HTML contact sheet here")
    args = ap.parse_args()
    lib = library()
    pathlib.Path(args.out).write_text(json.dumps(lib, ensure_ascii=False, indent=2) + "\n", encoding="utf-8")
    if args.sheet:
        pathlib.Path(args.sheet).write_text(sheet(lib), encoding="utf-8")
    print(f"{len(lib['icons'])} icons -> {args.out}")


if __name__ == "__main__":
    main()
