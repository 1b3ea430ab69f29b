#!/usr/bin/env bash
# Fuzzes the Matroska head reader, the cluster scanner and the range helpers with clang's
# libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer. Not run by CI.
#   bench/fuzz-matroska.sh [seconds [libFuzzer flags…]]   (default 600; FUZZ_DIR holds the build
#   and corpus; e.g. -len_control=0 to try long inputs at once)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
dir=${FUZZ_DIR:-build/fuzz}
mkdir -p "$dir/corpus"

clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -Isrc bench/matroska_fuzz.cpp src/vod/matroska.cpp src/vod/cluster_scanner.cpp src/vod/http_range.cpp \
  -o "$dir/matroska_fuzz"

# Seeds: the first bytes of a small file with two audio tracks and SRT and ASS subtitles, and a
# piece from its middle, each behind the two bytes that pick the chunking and the scale.
if [ -z "$(ls -A "$dir/corpus")" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  printf '1\n00:00:00,500 --> 00:00:01,500\nEins\n\n2\n00:00:02,000 --> 00:00:03,000\nZwei\nZeilen\n\n' >"$work/a.srt"
  ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=64x48:rate=10:duration=4 \
    -f lavfi -i sine=duration=4 -f lavfi -i sine=frequency=660:duration=4 -i "$work/a.srt" -i "$work/a.srt" \
    -map 0 -map 1 -map 2 -map 3 -map 4 -c:v libx264 -preset ultrafast -c:a aac -c:s:0 srt -c:s:1 ass \
    "$work/seed.mkv"
  for mode in 0 1 2 3; do
    { printf "\\x0$mode\\x00"; head -c 12000 "$work/seed.mkv"; } >"$dir/corpus/head-$mode"
    { printf "\\x0$mode\\x01"; dd if="$work/seed.mkv" iflag=skip_bytes,count_bytes skip=20000 count=12000 status=none; } >"$dir/corpus/middle-$mode"
  done
fi

taskset -c "${FUZZ_CPUS:-2-7}" "$dir/matroska_fuzz" -max_total_time="$seconds" -max_len=400000 \
  -rss_limit_mb=2048 -print_final_stats=1 "$@" "$dir/corpus"
