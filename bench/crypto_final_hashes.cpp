// The slow hash's four final hashes on its 200-byte state and on 64 KiB,
// with OpenSSL's SHA-256 and BLAKE2s-256 as anchors; and its software AES
// (one round, ten rounds) against the processor's AES round instruction and
// against OpenSSL's AES-256-ECB on one block per call.
#include <benchmark/benchmark.h>

#include <cpuid.h>
#include <openssl/evp.h>
#include <wmmintrin.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/aes_soft.h"
#include "crypto/final_hashes.h"
#include "sample_bytes.h"

namespace {

using bench_support::patterned_bytes;

// The hash is passed in as a function pointer, so all four candidates share this loop and the same
// indirect call cost. The input is built once, outside the timed loop, and its length is the
// benchmark argument.
void BM_final_hash(benchmark::State& state, final_hash_fn hash) {
  const auto data = patterned_bytes(static_cast<std::size_t>(state.range(0)));
  std::uint8_t out[32];
  for (auto _ : state) {
    hash(data.data(), data.size(), out);
    benchmark::DoNotOptimize(out);
  }
  // Turns the run into a byte rate: 1,000 iterations on 200 bytes count as 200,000 bytes, which
  // makes the two input lengths comparable.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// The label is only text; the index picks the function. If the order of final_hashes changes,
// these four lines must change with it or results appear under the wrong name.
BENCHMARK_CAPTURE(BM_final_hash, blake256, final_hashes[0])->Arg(200)->Arg(65536);
BENCHMARK_CAPTURE(BM_final_hash, groestl256, final_hashes[1])->Arg(200)->Arg(65536);
BENCHMARK_CAPTURE(BM_final_hash, jh256, final_hashes[2])->Arg(200)->Arg(65536);
BENCHMARK_CAPTURE(BM_final_hash, skein512_256, final_hashes[3])->Arg(200)->Arg(65536);

void BM_openssl_digest(benchmark::State& state, const EVP_MD* (*md)()) {
  const auto data = patterned_bytes(static_cast<std::size_t>(state.range(0)));
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    // The one-shot call sets up and tears down a digest context each time, so that cost is part of
    // the result and weighs more at 200 bytes than at 65536.
    EVP_Digest(data.data(), data.size(), out, &length, md(), nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK_CAPTURE(BM_openssl_digest, sha256, EVP_sha256)->Arg(200)->Arg(65536);
BENCHMARK_CAPTURE(BM_openssl_digest, blake2s256, EVP_blake2s256)->Arg(200)->Arg(65536);

bool processor_has_aes() {
  unsigned eax, ebx, ecx, edx;
  // __get_cpuid returns 0 when leaf 1 is unavailable and leaves the registers unset, so its result
  // has to be tested before ecx is read.
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_AES);
}

std::vector<std::uint8_t> round_keys() {
  aes_ctx* ctx = aes_ctx_alloc();
  const auto key = patterned_bytes(32);
  aes_key_import_raw(ctx, key.data(), key.size());
  // 240 bytes are the 15 round keys of 16 bytes that AES-256 expands to. They are copied out
  // before the context is freed, so the returned vector stands on its own.
  std::vector<std::uint8_t> expanded(aes_ctx_expanded_key(ctx), aes_ctx_expanded_key(ctx) + 240);
  aes_ctx_free(&ctx);
  return expanded;
}

// Each benchmark feeds every output into the next call, as the slow hash does.
void BM_aes_round_software(benchmark::State& state) {
  const auto keys = round_keys();
  std::uint8_t block[16] = {1, 2, 3};
  for (auto _ : state) aes_round_ttable(block, block, keys.data());
  benchmark::DoNotOptimize(block);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_aes_round_software);

void BM_aes_ten_rounds_software(benchmark::State& state) {
  const auto keys = round_keys();
  std::uint8_t block[16] = {1, 2, 3};
  for (auto _ : state) aes_ten_rounds_ttable(block, block, keys.data());
  benchmark::DoNotOptimize(block);
  // One item here is ten rounds, so multiply the item rate by ten before comparing it with the
  // single-round benchmark.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_aes_ten_rounds_software);

// The target attribute lets the AES intrinsic compile without enabling it for the whole build, so
// the processor must be checked at run time before the loop is reached.
__attribute__((target("aes,sse2"))) void BM_aes_round_instruction(benchmark::State& state) {
  if (!processor_has_aes()) {
    state.SkipWithError("no AES instructions");
    return;
  }
  const auto keys = round_keys();
  const __m128i key = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys.data()));
  // In little-endian order this is the bytes 1, 2, 3 followed by zeros, the same starting block as
  // in the software benchmarks.
  __m128i block = _mm_set_epi32(0, 0, 0, 0x030201);
  for (auto _ : state) {
    block = _mm_aesenc_si128(block, key);
    benchmark::DoNotOptimize(block);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_aes_round_instruction);

__attribute__((target("aes,sse2"))) void BM_aes_ten_rounds_instruction(benchmark::State& state) {
  if (!processor_has_aes()) {
    state.SkipWithError("no AES instructions");
    return;
  }
  const auto keys = round_keys();
  __m128i k[10];
  // Round key r starts at byte 16 * r, so the last load covers bytes 144 to 159 of the 240.
  // Loading up front keeps it out of the timing.
  for (int r = 0; r < 10; ++r) k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&keys[16 * r]));
  __m128i block = _mm_set_epi32(0, 0, 0, 0x030201);
  for (auto _ : state) {
    for (int r = 0; r < 10; ++r) block = _mm_aesenc_si128(block, k[r]);
    benchmark::DoNotOptimize(block);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_aes_ten_rounds_instruction);

// Full AES-256 (14 rounds) through OpenSSL, one block per call.
void BM_openssl_aes256_ecb_block(benchmark::State& state) {
  const auto key = patterned_bytes(32);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::uint8_t block[16] = {1, 2, 3}, out[32];
  int length = 0;
  for (auto _ : state) {
    // Key expansion happened before the loop, so only the block encryption is timed. A whole
    // 16-byte block comes out of each update at once, so no final call is needed.
    EVP_EncryptUpdate(ctx, out, &length, block, 16);
    std::memcpy(block, out, 16);
  }
  benchmark::DoNotOptimize(block);
  EVP_CIPHER_CTX_free(ctx);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_openssl_aes256_ecb_block);

}  // namespace
