#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks and the fuzz
# targets need. Does nothing when they are all present already.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache clang libclang-rt-14-dev lld pkg-config git
  # libraries the node links
  libboost-dev libboost-program-options-dev libboost-filesystem-dev libboost-thread-dev
  libboost-chrono-dev libboost-date-time-dev libboost-serialization-dev libboost-regex-dev
  libboost-system-dev libboost-locale-dev
  libssl-dev liblmdb-dev librandomx-dev libunbound-dev libzmq3-dev cppzmq-dev
  libsodium-dev libreadline-dev dns-root-data libeasyloggingpp-dev rapidjson-dev
  # tests, benchmarks and oracles
  libgtest-dev libgmock-dev libbenchmark-dev lmdb-utils valgrind openssl microsocks curl wrk nginx-light
  python3 python3-pycryptodome python3-nacl python3-zmq python3-lmdb python3-requests
  python3-jsonrpclib-pelix python3-pexpect
  # the functional tests' private network namespace, and the network tests'
  # slow, lossy or cut links between namespaces (this kernel has no netem)
  iproute2 util-linux vde-switch vde-wirefilter nftables
  # a wall clock moved per process, and a file system whose reads fail under the store
  faketime libfaketime fuse3 libfuse2 python3-fusepy
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
