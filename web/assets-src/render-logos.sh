#!/usr/bin/env bash
# Renders the leaf drawings to the PNG logos the pages and the tray use (rsvg-convert from librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
out=../public
for s in 32 64 256; do rsvg-convert -w "$s" -h "$s" velmo-leaf-color.svg -o "$out/velmo-logo-color-$s.png"; done
rsvg-convert -w 128 -h 128 velmo-leaf-color.svg -o "$out/velmo-logo-v9-128.png"
for s in 32 128; do rsvg-convert -w "$s" -h "$s" velmo-leaf-white.svg -o "$out/velmo-logo-v9-white-$s.png"; done
