#!/usr/bin/env python3
"""The desktop window under Xvfb, driven as a person would: the real program
in its own window on a test display, looked at through screenshots and the X
window list, closed as a window manager closes windows. Each check starts
its own display, port and home folder, so checks run side by side.

  desktop_test.py window  --velkin BIN --artifacts DIR
  desktop_test.py dialog  --velkin BIN --artifacts DIR
  desktop_test.py second  --velkin BIN --artifacts DIR
  desktop_test.py links   --velkin BIN --artifacts DIR
  desktop_test.py package --tree BUILD --version X.Y.Z --artifacts DIR
"""
import argparse
import ctypes
import json
import os
import pathlib
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import screen  # noqa: E402

APP_NAME = "Velkin"
DIALOG_TITLE = "Выберите папку"
# A loaded machine runs a sanitizer build and a browser engine slowly; these
# bound waits, they do not measure anything.
START_WAIT = 90
DRAW_WAIT = 60


class Failed(Exception):
    pass


FAILURE_SHOT = None  # (display, path): where check() keeps the screen as it failed


def check(cond, what):
    if not cond:
        if FAILURE_SHOT:
            try:
                FAILURE_SHOT[0].shot().save_png(FAILURE_SHOT[1])
            except Exception:  # noqa: BLE001 - the failure itself matters more
                pass
        raise Failed(what)


def wait_until(what, test, timeout, step=0.2):
    end = time.monotonic() + timeout
    while True:
        value = test()
        if value:
            return value
        if time.monotonic() > end:
            check(False, f"timed out after {timeout} s: {what}")
        time.sleep(step)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_free(port):
    """Nobody listens, and the next copy can bind (with SO_REUSEADDR, as the
    program does: the closed connections may linger in TIME_WAIT)."""
    with socket.socket() as s:
        if s.connect_ex(("127.0.0.1", port)) == 0:
            return False
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


class Display:
    """An Xvfb server on the first free display number."""

    def __init__(self, work):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=open(work / "xvfb.log", "w"))
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        check(number, "Xvfb did not start (see xvfb.log)")
        self.name = ":" + number

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)

    def xdotool(self, *args):
        r = subprocess.run(["xdotool", *args], capture_output=True, text=True,
                           env={**os.environ, "DISPLAY": self.name})
        return r.stdout.strip() if r.returncode == 0 else ""

    def windows(self, title):
        """Visible windows whose title is exactly `title`, oldest first."""
        out = self.xdotool("search", "--onlyvisible", "--name", "^" + title + "$")
        return [int(w) for w in out.split()]

    def geometry(self, wid):
        out = self.xdotool("getwindowgeometry", "--shell", str(wid))
        values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def title(self, wid):
        return self.xdotool("getwindowname", str(wid))

    def press(self, wid, key):
        self.xdotool("windowfocus", str(wid))
        time.sleep(0.3)
        self.xdotool("key", key)

    @staticmethod
    def _x11():
        x = ctypes.cdll.LoadLibrary("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x.XGetWMNormalHints.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_void_p]
        return x

    def min_size(self, wid):
        """The smallest size the window asks its window manager to allow
        (WM_NORMAL_HINTS), or None when it sets none."""
        x = self._x11()

        class SizeHints(ctypes.Structure):
            _fields_ = [("flags", ctypes.c_long)] + [(n, ctypes.c_int) for n in (
                "x", "y", "width", "height", "min_width", "min_height", "max_width", "max_height",
                "width_inc", "height_inc", "min_aspect_x", "min_aspect_y", "max_aspect_x", "max_aspect_y",
                "base_width", "base_height", "win_gravity")]

        d = x.XOpenDisplay(self.name.encode())
        check(d, "cannot open the test display")
        hints, supplied = SizeHints(), ctypes.c_long()
        ok = x.XGetWMNormalHints(d, wid, ctypes.byref(hints), ctypes.byref(supplied))
        x.XCloseDisplay(d)
        p_min_size = 1 << 4
        return (hints.min_width, hints.min_height) if ok and hints.flags & p_min_size else None

    def close_window(self, wid):
        """What a window manager's close button does: WM_DELETE_WINDOW."""
        x = self._x11()

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                        ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                        ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 16)]

        d = x.XOpenDisplay(self.name.encode())
        check(d, "cannot open the test display")
        ev = ClientMessage()
        ev.type = 33  # ClientMessage
        ev.window = wid
        ev.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
        ev.format = 32
        ev.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
        x.XSendEvent(d, wid, 0, 0, ctypes.byref(ev))
        x.XFlush(d)
        x.XCloseDisplay(d)

    def shot(self):
        return screen.take(self.name)


