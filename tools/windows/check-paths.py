#!/usr/bin/env python3
"""Fails on text turned into a path, or a path cut as text, other than through
velkin/util/files.h. On Windows fs::path(std::string) and `path / string` read
the bytes in the system's code page, not as UTF-8, so a Cyrillic user or
folder name breaks; a path cut at '/' misses Windows' '\\'.

Usage: check-paths.py SOURCE_ROOT  (prints each finding, exits 1 on any)."""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
RULES = [
    # fs::path( or std::filesystem::path( with anything but nothing, a literal or another path
    (re.compile(r'\b(?:fs|std::filesystem)::path\((?!\)|"|L"|u8"|std::u8string|[a-z_]+\.(?:parent_path|filename|path)\(\))'),
     "text to path: use files::path()"),
    (re.compile(r'/\s*\(?\s*std::string\s*\('), "path / std::string: use files::path()"),
    (re.compile(r'/\s*\(\s*std::string\(\w+\)\s*\+'), "path / text: use files::path()"),
    (re.compile(r'\)\s*/\s*\w+\.substr\('), "path / text: use files::path()"),
    (re.compile(r'/\s*text_setting\('), "path / setting text: use files::path()"),
    (re.compile(r"find_last_of\('/'\)|rfind\('/'\)"), "path cut at '/' as text"),
    (re.compile(r'\bthread_local\b[^;]*\b(?:std::string|std::vector|std::map|[A-Z]\w+)\b'),
     "thread_local object with a destructor: crashes at the exit of a detached thread on Windows"),
]
# Texts that are no paths: URLs, zip member names, image sources in pages.
ALLOWED = re.compile(r'not a path|url|URL|member|src\b|\bm\.substr|source\.rfind|main\.rfind|s\.rfind')
bad = 0
for f in sorted(list(root.glob("velkin/**/*.cpp")) + list(root.glob("velkin/**/*.h")) + list(root.glob("app/*.cpp"))):
    rel = f.relative_to(root).as_posix()
    if rel.startswith("velkin/util/") or "/themes/" in rel:
        continue
    for n, line in enumerate(f.read_text(encoding="utf-8").splitlines(), 1):
        code = line.split("//")[0] if not line.lstrip().startswith("//") else ""
        for rx, why in RULES:
            if rx.search(code) and not ALLOWED.search(line):
                print(f"{rel}:{n}: {why}\n    {line.strip()}")
                bad += 1
sys.exit(1 if bad else 0)
