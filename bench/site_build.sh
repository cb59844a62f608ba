#!/usr/bin/env bash
# Whole-process timing of `velkin build` against a peer static site generator
# (Debian's hugo) on the same generated content, in one hyperfine run per
# size, then for each size:
#   - the peak memory of each (the largest of the timed runs);
#   - a rebuild after one page changed against a full build, and against the
#     same rebuild writing every file as builds did before (hyperfine);
#   - the bytes of the site: the pages' own HTML without the navigation (the
#     floor), the pages as written with the shared navigation file, the whole
#     site, and what the rebuild after one change wrote (files whose inode
#     changed: the rebuild links every file it did not have to write).
#
#   bash bench/site_build.sh [PAGES ...] [--runs N]   (defaults: 1000 5000 20000, 3 runs;
#                                                      the peer up to PEER_MAX_PAGES, 5000)
#
# Needs hugo and hyperfine (apt); builds Release into build-bench (or
# VELKIN_BENCH_BUILD). Scratch space: about 4 GB at 5,000 pages (the peer's
# site), 3 GB at 20,000.
set -euo pipefail
runs=3
sizes=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    *) sizes+=("$1"); shift ;;
  esac
done
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 5000 20000)
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELKIN_BENCH_BUILD:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKIN_BENCH=ON >/dev/null
ninja -C "$build" velkin >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Sizes of a built site, from its own files.
sizes_of() {
  python3 - "$1" <<'PY'
import os, re, sys
site = sys.argv[1]
nav_rx = re.compile(rb'<nav class="nav">(.*?)</nav>\s*</aside>', re.S)
pages = nav = count = 0
total = 0
for folder, _, names in os.walk(site):
    for name in names:
        path = os.path.join(folder, name)
        size = os.path.getsize(path)
        total += size
        rel = os.path.relpath(path, site)
        if os.sep in rel and not rel.startswith(("assets", "img")) and name.endswith(".html"):
            text = open(path, "rb").read()
            count += 1
            pages += size
            m = nav_rx.search(text)
            nav += len(m.group(1)) if m else 0
shared = sum(os.path.getsize(os.path.join(site, "assets", n)) for n in os.listdir(os.path.join(site, "assets"))
             if re.fullmatch(r"nav-[0-9a-f]{16}\.js", n))
floor = pages - nav
print(f"  bytes: floor (pages without navigation) {floor / 2**20:.1f} MiB; pages as written + shared navigation "
      f"{(pages + shared) / 2**20:.1f} MiB = {(pages + shared) / floor:.3f}x floor; whole site {total / 2**20:.1f} MiB "
      f"= {total / floor:.3f}x floor ({count} pages)")
PY
}

# What a rebuild wrote: the files of the new site that are not the previous site's own.
written_since() {
  python3 - "$1" "$2" <<'PY'
import os, sys
before, site = sys.argv[1], sys.argv[2]
files = written = size = 0
for folder, _, names in os.walk(site):
    for name in names:
        path = os.path.join(folder, name)
        old = os.path.join(before, os.path.relpath(path, site))
        files += 1
        st = os.stat(path)
        if not os.path.exists(old) or os.stat(old).st_ino != st.st_ino:
            written += 1
            size += st.st_size
print(f"  rebuild after one change wrote {written} of {files} files, {size / 2**20:.1f} MiB")
PY
}

for pages in "${sizes[@]}"; do
  echo "== $pages pages"
  c="$work/c$pages"
  python3 "$root/bench/make_corpus.py" --pages "$pages" --out "$c" >/dev/null
  velkin="$build/bin/velkin build $c/velkin"
  peer="hugo --quiet -s $c/hugo"
  # The peer's site holds the whole navigation on every page: 3.5 GB at 5,000
  # pages, some 56 GB at 20,000, more than the disk (or, rendered to memory,
  # the memory) of a test machine holds. Above PEER_MAX_PAGES it is left out.
  with_peer=1
  [ "$pages" -le "${PEER_MAX_PAGES:-5000}" ] || with_peer=0
  # Peak memory from the timed runs themselves (the largest of them).
  rm -f "$work"/mem-*.txt
  mem() { echo "/usr/bin/time -a -o $work/mem-$1.txt -f %M"; }
  hyperfine --runs "$runs" --export-json "$work/full.json" \
    --prepare "rm -rf $c/velkin/dist $c/velkin/.velkin-cache" "$(mem full) $velkin" >/dev/null
  # One page changed before every rebuild, in a word of its text.
  page="$(find "$c/velkin/documents" -name '*.md' | sort | sed -n '2p')"
  hyperfine --runs "$runs" --export-json "$work/re.json" \
    --prepare "echo \"Правка \$(date +%N).\" >> '$page'" "$(mem re) $velkin" >/dev/null
  # The same rebuild as builds made it before they took unchanged files from
  # the previous site: a site without the build's mark is written whole.
  hyperfine --runs "$runs" --export-json "$work/whole.json" \
    --prepare "echo \"Правка \$(date +%N).\" >> '$page'; rm -f '$c/velkin/dist/guide/.velkin-built'" "$velkin" >/dev/null
  # The peer last: the gigabytes it writes are still going to the disk for a
  # while after it ends.
  if [ "$with_peer" = 1 ]; then
    hyperfine --runs "$runs" --export-json "$work/peer.json" --prepare "rm -rf $c/hugo/public" "$(mem peer) $peer" >/dev/null
  else
    echo "  peer left out above ${PEER_MAX_PAGES:-5000} pages (its site would not fit)"
    rm -f "$work/peer.json"
  fi
  python3 - "$work" <<'PY'
import json, sys
w = sys.argv[1]
import os
mean = lambda n: json.load(open(f"{w}/{n}.json"))["results"][0]["mean"] if os.path.exists(f"{w}/{n}.json") else None
peak = lambda n: (max(int(x) for x in open(f"{w}/mem-{n}.txt").read().split() if x.isdigit()) / 1024
                  if os.path.exists(f"{w}/mem-{n}.txt") else None)
full, peer, re, whole = mean("full"), mean("peer"), mean("re"), mean("whole")
vs = f", peer {peer:.2f} s, ratio {full / peer:.3f}" if peer else ""
print(f"  time: velkin {full:.2f} s{vs}; rebuild after one change {re:.2f} s = {re / full:.3f} of a full build, "
      f"{re / whole:.3f} of the same rebuild writing every file ({whole:.2f} s)")
vs = f", peer {peak('peer'):.0f} MiB" if peer else ""
print(f"  peak memory: velkin {peak('full'):.0f} MiB (rebuild {peak('re'):.0f} MiB){vs}")
PY
  if [ "$with_peer" = 1 ]; then
    echo "  peer's site: $(du -sb "$c/hugo/public" | cut -f1 | awk '{printf "%.1f MiB", $1 / 1048576}')"
    rm -rf "$c/hugo/public"
  fi
  site="$c/velkin/dist/guide"
  sizes_of "$site"
  cp -al "$site" "$work/before"
  echo "Правка последняя." >> "$page"
  $velkin >/dev/null
  written_since "$work/before" "$site"
  rm -rf "$work/before" "$c"
done
