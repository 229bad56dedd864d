#!/usr/bin/env bash
# Installs what building the program needs, builds the front end it embeds
# (web/dist) and the program, and runs it.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh --program >&2
bash scripts/web.sh install >&2
bash scripts/web.sh build >&2
cmake --preset app >/dev/null
cmake --build --preset app --target zor >&2
exec ./build/app/src/zor "$@"
