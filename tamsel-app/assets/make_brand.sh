#!/usr/bin/env bash
# Draws the brand picture, brand/icon.png: 256 x 256, 8-bit RGBA, not interlaced.
# Run once when the drawing changes, then commit the result (needs ImageMagick).
set -euo pipefail
out="$(dirname "$0")/brand/icon.png"
convert -size 256x256 xc:none \
  -fill '#B13443' -draw 'roundrectangle 8,8 247,247 56,56' \
  -fill '#FBFAF8' -draw 'roundrectangle 52,60 204,164 36,36' \
  -fill '#FBFAF8' -draw 'polygon 84,156 84,200 126,160' \
  -fill '#B13443' -draw 'circle 92,112 92,124' \
  -fill '#B13443' -draw 'circle 128,112 128,124' \
  -fill '#B13443' -draw 'circle 164,112 164,124' \
  -interlace none -define png:color-type=6 -define png:bit-depth=8 -strip "PNG32:$out"
