#!/usr/bin/env bash
# The consent request and resource digests are SHA-256 over the canonical
# texts: coreutils' sha256sum, over the very bytes our writer produced, must
# give the digests we computed.
#   check_consent_digests.sh <consent_digest_dump> <sha256sum>
set -euo pipefail
dump=$1
sha256sum=$2
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
"$dump" "$folder"
cd "$folder"
cases=$(wc -l < SHA256SUMS)
files=$(find . -maxdepth 1 -name '*.json' | wc -l)
if [ "$cases" -eq 0 ] || [ "$cases" -ne "$files" ]; then
  echo "expected one digest per text: $cases digests, $files texts"
  exit 1
fi
"$sha256sum" --check --strict SHA256SUMS
echo "checked $cases digests"
