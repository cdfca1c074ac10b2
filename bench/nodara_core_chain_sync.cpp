// A syncing node's work on a 2,000-block chain with two transfers every
// twentieth block:
//   BM_IncomingBatches/<threads>   the whole chain in batches of 100 blocks,
//                                  proof-of-work hashes (RandomX) and ring
//                                  members prepared on that many threads
//   BM_Reorganisation/<blocks>     a side chain one block longer than the
//                                  <blocks> main blocks above the fork point
//                                  replaces them
//   BM_AddBlocks/<blocks>          the same number of blocks added one by one,
//                                  for the reorganisation to be compared with
//   BM_ServeBlocks                 1,000 blocks with their transactions, by height
// Chains are built and stored outside the timing; the proof-of-work hash is
// the cheap one except in BM_IncomingBatches.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/blockchain.h"
#include "nodara_core/incoming_batch.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"

namespace {

using test_support::chain_fixture;
using test_support::chain_node;

const chain_fixture& long_chain() {
  static const std::unique_ptr<chain_fixture> made = [] {
    test_support::cheap_pow_hash_scope pow;
    auto f = std::make_unique<chain_fixture>();
    f->add_blocks_until_spendable(0, 8);
    while (f->height() < 2000) {
      if (f->height() % 20 == 0 && f->spendable_balance(0) > 2 * 10000000000ull)
        f->add_block(0, f->transfers({{0, 1, 1000000}, {0, 2, 1000000}}));
      else
        f->add_block(0);
    }
    return f;
  }();
  return *made;
}

void add_batch(chain_node& node, const chain_fixture& f, const std::vector<nodara::block_complete_entry>& entries,
               std::uint64_t from, benchmark::State& state) {
  nodara::incoming_batch batch(node.chain(), entries, /*force_sync=*/true);
  if (!batch.prepared()) {
    state.SkipWithError("preparation failed");
    return;
  }
  // Inside the batch the blocks go straight to the chain, each with its
  // transactions as a supplement.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    nodara::pool_supplement extra;
    for (const nodara::transaction& tx : f.block_txs(from + i))
      extra.txs_by_txid.emplace(nodara::get_transaction_hash(tx), std::make_pair(tx, nodara::tx_to_blob(tx)));
    nodara::block_verification_context bvc{};
    batch.add(f.block_at(from + i), bvc, extra);
    if (bvc.m_verification_failed) {
      state.SkipWithError("a block was refused");
      break;
    }
  }
  batch.end();
}

void BM_IncomingBatches(benchmark::State& state) {
  const chain_fixture& f = long_chain();
  std::vector<std::vector<nodara::block_complete_entry>> batches;
  for (std::uint64_t from = 1; from < f.height(); from += 100)
    batches.push_back(test_support::block_entries(f, from, std::min<std::uint64_t>(from + 100, f.height())));
  for (auto _ : state) {
    state.PauseTiming();
    auto node = std::make_unique<chain_node>(f);
    node->chain().set_user_options(static_cast<std::uint64_t>(state.range(0)), true, 1000, nodara::db_nosync, false);
    state.ResumeTiming();
    std::uint64_t from = 1;
    for (const auto& batch : batches) {
      add_batch(*node, f, batch, from, state);
      from += batch.size();
    }
    state.PauseTiming();
    node.reset();
    state.ResumeTiming();
  }
  state.counters["blocks"] = static_cast<double>(f.height() - 1);
}
BENCHMARK(BM_IncomingBatches)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_Reorganisation(benchmark::State& state) {
  test_support::cheap_pow_hash_scope pow;
  const std::uint64_t n = static_cast<std::uint64_t>(state.range(0));
  const chain_fixture& f = long_chain();
  const std::uint64_t fork = f.height() - n;
  chain_fixture side = f.fork_at(fork);
  side.add_blocks(n + 1, 1);
  for (auto _ : state) {
    state.PauseTiming();
    auto node = std::make_unique<chain_node>(f);
    node->catch_up(f);
    // All but the last side block wait as alternatives; the last one switches.
    for (std::uint64_t h = fork; h + 1 < side.height(); ++h) node->add_block(side.block_at(h));
    state.ResumeTiming();
    if (!node->add_block(side.top()).m_added_to_main_chain) state.SkipWithError("no switch");
    state.PauseTiming();
    node.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Reorganisation)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AddBlocks(benchmark::State& state) {
  test_support::cheap_pow_hash_scope pow;
  const std::uint64_t n = static_cast<std::uint64_t>(state.range(0));
  const chain_fixture& f = long_chain();
  for (auto _ : state) {
    state.PauseTiming();
    auto node = std::make_unique<chain_node>(f);
    node->add_blocks_of(f, 1, f.height() - n);
    state.ResumeTiming();
    node->add_blocks_of(f, f.height() - n, f.height());
    state.PauseTiming();
    node.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AddBlocks)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ServeBlocks(benchmark::State& state) {
  test_support::cheap_pow_hash_scope pow;
  const chain_fixture& f = long_chain();
  chain_node node(f);
  node.catch_up(f);
  for (auto _ : state) {
    std::vector<nodara::block_blob_pair> blocks;
    std::vector<nodara::blobdata> txs;
    benchmark::DoNotOptimize(node.chain().get_blocks(500, 1000, blocks, txs));
  }
}
BENCHMARK(BM_ServeBlocks)->Unit(benchmark::kMillisecond);

}  // namespace
