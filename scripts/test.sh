#!/usr/bin/env bash
# Builds everything and runs every unit test.
#   scripts/test.sh                      gcc build in build/
#   scripts/test.sh --sanitize=address,undefined   ASan/UBSan build in build-asan/
#                                        (clang; the same build holds the fuzz
#                                        targets of scripts/fuzz.sh)
#   scripts/test.sh --sanitize=thread    ThreadSanitizer build in build-tsan/
#   scripts/test.sh --concurrency-only   only the test programs that hold a suite
#                                        whose name ends in Concurrency, built from
#                                        those files alone, and only those suites run
#   scripts/test.sh --areas=a,b,...      only the test programs of those areas (and
#                                        the libraries they link), only their tests
#   scripts/test.sh --files-alone        each library, test, benchmark and fuzz
#                                        file compiles on its own (by default
#                                        they compile in batches)
#   scripts/test.sh --functional         also the functional tests, after any
#                                        narrower run (a sanitized one, say)
#   scripts/test.sh --build-only         builds what the same run without it would
#                                        run, then stops (CI builds a stage while
#                                        the one before it runs its tests)
# Any further arguments go to ctest (for example -L crypto or -R Keccak).
# As root the unit tests, and the functional tests after them, run in a
# network namespace of their own that holds only the loopback interface.
# A plain run (no arguments) then runs the functional tests (tests/functional)
# against the kavreld just built, and the private-network scenarios
# (tests/network: 8 nodes, each in a namespace of its own).
# Prints the time the build and the tests took.
# Any compiler warning of our code fails the build, here as in CI: a warning
# let through locally would only fail later there, and one set of flags keeps
# the compiler cache shared between the two.
set -euo pipefail
source "$(dirname "$0")/env.sh"
"$ROOT/scripts/install-deps.sh"

sanitize=""
concurrency_only=OFF
areas=""
files_alone=OFF
functional=OFF
build_only=OFF
ctest_args=()
for arg in "$@"; do
  case "$arg" in
    --sanitize=*) sanitize="${arg#--sanitize=}" ;;
    --concurrency-only) concurrency_only=ON ;;
    --areas=*) areas="${arg#--areas=}" ;;
    --files-alone) files_alone=ON ;;
    --functional) functional=ON ;;
    --build-only) build_only=ON ;;
    *) ctest_args+=("$arg") ;;
  esac
done

build="$ROOT/build"
cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVREL_CONCURRENCY_TESTS_ONLY="$concurrency_only"
  -DKAVREL_WARNINGS_AS_ERRORS=ON)
# Set on every run: the build folder's cache would otherwise keep what a
# narrower run last chose, and a plain run would then skip the benchmarks.
bench=ON
if [ -n "$sanitize" ]; then
  case "$sanitize" in
    thread)
      # At -O0, the crypto area at -O1 (its vector code needs its constant
      # arguments folded): the concurrency tests spend their time in locks,
      # waits and the hashing library, so on two cores the build takes a fifth
      # less time (292 s against 369 s at -O1) for 11 s more of its tests'
      # (84 s against 73 s).
      build="$ROOT/build-tsan"
      cmake_args+=(-DKAVREL_SANITIZE="$sanitize" -DKAVREL_CURVE_CODE_OPT=-O1)
      bench=OFF
      export KAVREL_OPT="${KAVREL_OPT:--O0}"
      ;;
    address,undefined)
      # clang, with the fuzz targets' coverage hooks: scripts/fuzz.sh links its
      # targets from these objects instead of compiling the tree once more.
      build="$ROOT/build-asan"
      export CC=clang CXX=clang++ KAVREL_OPT="${KAVREL_OPT:-$ASAN_OPT}"
      cmake_args+=("${ASAN_CMAKE_ARGS[@]}")
      bench=OFF
      ;;
    *) echo "test.sh: --sanitize takes address,undefined or thread" >&2; exit 2 ;;
  esac
