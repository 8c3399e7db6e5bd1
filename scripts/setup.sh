#!/usr/bin/env bash
# Prepares a Debian machine for building and testing the game box: installs the cross toolchain,
# Wine, the test tools and clang for the fuzz build, and cross-builds the third-party libraries (expat, zlib with minizip,
# libpng, libjpeg-turbo) from Debian's own source packages into a cache outside the clone.
# Idempotent: a second run only checks and returns.
#
# Prints the dependency prefix on its last line when called with --print-prefix.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=scripts/env.sh
. "$here/env.sh"

log() { printf '[setup] %s\n' "$*" >&2; }

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

packages=(
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  mingw-w64-tools libwine-dev wine wine32:i386 wine64 xvfb xauth googletest
  cmake make dpkg-dev pkgconf libexpat1-dev
  clang libclang-rt-dev   # the native fuzz build: clang with libFuzzer and the sanitizers
  zlib1g-dev libminizip-dev   # the native fuzz build of the zip readers
  libpng-dev libjpeg62-turbo-dev   # the native fuzz build of the image decoders
  fonts-wqy-microhei   # Chinese game names in the demo's windows
  openssl osslsigncode   # the demo publisher that signs the stand-in programs, and the tests' signed programs
)

packages_missing() {
  local p status
  dpkg --print-foreign-architectures 2>/dev/null | grep -qx i386 || return 0
  for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || return 0
  done
  return 1
}

install_packages() {
  if ! packages_missing; then return; fi
  log "installing Debian packages"
  as_root dpkg --add-architecture i386
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${packages[@]}"
}

# shellcheck source=scripts/build-deps.sh
. "$here/build-deps.sh"

install_packages
build_deps i686-w64-mingw32
[ "$QORVIN_RUN_TRIPLE" = i686-w64-mingw32 ] || build_deps "$QORVIN_RUN_TRIPLE"

if [ "${1:-}" = "--print-prefix" ]; then echo "$QORVIN_DEPS_PREFIX"; fi
