#!/usr/bin/env bash
# Installs what Velkin needs on Debian 12 and is safe to run again: apt runs
# only when a package is missing, npm only when node_modules is out of date.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git clang libclang-rt-14-dev
  libpcre2-dev libutf8proc-dev libyaml-cpp-dev libzip-dev libxml2-dev libvips-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libboost-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcmark-dev
  hyperfine python3 chromium
  libwebkit2gtk-4.1-dev xvfb xdotool x11-apps
  openssl xz-utils
  bindfs
)
# Node.js with npm may come from elsewhere than Debian (its own package
# conflicts with Debian's npm); take Debian's only when there is none.
if ! command -v npm >/dev/null 2>&1; then PACKAGES+=(nodejs npm); fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Browser checks drive Debian's chromium through playwright-core from npm.
if [ -f tests/browser/package-lock.json ]; then
  if [ ! -d tests/browser/node_modules ] || [ tests/browser/package-lock.json -nt tests/browser/node_modules ]; then
    (cd tests/browser && npm ci --no-audit --no-fund --loglevel=error && touch node_modules)
  fi
fi
if [ -f frontend/package-lock.json ]; then
  if [ ! -d frontend/node_modules ] || [ frontend/package-lock.json -nt frontend/node_modules ]; then
    (cd frontend && npm ci --no-audit --no-fund --loglevel=error && touch node_modules)
  fi
fi
