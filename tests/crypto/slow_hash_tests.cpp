// The slow hash against reference hashes of an independent Python model
// (tests/data/slow_hash_vectors.txt, written by tests/models/slow_hash_model.py),
// on both AES paths and with the program interpreted or translated; the
// environment switches; the fatal input rules and their check; the per-thread
// memory; and the square root step against exact integer arithmetic.
#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/keccak.h"
#include "crypto/slow_hash.h"
#include "crypto/slow_hash_internal.h"
#include "crypto/variant4_jit.h"
#include "hex.h"
#include "test_support.h"
#include "support/test_paths.h"

namespace {

struct Vector {
  int variant;
  std::uint64_t height;
  std::vector<std::uint8_t> input;
  std::string hash;
};

std::vector<Vector> load_vectors() {
  std::ifstream in(test_support::test_data_dir() + "/slow_hash_vectors.txt");
  std::vector<Vector> vectors;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string number, input;
    Vector v;
    fields >> number >> v.variant >> v.height >> input >> v.hash;
    v.input = test_support::from_hex(input);
    vectors.push_back(v);
  }
  return vectors;
}

std::string hash_hex(const std::vector<std::uint8_t>& input, int variant, std::uint64_t height) {
  char out[SLOW_HASH_SIZE];
  slow_hash(input.data(), input.size(), out, variant, 0, height);
  return lattis::hex::encode_string(out, sizeof(out));
}

// Sets (or, with null, removes) an environment variable for one scope and
// makes the slow hash decide again, on entry and on exit.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old, m_had_old = true;
    set(value);
  }
  ~ScopedEnvironment() { set(m_had_old ? m_old.c_str() : nullptr); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  void set(const char* value) {
    if (value)
      ::setenv(m_name.c_str(), value, 1);
    else
      ::unsetenv(m_name.c_str());
    slow_hash_reset_decisions_for_tests();
  }
  std::string m_name;
  std::string m_old;
  bool m_had_old = false;
};

TEST(SlowHash, ReferenceFileCoversEveryVariant) {
  const std::vector<Vector> vectors = load_vectors();
  int per_variant[5] = {};
  for (const Vector& v : vectors) ++per_variant[v.variant];
  EXPECT_GE(per_variant[0], 3);
  EXPECT_GE(per_variant[1], 3);
  EXPECT_GE(per_variant[2], 3);
  EXPECT_GE(per_variant[4], 6);
}

// Each AES path alone must reproduce the model; variants 3 and 5 must equal
// 2 and 4. The hardware part is skipped on processors without AES rounds.
void check_vectors_on_path(bool software) {
  ScopedEnvironment aes("KAVREL_USE_SOFTWARE_AES", software ? "1" : nullptr);
  if (!software && !slow_hash_cpu_has_aes()) GTEST_SKIP() << "the processor has no AES instructions";
  ASSERT_EQ(slow_hash_uses_hardware_aes_for_tests(), !software);
  for (const Vector& v : load_vectors()) {
    SCOPED_TRACE("variant " + std::to_string(v.variant) + " height " + std::to_string(v.height) + " length " +
                 std::to_string(v.input.size()));
    EXPECT_EQ(hash_hex(v.input, v.variant, v.height), v.hash);
    if (v.variant == 2 || v.variant == 4) {
      EXPECT_EQ(hash_hex(v.input, v.variant + 1, v.height), v.hash) << "variant " << v.variant + 1;
    }
  }
}

TEST(SlowHash, HardwareAesPathMatchesTheModel) { check_vectors_on_path(false); }
TEST(SlowHash, TableDrivenPathMatchesTheModel) { check_vectors_on_path(true); }

// Both AES paths on random inputs of every variant, compared with each
// other rather than with the reference file: identical hashes, and variants
// 3 and 5 identical to 2 and 4.
TEST(SlowHash, BothAesPathsGiveTheSameHashForEveryVariant) {
  if (!slow_hash_cpu_has_aes()) GTEST_SKIP() << "the processor has no AES instructions";
  std::mt19937_64 rng(test_support::test_seed());
  for (int trial = 0; trial < 2; ++trial) {
    std::vector<std::uint8_t> input(43 + rng() % 120);
    for (auto& b : input) b = static_cast<std::uint8_t>(rng());
    const std::uint64_t height = rng() % 4000000;
    std::string hashes[2][6];
    for (int software = 0; software < 2; ++software) {
      ScopedEnvironment aes("KAVREL_USE_SOFTWARE_AES", software ? "1" : nullptr);
      ASSERT_EQ(slow_hash_uses_hardware_aes_for_tests(), software == 0);
      for (int variant = 0; variant <= 5; ++variant) hashes[software][variant] = hash_hex(input, variant, height);
    }
    for (int variant = 0; variant <= 5; ++variant) {
      SCOPED_TRACE("variant " + std::to_string(variant) + " height " + std::to_string(height) + " length " +
                   std::to_string(input.size()));
      EXPECT_EQ(hashes[1][variant], hashes[0][variant]);
    }
    EXPECT_EQ(hashes[0][3], hashes[0][2]);
    EXPECT_EQ(hashes[0][5], hashes[0][4]);
    EXPECT_NE(hashes[0][1], hashes[0][0]);
    EXPECT_NE(hashes[0][2], hashes[0][1]);
    EXPECT_NE(hashes[0][4], hashes[0][2]);
  }
}

