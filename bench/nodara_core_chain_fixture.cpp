// Building test chains with the chain fixture: blocks of 10 transfers between
// test accounts (each transfer 1 or 2 inputs, 2 outputs, rings of the
// version, the 10 signed in parallel), so that tests can tell what a chain
// of a given length costs.
//   BM_ChainOfBlocks/<blocks>/<version>   mined on a chain already funded
// Version 7 uses Borromean range proofs and MLSAG (rings of 7); version 16
// uses Bulletproofs+ and CLSAG (rings of 16) and reports an error until
// Bulletproof proving exists.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <exception>
#include <vector>

#include "support/chain_fixture.h"

namespace {

void BM_ChainOfBlocks(benchmark::State& state) {
  const std::size_t blocks = static_cast<std::size_t>(state.range(0));
  const std::uint8_t version = static_cast<std::uint8_t>(state.range(1));
  try {
    for (auto _ : state) {
      state.PauseTiming();
      test_support::chain_fixture chain({{1, 0}, {version, 1}}, 4);
      // Outputs for the first 11 blocks of transfers; from then on each
      // block's change outputs are old enough to be spent again.
      chain.add_blocks_until_spendable(0, 120);
      state.ResumeTiming();
      for (std::size_t b = 0; b < blocks; ++b) {
        std::vector<test_support::chain_fixture::transfer_request> requests;
        for (std::size_t t = 0; t < 10; ++t) requests.push_back({0, 1 + t % 3, 1000000 + t, 100000, std::nullopt});
        chain.add_block(0, chain.transfers(requests));
      }
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  state.counters["transfers"] = static_cast<double>(blocks * 10);
}
BENCHMARK(BM_ChainOfBlocks)
    ->Args({10, 7})
    ->Args({100, 7})
    ->Args({10, 16})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
