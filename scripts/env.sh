# Shared settings of the build scripts; sourced, not run.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${JOBS:-$(nproc)}"
# One compiler cache for every clone on this machine: paths are rewritten relative
# to the clone, so a fresh clone of the same commit hits the cache.
export CCACHE_DIR="${CCACHE_DIR:-${HOME:-/root}/.cache/kavrel-ccache}"
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=true
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-time_macros,include_file_mtime,include_file_ctime}"

# configure_build DIR [cmake args...]
# Optimised builds carry line tables only: enough for the backtraces of failing
# tests and sanitizer reports, where full debug information costs about a quarter
# of a cold build. KAVREL_OPT picks the optimisation (-O1 for the AddressSanitizer
# build, -O0 for the ThreadSanitizer one).
configure_build() {
  local dir="$1"; shift
  local flags="${KAVREL_OPT:--O2} -g1 -DNDEBUG"
  cmake -S "$ROOT" -B "$dir" -G Ninja "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$flags" \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$flags" "$@" >/dev/null
}

# The clang build with AddressSanitizer and UndefinedBehaviorSanitizer, shared
# by scripts/test.sh and scripts/fuzz.sh (the fuzz targets link its objects).
# It compiles at -O1, the crypto area's curve code at -O2 (see
# KAVREL_CURVE_CODE_OPT), the transport, p2p, RPC and daemon areas at -O0 (see
# KAVREL_SERVICE_CODE_OPT), the test programs' and fuzz targets' own code at
# -O0 (as in every build).
ASAN_OPT=-O1
ASAN_CMAKE_ARGS=(-DKAVREL_FUZZ=ON -DKAVREL_SANITIZE=address,undefined -DKAVREL_BUILD_BENCH=OFF
  -DKAVREL_CURVE_CODE_OPT=-O2 -DKAVREL_SERVICE_CODE_OPT=-O0)

# in_own_network WHAT command...: runs the command in a network namespace of
# its own that holds only the loopback interface (up), so that the fixed
# addresses and ports its tests bind meet no node or other test run on this
# machine. Only root makes one here: in a user namespace the caller would be
# mapped root, and tests that expect a refused permission would pass the
# wrong way. Without root the command runs beside everything else, and says so.
in_own_network() {
  local what="$1"; shift
  local why=""
  if [ "$(id -u)" != 0 ]; then
    why="not root"
  elif ! unshare --net true 2>/dev/null; then
    why="no network namespace can be made here"
  fi
  # The namespace it was called in goes along, so that a check inside can
  # tell a namespace of its own from the caller's.
  local caller; caller="$(readlink /proc/self/ns/net 2>/dev/null || true)"
  if [ -z "$why" ]; then
    KAVREL_CALLER_NETNS="$caller" unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
  else
    echo "$(basename "$0"): $why: $what run in this machine's network namespace, where another run's addresses and ports may meet theirs"
    KAVREL_CALLER_NETNS="$caller" "$@"
  fi
}
