#!/usr/bin/env bash
# Whole-process timing of `velkin build` against a peer static site generator
# (Debian's hugo) on the same generated content, in one hyperfine run, then
# the peak memory of one build of each.
#
#   bash bench/site_build.sh [PAGES] [RUNS]      (defaults: 1000 pages, 3 runs)
#
# Needs hugo and hyperfine (apt); builds Release into build-bench.
set -euo pipefail
pages="${1:-1000}"
runs="${2:-3}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELKIN_BENCH_BUILD:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKIN_BENCH=ON >/dev/null
ninja -C "$build" velkin >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$root/bench/make_corpus.py" --pages "$pages" --out "$work/c" >/dev/null
velkin="$build/bin/velkin build $work/c/velkin"
peer="hugo --quiet -s $work/c/hugo"
hyperfine --runs "$runs" --export-json "$work/times.json" \
  --prepare "rm -rf $work/c/velkin/dist $work/c/velkin/.velkin-cache" "$velkin" \
  --prepare "rm -rf $work/c/hugo/public" "$peer"
python3 - "$work/times.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
v, h = r[0]["mean"], r[1]["mean"]
print(f"velkin {v:.2f} s, peer {h:.2f} s, ratio {v / h:.3f}")
PY
rm -rf "$work/c/velkin/dist" "$work/c/velkin/.velkin-cache" "$work/c/hugo/public"
for cmd in "$velkin" "$peer"; do
  /usr/bin/time -f "%M KiB peak, %e s: ${cmd%% *}" $cmd >/dev/null 2>"$work/time.txt" || true
  tail -n 1 "$work/time.txt"
done
