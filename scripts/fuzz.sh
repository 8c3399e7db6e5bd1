#!/usr/bin/env bash
# Coverage-guided fuzzing of the portable decoders with libFuzzer: builds the native clang fuzz
# build (cmake/QorvinFuzz.cmake) and runs every fuzz target, one after another, for the given
# number of seconds each (default 60), under a 512 MB memory limit, so that an input that
# amplifies into a huge tree fails like a crash. Each target starts from its committed corpus
# (seeds and regression cases, all replayed first) plus a working corpus in the build folder.
# A failing input is written to build/fuzz/artifacts/<target>/; add it to the target's corpus
# folder as a regression case once fixed.
#
#   bash scripts/fuzz.sh [seconds-per-target] [target-name-pattern]
# Exit status 1 when any target failed.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/env.sh"

command -v clang++ >/dev/null || bash "$here/setup.sh"   # clang and libFuzzer come from there

seconds=${1:-60}
pattern=${2:-}
build="$QORVIN_BUILD/fuzz"

CC=clang CXX=clang++ cmake -S "$QORVIN_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQORVIN_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

status=0
while read -r name corpus; do
  [ -n "$name" ] || continue
  [ -z "$pattern" ] || [[ "$name" == *$pattern* ]] || continue
  work="$build/corpus/$name"
  artifacts="$build/artifacts/$name"
  mkdir -p "$work" "$artifacts"
  log="$build/$name.log"
  limits=(-rss_limit_mb=512 -malloc_limit_mb=512 -timeout=20 -artifact_prefix="$artifacts/")
  # The committed inputs first, each once and whole (regression cases may be larger than what
  # the fuzzer generates), then fuzzing on small inputs.
  if "$build/bin/$name" "${limits[@]}" "$corpus"/* >"$log" 2>&1 &&
     "$build/bin/$name" "${limits[@]}" -max_len=4096 -max_total_time="$seconds" -print_final_stats=1 \
       "$work" "$corpus" >>"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    echo "fuzz $name: passed (${seconds} s, ${runs:-?} inputs)"
  else
    echo "fuzz $name: FAILED, input kept in $artifacts (log: $log)"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*out-of-memory|.*Test unit written)' "$log" | head -5 || true
    status=1
  fi
done <"$build/fuzz-targets.txt"
exit $status
