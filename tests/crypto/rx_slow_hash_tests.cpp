#include "support/hex_text.h"
#include "crypto/rx_slow_hash_test_seam.h"

#include <randomx.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hex.h"
#include "randomx_spy.h"
#include "test_support.h"

namespace {

using seed32 = std::array<char, RX_HASH_SIZE>;
using hash32 = std::array<char, RX_HASH_SIZE>;

// Seed threads re-key a 256 MiB cache (under a second) and may fill a 2 GiB dataset.
// The bound only turns a hang into a failure: a dataset fill on a machine busy with
// parallel builds has taken over two minutes, so it stays well inside ctest's limit.
constexpr unsigned SEED_THREAD_TIMEOUT_MS = 600000;

seed32 seed_of(const std::string& text) {
  seed32 seed{};
  std::memcpy(seed.data(), text.data(), std::min(text.size(), seed.size()));
  return seed;
}

seed32 random_seed(std::mt19937_64& rng) {
  seed32 seed;
  for (char& c : seed) c = static_cast<char>(rng());
  return seed;
}

hash32 glue_hash(const seed32& seed, const std::string& data) {
  hash32 out;
  EXPECT_TRUE(rx_slow_hash(seed.data(), data.data(), data.size(), out.data()));
  return out;
}

// The independent answer: the library called directly, in light mode, with the
// library's own default flags and the seed as a 32-byte key.
class library_oracle {
 public:
  explicit library_oracle(const seed32& seed) : m_flags(randomx_get_flags()) {
    m_cache = randomx_alloc_cache(m_flags);
    randomx_init_cache(m_cache, seed.data(), seed.size());
    m_vm = randomx_create_vm(m_flags, m_cache, nullptr);
  }
  ~library_oracle() {
    randomx_destroy_vm(m_vm);
    randomx_release_cache(m_cache);
  }
  library_oracle(const library_oracle&) = delete;
  library_oracle& operator=(const library_oracle&) = delete;

  hash32 hash(const std::string& data) const {
    hash32 out;
    randomx_calculate_hash(m_vm, data.data(), data.size(), out.data());
    return out;
  }

 private:
  randomx_flags m_flags;
  randomx_cache* m_cache;
  randomx_vm* m_vm;
};

// Expected hashes of a few inputs under a few seeds.
std::map<std::pair<seed32, std::string>, hash32> expected_hashes(
    const std::vector<seed32>& seeds, const std::vector<std::string>& inputs) {
  std::map<std::pair<seed32, std::string>, hash32> expected;
  for (const seed32& seed : seeds) {
    library_oracle oracle(seed);
    for (const std::string& input : inputs) expected[{seed, input}] = oracle.hash(input);
  }
  return expected;
}

// ---- what the glue logs -------------------------------------------------------

std::mutex g_log_lock;
std::vector<std::string> g_log;  // "E: ...", "I: ...", "D: ..."

void record_log(rx_log_level_for_tests level, const char* message) {
  static const char* const prefix[] = {"E: ", "I: ", "D: "};
  std::lock_guard<std::mutex> guard(g_log_lock);
  g_log.push_back(prefix[static_cast<int>(level)] + std::string(message));
}

std::vector<std::string> logged() {
  std::lock_guard<std::mutex> guard(g_log_lock);
  return g_log;
}

void clear_log() {
  std::lock_guard<std::mutex> guard(g_log_lock);
  g_log.clear();
}

long count_of(const std::vector<std::string>& lines, const std::string& line) {
  return std::count(lines.begin(), lines.end(), line);
}

// Objects the glue asked the library for, with large pages refused: each is asked
// for once with large pages and once without.
std::size_t objects_asked(const std::vector<int>& requested_flags) {
  return std::count_if(requested_flags.begin(), requested_flags.end(),
                       [](int flags) { return !(flags & RANDOMX_FLAG_LARGE_PAGES); });
}

// The dataset fills the spy saw from the `first`th on (each a chunk of a slice),
// in item order; EXPECTs that they cover the dataset once, from the main cache.
std::vector<randomx_spy::dataset_fill> fills_covering_the_dataset(std::size_t first = 0) {
  const randomx_spy::calls calls = randomx_spy::recorded();
  std::vector<randomx_spy::dataset_fill> fills(calls.dataset_fills.begin() + first, calls.dataset_fills.end());
  std::sort(fills.begin(), fills.end(),
            [](const auto& x, const auto& y) { return x.first_item < y.first_item; });
  unsigned long next = 0;
  for (const auto& fill : fills) {
    EXPECT_EQ(fill.first_item, next);
    EXPECT_EQ(fill.cache, calls.keyed_caches.back()) << "filled from the main cache";
    next += fill.item_count;
  }
  EXPECT_EQ(next, randomx_dataset_item_count());
  return fills;
}

// Dataset items the spy saw filled.
unsigned long items_filled() {
  unsigned long items = 0;
  for (const auto& fill : randomx_spy::recorded().dataset_fills) items += fill.item_count;
  return items;
}

// What each of the `slices` slices of the split was filled by: the threads that
// filled its chunks and how many chunks.
struct slice_fill {
  std::vector<std::thread::id> threads;  // one entry per distinct thread
  std::size_t chunks = 0;
};

std::vector<slice_fill> fills_by_slice(const std::vector<randomx_spy::dataset_fill>& fills, unsigned long slices) {
  const unsigned long per = randomx_dataset_item_count() / slices;
  std::vector<slice_fill> by_slice(slices);
  for (const auto& fill : fills) {
    const unsigned long slice = std::min(fill.first_item / per, slices - 1);
    EXPECT_LE(fill.first_item + fill.item_count, slice + 1 < slices ? (slice + 1) * per : randomx_dataset_item_count())
        << "a chunk across the end of slice " << slice;
    slice_fill& s = by_slice[slice];
    ++s.chunks;
    if (std::find(s.threads.begin(), s.threads.end(), fill.thread) == s.threads.end()) s.threads.push_back(fill.thread);
  }
  return by_slice;
}

std::size_t threads_that_filled(const std::vector<randomx_spy::dataset_fill>& fills) {
  std::vector<std::thread::id> threads;
  for (const auto& fill : fills)
    if (std::find(threads.begin(), threads.end(), fill.thread) == threads.end()) threads.push_back(fill.thread);
  return threads.size();
}

// What the glue logs when `on_calling_thread` of `slices` dataset slices are filled
// on the thread that fills the dataset, their own threads refused.
std::string fill_threads_refused(unsigned long on_calling_thread, unsigned long slices) {
  return "E: Couldn't start RandomX seed thread (Resource temporarily unavailable): " +
         std::to_string(on_calling_thread) + " of " + std::to_string(slices) +
         " dataset slices are filled on this thread";
}

const char* const ENVIRONMENT[] = {"SEEDHASH_EPOCH_BLOCKS", "SEEDHASH_EPOCH_LAG",
                                   "KAVREL_RANDOMX_UMASK", "KAVREL_RANDOMX_FULL_MEM"};

// Every test starts as a fresh process would: no caches, no dataset, no main seed,
// nothing read from the environment, and the spy passing every call through.
class RxFixture : public ::testing::Test {
 protected:
  void SetUp() override { start_clean(); }
  void TearDown() override { start_clean(); }

