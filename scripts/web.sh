#!/usr/bin/env bash
# The web front end (web/): its Node packages, type check, build, unit tests,
# page tests in Debian's Chromium, and benchmarks.
#   scripts/web.sh install   npm ci from the committed lock (once per lock)
#   scripts/web.sh build     tsc --noEmit, then vite build into web/dist
#   scripts/web.sh unit      vitest run
#   scripts/web.sh pages     the page tests (playwright test, 2 workers)
#   scripts/web.sh ci        install, build, unit
#   scripts/web.sh bench     the front end's benchmarks (never in ./test.sh)
# Each stage prints "web: {stage} {n} s". No browser is ever downloaded:
# Playwright drives /usr/bin/chromium.
set -euo pipefail
cd "$(dirname "$0")/../web"

# A scratch browsers folder that must stay empty: anything in it afterwards
# means a package fetched a browser.
browsers=$(mktemp -d "${TMPDIR:-/tmp}/web-browsers.XXXXXX")
trap 'rm -rf "$browsers"' EXIT
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 PLAYWRIGHT_BROWSERS_PATH=$browsers

no_browser_download() {
  if [[ -n $(ls -A "$browsers") ]]; then
    echo "web: a browser was downloaded into $browsers; Debian's chromium is the only browser" >&2
    exit 1
  fi
}

timed() {
  local stage=$1 start=$SECONDS
  shift
  "$@"
  no_browser_download
  echo "web: $stage $((SECONDS - start)) s"
}

# Vite and Vitest need Node.js 20.19 or later (Debian 12's own is 18).
node_recent() {
  command -v node >/dev/null 2>&1 &&
    node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)'
}

install() {
  if ! node_recent; then
    echo "web: the front end needs Node.js 20.19 or later; this machine has $(node --version 2>/dev/null || echo none)" >&2
    exit 1
  fi
  local stamp=node_modules/.installed-lock
  if [[ -f $stamp ]] && cmp -s package-lock.json "$stamp"; then return; fi
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
}

build() {
  node_modules/.bin/tsc --noEmit
  node_modules/.bin/vite build --logLevel warn
  node tests/harness/check-dist.mjs dist
}

unit() { node_modules/.bin/vitest run; }

pages() {
  if [[ ! -x /usr/bin/chromium ]]; then
    echo "web: /usr/bin/chromium is missing: scripts/setup.sh installs it" >&2
    exit 1
  fi
  node_modules/.bin/playwright test --workers 2 --project pages --project shell
}

bench() {
  node_modules/.bin/vitest bench --run
  node_modules/.bin/playwright test --workers 1 --project bench
}

case "${1:-}" in
  install) timed install install ;;
  build) timed build build ;;
  unit) timed unit unit ;;
  pages) timed pages pages ;;
  ci) timed install install; timed build build; timed unit unit ;;
  bench) timed bench bench ;;
  *) echo "usage: scripts/web.sh install|build|unit|pages|ci|bench" >&2; exit 2 ;;
esac
