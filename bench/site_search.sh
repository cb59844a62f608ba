#!/usr/bin/env bash
# Search speed on a 1000-page generated site: makes the corpus, builds it
# with the program and measures search in Chromium (bench/site_search.js).
#   bench/site_search.sh <velkin binary> [scratch folder] [pages]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
velkin="$1"
work="${2:-$(mktemp -d)}"
pages="${3:-1000}"
rm -rf "$work/corpus"
python3 "$here/make_corpus.py" --pages "$pages" --out "$work/corpus" >/dev/null
"$velkin" build "$work/corpus/velkin" >/dev/null
for site in "$work/corpus/velkin"/dist/*/; do
  node "$here/site_search.js" "$site"
done
