// The proof-of-work test against a plain full product of the hash by the
// difficulty (a 128 x 256-bit schoolbook multiply written with unsigned
// __int128) and against Boost.Multiprecision's 512-bit integers, on a ring of
// random hashes. Random hashes at a real difficulty almost all fail, which is
// the miner's case; the check of a passing hash is measured separately.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <boost/multiprecision/cpp_int.hpp>

#include "nodara_basic/difficulty.h"

namespace {

using u128 = unsigned __int128;
using nodara::difficulty_type;

constexpr std::size_t RING = 1024;

std::vector<crypto::hash> random_hashes(unsigned top_bits) {
  std::mt19937_64 rng(42);
  std::vector<crypto::hash> hashes(RING);
  for (auto& h : hashes) {
    for (auto& byte : h.data) byte = static_cast<unsigned char>(rng());
    // Keep only the low `top_bits` bits of word 3 so that some hashes pass.
    std::uint64_t top = rng() & (top_bits >= 64 ? ~0ull : ((1ull << top_bits) - 1));
    for (int b = 0; b < 8; ++b) h.data[24 + b] = static_cast<unsigned char>(top >> (8 * b));
  }
  return hashes;
}

std::uint64_t word(const crypto::hash& h, int i) {
  std::uint64_t w;
  std::memcpy(&w, h.data + 8 * i, 8);
  return w;
}

// The whole 384-bit product, then a test of its two top words; the
// difficulty comes as two native words, split once outside the loop.
struct words128 {
  std::uint64_t d[2];
};
words128 split(difficulty_type difficulty) {
  return {{static_cast<std::uint64_t>(difficulty), static_cast<std::uint64_t>(difficulty >> 64)}};
}
bool plain_product_fits(const crypto::hash& h, const words128& difficulty) {
  std::uint64_t p[6] = {};
  for (int i = 0; i < 4; ++i) {
    u128 carry = 0;
    for (int j = 0; j < 2; ++j) {
      const u128 t = static_cast<u128>(word(h, i)) * difficulty.d[j] + p[i + j] + carry;
      p[i + j] = static_cast<std::uint64_t>(t);
      carry = t >> 64;
    }
    p[i + 2] = static_cast<std::uint64_t>(carry);
  }
  return (p[4] | p[5]) == 0;
}

bool boost_product_fits(const crypto::hash& h, const boost::multiprecision::uint512_t& difficulty) {
  using boost::multiprecision::uint512_t;
  uint512_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 64) | word(h, i);
  return ((value * difficulty) >> 256) == 0;
}

bool ours(const crypto::hash& h, const difficulty_type& d) { return nodara::check_hash(h, d); }

template <typename D>
void run(benchmark::State& state, bool (*check)(const crypto::hash&, const D&), const D& difficulty,
         unsigned top_bits) {
  const auto hashes = random_hashes(top_bits);
  std::size_t i = 0, passed = 0;
  for (auto _ : state) {
    const bool ok = check(hashes[i++ % RING], difficulty);
    passed += ok;
    benchmark::DoNotOptimize(ok);
  }
  state.counters["passed"] = static_cast<double>(passed) / static_cast<double>(state.iterations());
}

// A difficulty of today's order (below 2^64) on random hashes: nearly all fail.
const difficulty_type DIFFICULTY_64 = difficulty_type(300000000000ull);
// Hashes whose top word is small enough that most pass.
constexpr unsigned NEAR_PASS_BITS = 26;
const difficulty_type DIFFICULTY_128 = (difficulty_type(1) << 64) + 12345;

void BM_check_hash_64_random(benchmark::State& s) { run(s, ours, DIFFICULTY_64, 64); }
void BM_plain_product_64_random(benchmark::State& s) { run(s, plain_product_fits, split(DIFFICULTY_64), 64); }
void BM_boost_uint512_64_random(benchmark::State& s) {
  run(s, boost_product_fits, boost::multiprecision::uint512_t(DIFFICULTY_64), 64);
}
void BM_check_hash_64_near_pass(benchmark::State& s) { run(s, ours, DIFFICULTY_64, NEAR_PASS_BITS); }
void BM_plain_product_64_near_pass(benchmark::State& s) {
  run(s, plain_product_fits, split(DIFFICULTY_64), NEAR_PASS_BITS);
}
void BM_check_hash_128(benchmark::State& s) { run(s, ours, DIFFICULTY_128, 0); }
void BM_plain_product_128(benchmark::State& s) { run(s, plain_product_fits, split(DIFFICULTY_128), 0); }
void BM_boost_uint512_128(benchmark::State& s) {
  run(s, boost_product_fits, boost::multiprecision::uint512_t(DIFFICULTY_128), 0);
}

// One full window of the difficulty rule, as the chain runs it per block.
void BM_next_difficulty_window(benchmark::State& state) {
  std::mt19937_64 rng(7);
  std::vector<std::uint64_t> timestamps;
  std::vector<difficulty_type> cumulative;
  difficulty_type total = 0;
  for (int i = 0; i < 735; ++i) {
    timestamps.push_back(1600000000 + 120 * i + rng() % 200);
    total += 300000000000ull + rng() % 1000000;
    cumulative.push_back(total);
  }
  for (auto _ : state) benchmark::DoNotOptimize(nodara::next_difficulty(timestamps, cumulative, 120));
}

BENCHMARK(BM_check_hash_64_random);
BENCHMARK(BM_plain_product_64_random);
BENCHMARK(BM_boost_uint512_64_random);
BENCHMARK(BM_check_hash_64_near_pass);
BENCHMARK(BM_plain_product_64_near_pass);
BENCHMARK(BM_check_hash_128);
BENCHMARK(BM_plain_product_128);
BENCHMARK(BM_boost_uint512_128);
BENCHMARK(BM_next_difficulty_window);

}  // namespace
