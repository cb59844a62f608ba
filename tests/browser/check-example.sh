#!/usr/bin/env bash
# Builds every example project from a scratch copy with the real program and
# runs the site checks on each document's site.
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
  done
done
[ "$found" = 1 ] || { echo "  нет ни одного собранного сайта примера" >&2; exit 1; }
