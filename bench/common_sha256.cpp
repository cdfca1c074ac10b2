// SHA-256 of buffers and files beside OpenSSL's one-shot digest and libsodium's
// SHA-256 on the same bytes: the wrappers should cost nothing measurable.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/sha256sum.h"
#include "support/temp_dir.h"

namespace {

std::vector<unsigned char> input(std::size_t size) {
  std::vector<unsigned char> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(i * 131 + 7);
  return data;
}

void BM_sha256sum_buffer(benchmark::State& state) {
  const auto data = input(static_cast<std::size_t>(state.range(0)));
  crypto::hash h;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tools::sha256sum_buffer(data.data(), data.size(), h));
    benchmark::DoNotOptimize(h);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_openssl_EVP_Digest(benchmark::State& state) {
  const auto data = input(static_cast<std::size_t>(state.range(0)));
  unsigned char out[32];
  for (auto _ : state) {
    benchmark::DoNotOptimize(EVP_Digest(data.data(), data.size(), out, nullptr, EVP_sha256(), nullptr));
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_libsodium_sha256(benchmark::State& state) {
  const auto data = input(static_cast<std::size_t>(state.range(0)));
  unsigned char out[crypto_hash_sha256_BYTES];
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto_hash_sha256(out, data.data(), data.size()));
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The file digest reads 4096-byte chunks; the anchor digests the same bytes
// already in memory, so the difference is the reading.
void BM_sha256sum_file(benchmark::State& state) {
  const auto data = input(static_cast<std::size_t>(state.range(0)));
  // A folder of its own under TMPDIR, removed with the file at the end.
  const test_support::temp_dir dir;
  const std::string path = dir / "input";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out.flush()) {
      state.SkipWithError("cannot write the input file");
      return;
    }
  }
  crypto::hash h;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tools::sha256sum_file(path, h));
    benchmark::DoNotOptimize(h);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_sha256sum_buffer)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_openssl_EVP_Digest)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_libsodium_sha256)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_sha256sum_file)->Arg(1 << 20);
