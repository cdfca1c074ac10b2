// Accepting one transaction blob through the node core (the lock, parse,
// known-transaction look-ups, the pool's admission with every check, the
// store write) beside the transaction's verification alone (parse, the
// non-input consensus checks with the range proof, the input checks with the
// ring signatures against the chain). Each core round takes the transaction
// out of the pool again and forgets the pool's cached input check, untimed.
//   BM_CoreAcceptBlob, BM_VerificationAlone
#include <benchmark/benchmark.h>

#include <exception>
#include <memory>
#include <mutex>

#include "nodara_basic/tx_parse.h"
#include "nodara_core/core_test_support.h"
#include "nodara_core/tx_verification_utils.h"
#include "shared_core_clock.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"

namespace {

struct bench_core {
  bench_core() : fixture(test_support::hard_forks_current(), 2) {
    fixture.add_blocks_until_spendable(0, 1);
    blob = nodara::tx_to_blob(fixture.transfer(0, 1, 1000000000));
    if (!h.start({}, &fixture.options())) throw std::runtime_error("the core did not start");
    core_test::sync_core(*h.core, fixture, 1, fixture.height());
  }
  test_support::cheap_pow_hash_scope pow;
  test_support::chain_fixture fixture;
  nodara::blobdata blob;
  std::shared_ptr<lattis::scoped_test_clock> clock = bench_support::shared_core_clock();
  core_test::core_harness h{*clock};
};

void BM_CoreAcceptBlob(benchmark::State& state) {
  try {
    bench_core b;
    nodara::transaction tx;
    crypto::hash id;
    nodara::parse_and_validate_tx_from_blob(nodara::to_blobdata_ref(b.blob), tx, id, false);
    for (auto _ : state) {
      nodara::tx_verification_context tvc;
      if (!b.h.core->handle_incoming_tx(b.blob, tvc, nodara::relay_method::fluff, true) || !tvc.m_added_to_pool)
        throw std::runtime_error("the transaction was refused");
      state.PauseTiming();
      nodara::transaction taken;
      nodara::blobdata taken_blob;
      std::size_t weight;
      std::uint64_t fee;
      bool relayed, do_not_relay, double_spend_seen, pruned;
      b.h.core->get_pool().take_tx(id, taken, taken_blob, weight, fee, relayed, do_not_relay, double_spend_seen,
                                   pruned, false);
      b.h.core->get_pool().on_blockchain_inc(0, crypto::hash{});
      state.ResumeTiming();
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

void BM_VerificationAlone(benchmark::State& state) {
  try {
    bench_core b;
    nodara::Blockchain& chain = b.h.core->get_blockchain_storage();
    const std::uint8_t version = chain.get_current_hard_fork_version();
    for (auto _ : state) {
      nodara::transaction tx;
      crypto::hash id;
      nodara::tx_verification_context tvc;
      std::uint64_t max_used_height = 0;
      crypto::hash max_used_id;
      if (!nodara::parse_and_validate_tx_from_blob(nodara::to_blobdata_ref(b.blob), tx, id, true) ||
          !nodara::ver_non_input_consensus(tx, tvc, version) ||
          !chain.check_tx_inputs(tx, max_used_height, max_used_id, tvc))
        throw std::runtime_error("the transaction did not verify");
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

BENCHMARK(BM_CoreAcceptBlob)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VerificationAlone)->Unit(benchmark::kMicrosecond);

}  // namespace