class Program:
    """The program started with `args`, its error stream kept in a file."""
    started = []  # every program of this check, for the failure report

    def __init__(self, argv, work, display, port, name, cwd=None):
        Program.started.append(self)
        self.name = name
        self.log = work / f"{name}.log"
        env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY",)}
        env.update(DISPLAY=display.name, VELKIN_PORT=str(port), HOME=str(work / "home"),
                   LANG="C.UTF-8", XDG_RUNTIME_DIR=str(work / "runtime"),
                   # No session bus here: the dialog keeps its settings in memory.
                   GSETTINGS_BACKEND="memory")
        (work / "home").mkdir(exist_ok=True)
        (work / "runtime").mkdir(mode=0o700, exist_ok=True)
        self.proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=open(self.log, "w"),
                                     stdin=subprocess.DEVNULL, env=env, cwd=cwd or work)

    def text(self):
        return self.log.read_text(errors="replace")

    def wait_log(self, needle, timeout=START_WAIT):
        def seen():
            if self.proc.poll() is not None:
                raise Failed(f"the program ended ({self.proc.returncode}) before logging {needle!r}:\n{self.text()}")
            return needle in self.text()
        wait_until(f"{needle!r} in the program's log", seen, timeout)

    def wait_exit(self, timeout):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise Failed(f"the program did not end within {timeout} s:\n{self.text()}")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def request(port, path, body=None, timeout=120):
    """GET, or POST of `body` as the editor's own page sends it."""
    url = f"http://127.0.0.1:{port}{path}"
    headers = {}
    data = None
    if body is not None:
        data = json.dumps(body).encode()
        headers = {"Content-Type": "application/json", "Origin": f"http://127.0.0.1:{port}"}
    req = urllib.request.Request(url, data=data, headers=headers)
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


class Background:
    """A request that waits for a person: sent on a thread of its own."""

    def __init__(self, port, path, body):
        self.result = None
        self.thread = threading.Thread(target=self._run, args=(port, path, body), daemon=True)
        self.thread.start()

    def _run(self, port, path, body):
        try:
            status, raw = request(port, path, body)
            self.result = (status, json.loads(raw))
        except Exception as e:  # noqa: BLE001 - reported by answer()
            self.result = ("error", repr(e))

    def answer(self, timeout=30):
        self.thread.join(timeout)
        check(not self.thread.is_alive(), "the request got no answer")
        return self.result


def new_project(velkin, work):
    project = work / "проект"
    r = subprocess.run([velkin, "new", str(project), "Проверка окна"], capture_output=True, text=True,
                       env={**os.environ, "HOME": str(work / "home"), "LANG": "C.UTF-8"})
    check(r.returncode == 0, f"velkin new failed: {r.stderr}")
    return project


def editor_drawn(display, wid, artifacts, name):
    """Waits until the window shows a page (text has many shades; a blank or
    black window has one or two) and keeps the screenshot."""
    x, y, w, h = display.geometry(wid)
    state = {}

    def drawn():
        shot = display.shot()
        state["shot"] = shot
        return shot.colours(x, y, w, h) >= 16
    try:
        wait_until(f"the window {wid} draws its page", drawn, DRAW_WAIT, step=1)
    finally:
        if "shot" in state:
            state["shot"].save_png(artifacts / f"{name}.png")


