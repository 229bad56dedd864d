#!/usr/bin/env bash
# A session pseudonym is HKDF-SHA256 (no salt, the history's info text) of
# the secret, then HMAC-SHA256 of the label under that key, first 16 bytes:
# the openssl command, over the same secret and labels, must agree.
#   check_history_pseudonyms.sh <history_session_dump> <openssl>
set -euo pipefail
dump=$1
openssl=$2
info="zor-driver/history-profile/v1/session-id-key"
checked=0
for secret in 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f \
              ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff; do
  key=$("$openssl" kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt "hexkey:$secret" -kdfopt "info:$info" HKDF | tr -d ':\n' | tr 'A-F' 'a-f')
  for label in "run" "Quarterly report run" "__zor_runtime_00112233445566778899aabbccddeeff:nightly" "Grüße, 日本"; do
    expected=$(printf '%s' "$label" | "$openssl" dgst -sha256 -mac HMAC -macopt "hexkey:$key" | sed 's/^.*= //' | cut -c1-32)
    got=$("$dump" pseudonym "$secret" "$label")
    if [ "$got" != "$expected" ]; then
      echo "label '$label': ours $got, openssl $expected"
      exit 1
    fi
    checked=$((checked + 1))
  done
done
echo "checked $checked pseudonyms"
