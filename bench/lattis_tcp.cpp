// Bytes per second of ludra notifications between two TCP servers on
// loopback (rate limits lifted), beside the same payload bytes through a raw
// connected TCP socket pair with a reader thread, in the same run: the ratio
// of the two is what the transport costs. Both keep the same bytes in flight.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/ip/tcp.hpp>

#include "net/connection_basic.h"
#include "net/ludra_message_writer.h"
#include "net/tcp_server_ludra.h"

namespace {

using lattis::net_utils::connection_context_base;
using lattis::net_utils::connection_type;

// Runs both transports under the same flow control: the benchmark thread sends 16 messages per
// iteration, adds their payload to an expected total, and sleeps on a byte_counter until the
// receiving side has caught up to within the window. The counter is fed by handle_notify in the
// ludra case and by a recv loop in its own thread in the raw case. After the timed loop both wait
// for the full total, so the bytes reported have arrived.
constexpr int MESSAGES_PER_ITERATION = 16;
// Bytes a sender may have in flight: the pipe stays full, so the figures are
// rates, not round trips (which would be set by delayed acknowledgements).
// Small messages keep within the connection's queue of 1000 slices.
std::uint64_t in_flight(std::size_t message_size) {
  // For 1024-byte messages this is 512 of them, 524288 bytes; at 64 KiB the 8 MiB cap takes over
  // and allows 128, at 1 MiB it allows 8.
  return std::min<std::uint64_t>(8 * 1024 * 1024, 512 * static_cast<std::uint64_t>(message_size));
}

// Gives the total that must have arrived before the sender goes on; returning 0 up to the window
// avoids unsigned wrap-around. With 1024-byte messages 32 iterations pass without waiting; after
// the 33rd, 540672 - 524288 = 16384 bytes must be in.
std::uint64_t behind(std::uint64_t expected, std::size_t message_size) {
  const std::uint64_t window = in_flight(message_size);
  return expected > window ? expected - window : 0;
}
constexpr int NOTIFY_COMMAND = 2002;

// Counts payload bytes as they arrive and wakes whoever waits for a total.
class byte_counter {
 public:
  void add(std::uint64_t bytes) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bytes += bytes;
    m_changed.notify_all();
  }
  void wait_for_total(std::uint64_t total) {
    std::unique_lock<std::mutex> lock(m_lock);
    // The predicate is checked under the lock before sleeping, so a total already reached returns
    // at once, and a wake-up that comes too early goes back to waiting.
    m_changed.wait(lock, [&] { return m_bytes >= total; });
  }
  std::uint64_t total() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bytes;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::uint64_t m_bytes = 0;
};

class counting_commands : public lattis::ludra::ludra_commands_handler<connection_context_base> {
 public:
  explicit counting_commands(byte_counter& counter) : m_counter(counter) {}
  std::int32_t handle_invoke(int, lattis::span<const std::uint8_t>, lattis::byte_stream&,
                             connection_context_base&) override {
    return 1;
  }
  std::int32_t handle_notify(int, lattis::span<const std::uint8_t> body, connection_context_base&) override {
    // Counts the body without the ludra header, to match the expected total, which adds up payload
    // sizes.
    m_counter.add(body.size());
    return 1;
  }
  void callback(connection_context_base&) override {}
  void on_connection_new(connection_context_base&) override {}
  void on_connection_close(connection_context_base&) override {}

 private:
  byte_counter& m_counter;
};

// Two ludra servers, the first connected to the second.
struct ludra_pair {
  // Declaration order matters: the handlers refer to the counter and the servers are given
  // pointers to the handlers, and members are destroyed in reverse, servers first.
  byte_counter received;
  counting_commands receiver_commands{received};
  counting_commands sender_commands{received};
  lattis::net_utils::ludra_tcp_server<> receiver{connection_type::P2P};
  lattis::net_utils::ludra_tcp_server<> sender{connection_type::P2P};
  connection_context_base link;

