#!/usr/bin/env bash
# Renders the mock screens of the example project into its images folder
# with headless Chromium; rerun after changing a mock.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out="$here/../../examples/planer/source/img"
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
shot() {  # name width height
  /usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" --hide-scrollbars --window-size="$2,$3" \
    --screenshot="$out/$1.png" "file://$here/$1.html" >/dev/null 2>&1
}
shot dashboard 1280 560
shot login 900 520
shot new-task 700 470
shot board 1200 420
shot notifications 700 380
