#!/usr/bin/env bash
# Makes intro.mp4, the short branded animation the desktop host may play before the planner
# window opens: on a calm light background the mark rises and fades in with a soft shadow, the
# wordmark and a line follow, a two-note chime sounds, and everything settles back into the
# background before the planner appears.
# Run by hand after changing the design; the video is committed beside this script.
# Needs: ffmpeg (libx264, drawtext), librsvg2-bin (rsvg-convert), fonts-liberation.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bold=$(fc-match -f '%{file}' 'Liberation Sans:bold')
regular=$(fc-match -f '%{file}' 'Liberation Sans')
duration=3.6

rsvg-convert -w 168 -h 168 logo.svg -o "$work/mark.png"

# Two soft bell tones (E5 then B5), each a sine with a quieter octave, fading exponentially.
note() {  # start frequency gain
  echo "$3*gte(t,$1)*exp(-3.2*(t-$1))*(sin(2*PI*$2*(t-$1))+0.25*sin(4*PI*$2*(t-$1)))"
}
chime="$(note 0.45 659.25 0.28)+$(note 0.72 987.77 0.22)"

# Background: near-white in the middle, a faint brand-blue tint towards the edges.
glow='pow(hypot((X-W/2)/W,(Y-H/2)/H)*1.4,2)'

ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "color=c=white:s=960x540:r=30:d=$duration,format=rgb24,geq=r='250-22*$glow':g='252-16*$glow':b='255-6*$glow'" \
  -loop 1 -framerate 30 -t "$duration" -i "$work/mark.png" \
  -f lavfi -i "aevalsrc=exprs='$chime|$chime':s=48000:d=$duration" \
  -filter_complex "
    [1:v]format=rgba,pad=232:232:32:32:color=black@0[padded];
    [padded]split[m1][m2];
    [m2]colorchannelmixer=rr=0:rg=0:rb=0:gr=0:gg=0:gb=0:br=0:bg=0:bb=0.25:aa=0.35,boxblur=luma_radius=14:luma_power=2:alpha_radius=14:alpha_power=2[shadow];
    [shadow][m1]overlay=x=0:y=-10,fade=t=in:st=0.1:d=0.8:alpha=1[mark];
    [0:v][mark]overlay=x=(W-w)/2:y='(H-h)/2-58+26*pow(max(0\,1-t/0.9)\,2)':format=auto[m];
    [m]drawtext=fontfile=$bold:text=Korvel:fontsize=60:fontcolor=0x1B3F7A:x=(w-text_w)/2:y=(h/2)+58:alpha='clip((t-0.7)/0.6,0,1)',
       drawtext=fontfile=$regular:text=Plan the week. Keep a clear mind.:fontsize=24:fontcolor=0x5A6E8C:x=(w-text_w)/2:y=(h/2)+134:alpha='clip((t-1.2)/0.6,0,1)',
       fade=t=out:st=3.1:d=0.5:color=0xF7F9FD,format=yuv420p[v]" \
  -map "[v]" -map 2:a \
  -c:v libx264 -profile:v high -preset slow -crf 22 -pix_fmt yuv420p -tune animation \
  -c:a aac -b:a 96k -ac 2 \
  -movflags +faststart -t "$duration" intro.mp4
