#!/usr/bin/env bash
# Every benchmark frame as the shipped encoder writes it, read back by three
# decoders of their own: libpng (inside image_bench, before it writes the
# files), PIL and ImageMagick. Each must give the frame's RGBA pixels byte
# for byte.
#   bench/image/decode_check.sh build/bench/bench/image_bench
set -euo pipefail
bench=${1:?usage: decode_check.sh IMAGE_BENCH}
dir=$(mktemp -d "${TMPDIR:-/tmp}/decode-check.XXXXXX")
trap 'rm -rf "$dir"' EXIT
"$bench" --write-frames "$dir"
status=0
for png in "$dir"/*.png; do
  frame=${png%.png}
  name=$(basename "$frame")
  if /usr/bin/python3 -c '
import sys
from PIL import Image
with Image.open(sys.argv[1]) as image:
    pixels = image.convert("RGBA").tobytes()
sys.exit(0 if pixels == open(sys.argv[2], "rb").read() else 1)' "$png" "$frame.rgba"; then
    echo "PIL: $name ok"
  else
    echo "PIL: $name differs"; status=1
  fi
  if convert "$png" -depth 8 rgba:- | cmp -s - "$frame.rgba"; then
    echo "ImageMagick: $name ok"
  else
    echo "ImageMagick: $name differs"; status=1
  fi
done
exit $status
