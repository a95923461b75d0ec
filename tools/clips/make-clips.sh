#!/usr/bin/env bash
# Makes the small H.264 test clips (Annex-B, one AUD before every access unit) and JPEG previews
# that the relay simulator streams. Generated on demand into a cache folder, never committed.
# Usage: make-clips.sh [out-dir]   (default: $VISTEL_CLIP_DIR or <repo>/build-cache/clips)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-${VISTEL_CLIP_DIR:-$here/../../build-cache/clips}}
mkdir -p "$out"

# name profile width height fps seconds
clips=(
  "baseline_720x1280_30 baseline 720 1280 30 3"
  "baseline_1280x720_30 baseline 1280 720 30 3"
  "high_1080x1920_60 high 1080 1920 60 2"
  "high_1080x1920_30 high 1080 1920 30 2"
  "high_1920x1080_30 high 1920 1080 30 2"
)

for spec in "${clips[@]}"; do
  read -r name profile w h fps secs <<<"$spec"
  target="$out/$name.h264"
  [ -s "$target" ] && continue
  # Key frame every second with SPS/PPS repeated before each IDR, no B-frames: what a phone encoder
  # streaming to a player sends.
  ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=${w}x${h}:rate=${fps}:duration=${secs}" \
    -c:v libx264 -profile:v "$profile" -pix_fmt yuv420p -preset veryfast -tune zerolatency -bf 0 \
    -g "$fps" -keyint_min "$fps" -sc_threshold 0 -x264-params repeat-headers=1 \
    -bsf:v h264_metadata=aud=insert -f h264 "$target.$$.tmp"
  mv "$target.$$.tmp" "$target"
done

# A device turning mid-stream: three seconds portrait, then two seconds landscape, with a new SPS
# (new picture size) at the turn. Two encodes joined: Annex-B streams concatenate as they are.
target="$out/rotating_720x1280_30.h264"
if [ ! -s "$target" ]; then
  cat "$out/baseline_720x1280_30.h264" >"$target.$$.tmp"
  ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=2" \
    -c:v libx264 -profile:v baseline -pix_fmt yuv420p -preset veryfast -tune zerolatency -bf 0 \
    -g 30 -keyint_min 30 -sc_threshold 0 -x264-params repeat-headers=1 \
    -bsf:v h264_metadata=aud=insert -f h264 - >>"$target.$$.tmp"
  mv "$target.$$.tmp" "$target"
fi

for size in 720x1280 1280x720; do
  target="$out/preview_$size.jpg"
  [ -s "$target" ] && continue
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=$size:rate=1" -frames:v 1 -q:v 8 "$target.$$.tmp.jpg"
  mv "$target.$$.tmp.jpg" "$target"
done
cd "$out" && pwd
