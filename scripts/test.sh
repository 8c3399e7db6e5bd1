#!/usr/bin/env bash
# Builds everything and runs every test: the portable cores natively under the sanitizers, a
# short run of their fuzz targets, the shipping i686 build (with the check of what each deliverable imports), and the Windows tests
# under Wine on the build this machine can run. Prints CTest's summary last.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/env.sh"
bash "$here/setup.sh"

jobs=$(nproc)
ship="$QORVIN_BUILD/i686"
run="$QORVIN_BUILD/$QORVIN_RUN_TRIPLE"
[ "$QORVIN_RUN_TRIPLE" = i686-w64-mingw32 ] && run="$ship"

echo "== portable cores (native, sanitizers)"
cmake -S "$QORVIN_ROOT" -B "$QORVIN_BUILD/native" -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$QORVIN_BUILD/native" -j"$jobs"
ctest --test-dir "$QORVIN_BUILD/native" --output-on-failure -j"$jobs"

echo "== fuzzing the decoders (libFuzzer, ${QORVIN_FUZZ_SECONDS:-15} s per target)"
# Replays every committed regression input, then fuzzes each target for a short fixed time;
# scripts/fuzz.sh runs them longer on request.
bash "$here/fuzz.sh" "${QORVIN_FUZZ_SECONDS:-15}"

configure_windows() {   # build-dir triple tests-on
  local arch=${2%%-*} extra=()
  # The import check of the test build inspects the shipping build's output.
  [ "$3" = ON ] && extra=(-DQORVIN_SHIPPING_BIN="$ship/bin")
  cmake -S "$QORVIN_ROOT" -B "$1" -DCMAKE_TOOLCHAIN_FILE="$QORVIN_ROOT/cmake/toolchain-$arch-mingw.cmake" \
    -DQORVIN_DEPS_PREFIX="$QORVIN_DEPS_PREFIX/$2" -DBUILD_TESTING="$3" "${extra[@]}" >/dev/null
}

if [ "$run" != "$ship" ]; then
  echo "== shipping build (i686)"
  configure_windows "$ship" i686-w64-mingw32 OFF
  cmake --build "$ship" -j"$jobs"
fi

echo "== Windows tests ($QORVIN_RUN_TRIPLE under Wine)"
configure_windows "$run" "$QORVIN_RUN_TRIPLE" ON
cmake --build "$run" -j"$jobs"
qorvin_ensure_display
# One Wine session, booted before the first test and kept up until the last one ends.
"$run/wine-run" --begin-session
qorvin_at_exit '"$run/wine-run" --end-session >/dev/null 2>&1'
ctest --test-dir "$run" --output-on-failure -j"$jobs" "$@"
