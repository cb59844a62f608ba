#!/usr/bin/env python3
"""Checks of the cross-built Windows program under Wine, driven from Linux.

  wine-check.py prefix  TREE                 make the Wine prefix (once, before the rest)
  wine-check.py suites  TREE                 the Windows test suites (CTest of TREE/tree) under Wine
  wine-check.py cli     TREE LINUX_VELKIN    command line on a Cyrillic folder and title; the
                                             example's site byte for byte as the Linux program builds it
  wine-check.py editor  TREE                 the editor's HTTP interface on a project under a Cyrillic path
  wine-check.py setup   TREE                 the setup installs silently with the update's switches, the
                                             installed program answers `version`, the uninstaller removes it

TREE is the Windows build folder of tools/windows/build.sh (tree/, stage/). Wine runs
headless with a prefix and HOME of its own inside TREE."""
import filecmp
import json
import os
import pathlib
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
WINE = "/usr/lib/wine/wine64"
WINDOWS_USER = "Иван"

# Suites that are about POSIX or about what Wine does not do; each is
# covered on Linux, and what it needs of Windows is listed in the README.
NOT_UNDER_WINE = {
    # Wine cannot create symbolic links (CreateSymbolicLinkW: not implemented).
    "Pages.PagePathAndInside", "Pages.LinkBookkeepingStaysInsideTheContent",
    "Pages.IncomingLinksFollowLinksInsideTheContent", "FolderCheck.RefusalsAndAcceptedFolders",
    "FolderPublish.LinksAreNeverFollowed", "Save.RefusalsWriteNothing", "History.ReadVersionOnlyByItsName",
    "DeleteSection.TrashHistoryAndLinks", "FileLock.HeldReleasedAndNoLinkFollowed",
    # No git for Windows inside the prefix.
    "PublishHttp.GitDeliveryToABareRepository",
    # A FUSE mount (bindfs) standing for a folder without change events is Linux's.
    "EditorHttp.FolderWithoutChangeEventsIsReadEachTime",
    # POSIX signals and /proc.
    "EditorHttp.BrowserModeBannerLogAndInterrupt", "EditorHttp.DescriptorsAreCloseOnExec",
    # Tells the files a build wrote by their link count, which the C library's
    # stat on Windows always gives as one.
    "Incremental.AnEditWritesItsPageAndTheIndexes",
    # Expectations written with '/' as the only separator.
    "ProjectLoad.DerivedValues", "LoadPages.Warnings",
}


def env(tree):
    e = dict(os.environ)
    # The Windows account is named after the Unix one: a Cyrillic name puts
    # the profile, the temporary folder and the program settings of every
    # check under C:\users\Иван.
    e.update(WINEPREFIX=str(tree / "wineprefix"), HOME=str(tree / "wine-home"), WINEDEBUG="-all",
             USER=WINDOWS_USER, LOGNAME=WINDOWS_USER,
             # The default browser would be the host's xdg-open.
             WINEDLLOVERRIDES="winebrowser.exe=d", LANG="C.UTF-8")
    e.pop("DISPLAY", None)
    e.pop("WAYLAND_DISPLAY", None)
    (tree / "wine-home").mkdir(parents=True, exist_ok=True)
    return e


def win_path(p):
    return "Z:" + str(p).replace("/", "\\")


def velkin(tree, *args, **kw):
    return subprocess.run([WINE, str(tree / "stage" / "bin" / "velkin.exe"), *args], env=env(tree),
                          capture_output=True, timeout=kw.pop("timeout", 300), **kw)


def check(cond, what):
    if not cond:
        print("FAIL", what)
        sys.exit(1)
    print("ok  ", what)


def prefix(tree):
    subprocess.run([WINE, "wineboot", "--init"], env=env(tree), capture_output=True, timeout=300)
    subprocess.run(["/usr/lib/wine/wineserver", "-w"], env=env(tree), timeout=300)


def suites(tree):
    # Under load Wine now and then fails to start a program at all (the test
    # ends in no time without output) or leaves one hanging: a failed case is
    # run once more, and no case runs past two minutes (the longest takes
    # about 20 s under Wine on two cores). No more cases at once than cores:
    # on two cores four at once is when Wine hangs.
    jobs = max(1, min(4, len(os.sched_getaffinity(0))))
    r = subprocess.run(["ctest", f"-j{jobs}", "--timeout", "120", "--output-on-failure", "--repeat", "until-pass:2",
                        "-E", "^(" + "|".join(sorted(t.replace(".", "\\.") for t in NOT_UNDER_WINE)) + ")$"],
                       cwd=tree / "tree", env=env(tree))
    sys.exit(r.returncode)


