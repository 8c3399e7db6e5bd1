#!/usr/bin/env bash
# Builds the benchmarks (a Release build of their own, for the build this machine can run) and
# runs every one of them, under Wine on Linux. Each prints its figures next to a reference
# measured in the same run. Last, the demo's whole scripted walk runs once on the same build
# (scripts/demo.sh --build) and its time is printed. Separate from the tests: scripts/test.sh
# never runs these. QORVIN_BENCH_WALK=0 leaves the walk out.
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
  -DBUILD_TESTING=OFF -DQORVIN_BENCH=ON -DQORVIN_TEST_SWITCHES=ON >/dev/null
if [ "${QORVIN_BENCH_WALK:-1}" != 0 ]; then
  cmake --build "$build" -j"$jobs"   # the walk needs every program, the benchmarks among them
else
  cmake --build "$build" -j"$jobs" --target qorvin_benches
fi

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

# The demo's whole scripted walk on this build, against the content server with real processes.
# Its own clock (the skin's first step to its last) and the whole demo run (install tree, walk,
# update restart, crash report, uninstalls) are printed; a walk that fails gives no figure.
if [ "${QORVIN_BENCH_WALK:-1}" != 0 ]; then
  "$build/wine-run" --end-session >/dev/null 2>&1 || true
  echo "== the demo's scripted walk"
  walk_out="$QORVIN_BUILD/demo/bench-walk-output.txt"
  mkdir -p "$QORVIN_BUILD/demo"
  began=$(date +%s.%N)
  if QORVIN_DEMO_SCRIPTED=1 bash "$here/demo.sh" --build "$build" >"$walk_out" 2>&1; then
    ended=$(date +%s.%N)
    walk=$(sed -n 's/^scripted walk time: \([0-9]*\) ms for \([0-9]*\) steps.*/\1 \2/p' "$QORVIN_BUILD/demo/qorvin.log" | head -n 1)
    if [ -n "$walk" ]; then
      set -- $walk
      awk -v ms="$1" -v steps="$2" -v began="$began" -v ended="$ended" \
        'BEGIN { printf "scripted walk of the main skin: %.1f s for %d steps  whole demo run: %.1f s\n", ms / 1000, steps, ended - began }'
    else
      echo "the walk printed no time (see $walk_out)" >&2; status=1
    fi
  else
    echo "the demo's scripted walk failed; no figure (see $walk_out)" >&2
    tail -n 20 "$walk_out" >&2
    status=1
  fi
fi
exit $status
