#!/usr/bin/env bash
# Builds everything and runs every unit test.
#   scripts/test.sh                      gcc build in build/
#   scripts/test.sh --sanitize=address,undefined   ASan/UBSan build in build-asan/
#   scripts/test.sh --sanitize=thread    ThreadSanitizer build in build-tsan/
# Any further arguments go to ctest (for example -L crypto or -R Keccak).
set -euo pipefail
source "$(dirname "$0")/env.sh"
"$ROOT/scripts/install-deps.sh"

sanitize=""
ctest_args=()
for arg in "$@"; do
  case "$arg" in
    --sanitize=*) sanitize="${arg#--sanitize=}" ;;
    *) ctest_args+=("$arg") ;;
  esac
done

build="$ROOT/build"
cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ -n "$sanitize" ]; then
  case "$sanitize" in
    thread) build="$ROOT/build-tsan" ;;
    *) build="$ROOT/build-asan" ;;
  esac
  cmake_args+=(-DKAVREL_SANITIZE="$sanitize" -DKAVREL_BUILD_BENCH=OFF)
fi

start=$(date +%s)
configure_build "$build" "${cmake_args[@]}"
cmake --build "$build" -j "$JOBS"
built=$(date +%s)
echo "build time: $((built - start)) s"

export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1 halt_on_error=1}"
ctest --test-dir "$build" --output-on-failure -j "$JOBS" --timeout 900 "${ctest_args[@]}"
echo "test time: $(( $(date +%s) - built )) s"