def open_editor(velkin, work, display, args, name="editor", cwd=None):
    port = free_port()
    prog = Program([velkin, *args], work, display, port, name, cwd=cwd)
    # The first request of the window's page: the window is up and loading.
    prog.wait_log('"GET / HTTP/1.1" 200')
    wins = wait_until("a visible window titled Velkin", lambda: display.windows(APP_NAME), 30)
    return prog, port, wins[0]


# ---------------------------------------------------------------- checks

def check_window(a, work, display):
    """The editor window: its title and size, the page drawn in it, the state
    answer telling the front end it runs in the window; closing the window
    ends the program and frees the port."""
    project = new_project(a.velkin, work)
    prog, port, wid = open_editor(a.velkin, work, display, ["desktop", str(project)])
    try:
        check(display.title(wid) == APP_NAME, f"window title {display.title(wid)!r}")
        _, _, w, h = display.geometry(wid)
        check((w, h) == (1280, 820), f"window size {w}x{h}, expected 1280x820")
        check(display.min_size(wid) == (900, 600), f"minimum size {display.min_size(wid)}, expected (900, 600)")
        editor_drawn(display, wid, a.artifacts, "editor-window")
        status, raw = request(port, "/api/app")
        state = json.loads(raw)
        check(status == 200 and state.get("desktop") is True, f"state answer {status} {raw[:200]!r}")
        check(state.get("project") not in (None, {}, ""), "the project named on the command line is not open")
        display.close_window(wid)
        code = prog.wait_exit(60)
        check(code == 0, f"exit status {code} after closing the window:\n{prog.text()}")
        check(port_free(port), f"port {port} still taken after the program ended")
    finally:
        prog.stop()


def check_dialog(a, work, display):
    """The folder dialog that /api/dialog/folder opens: cancelling answers "",
    choosing answers the folder."""
    project = new_project(a.velkin, work)
    prog, port, wid = open_editor(a.velkin, work, display, ["desktop", str(project)])
    try:
        def ask(start):
            req = Background(port, "/api/dialog/folder", {"start": start})
            dialogs = wait_until("the folder dialog", lambda: display.windows(DIALOG_TITLE), 30)
            return req, dialogs[0]

        req, dialog = ask(str(project))
        time.sleep(1)
        display.shot().save_png(a.artifacts / "folder-dialog.png")
        display.press(dialog, "Escape")
        status, answer = req.answer()
        check(status == 200 and answer == {"ok": True, "path": ""}, f"cancel answered {status} {answer}")
        wait_until("the dialog to go", lambda: not display.windows(DIALOG_TITLE), 10)

        req, dialog = ask(str(project))
        time.sleep(1)
        display.press(dialog, "Return")
        status, answer = req.answer()
        check(status == 200 and answer.get("path") == str(project.resolve()),
              f"choosing the start folder answered {status} {answer}")
        wait_until("the dialog to go", lambda: not display.windows(DIALOG_TITLE), 10)

        display.close_window(wid)
        code = prog.wait_exit(60)
        check(code == 0, f"exit status {code}:\n{prog.text()}")
        check(port_free(port), f"port {port} still taken")
    finally:
        prog.stop()


def check_second(a, work, display):
    """A second start while the first runs: the failure window (560 x 300, the
    three lines drawn), exit status 1 once it is closed; the first copy goes on."""
    prog, port, first = open_editor(a.velkin, work, display, ["desktop"])
    second = Program([a.velkin, "desktop"], work, display, port, "second")
    try:
        # Two windows titled Velkin once the second copy has waited out the port.
        wins = wait_until("the failure window", lambda: [w for w in display.windows(APP_NAME) if w != first],
                          START_WAIT)
        failure = wins[0]
        _, _, w, h = display.geometry(failure)
        check((w, h) == (560, 300), f"failure window size {w}x{h}")
        editor_drawn(display, failure, a.artifacts, "failure-window")
        display.close_window(failure)
        code = second.wait_exit(30)
        check(code == 1, f"the second copy ended with {code}:\n{second.text()}")
        status, _ = request(port, "/")
        check(status == 200, f"the first copy answers {status} after the second gave up")
        display.close_window(first)
        check(prog.wait_exit(60) == 0, "the first copy did not end cleanly")
    finally:
        second.stop()
        prog.stop()


