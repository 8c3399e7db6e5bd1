#!/usr/bin/env bash
# Builds everything and runs every test: the portable cores natively under the sanitizers, a
# short run of their fuzz targets, the shipping i686 build (with the check of what each deliverable imports), and the Windows tests
# under Wine on the build this machine can run; then the system test: the demo's whole scripted
# walk (scripts/demo.sh) under Xvfb against the content server with real processes, on the
# programs the Windows tests just ran (no second build). Prints CTest's summary last.
# Arguments go to CTest; QORVIN_TEST_WALK=0 leaves the walk out (for a quick local run).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/env.sh"
bash "$here/setup.sh"

jobs=$(nproc)
ship="$QORVIN_BUILD/i686"
# The tests run on a build of their own even where it is the shipping triple: a test build
# carries the test switches, the shipping build never does.
run="$QORVIN_BUILD/$QORVIN_RUN_TRIPLE"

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
    -DQORVIN_DEPS_PREFIX="$QORVIN_DEPS_PREFIX/$2" -DBUILD_TESTING="$3" -DQORVIN_TEST_SWITCHES="$3" "${extra[@]}" >/dev/null
}

echo "== shipping build (i686)"
configure_windows "$ship" i686-w64-mingw32 OFF
cmake --build "$ship" -j"$jobs"

echo "== Windows tests ($QORVIN_RUN_TRIPLE under Wine)"
configure_windows "$run" "$QORVIN_RUN_TRIPLE" ON
cmake --build "$run" -j"$jobs"
qorvin_ensure_display
# One Wine session, booted before the first test and kept up until the last one ends.
"$run/wine-run" --begin-session
qorvin_at_exit '"$run/wine-run" --end-session >/dev/null 2>&1'
set +e
ctest --test-dir "$run" --output-on-failure -j"$jobs" "$@" 2>&1 | tee "$run/ctest-output.log"
ctest_rc=${PIPESTATUS[0]}
set -e
"$run/wine-run" --end-session >/dev/null 2>&1 || true

# Prints what a failed walk left as evidence: each failing check with the walk step it belongs
# to, the step the walk last reached, and the tail of every log that holds a failure.
walk_evidence() {  # demo output file
  local out=$1 demo="$QORVIN_BUILD/demo" f found=0 bad
  echo "== SYSTEM TEST FAILED: the demo's scripted walk"
  echo "-- what the demo reported:"
  grep -E '^ *FAIL |^== .*([Nn]ot |[Nn]o |[Ff]ail|missing|left |still )' "$out" | sed 's/^/   /' || true
  for f in "$demo"/*.log; do
    [ -f "$f" ] && grep -q '^step [0-9]* of ' "$f" || continue
    bad=0
    if grep -q '^  FAIL ' "$f"; then
      bad=1
      echo "-- failing checks in $f (with the walk step they belong to):"
      awk '/^step [0-9]+ of [0-9]+/ { step = $0 } /^  FAIL / { print "   " (step != "" ? step ": " : "") substr($0, 9) }' "$f"
    fi
    if ! grep -q '^scripted walk: ' "$f"; then
      bad=1
      echo "-- the walk in $f did not finish; the last step it reached: $(grep '^step [0-9]* of ' "$f" | tail -n 1)"
    fi
    if [ $bad = 1 ]; then
      found=1
      echo "-- the last 30 lines of $f:"
      tail -n 30 "$f" | sed 's/^/   /'
    fi
  done
  if [ $found = 0 ]; then
    echo "-- the last 40 lines of the demo's output ($out):"
    tail -n 40 "$out" | sed 's/^/   /'
  fi
}

walk_rc=0
if [ "${QORVIN_TEST_WALK:-1}" != 0 ]; then
  echo "== system test: the demo's scripted walk on the programs of $run"
  # A fresh demo folder (Wine prefix, user data, store folders), so that no earlier run's
  # library or downloads change what the walk sees.
  rm -rf "$QORVIN_BUILD/demo"
  mkdir -p "$QORVIN_BUILD/demo"
  walk_out="$QORVIN_BUILD/demo/walk-output.txt"
  set +e
  # Strict: a step the walk leaves out fails it (see demo.sh).
  QORVIN_DEMO_SCRIPTED=1 bash "$here/demo.sh" --build "$run" --strict 2>&1 | tee "$walk_out"
  walk_rc=${PIPESTATUS[0]}
  set -e
  if [ "$walk_rc" != 0 ]; then walk_evidence "$walk_out"; else echo "== system test passed: the scripted walk went as expected"; fi
fi

# CTest's summary comes last, as it would without the walk.
echo "== CTest's summary"
sed -n '/^[0-9]*% tests passed/,$p' "$run/ctest-output.log"
[ "$ctest_rc" = 0 ] && [ "$walk_rc" = 0 ]
