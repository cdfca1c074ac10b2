// Hex encoding and decoding, and byte_stream appends, against memcpy of the
// same bytes (the floor for any byte-moving code).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "byte_slice.h"
#include "byte_stream.h"
#include "hex.h"
#include "sample_bytes.h"

namespace {

using bench_support::patterned_bytes;

void BM_hex_encode_to_buffer(benchmark::State& state) {
  const auto data = patterned_bytes(static_cast<std::size_t>(state.range(0)));
  std::string out(2 * data.size(), '\0');
  for (auto _ : state) {
    lattis::hex::encode_to_buffer(&out[0], {data.data(), data.size()});
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_hex_encode_string(benchmark::State& state) {
  const auto data = patterned_bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string out = lattis::hex::encode_string(data.data(), data.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_hex_decode_to_buffer(benchmark::State& state) {
  const auto data = patterned_bytes(static_cast<std::size_t>(state.range(0)));
  const std::string text = lattis::hex::encode_string(data.data(), data.size());
  std::vector<std::uint8_t> out(data.size());
  for (auto _ : state) {
    const bool ok = lattis::hex::decode_to_buffer(out.data(), out.size(), text.data(), text.size());
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// A message built from 64-byte writes and turned into a slice, as the
// message writers do.
void BM_byte_stream_write_to_slice(benchmark::State& state) {
  const auto data = patterned_bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    lattis::byte_stream stream;
    for (std::size_t offset = 0; offset < data.size(); offset += 64)
      stream.write(data.data() + offset, std::min<std::size_t>(64, data.size() - offset));
    lattis::byte_slice slice(std::move(stream));
    benchmark::DoNotOptimize(slice.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The same 64-byte pieces copied into a vector grown the usual way.
void BM_memcpy_into_growing_vector(benchmark::State& state) {
  const auto data = patterned_bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<std::uint8_t> out;
    for (std::size_t offset = 0; offset < data.size(); offset += 64) {
      const std::size_t n = std::min<std::size_t>(64, data.size() - offset);
      const std::size_t at = out.size();
      out.resize(at + n);
      std::memcpy(out.data() + at, data.data() + offset, n);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_byte_stream_put(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    lattis::byte_stream stream;
    for (std::size_t i = 0; i < size; ++i) stream.put(static_cast<std::uint8_t>(i));
    benchmark::DoNotOptimize(stream.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(bench_support::copy_bytes)->Name("BM_memcpy")->Arg(32)->Arg(64 * 1024);
BENCHMARK(BM_hex_encode_to_buffer)->Arg(32)->Arg(64 * 1024);
BENCHMARK(BM_hex_encode_string)->Arg(32)->Arg(64 * 1024);
BENCHMARK(BM_hex_decode_to_buffer)->Arg(32)->Arg(64 * 1024);
BENCHMARK(BM_byte_stream_write_to_slice)->Arg(64 * 1024);
BENCHMARK(BM_memcpy_into_growing_vector)->Arg(64 * 1024);
BENCHMARK(BM_byte_stream_put)->Arg(64 * 1024);
