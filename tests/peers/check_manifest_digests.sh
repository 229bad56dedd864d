#!/usr/bin/env bash
# A capability manifest's digest is SHA-256 over the version's label, "-v",
# the version, one zero byte and the file's bytes: coreutils' sha256sum over
# the same stream must give the digest the loader computed for each file.
# The same bytes give one digest; a newline or a comment more, another.
#   check_manifest_digests.sh <manifest_digest_dump> <sha256sum>
set -euo pipefail
dump=$1
sha256sum=$2
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
"$dump" "$folder"
cd "$folder"
declare -A digest_of
cases=0
while read -r digest version name; do
  case $version in
    3) label=zor-driver-capability-manifest-v3 ;;
    1|2) label=zor-driver-session-policy-v$version ;;
    *) echo "$name: unexpected version $version"; exit 1 ;;
  esac
  expected=$({ printf '%s\0' "$label"; cat "$name"; } | "$sha256sum" | cut -d' ' -f1)
  if [ "$digest" != "$expected" ]; then
    echo "$name: loader digest $digest, sha256sum $expected"
    exit 1
  fi
  digest_of[$name]=$digest
  cases=$((cases + 1))
done < DIGESTS
files=$(find . -maxdepth 1 -name '*.yaml' | wc -l)
if [ "$cases" -eq 0 ] || [ "$cases" -ne "$files" ]; then
  echo "expected one digest per manifest: $cases digests, $files manifests"
  exit 1
fi
if [ "${digest_of[v3.yaml]}" != "${digest_of[v3-copy.yaml]}" ]; then
  echo "the same bytes gave two digests"
  exit 1
fi
for other in v3-newline.yaml v3-comment.yaml; do
  if [ "${digest_of[v3.yaml]}" = "${digest_of[$other]}" ]; then
    echo "$other has the digest of v3.yaml"
    exit 1
  fi
done
echo "checked $cases digests"
