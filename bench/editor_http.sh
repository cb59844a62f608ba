#!/usr/bin/env bash
# The editor's JSON interface under load, measured from a second process with
# wrk, against nginx serving the very same /api/page answer as a static file
# in the same run. Reports the throughput ratio, p99 and median latencies of
# the hot routes on the bundled example and on a generated 1000-page
# document, the server's memory after 100,000 requests, and the time the
# writer's requests take while 500 idle connections are held.
#
#   bash bench/editor_http.sh [PAGES]          (default 1000)
#
# On a large document, the read routes right after a page changed (by hand
# and by a save) and the state answer, from bench/editor_large.py:
#   bash bench/editor_http.sh large [PAGES]    (default 20000)
# VELKIN_BENCH_PEER=<another velkin binary> runs the same beside it, in the
# same run (an earlier build, for a before/after figure).
#
# Needs wrk and nginx (apt: wrk nginx-light); builds Release into build-bench.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELKIN_BENCH_BUILD:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKIN_BENCH=ON >/dev/null
ninja -C "$build" velkin >/dev/null
velkin="$build/bin/velkin"

if [ "${1:-}" = large ]; then
  pages="${2:-20000}"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  python3 "$root/bench/make_corpus.py" --pages "$pages" --out "$work/c" >/dev/null
  for bin in "$velkin" ${VELKIN_BENCH_PEER:+"$VELKIN_BENCH_PEER"}; do
    rm -rf "$work/p" && cp -r "$work/c/velkin" "$work/p"
    echo "$bin"
    python3 "$root/bench/editor_large.py" "$bin" "$work/p"
  done
  exit 0
fi
pages="${1:-1000}"

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

port=$((20000 + RANDOM % 20000))
nport=$((port + 1))
export HOME="$work/home"
mkdir -p "$HOME"
cp -r "$root/examples/planer" "$work/example"
python3 "$root/bench/make_corpus.py" --pages "$pages" --out "$work/c" >/dev/null

VELKIN_PORT=$port "$velkin" "$work/example" >"$work/velkin.out" 2>"$work/velkin.err" &
vpid=$!
pids+=("$vpid")
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/api/status" && break; sleep 0.1; done

base="http://127.0.0.1:$port"
post() {  # route, JSON body
  curl -s -H "Origin: $base" -H 'Content-Type: application/json' --data-binary "$2" "$base$1"
}
first_page() {  # project folder -> "doc section slug"
  python3 - "$1" <<'PY'
import json, os, sys
root = sys.argv[1]
for doc in sorted(os.listdir(os.path.join(root, "documents"))):
    content = os.path.join(root, "documents", doc, "content")
    for s in json.load(open(os.path.join(content, "sections.json"))):
        d = os.path.join(content, s["id"])
        pages = sorted(f[:-3] for f in os.listdir(d) if f.endswith(".md"))
        if pages:
            print(doc, s["id"], pages[0]); sys.exit()
PY
}

measure() {  # label, url, connections, duration -> prints requests/s and latency
  wrk -t"$(( $3 < 2 ? 1 : 2 ))" -c"$3" -d"$4" --latency "$2" >"$work/wrk.txt"
  rps=$(awk '/Requests\/sec/ {print $2}' "$work/wrk.txt")
  p50=$(awk '$1=="50%" {print $2}' "$work/wrk.txt")
  p99=$(awk '$1=="99%" {print $2}' "$work/wrk.txt")
  reqs=$(awk '/requests in/ {print $1}' "$work/wrk.txt")
  printf '  %-34s %10s req/s  median %8s  p99 %8s  (%s requests)\n' "$1" "$rps" "$p50" "$p99" "$reqs"
}

echo "Example project"
read -r doc sec slug < <(first_page "$work/example")
scope="_project=$work/example&_document=$doc"
page_url="$base/api/page?section=$sec&slug=$slug&$scope"
curl -s "$page_url" >"$work/page.json"
echo "  /api/page answer: $(wc -c <"$work/page.json") bytes"

mkdir -p "$work/nginx/www" "$work/nginx/tmp"
cp "$work/page.json" "$work/nginx/www/page.json"
cat >"$work/nginx/nginx.conf" <<EOF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp;
  proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp;
  uwsgi_temp_path $work/nginx/tmp;
  scgi_temp_path $work/nginx/tmp;
  server {
    listen 127.0.0.1:$nport;
    root $work/nginx/www;
    location / { default_type application/json; add_header Cache-Control no-store; }
  }
}
EOF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
pids+=("$!")
sleep 0.5

measure "nginx static page.json (8 conn)" "http://127.0.0.1:$nport/page.json" 8 8s
n_rps=$rps
measure "velkin GET /api/page (8 conn)" "$page_url" 8 8s
v_rps=$rps
python3 -c "print(f'  ratio velkin/nginx: {float(\"$v_rps\")/float(\"$n_rps\"):.3f}')"

