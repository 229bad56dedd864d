#!/usr/bin/env bash
# Builds the program and runs it.
set -euo pipefail
cd "$(dirname "$0")"
cmake --preset app >/dev/null
cmake --build --preset app >&2
exec ./build/app/src/zor "$@"