TEST(SlowHash, InterpretedAndTranslatedProgramsGiveTheSameHash) {
  for (const Vector& v : load_vectors()) {
    if (v.variant != 4) continue;
    SCOPED_TRACE("height " + std::to_string(v.height) + " length " + std::to_string(v.input.size()));
    {
      ScopedEnvironment jit("KAVREL_USE_CNV4_JIT", "0");
      ASSERT_FALSE(slow_hash_code_generation_enabled_for_tests());
      EXPECT_EQ(hash_hex(v.input, 4, v.height), v.hash);
    }
    {
      ScopedEnvironment jit("KAVREL_USE_CNV4_JIT", nullptr);
      ASSERT_TRUE(slow_hash_code_generation_enabled_for_tests());
      EXPECT_EQ(hash_hex(v.input, 4, v.height), v.hash);
      // The thread's code page ran the program and is no longer writable.
      EXPECT_EQ(test_support::mapping_permissions(slow_hash_thread_state_for_tests_get().code_page), "r-xp");
    }
  }
}

TEST(SlowHash, EnvironmentSwitchesAreExactAndCaseSensitive) {
  struct Case {
    const char* value;  // null: unset
    bool software_forced;
    bool code_generation;
  };
  const Case cases[] = {
      {nullptr, false, true}, {"0", false, false}, {"no", false, false}, {"1", true, true},
      {"", true, true},       {"NO", true, true},  {"No", true, true},   {"yes", true, true},
      {"0 ", true, true},     {"00", true, true},
  };
  const bool has_aes = slow_hash_cpu_has_aes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? std::string("\"") + c.value + "\"" : std::string("unset"));
    {
      ScopedEnvironment aes("KAVREL_USE_SOFTWARE_AES", c.value);
      EXPECT_EQ(slow_hash_uses_hardware_aes_for_tests(), has_aes && !c.software_forced);
    }
    {
      ScopedEnvironment jit("KAVREL_USE_CNV4_JIT", c.value);
      EXPECT_EQ(slow_hash_code_generation_enabled_for_tests(), c.code_generation);
    }
  }
}

TEST(SlowHash, DecisionsAreTakenOnceAndKept) {
  ScopedEnvironment aes("KAVREL_USE_SOFTWARE_AES", "1");
  ScopedEnvironment jit("KAVREL_USE_CNV4_JIT", "0");
  ASSERT_FALSE(slow_hash_uses_hardware_aes_for_tests());
  ASSERT_FALSE(slow_hash_code_generation_enabled_for_tests());
  ::unsetenv("KAVREL_USE_SOFTWARE_AES");
  ::unsetenv("KAVREL_USE_CNV4_JIT");
  EXPECT_FALSE(slow_hash_uses_hardware_aes_for_tests());
  EXPECT_FALSE(slow_hash_code_generation_enabled_for_tests());
}

