#!/usr/bin/env bash
# Draws the program's logo, logo.png: 256 x 256, 8-bit RGB. A screen with a "T" on a blue
# tile and a green dot for a live session. Needs ImageMagick; run it after changing the mark.
set -euo pipefail
cd "$(dirname "$0")"
/usr/bin/convert -size 256x256 gradient:'#2f6fe4-#123a8c' \
  -fill none -stroke white -strokewidth 12 -draw 'roundrectangle 40,52 216,172 16,16' \
  -fill white -stroke none -draw 'rectangle 116,172 140,196' \
  -draw 'roundrectangle 84,192 172,208 8,8' \
  -draw 'rectangle 84,78 172,96' -draw 'rectangle 119,78 137,150' \
  -fill '#22c55e' -stroke white -strokewidth 6 -draw 'circle 204,60 204,84' \
  -alpha off -depth 8 -define png:color-type=2 -strip logo.png
