// Sending and receiving one message over an inproc PAIR: our calls beside the
// raw libzmq calls doing the same, and the zero-copy send of a byte slice
// beside the copying one.
#include <benchmark/benchmark.h>
#include <zmq.h>

#include <string>

#include "byte_slice.h"
#include "net/zmq_utils.h"
#include "span.h"

namespace {

// Connects two PAIR sockets in a context of their own for each benchmark, then sends one message
// and receives it on the same thread in every pass, so at most one is in flight. The benchmarks
// differ in how the payload is handed over: raw pointer, span or byte slice. Throughput counts the
// payload once per round.
struct pair_fixture {
  void* context = zmq_ctx_new();
  void* sender = zmq_socket(context, ZMQ_PAIR);
  void* receiver = zmq_socket(context, ZMQ_PAIR);
  pair_fixture() {
    // Bind comes first, so the endpoint exists when the sender connects. An inproc name belongs to
    // its context, so each fixture can reuse it.
    zmq_bind(receiver, "inproc://bench");
    zmq_connect(sender, "inproc://bench");
  }
  ~pair_fixture() {
    // Sockets are closed before the context ends, because libzmq's termination waits for open
    // sockets.
    zmq_close(sender);
    zmq_close(receiver);
    net::zmq::terminate_context(context);
  }
};

void BM_raw_zmq_send_recv(benchmark::State& state) {
  pair_fixture pair;
  const std::string payload(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    zmq_send(pair.sender, payload.data(), payload.size(), 0);
    zmq_msg_t message;
    zmq_msg_init(&message);
    zmq_msg_recv(&message, pair.receiver, 0);
    // Copies the text out before zmq_msg_close, which releases the memory that zmq_msg_data points
    // into.
    std::string text(static_cast<const char*>(zmq_msg_data(&message)), zmq_msg_size(&message));
    zmq_msg_close(&message);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_zmq_send_span_receive(benchmark::State& state) {
  pair_fixture pair;
  const std::string payload(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    net::zmq::send(lattis::to_byte_span(payload.data(), payload.size()), pair.sender);
    auto text = net::zmq::receive(pair.receiver);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_zmq_send_slice_receive(benchmark::State& state) {
  pair_fixture pair;
  const lattis::byte_slice payload{std::string(static_cast<std::size_t>(state.range(0)), 'x')};
  for (auto _ : state) {
    // Hands over a clone, so the payload stays available for the next pass.
    net::zmq::send(payload.clone(), pair.sender);
    auto text = net::zmq::receive(pair.receiver);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_raw_zmq_send_recv)->Arg(256)->Arg(1 << 20);
BENCHMARK(BM_zmq_send_span_receive)->Arg(256)->Arg(1 << 20);
BENCHMARK(BM_zmq_send_slice_receive)->Arg(256)->Arg(1 << 20);

}  // namespace