  static void start_clean() {
    ASSERT_TRUE(rx_wait_for_seed_threads_for_tests(SEED_THREAD_TIMEOUT_MS));
    randomx_spy::reset();
    for (const char* name : ENVIRONMENT) unsetenv(name);
    rx_reset_state_for_tests();
    rx_set_log_observer_for_tests(record_log);
    clear_log();
  }

  static void set_main_seed_and_wait(const seed32& seed, std::size_t threads = 1) {
    rx_set_main_seedhash(seed.data(), threads);
    ASSERT_TRUE(rx_wait_for_seed_threads_for_tests(SEED_THREAD_TIMEOUT_MS));
  }
};

// ---- seed heights -------------------------------------------------------------

using RxSeedHeight = RxFixture;

TEST_F(RxSeedHeight, DefaultEpochsOf2048BlocksWithALagOf64) {
  const struct {
    uint64_t height, seed_height;
  } cases[] = {{0, 0},        {1, 0},        {2112, 0},     {2113, 2048}, {4160, 2048},
               {4161, 4096},  {6208, 4096},  {6209, 6144},  {1000000, 999424}};
  for (const auto& c : cases) EXPECT_EQ(rx_seedheight(c.height), c.seed_height) << c.height;

  uint64_t seed = 1, next = 1;
  rx_seedheights(4097, &seed, &next);  // the seed moves to 4096 at 4161, 64 blocks on
  EXPECT_EQ(seed, 2048u);
  EXPECT_EQ(next, 4096u);
  rx_seedheights(100, &seed, &next);
  EXPECT_EQ(seed, 0u);
  EXPECT_EQ(next, 0u);
}

TEST_F(RxSeedHeight, EnvironmentSetsEpochLengthAndLagWhenValid) {
  const struct {
    const char* blocks;  // null: unset
    const char* lag;
    uint64_t expected_blocks, expected_lag;
  } cases[] = {
      {nullptr, nullptr, 2048, 64}, {"3", nullptr, 2048, 64},    {"1", nullptr, 2048, 64},
      {"4096", nullptr, 2048, 64},  {"1024", nullptr, 1024, 64}, {"2", nullptr, 2, 64},
      {"abc", nullptr, 2048, 64},   {"-2048", nullptr, 2048, 64}, {"", nullptr, 2048, 64},
      {nullptr, "0", 2048, 64},     {nullptr, "128", 2048, 64},  {nullptr, "1", 2048, 1},
      {nullptr, "32", 2048, 32},    {nullptr, "48", 2048, 64},   {"256", "16", 256, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("blocks ") + (c.blocks ? c.blocks : "unset") + ", lag " +
                 (c.lag ? c.lag : "unset"));
    c.blocks ? setenv("SEEDHASH_EPOCH_BLOCKS", c.blocks, 1) : unsetenv("SEEDHASH_EPOCH_BLOCKS");
    c.lag ? setenv("SEEDHASH_EPOCH_LAG", c.lag, 1) : unsetenv("SEEDHASH_EPOCH_LAG");
    rx_reset_state_for_tests();
    const uint64_t b = c.expected_blocks, l = c.expected_lag;
    EXPECT_EQ(rx_seedheight(b + l), 0u);
    EXPECT_EQ(rx_seedheight(b + l + 1), b);
    EXPECT_EQ(rx_seedheight(2 * b + l), b);
    EXPECT_EQ(rx_seedheight(2 * b + l + 1), 2 * b);
  }
}

TEST_F(RxSeedHeight, EnvironmentIsReadOncePerProcess) {
  setenv("SEEDHASH_EPOCH_BLOCKS", "1024", 1);
  EXPECT_EQ(rx_seedheight(1024 + 64 + 1), 1024u);
  setenv("SEEDHASH_EPOCH_BLOCKS", "512", 1);
  EXPECT_EQ(rx_seedheight(1024 + 64 + 1), 1024u);
}

// ---- hashing ------------------------------------------------------------------

using RxSlowHash = RxFixture;

TEST_F(RxSlowHash, EqualsTheLibraryUnderAnySeed) {
  std::mt19937_64 rng(test_support::test_seed());
  const std::vector<seed32> seeds = {random_seed(rng), random_seed(rng), random_seed(rng)};
  std::vector<std::string> inputs = {"", "\x00", std::string(76, '\x5a')};  // 76: a block blob
  std::string random_input(1 + rng() % 3000, '\0');
  for (char& c : random_input) c = static_cast<char>(rng());
  inputs.push_back(random_input);
  const auto expected = expected_hashes(seeds, inputs);

  // The first seed is the main one; the other two go through the secondary cache.
  set_main_seed_and_wait(seeds[0]);
  for (const seed32& seed : seeds)
    for (const std::string& input : inputs)
      EXPECT_EQ(glue_hash(seed, input), expected.at({seed, input}))
          << "seed " << test_support::hex(seed) << ", input of " << input.size() << " bytes";
  // A thread that freed its machines gets new ones on its next hash.
  rx_slow_hash_free_state();
  for (const seed32& seed : {seeds[2], seeds[0]})
    EXPECT_EQ(glue_hash(seed, inputs[3]), expected.at({seed, inputs[3]}));
}

TEST_F(RxSlowHash, SecondaryCacheIsRekeyedOnEverySeedChange) {
  // No main seed: every seed is another one.
  const seed32 a = seed_of("first other seed"), b = seed_of("second other seed");
  const auto expected = expected_hashes({a, b}, {"blob"});
  randomx_spy::reset();
  randomx_spy::refuse_large_pages(true);

  for (const seed32& seed : {a, a, b, b, a})
    EXPECT_EQ(glue_hash(seed, "blob"), expected.at({seed, "blob"}));

  const randomx_spy::calls calls = randomx_spy::recorded();
  EXPECT_EQ(objects_asked(calls.cache_allocations), 1u) << "one cache, re-keyed in place";
  std::vector<std::string> keys;
  for (const seed32& seed : {a, b, a}) keys.emplace_back(seed.data(), seed.size());
  EXPECT_EQ(calls.cache_keys, keys);

  std::vector<std::string> rekey_messages;
  for (const seed32& seed : {a, b, a}) {
    rekey_messages.push_back("I: RandomX new secondary seed hash is " + test_support::hex(seed));
    rekey_messages.push_back("I: RandomX secondary cache updated");
  }
  std::vector<std::string> info;
  for (const std::string& line : logged())
    if (line.rfind("I: ", 0) == 0) info.push_back(line);
  EXPECT_EQ(info, rekey_messages);
}

TEST_F(RxSlowHash, MainSeedIsSetOnceOnABackgroundThread) {
  const seed32 s1 = seed_of("main seed one"), s2 = seed_of("main seed two");
  const auto expected = expected_hashes({s1, s2}, {"blob"});
  randomx_spy::reset();
  randomx_spy::refuse_large_pages(true);

  const uint64_t before = rx_seed_threads_started_for_tests();
  set_main_seed_and_wait(s1);
  EXPECT_EQ(rx_seed_threads_started_for_tests(), before + 1);
  rx_set_main_seedhash(s1.data(), 1);  // already the main seed: no thread
  EXPECT_EQ(rx_seed_threads_started_for_tests(), before + 1);
  EXPECT_EQ(count_of(logged(), "I: RandomX new main seed hash is " + test_support::hex(s1)), 1);
  EXPECT_EQ(count_of(logged(), "I: RandomX main cache initialized"), 1);

  // Hashes under the main seed use the main cache, not the secondary one.
  EXPECT_EQ(glue_hash(s1, "blob"), expected.at({s1, "blob"}));
  const auto main_cache = randomx_spy::recorded().keyed_caches.at(0);
  EXPECT_EQ(randomx_spy::creation_of(randomx_spy::last_vm_of_this_thread()).cache, main_cache);

  // A new main seed re-keys the same cache in place.
  set_main_seed_and_wait(s2);
  EXPECT_EQ(rx_seed_threads_started_for_tests(), before + 2);
  EXPECT_EQ(glue_hash(s2, "blob"), expected.at({s2, "blob"}));
  EXPECT_EQ(randomx_spy::creation_of(randomx_spy::last_vm_of_this_thread()).cache, main_cache);
  // The old main seed is now served by the secondary cache.
  EXPECT_EQ(glue_hash(s1, "blob"), expected.at({s1, "blob"}));
  EXPECT_NE(randomx_spy::creation_of(randomx_spy::last_vm_of_this_thread()).cache, main_cache);

  const randomx_spy::calls calls = randomx_spy::recorded();
  EXPECT_EQ(objects_asked(calls.cache_allocations), 2u);  // main and secondary
  EXPECT_TRUE(calls.dataset_allocations.empty());         // no dataset unless asked for
  const std::vector<std::string> lines = logged();
  EXPECT_EQ(count_of(lines, "I: RandomX new main seed hash is " + test_support::hex(s2)), 1);
  EXPECT_EQ(count_of(lines, "I: RandomX dataset is not enabled by default. Use "
                            "KAVREL_RANDOMX_FULL_MEM environment variable to enable it."),
            1);
}

// A stopped node gives the caches back, and hashing afterwards builds them again.
// A thread that kept its machines across the release gets new ones: the library
// would leave a machine pointing into the freed cache when the new cache repeats
// its key.
TEST_F(RxSlowHash, ReleasedStateIsBuiltAgainAndOldMachinesAreDropped) {
  const seed32 main_seed = seed_of("released main"), other = seed_of("released other");
  const auto expected = expected_hashes({main_seed, other}, {"blob"});
  set_main_seed_and_wait(main_seed);

  std::promise<void> hashed, released;
  std::future<void> hashed_future = hashed.get_future(), released_future = released.get_future();
  std::size_t machines_at_release = 0;
  std::thread worker([&] {
    for (const seed32& seed : {main_seed, other})
      EXPECT_EQ(glue_hash(seed, "blob"), expected.at({seed, "blob"}));
    hashed.set_value();
    released_future.wait();
    // The main seed went with the release: both seeds now key the secondary cache,
    // first with the key this thread's old secondary machine has.
    for (const seed32& seed : {other, main_seed})
      EXPECT_EQ(glue_hash(seed, "blob"), expected.at({seed, "blob"}));
    const randomx_spy::vm_creation made = randomx_spy::creation_of(randomx_spy::last_vm_of_this_thread());
    EXPECT_EQ(made.cache, randomx_spy::recorded().keyed_caches.back());
    rx_slow_hash_free_state();
  });
  hashed_future.wait();
  const std::size_t caches_before = randomx_spy::recorded().cache_allocations.size();
  rx_release_state();
  machines_at_release = randomx_spy::recorded().vm_creations.size();
  released.set_value();
  worker.join();

  const randomx_spy::calls calls = randomx_spy::recorded();
  EXPECT_GT(calls.cache_allocations.size(), caches_before) << "a new secondary cache";
  EXPECT_GT(calls.vm_creations.size(), machines_at_release) << "a new machine for the worker";
}

TEST_F(RxSlowHash, LargePagesAreTriedFirstAndTheirAbsenceIsHandled) {
  const seed32 seed = seed_of("large pages");
  const auto expected = expected_hashes({seed}, {"blob"});
  randomx_spy::reset();
  randomx_spy::refuse_large_pages(true);  // as on a machine without any

  EXPECT_EQ(glue_hash(seed, "blob"), expected.at({seed, "blob"}));
  std::thread other([&] {  // a second thread's machine: same fallback, no second message
    EXPECT_EQ(glue_hash(seed, "blob"), expected.at({seed, "blob"}));
    rx_slow_hash_free_state();
  });
  other.join();

  const int flags = randomx_get_flags();
  const randomx_spy::calls calls = randomx_spy::recorded();
  EXPECT_EQ(calls.cache_allocations,
            (std::vector<int>{flags | RANDOMX_FLAG_LARGE_PAGES, flags}));
  ASSERT_EQ(calls.vm_creations.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const bool large_pages = i % 2 == 0;
    EXPECT_EQ(calls.vm_creations[i].flags & RANDOMX_FLAG_LARGE_PAGES, large_pages ? 1 : 0);
    EXPECT_EQ(calls.vm_creations[i].vm == nullptr, large_pages);
  }
  const std::vector<std::string> lines = logged();
  EXPECT_EQ(count_of(lines, "D: Couldn't allocate RandomX cache using large pages"), 1);
  EXPECT_EQ(count_of(lines, "D: Couldn't allocate RandomX light VM using large pages (will "
                            "print only once)"),
            1);
}

TEST_F(RxSlowHash, LightMachinesRunSecureJitExceptOnMinerThreads) {
  const seed32 seed = seed_of("secure mode");
  randomx_spy::reset();
  randomx_spy::refuse_dataset_allocations(true);  // a miner thread asks for a dataset

  glue_hash(seed, "verifier");
  const int verifier_flags =
      randomx_spy::creation_of(randomx_spy::last_vm_of_this_thread()).flags;
  std::thread miner([&] {
    rx_set_miner_thread(3, 1);
    EXPECT_EQ(rx_get_miner_thread(), 3);
    glue_hash(seed, "miner");
    const int miner_flags = randomx_spy::creation_of(randomx_spy::last_vm_of_this_thread()).flags;
    EXPECT_EQ(miner_flags & RANDOMX_FLAG_SECURE, 0);
    rx_slow_hash_free_state();
  });
  miner.join();
  EXPECT_EQ(rx_get_miner_thread(), 0);  // the mark is the miner thread's own

  const bool jit = randomx_get_flags() & RANDOMX_FLAG_JIT;
  EXPECT_EQ((verifier_flags & RANDOMX_FLAG_SECURE) != 0, jit);
  EXPECT_EQ(verifier_flags & RANDOMX_FLAG_FULL_MEM, 0);
}

TEST_F(RxSlowHash, UmaskClearsFlagBitsFromEveryRequest) {
  const int flags = randomx_get_flags();
  const struct {
    const char* text;
    int mask;
  } cases[] = {{"0x4", 4},  {"4", 4},          {"abc", 0},          {"-1", 0},   {"", 0},
               {"010", 8},  {"0x9", 9},        {"2147483647", 0},   {"17", 17}, {"1", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("KAVREL_RANDOMX_UMASK=") + c.text);
    setenv("KAVREL_RANDOMX_UMASK", c.text, 1);
    rx_reset_state_for_tests();
    randomx_spy::reset();
    randomx_spy::refuse_dataset_allocations(true);  // the request is what is checked
    clear_log();

    rx_set_miner_thread(1, 1);
    rx_set_miner_thread(1, 1);

    const randomx_spy::calls calls = randomx_spy::recorded();
    const long disabled = count_of(
        logged(), "I: RandomX dataset is disabled by KAVREL_RANDOMX_UMASK environment variable.");
    if (c.mask & RANDOMX_FLAG_FULL_MEM) {
      EXPECT_TRUE(calls.dataset_allocations.empty());
      EXPECT_EQ(disabled, 1) << "logged once";
    } else {
      const std::vector<int> one_try = {(flags | RANDOMX_FLAG_LARGE_PAGES) & ~c.mask,
                                        flags & ~c.mask};
      std::vector<int> two_tries = one_try;  // the dataset was refused, so asked for again
      two_tries.insert(two_tries.end(), one_try.begin(), one_try.end());
      EXPECT_EQ(calls.dataset_allocations, two_tries);
      EXPECT_EQ(disabled, 0);
      EXPECT_EQ(count_of(logged(), "E: Couldn't allocate RandomX dataset"), 2) << "not fatal";
    }
  }
  rx_reset_state_for_tests();  // the miner mark belongs to this test only
}

TEST_F(RxSlowHash, DatasetFillIsSplitOverAllButTwoThreads) {
  const unsigned long total = randomx_dataset_item_count();
  const struct {
    std::size_t threads;
    unsigned long slices;
  } cases[] = {{3, 1}, {4, 2}, {7, 5}};
  const seed32 seed = seed_of("dataset slices");
  for (const auto& c : cases) {
    SCOPED_TRACE("maximum threads " + std::to_string(c.threads));
    rx_reset_state_for_tests();
    randomx_spy::reset();
    randomx_spy::refuse_large_pages(true);
    randomx_spy::skip_dataset_fills(true);  // only the split is checked here

    // A miner thread before any main seed gets a dataset but nothing to fill it from.
    rx_set_miner_thread(1, c.threads);
    ASSERT_EQ(objects_asked(randomx_spy::recorded().dataset_allocations), 1u);
    EXPECT_TRUE(randomx_spy::recorded().dataset_fills.empty());
    // The first main seed fills it.
    set_main_seed_and_wait(seed, c.threads);

    const std::vector<randomx_spy::dataset_fill> fills = fills_covering_the_dataset();
    EXPECT_EQ(threads_that_filled(fills), c.slices);
    // Each slice on a thread of its own, in chunks the stop is looked for between.
    for (const slice_fill& slice : fills_by_slice(fills, c.slices)) {
      EXPECT_EQ(slice.threads.size(), 1u);
      EXPECT_GT(slice.chunks, 1u);
    }
    EXPECT_LT(fills.front().item_count, total / c.slices);
  }
  rx_reset_state_for_tests();
}

TEST_F(RxSlowHash, DatasetIsBuiltOnlyWhenAskedForAndItsAbsenceIsNotFatal) {
  const seed32 seed = seed_of("no dataset");
  const auto expected = expected_hashes({seed}, {"blob"});
  randomx_spy::reset();
  randomx_spy::refuse_dataset_allocations(true);
  setenv("KAVREL_RANDOMX_FULL_MEM", "", 1);  // set, even empty, asks for the dataset

  set_main_seed_and_wait(seed);
  EXPECT_EQ(randomx_spy::recorded().dataset_allocations.size(), 2u);
  const std::vector<std::string> lines = logged();
  EXPECT_EQ(count_of(lines, "D: Couldn't allocate RandomX dataset using large pages"), 1);
  EXPECT_EQ(count_of(lines, "E: Couldn't allocate RandomX dataset"), 1);
  EXPECT_EQ(glue_hash(seed, "blob"), expected.at({seed, "blob"}));
}

// A seed thread that cannot start (a thread or memory limit) leaves the main seed
// as it was; hashes under the new seed are right all the same (light mode on the
// secondary cache), and the next call for it starts the thread.
TEST_F(RxSlowHash, ASeedThreadThatCannotStartLeavesTheMainSeedAsItWas) {
  const seed32 old_main = seed_of("main seed kept"), refused = seed_of("seed thread refused");
  const auto expected = expected_hashes({old_main, refused}, {"blob"});
  set_main_seed_and_wait(old_main);
  const randomx_cache* main_cache = randomx_spy::recorded().keyed_caches.back();
  const uint64_t started = rx_seed_threads_started_for_tests();
  clear_log();

  rx_fail_thread_starts_for_tests(0, 1);
  rx_set_main_seedhash(refused.data(), 1);
  EXPECT_EQ(rx_seed_threads_started_for_tests(), started);
  EXPECT_EQ(logged(), std::vector<std::string>{"E: Couldn't start RandomX seed thread (Resource temporarily "
                                               "unavailable): the main seed stays as it was"});
  EXPECT_EQ(glue_hash(old_main, "blob"), expected.at({old_main, "blob"}));
  EXPECT_EQ(randomx_spy::creation_of(randomx_spy::last_vm_of_this_thread()).cache, main_cache);
  EXPECT_EQ(glue_hash(refused, "blob"), expected.at({refused, "blob"}));
  EXPECT_NE(randomx_spy::creation_of(randomx_spy::last_vm_of_this_thread()).cache, main_cache);

  set_main_seed_and_wait(refused);
  EXPECT_EQ(rx_seed_threads_started_for_tests(), started + 1);
  EXPECT_EQ(count_of(logged(), "I: RandomX new main seed hash is " + test_support::hex(refused)), 1);
  EXPECT_EQ(glue_hash(refused, "blob"), expected.at({refused, "blob"}));
  EXPECT_EQ(randomx_spy::creation_of(randomx_spy::last_vm_of_this_thread()).cache, main_cache);
}

const char* const CACHE_REFUSED = "Couldn't allocate RandomX cache (256 MiB)";
const char* const LIGHT_VM_REFUSED = "Couldn't allocate RandomX light VM (2 MiB scratchpad)";

// A process without a stop road (no rx_set_failure_stop) cannot go on without
// the hash: it ends at once.
TEST_F(RxSlowHash, FailuresThatMakeHashingImpossibleEndAProcessWithoutAStopRoad) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    void (*refuse)(bool);
    const char* message;  // as a regular expression
  } cases[] = {{randomx_spy::refuse_cache_allocations, "Couldn't allocate RandomX cache \\(256 MiB\\)"},
               {randomx_spy::refuse_vm_creations, "Couldn't allocate RandomX light VM \\(2 MiB scratchpad\\)"}};
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          c.refuse(true);
          glue_hash(seed_of("fatal"), "blob");
        },
        ::testing::ExitedWithCode(1), std::string("^") + c.message + "\n$");
  }
}

