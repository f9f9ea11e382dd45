#!/usr/bin/env bash
# Renders the mascot pictures, the page icon and the program icon (Linux's raw
# 32 x 32 picture and the Windows icon's six PNG images) from the SVG source
# in mascot.py. Needs rsvg-convert (librsvg2-bin) and img2webp/cwebp
# (webp). Outputs are committed; run again after changing the drawings.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out="$root/web/public"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
py=/usr/bin/python3
mkdir -p "$out/mascots"

# theme frames frame-time(ms)
animations=("adaptive 42 65" "fiery 36 65" "cyan 18 70" "zen 12 80")

for spec in "${animations[@]}"; do
  read -r theme frames ms <<<"$spec"
  args=(-loop 0 -lossy -q 80 -m 6 -d "$ms")
  for ((i = 0; i < frames; i++)); do
    "$py" "$here/mascot.py" "$theme" "$i" "$frames" > "$work/$theme-$i.svg"
    rsvg-convert -w 192 -h 192 "$work/$theme-$i.svg" -o "$work/$theme-$i.png"
    args+=("$work/$theme-$i.png")
  done
  img2webp "${args[@]}" -o "$work/$theme-anim.webp" >/dev/null
  # img2webp crops every frame to what changed; rebuild the animation so the
  # first frame fills the canvas and the background is transparent.
  cwebp -quiet -q 80 -alpha_q 100 -m 6 -exact "$work/$theme-0.png" -o "$work/$theme-key.webp"
  mux=(-frame "$work/$theme-key.webp" "+$ms+0+0+0-b")
  while read -r no x y dispose blend; do
    webpmux -get frame "$no" "$work/$theme-anim.webp" -o "$work/$theme-f$no.webp" >/dev/null
    m=0; [ "$dispose" = background ] && m=1
    b=-b; [ "$blend" = yes ] && b=+b
    mux+=(-frame "$work/$theme-f$no.webp" "+$ms+$x+$y+$m$b")
  done < <(webpmux -info "$work/$theme-anim.webp" | awk '$1 ~ /^[0-9]+:$/ && $1 != "1:" {sub(":", "", $1); print $1, $5, $6, $8, $9}')
  webpmux "${mux[@]}" -loop 0 -bgcolor 0,0,0,0 -o "$out/mascots/$theme.webp" >/dev/null
  # the still: frame 0 of no animation, larger canvas
  "$py" "$here/mascot.py" "$theme" 0 0 > "$work/$theme-still.svg"
  rsvg-convert -w 256 -h 256 "$work/$theme-still.svg" -o "$work/$theme-still.png"
  cwebp -quiet -q 85 -alpha_q 100 -m 6 "$work/$theme-still.png" -o "$out/mascots/$theme-still.webp"
done

# page icon (128 px PNG) and program icon (raw 32 x 32 RGBA) show Rururi
"$py" "$here/mascot.py" adaptive 0 0 > "$work/icon.svg"
rsvg-convert -w 128 -h 128 "$work/icon.svg" -o "$out/favicon.png"
rsvg-convert -w 32 -h 32 "$work/icon.svg" -o "$work/icon-32.png"
"$py" "$here/png_to_rgba.py" "$work/icon-32.png" "$here/icon-32x32.rgba" >/dev/null
# The Windows program icon: one PNG per size, put together into the .ico at
# build time (src/windows/resources/make_icon.py).
win="$root/src/windows/resources"
for size in 16 24 32 48 64 256; do
  rsvg-convert -w "$size" -h "$size" "$work/icon.svg" -o "$win/icon-$size.png"
done
ls -l "$out/mascots" "$out/favicon.png" "$here/icon-32x32.rgba" "$win"/icon-*.png
