#!/usr/bin/env bash
# Makes a multi-GB Matroska file (uncompressed 720p video, two audio tracks, SRT and ASS cues
# every two seconds) and runs build/bench/matroska_bench on it. Needs -DTAMO_BUILD_BENCH=ON.
#   bench/matroska.sh [seconds of video]     (default 100, about 3.5 GB; BENCH_DIR holds the file)
set -euo pipefail
cd "$(dirname "$0")/.."
duration=${1:-100}
dir=${BENCH_DIR:-$(mktemp -d)}
mkdir -p "$dir"
trap 'rm -rf "$dir"' EXIT
srt="$dir/cues.srt"
: >"$srt"
for ((i = 0; i < duration / 2; i++)); do
  printf '%d\n00:%02d:%02d,000 --> 00:%02d:%02d,900\nCue %d\n\n' $((i + 1)) $((i * 2 / 60)) $((i * 2 % 60)) \
    $((i * 2 / 60)) $((i * 2 % 60)) "$i" >>"$srt"
done
taskset -c 2-7 ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=$duration" \
  -f lavfi -i "sine=duration=$duration" -f lavfi -i "sine=frequency=660:duration=$duration" -i "$srt" -i "$srt" \
  -map 0 -map 1 -map 2 -map 3 -map 4 -c:v rawvideo -c:a:0 aac -c:a:1 libopus -c:s:0 srt -c:s:1 ass \
  "$dir/big.mkv"
ls -l "$dir/big.mkv"
taskset -c 2-7 build/bench/matroska_bench "$dir/big.mkv"
