// Verification of a whole RingCT signature of the simple Borromean type (two inputs,
// rings of 11, two outputs), both halves, next to libsodium's Ed25519 signature check
// in the same binary for scale.
//   semantic half (balance, two Borromean proofs as pool jobs)   vs crypto_sign_verify_detached
//   non-semantic half (message, two MLSAG jobs of ring 11)        vs crypto_sign_verify_detached
#include <benchmark/benchmark.h>

#include "crypto/crypto_ops.h"
#include "ringct/rctOps.h"
#include "ringct/rctSigs_borromean.h"
#include "ringct/rctSigs_message.h"
#include "ringct/rctSigs_mlsag.h"
#include "ringct/rctSigs_verify.h"
#include "sodium_verify_bench.h"

namespace {

constexpr std::size_t RING = 11;

// Inputs of 6000 and 4000, outputs of 7000 and 2900, fee 100.
rct::rctSig make_signature() {
  rct::rctSig rv;
  rv.type = rct::RctSimple;
  rv.txnFee = 100;
  rv.message = rct::skGen();
  rct::key mask_total = rct::zeroKey;
  for (kvl_amount amount : {kvl_amount(7000), kvl_amount(2900)}) {
    rct::key C, mask;
    rv.p.rangeSigs.push_back(rct::proveRangeBorromean(C, mask, amount));
    sc_add(mask_total.bytes, mask_total.bytes, mask.bytes);
    rv.outPk.push_back({rct::pkGen(), C});
    rct::ecdhTuple tuple{mask, rct::amountToKey(amount)};
    rct::ecdhEncode(tuple, rct::skGen(), false);
    rv.ecdhInfo.push_back(tuple);
  }
  const kvl_amount inputs[2] = {6000, 4000};
  rct::ctkey secrets[2];
  rct::key pseudo_masks[2];
  for (int i = 0; i < 2; ++i) {
    rct::ctkeyV ring(RING);
    for (rct::ctkey& member : ring) member = {rct::pkGen(), rct::pkGen()};
    rct::skpkGen(secrets[i].dest, ring[5].dest);
    secrets[i].mask = rct::skGen();
    ring[5].mask = rct::commitAmount(secrets[i].mask, inputs[i]);
    rv.mixRing.push_back(ring);
    pseudo_masks[i] = rct::skGen();
  }
  sc_sub(pseudo_masks[1].bytes, mask_total.bytes, pseudo_masks[0].bytes);
  for (int i = 0; i < 2; ++i) rv.pseudoOuts.push_back(rct::commitAmount(pseudo_masks[i], inputs[i]));
  const rct::key message = rct::get_pre_mlsag_hash(rv);
  for (int i = 0; i < 2; ++i)
    rv.p.MGs.push_back(
        rct::proveRctMGSimple(message, rv.mixRing[i], secrets[i], pseudo_masks[i], rv.pseudoOuts[i], 5));
  return rv;
}

const rct::rctSig& signature() {
  static const rct::rctSig rv = make_signature();
  return rv;
}

void SimpleSemantics(benchmark::State& state) {
  const rct::rctSig& rv = signature();
  for (auto _ : state) {
    bool ok = rct::verRctSemanticsSimple(rv);
    benchmark::DoNotOptimize(ok);
    if (!ok) state.SkipWithError("signature refused");
  }
}
BENCHMARK(SimpleSemantics)->Unit(benchmark::kMicrosecond)->UseRealTime();

void SimpleNonSemantics(benchmark::State& state) {
  const rct::rctSig& rv = signature();
  for (auto _ : state) {
    bool ok = rct::verRctNonSemanticsSimple(rv);
    benchmark::DoNotOptimize(ok);
    if (!ok) state.SkipWithError("signature refused");
  }
}
BENCHMARK(SimpleNonSemantics)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK(bench_support::ed25519_verify_sodium)
    ->Name("Ed25519Verify_Sodium")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
