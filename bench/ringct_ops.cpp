// RingCT key arithmetic next to libsodium doing the same job, in one binary so the
// ratios hold for one machine and one build. Pairs (ours / libsodium):
//   commitAmount (mask*G + amount*H, variable time)  vs base mult + variable-base mult + add
//   scalarmultKey (decode, a*P, encode)              vs crypto_scalarmult_ed25519_noclamp
//   scalarmultBase (reduce, a*G, encode)             vs crypto_scalarmult_ed25519_base_noclamp
//   scalarmultH (a*H with H precomputed)             vs crypto_scalarmult_ed25519_noclamp on H
//   addKeys (two decodes, add, encode)               vs crypto_core_ed25519_add
//   zeroCommit (G + amount*H, an amount off its table) vs variable-base mult on H + add of G
//   genCommitmentMask, ecdhEncode compact/old        (reported alone)
#include <sodium.h>

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "ringct/rctOps.h"

namespace {

// One fixed set of operands shared by the benchmarks below, so both sides of a pair work on the
// same scalars and points and the ratio compares only the implementations.
struct inputs {
  rct::key a, b, P, Q, mask;
  // Takes 47 bits, so the scalar made from it is far below the group order and needs no reduction.
  kvl_amount amount = 123456789012345ULL;

  inputs() {
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure.
    if (sodium_init() < 0) std::abort();
    // Fixed byte patterns give the same scalars in each run. The casts keep the low eight bits: at
    // i = 31, 17 * 31 + 3 = 530 becomes 18 (0x12) and 29 * 31 + 11 = 910 becomes 142 (0x8e).
    for (int i = 0; i < 32; ++i) {
      a.bytes[i] = static_cast<unsigned char>(17 * i + 3);
      b.bytes[i] = static_cast<unsigned char>(29 * i + 11);
    }
    // The group order's top byte is 0x10, so both patterns start out above it. They must be
    // reduced before they are used as scalars.
    sc_reduce32(a.bytes);
    sc_reduce32(b.bytes);
    mask = b;
    // Multiples of the base point are valid encodings in the prime-order subgroup, which
    // libsodium's variable-base multiplication requires of its input. P and Q come from different
    // scalars, so adding them is not a doubling.
    P = rct::scalarmultBase(b);
    Q = rct::scalarmultBase(a);
  }
};

// Built on the first call and const afterwards. Each benchmark calls it before its timed loop, so
// the setup is not measured.
const inputs& in() {
  static const inputs instance;
  return instance;
}

void Commitment(benchmark::State& state) {
  const inputs& x = in();
  rct::key C;
  for (auto _ : state) {
    rct::commitAmount(C, x.mask, x.amount);
    benchmark::DoNotOptimize(C);
  }
}
BENCHMARK(Commitment);

void Commitment_Sodium(benchmark::State& state) {
  const inputs& x = in();
  // Converted outside the loop, so that only curve operations are timed on this side.
  const rct::key amount = rct::amountToKey(x.amount);
  unsigned char mG[32], aH[32], C[32];
  for (auto _ : state) {
    crypto_scalarmult_ed25519_base_noclamp(mG, x.mask.bytes);
    // A nonzero result means the point or the product was rejected; going on would add an unusable
    // aH.
    if (crypto_scalarmult_ed25519_noclamp(aH, amount.bytes, rct::H.bytes) != 0) std::abort();
    crypto_core_ed25519_add(C, mG, aH);
    benchmark::DoNotOptimize(C);
  }
}
BENCHMARK(Commitment_Sodium);

void ScalarmultKey(benchmark::State& state) {
  const inputs& x = in();
  rct::key out;
  for (auto _ : state) {
    rct::scalarmultKey(out, x.P, x.a);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(ScalarmultKey);

void ScalarmultKey_Sodium(benchmark::State& state) {
  const inputs& x = in();
  unsigned char out[32];
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto_scalarmult_ed25519_noclamp(out, x.a.bytes, x.P.bytes));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(ScalarmultKey_Sodium);

void ScalarmultBase(benchmark::State& state) {
  const inputs& x = in();
  rct::key out;
  for (auto _ : state) {
    rct::scalarmultBase(out, x.a);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(ScalarmultBase);

// The scalar is already reduced, so the reduction in the other half of this pair is timed although
// it leaves the value as it was.
void ScalarmultBase_Sodium(benchmark::State& state) {
  const inputs& x = in();
  unsigned char out[32];
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto_scalarmult_ed25519_base_noclamp(out, x.a.bytes));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(ScalarmultBase_Sodium);

void ScalarmultH(benchmark::State& state) {
  const inputs& x = in();
  rct::key out;
  for (auto _ : state) {
    out = rct::scalarmultH(x.a);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(ScalarmultH);

// H goes in encoded, so each call decodes and checks it again before multiplying.
void ScalarmultH_Sodium(benchmark::State& state) {
  const inputs& x = in();
  unsigned char out[32];
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto_scalarmult_ed25519_noclamp(out, x.a.bytes, rct::H.bytes));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(ScalarmultH_Sodium);

void ZeroCommit(benchmark::State& state) {
  const inputs& x = in();
  rct::key out;
  for (auto _ : state) {
    out = rct::zeroCommit(x.amount);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(ZeroCommit);

void ZeroCommit_Sodium(benchmark::State& state) {
  const inputs& x = in();
  const rct::key amount = rct::amountToKey(x.amount);
  unsigned char aH[32], out[32];
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto_scalarmult_ed25519_noclamp(aH, amount.bytes, rct::H.bytes));
    // The mask here is one, so G itself is the mask term and no base multiplication is needed.
    benchmark::DoNotOptimize(crypto_core_ed25519_add(out, rct::G.bytes, aH));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(ZeroCommit_Sodium);

void AddKeys(benchmark::State& state) {
  const inputs& x = in();
  rct::key out;
  for (auto _ : state) {
    rct::addKeys(out, x.P, x.Q);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(AddKeys);

void AddKeys_Sodium(benchmark::State& state) {
  const inputs& x = in();
  unsigned char out[32];
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto_core_ed25519_add(out, x.P.bytes, x.Q.bytes));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(AddKeys_Sodium);

void CommitmentMask(benchmark::State& state) {
  const inputs& x = in();
  for (auto _ : state) benchmark::DoNotOptimize(rct::genCommitmentMask(x.a));
}
BENCHMARK(CommitmentMask);

// The flag is a template argument, so each format is registered as a benchmark of its own.
template <bool compact>
void EcdhEncode(benchmark::State& state) {
  const inputs& x = in();
  rct::ecdhTuple tuple{x.mask, rct::amountToKey(x.amount)};
  for (auto _ : state) {
    // Encodes in place and the tuple is not reset, so each pass after the first takes the previous
    // pass's output as its input.
    rct::ecdhEncode(tuple, x.a, compact);
    benchmark::DoNotOptimize(tuple);
  }
}
BENCHMARK_TEMPLATE(EcdhEncode, true);
BENCHMARK_TEMPLATE(EcdhEncode, false);

}  // namespace
