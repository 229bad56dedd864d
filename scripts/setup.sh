#!/usr/bin/env bash
# Installs what the build needs on a Debian 12 machine, only what is missing,
# and is safe to run again.
#   scripts/setup.sh            everything the tests need too: clang and its
#                               sanitizer runtimes, GoogleTest, Google
#                               Benchmark, Python's jsonschema, and the test
#                               peers' Node packages (from the committed lock)
#   scripts/setup.sh --program  only what building the program needs (Node.js
#                               and npm among it: the program embeds the
#                               built front end)
set -euo pipefail
cd "$(dirname "$0")/.."

only_program=false
case "${1:-}" in
  --program) only_program=true ;;
  "") ;;
  *) echo "usage: scripts/setup.sh [--program]" >&2; exit 2 ;;
esac

packages=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config
  # libraries
  nlohmann-json3-dev libfmt-dev
  libre2-dev
  libicu-dev
  libfyaml-dev
  libpng-dev libssl-dev
  # screenshot images: ISA-L's deflate, libjpeg-turbo, zlib's CRC-32
  libisal-dev libjpeg62-turbo-dev zlib1g-dev
  # image files placed on the clipboard: GIF and WebP decoders
  libgif-dev libwebp-dev
  # cursor-theme artifacts: Zstandard
  libzstd-dev
  # the device agent's network edge: Asio and Beast of Boost 1.81 (Debian's
  # libboost-dev is 1.74)
  libboost1.81-dev
  # the program's allocator: mimalloc (threads freeing other threads' blocks)
  libmimalloc-dev
  # run_script's engine: SpiderMonkey 102, linked by the helper program only
  libmozjs-102-dev
  # the device agent's file transfers to the service's storage
  libcurl4-openssl-dev
  # the typeface built into the program (the cursor badge, the simulated
  # desktop's painter)
  fonts-dejavu-core
  # the agent cursor's renderer and the simulated desktop's painter: cairo
  # paints, FreeType rasterises, HarfBuzz shapes
  libcairo2-dev libfreetype-dev libharfbuzz-dev
  # the embedded front end: brotli streams made at build time, decoded by
  # the page host
  libbrotli-dev
)
if ! $only_program; then
  packages+=(
    # the sanitizer and fuzzing build, its linker (lld: the test
    # executables link in a quarter of GNU ld's time) and its crash
    # symboliser
    clang-16 libclang-rt-16-dev lld llvm
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev python3 python3-jsonschema
    # the image peers (ImageMagick, PIL) and the image benchmark's encoders
    imagemagick python3-pil libspng-dev libdeflate-dev
    # the device agent's HTTP peer
    curl
    # the embedded front end's peer (brotli -d of every stored stream)
    brotli
    # the cursor-theme artifact peer (zstd -t, -l, concatenated frames)
    zstd
    # the one-time-password peer
    oathtool
    # the updater's signatures: the project's update key was made with it
    # (its secret half is never in the repository); tests make their own
    minisign
    # the update feed's certificate in the /app routes' acceptance row
    openssl
    # the shell link peer (lnkinfo reads the shortcut files our writer makes)
    liblnk-utils
    # the page layer's real DevTools peer, started headless by its tests
    chromium
    # the device link's relay tests: TCP peers inside a network namespace,
    # and the rule that drops their SYNs (iproute2 makes the namespace)
    socat nftables iproute2
    # the screen stream's real viewers (a snapshot taker, libvncclient for a
    # small C peer, noVNC in Chromium) and x11vnc on Xvfb for its benchmark
    vncsnapshot libvncserver-dev novnc x11vnc xvfb
    # Python's websockets client (the stream listener's handshake table, the
    # speaking websockets' peer)
    python3-websockets
    # the screen video's encoder and its checker (ffprobe comes with it)
    ffmpeg
    # the agent's real-sound checks: a synthetic voice, the converter that
    # brings it to 16 kHz and back, and the comparison of what was played
    # with what went in
    espeak-ng sox python3-numpy
  )
fi
# Node.js and npm build the front end the program embeds (scripts/web.sh
# checks the version). They may come from elsewhere than Debian; only
# install them when absent.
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

$only_program && exit 0

# Node packages of the peer tests, exactly as locked.
stamp=tests/peers/node_modules/.installed-lock
if [[ ! -f $stamp ]] || ! cmp -s tests/peers/package-lock.json "$stamp"; then
  echo "setup: installing the peer tests' Node packages"
  (cd tests/peers && npm ci --no-audit --no-fund --loglevel=error)
  cp tests/peers/package-lock.json "$stamp"
fi
