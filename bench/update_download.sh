#!/usr/bin/env bash
# Download and proof of a 200 MiB build from a local HTTPS feed, against curl
# fetching the same file to disk followed by sha256sum, in the same run; and
# the client's peak memory during the download.
#
#   bash bench/update_download.sh [MIB]          (default 200)
#
# Needs hyperfine, curl, openssl, python3; builds Release into build-bench.
set -euo pipefail
mib="${1:-200}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELKIN_BENCH_BUILD:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKIN_BENCH=ON >/dev/null
ninja -C "$build" update_fetch >/dev/null
fetch="$build/update_fetch"

work="$(mktemp -d)"
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

# A CA, a certificate for 127.0.0.1 and an Ed25519 signing key.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem \
  -days 1 -subj "/CN=bench CA" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr \
  -subj "/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' > ext.cnf
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 1 \
  -extfile ext.cnf 2>/dev/null
openssl genpkey -algorithm ed25519 -out sign.key
pub="$(openssl pkey -in sign.key -pubout -outform DER | tail -c 32 | base64 -w0)"

mkdir -p feed/dl/velkin
head -c "$((mib * 1024 * 1024))" /dev/urandom > feed/dl/velkin/velkin.tar.xz
platform="$(uname -s | tr A-Z a-z)-$(uname -m | sed 's/x86_64/x64/;s/aarch64/arm64/')"
python3 - "$platform" <<'PY'
import hashlib, json, os, sys
path = "feed/dl/velkin/velkin.tar.xz"
h = hashlib.sha256()
with open(path, "rb") as f:
    for piece in iter(lambda: f.read(1 << 20), b""):
        h.update(piece)
m = {"version": "99.0.0", "platforms": {sys.argv[1]: {"file": "velkin.tar.xz", "sha256": h.hexdigest(),
                                                       "size": os.path.getsize(path)}}}
open("manifest.json", "w").write(json.dumps(m))
PY
openssl pkeyutl -sign -rawin -inkey sign.key -in manifest.json -out manifest.sig
python3 -c "import base64,json; print(json.dumps({'signed': base64.b64encode(open('manifest.json','rb').read()).decode(), 'sigs': [base64.b64encode(open('manifest.sig','rb').read()).decode()]}))" \
  > feed/dl/velkin/latest.signed.json

python3 "$root/tests/update/feed_server.py" feed server.pem server.key > port.txt &
server=$!
for _ in $(seq 100); do [ -s port.txt ] && break; sleep 0.1; done
port="$(head -1 port.txt)"
feed_url="https://127.0.0.1:$port/dl/velkin/latest.json"
build_url="https://127.0.0.1:$port/dl/velkin/velkin.tar.xz"

"$fetch" "$feed_url" "$pub" ca.pem into >/dev/null
hyperfine --warmup 1 --runs "${RUNS:-5}" --export-json result.json \
  -n velkin "rm -rf into; '$fetch' '$feed_url' '$pub' ca.pem into" \
  -n curl+sha256sum "rm -f curl.bin; curl -sS --cacert ca.pem -o curl.bin '$build_url' && sha256sum curl.bin"
python3 - <<'PY'
import json
r = {x["command"]: x["mean"] for x in json.load(open("result.json"))["results"]}
print(f"speed ratio velkin / (curl + sha256sum): {r['curl+sha256sum'] / r['velkin']:.2f} (>= 0.8 wanted)")
PY
rm -rf into
/usr/bin/time -f "peak memory of the download: %M KiB" "$fetch" "$feed_url" "$pub" ca.pem into >/dev/null
