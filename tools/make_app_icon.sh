#!/usr/bin/env bash
# Renders the application icon app/icon/velkin.svg into the PNG sizes that the
# desktop menu, the window and the package use (app/icon/velkin-<size>.png).
# Edit the drawing, run this script (needs rsvg-convert, Debian's
# librsvg2-bin), and commit the drawing with its PNGs.
set -euo pipefail
cd "$(dirname "$0")/../app/icon"
for size in 16 24 32 48 64 128 256 512; do
  rsvg-convert -w "$size" -h "$size" velkin.svg -o "velkin-$size.png"
done
