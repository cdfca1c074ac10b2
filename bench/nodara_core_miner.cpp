// The built-in miner's hash rate against the RandomX library driven directly,
// on one thread and on every processor, for a fixed time each.
//
//   BM_Miner/<threads>    the miner's workers on a template it cannot solve,
//                         hashing through the node's proof-of-work function
//                         (hashing blob of the block, seed look-up, RandomX)
//   BM_Library/<threads>  one library machine per thread on a cache keyed by
//                         the same seed, hashing the same hashing blob with
//                         the nonce bytes rewritten in place
//
// Both run RandomX in light mode (the miner with the dataset switched off
// through KAVREL_RANDOMX_UMASK, the library without the full-memory flag) with
// the library's recommended flags and no secure mode, as miner threads use.
// Compare the hashes_per_second counters: the goal is the miner within 3
// percent of the library.
#include <benchmark/benchmark.h>
#include <randomx.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/max_concurrency.h"
#include "crypto/rx_slow_hash.h"
#include "nodara_basic/miner.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_core/pow_hash.h"

namespace {

constexpr auto RUN_TIME = std::chrono::seconds(4);
constexpr std::uint64_t HEIGHT = 100;  // its seed block is the genesis block
constexpr std::uint8_t RANDOMX_VERSION = 16;

crypto::hash bench_seed() {
  crypto::hash seed{};
  std::memcpy(seed.data, "miner bench seed", 16);
  return seed;
}

// The chain the proof-of-work function asks for the seed block's id.
class fixed_seed final : public nodara::pow_seed_source {
 public:
  crypto::hash get_pending_block_id_by_height(std::uint64_t) const override { return bench_seed(); }
};

nodara::block bench_template() {
  nodara::block b;
  b.major_version = RANDOMX_VERSION;
  b.minor_version = RANDOMX_VERSION;
  b.timestamp = 1700000000;
  b.prev_id = bench_seed();
  b.miner_tx.version = 2;
  b.miner_tx.vin.push_back(nodara::txin_gen{HEIGHT});
  return b;
}

// A handler whose one template is never solved.
class unsolvable_templates final : public nodara::i_miner_handler {
 public:
  bool handle_block_found(nodara::block&, nodara::block_verification_context&) override { return false; }
  bool get_block_template(nodara::block& b, const nodara::account_public_address&, nodara::difficulty_type& diffic,
                          std::uint64_t& height, std::uint64_t& expected_reward, const nodara::blobdata&,
                          std::uint64_t& seed_height, crypto::hash& seed_hash) override {
    b = bench_template();
    diffic = ~nodara::difficulty_type(0);
    height = HEIGHT;
    expected_reward = 0;
    seed_height = 0;
    seed_hash = bench_seed();
    return true;
  }
  bool get_block_template(nodara::block&, const crypto::hash*, const nodara::account_public_address&,
                          nodara::difficulty_type&, std::uint64_t&, std::uint64_t&, const nodara::blobdata&,
                          std::uint64_t&, crypto::hash&, bool) override {
    return false;
  }
};

// The dataset is 2 GiB and minutes of filling: both sides run in light mode.
void light_mode_only() {
  static const bool set = [] { return setenv("KAVREL_RANDOMX_UMASK", "4", 1) == 0; }();
  (void)set;
}

void report(benchmark::State& state, std::uint64_t hashes, double seconds) {
  state.SetIterationTime(seconds);
  state.counters["hashes_per_second"] = benchmark::Counter(double(hashes) / seconds);
}

void BM_Miner(benchmark::State& state) {
  light_mode_only();
  const auto threads = static_cast<std::size_t>(state.range(0));
  const crypto::hash seed = bench_seed();
  rx_set_main_seedhash(reinterpret_cast<const char*>(seed.data), 1);
  rx_wait_for_seed_threads_for_tests(120000);
  fixed_seed chain;
  std::atomic<std::uint64_t> hashes{0};
  unsolvable_templates handler;
  nodara::miner miner(&handler, [&](const nodara::block& b, std::uint64_t height, const crypto::hash* seed_hash,
                                    unsigned, crypto::hash& out) {
    hashes.fetch_add(1, std::memory_order_relaxed);
    return nodara::get_block_pow_hash(&chain, b, out, height, seed_hash);
  });
  for (auto _ : state) {
    if (!miner.start(nodara::account_public_address{}, threads)) {
      state.SkipWithError("the miner did not start");
      return;
    }
    // The first hash of each worker builds its machine: count from a moment on.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::uint64_t before = hashes.load();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(RUN_TIME);
    const std::uint64_t counted = hashes.load() - before;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    miner.stop();
    report(state, counted, elapsed.count());
  }
}

void BM_Library(benchmark::State& state) {
  const auto threads = static_cast<std::size_t>(state.range(0));
  const crypto::hash seed = bench_seed();
  const randomx_flags flags = randomx_get_flags();
  randomx_cache* cache = randomx_alloc_cache(flags);
  randomx_init_cache(cache, seed.data, sizeof(seed.data));
  // The nonce's place in the hashing blob: where a marker nonce shows up.
  nodara::block marked = bench_template();
  marked.nonce = 0xa5c3e1f7;
  const nodara::blobdata blob = nodara::get_block_hashing_blob(marked);
  const std::size_t nonce_offset = blob.find(std::string(reinterpret_cast<const char*>(&marked.nonce), 4));
  for (auto _ : state) {
    std::atomic<bool> counting{false}, stop{false};
    std::atomic<std::uint64_t> hashes{0};
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        randomx_vm* vm = randomx_create_vm(flags, cache, nullptr);
        std::string input = blob;
        char out[RANDOMX_HASH_SIZE];
        for (std::uint32_t nonce = static_cast<std::uint32_t>(t); !stop; nonce += threads) {
          std::memcpy(&input[nonce_offset], &nonce, sizeof(nonce));
          randomx_calculate_hash(vm, input.data(), input.size(), out);
          benchmark::DoNotOptimize(out);
          if (counting.load(std::memory_order_relaxed)) hashes.fetch_add(1, std::memory_order_relaxed);
        }
        randomx_destroy_vm(vm);
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    counting = true;
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(RUN_TIME);
    const std::uint64_t counted = hashes.load();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    stop = true;
    for (auto& w : workers) w.join();
    report(state, counted, elapsed.count());
  }
  randomx_release_cache(cache);
}

void thread_counts(benchmark::internal::Benchmark* b) {
  b->Arg(1);
  const auto all = static_cast<long>(tools::get_max_concurrency());
  if (all > 1) b->Arg(all);
  b->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
}

BENCHMARK(BM_Miner)->Apply(thread_counts);
BENCHMARK(BM_Library)->Apply(thread_counts);

}  // namespace
