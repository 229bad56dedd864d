#!/bin/bash
# Headless Chromium (its own TLS stack and ML-KEM) loads the fixed page from
# hybrid_tls_server; the server must report the hybrid group 0x11ec.
# Argument: the server program.
set -euo pipefail
server="$1"
profile=$(mktemp -d)
coproc SERVER { exec "$server"; }
server_pid=$SERVER_PID
trap 'kill "$server_pid" 2>/dev/null || true; rm -rf "$profile"' EXIT
read -t 20 -r word port <&"${SERVER[0]}"
[ "$word" = port ] || { echo "no port line from the server" >&2; exit 1; }
page=$(timeout 90 chromium --headless --no-sandbox --disable-gpu --ignore-certificate-errors \
  --user-data-dir="$profile" --no-first-run --dump-dom "https://127.0.0.1:$port/" 2>/dev/null)
case "$page" in
  *hybrid*) ;;
  *) echo "the page did not load: $page" >&2; exit 1 ;;
esac
# One line a connection, in the order they came. Chromium may open a
# connection it closes before any handshake ("failed: ..."): the connection
# that carried the page is the one that reports a group.
for _ in 1 2 3 4 5 6 7 8; do
  read -t 20 -r line <&"${SERVER[0]}" || break
  echo "server: $line"
  case "$line" in
    group\ *)
      [ "$line" = "group 0x11ec" ] || { echo "expected group 0x11ec" >&2; exit 1; }
      exit 0 ;;
  esac
done
echo "no connection reported its group" >&2
exit 1
