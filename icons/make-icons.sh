#!/usr/bin/env bash
# Draws the application icon and the three tray images (ImageMagick). The shape: a disc whose
# upper-left quarter is squared off into a sharp corner (a drop pointing up-left), with a round
# hole in its centre. Drawn 8× larger, then scaled down for smooth edges.
#   bash icons/make-icons.sh      # rewrites the PNGs beside this script
set -euo pipefail
cd "$(dirname "$0")"

# drop SIZE COLOUR OUT — disc diameter 30/32 of the image, hole 10/32.
drop() {
  local size=$1 colour=$2 out=$3
  local big=$((size * 8))
  local c=$((big / 2)) r=$((big * 15 / 32)) h=$((big * 5 / 32))
  convert -size "${big}x${big}" xc:none \
    -fill "$colour" -stroke none \
    -draw "circle $c,$c $((c + r)),$c" \
    -draw "rectangle $((c - r)),$((c - r)) $c,$c" \
    \( -size "${big}x${big}" xc:none -fill black -draw "circle $c,$c $((c + h)),$c" \) \
    -compose DstOut -composite \
    -filter Lanczos -resize "${size}x${size}" \
    -define png:color-type=6 "PNG32:$out"
}

for s in 16 24 32 48 64 128 256; do drop "$s" "rgb(255,59,48)" "zestrel-$s.png"; done
drop 32 "rgb(160,160,170)" tray-waiting.png
drop 32 "rgb(255,59,48)" tray-connected.png
drop 32 "rgb(255,159,10)" tray-offline.png

# The relay's phone page: favicon and the home-screen icons its web app manifest names.
drop 32 "rgb(255,59,48)" ../relay/phone/favicon.png
drop 192 "rgb(255,59,48)" ../relay/phone/icon-192.png
drop 512 "rgb(255,59,48)" ../relay/phone/icon-512.png
