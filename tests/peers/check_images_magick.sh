#!/usr/bin/env bash
# Every PNG and JPEG the image module writes, read by ImageMagick: `identify`
# must find the format, size and channels the manifest states, `convert`
# must decode each fully (lossless ones to exactly the pixels they were made
# from), and our Lanczos resize must be within 45 dB PSNR (`compare`) of
# `convert -filter Lanczos -resize WxH!` on the same opaque source.
#   check_images_magick.sh <image_dump> <identify> <convert> <compare>
set -euo pipefail
dump=$1
identify=$2
convert=$3
compare=$4
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
"$dump" "$folder"
cd "$folder"

failed=0
checked=0
fail() {
  echo "$1"
  failed=$((failed + 1))
}

while IFS=$'\t' read -r name format width height channels raw; do
  if [ "$name" = lanczos ]; then
    source=$format ours=$width w=$height h=$channels
    "$convert" "$source" -filter Lanczos -resize "${w}x${h}!" magick.png
    # compare exits 1 when the images differ at all; the metric goes to stderr.
    psnr=$("$compare" -metric PSNR "$ours" magick.png null: 2>&1 || true)
    if ! awk -v p="$psnr" 'BEGIN { exit !(p == "inf" || p + 0 >= 45) }'; then
      fail "$ours: PSNR against ImageMagick's Lanczos is $psnr dB, below 45"
    else
      echo "$ours: PSNR $psnr dB against ImageMagick's Lanczos"
    fi
    checked=$((checked + 1))
    continue
  fi
  case $channels in 3) layout=srgb ;; 4) layout=srgba ;; *) layout=? ;; esac
  found=$("$identify" -format '%m %w %h %[channels]' "$name" 2>&1) || true
  expected="$format $width $height $layout"
  if [ "$found" != "$expected" ]; then
    fail "$name: identify says '$found', expected '$expected'"
    continue
  fi
  samples=${layout#s}
  if ! "$convert" "$name" "$samples:decoded.raw" 2>errors.txt || [ -s errors.txt ]; then
    fail "$name: convert did not decode it cleanly: $(cat errors.txt)"
    continue
  fi
  if [ "$raw" != - ] && ! cmp -s decoded.raw "$raw"; then
    fail "$name: pixels differ from $raw"
  fi
  checked=$((checked + 1))
done < manifest.tsv

if [ "$checked" -eq 0 ]; then
  fail "no image was checked"
fi
echo "ImageMagick: checked $checked images, $failed failed"
[ "$failed" -eq 0 ]