// The input rules as a table: what slow_hash_input_valid says, and that
// slow_hash ends the process with the rule's message exactly where it says
// false and hashes normally where it says true. Variant 1 needs 43 bytes; a
// prehashed input is exactly one 200-byte Keccak state; nothing else is refused.
TEST(SlowHash, InputRulesEndTheProcessExactlyWhereTheCheckRefuses) {
  const char* const variant1 = "^Cryptonight variant 1 needs at least 43 bytes of data$";
  const char* const prehashed = "^Cryptonight prehashed input must be exactly 200 bytes\n$";
  struct Case {
    std::size_t length;
    int variant;
    int prehashed;
    const char* refusal;  // null: accepted
  };
  const Case cases[] = {
      {0, 1, 0, variant1},      {1, 1, 0, variant1},        {42, 1, 0, variant1},     {43, 1, 0, nullptr},
      {4096, 1, 0, nullptr},    {0, 1, 1, prehashed},       {42, 1, 1, prehashed},    {200, 1, 1, nullptr},
      {0, 0, 1, prehashed},     {199, 0, 1, prehashed},     {200, 0, 1, nullptr},     {201, 0, 1, prehashed},
      {4096, 4, 1, prehashed},  {200, 4, 1, nullptr},       {200, 2, -1, nullptr},    {199, 2, -1, prehashed},
      {0, 0, 0, nullptr},       {42, 2, 0, nullptr},        {42, 3, 0, nullptr},      {0, 4, 0, nullptr},
      {1, 5, 0, nullptr},       {0, -1, 0, nullptr},        {0, 6, 0, nullptr},       {199, 0, 0, nullptr},
      {201, 0, 0, nullptr},
  };
  std::vector<std::uint8_t> input(4096);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i * 13 + 5);
  for (const Case& c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.length) + " variant " + std::to_string(c.variant) + " prehashed " +
                 std::to_string(c.prehashed));
    EXPECT_EQ(slow_hash_input_valid(c.length, c.variant, c.prehashed), c.refusal == nullptr);
    char out[SLOW_HASH_SIZE];
    if (c.refusal) {
      EXPECT_EXIT(slow_hash(input.data(), c.length, out, c.variant, c.prehashed, 0), testing::ExitedWithCode(1),
                  c.refusal);
    } else {
      std::memset(out, 0, sizeof(out));
      slow_hash(input.data(), c.length, out, c.variant, c.prehashed, 0);
      EXPECT_NE(lattis::hex::encode_string(out, sizeof(out)), std::string(64, '0'));
    }
  }
}

int refuse_protection(void*, std::size_t, int) { return -1; }

TEST(SlowHash, FailedCodeGenerationEndsTheProcess) {
  ScopedEnvironment jit("KAVREL_USE_CNV4_JIT", nullptr);
  const std::vector<std::uint8_t> input(76, 0x33);
  char out[SLOW_HASH_SIZE];
  EXPECT_EXIT(
      {
        v4_jit_test_seam::set_protect_function(refuse_protection);
        slow_hash(input.data(), input.size(), out, 4, 0, 1806260);
      },
      testing::ExitedWithCode(1), "^Error generating CryptonightR code\n$");
  // Variants below 4 generate no code, so the refusal cannot reach them.
  v4_jit_test_seam::set_protect_function(refuse_protection);
  EXPECT_EQ(hash_hex(input, 2, 0).size(), 64u);
  v4_jit_test_seam::set_protect_function(nullptr);
}

TEST(SlowHash, OutputMayBeTheInputBuffer) {
  for (int variant = 0; variant <= 5; ++variant) {
    SCOPED_TRACE(variant);
    char buffer[64];
    for (int i = 0; i < 64; ++i) buffer[i] = static_cast<char>(i * 37 + variant);
    const std::vector<std::uint8_t> copy(buffer, buffer + 64);
    slow_hash(buffer, 64, buffer, variant, 0, 1806260);
    EXPECT_EQ(lattis::hex::encode_string(buffer, SLOW_HASH_SIZE), hash_hex(copy, variant, 1806260));
  }
}

TEST(SlowHash, HeightMattersFromVariant4OnOnly) {
  const std::vector<std::uint8_t> input(76, 0x11);
  EXPECT_EQ(hash_hex(input, 2, 0), hash_hex(input, 2, 1806260));
  EXPECT_EQ(hash_hex(input, 0, 0), hash_hex(input, 0, 99));
  EXPECT_NE(hash_hex(input, 4, 0), hash_hex(input, 4, 1));
  // Values outside 0..5 behave like the nearest rule: below 2 but 1 is 0.
  EXPECT_EQ(hash_hex(input, -1, 0), hash_hex(input, 0, 0));
}

TEST(SlowHash, PrehashedTakesTheKeccakStateAsItIs) {
  const std::vector<std::uint8_t> input(50, 0x42);
  std::uint8_t state[200];
  keccak1600(input.data(), input.size(), state);
  for (int variant : {0, 2, 4}) {
    SCOPED_TRACE(variant);
    char out[SLOW_HASH_SIZE];
    slow_hash(state, sizeof(state), out, variant, 1, 7);
    EXPECT_EQ(lattis::hex::encode_string(out, sizeof(out)), hash_hex(input, variant, 7));
  }
}

void* refuse_mapping(void*, std::size_t, int, int, int, long) { return MAP_FAILED; }

long thread_minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

// Releasing a scratchpad no hash has used must not touch its 512 pages: the
// block-preparation workers make and release one per batch, mostly unused.
TEST(SlowHash, ReleasingAnUnusedScratchpadTouchesNoneOfItsPages) {
  slow_hash_free_state();
  const long before = thread_minor_faults();
  slow_hash_allocate_state();
  slow_hash_free_state();
  EXPECT_LT(thread_minor_faults() - before, 64);
}

