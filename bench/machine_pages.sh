#!/usr/bin/env bash
# Whole-process timing of `velkin build` on the same generated project with
# the machine copies (page.md, llms.txt, llms-full.txt, the embedded Markdown)
# and without them (`machine_pages: false`).
#
#   bash bench/machine_pages.sh [PAGES] [RUNS]      (defaults: 1000 pages, 30 runs)
#
# Builds Release into build-bench.
set -euo pipefail
pages="${1:-1000}"
runs="${2:-30}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELKIN_BENCH_BUILD:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKIN_BENCH=ON >/dev/null
ninja -C "$build" velkin >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$root/bench/make_corpus.py" --pages "$pages" --out "$work/c" >/dev/null
cp -r "$work/c/velkin" "$work/off"
echo "machine_pages: false" >> "$work/off/documents/guide/document.yaml"
# Rounds alternate the two builds, so that the load of a shared machine
# falls on both alike; the medians are compared.
python3 - "$build/bin/velkin" "$work/c/velkin" "$work/off" "$runs" <<'PY'
import shutil, statistics, subprocess, sys, time
velkin, on, off, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
times = {on: [], off: []}
for r in range(runs + 2):
    for project in (on, off) if r % 2 else (off, on):
        shutil.rmtree(project + "/dist", ignore_errors=True)
        shutil.rmtree(project + "/.velkin-cache", ignore_errors=True)
        start = time.perf_counter()
        subprocess.run([velkin, "build", project], stdout=subprocess.DEVNULL, check=True)
        if r >= 2:
            times[project].append(time.perf_counter() - start)
a, b = statistics.median(times[on]), statistics.median(times[off])
print(f"machine pages on {a * 1000:.1f} ms, off {b * 1000:.1f} ms (medians of {runs}), ratio {a / b:.3f}")
PY
