#!/usr/bin/env bash
# Makes the README's pictures of the demo: takes the page snapshots that a scripted walk left
# (build/demo/snapshots/, from `QORVIN_DEMO_SCRIPTED=1 bash scripts/demo.sh` or the test command)
# and writes half-size copies into docs/, scaled by our own image kit (the shrink_picture tool of
# the build this machine runs under Wine).
#   bash scripts/readme-pictures.sh [snapshot...]   snapshot names without ".png"; the default is
#                                                    the pictures the README shows
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/env.sh"

pages=("$@")
[ ${#pages[@]} -gt 0 ] || pages=(page_library page_halls page_hot page_downloads flash_window setup_done)
snapshots="$QORVIN_BUILD/demo/snapshots"
docs="$QORVIN_ROOT/docs"
width=360

for page in "${pages[@]}"; do
  [[ $page =~ ^[A-Za-z0-9_-]+$ ]] || { echo "readme-pictures: a snapshot name is letters, digits, - and _ ($page)" >&2; exit 2; }
  [ -s "$snapshots/$page.png" ] || {
    echo "readme-pictures: no snapshot $page.png in $snapshots; run the demo's scripted walk first" >&2
    exit 1
  }
done

build="$QORVIN_BUILD/$QORVIN_RUN_TRIPLE"
arch=${QORVIN_RUN_TRIPLE%%-*}
if [ ! -f "$build/CMakeCache.txt" ]; then
  bash "$here/setup.sh"
  cmake -S "$QORVIN_ROOT" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$QORVIN_ROOT/cmake/toolchain-$arch-mingw.cmake" \
    -DQORVIN_DEPS_PREFIX="$QORVIN_DEPS_PREFIX/$QORVIN_RUN_TRIPLE" -DBUILD_TESTING=ON >/dev/null
fi
cmake --build "$build" --target shrink_picture -j2 >/dev/null

winpath() { printf 'Z:%s' "${1//\//\\}"; }
mkdir -p "$docs"
for page in "${pages[@]}"; do
  "$build/wine-run" "$build/bin/shrink_picture.exe" "$(winpath "$snapshots/$page.png")" \
    "$(winpath "$docs/$page.png")" "$width"
done
echo "readme-pictures: ${#pages[@]} pictures in $docs"
