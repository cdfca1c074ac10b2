// The fixed inputs several benchmark files hash, copy or encode, and the copy
// they measure beside: one definition, which the files of an area's program
// (compiled together) share.
#pragma once

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace bench_support {

// `size` bytes of a fixed pattern that repeats only every 256 bytes.
inline std::vector<std::uint8_t> patterned_bytes(std::size_t size) {
  std::vector<std::uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return data;
}

// A block hashing blob is 76 bytes or a little more.
inline const std::array<char, 76>& hashing_blob() {
  static const std::array<char, 76> blob = [] {
    std::array<char, 76> b{};
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 7 + 1);
    return b;
  }();
  return blob;
}

// memcpy of state.range(0) bytes into a buffer of that size: the floor of any
// code that moves bytes.
inline void copy_bytes(benchmark::State& state) {
  const auto data = patterned_bytes(static_cast<std::size_t>(state.range(0)));
  std::vector<std::uint8_t> out(data.size());
  for (auto _ : state) {
    std::memcpy(out.data(), data.data(), data.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace bench_support
