#!/usr/bin/env bash
# Makes the player tests' clips in the folder given: clip-1s.mp4, clip-3s.mp4 and clip-20s.mp4,
# each H.264 video with an AAC tone, as the core's intro is (core/assets/make-intro.sh), but small:
# a moving test pattern at 320 by 180 and 15 frames a second, so that all three take a second.
# Needs: ffmpeg.
set -euo pipefail
out=${1:?usage: make-clips.sh <folder>}
mkdir -p "$out"
for seconds in 1 3 20; do
  ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=s=320x180:r=15:d=$seconds" \
    -f lavfi -i "sine=frequency=660:sample_rate=48000:duration=$seconds" \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 48k -ac 1 \
    -movflags +faststart -t "$seconds" -f mp4 "$out/clip-${seconds}s.mp4.part"
  mv "$out/clip-${seconds}s.mp4.part" "$out/clip-${seconds}s.mp4"
done
