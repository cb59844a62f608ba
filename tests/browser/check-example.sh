#!/usr/bin/env bash
# Builds every example project from a scratch copy with the real program and
# runs the site checks and the accessibility checks on each document's site;
# the accessibility checks run once more on a build with a pale accent colour,
# the hardest case for text drawn from the accent.
#   check-example.sh <velkin binary> <scratch folder>
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
velkin="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work"
found=0
for project in "$here"/../../examples/*/; do
  [ -f "$project/velkin.yaml" ] || continue
  name="$(basename "$project")"
  cp -r "$project" "$work/$name"
  "$velkin" build "$work/$name"
  for site in "$work/$name"/dist/*/; do
    [ -f "$site/index.html" ] || continue
    found=1
    node "$here/site-check.js" "$site" --artifacts "$work/artifacts/$name-$(basename "$site")"
    node "$here/a11y-check.js" "$site" --artifacts "$work/artifacts/$name-$(basename "$site")-a11y"
  done
  pale="$work/$name-pale"
  cp -r "$project" "$pale"
  sed -i '/^accent:/d' "$pale/velkin.yaml"
  echo 'accent: "#ffd700"' >> "$pale/velkin.yaml"
  "$velkin" build "$pale"
  for site in "$pale"/dist/*/; do
    [ -f "$site/index.html" ] || continue
    node "$here/a11y-check.js" "$site" --widths 390,1366 --artifacts "$work/artifacts/$name-pale-$(basename "$site")-a11y"
  done
done
[ "$found" = 1 ] || { echo "  нет ни одного собранного сайта примера" >&2; exit 1; }
