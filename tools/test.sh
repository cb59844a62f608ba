#!/usr/bin/env bash
# Sets up everything and runs every test: unit and integration tests under
# ASan+UBSan, bounded fuzz runs, browser checks; builds the Release tree with
# the benchmarks on the way. Ends with CTest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh

JOBS=$(nproc)
# The Windows program (its dependencies included, built once) is cross-built
# beside the Linux trees; its checks run under Wine within CTest below.
mkdir -p build-windows
bash tools/windows/build.sh >build-windows/build.log 2>&1 &
WINDOWS_BUILD=$!
# Tests run in the sanitizer build; the fuzz targets need clang's libFuzzer.
# The desktop package check packages the Release tree built below.
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Sanitize -DVELKIN_FUZZ_DIR="$PWD/build-fuzz" \
  -DVELKIN_PACKAGE_TREE="$PWD/build-release" -DVELKIN_WINDOWS_TREE="$PWD/build-windows" >/dev/null
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVELKIN_FUZZ=ON -DVELKIN_TESTS=OFF >/dev/null
ninja -C build-fuzz -j"$JOBS" $(ninja -C build-fuzz -t targets all | sed -n 's/^\([a-z_]*_fuzz\): .*/\1/p' | sort -u) >/dev/null
ninja -C build-test -j"$JOBS"
# The builds users and benchmarks make: everything must compile there too,
# its warnings kept in its log, not fatal. Built, not run.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKIN_BENCH=ON >/dev/null
if ! ninja -C build-release -j"$JOBS" >build-release/build.log 2>&1; then
  grep -E -A12 '^FAILED:|error:' build-release/build.log | tail -n 60
  echo "Release build failed (build-release/build.log)"
  exit 1
fi
if ! wait $WINDOWS_BUILD; then
  grep -E -A12 '^FAILED:|error:' build-windows/build.log | tail -n 60
  echo "Windows build failed (build-windows/build.log)"
  exit 1
fi
cd build-test
ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j"$JOBS" --timeout 900 2>&1 | tee ctest.log | grep -v '^ *[0-9]*/[0-9]* Test *#[0-9]*: .* Passed' || true
tail -n 40 ctest.log | grep -E 'tests passed|tests failed' | tail -1
grep -qE '^100% tests passed' ctest.log
