// Subaddress spend keys through the software device, one at a time and as a range
// (which decodes the spend key once), next to libsodium doing the same curve work
// for one key: a base-point multiplication and a point addition.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdlib>

#include "device/device_default.h"

namespace {

struct fixture {
  hw::core::device_default dev;
  nodara::account_keys keys;
  fixture() {
    crypto::generate_keys(keys.account_address.view_public_key, keys.view_secret_key);
    crypto::generate_keys(keys.account_address.spend_public_key, keys.spend_secret_key);
    keys.set_device(dev);
    if (sodium_init() < 0) std::abort();
  }
};

fixture& shared() {
  static fixture instance;
  return instance;
}

void DeviceOneKey(benchmark::State& state) {
  fixture& f = shared();
  std::uint32_t minor = 1;
  for (auto _ : state) benchmark::DoNotOptimize(f.dev.get_subaddress_spend_public_key(f.keys, {0, minor++}));
}

void DeviceRangePerKey(benchmark::State& state) {
  fixture& f = shared();
  for (auto _ : state) benchmark::DoNotOptimize(f.dev.get_subaddress_spend_public_keys(f.keys, 1, 0, 64));
  state.SetItemsProcessed(state.iterations() * 64);
}

void SodiumOneKey(benchmark::State& state) {
  fixture& f = shared();
  unsigned char m[32], mG[32], out[32];
  crypto::hash_to_scalar(f.keys.view_secret_key.data, 32, *reinterpret_cast<crypto::ec_scalar*>(m));
  for (auto _ : state) {
    ++m[0];  // a different scalar each time, still below l
    m[31] &= 0x0f;
    crypto_scalarmult_ed25519_base_noclamp(mG, m);
    crypto_core_ed25519_add(out, f.keys.account_address.spend_public_key.data, mG);
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK(DeviceOneKey);
BENCHMARK(DeviceRangePerKey);
BENCHMARK(SodiumOneKey);

}  // namespace