std::atomic<int> g_stops_requested{0};
void count_stop_request() { ++g_stops_requested; }

// Memory for a cache or a thread's machine that cannot be had leaves the hash
// undone (false, nothing written) and asks the node to stop, with one line that
// names what and its size however often it fails; no main seed is taken without
// its cache. Once memory is back, hashing goes on.
TEST_F(RxSlowHash, AllocationFailuresLeaveTheHashUndoneAndAskTheNodeToStop) {
  enum class main_seed { none, set_while_refused, set_before };
  const struct {
    const char* name;
    void (*refuse)(bool);
    main_seed seeded;
    const char* line;
  } cases[] = {
      {"the secondary cache", randomx_spy::refuse_cache_allocations, main_seed::none, CACHE_REFUSED},
      {"the main cache", randomx_spy::refuse_cache_allocations, main_seed::set_while_refused, CACHE_REFUSED},
      {"a light machine on the secondary cache", randomx_spy::refuse_vm_creations, main_seed::none,
       LIGHT_VM_REFUSED},
      {"a light machine on the main cache", randomx_spy::refuse_vm_creations, main_seed::set_before,
       LIGHT_VM_REFUSED},
  };
  const seed32 seed = seed_of("memory refused");
  const auto expected = expected_hashes({seed}, {"blob"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_clean();
    rx_set_failure_stop(count_stop_request);
    g_stops_requested = 0;
    if (c.seeded == main_seed::set_before) set_main_seed_and_wait(seed);
    c.refuse(true);
    if (c.seeded == main_seed::set_while_refused) set_main_seed_and_wait(seed);

    // On a thread of its own: it has no machine yet.
    std::thread hasher([&] {
      hash32 untouched;
      untouched.fill('\x5a');
      for (int attempt = 0; attempt < 2; ++attempt) {
        hash32 out = untouched;
        EXPECT_FALSE(rx_slow_hash(seed.data(), "blob", 4, out.data()));
        EXPECT_EQ(out, untouched) << "written to";
      }
      rx_slow_hash_free_state();
    });
    hasher.join();
    EXPECT_GE(g_stops_requested.load(), 2) << "every failure asks for the stop";
    std::vector<std::string> errors;
    for (const std::string& line : logged())
      if (line.rfind("E: ", 0) == 0) errors.push_back(line);
    EXPECT_EQ(errors, std::vector<std::string>{"E: " + std::string(c.line) + "; the node stops"});
    if (c.seeded == main_seed::set_while_refused) {
      EXPECT_EQ(count_of(logged(), "I: RandomX new main seed hash is " + test_support::hex(seed)), 0);
    }

    c.refuse(false);
    EXPECT_EQ(glue_hash(seed, "blob"), expected.at({seed, "blob"}));
    if (c.seeded == main_seed::set_while_refused) {
      set_main_seed_and_wait(seed);
      EXPECT_EQ(count_of(logged(), "I: RandomX new main seed hash is " + test_support::hex(seed)), 1);
      EXPECT_EQ(glue_hash(seed, "blob"), expected.at({seed, "blob"}));
    }
  }
}

// ---- fast mode ----------------------------------------------------------------

// The one test that builds the real 2 GiB dataset: its fill takes about 40 s of
// processor time, spread over every core of the machine.
using RxSlowHashFastMode = RxFixture;

TEST_F(RxSlowHashFastMode, DatasetHashesEqualLightHashes) {
  std::mt19937_64 rng(test_support::test_seed());
  const seed32 seed = random_seed(rng);
  const std::vector<std::string> inputs = {"", std::string(76, '\x01'), "fast mode"};
  const auto expected = expected_hashes({seed}, inputs);
  randomx_spy::reset();
  randomx_spy::hold_dataset_fills(true);
  setenv("KAVREL_RANDOMX_FULL_MEM", "1", 1);

  const std::size_t cores = std::max(2u, std::thread::hardware_concurrency());
  rx_set_main_seedhash(seed.data(), cores + 2);  // all but two of cores + 2 fill threads
  ASSERT_TRUE(randomx_spy::wait_for_held_fill(SEED_THREAD_TIMEOUT_MS));

  // While the dataset is being filled, hashes under the main seed go on in light mode
  // on the main cache instead of waiting.
  EXPECT_EQ(glue_hash(seed, inputs[0]), expected.at({seed, inputs[0]}));
  const auto light = randomx_spy::creation_of(randomx_spy::last_vm_of_this_thread());
  EXPECT_EQ(light.dataset, nullptr);
  EXPECT_EQ(light.cache, randomx_spy::recorded().keyed_caches.at(0));

  randomx_spy::hold_dataset_fills(false);
  ASSERT_TRUE(rx_wait_for_seed_threads_for_tests(SEED_THREAD_TIMEOUT_MS));
  EXPECT_EQ(threads_that_filled(randomx_spy::recorded().dataset_fills), cores);
  EXPECT_EQ(count_of(logged(), "I: RandomX dataset initialized"), 1);

  for (const std::string& input : inputs) {
    EXPECT_EQ(glue_hash(seed, input), expected.at({seed, input}))
        << "input of " << input.size() << " bytes";
    const auto full = randomx_spy::creation_of(randomx_spy::last_vm_of_this_thread());
    EXPECT_NE(full.dataset, nullptr) << "hashed in fast mode";
    EXPECT_EQ(full.cache, nullptr);
    EXPECT_NE(full.flags & RANDOMX_FLAG_FULL_MEM, 0);
  }
}

// A fill thread that cannot start must leave no slice unfilled: fast-mode hashes
// read items all over the dataset and would then differ from the light mode's.
TEST_F(RxSlowHashFastMode, DatasetHashesEqualLightHashesWhenAFillThreadCannotStart) {
  constexpr std::size_t THREADS = 5;  // 3 slices: two fill threads and the seed thread
  std::mt19937_64 rng(test_support::test_seed());
  const std::vector<std::string> inputs = {"", std::string(76, '\x02')};
  setenv("KAVREL_RANDOMX_FULL_MEM", "1", 1);
  for (const uint64_t refused_thread : {0, 1}) {
    SCOPED_TRACE("fill thread " + std::to_string(refused_thread) + " refused");
    const seed32 seed = random_seed(rng);
    const auto expected = expected_hashes({seed}, inputs);
    clear_log();
    // Start 0 is the seed thread, which fills the slices left to it.
    rx_fail_thread_starts_for_tests(1 + refused_thread, 1);
    set_main_seed_and_wait(seed, THREADS);
    EXPECT_EQ(count_of(logged(), fill_threads_refused(2, 3)), 1);
    EXPECT_EQ(count_of(logged(), "I: RandomX dataset initialized"), 1);

    for (const std::string& input : inputs) {
      EXPECT_EQ(glue_hash(seed, input), expected.at({seed, input}))
          << "input of " << input.size() << " bytes";
      EXPECT_NE(randomx_spy::creation_of(randomx_spy::last_vm_of_this_thread()).dataset, nullptr)
          << "hashed in fast mode";
    }
  }
}

// ---- concurrency --------------------------------------------------------------

using RxSlowHashConcurrency = RxFixture;

// Several threads hash under two seeds while the main seed keeps switching between
// them, so every hash may meet a re-key of the main or of the secondary cache; every
// hash must equal the library's.
TEST_F(RxSlowHashConcurrency, HashesStayCorrectWhileTheMainSeedChanges) {
  const uint64_t test_seed = test_support::test_seed();
  std::mt19937_64 rng(test_seed);
  const std::vector<seed32> seeds = {random_seed(rng), random_seed(rng)};
  const std::vector<std::string> inputs = {"a", "block blob"};
  const auto expected = expected_hashes(seeds, inputs);
  set_main_seed_and_wait(seeds[0]);

  constexpr int THREADS = 3;
  constexpr int MAIN_SEED_CHANGES = 4;
  std::atomic<bool> stop{false};
  std::vector<std::thread> hashers;
  for (int t = 0; t < THREADS; ++t) {
    hashers.emplace_back([&, t] {
      std::mt19937_64 local(test_seed + 1 + t);
      int hashes = 0;
      for (; !stop.load() || hashes == 0; ++hashes) {
        const seed32& seed = seeds[local() % 2];
        const std::string& input = inputs[local() % inputs.size()];
        EXPECT_EQ(glue_hash(seed, input), expected.at({seed, input}));
      }
      rx_slow_hash_free_state();
    });
  }
  for (int change = 1; change <= MAIN_SEED_CHANGES; ++change) {
    rx_set_main_seedhash(seeds[change % 2].data(), 1);
    // Hashes meet the re-key in flight, then the settled new seed.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!rx_wait_for_seed_threads_for_tests(SEED_THREAD_TIMEOUT_MS)) {
      ADD_FAILURE() << "seed thread did not end";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stop = true;
  for (std::thread& hasher : hashers) hasher.join();
}

// A steady stream of hashes under the old main seed must not keep the seed thread
// from re-keying the main cache for the new one.
TEST_F(RxSlowHashConcurrency, NewMainSeedIsNotStarvedByHashesUnderTheOldOne) {
  const seed32 old_seed = seed_of("old main seed"), new_seed = seed_of("new main seed");
  const auto expected = expected_hashes({old_seed}, {"blob"});
  set_main_seed_and_wait(old_seed);

  std::atomic<bool> stop{false};
  std::vector<std::thread> hashers;
  for (int t = 0; t < 3; ++t) {
    hashers.emplace_back([&] {
      while (!stop.load()) EXPECT_EQ(glue_hash(old_seed, "blob"), expected.at({old_seed, "blob"}));
      rx_slow_hash_free_state();
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  rx_set_main_seedhash(new_seed.data(), 1);
  EXPECT_TRUE(rx_wait_for_seed_threads_for_tests(SEED_THREAD_TIMEOUT_MS)) << "seed thread starved";
  stop = true;
  for (std::thread& hasher : hashers) hasher.join();
}

// A fill thread that cannot start leaves its slice to the thread that fills the
// rest, which joins the fill threads that did start: each slice is filled once,
// whichever starts fail (one alone, or every one from some start on, as under a
// thread limit).
TEST_F(RxSlowHashConcurrency, FillThreadsThatCannotStartLeaveTheirSlicesToTheFillingThread) {
  constexpr std::size_t THREADS = 6;  // 4 slices: three fill threads and the caller
  constexpr unsigned long SLICES = 4;
  constexpr uint64_t EVERY_LATER_START = UINT64_MAX;
  const struct {
    uint64_t first, count;  // the fill thread starts refused
  } cases[] = {{0, 1}, {1, 1}, {2, 1}, {1, EVERY_LATER_START}, {0, EVERY_LATER_START}};
  const seed32 seed = seed_of("fill threads refused");
  for (const auto& c : cases) {
    SCOPED_TRACE("refused from start " + std::to_string(c.first) + ", " + std::to_string(c.count));
    rx_reset_state_for_tests();
    randomx_spy::reset();
    randomx_spy::refuse_large_pages(true);
    randomx_spy::skip_dataset_fills(true);  // which thread fills what is checked here
    set_main_seed_and_wait(seed, THREADS);  // the dataset is not asked for yet
    clear_log();

    rx_fail_thread_starts_for_tests(c.first, c.count);
    rx_set_miner_thread(1, THREADS);  // makes the dataset and fills it on this thread
    const std::vector<slice_fill> slices = fills_by_slice(fills_covering_the_dataset(), SLICES);
    unsigned long on_this_thread = 0;
    for (unsigned long i = 0; i < SLICES; ++i) {
      const bool refused = i + 1 == SLICES || (i >= c.first && i - c.first < c.count);
      ASSERT_EQ(slices[i].threads.size(), 1u) << "slice " << i;
      EXPECT_EQ(slices[i].threads[0] == std::this_thread::get_id(), refused) << "slice " << i;
      on_this_thread += refused ? 1 : 0;
    }
    const std::vector<std::string> lines = logged();
    EXPECT_EQ(count_of(lines, fill_threads_refused(on_this_thread, SLICES)), 1);
    EXPECT_EQ(count_of(lines, "I: RandomX dataset initialized"), 1);
  }
  rx_reset_state_for_tests();  // the miner mark belongs to this test only
}

const char* const FILL_STOPPED =
    "I: RandomX dataset fill stopped before its end; it is filled again whole before it serves";

// A miner that stops during its dataset fill ends the fill at the next chunk of
// each slice: the dataset, filled in part, serves no hash (hashes under the main
// seed stay the library's, in light mode), and the next fill fills it whole.
TEST_F(RxSlowHashConcurrency, AMinerThatStopsEndsItsFillAndAHalfFilledDatasetServesNothing) {
  constexpr std::size_t THREADS = 5;  // 3 slices
  const seed32 seed = seed_of("miner stops its fill");
  const auto expected = expected_hashes({seed}, {"blob"});
  set_main_seed_and_wait(seed, THREADS);
  randomx_spy::refuse_large_pages(true);
  randomx_spy::hold_dataset_fills(true);

  std::atomic<bool> stopped{false};
  std::thread miner([&] { rx_set_miner_thread_unless(1, THREADS, [&] { return stopped.load(); }); });
  ASSERT_TRUE(randomx_spy::wait_for_held_fill(SEED_THREAD_TIMEOUT_MS));
  // Said as the fill begins, so that a caller can tell a stop that met the fill.
  EXPECT_EQ(count_of(logged(), "I: RandomX dataset fill begins: 3 slices"), 1);
  stopped = true;
  randomx_spy::hold_dataset_fills(false);
  miner.join();
  EXPECT_LT(items_filled(), randomx_dataset_item_count() / 2);
  EXPECT_EQ(count_of(logged(), FILL_STOPPED), 1);
  EXPECT_EQ(count_of(logged(), "I: RandomX dataset initialized"), 0);

  for (int hashes = 0; hashes < 2; ++hashes) {  // the second one with the thread's machine made
    EXPECT_EQ(glue_hash(seed, "blob"), expected.at({seed, "blob"}));
    EXPECT_EQ(randomx_spy::creation_of(randomx_spy::last_vm_of_this_thread()).dataset, nullptr) << "fast mode";
  }
  rx_slow_hash_free_state();

  // Only the whole fill is checked from here: the dataset's items stay unwritten.
  randomx_spy::skip_dataset_fills(true);
  const std::size_t fills_before = randomx_spy::recorded().dataset_fills.size();
  std::thread([&] { rx_set_miner_thread_unless(1, THREADS, [] { return false; }); }).join();
  fills_covering_the_dataset(fills_before);
  EXPECT_EQ(count_of(logged(), "I: RandomX dataset initialized"), 1);
  EXPECT_EQ(count_of(logged(), FILL_STOPPED), 1);
}

// Makes `seed` the main seed with the dataset asked for, and holds the seed
// thread's fill (which writes no items) at its first chunk, with the dataset
// lock held; false when the fill does not begin.
bool seed_thread_holds_its_fill(const seed32& seed) {
  randomx_spy::refuse_large_pages(true);
  randomx_spy::skip_dataset_fills(true);
  randomx_spy::hold_dataset_fills(true);
  setenv("KAVREL_RANDOMX_FULL_MEM", "1", 1);
  rx_set_main_seedhash(seed.data(), 1);
  return randomx_spy::wait_for_held_fill(SEED_THREAD_TIMEOUT_MS);
}

// A miner that waits for the dataset while the seed thread fills it leaves at
// its stop, without waiting for that fill, which goes on to its end.
TEST_F(RxSlowHashConcurrency, AMinerWaitingForTheSeedThreadsFillLeavesAtItsStop) {
  ASSERT_TRUE(seed_thread_holds_its_fill(seed_of("miner waits for a fill")));

  std::atomic<bool> stopped{false};
  auto miner = std::async(std::launch::async,
                          [&] { rx_set_miner_thread_unless(1, 1, [&] { return stopped.load(); }); });
  stopped = true;
  const bool left = miner.wait_for(std::chrono::milliseconds(SEED_THREAD_TIMEOUT_MS)) == std::future_status::ready;
  EXPECT_TRUE(left) << "the miner waited for the seed thread's fill";
  EXPECT_EQ(randomx_spy::recorded().dataset_fills.size(), 1u) << "the seed thread's fill went on while held";
  randomx_spy::hold_dataset_fills(false);
  ASSERT_TRUE(rx_wait_for_seed_threads_for_tests(SEED_THREAD_TIMEOUT_MS));
  miner.wait();
  fills_covering_the_dataset();
  EXPECT_EQ(count_of(logged(), "I: RandomX dataset initialized"), 1);
}

// A miner that waits for another thread's fill looks for its stop between waits
// measured on the steady clock, so it sees its stop soon wherever the wall clock
// stands or jumps meanwhile. The ctest entry RxSlowHashWallClockAhead runs this
// case with the process's wall clock an hour ahead of the system's, as after a
// step back of the clock: a wait measured on it would last that hour.
TEST_F(RxSlowHashConcurrency, AMinerWaitingForAFillSeesItsStopWhereverTheWallClockStands) {
  ASSERT_TRUE(seed_thread_holds_its_fill(seed_of("miner waits, clock jumps")));

  std::atomic<bool> stopped{false};
  std::atomic<int> asked{0};
  auto miner = std::async(std::launch::async, [&] {
    rx_set_miner_thread_unless(1, 1, [&] {
      ++asked;
      return stopped.load();
    });
  });
  // Once it asked and heard "go on", it waits for the lock before it asks again.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SEED_THREAD_TIMEOUT_MS);
  while (asked.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GT(asked.load(), 0);
  stopped = true;
  const bool left = miner.wait_for(std::chrono::milliseconds(SEED_THREAD_TIMEOUT_MS)) == std::future_status::ready;
  randomx_spy::hold_dataset_fills(false);
  ASSERT_TRUE(rx_wait_for_seed_threads_for_tests(SEED_THREAD_TIMEOUT_MS));
  EXPECT_TRUE(left) << "the miner's wait for the lock outlasted its stop";
  miner.wait();
}

// Releasing the state (the node's stop) stops the seed thread's fill at its next
// chunk instead of waiting for the fill of what it is about to free.
TEST_F(RxSlowHashConcurrency, AReleaseStopsTheSeedThreadsFill) {
  constexpr std::size_t THREADS = 5;  // 3 slices
  const seed32 seed = seed_of("released during the fill");
  randomx_spy::refuse_large_pages(true);
  randomx_spy::skip_dataset_fills(true);  // the rest of an unstopped fill would end at once
  randomx_spy::hold_dataset_fills(true);
  setenv("KAVREL_RANDOMX_FULL_MEM", "1", 1);
  rx_set_main_seedhash(seed.data(), THREADS);
  ASSERT_TRUE(randomx_spy::wait_for_held_fill(SEED_THREAD_TIMEOUT_MS));

  std::thread releaser([] { rx_release_state(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SEED_THREAD_TIMEOUT_MS);
  while (!rx_release_under_way_for_tests() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  randomx_spy::hold_dataset_fills(false);
  releaser.join();
  EXPECT_LT(items_filled(), randomx_dataset_item_count() / 2);
  EXPECT_EQ(count_of(logged(), FILL_STOPPED), 1);
  EXPECT_EQ(count_of(logged(), "I: RandomX dataset initialized"), 0);
}

}  // namespace
