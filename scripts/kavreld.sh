#!/usr/bin/env bash
# Builds the node and runs it; arguments go to the node.
set -euo pipefail
source "$(dirname "$0")/env.sh"
"$ROOT/scripts/install-deps.sh"
configure_build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only the node and what it links: the tests and benchmarks configured in the
# same folder are left to scripts/test.sh.
cmake --build "$ROOT/build" -j "$JOBS" --target kavreld
if [ -x "$ROOT/build/src/daemon/kavreld" ]; then
  exec "$ROOT/build/src/daemon/kavreld" "$@"
fi
echo "kavreld was not built: see the build output above."
