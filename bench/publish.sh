#!/usr/bin/env bash
# Delivery of a built 1000-page site, timed as whole processes by hyperfine
# against its peers in the same run:
#   - first folder publication against `cp -r` of the built sites;
#   - the same publication again with nothing changed;
#   - git publication against a plain `git add -A && git commit` of the same
#     files into a scratch repository (the publication also pushes to a
#     local bare repository, as a real one would to its remote);
#   - git publication again with nothing changed (and no new commit).
#
#   bash bench/publish.sh [PAGES] [RUNS]      (defaults: 1000 pages, 5 runs)
#
# Needs hyperfine and git (apt); builds Release into build-bench.
set -euo pipefail
pages="${1:-1000}"
runs="${2:-5}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELKIN_BENCH_BUILD:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKIN_BENCH=ON >/dev/null
ninja -C "$build" velkin publish_bench >/dev/null
drv="$build/publish_bench"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# git sees only the settings made here.
export HOME="$work/home" GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL="$work/gitconfig"
mkdir -p "$HOME"
git config --global user.name Bench
git config --global user.email bench@example.org
git config --global init.defaultBranch main

python3 "$root/bench/make_corpus.py" --pages "$pages" --out "$work/c" >/dev/null
proj="$work/c/velkin"
"$build/bin/velkin" build "$proj" >/dev/null 2>&1
dist="$proj/dist"
echo "built sites: $(find "$dist" -type f | wc -l) files, $(du -sh "$dist" | cut -f1)"

# ---- folder
hyperfine --runs "$runs" --export-json "$work/folder.json" \
  --prepare "rm -rf $work/t1" -n "velkin first folder publication" "$drv folder $proj $work/t1" \
  --prepare "rm -rf $work/t2" -n "cp -r" "cp -r $dist $work/t2"
"$drv" folder "$proj" "$work/t1" >/dev/null
hyperfine --runs "$runs" --export-json "$work/again.json" \
  -n "velkin folder publication, nothing changed" "$drv folder $proj $work/t1"

# ---- git
git -C "$proj" init -q
git -C "$proj" add -A  # the project's .gitignore leaves dist out
git -C "$proj" commit -q -m sources
git init -q --bare "$work/origin.git"
git -C "$proj" remote add origin "$work/origin.git"
reset_site="rm -rf $work/origin.git && git init -q --bare $work/origin.git && git -C $proj update-ref -d refs/heads/gh-pages 2>/dev/null; true"
scratch="rm -rf $work/g && git init -q $work/g && cp -r $dist/. $work/g/"
hyperfine --runs "$runs" --export-json "$work/git.json" \
  --prepare "$reset_site" -n "velkin git publication" "$drv git $proj" \
  --prepare "$scratch" -n "git add -A && git commit" "git -C $work/g add -A && git -C $work/g commit -q -m site"
"$drv" git "$proj" >/dev/null
before="$(git -C "$work/origin.git" rev-list --count gh-pages)"
hyperfine --runs "$runs" --export-json "$work/git-again.json" \
  -n "velkin git publication, nothing changed" "$drv git $proj"
after="$(git -C "$work/origin.git" rev-list --count gh-pages)"

python3 - "$work" "$before" "$after" <<'PY'
import json, sys
w, before, after = sys.argv[1], sys.argv[2], sys.argv[3]
def res(name): return json.load(open(f"{w}/{name}.json"))["results"]
f = res("folder"); a = res("again"); g = res("git"); ga = res("git-again")
print(f"first folder publication {f[0]['mean']:.3f} s, cp -r {f[1]['mean']:.3f} s, ratio {f[0]['mean'] / f[1]['mean']:.2f} (target <= 1.5)")
print(f"folder publication again {a[0]['mean']:.3f} s (target < 0.5 s)")
print(f"git publication {g[0]['mean']:.3f} s, git add -A && git commit {g[1]['mean']:.3f} s, ratio {g[0]['mean'] / g[1]['mean']:.2f} (target <= 1.5)")
print(f"git publication again {ga[0]['mean']:.3f} s (target < 1 s), commits on the site branch before {before}, after {after}")
PY
