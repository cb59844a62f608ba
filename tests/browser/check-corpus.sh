#!/usr/bin/env bash
# A generated documentation project of many pages, built with the real
# program: the accessibility checks on a site whose text nobody wrote by hand.
#   check-corpus.sh <velkin binary> <corpus generator> <scratch folder>
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
velkin="$1"
generator="$2"
work="$3"
rm -rf "$work"
python3 "$generator" --pages 40 --images 6 --out "$work/corpus" >/dev/null
"$velkin" build "$work/corpus/velkin"
found=0
for site in "$work/corpus/velkin"/dist/*/; do
  [ -f "$site/index.html" ] || continue
  found=1
  node "$here/a11y-check.js" "$site" --widths 390,1366 --artifacts "$work/artifacts/$(basename "$site")-a11y"
done
[ "$found" = 1 ] || { echo "  корпус не собрался в сайт" >&2; exit 1; }
