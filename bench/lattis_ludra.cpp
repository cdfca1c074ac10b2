// The ludra packet builders and the receive buffer against memcpy of the same
// bytes. A finalized notification must cost less than copying its body (the
// header is written in place and the buffer handed over); fragmenting copies
// the message once; the receive buffer moves each received byte once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "byte_slice.h"
#include "net/ludra_message_writer.h"
#include "net/ludra_receive_buffer.h"
#include "sample_bytes.h"

namespace {

using bench_support::patterned_bytes;

void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// Writing the body into the writer, then finalizing: one copy of the body.
void BM_ludra_write_and_finalize(benchmark::State& state) {
  const auto data = patterned_bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    lattis::ludra::message_writer writer(data.size() + lattis::ludra::LUDRA_HEADER_SIZE);
    writer.buffer.write(data.data(), data.size());
    lattis::byte_slice packet = writer.finalize_notify(2002);
    benchmark::DoNotOptimize(packet.data());
  }
  set_bytes(state);
}

// The same message cut into 3072-byte fragments: a second copy.
void BM_ludra_fixed_size_notify(benchmark::State& state) {
  const auto data = patterned_bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    lattis::ludra::message_writer writer(data.size() + lattis::ludra::LUDRA_HEADER_SIZE);
    writer.buffer.write(data.data(), data.size());
    lattis::byte_slice packets = lattis::ludra::compose_fixed_size_notify(3072, 2002, std::move(writer));
    benchmark::DoNotOptimize(packets.data());
  }
  set_bytes(state);
}

// Reads of 1460 bytes (one TCP segment) appended while whole 4096-byte
// messages are carved from the front, as a connection receives a stream.
void BM_receive_buffer_stream(benchmark::State& state) {
  const auto data = patterned_bytes(static_cast<std::size_t>(state.range(0)));
  constexpr std::size_t segment = 1460;
  constexpr std::size_t message = 4096;
  lattis::net_utils::buffer in;
  for (auto _ : state) {
    for (std::size_t at = 0; at < data.size(); at += segment) {
      in.append(data.data() + at, std::min(segment, data.size() - at));
      while (in.size() >= message) benchmark::DoNotOptimize(in.carve(message).data());
    }
    in.erase(in.size());
  }
  set_bytes(state);
}

BENCHMARK(bench_support::copy_bytes)->Name("BM_memcpy")->Arg(4096)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_ludra_write_and_finalize)->Arg(4096)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_ludra_fixed_size_notify)->Arg(4096)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_receive_buffer_stream)->Arg(65536)->Arg(1 << 20);

}  // namespace
