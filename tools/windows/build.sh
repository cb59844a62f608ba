#!/usr/bin/env bash
# Cross-builds the Windows program: the dependencies (setup.sh, skipped when
# built already), then velkin.exe, its image codec velkin-images.dll, the test
# suites and the front end in build-windows/, and the installed folder in
# build-windows/stage (bin/, lib/velkin/, share/velkin/ as on Linux).
#   WIN_WORK   dependencies' work folder (default build-windows/deps)
#   BUILD_TYPE CMake build type (default Release)
#   JOBS       parallel compiles (default: the number of cores)
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
export WIN_WORK=${WIN_WORK:-$ROOT/build-windows/deps}
export WIN_PREFIX=$WIN_WORK/prefix
OUT=${WIN_BUILD:-$ROOT/build-windows}
mkdir -p "$OUT"
JOBS=${JOBS:-$(nproc)}
[ "${SKIP_SETUP:-0}" = 1 ] || bash "$HERE/setup.sh"
cmake -S "$ROOT" -B "$OUT/tree" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$HERE/toolchain-mingw64.cmake" \
  -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DVELKIN_TESTS="${VELKIN_TESTS:-ON}" >"$OUT/configure.log" 2>&1 \
  || { tail -40 "$OUT/configure.log"; exit 1; }
ninja -C "$OUT/tree" -j"$JOBS" "$@" all velkin_packaged velkin_setup
rm -rf "$OUT/stage"
cmake --install "$OUT/tree" --component velkin_app --prefix "$OUT/stage" --strip >/dev/null
echo "windows build: $OUT/stage/bin/velkin.exe"
