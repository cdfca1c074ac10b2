// Accepting a block of 20 RingCT transfers (two inputs, two outputs, CLSAG
// and Bulletproofs+, rings of 16) from a peer, beside the cryptography that
// acceptance cannot avoid, measured alone on the same transactions:
//   BM_AcceptBlock              the whole acceptance (proof-of-work hash cheap)
//   BM_RangeProofsAlone         the 20 range proofs, batch-verified
//   BM_RingSignaturesAlone      the 20 transactions' CLSAGs
//   BM_ProofOfWorkAlone         the block's RandomX hash
//   BM_StoreWritesAlone         the block and its transactions written to the
//                               store, in a store batch of its own as
//                               acceptance writes them
// What acceptance adds beyond the cryptography, the proof of work and the
// store writes (the look-ups, the checks, the bookkeeping) is BM_AcceptBlock
// minus the "Alone" figures of the cryptography and of the store.
//
// Each acceptance runs on a fresh chain (built outside the timing) so that
// the chain's cache of verified signatures never answers. The acceptance and
// the cryptography alone also run on each curve backend forced in turn
// (BM_AcceptBlock_OursPortable, _OursAvx2, _OursIfma, each where the
// processor has it), side by side in the same run.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/blockchain.h"
#include "nodara_core/pow_hash.h"
#include "curve_backend_bench.h"
#include "ringct/rctSigs_verify.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"

namespace {

struct block_of_transfers {
  test_support::chain_fixture chain;        // up to the block's parent
  nodara::block block;
  std::vector<nodara::transaction> txs;
  std::vector<nodara::transaction> expanded;  // with their rings filled in, for the crypto alone
};

const block_of_transfers& the_block() {
  static const std::unique_ptr<block_of_transfers> made = [] {
    test_support::cheap_pow_hash_scope pow;
    auto b = std::make_unique<block_of_transfers>();
    b->chain.add_blocks_until_spendable(0, 44);
    // Above one miner output each: every transfer spends two.
    const std::uint64_t amount = b->chain.block_at(1).miner_tx.vout[0].amount + 1;
    std::vector<test_support::chain_fixture::transfer_request> requests;
    for (std::size_t i = 0; i < 20; ++i) requests.push_back({0, 1 + i % 3, amount, 100000000, std::nullopt});
    b->txs = b->chain.transfers(requests);
    b->block = b->chain.make_block(0, b->txs);
    test_support::chain_node node(b->chain);
    node.catch_up(b->chain);
    node.chain().lock();
    for (nodara::transaction tx : b->txs) {
      nodara::tx_verification_context tvc{};
      node.chain().check_tx_inputs(tx, tvc);
      b->expanded.push_back(tx);
    }
    node.chain().unlock();
    return b;
  }();
  return *made;
}

void BM_AcceptBlock(benchmark::State& state) {
  const block_of_transfers& b = the_block();
  test_support::cheap_pow_hash_scope pow;
  for (auto _ : state) {
    state.PauseTiming();
    auto node = std::make_unique<test_support::chain_node>(b.chain);
    node->catch_up(b.chain);
    state.ResumeTiming();
    const nodara::block_verification_context bvc = node->add_block_with_supplement(b.block, b.txs);
    if (!bvc.m_added_to_main_chain) state.SkipWithError("the block was refused");
    state.PauseTiming();
    node.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AcceptBlock)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RangeProofsAlone(benchmark::State& state) {
  const block_of_transfers& b = the_block();
  std::vector<const rct::rctSig*> sigs;
  for (const nodara::transaction& tx : b.expanded) sigs.push_back(&tx.rct_signatures);
  for (auto _ : state) benchmark::DoNotOptimize(rct::verRctSemanticsSimple(sigs));
}
BENCHMARK(BM_RangeProofsAlone)->Unit(benchmark::kMillisecond);

void BM_RingSignaturesAlone(benchmark::State& state) {
  const block_of_transfers& b = the_block();
  for (auto _ : state)
    for (const nodara::transaction& tx : b.expanded) benchmark::DoNotOptimize(rct::verRctNonSemanticsSimple(tx.rct_signatures));
}
BENCHMARK(BM_RingSignaturesAlone)->Unit(benchmark::kMillisecond);

void BM_StoreWritesAlone(benchmark::State& state) {
  const block_of_transfers& b = the_block();
  test_support::cheap_pow_hash_scope pow;
  const nodara::blobdata blob = nodara::block_to_blob(b.block);
  std::vector<std::pair<nodara::transaction, nodara::blobdata>> txs;
  std::size_t weight = blob.size();
  for (const nodara::transaction& tx : b.txs) {
    txs.emplace_back(tx, nodara::tx_to_blob(tx));
    weight += txs.back().second.size();
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto node = std::make_unique<test_support::chain_node>(b.chain);
    node->catch_up(b.chain);
    nodara::BlockchainDB& db = node->chain().get_db();
    const std::uint64_t top = db.height() - 1;
    const nodara::difficulty_type cumulative = db.get_block_cumulative_difficulty(top) + 1;
    const std::uint64_t coins = db.get_block_already_generated_coins(top) + b.block.miner_tx.vout[0].amount;
    state.ResumeTiming();
    if (!db.batch_start(1, blob.size())) state.SkipWithError("no store batch");
    db.add_block(std::make_pair(b.block, blob), weight, weight, cumulative, coins, txs);
    db.batch_stop();
    state.PauseTiming();
    node.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StoreWritesAlone)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ProofOfWorkAlone(benchmark::State& state) {
  const block_of_transfers& b = the_block();
  const crypto::hash seed = nodara::get_block_hash(b.chain.block_at(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(nodara::block_pow_hash(nodara::real_pow_hash, nullptr, b.block, b.chain.height(), &seed));
}
BENCHMARK(BM_ProofOfWorkAlone)->Unit(benchmark::kMillisecond);

const bool registered_per_backend = [] {
  for (benchmark::internal::Benchmark* b : bench_support::register_per_backend("BM_AcceptBlock", BM_AcceptBlock))
    b->Unit(benchmark::kMillisecond)->Iterations(5);
  for (benchmark::internal::Benchmark* b : bench_support::register_per_backend("BM_RangeProofsAlone", BM_RangeProofsAlone))
    b->Unit(benchmark::kMillisecond);
  for (benchmark::internal::Benchmark* b :
       bench_support::register_per_backend("BM_RingSignaturesAlone", BM_RingSignaturesAlone))
    b->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
