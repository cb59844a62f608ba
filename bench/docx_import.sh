#!/usr/bin/env bash
# A Word manual with pictures imported as a writer imports it, through the
# editor's HTTP route, against pandoc converting the same file with its
# pictures extracted, whole processes timed by hyperfine in one run; then the
# peak memory of each (/usr/bin/time -v for pandoc, VmHWM of the editor).
#
#   bash bench/docx_import.sh [pages] [pictures]     (default 700 175)
#
# The manual comes from bench/make_corpus.py (pages of text, screenshots and
# icons) through bench/make_big_docx.py. Before each import the project is
# put back as it was made, so that every run stores every picture anew.
# VELKIN=path/to/velkin times that build instead of building Release into
# build-bench (VELKIN_BENCH_BUILD); RUNS sets the runs per command (3).
# Needs hyperfine, curl and pandoc (apt: hyperfine curl pandoc), for the
# benchmark only.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
pages="${1:-700}"
pictures="${2:-175}"
runs="${RUNS:-3}"
if [ -z "${VELKIN:-}" ]; then
  build="${VELKIN_BENCH_BUILD:-$root/build-bench}"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKIN_BENCH=ON >/dev/null
  ninja -C "$build" velkin >/dev/null
  VELKIN="$build/bin/velkin"
fi
for tool in hyperfine curl pandoc; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done

work="$(mktemp -d)"
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

python3 "$root/bench/make_corpus.py" --pages "$pages" --seed 1 --images "$pictures" --out "$work/corpus" >/dev/null
python3 "$root/bench/make_big_docx.py" "$work/corpus/concat/book.md" "$work/manual.docx" "$work/corpus/velkin/source/img"

export HOME="$work/home"
mkdir -p "$HOME"
"$VELKIN" new "$work/proj" "Бенчмарк" >/dev/null
cp -a "$work/proj" "$work/proj.made"
doc="$(ls "$work/proj/documents" | head -1)"
python3 - "$work" "$doc" <<'PY'
import base64, json, sys
work, doc = sys.argv[1:]
data = base64.b64encode(open(work + "/manual.docx", "rb").read()).decode()
body = {"_project": work + "/proj", "_document": doc, "data": data, "name": "manual.docx", "job": "bench"}
open(work + "/import.json", "w").write(json.dumps(body))
PY
# The project as it was made: no imported section, no stored picture.
cat >"$work/reset.sh" <<EOF
rm -rf "$work/proj/documents" "$work/proj/source"
cp -a "$work/proj.made/documents" "$work/proj.made/source" "$work/proj/"
EOF

port=$((20000 + RANDOM % 20000))
VELKIN_PORT=$port "$VELKIN" "$work/proj" >"$work/velkin.out" 2>"$work/velkin.err" &
pid=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/api/status" && break; sleep 0.1; done

post="curl -s -f -o $work/answer.json -H 'Expect:' -H 'Origin: http://127.0.0.1:$port' -H 'Content-Type: application/json'"
eval "$post --data-binary @$work/import.json http://127.0.0.1:$port/api/import/docx"
python3 - "$work" <<'PY'
import json, os, sys
work = sys.argv[1]
a = json.load(open(work + "/answer.json"))
stored = len(os.listdir(work + "/proj/source/img"))
print("manual: %d pages, %d pictures in the file, %d stored, %.1f MB; %s" % (
    len(a["pages"]), a["images"], stored, os.path.getsize(work + "/manual.docx") / 1e6,
    "; ".join("%s ×%d" % (t["kind"], t["count"]) for t in a["troubles"]) or "no complaints"))
PY

hyperfine -N --runs "$runs" --prepare "bash $work/reset.sh" \
  -n "velkin import route" "$post --data-binary @$work/import.json http://127.0.0.1:$port/api/import/docx" \
  -n "pandoc --extract-media" "pandoc -f docx -t markdown --extract-media=$work/media $work/manual.docx -o $work/pandoc.md"

echo "velkin editor peak memory: $(grep VmHWM /proc/$pid/status | tr -s ' \t' ' ')"
/usr/bin/time -v pandoc -f docx -t markdown --extract-media="$work/media" "$work/manual.docx" -o "$work/pandoc.md" 2>"$work/pandoc.time"
echo "pandoc peak memory: $(grep 'Maximum resident' "$work/pandoc.time" | tr -s ' \t' ' ')"
