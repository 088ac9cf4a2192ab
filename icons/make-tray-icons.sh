#!/usr/bin/env bash
# Draws the three tray images (ImageMagick): a drop whose point is at the upper left, i.e. a disc of
# 30 px with its upper-left quarter squared off, a 10 px hole in the middle, one colour each on a
# transparent background. Drawn at 8× and scaled down for anti-aliased edges.
set -euo pipefail
cd "$(dirname "$0")"
mask=$(mktemp --suffix=.png)
trap 'rm -f "$mask"' EXIT
# 256 px canvas = 32 px × 8: disc centre 128,128, radius 120 (15 px); hole radius 40 (5 px).
convert -size 256x256 xc:black -fill white \
  -draw "circle 128,128 128,8" -draw "rectangle 8,8 128,128" \
  -fill black -draw "circle 128,128 128,88" \
  -filter Box -resize 32x32 -colorspace Gray "$mask"
draw() {  # colour file
  convert -size 32x32 "xc:$1" "$mask" -alpha off -compose CopyOpacity -composite \
    -strip -define png:color-type=6 -define png:bit-depth=8 "PNG32:$2"
}
draw "rgb(160,160,170)" tray-waiting.png
draw "rgb(255,59,48)" tray-connected.png
draw "rgb(255,159,10)" tray-offline.png