echo "Generated document, $pages pages"
post /api/project/open "{\"path\": \"$work/c/velkin\"}" >/dev/null
read -r cdoc csec cslug < <(first_page "$work/c/velkin")
cscope="_project=$work/c/velkin&_document=$cdoc"
word=$(python3 - "$work/c/velkin/documents/$cdoc/content/$csec/$cslug.md" <<'PY'
import re, sys
words = [w for w in re.findall(r"[А-Яа-яё]{6,}", open(sys.argv[1], encoding="utf-8").read())]
print(words[len(words) // 2] if words else "настройка")
PY
)
qword=$(python3 -c "import urllib.parse,sys; print(urllib.parse.quote(sys.argv[1]))" "$word")
measure "GET /api/tree (1 conn)" "$base/api/tree?$cscope" 1 5s
measure "GET /api/search q=$word (1 conn)" "$base/api/search?q=$qword&$cscope" 1 5s
measure "GET /api/page (8 conn)" "$base/api/page?section=$csec&slug=$cslug&$cscope" 8 5s

# The same routes when every answer has to be made afresh: a page file is
# changed by hand before each request, as another program would.
python3 - "$base" "$cscope" "$csec" "$cslug" "$work/c/velkin/documents/$cdoc/content/$csec/$cslug.md" "$qword" <<'PY'
import http.client, statistics, sys, time, urllib.parse
base, scope, sec, slug, path, qword = sys.argv[1:]
host = urllib.parse.urlparse(base)
conn = http.client.HTTPConnection(host.hostname, host.port)
for label, target in (("GET /api/tree, fresh", "/api/tree?" + scope),
                      ("GET /api/search, fresh", "/api/search?q=" + qword + "&" + scope),
                      ("GET /api/page, fresh", "/api/page?section=%s&slug=%s&%s" % (sec, slug, scope))):
    times = []
    for i in range(40):
        with open(path, "a", encoding="utf-8") as f:
            f.write("\n")
        t = time.perf_counter()
        conn.request("GET", urllib.parse.quote(target, safe="/?&=%"))
        r = conn.getresponse(); r.read()
        times.append((time.perf_counter() - t) * 1000)
        assert r.status == 200, r.status
    print("  %-34s median %7.2f ms  max %7.2f ms  (40 requests)" % (label, statistics.median(times), max(times)))
PY

# A 5 KB page saved over and over on one connection.
python3 - "$work/save.lua" "$work/c/velkin" "$cdoc" "$csec" "$base" <<'PY'
import json, sys
out, proj, doc, sec, base = sys.argv[1:]
text = ("Программа хранит настройки в папке пользователя и читает их при каждом запуске. " * 60)[:5000]
body = {"_project": proj, "_document": doc, "section": sec, "slug": "bench-save",
        "meta": {"title": "Сохранение"}, "blocks": [{"type": "paragraph", "text": text}]}
lua = 'wrk.method = "POST"\nwrk.headers["Origin"] = %s\nwrk.headers["Content-Type"] = "application/json"\nwrk.body = %s\n' % (
    json.dumps(base), json.dumps(json.dumps(body, ensure_ascii=False), ensure_ascii=False))
open(out, "w").write(lua)
PY
wrk -t1 -c1 -d5s --latency -s "$work/save.lua" "$base/api/page/save" >"$work/wrk.txt"
printf '  %-34s %10s req/s  median %8s  p99 %8s\n' "POST /api/page/save 5 KB (1 conn)" \
  "$(awk '/Requests\/sec/ {print $2}' "$work/wrk.txt")" "$(awk '$1=="50%" {print $2}' "$work/wrk.txt")" \
  "$(awk '$1=="99%" {print $2}' "$work/wrk.txt")"

echo "Memory (rounds of 100,000 requests on the example's page and state routes)"
# The program's own memory is the anonymous part; file-backed pages are the
# shared libraries mapped in (the window's toolkit among them).
rss() { awk '/VmRSS/ {r=$2} /RssAnon/ {a=$2} /RssFile/ {f=$2} END {printf "%s (own %s, libraries %s)", r, a, f}' "/proc/$vpid/status"; }
echo "  RSS now: $(rss) KiB"
post /api/project/open "{\"path\": \"$work/example\"}" >/dev/null
cat >"$work/count.lua" <<'LUA'
local n = 0
request = function()
  n = n + 1
  if n > 100000 / 8 then wrk.thread:stop() end
  return wrk.format(nil, n % 2 == 0 and PAGE or "/api/status")
end
LUA
for round in 1 2; do
  sed "1i PAGE = \"${page_url#$base}\"" "$work/count.lua" >"$work/round.lua"
  wrk -t8 -c8 -d120s -s "$work/round.lua" "$base" >"$work/wrk.txt"
  echo "  after $(awk '/requests in/ {print $1}' "$work/wrk.txt") more requests: RSS $(rss) KiB"
done

echo "Idle connections"
# The writer's requests, each on a new connection, while 500 connections that
# send nothing, half a request head, or nothing after one request are held.
python3 - "$port" <<'PY'
import http.client, socket, statistics, sys, time
port = int(sys.argv[1])
host = b"Host: 127.0.0.1:%d\r\n" % port
held = []
for i in range(500):
    s = socket.create_connection(("127.0.0.1", port))
    if i % 3 == 1:
        s.sendall(b"GET /api/status HTTP/1.1\r\n" + host)
    elif i % 3 == 2:
        s.sendall(b"GET /api/status HTTP/1.1\r\n" + host + b"\r\n")
        s.recv(65536)
    held.append(s)
times, statuses = [], set()
for i in range(40):
    t = time.perf_counter()
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    c.request("GET", "/api/status")
    r = c.getresponse(); r.read(); c.close()
    times.append((time.perf_counter() - t) * 1000)
    statuses.add(r.status)
print("  %-34s median %7.2f ms  max %7.2f ms  (40 requests, statuses %s)" % (
    "GET /api/status, 500 idle held", statistics.median(times), max(times), sorted(statuses)))
PY
