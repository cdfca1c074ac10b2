// The two halves of the check of a peer's chain entry, on the largest entry a
// peer may send (25,000 ids), none of them known to the chain, as at the start
// of a sync, on a chain of a hundred blocks:
//   BM_EntryLookupsLockingEach  each id looked up by have_block, which takes
//                               the chain lock for it
//   BM_EntryLookupsLockedOnce   the same look-ups under one hold of the lock
//   BM_EntryLocatedInOneView    the check's way: locate_block_run, the
//                               look-ups under one hold of the lock and in one
//                               read snapshot of the store, each id's place
//                               judged against its height
//   BM_EntryChainLockAlone      the chain lock taken and let go once per id,
//                               nothing looked up
//   BM_EntryAddingPass          each id into the set of ids seen and the two
//                               lists of the connection, reserved as the check
//                               reserves them
// The chain lock's share is the first figure minus the second, and, measured
// alone, the fourth. The check holds the lock for one entry's look-ups at
// once, so that no span commits between two of them: the third figure is how
// long an entry keeps the chain from everyone else.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "crypto/hash.h"
#include "nodara_core/blockchain.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"

namespace {

// The most ids one entry may carry.
constexpr std::size_t ENTRY_IDS = 25000;

struct entry_chain {
  test_support::chain_fixture fixture;
  std::unique_ptr<test_support::chain_node> node;
  std::vector<crypto::hash> ids;  // unknown to the chain
};

entry_chain& the_chain() {
  static const std::unique_ptr<entry_chain> made = [] {
    test_support::cheap_pow_hash_scope pow;
    auto c = std::make_unique<entry_chain>();
    c->fixture.add_blocks(100);
    c->node = std::make_unique<test_support::chain_node>(c->fixture);
    c->node->catch_up(c->fixture);
    c->ids.resize(ENTRY_IDS);
    for (std::size_t i = 0; i < ENTRY_IDS; ++i) c->ids[i] = crypto::fast_hash(&i, sizeof(i));
    return c;
  }();
  return *made;
}

// Times `pass` over the entry's ids, once per iteration.
template <typename Pass>
void time_entry(benchmark::State& state, Pass pass) {
  const entry_chain& c = the_chain();
  for (auto _ : state) pass(c.ids);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ENTRY_IDS));
}

void BM_EntryLookupsLockingEach(benchmark::State& state) {
  const nodara::Blockchain& chain = the_chain().node->chain();
  time_entry(state, [&](const std::vector<crypto::hash>& ids) {
    std::size_t known = 0;
    for (const crypto::hash& id : ids) {
      int where = -1;
      known += chain.have_block(id, &where);
    }
    benchmark::DoNotOptimize(known);
  });
}
BENCHMARK(BM_EntryLookupsLockingEach)->Unit(benchmark::kMillisecond);

void BM_EntryLookupsLockedOnce(benchmark::State& state) {
  nodara::Blockchain& chain = the_chain().node->chain();
  time_entry(state, [&](const std::vector<crypto::hash>& ids) {
    std::size_t known = 0;
    nodara::blockchain_lock_guard lock(chain);
    for (const crypto::hash& id : ids) {
      int where = -1;
      known += chain.have_block_unlocked(id, &where);
    }
    benchmark::DoNotOptimize(known);
  });
}
BENCHMARK(BM_EntryLookupsLockedOnce)->Unit(benchmark::kMillisecond);

void BM_EntryLocatedInOneView(benchmark::State& state) {
  const nodara::Blockchain& chain = the_chain().node->chain();
  time_entry(state, [&](const std::vector<crypto::hash>& ids) {
    const std::vector<nodara::Blockchain::run_block_place> places =
        chain.locate_block_run(0, lattis::span<const crypto::hash>(ids.data(), ids.size()));
    benchmark::DoNotOptimize(places.data());
  });
}
BENCHMARK(BM_EntryLocatedInOneView)->Unit(benchmark::kMillisecond);

void BM_EntryChainLockAlone(benchmark::State& state) {
  nodara::Blockchain& chain = the_chain().node->chain();
  time_entry(state, [&](const std::vector<crypto::hash>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      nodara::blockchain_lock_guard lock(chain);
      benchmark::ClobberMemory();
    }
  });
}
BENCHMARK(BM_EntryChainLockAlone)->Unit(benchmark::kMillisecond);

void BM_EntryAddingPass(benchmark::State& state) {
  time_entry(state, [&](const std::vector<crypto::hash>& ids) {
    std::unordered_set<crypto::hash> seen;
    std::vector<std::pair<crypto::hash, std::uint64_t>> needed;
    std::vector<crypto::hash> expected;
    needed.reserve(ids.size());
    expected.reserve(ids.size());
    for (const crypto::hash& id : ids) {
      if (!seen.insert(id).second) state.SkipWithError("an id was seen twice");
      needed.emplace_back(id, 0);
      expected.push_back(id);
    }
    benchmark::DoNotOptimize(needed.data());
    benchmark::DoNotOptimize(expected.data());
  });
}
BENCHMARK(BM_EntryAddingPass)->Unit(benchmark::kMillisecond);

}  // namespace
