#!/usr/bin/env bash
# A generated manual built with the real program above the page count from
# which pages share their navigation (lowered through VELKIN_SHARED_NAV_FROM
# so that the corpus stays small): the shared navigation's own checks, then
# every check a site gets, and the accessibility checks.
#   check-large.sh <velkin binary> <corpus generator> <scratch folder>
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
velkin="$1"
generator="$2"
work="$3"
rm -rf "$work"
python3 "$generator" --pages 70 --sections 3 --images 3 --out "$work/corpus" >/dev/null
VELKIN_SHARED_NAV_FROM=20 "$velkin" build "$work/corpus/velkin"
site="$work/corpus/velkin/dist/guide"
node "$here/large-site-check.js" "$site" --artifacts "$work/artifacts/large"
node "$here/site-check.js" "$site" --artifacts "$work/artifacts/site"
node "$here/a11y-check.js" "$site" --widths 390,1366 --artifacts "$work/artifacts/a11y"