TEST(SlowHash, ThreadMemoryIsReusedReleasedAndReallocated) {
  const std::vector<Vector> vectors = load_vectors();
  const Vector* v4 = nullptr;
  for (const Vector& v : vectors)
    if (v.variant == 4) v4 = &v;
  ASSERT_NE(v4, nullptr);

  slow_hash_free_state();
  EXPECT_EQ(slow_hash_thread_state_for_tests_get().scratchpad, nullptr);
  slow_hash_allocate_state();
  const slow_hash_thread_state_for_tests first = slow_hash_thread_state_for_tests_get();
  ASSERT_NE(first.scratchpad, nullptr);
  EXPECT_TRUE(first.scratchpad_mapped);
  EXPECT_TRUE(first.code_memory_mapped);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first.code_page) % 4096, 0u);
  slow_hash_allocate_scratchpad();  // a second allocation keeps what is there
  EXPECT_EQ(slow_hash_thread_state_for_tests_get().scratchpad, first.scratchpad);
  EXPECT_EQ(hash_hex(v4->input, 4, v4->height), v4->hash);
  EXPECT_EQ(slow_hash_thread_state_for_tests_get().scratchpad, first.scratchpad);

  slow_hash_free_state();
  EXPECT_EQ(slow_hash_thread_state_for_tests_get().scratchpad, nullptr);
  EXPECT_EQ(slow_hash_thread_state_for_tests_get().code_page, nullptr);
  slow_hash_free_scratchpad();  // nothing left to free
  EXPECT_EQ(hash_hex(v4->input, 4, v4->height), v4->hash);
  EXPECT_NE(slow_hash_thread_state_for_tests_get().scratchpad, nullptr);
  slow_hash_free_state();

  // Without mappings both come from the heap, and the code page still works;
  // after release the heap block that held generated code is usable again.
  slow_hash_set_map_function_for_tests(refuse_mapping);
  EXPECT_EQ(hash_hex(v4->input, 4, v4->height), v4->hash);
  const slow_hash_thread_state_for_tests heap = slow_hash_thread_state_for_tests_get();
  EXPECT_FALSE(heap.scratchpad_mapped);
  EXPECT_FALSE(heap.code_memory_mapped);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(heap.code_page) % 4096, 0u);
  slow_hash_free_state();
  slow_hash_set_map_function_for_tests(nullptr);
  for (int i = 0; i < 64; ++i) {
    std::vector<std::uint8_t> block(8191 - i, 0xA5);
    EXPECT_EQ(block[block.size() - 1], 0xA5);
  }
}

TEST(SlowHash, ThreadsHashSideBySide) {
  const std::vector<Vector> vectors = load_vectors();
  std::vector<std::string> results(vectors.size());
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = t; i < vectors.size(); i += 4)
        results[i] = hash_hex(vectors[i].input, vectors[i].variant, vectors[i].height);
      slow_hash_free_state();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < vectors.size(); ++i) EXPECT_EQ(results[i], vectors[i].hash) << i;
}

// floor(2 * sqrt(2^64 + x)) - 2^33 is the r with (r + 2^33)^2 <= 4 (2^64 + x) < (r + 2^33 + 1)^2.
void expect_exact_root(std::uint64_t x) {
  using u128 = unsigned __int128;
  const u128 target = (u128(1) << 66) + (u128(x) << 2);
  const u128 root = u128(slow_hash_variant2_sqrt(x)) + (u128(1) << 33);
  EXPECT_LE(root * root, target) << x;
  EXPECT_GT((root + 1) * (root + 1), target) << x;
}

TEST(SlowHash, SquareRootStepIsExact) {
  for (std::uint64_t x : {std::uint64_t(0), std::uint64_t(1), std::uint64_t(0xFFFFFFFFFFFFFFFFull),
                          std::uint64_t(0x8000000000000000ull), std::uint64_t(0xFFFFFFFFull)})
    expect_exact_root(x);
  const std::uint64_t seed = test_support::test_seed();
  std::mt19937_64 rng(seed);
  // Around every place the root steps up: 4 (2^64 + x) = m^2 for even m in
  // [2^33, 2^33 * sqrt(2)).
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t m = (std::uint64_t(1) << 33) + 2 * (rng() % 0x6A09E667ull);
    using u128 = unsigned __int128;
    const u128 square_quarter = (u128(m) * m) >> 2;
    const std::uint64_t boundary = static_cast<std::uint64_t>(square_quarter - (u128(1) << 64));
    for (std::uint64_t d : {std::uint64_t(0), std::uint64_t(1), std::uint64_t(-1), std::uint64_t(2)})
      expect_exact_root(boundary + d);
    expect_exact_root(rng());
  }
}

}  // namespace
