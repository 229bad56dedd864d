#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine:
# Debian packages (only those missing) and the Node packages of the peer tests
# (from the committed lock file). Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config clang-16 libclang-rt-16-dev
  # libraries
  nlohmann-json3-dev libfmt-dev
  libre2-dev
  libicu-dev
  libyaml-dev
  libpng-dev libssl-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev python3 python3-jsonschema
)
# Node.js may come from elsewhere than Debian; only install it when absent.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Node packages of the peer tests, exactly as locked.
stamp=tests/peers/node_modules/.installed-lock
if [[ ! -f $stamp ]] || ! cmp -s tests/peers/package-lock.json "$stamp"; then
  echo "setup: installing the peer tests' Node packages"
  (cd tests/peers && npm ci --no-audit --no-fund --loglevel=error)
  cp tests/peers/package-lock.json "$stamp"
fi
