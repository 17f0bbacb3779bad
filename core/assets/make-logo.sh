#!/usr/bin/env bash
# Renders logo.svg into the page's logo (logo.webp) and the multi-size icon (Korvel.ico).
# Run by hand after changing logo.svg; the renders are committed beside it.
# Needs: librsvg2-bin (rsvg-convert), webp (cwebp), icoutils (icotool).
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rsvg-convert -w 512 -h 512 logo.svg -o "$work/logo-512.png"
cwebp -quiet -q 90 -alpha_q 100 -m 6 "$work/logo-512.png" -o logo.webp

sizes=(16 32 48 256)
frames=()
for s in "${sizes[@]}"; do
  rsvg-convert -w "$s" -h "$s" logo.svg -o "$work/icon-$s.png"
  frames+=("$work/icon-$s.png")
done
# The small frames as plain bitmaps (every icon reader knows them), the large one as PNG.
icotool -c -o Korvel.ico "${frames[@]:0:3}" -r "${frames[3]}"
