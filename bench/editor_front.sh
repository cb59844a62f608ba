#!/usr/bin/env bash
# The editor's front end in Chromium against a Release build of the program:
# bundle size, opening a 1000-block page, typing latency, autosave round trip.
#   bash bench/editor_front.sh
#   bash bench/editor_front.sh large [PAGES]
# Builds Release into build-bench (or VELKIN_BENCH_BUILD), front end included.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELKIN_BENCH_BUILD:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKIN_TESTS=OFF >/dev/null
ninja -C "$build" velkin >/dev/null
# `large [PAGES]`: the tree and the first page of a large document instead
# (bench/editor_front_large.js, 20000 pages unless PAGES is given).
if [ "${1:-}" = large ]; then
  node "$root/bench/editor_front_large.js" "$build/bin/velkin" "$build/share/velkin/velkin/static" "${2:-20000}"
else
  node "$root/bench/editor_front.js" "$build/bin/velkin" "$build/share/velkin/velkin/static"
fi
