#!/usr/bin/env bash
# Builds the benchmarks (a Release build of their own, for the build this machine can run) and
# runs every one of them, under Wine on Linux. Each prints its figures next to a reference
# measured in the same run. Separate from the tests: scripts/test.sh never runs these.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/env.sh"
bash "$here/setup.sh"

triple=$QORVIN_RUN_TRIPLE
build="$QORVIN_BUILD/bench-$triple"
jobs=$(nproc)

echo "== building the benchmarks ($triple, Release)"
cmake -S "$QORVIN_ROOT" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$QORVIN_ROOT/cmake/toolchain-${triple%%-*}-mingw.cmake" \
  -DQORVIN_DEPS_PREFIX="$QORVIN_DEPS_PREFIX/$triple" -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF -DQORVIN_BENCH=ON >/dev/null
cmake --build "$build" -j"$jobs" --target qorvin_benches

# The start benchmark runs Qorvin.exe, whose skin opens a window: it needs a display (Xvfb when
# there is none), settled before the first Wine process.
qorvin_ensure_display
"$build/wine-run" --begin-session
qorvin_at_exit '"$build/wine-run" --end-session >/dev/null 2>&1'

status=0
while IFS= read -r name; do
  [ -n "$name" ] || continue
  echo "== $name"
  if ! "$build/wine-run" "$build/bin/$name.exe"; then
    echo "$name failed" >&2
    status=1
  fi
done <"$build/bench-programs.txt"

# Script-level benchmarks run in the platform's script host against the registered components.
bench_scripts=("$QORVIN_ROOT"/*/bench/*.js)
if [ -e "${bench_scripts[0]}" ]; then
  winpath() { printf 'Z:%s' "${1//\//\\}"; }
  for dll in tabrix.dll; do
    [ -f "$build/bin/$dll" ] && "$build/wine-run" regsvr32 /s "$(winpath "$build/bin/$dll")"
  done
  for script in "${bench_scripts[@]}"; do
    echo "== $(basename "$script")"
    if ! "$build/wine-run" cscript.exe //nologo "$(winpath "$script")"; then
      echo "$(basename "$script") failed" >&2
      status=1
    fi
  done
fi
exit $status
