#!/usr/bin/env bash
# The Windows program under Wine against the Linux program on the same
# machine: `build` of the generated corpus in one hyperfine run, then
# `GET /api/page` of one editor each under wrk. Wine's overhead is part of
# what is measured.
#
#   bash bench/windows_wine.sh LINUX_BUILD WINDOWS_BUILD [PAGES] [RUNS]
#
# LINUX_BUILD a Release tree (bin/velkin); WINDOWS_BUILD the folder of
# tools/windows/build.sh (stage/bin/velkin.exe). Needs hyperfine and wrk.
set -euo pipefail
linux="$(cd "$1" && pwd)/bin/velkin"
win="$(cd "$2" && pwd)"
pages="${3:-1000}"
runs="${4:-5}"
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'kill $lp $wp 2>/dev/null || true; rm -rf "$work"' EXIT
export WINEPREFIX="$win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="winebrowser.exe=d" HOME="$work/home"
mkdir -p "$HOME"
wine=/usr/lib/wine/wine64
exe="$win/stage/bin/velkin.exe"
python3 "$root/bench/make_corpus.py" --pages "$pages" --out "$work/c" >/dev/null
cp -r "$work/c/velkin" "$work/w"
"$wine" "$exe" version >/dev/null  # the prefix is up before timing
hyperfine --runs "$runs" --export-json "$work/times.json" \
  --prepare "rm -rf $work/w/dist $work/w/.velkin-cache" "$wine $exe build Z:$work/w" \
  --prepare "rm -rf $work/c/velkin/dist $work/c/velkin/.velkin-cache" "$linux build $work/c/velkin"
python3 - "$work/times.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
w, l = r[0]["mean"], r[1]["mean"]
print(f"build: windows under wine {w:.2f} s, linux {l:.2f} s, ratio {w / l:.2f}")
PY

# GET /api/page on one editor of each.
port_l=18901
port_w=18902
VELKIN_PORT=$port_l "$linux" "$work/c/velkin" >/dev/null 2>&1 &
lp=$!
VELKIN_PORT=$port_w "$wine" "$exe" "Z:$work/w" >/dev/null 2>&1 &
wp=$!
sleep 4
section=$(python3 -c "import json;print(json.load(open('$work/c/velkin/documents/guide/content/sections.json'))[0]['id'])")
slug=$(ls "$work/c/velkin/documents/guide/content/$section" | head -1 | sed 's/\.md$//')
for p in $port_l $port_w; do
  curl -s "http://127.0.0.1:$p/api/app" -H "Host: 127.0.0.1:$p" >/dev/null
done
for p in $port_l $port_w; do
  url="http://127.0.0.1:$p/api/page?section=$section&slug=$slug&_document=guide"
  echo "== $( [ $p = $port_l ] && echo linux || echo windows-under-wine )"
  wrk -t2 -c8 -d10s -H "Host: 127.0.0.1:$p" "$url" | grep -E 'Requests/sec|Latency|Non-2xx'
done
