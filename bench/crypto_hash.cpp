// fast_hash (Keccak-256, our Keccak-f[1600]) against OpenSSL's SHA3-256, the
// same permutation at the same rate of 136 bytes, on small and large inputs; and
// fast_hash_many on eight 96-byte messages (a range-proof transcript step) against
// fast_hash of each in turn.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "crypto/hash.h"
#include "crypto/keccak.h"
#include "crypto/keccak_test_seam.h"
#include "sample_bytes.h"

namespace {

using bench_support::patterned_bytes;

void BM_fast_hash(benchmark::State& state) {
  const auto data = patterned_bytes(static_cast<std::size_t>(state.range(0)));
  crypto::hash out;
  for (auto _ : state) {
    fast_hash(data.data(), data.size(), out.data);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_openssl_sha3_256(benchmark::State& state) {
  const auto data = patterned_bytes(static_cast<std::size_t>(state.range(0)));
  const EVP_MD* md = EVP_sha3_256();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char out[32];
  unsigned int length = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, out, &length);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// Eight messages of state.range(0) bytes: together, or one fast_hash after another.
template <bool Together>
void BM_eight_messages(benchmark::State& state) {
  const std::size_t length = static_cast<std::size_t>(state.range(0));
  const auto data = patterned_bytes(8 * length);
  std::uint8_t out[8 * 32];
  for (auto _ : state) {
    if (Together)
      fast_hash_many(data.data(), length, 8, out);
    else
      for (std::size_t m = 0; m < 8; ++m) fast_hash(data.data() + m * length, length, out + 32 * m);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 8 * state.range(0));
}

// The permutation this processor selected, and the portable one behind it.
template <void (*Permute)(std::uint64_t*, int)>
void BM_permutation(benchmark::State& state) {
  std::uint64_t lanes[25] = {1};
  for (auto _ : state) {
    Permute(lanes, 24);
    benchmark::DoNotOptimize(lanes);
  }
}

}  // namespace

BENCHMARK(BM_fast_hash)->Arg(32)->Arg(200)->Arg(64 * 1024);
BENCHMARK(BM_openssl_sha3_256)->Arg(32)->Arg(200)->Arg(64 * 1024);
BENCHMARK_TEMPLATE(BM_eight_messages, true)->Arg(96);
BENCHMARK_TEMPLATE(BM_eight_messages, false)->Arg(96);
BENCHMARK_TEMPLATE(BM_permutation, keccak_f1600);
BENCHMARK_TEMPLATE(BM_permutation, keccak_test_seam::keccak_f1600_portable);
