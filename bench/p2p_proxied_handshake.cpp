// The node's outgoing handshake (connect, handshake, close) with a node on
// loopback, made directly and through a SOCKS 5 proxy (Debian's microsocks)
// on loopback. The ratio is what the proxy's extra hop and exchange cost a
// node that sends everything through "proxy".
//
// Beside them, the proxied span taken apart on a plain echo listener: a bare
// connect and one byte there and back, directly and through microsocks by a
// minimal blocking SOCKS 5 client (the proxy's own share: its thread per
// client, its onward connect and the two extra round trips), and the node's
// SOCKS client doing the same (our share on top of the proxy's). The proxy
// alone puts the proxied handshake at no less than
// (direct + blocking client - echo direct) / direct of the direct one.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "p2p/node_test_support.h"
#include "p2p/socks_connect.h"
#include "support/microsocks.h"
#include "support/temp_dir.h"

namespace {

using p2p_test::running_node;

constexpr char TARGET_IP[] = "127.0.0.2";
constexpr char CLIENT_IP[] = "127.0.0.3";
constexpr char PROXY_IP[] = "127.0.0.4";

test_support::temp_dir& dir() {
  static test_support::temp_dir d;
  return d;
}

// The node every handshake goes to; it takes any number of connections from
// one host.
running_node& target() {
  static std::unique_ptr<running_node> n = [] {
    auto made = std::make_unique<running_node>(TARGET_IP, dir().path() + "/target",
                                               std::vector<std::string>{"--max-connections-per-ip", "100000"});
    made->node().test_only_hold_connection_jobs(true);
    made->start();
    return made;
  }();
  return *n;
}

// A node that makes no connections of its own and announces no port, so the
// target never pings it back during the runs.
std::unique_ptr<running_node> client(const std::string& name, const std::string& proxy) {
  auto made = std::make_unique<running_node>(CLIENT_IP, dir().path() + "/" + name,
                                             std::vector<std::string>{"--hide-my-port"}, proxy);
  made->node().test_only_hold_connection_jobs(true);
  made->start();
  return made;
}

void handshakes(benchmark::State& state, running_node& from) {
  const auto to = target().address();
  std::int64_t failed = 0;
  for (auto _ : state) {
    if (!from.node().try_to_connect_and_handshake_with_new_peer(to, true, 0, nodetool::PeerType::white, 0)) ++failed;
  }
  state.counters["failed"] = static_cast<double>(failed);
  state.counters["handshakes_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_handshake_direct(benchmark::State& state) {
  auto from = client("direct", "");
  handshakes(state, *from);
}

void BM_handshake_through_microsocks(benchmark::State& state) {
  test_support::microsocks proxy(PROXY_IP);
  auto from = client("proxied", "socks5://" + std::string(PROXY_IP) + ":" + std::to_string(proxy.endpoint().port()));
  handshakes(state, *from);
}

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Accepts connections and sends back each byte it reads, on its own thread.
class echo_listener {
 public:
  echo_listener() : m_acceptor(m_io, tcp::endpoint(asio::ip::make_address(TARGET_IP), 0)) {
    accept_next();
    m_thread = std::thread([this] { m_io.run(); });
  }
  ~echo_listener() {
    m_io.stop();
    m_thread.join();
  }
  echo_listener(const echo_listener&) = delete;
  echo_listener& operator=(const echo_listener&) = delete;
  tcp::endpoint endpoint() const { return m_acceptor.local_endpoint(); }

 private:
  void accept_next() {
    m_acceptor.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
      if (!error) echo(std::make_shared<tcp::socket>(std::move(socket)), std::make_shared<std::uint8_t>());
      accept_next();
    });
  }
  static void echo(std::shared_ptr<tcp::socket> socket, std::shared_ptr<std::uint8_t> byte) {
    socket->async_read_some(asio::buffer(byte.get(), 1), [socket, byte](const boost::system::error_code& error,
                                                                        std::size_t) {
      if (error) return;
      asio::async_write(*socket, asio::buffer(byte.get(), 1),
                        [socket, byte](const boost::system::error_code& failed, std::size_t) {
                          if (!failed) echo(socket, byte);
                        });
    });
  }

  asio::io_context m_io;
  tcp::acceptor m_acceptor;
  std::thread m_thread;
};

// One byte there and back, then a reset (zero linger) so that the runs leave
// no ports waiting.
void echo_and_reset(tcp::socket& socket) {
  std::uint8_t byte = 0x5a;
  asio::write(socket, asio::buffer(&byte, 1));
  asio::read(socket, asio::buffer(&byte, 1));
  socket.set_option(asio::socket_base::linger(true, 0));
  boost::system::error_code ignored;
  socket.close(ignored);
}

// The SOCKS 5 exchange for an IPv4 target without credentials, written out
// byte by byte: greeting (version 5, one method, "none"), then CONNECT.
void socks5_connect_blocking(tcp::socket& socket, const tcp::endpoint& target) {
  const std::array<std::uint8_t, 3> greeting{5, 1, 0};
  asio::write(socket, asio::buffer(greeting));
  std::array<std::uint8_t, 2> method{};
  asio::read(socket, asio::buffer(method));
  if (method[0] != 5 || method[1] != 0) throw std::runtime_error("proxy refused the method");
  const auto ip = target.address().to_v4().to_bytes();
  const std::array<std::uint8_t, 10> request{5,     1,     0,     1,
                                             ip[0], ip[1], ip[2], ip[3],
                                             static_cast<std::uint8_t>(target.port() >> 8),
                                             static_cast<std::uint8_t>(target.port() & 0xff)};
  asio::write(socket, asio::buffer(request));
  std::array<std::uint8_t, 10> reply{};  // an IPv4 bound address follows the head
  asio::read(socket, asio::buffer(reply));
  if (reply[1] != 0) throw std::runtime_error("proxy refused the connect");
}

void BM_echo_direct(benchmark::State& state) {
  echo_listener listener;
  asio::io_context io;
  for (auto _ : state) {
    tcp::socket socket(io);
    socket.connect(listener.endpoint());
    echo_and_reset(socket);
  }
}

void BM_echo_through_microsocks_blocking_client(benchmark::State& state) {
  echo_listener listener;
  test_support::microsocks proxy(PROXY_IP);
  asio::io_context io;
  for (auto _ : state) {
    tcp::socket socket(io);
    socket.connect(proxy.endpoint());
    socks5_connect_blocking(socket, listener.endpoint());
    echo_and_reset(socket);
  }
}

// The node's SOCKS client, as a node calls it to connect out.
void BM_echo_through_microsocks_node_client(benchmark::State& state) {
  echo_listener listener;
  test_support::microsocks proxy(PROXY_IP);
  asio::io_context io;
  net::socks::endpoint via(proxy.endpoint());
  via.version = net::socks::version::socks5;
  const auto to = p2p_test::ipv4(TARGET_IP, listener.endpoint().port());
  const std::atomic<bool> stop{false};
  for (auto _ : state) {
    auto socket = nodetool::socks_connect_internal(stop, io, via, to).socket;
    if (!socket) {
      state.SkipWithError("socks connect failed");
      break;
    }
    echo_and_reset(*socket);
  }
}

}  // namespace

BENCHMARK(BM_handshake_direct)->UseRealTime();
BENCHMARK(BM_handshake_through_microsocks)->UseRealTime();
BENCHMARK(BM_echo_direct)->UseRealTime();
BENCHMARK(BM_echo_through_microsocks_blocking_client)->UseRealTime();
BENCHMARK(BM_echo_through_microsocks_node_client)->UseRealTime();
