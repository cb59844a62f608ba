#!/usr/bin/env bash
# Installs the Windows cross tools and builds the program's dependencies as
# static Windows libraries from Debian's own source packages, into
# $WIN_WORK/prefix (default build-windows/deps). Safe to run again: a
# dependency already built by the same recipe is skipped.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
export WIN_WORK=${WIN_WORK:-$ROOT/build-windows/deps}
mkdir -p "$WIN_WORK/srcpkgs"
SUDO=""; if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive

PACKAGES=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
  wine wine64 nsis dpkg-dev meson ninja-build bc cmake pkg-config libboost-dev nlohmann-json3-dev)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Source packages come from the same mirror as the binary ones.
SRCLIST=/etc/apt/sources.list.d/velkin-deb-src.sources
need_update=0
if [ ! -f $SRCLIST ] && ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  uri=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
  uri=${uri:-http://deb.debian.org/debian}
  printf 'Types: deb-src\nURIs: %s\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' "$uri" | $SUDO tee $SRCLIST >/dev/null
  need_update=1
fi
if ((${#missing[@]})) || ((need_update)); then
  echo "windows setup: installing ${missing[*]:-source lists}"
  $SUDO apt-get update -qq
  ((${#missing[@]})) && $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

SOURCES=(pcre2 utf8proc yaml-cpp libzip libxml2 openssl curl glib2.0 libffi expat libwebp libpng1.6 libjpeg-turbo vips googletest)
cd "$WIN_WORK/srcpkgs"
for s in "${SOURCES[@]}"; do
  ls -d "$s"-*/ >/dev/null 2>&1 || apt-get source -qq "$s" >/dev/null 2>"$s.fetch.log" || { cat "$s.fetch.log"; exit 1; }
done

# Two lanes that share nothing run side by side (glib needs PCRE2, libffi and
# libintl, so they come before it in its lane): configure scripts are serial
# and would leave the other core idle.
"$HERE/build-deps.sh" openssl curl utf8proc yaml-cpp libxml2 libzip googletest &
lane_a=$!
"$HERE/build-deps.sh" libintl-stub libffi expat libpng libjpeg-turbo libwebp pcre2 glib vips &
lane_b=$!
status=0
wait $lane_a || status=1
wait $lane_b || status=1

# Header-only libraries come from the host's Debian packages, seen through the
# prefix alone: adding the host's /usr/include would put glibc's headers in
# front of MinGW's.
P=$WIN_WORK/prefix
mkdir -p "$P/include" "$P/share/cmake"
ln -sfn /usr/include/boost "$P/include/boost"
ln -sfn /usr/include/nlohmann "$P/include/nlohmann"
rm -rf "$P/share/cmake/nlohmann_json" && cp -r /usr/share/cmake/nlohmann_json "$P/share/cmake/"
exit $status
