#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, ASan and UBSan in build-fuzz/ and runs
# each for a few seconds on its corpus (fuzz/corpus/<target>/, copied so the
# repository's corpus is not changed by the run). Only the fuzz targets and the
# libraries they link are built. Any compiler warning of our code fails the
# build (as in scripts/test.sh). Prints the time the build and the runs took.
#   scripts/fuzz.sh [seconds per target]
set -euo pipefail
source "$(dirname "$0")/env.sh"
"$ROOT/scripts/install-deps.sh"
seconds="${1:-5}"
build="$ROOT/build-fuzz"
start=$(date +%s)
KAVREL_OPT="${KAVREL_OPT:--O1}" CC=clang CXX=clang++ configure_build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKAVREL_FUZZ=ON -DKAVREL_WARNINGS_AS_ERRORS=ON -DKAVREL_UNITY_BUILD=ON -DKAVREL_SANITIZE=address,undefined -DKAVREL_BUILD_TESTS=OFF -DKAVREL_BUILD_BENCH=OFF
cmake --build "$build" -j "$JOBS" --target kavrel_fuzz
built=$(date +%s)
echo "build time: $((built - start)) s"
status=0
shopt -s nullglob
for target in "$build"/fuzz/fuzz_*; do
  name="$(basename "$target")"; name="${name#fuzz_}"
  work="$(mktemp -d)"
  if [ -d "$ROOT/fuzz/corpus/$name" ]; then cp -r "$ROOT/fuzz/corpus/$name/." "$work/"; fi
  echo "fuzz $name: ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -print_final_stats=0 "$work" >"$work.log" 2>&1; then
    echo "fuzz $name FAILED"; tail -n 60 "$work.log"; status=1
  fi
  rm -rf "$work" "$work.log"
done
echo "run time: $(( $(date +%s) - built )) s"
exit $status
