#!/usr/bin/env bash
# The same 1 GiB sparse file served by `python3 -m http.server` and fetched
# with the same curl as agent_raw_stream_bench does: three transfers, each
# timed. Prints one line per transfer: seconds and MiB/s.
set -euo pipefail
dir=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; rm -rf "$dir"' EXIT
truncate -s 1G "$dir/big.bin"
python3 -m http.server --bind 127.0.0.1 --directory "$dir" 0 > "$dir/log" 2>&1 &
server=$!
port=""
for _ in $(seq 100); do
  port=$(grep -o 'port [0-9]*' "$dir/log" | head -1 | cut -d' ' -f2 || true)
  [[ -n "$port" ]] && break
  sleep 0.05
done
for _ in 1 2 3; do
  curl --silent --fail -o /dev/null -w '%{time_total} s, %{speed_download}\n' "http://127.0.0.1:$port/big.bin" |
    awk '{printf "%s s, %.0f MiB/s\n", $1, $3 / 1048576}'
done