def cli(tree, linux_velkin):
    work = pathlib.Path(tempfile.mkdtemp(prefix="velkin-wine-", dir=tree))
    try:
        objdump = "x86_64-w64-mingw32-objdump"
        dll = subprocess.run([objdump, "-p", str(tree / "stage" / "lib" / "velkin" / "velkin-images.dll")],
                             capture_output=True, text=True).stdout
        table = dll.split("[Ordinal/Name Pointer] Table", 1)[-1].split("\n\n", 1)[0]
        check(re.findall(r"\[\s*\d+\]\s+(\S+)", table) == ["velkin_image_codec_2"],
              "the codec DLL exports its entry alone")
        exe = subprocess.run([objdump, "-p", str(tree / "stage" / "bin" / "velkin.exe")],
                             capture_output=True, text=True).stdout
        dlls = {line.split(":", 1)[1].strip().lower() for line in exe.splitlines() if "DLL Name:" in line}
        system = {"advapi32.dll", "crypt32.dll", "kernel32.dll", "shell32.dll", "user32.dll", "userenv.dll",
                  "ws2_32.dll", "bcrypt.dll", "msvcrt.dll", "ole32.dll", "shlwapi.dll", "gdi32.dll"}
        check(dlls <= system, "the program needs no DLL beside it: " + ", ".join(sorted(dlls - system)))
        r = velkin(tree, "version")
        check(r.returncode == 0 and r.stdout == (b"Velkin " + (ROOT / "VERSION").read_bytes().strip() + b"\n"),
              "version, LF only")
        r = velkin(tree, "help")
        check(r.returncode == 0 and "собрать сайт документации".encode() in r.stdout,
              "help in UTF-8 through a pipe")
        folder = work / "Иван Петров" / "моя справка"
        folder.parent.mkdir(parents=True)
        r = velkin(tree, "new", win_path(folder), "Продукт «Ёлка»")
        check(r.returncode == 0 and f"Проект создан: {win_path(folder)}".encode() in r.stdout, "new on a Cyrillic folder")
        check("Продукт «Ёлка»" in (folder / "velkin.yaml").read_text(encoding="utf-8"), "the title stored as UTF-8")
        r = velkin(tree, "new", win_path(folder), "Другой")
        check(r.returncode == 1 and "В этой папке уже есть проект документации".encode() in r.stderr, "new twice refused")
        r = velkin(tree, "new", win_path(work / "пусто"))
        check(r.returncode == 1 and "Укажите папку и название".encode() in r.stderr, "new without a title refused")
        r = velkin(tree, "build", win_path(work / "нет такой"))
        check(r.returncode == 1 and "Папка проекта не найдена".encode() in r.stderr, "build of a missing folder")
        # The example built by both programs, each in a Cyrillic folder.
        win_copy, lin_copy = work / "пример windows", work / "пример linux"
        shutil.copytree(ROOT / "examples" / "planer", win_copy)
        shutil.copytree(ROOT / "examples" / "planer", lin_copy)
        r = velkin(tree, "build", win_path(win_copy))
        check(r.returncode == 0 and "готово →".encode() in r.stdout, "build under Wine")
        lr = subprocess.run([linux_velkin, "build", str(lin_copy)], capture_output=True, env={**os.environ, "HOME": str(work)})
        check(lr.returncode == 0, "build on Linux")
        differ = []

        def compare(d):
            differ.extend(str(pathlib.Path(d.left) / f) for f in d.diff_files + d.left_only + d.right_only)
            for sub in d.subdirs.values():
                compare(sub)
        compare(filecmp.dircmp(win_copy / "dist", lin_copy / "dist", ignore=[]))
        # dircmp compares by size and time; every file is read here.
        for a in (win_copy / "dist").rglob("*"):
            b = lin_copy / "dist" / a.relative_to(win_copy / "dist")
            if a.is_file() and (not b.is_file() or a.read_bytes() != b.read_bytes()):
                differ.append(str(a))
        check(not differ, "the site byte for byte as on Linux" + (": " + ", ".join(differ[:5]) if differ else ""))
        check(r.stdout.replace(win_path(win_copy).encode(), b"@").replace(b"\\", b"/") ==
              lr.stdout.replace(str(lin_copy).encode(), b"@"), "the same build log")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def editor(tree):
    work = pathlib.Path(tempfile.mkdtemp(prefix="velkin-wine-", dir=tree))
    proc = None
    try:
        project = work / "Документы Ивана" / "пример"
        shutil.copytree(ROOT / "examples" / "planer", project)
        port = free_port()
        # The writer's Windows account name is Cyrillic (env): the program
        # settings live under that profile folder.
        profile = tree / "wineprefix" / "drive_c" / "users" / WINDOWS_USER
        ed_env = {**env(tree), "VELKIN_PORT": str(port)}
        proc = subprocess.Popen([WINE, str(tree / "stage" / "bin" / "velkin.exe"), win_path(project)],
                                env=ed_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        for _ in range(400):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.1)
        site = work / "Сайт руководства"
        r = subprocess.run([sys.executable, str(HERE / "editor-smoke.py"), str(port), win_path(project),
                            str(ROOT / "tests" / "fixtures" / "docx" / "docx4j-HelloWordOnline.docx"),
                            win_path(site), str(site)], timeout=600)
        config = profile / ".velkin" / "config.json"
        check(config.is_file() and win_path(project) in json.loads(config.read_text(encoding="utf-8")).get("recent", []),
              "program settings under a Cyrillic profile folder name the Cyrillic project")
        # A second copy on the same port is refused with the three lines.
        second = subprocess.run([WINE, str(tree / "stage" / "bin" / "velkin.exe"), win_path(project)],
                                env=ed_env, capture_output=True, timeout=120)
        check(second.returncode == 1 and "уже запущен в другом окне.".encode() in second.stderr and
              "Если прежнего окна нет".encode() in second.stderr, "a second copy is told the port is taken")
        check(r.returncode == 0, "editor checks")
    finally:
        if proc:
            proc.kill()
            proc.wait()
        shutil.rmtree(work, ignore_errors=True)