  explicit ludra_pair(std::size_t threads) {
    lattis::net_utils::set_rate_up_limit(std::uint64_t{1} << 40);
    lattis::net_utils::set_rate_down_limit(std::uint64_t{1} << 40);
    receiver.get_config().install_commands_handler(&receiver_commands);
    receiver.get_config().initial_packet_limit = receiver.get_config().packet_limit;
    sender.get_config().install_commands_handler(&sender_commands);
    // Port 0 lets the system pick a free port, which can be asked for only after init_server; the
    // || chain keeps that order and stops at the first failure.
    if (!receiver.init_server("0", "127.0.0.1", "", "", false, true) || !receiver.run_server(threads, false) ||
        !sender.init_server("0", "127.0.0.1", "", "", false, true) || !sender.run_server(threads, false) ||
        !sender.connect("127.0.0.1", std::to_string(receiver.get_bound_port()), 5000, link, "0.0.0.0",
                        lattis::net_utils::ssl_support_t::disabled))
      throw std::runtime_error("cannot set up the ludra pair");
  }
  ~ludra_pair() {
    // Both servers are told to stop before either is waited for, so they wind down side by side.
    sender.send_stop_signal();
    receiver.send_stop_signal();
    sender.timed_wait_server_stop(5000);
    receiver.timed_wait_server_stop(5000);
  }
};

lattis::byte_slice notification(std::size_t body_size) {
  lattis::ludra::message_writer writer(body_size + 64);
  writer.buffer.put_n(0x5a, body_size);
  return writer.finalize_notify(NOTIFY_COMMAND);
}

void BM_ludra_notifications(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  ludra_pair pair(static_cast<std::size_t>(state.range(1)));
  const lattis::byte_slice message = notification(size);
  std::uint64_t expected = 0;
  for (auto _ : state) {
    for (int i = 0; i < MESSAGES_PER_ITERATION; ++i) {
      if (!pair.sender.get_config().send(message.clone(), pair.link.m_connection_id)) {
        state.SkipWithError("send refused");
        return;
      }
    }
    expected += MESSAGES_PER_ITERATION * size;
    pair.received.wait_for_total(behind(expected, size));
  }
  pair.received.wait_for_total(expected);
  state.SetBytesProcessed(static_cast<std::int64_t>(expected));
}

void BM_raw_tcp_pair(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  boost::asio::ip::tcp::socket writer(io);
  boost::asio::ip::tcp::socket reader(io);
  // Works on one thread because the acceptor is already listening: the kernel completes the
  // connection and queues it until accept.
  writer.connect(acceptor.local_endpoint());
  acceptor.accept(reader);
  byte_counter received;
  std::thread reading([&] {
    std::unique_ptr<char[]> buffer(new char[8192]);
    for (;;) {
      const ssize_t n = ::recv(reader.native_handle(), buffer.get(), 8192, 0);
      if (n <= 0) return;
      received.add(static_cast<std::uint64_t>(n));
    }
  });
  const std::string message(size, '\x5a');
  std::uint64_t expected = 0;
  for (auto _ : state) {
    for (int i = 0; i < MESSAGES_PER_ITERATION; ++i) {
      std::size_t sent = 0;
      // send may take just part of the message, so the loop resumes at the first unsent byte.
      // MSG_NOSIGNAL turns a broken connection into an error return, where SIGPIPE would by
      // default end the process.
      while (sent < size) {
        const ssize_t n = ::send(writer.native_handle(), message.data() + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) {
          state.SkipWithError("send failed");
          break;
        }
        sent += static_cast<std::size_t>(n);
      }
    }
    expected += MESSAGES_PER_ITERATION * size;
    received.wait_for_total(behind(expected, size));
  }
  received.wait_for_total(expected);
  ::shutdown(writer.native_handle(), SHUT_RDWR);
  // The shutdown makes recv return 0, which ends the reader's loop. The join has to come before
  // the socket and counter that the thread uses by reference are destroyed.
  reading.join();
  state.SetBytesProcessed(static_cast<std::int64_t>(expected));
}

// Message size, worker threads of each server.
BENCHMARK(BM_ludra_notifications)->ArgsProduct({{1024, 64 * 1024, 1024 * 1024}, {1, 2}})->UseRealTime();
// Wall-clock time is used because much of the work runs on other threads while this one sleeps,
// and its own CPU time would leave that out.
BENCHMARK(BM_raw_tcp_pair)->Arg(1024)->Arg(64 * 1024)->Arg(1024 * 1024)->UseRealTime();

}  // namespace
