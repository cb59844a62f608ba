#!/usr/bin/env bash
# Sets up everything, builds the program and builds the documentation site of
# the bundled example project; prints where the site is.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build velkin
# The example stays pristine in the repository; the site is built from a copy.
work=$(mktemp -d /tmp/velkin-example-XXXXXX)
cp -r examples/planer "$work/"
build/bin/velkin build "$work/planer"
echo
for site in "$work"/planer/dist/*/index.html; do
  echo "  Сайт примера: $site"
done
