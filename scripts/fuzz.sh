#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, ASan and UBSan in build-asan/ (the
# build of scripts/test.sh --sanitize=address,undefined, whose objects they
# share) and runs each for a few seconds on its corpus (fuzz/corpus/<target>/,
# copied so the repository's corpus is not changed by the run), JOBS targets at
# a time. Only the fuzz targets and the libraries they link are built. Any
# compiler warning of our code fails the build (as in scripts/test.sh). Prints
# the time the build and the runs took.
#   scripts/fuzz.sh [seconds per target]
#   scripts/fuzz.sh --build-only         builds the targets, runs none
set -euo pipefail
source "$(dirname "$0")/env.sh"
"$ROOT/scripts/install-deps.sh"
build_only=OFF
if [ "${1:-}" = --build-only ]; then build_only=ON; shift; fi
seconds="${1:-5}"
build="$ROOT/build-asan"
start=$(date +%s)
# The options scripts/test.sh gives this build; the ones left out keep what
# that script last set (or their defaults, which are its defaults).
KAVREL_OPT="${KAVREL_OPT:-$ASAN_OPT}" CC=clang CXX=clang++ configure_build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKAVREL_WARNINGS_AS_ERRORS=ON "${ASAN_CMAKE_ARGS[@]}"
cmake --build "$build" -j "$JOBS" --target kavrel_fuzz
built=$(date +%s)
echo "build time: $((built - start)) s"
if [ "$build_only" = ON ]; then exit 0; fi
# Each target runs alone on one core, JOBS of them at a time; each one's lines
# are printed together once it ended, in the targets' order.
run_target() {
  local target="$1" name="$2" out="$3"
  local work; work="$(mktemp -d)"
  if [ -d "$ROOT/fuzz/corpus/$name" ]; then cp -r "$ROOT/fuzz/corpus/$name/." "$work/"; fi
  echo "fuzz $name: ${seconds}s" >"$out"
  if ! "$target" -max_total_time="$seconds" -print_final_stats=0 "$work" >"$work.log" 2>&1; then
    { echo "fuzz $name FAILED"; tail -n 60 "$work.log"; } >>"$out"
    touch "$out.failed"
  fi
  rm -rf "$work" "$work.log"
}
results="$(mktemp -d)"
shopt -s nullglob
targets=("$build"/fuzz/fuzz_*)
for i in "${!targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n || true; done
  name="$(basename "${targets[$i]}")"; name="${name#fuzz_}"
  run_target "${targets[$i]}" "$name" "$results/$i" &
done
wait
status=0
for i in "${!targets[@]}"; do
  cat "$results/$i"
  if [ -e "$results/$i.failed" ]; then status=1; fi
done
rm -rf "$results"
echo "run time: $(( $(date +%s) - built )) s"
exit $status
