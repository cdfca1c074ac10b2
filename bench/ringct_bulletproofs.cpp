// Range proofs: verification of one proof of 1, 2 and 16 amounts for both kinds, next
// to libsodium's Ed25519 signature check in the same binary; the cost of batches of 1
// to 64 two-amount proofs (per proof: time / batch size); and proving at 1, 2 and 16
// amounts; and the scalar inversion both verifiers use, next to libsodium's. A batch of
// 16 two-amount Bulletproof+ proofs and a single check also run on each curve backend
// side by side (portable, AVX2 and IFMA, each where the processor has it).
#include <sodium.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "curve_backend_bench.h"
#include "ringct/bulletproofs.h"
#include "ringct/bulletproofs_common.h"
#include "ringct/bulletproofs_plus.h"
#include "ringct/rctOps.h"

namespace {

template <class Proof, class Prove>
std::vector<Proof> make_proofs(std::size_t count, std::size_t amounts, Prove prove) {
  std::vector<Proof> out;
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<std::uint64_t> v(amounts);
    rct::keyV gamma(amounts);
    for (std::size_t j = 0; j < amounts; ++j) v[j] = rct::random_amount(~std::uint64_t(0)), gamma[j] = rct::skGen();
    out.push_back(prove(v, gamma));
  }
  return out;
}

std::vector<rct::Bulletproof> bp_proofs(std::size_t count, std::size_t amounts) {
  return make_proofs<rct::Bulletproof>(count, amounts, [](const std::vector<std::uint64_t>& v, const rct::keyV& g) {
    return rct::bulletproof_PROVE(v, g);
  });
}

std::vector<rct::BulletproofPlus> bpp_proofs(std::size_t count, std::size_t amounts) {
  return make_proofs<rct::BulletproofPlus>(count, amounts,
                                           [](const std::vector<std::uint64_t>& v, const rct::keyV& g) {
                                             return rct::bulletproof_plus_PROVE(v, g);
                                           });
}

void BM_sodium_sign_verify(benchmark::State& state) {
  if (sodium_init() < 0) std::abort();
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], sig[crypto_sign_BYTES];
  const unsigned char message[32] = {1};
  crypto_sign_keypair(pk, sk);
  crypto_sign_detached(sig, nullptr, message, sizeof(message), sk);
  for (auto _ : state) benchmark::DoNotOptimize(crypto_sign_verify_detached(sig, message, sizeof(message), pk));
}
BENCHMARK(BM_sodium_sign_verify)->Unit(benchmark::kMicrosecond);

void BM_scalar_invert(benchmark::State& state) {
  const rct::key x = rct::skGen();
  for (auto _ : state) benchmark::DoNotOptimize(rct::bulletproof_common::invert_by_fermat(x));
}
BENCHMARK(BM_scalar_invert);

void BM_sodium_scalar_invert(benchmark::State& state) {
  if (sodium_init() < 0) std::abort();
  const rct::key x = rct::skGen();
  rct::key out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto_core_ed25519_scalar_invert(out.bytes, x.bytes));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_sodium_scalar_invert);

void BM_bp_verify_one(benchmark::State& state) {
  const auto proofs = bp_proofs(1, state.range(0));
  for (auto _ : state)
    if (!rct::bulletproof_VERIFY(proofs[0])) std::abort();
}
BENCHMARK(BM_bp_verify_one)->Arg(1)->Arg(2)->Arg(16)->Unit(benchmark::kMicrosecond);

void BM_bpp_verify_one(benchmark::State& state) {
  const auto proofs = bpp_proofs(1, state.range(0));
  for (auto _ : state)
    if (!rct::bulletproof_plus_VERIFY(proofs[0])) std::abort();
}
BENCHMARK(BM_bpp_verify_one)->Arg(1)->Arg(2)->Arg(16)->Unit(benchmark::kMicrosecond);

// Batches of two-amount proofs; items are proofs, so the reported rate is per proof.
void BM_bp_verify_batch(benchmark::State& state) {
  const auto proofs = bp_proofs(state.range(0), 2);
  for (auto _ : state)
    if (!rct::bulletproof_VERIFY(proofs)) std::abort();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_bp_verify_batch)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMicrosecond);

void BM_bpp_verify_batch(benchmark::State& state) {
  const auto proofs = bpp_proofs(state.range(0), 2);
  for (auto _ : state)
    if (!rct::bulletproof_plus_VERIFY(proofs)) std::abort();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_bpp_verify_batch)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMicrosecond);

// A single check and a batch of 16 once more on every backend forced:
// BM_bpp_verify_batch_OursPortable, BM_bpp_verify_batch_OursAvx2, BM_bpp_verify_batch_OursIfma.
const bool registered_per_backend = [] {
  for (benchmark::internal::Benchmark* b :
       bench_support::register_per_backend("BM_bpp_verify_batch", BM_bpp_verify_batch))
    b->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond);
  return true;
}();

void BM_bp_prove(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(bp_proofs(1, state.range(0)));
}
BENCHMARK(BM_bp_prove)->Arg(1)->Arg(2)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_bpp_prove(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(bpp_proofs(1, state.range(0)));
}
BENCHMARK(BM_bpp_prove)->Arg(1)->Arg(2)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
