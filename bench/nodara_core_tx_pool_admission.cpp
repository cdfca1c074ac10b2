// Admitting one transaction into the pool on a real chain, with its input
// check already cached and its other checks done (as a transaction that
// comes back from a block, or is offered by another peer) and with nothing
// known (a new transaction: non-input checks, ring signature, range proof).
// Each round takes the transaction out again; the take is timed in both.
//   BM_AdmitVerified, BM_AdmitUnverified
#include <benchmark/benchmark.h>

#include <exception>
#include <memory>

#include "nodara_basic/tx_parse.h"
#include "nodara_basic/tx_weight.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"

namespace {

struct bench_chain {
  bench_chain() : fixture(test_support::hard_forks_current(), 2) {
    fixture.add_blocks_until_spendable(0, 1);
    tx = fixture.transfer(0, 1, 1000000000);
    node = std::make_unique<test_support::chain_node>(fixture, test_support::transaction_pool_options{});
    node->add_blocks_with_supplements(fixture, node->height(), fixture.height());
    blob = nodara::tx_to_blob(tx);
    nodara::parse_and_validate_tx_from_blob(nodara::to_blobdata_ref(blob), tx, id, false);
    weight = nodara::get_transaction_weight(tx, blob.size());
  }
  void admit_and_take(bool verified) {
    nodara::tx_verification_context tvc{};
    const std::uint8_t version = node->chain().get_current_hard_fork_version();
    if (!node->tx_pool().add_tx(tx, id, blob, weight, tvc, nodara::relay_method::fluff, false, version,
                             verified ? version : 0))
      throw std::runtime_error("the transaction was refused");
    nodara::transaction taken;
    nodara::blobdata taken_blob;
    std::size_t taken_weight;
    std::uint64_t fee;
    bool relayed, do_not_relay, double_spend_seen, pruned;
    node->tx_pool().take_tx(id, taken, taken_blob, taken_weight, fee, relayed, do_not_relay, double_spend_seen, pruned,
                         false);
  }
  test_support::cheap_pow_hash_scope pow;
  test_support::chain_fixture fixture;
  nodara::transaction tx;
  nodara::blobdata blob;
  crypto::hash id{};
  std::uint64_t weight = 0;
  std::unique_ptr<test_support::chain_node> node;
};

void BM_AdmitVerified(benchmark::State& state) {
  try {
    bench_chain chain;
    chain.admit_and_take(false);  // fills the input-check cache
    for (auto _ : state) chain.admit_and_take(true);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

void BM_AdmitUnverified(benchmark::State& state) {
  try {
    bench_chain chain;
    for (auto _ : state) {
      chain.node->tx_pool().on_blockchain_inc(0, crypto::hash{});  // forgets the cached input check
      chain.admit_and_take(false);
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

BENCHMARK(BM_AdmitVerified)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AdmitUnverified)->Unit(benchmark::kMicrosecond);

}  // namespace
