// An empty node synchronising a chain of 2,000 blocks from another over
// loopback, beside one node importing the same blocks itself in batches of
// the span size the synchronisation uses, in the same run. Synchronisation
// adds the chain exchange, the wire and the span queue to the same import;
// the goal is a rate of at least 0.8 of the import's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/core_test_support.h"
#include "nodara_core/incoming_batch.h"
#include "p2p/syncing_node.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"
#include "support/temp_dir.h"

namespace {

using p2p_test::long_chain;
using p2p_test::loopback_scope;

void set_rate(benchmark::State& state, std::uint64_t blocks) {
  state.counters["blocks/s"] =
      benchmark::Counter(static_cast<double>(blocks), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_EmptyNodeSyncsOverLoopback(benchmark::State& state) {
  loopback_scope scope;
  const test_support::chain_fixture& fixture = long_chain();
  const std::uint64_t top = fixture.height();
  for (auto _ : state) {
    state.PauseTiming();
    test_support::temp_dir dir;
    auto full = std::make_unique<p2p_test::syncing_node>("127.0.0.31", dir, fixture, top);
    auto empty = std::make_unique<p2p_test::syncing_node>("127.0.0.32", dir, fixture, 1);
    state.ResumeTiming();
    if (!empty->connect_to(*full)) throw std::runtime_error("no connection");
    if (!p2p_test::wait_for([&] { return empty->chain().get_current_blockchain_height() == top; },
                            std::chrono::seconds(600)))
      throw std::runtime_error("the empty node did not reach the top");
    state.PauseTiming();
    empty.reset();
    full.reset();
    state.ResumeTiming();
  }
  set_rate(state, top - 1);
}
BENCHMARK(BM_EmptyNodeSyncsOverLoopback)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// One span's blocks as the adding pass hands them over: the entries, and the
// transactions of each block ready for the chain.
struct import_span {
  std::vector<nodara::block_complete_entry> entries;
  std::vector<nodara::pool_supplement> supplements;
};

void BM_OneNodeImportsInSpans(benchmark::State& state) {
  test_support::cheap_pow_hash_scope cheap_pow;
  const test_support::chain_fixture& fixture = long_chain();
  const std::uint64_t top = fixture.height();
  for (auto _ : state) {
    state.PauseTiming();
    test_support::temp_dir dir;
    auto core = std::make_unique<nodara::core>(nullptr, test_support::test_pow_hash());
    if (!core->init(core_test::core_options({"--data-dir", dir / "core"}), &fixture.options(), nullptr, false))
      throw std::runtime_error("core did not start");
    // The blobs and transactions are made before the clock runs: the import
    // is timed from the bytes on, as the adding pass gets them.
    std::vector<import_span> spans;
    for (std::uint64_t from = 1; from < top;) {
      // The span the synchronisation asks for at this height.
      const std::uint64_t to = std::min<std::uint64_t>(top, from + core->get_block_sync_size(from));
      import_span span;
      span.entries = test_support::block_entries(fixture, from, to);
      for (std::uint64_t h = from; h < to; ++h) {
        span.supplements.emplace_back();
        for (const nodara::transaction& tx : fixture.block_txs(h))
          span.supplements.back().txs_by_txid.emplace(nodara::get_transaction_hash(tx),
                                                      std::make_pair(tx, nodara::tx_to_blob(tx)));
      }
      spans.push_back(std::move(span));
      from = to;
    }
    state.ResumeTiming();
    for (import_span& span : spans) {
      nodara::incoming_batch batch(*core, span.entries);
      if (!batch.prepared()) throw std::runtime_error("the batch was not prepared");
      const std::vector<nodara::block>& parsed = batch.parsed_blocks();
      for (std::size_t i = 0; i < span.entries.size(); ++i) {
        nodara::block_verification_context bvc{};
        if (!batch.add(span.entries[i].block, parsed.empty() ? nullptr : &parsed[i], bvc, span.supplements[i]) ||
            !bvc.m_added_to_main_chain)
          throw std::runtime_error("a block was refused");
      }
      batch.end();
    }
    state.PauseTiming();
    core->deinit();
    core.reset();
    state.ResumeTiming();
  }
  set_rate(state, top - 1);
}
BENCHMARK(BM_OneNodeImportsInSpans)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
