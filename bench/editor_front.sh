#!/usr/bin/env bash
# The editor's front end in Chromium against a Release build of the program:
# bundle size, opening a 1000-block page, typing latency, autosave round trip.
#   bash bench/editor_front.sh
# Builds Release into build-bench (or VELKIN_BENCH_BUILD), front end included.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELKIN_BENCH_BUILD:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKIN_TESTS=OFF >/dev/null
ninja -C "$build" velkin >/dev/null
node "$root/bench/editor_front.js" "$build/bin/velkin" "$build/share/velkin/velkin/static"
