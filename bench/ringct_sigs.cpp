// Verification of the RingCT ring signatures and Borromean range proofs, next to
// libsodium's Ed25519 signature check in the same binary, so that the ratios hold for
// one machine and one build. A ring signature of n members costs about n times two to
// three double multiplications; one Ed25519 check costs one.
//   CLSAG verify, ring 11 and 16                    vs crypto_sign_verify_detached
//   MLSAG (simple form) verify, ring 11 and 16      vs crypto_sign_verify_detached
//   Borromean range proof verify (64 rings)         vs crypto_sign_verify_detached
// Each verification also runs on every curve backend forced in turn (portable, AVX2 and
// IFMA, each where the processor has it), side by side in the same run.
#include <benchmark/benchmark.h>

#include <map>

#include "crypto/curve_backend.h"
#include "curve_backend_bench.h"
#include "ringct/rctOps.h"
#include "ringct/rctSigs_borromean.h"
#include "ringct/rctSigs_clsag.h"
#include "ringct/rctSigs_mlsag.h"
#include "sodium_verify_bench.h"

namespace {

// One input's ring of n members with a real signer, and both signatures over it.
struct ring_fixture {
  rct::key msg, pseudo;
  rct::ctkeyV pubs;
  rct::clsag clsag_sig;
  rct::mgSig mlsag_sig;

  explicit ring_fixture(std::size_t n) : msg(rct::skGen()), pubs(n) {
    for (rct::ctkey& member : pubs) member = {rct::pkGen(), rct::pkGen()};
    const std::uint32_t index = static_cast<std::uint32_t>(n / 2);
    rct::ctkey in_sk;
    rct::skpkGen(in_sk.dest, pubs[index].dest);
    in_sk.mask = rct::skGen();
    pubs[index].mask = rct::commitAmount(in_sk.mask, 1000);
    const rct::key a = rct::skGen();
    pseudo = rct::commitAmount(a, 1000);
    clsag_sig = rct::proveRctCLSAGSimple(msg, pubs, in_sk, a, pseudo, index);
    mlsag_sig = rct::proveRctMGSimple(msg, pubs, in_sk, a, pseudo, index);
  }
};

const ring_fixture& ring(std::size_t n) {
  static std::map<std::size_t, ring_fixture> rings;
  auto it = rings.find(n);
  if (it == rings.end()) it = rings.emplace(n, ring_fixture(n)).first;
  return it->second;
}

void ClsagVerify(benchmark::State& state) {
  const ring_fixture& r = ring(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    bool ok = rct::verRctCLSAGSimple(r.msg, r.clsag_sig, r.pubs, r.pseudo);
    benchmark::DoNotOptimize(ok);
    if (!ok) state.SkipWithError("signature refused");
  }
}
BENCHMARK(ClsagVerify)->Arg(11)->Arg(16)->Unit(benchmark::kMicrosecond);

void MlsagVerify(benchmark::State& state) {
  const ring_fixture& r = ring(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    bool ok = rct::verRctMGSimple(r.msg, r.mlsag_sig, r.pubs, r.pseudo);
    benchmark::DoNotOptimize(ok);
    if (!ok) state.SkipWithError("signature refused");
  }
}
BENCHMARK(MlsagVerify)->Arg(11)->Arg(16)->Unit(benchmark::kMicrosecond);

void BorromeanVerify(benchmark::State& state) {
  rct::key C, mask;
  const rct::rangeSig proof = rct::proveRangeBorromean(C, mask, 0x0123456789abcdefULL);
  for (auto _ : state) {
    bool ok = rct::verRange(C, proof);
    benchmark::DoNotOptimize(ok);
    if (!ok) state.SkipWithError("proof refused");
  }
}
BENCHMARK(BorromeanVerify)->Unit(benchmark::kMicrosecond);

// Each verification once more on every backend forced: ClsagVerify_OursPortable,
// ClsagVerify_OursAvx2, ClsagVerify_OursIfma, MlsagVerify_..., BorromeanVerify_...
const bool registered_verify_per_backend = [] {
  for (benchmark::internal::Benchmark* b : bench_support::register_per_backend("ClsagVerify", ClsagVerify))
    b->Arg(16)->Unit(benchmark::kMicrosecond);
  for (benchmark::internal::Benchmark* b : bench_support::register_per_backend("MlsagVerify", MlsagVerify))
    b->Arg(16)->Unit(benchmark::kMicrosecond);
  for (benchmark::internal::Benchmark* b : bench_support::register_per_backend("BorromeanVerify", BorromeanVerify))
    b->Unit(benchmark::kMicrosecond);
  return true;
}();

BENCHMARK(bench_support::ed25519_verify_sodium)->Name("Ed25519Verify_Sodium")->Unit(benchmark::kMicrosecond);

}  // namespace