def setup(tree):
    setups = sorted((tree / "tree" / "package").glob("velkin-*-win32-x64-setup.exe"))
    check(len(setups) == 1, "one setup program was made: " + ", ".join(p.name for p in setups))
    version = (ROOT / "VERSION").read_text().strip()
    e = env(tree)
    # The switches the update's install script passes, not NSIS's own /S.
    # The setup has written everything by the time it ends. Waiting for the
    # prefix to fall idle (wineserver -w) would also wait for the other checks,
    # which share the prefix and run meanwhile.
    r = subprocess.run([WINE, str(setups[0]), "/SILENT", "/NORESTART"], env=e, capture_output=True, timeout=300)
    check(r.returncode == 0, f"setup ended with 0 (got {r.returncode})")
    programs = tree / "wineprefix" / "drive_c" / "users" / WINDOWS_USER / "AppData" / "Local" / "Programs" / "Velkin"
    for part in ("bin/velkin.exe", "lib/velkin/velkin-images.dll", "share/velkin/VERSION",
                 "share/velkin/velkin/static/editor.html", "share/velkin/velkin/themes", "uninstall.exe"):
        check((programs / part).exists(), "installed " + part)
    menu = tree / "wineprefix" / "drive_c" / "users" / WINDOWS_USER / "AppData" / "Roaming" / "Microsoft" / \
        "Windows" / "Start Menu" / "Programs" / "Velkin.lnk"
    check(menu.exists(), "Start-menu entry")
    key = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velkin"
    q = subprocess.run([WINE, "reg", "query", key, "/v", "DisplayVersion"], env=e, capture_output=True, timeout=120)
    check(version in q.stdout.decode("utf-8", "replace"), "DisplayVersion " + version + " in the registry")
    v = subprocess.run([WINE, str(programs / "bin" / "velkin.exe"), "version"], env=e, capture_output=True, timeout=120)
    check(v.returncode == 0 and version in v.stdout.decode("utf-8", "replace"),
          "the installed program answers version: " + v.stdout.decode("utf-8", "replace").strip())
    u = subprocess.run([WINE, str(programs / "uninstall.exe"), "/S"], env=e, capture_output=True, timeout=300)
    # The uninstaller copies itself away and returns at once; its copy finishes.
    for _ in range(600):
        if not (programs / "bin").exists() and not menu.exists():
            break
        time.sleep(0.2)
    check(u.returncode == 0 and not (programs / "bin").exists() and not menu.exists(), "the uninstaller removes it")


if __name__ == "__main__":
    mode, tree = sys.argv[1], pathlib.Path(sys.argv[2]).resolve()
    if mode == "prefix":
        prefix(tree)
    elif mode == "suites":
        suites(tree)
    elif mode == "cli":
        cli(tree, sys.argv[3])
    elif mode == "editor":
        editor(tree)
    elif mode == "setup":
        setup(tree)
    else:
        sys.exit(f"unknown mode {mode}")
