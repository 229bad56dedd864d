#!/usr/bin/env bash
# Replaces the agent cursor's reference pictures (tests/golden/cursor/) with
# the ones the last run of the picture peer left in the build tree. Run it
# only after opening build/ci/driver/cursor/cursor_pictures/contact_sheet.png
# and the pictures themselves, and finding them right:
#   ctest --preset ci -R peers.python.cursor_pictures   (makes the pictures)
#   scripts/refresh_cursor_golden.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/ci}"
from="$build/driver/cursor/cursor_pictures"
to="tests/golden/cursor"
if [ ! -d "$from" ]; then
  echo "no pictures in $from: run the picture peer first" >&2
  exit 1
fi
mkdir -p "$to"
rm -f "$to"/*.png
for f in "$from"/*.png; do
  case "$f" in *.diff.png|*/contact_sheet.png) continue ;; esac
  cp "$f" "$to/"
done
echo "copied $(ls "$to"/*.png | wc -l) references into $to"
