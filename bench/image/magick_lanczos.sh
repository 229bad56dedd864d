#!/usr/bin/env bash
# ImageMagick's Lanczos resize of the benchmark's 2160p frame to the
# 1568-pixel long edge, on one thread, for comparison with
# lanczos/desktop_2160p_to_1568 of image_bench. The time of reading the PNG
# alone is measured the same way and subtracted.
#   bench/image/magick_lanczos.sh <image_bench> [runs]
# Pin it to one core as the benchmark is: taskset -c 7 bench/image/magick_lanczos.sh ...
set -euo pipefail
bench=$1
runs=${2:-7}
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
"$bench" --write-frames "$folder"
frame="$folder/desktop_2160p.png"

# Median wall time of a command over the runs, in milliseconds.
median_ms() {
  local times=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    times+=($(((end - start) / 1000000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

read_only=$(median_ms convert -limit thread 1 "$frame" null:)
resized=$(median_ms convert -limit thread 1 "$frame" -filter Lanczos -resize '1568x882!' null:)
echo "ImageMagick $(convert -version | sed -n 's/^Version: ImageMagick \([^ ]*\).*/\1/p'), one thread, median of $runs:"
echo "  read the PNG:            ${read_only} ms"
echo "  read and resize:         ${resized} ms"
echo "  resize alone:            $((resized - read_only)) ms"