def check_package(a, work, display):
    """The .deb and the update archive made by one target; the package
    installed into a scratch root starts: version, help, and with no
    arguments the window (a packaged program opens its window)."""
    r = subprocess.run(["cmake", "--build", a.tree, "--target", "velkin_package"], capture_output=True, text=True)
    check(r.returncode == 0, f"building the package failed:\n{r.stdout[-4000:]}\n{r.stderr[-4000:]}")
    out = pathlib.Path(a.tree) / "package"
    debs = sorted(out.glob("velkin_*.deb"))
    archives = sorted(out.glob("velkin-*-linux-*.tar.xz"))
    check(len(debs) == 1 and len(archives) == 1, f"package folder holds {sorted(p.name for p in out.iterdir())}")
    deb, archive = debs[0], archives[0]
    shutil.copy(deb, a.artifacts / deb.name)

    def field(name):
        return subprocess.run(["dpkg-deb", "-f", str(deb), name], capture_output=True, text=True).stdout.strip()
    check(field("Package") == "velkin" and field("Version") == a.version, f"package {field('Package')} {field('Version')}")
    check("libwebkit2gtk-4.1-0" in field("Depends"), f"Depends: {field('Depends')}")

    root = work / "root"
    subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True)
    opt = root / "opt/velkin"
    velkin = opt / "bin/velkin"
    for path in ["bin/velkin", "lib/velkin/velkin-window.so", "lib/velkin/velkin-images.so", "share/velkin/VERSION", "share/velkin/velkin.png",
                 "share/velkin/velkin/static/editor.html", "share/velkin/velkin/themes",
                 "share/velkin/velkin/icons/library.json"]:
        check((opt / path).exists(), f"/opt/velkin/{path} missing from the package")
    check(os.readlink(root / "usr/bin/velkin") == "/opt/velkin/bin/velkin", "the /usr/bin/velkin launcher")
    entry = (root / "usr/share/applications/velkin.desktop").read_text()
    for line in ["Type=Application", "Name=Velkin", "Exec=velkin", "Icon=velkin"]:
        check(line + "\n" in entry, f"{line} not in the desktop entry:\n{entry}")
    for size in (16, 32, 48, 64, 128, 256, 512):
        check((root / f"usr/share/icons/hicolor/{size}x{size}/apps/velkin.png").is_file(), f"icon {size} missing")
    check((root / "usr/share/icons/hicolor/scalable/apps/velkin.svg").is_file(), "scalable icon missing")

    # The update archive is the installed folder itself: bin/, lib/ and share/ at its top.
    names = subprocess.run(["tar", "-tJf", str(archive)], capture_output=True, text=True, check=True).stdout.split()
    tops = {n.lstrip("./").split("/")[0] for n in names if n.lstrip("./")}
    check(tops == {"bin", "lib", "share"}, f"archive top level {sorted(tops)}")
    unpacked = work / "archive"
    unpacked.mkdir()
    subprocess.run(["tar", "-xJf", str(archive), "-C", str(unpacked)], check=True)
    diff = subprocess.run(["diff", "-r", "--no-dereference", str(opt), str(unpacked)], capture_output=True, text=True)
    check(diff.returncode == 0, f"the archive differs from /opt/velkin of the package:\n{diff.stdout[:2000]}")

    env = {**os.environ, "HOME": str(work / "home"), "LANG": "C.UTF-8"}
    (work / "home").mkdir(exist_ok=True)
    r = subprocess.run([velkin, "version"], capture_output=True, text=True, env=env)
    check(r.returncode == 0 and r.stdout == f"Velkin {a.version}\n", f"version: {r.returncode} {r.stdout!r} {r.stderr!r}")
    r = subprocess.run([velkin, "help"], capture_output=True, text=True, env=env)
    check(r.returncode == 0 and r.stdout.startswith("Velkin — конструктор пользовательской документации.\n")
          and "velkin desktop [<папка>]" in r.stdout, f"help: {r.returncode} {r.stdout!r}")

    project = new_project(str(velkin), work)
    prog, port, wid = open_editor(str(velkin), work, display, [], name="installed", cwd=project)
    try:
        editor_drawn(display, wid, a.artifacts, "installed-window")
        display.close_window(wid)
        check(prog.wait_exit(60) == 0, f"the installed program did not end cleanly:\n{prog.text()}")
    finally:
        prog.stop()


