#!/usr/bin/env bash
# Whole-process timing of `velkin build` on a project whose every page names
# three variables (one with a case form) against the same project with the
# values written out, in one hyperfine run; prints the ratio.
#
#   bash bench/variables.sh [PAGES] [RUNS]      (defaults: 1000 pages, 5 runs)
#
# Needs hyperfine (apt); builds Release into build-release.
set -euo pipefail
pages="${1:-1000}"
runs="${2:-5}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELKIN_BENCH_BUILD:-$root/build-release}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKIN_BENCH=ON >/dev/null
ninja -C "$build" velkin >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$root/bench/make_corpus.py" --pages "$pages" --out "$work/c" >/dev/null
cp -r "$work/c/velkin" "$work/vars"
cp -r "$work/c/velkin" "$work/text"
python3 - "$work" <<'PY'
import pathlib, sys
work = pathlib.Path(sys.argv[1])
tokens = "Откройте {{продукт:вин}} версии {{версия}}; вопросы — на {{поддержка}}."
values = "Откройте Планер-Про версии 2.4.1; вопросы — на help@example.ru."
with open(work / "vars/velkin.yaml", "a", encoding="utf-8") as f:
    f.write("variables: {продукт: {им: Планер-Про, вин: Планер-Про}, версия: \"2.4.1\", поддержка: help@example.ru}\n")
for tree, line in (("vars", tokens), ("text", values)):
    for page in (work / tree / "documents").rglob("*.md"):
        text = page.read_text(encoding="utf-8")
        head, sep, body = text.partition("\n---\n")
        page.write_text(head + sep + "\n" + line + "\n" + body, encoding="utf-8")
PY
hyperfine --runs "$runs" --warmup 1 --export-json "$work/times.json" \
  --prepare "rm -rf $work/vars/dist $work/vars/.velkin-cache" "$build/bin/velkin build $work/vars" \
  --prepare "rm -rf $work/text/dist $work/text/.velkin-cache" "$build/bin/velkin build $work/text"
python3 - "$work/times.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
v, t = r[0]["mean"], r[1]["mean"]
print(f"variables {v:.3f} s, written out {t:.3f} s, ratio {v / t:.3f}")
PY
