#!/usr/bin/env bash
# Installs from Debian's packages what the build, the tests and the benchmarks need.
# Idempotent and non-interactive; skips what is already installed.
#   --run   only what scripts/run.sh needs: no browser, node or formatter
#           (the page tests' and the format check's)
set -euo pipefail
for_run=0
case ${1:-} in
  --run) for_run=1 ;;
  "") ;;
  *) echo "install-deps: unknown argument: $1" >&2; exit 2 ;;
esac

packages=(
  build-essential g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev
  libssl-dev openssl nlohmann-json3-dev libspdlog-dev libbrotli-dev sox libsox-fmt-base
  libboost1.81-dev libcurl4-openssl-dev ca-certificates nginx curl
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxtst-dev xvfb xauth imagemagick
  python3
  # The window's audio in the tests: GStreamer's ALSA output, into ALSA's null
  # device of the test's home.
  gstreamer1.0-alsa
)
if ((!for_run)); then
  # The format check, and the page tests' browser.
  packages+=(clang-format chromium)
  # The page tests run on node (any node 18 or later will do, Debian's included).
  command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  # The tests and the demo start nginx instances of their own on loopback
  # ports. Debian's package enables its own service (a default site on port
  # 80, started at every boot): when this script installed it, it stays
  # disabled and stopped.
  if [[ " ${missing[*]} " == *" nginx "* ]]; then
    if command -v systemctl >/dev/null; then
      if [[ -d /run/systemd/system ]]; then
        $SUDO systemctl disable --now --quiet nginx.service || true
      else
        $SUDO systemctl disable --quiet nginx.service 2>/dev/null || true
      fi
    fi
    $SUDO update-rc.d nginx disable >/dev/null 2>&1 || true
    $SUDO invoke-rc.d nginx stop >/dev/null 2>&1 || true
  fi
fi

# The page tests' one package, pinned by its lock file; Playwright never
# downloads a browser here (it drives Debian's chromium).
((!for_run)) || exit 0
root=$(cd "$(dirname "$0")/.." && pwd)
pinned=$(sed -n 's/.*"playwright-core": "\([0-9.]*\)".*/\1/p' "$root/ui-tests/package.json")
installed=$(sed -n 's/^  "version": "\([0-9.]*\)".*/\1/p' "$root/ui-tests/node_modules/playwright-core/package.json" 2>/dev/null || true)
if [[ $installed != "$pinned" ]]; then
  echo "install-deps: npm ci in ui-tests (playwright-core $pinned)"
  (cd "$root/ui-tests" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefer-offline --no-audit --no-fund --loglevel=error)
fi