LINKS_PAGE = """<!doctype html>
<html lang="ru"><head><meta charset="utf-8"><title>Velkin</title></head>
<body style="font: 24px sans-serif">
<a id="out" href="https://example.com/outside">снаружи</a>
<iframe id="frame" srcdoc="<a id=in href='https://example.com/from-frame'>в рамке</a>"></iframe>
<script>
const steps = [
  () => { location.href = "file:///etc/hostname"; },
  () => { window.open("https://example.com/popup"); },
  () => { document.getElementById("out").click(); },
  () => { document.getElementById("frame").contentDocument.getElementById("in").click(); },
  // Still here, on the editor's own page: say so where the test can see it.
  () => { fetch("/static/still-here"); },
];
steps.forEach((step, i) => setTimeout(step, 400 * (i + 1)));
</script>
</body></html>
"""


def check_links(a, work, display):
    """The window keeps to the editor's own address: a link elsewhere (in a
    frame too) goes to the system's opener (xdg-open, here a script that
    notes its arguments), a file address and a new window go nowhere, and the
    page stays."""
    install = work / "install"
    (install / "bin").mkdir(parents=True)
    shutil.copy(a.velkin, install / "bin/velkin")
    window_library = pathlib.Path(a.velkin).resolve().parent.parent / "lib/velkin"
    shutil.copytree(window_library, install / "lib/velkin")
    static = install / "share/velkin/velkin/static"
    static.mkdir(parents=True)
    (static / "editor.html").write_text(LINKS_PAGE)
    opened = work / "opened.txt"
    opener = work / "opener"
    opener.mkdir()
    (opener / "xdg-open").write_text(f'#!/bin/sh\nprintf "%s|" "$#" "$@" >> "{opened}"\necho >> "{opened}"\n')
    (opener / "xdg-open").chmod(0o755)
    os.environ["PATH"] = f"{opener}:{os.environ['PATH']}"
    prog, port, wid = open_editor(str(install / "bin/velkin"), work, display, ["desktop"])
    try:
        prog.wait_log('"GET /static/still-here HTTP/1.1" 404', timeout=DRAW_WAIT)
        time.sleep(1)
        display.shot().save_png(a.artifacts / "links-window.png")
        lines = opened.read_text().splitlines() if opened.exists() else []
        check(sorted(lines) == ["1|https://example.com/from-frame|", "1|https://example.com/outside|"],
              f"the system opener was asked for {lines}")
        check(display.windows(APP_NAME) == [wid], "a second window appeared")
        display.close_window(wid)
        check(prog.wait_exit(60) == 0, "the program did not end cleanly")
    finally:
        prog.stop()


CHECKS = {"links": check_links, "window": check_window, "dialog": check_dialog, "second": check_second, "package": check_package}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("check", choices=sorted(CHECKS))
    p.add_argument("--velkin")
    p.add_argument("--tree")
    p.add_argument("--version")
    p.add_argument("--artifacts", required=True)
    a = p.parse_args()
    a.artifacts = pathlib.Path(a.artifacts).resolve()
    if a.velkin:
        a.velkin = str(pathlib.Path(a.velkin).resolve())
    a.artifacts.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="velkin-desktop-") as tmp:
        work = pathlib.Path(tmp)
        display = Display(work)
        global FAILURE_SHOT
        FAILURE_SHOT = (display, a.artifacts / f"{a.check}-failed.png")
        try:
            CHECKS[a.check](a, work, display)
        except Failed as e:
            print(f"FAILED {a.check}: {e}", file=sys.stderr)
            for prog in Program.started:
                print(f"--- {prog.name} (exit {prog.proc.poll()}):\n{prog.text()[-3000:]}", file=sys.stderr)
            return 1
        finally:
            display.close()
    print(f"ok {a.check}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
