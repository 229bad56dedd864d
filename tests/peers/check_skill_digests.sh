#!/usr/bin/env bash
# The skill's digest and size of every embedded guide file against
# coreutils' sha256sum and wc over the bytes the program embeds.
#   check_skill_digests.sh <skill_digest_dump> <sha256sum>
set -euo pipefail
dump=$1
sha256sum=$2
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
"$dump" "$folder"
cd "$folder"
"$sha256sum" --quiet --strict --check SHA256SUMS
count=0
while read -r size name; do
  actual=$(wc -c < "$name")
  if [ "$size" -ne "$actual" ]; then
    echo "$name: skill size $size, wc $actual"
    exit 1
  fi
  count=$((count + 1))
done < SIZES
if [ "$count" -ne 11 ] || [ "$(wc -l < SHA256SUMS)" -ne 11 ]; then
  echo "expected 11 files: $count sizes, $(wc -l < SHA256SUMS) digests"
  exit 1
fi
head -c 4 SKILL.md | grep -qx -- '---' || { echo "SKILL.md does not open with its front matter"; exit 1; }
echo "skill digests: 11 files agree with sha256sum and wc"
