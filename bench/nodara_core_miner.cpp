// The built-in miner's hash rate against the RandomX library driven directly,
// on one thread and on every processor.
//
//   BM_MinerAgainstLibrary/<threads>
//     the miner's workers on a template they cannot solve, hashing through the
//     node's proof-of-work function (hashing blob of the block, seed look-up,
//     RandomX), and as many threads each driving one library machine on a
//     cache keyed by the same seed, hashing the same hashing blob with the
//     nonce bytes rewritten in place.
//
// The two take turns in short windows within one run: on a shared virtual
// machine a processor's speed drifts by a fifth from one minute to the next,
// far more than the difference looked for, and alternating lets both sides
// see the same drift. Both run RandomX in light mode (the miner with the
// dataset switched off through KAVREL_RANDOMX_UMASK, the library without the
// full-memory flag) with the library's recommended flags and no secure mode,
// as miner threads use. The goal: miner_per_library at least 0.97.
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
#include "crypto/rx_slow_hash_test_seam.h"
#include "nodara_basic/miner.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_core/pow_hash.h"

namespace {

// Light-mode hashes take about 40 ms: 12 windows of 5 seconds a side count
// some 1,500 hashes per thread and side.
constexpr auto WINDOW = std::chrono::seconds(5);
constexpr int ROUNDS = 12;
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

// Threads each driving one library machine while `hashing` is set.
class library_hashers {
 public:
  library_hashers(std::size_t threads, const crypto::hash& seed) {
    const randomx_flags flags = randomx_get_flags();
    m_cache = randomx_alloc_cache(flags);
    randomx_init_cache(m_cache, seed.data, sizeof(seed.data));
    // The nonce's place in the hashing blob: where a marker nonce shows up.
    nodara::block marked = bench_template();
    marked.nonce = 0xa5c3e1f7;
    const nodara::blobdata blob = nodara::get_block_hashing_blob(marked);
    const std::size_t nonce_offset = blob.find(std::string(reinterpret_cast<const char*>(&marked.nonce), 4));
    for (std::size_t t = 0; t < threads; ++t) {
      m_workers.emplace_back([this, t, threads, flags, blob, nonce_offset] {
        randomx_vm* vm = randomx_create_vm(flags, m_cache, nullptr);
        std::string input = blob;
        char out[RANDOMX_HASH_SIZE];
        std::uint32_t nonce = static_cast<std::uint32_t>(t);
        while (!m_stop) {
          if (!m_hashing.load(std::memory_order_relaxed)) {
            // Waits like a paused miner worker: the scheduler of a loaded
            // machine treats threads by how they sleep.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
          }
          std::memcpy(&input[nonce_offset], &nonce, sizeof(nonce));
          randomx_calculate_hash(vm, input.data(), input.size(), out);
          benchmark::DoNotOptimize(out);
          nonce += static_cast<std::uint32_t>(threads);
          m_hashes.fetch_add(1, std::memory_order_relaxed);
        }
        randomx_destroy_vm(vm);
      });
    }
  }
  ~library_hashers() {
    m_stop = true;
    for (auto& w : m_workers) w.join();
    randomx_release_cache(m_cache);
  }
  void set_hashing(bool on) { m_hashing = on; }
  std::uint64_t hashes() const { return m_hashes.load(); }

 private:
  randomx_cache* m_cache = nullptr;
  std::atomic<bool> m_hashing{false}, m_stop{false};
  std::atomic<std::uint64_t> m_hashes{0};
  std::vector<std::thread> m_workers;
};

// Hashes that `count` sees added during one window; its length is added to `seconds`.
template <typename Count>
std::uint64_t window(const Count& count, double& seconds) {
  const std::uint64_t before = count();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(WINDOW);
  const std::uint64_t counted = count() - before;
  seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return counted;
}

void BM_MinerAgainstLibrary(benchmark::State& state) {
  light_mode_only();
  const auto threads = static_cast<std::size_t>(state.range(0));
  const crypto::hash seed = bench_seed();
  rx_set_main_seedhash(reinterpret_cast<const char*>(seed.data), 1);
  rx_wait_for_seed_threads_for_tests(120000);
  fixed_seed chain;
  std::atomic<std::uint64_t> miner_hashes{0};
  unsolvable_templates handler;
  nodara::miner miner(&handler, [&](const nodara::block& b, std::uint64_t height, const crypto::hash* seed_hash,
                                    unsigned, crypto::hash& out) {
    const bool hashed = nodara::get_block_pow_hash(nodara::real_pow_hash, &chain, b, out, height, seed_hash);
    miner_hashes.fetch_add(1, std::memory_order_relaxed);
    return hashed;
  });
  library_hashers library(threads, seed);
  const auto count_miner = [&] { return miner_hashes.load(); };
  const auto count_library = [&] { return library.hashes(); };
  // A turn starts once the other side's hashes in flight (one per thread) are
  // done and every thread of this side has seen its turn begin.
  const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
  for (auto _ : state) {
    if (!miner.start(nodara::account_public_address{}, threads)) {
      state.SkipWithError("the miner did not start");
      return;
    }
    miner.pause();
    // Each side's first hash builds its machines: one untimed turn each.
    library.set_hashing(true);
    settle();
    library.set_hashing(false);
    miner.resume();
    settle();
    std::uint64_t mined = 0, hashed = 0;
    double miner_seconds = 0, library_seconds = 0;
    for (int round = 0; round < ROUNDS; ++round) {
      miner.resume();
      settle();
      mined += window(count_miner, miner_seconds);
      miner.pause();
      settle();
      library.set_hashing(true);
      settle();
      hashed += window(count_library, library_seconds);
      library.set_hashing(false);
      settle();
    }
    miner.stop();
    state.SetIterationTime(miner_seconds + library_seconds);
    const double miner_rate = double(mined) / miner_seconds;
    const double library_rate = double(hashed) / library_seconds;
    state.counters["miner_hashes_per_second"] = miner_rate;
    state.counters["library_hashes_per_second"] = library_rate;
    state.counters["miner_per_library"] = miner_rate / library_rate;
  }
}

void thread_counts(benchmark::internal::Benchmark* b) {
  b->Arg(1);
  const auto all = static_cast<long>(tools::get_max_concurrency());
  if (all > 1) b->Arg(all);
  b->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
}

BENCHMARK(BM_MinerAgainstLibrary)->Apply(thread_counts);

}  // namespace
