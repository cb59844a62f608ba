#!/usr/bin/env bash
# Material brought into a project through the editor's HTTP interface, timed
# whole from a second process with hyperfine, each against a peer in the same
# run: a 1 MB screenshot PNG uploaded, against cwebp making the same lossless
# WebP (effort 6) of the same file, the work an upload cannot avoid; the
# largest Word fixture imported; and, for both, the same body posted to a
# route that only reads and parses it, the cost of the transport alone.
#
#   bash bench/editor_media.sh
#
# curl is told not to announce big bodies with "Expect: 100-continue" (no
# browser does, and the editor does not answer it, so curl would wait 1 s).
# Needs hyperfine, curl and cwebp (apt: hyperfine curl webp); builds Release
# into build-bench.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELKIN_BENCH_BUILD:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKIN_BENCH=ON >/dev/null
ninja -C "$build" velkin >/dev/null
velkin="$build/bin/velkin"

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

port=$((20000 + RANDOM % 20000))
export HOME="$work/home"
mkdir -p "$HOME"
"$velkin" new "$work/proj" "Бенчмарк" >/dev/null
python3 "$root/bench/make_screenshot.py" "$work/shot.png"
docx="$(ls -S "$root"/tests/fixtures/docx/*.docx | head -1)"
doc="$(ls "$work/proj/documents" | head -1)"
python3 - "$work" "$doc" "$docx" <<'PY'
import base64, json, sys
work, doc, docx = sys.argv[1:]
scope = {"_project": work + "/proj", "_document": doc}
def body(path, name):
    data = base64.b64encode(open(path, "rb").read()).decode()
    return json.dumps(dict(scope, data=data, name=name))
open(work + "/upload.json", "w").write(body(work + "/shot.png", "shot.png"))
open(work + "/import.json", "w").write(body(docx, docx.rsplit("/", 1)[1]))
PY

VELKIN_PORT=$port "$velkin" "$work/proj" >"$work/velkin.out" 2>"$work/velkin.err" &
pids+=("$!")
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/api/status" && break; sleep 0.1; done

post="curl -s -o /dev/null -H 'Expect:' -H 'Origin: http://127.0.0.1:$port' -H 'Content-Type: application/json'"
for route in /api/image/upload /api/import/docx; do
  body="$work/upload.json"; [ "$route" = /api/import/docx ] && body="$work/import.json"
  code=$(eval "$post -w '%{http_code}' --data-binary @$body http://127.0.0.1:$port$route")
  [ "$code" = 200 ] || { echo "$route answered $code" >&2; exit 1; }
done

echo "screenshot: $(stat -c %s "$work/shot.png") bytes; Word file: $(basename "$docx"), $(stat -c %s "$docx") bytes"
hyperfine -N --warmup 2 --runs 20 \
  -n upload "$post --data-binary @$work/upload.json http://127.0.0.1:$port/api/image/upload" \
  -n cwebp "cwebp -quiet -lossless -m 6 -q 75 $work/shot.png -o $work/peer.webp" \
  -n "upload body only" "$post --data-binary @$work/upload.json http://127.0.0.1:$port/api/no/such"
hyperfine -N --warmup 2 --runs 20 \
  -n import "$post --data-binary @$work/import.json http://127.0.0.1:$port/api/import/docx" \
  -n "import body only" "$post --data-binary @$work/import.json http://127.0.0.1:$port/api/no/such"
echo "editor peak memory: $(grep VmHWM /proc/${pids[0]}/status)"
