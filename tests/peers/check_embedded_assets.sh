#!/usr/bin/env bash
# Debian's brotli decodes every stream the asset embedder stored, and each
# decodes to its file of the front-end folder, byte for byte; every file of
# the folder is a row, and every row's size is its file's.
#   check_embedded_assets.sh DUMP-PROGRAM FOLDER
set -euo pipefail
dump=$1 folder=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$dump" "$work/streams" >"$work/rows"
(cd "$folder" && find . -type f | sed 's|^\.||' | LC_ALL=C sort) >"$work/files"
cut -d' ' -f1 "$work/rows" | LC_ALL=C sort >"$work/row-paths"
if ! cmp -s "$work/files" "$work/row-paths"; then
  echo "the rows are not the folder's files:"; diff "$work/files" "$work/row-paths" || true; exit 1
fi
while read -r path size; do
  brotli -d -c "$work/streams$path.br" >"$work/out"
  cmp "$work/out" "$folder$path"
  actual=$(stat -c %s "$folder$path")
  [[ $actual == "$size" ]] || { echo "$path: row says $size bytes, the file has $actual"; exit 1; }
done <"$work/rows"
echo "embedded assets: $(wc -l <"$work/rows") rows decode to their files"