fi
# A plain run (no arguments) runs every test program whole, in a shuffled
# order, instead of one test per process (see tests/CMakeLists.txt), and the
# functional tests too.
whole_programs=OFF
if [ -z "$sanitize" ] && [ "$concurrency_only" = OFF ] && [ -z "$areas" ] && [ ${#ctest_args[@]} -eq 0 ]; then
  functional=ON
  whole_programs=ON
  ctest_args=(-L '^whole_runs$')
fi
build_targets=()
if [ "$concurrency_only" = ON ]; then
  # Only the test programs (and the libraries they link), no benchmarks.
  bench=OFF
  build_targets=(--target kavrel_tests)
  ctest_args=(-R 'Concurrency\.' "${ctest_args[@]}")
fi
if [ -n "$areas" ]; then
  bench=OFF
  build_targets=(--target)
  for area in ${areas//,/ }; do build_targets+=("tests_$area"); done
  ctest_args=(-L "^(${areas//,/|})\$" "${ctest_args[@]}")
fi
# The functional tests drive the node and the test wallet.
if [ "$functional" = ON ] && [ ${#build_targets[@]} -gt 0 ]; then build_targets+=(kavreld functional_wallet); fi
cmake_args+=(-DKAVREL_BUILD_BENCH="$bench")
if [ "$files_alone" = ON ]; then
  cmake_args+=(-DKAVREL_UNITY_BUILD=OFF -DKAVREL_TEST_FILES_ALONE=ON)
else
  cmake_args+=(-DKAVREL_UNITY_BUILD=ON -DKAVREL_TEST_FILES_ALONE=OFF)
fi

start=$(date +%s)
configure_build "$build" "${cmake_args[@]}"
cmake --build "$build" -j "$JOBS" "${build_targets[@]}"
built=$(date +%s)
echo "build time: $((built - start)) s"
if [ "$build_only" = ON ]; then exit 0; fi

export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1 suppressions=$ROOT/tests/tsan.supp}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1 halt_on_error=1}"
# librandomx leaks a small object of its own inside randomx_alloc_cache when a
# large-page cache is refused (every machine without huge pages); nothing of
# ours is suppressed.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$ROOT/tests/lsan.supp print_suppressions=0}"
# ctest starts the tests that took longest in the build's last run first, so
# that -j N ends evenly instead of waiting on a long test started last. A new
# build has no such record and starts from the one kept in the tree (refresh it
# with a plain build's Testing/Temporary/CTestCostData.txt after a full run).
costs="$build/Testing/Temporary/CTestCostData.txt"
if [ ! -e "$costs" ]; then
  mkdir -p "$(dirname "$costs")"
  cp "$ROOT/tests/test_costs.txt" "$costs"
fi
# Two tests per job and one more: most of the suite waits on sockets, timers
# and child processes (its tests keep some 0.35 of a processor busy on average),
# and on two cores three tests at a time left two fifths of the processor time
# unused (the suite took 575 s at -j3 and 439 s at -j5).
in_own_network "the unit tests" \
  ctest --test-dir "$build" --output-on-failure -j "$((2 * JOBS + 1))" --timeout 900 "${ctest_args[@]}"
echo "test time: $(( $(date +%s) - built )) s"
# A whole program passes with tests that skipped themselves (a curve backend
# this processor lacks, say): the run lists them, as ctest does a skipped test.
if [ "$whole_programs" = ON ]; then
  skipped=$(sed -n 's/^\[  SKIPPED \] \([A-Za-z0-9_/]*\.[A-Za-z0-9_/]*\)$/\1/p' \
    "$build/Testing/Temporary/LastTest.log" | sort -u)
  if [ -n "$skipped" ]; then
    echo "skipped tests:"
    printf '  %s\n' $skipped
  fi
fi

if [ "$functional" = ON ]; then
  # The harness reads off the node which sanitizers it has and sets what they need.
  functional_run=(/usr/bin/python3 "$ROOT/tests/functional/run.py" --kavreld "$build/src/daemon/kavreld" --jobs "$JOBS")
  in_own_network "the functional tests" "${functional_run[@]}"
fi
# The private network: 8 nodes in network namespaces of their own (as root;
# without root it says so and exits 77, skipped), their bridges in one the run
# makes, where another run's bridges and test range are not. The unsanitized
# node only: eight sanitized nodes would need several times the memory and time.
if [ "$functional" = ON ] && [ -z "$sanitize" ]; then
  status=0
  in_own_network "the private-network scenarios" \
    /usr/bin/python3 "$ROOT/tests/network/run.py" --nodes 8 --kavreld "$build/src/daemon/kavreld" || status=$?
  if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then exit "$status"; fi
fi
