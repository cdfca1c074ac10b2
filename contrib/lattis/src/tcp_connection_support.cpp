#include "net/tcp_connection_support.h"

#include <atomic>
#include <cstring>
#include <limits>
#include <random>

#include <netinet/in.h>
#include <pthread.h>

#include "clock_seam.h"
#include "log/log_rate_limit.h"
#include "log/misc_log_ex.h"

namespace lattis {
namespace net_utils {

namespace {

const connection_timeouts DEFAULT_TIMEOUTS{};
connection_timeouts g_test_timeouts{};
std::atomic<const connection_timeouts*> g_timeouts{&DEFAULT_TIMEOUTS};

}  // namespace

connection_timeouts current_connection_timeouts() { return *g_timeouts.load(std::memory_order_acquire); }

connection_timeouts_scope::connection_timeouts_scope(const connection_timeouts& timeouts) {
  g_test_timeouts = timeouts;
  g_timeouts.store(&g_test_timeouts, std::memory_order_release);
}

connection_timeouts_scope::~connection_timeouts_scope() {
  g_timeouts.store(&DEFAULT_TIMEOUTS, std::memory_order_release);
}

std::chrono::steady_clock::time_point connection_clock_now() { return lattis::steady_now(); }

std::chrono::steady_clock::time_point saturating_deadline(std::chrono::steady_clock::time_point now,
                                                          std::chrono::steady_clock::duration span) {
  using tp = std::chrono::steady_clock::time_point;
  if (span > std::chrono::steady_clock::duration::zero() && now > tp::max() - span) return tp::max();
  if (span < std::chrono::steady_clock::duration::zero() && now < tp::min() - span) return tp::min();
  return now + span;
}

std::chrono::milliseconds send_wait_time() {
  const connection_timeouts timeouts = current_connection_timeouts();
  // Seeded afresh for every wait, so that senders of many connections do not
  // give up in step.
  std::random_device seed("/dev/urandom");
  std::mt19937_64 generator(seed());
  std::uniform_int_distribution<std::int64_t> wait(timeouts.queue_wait_min.count(),
                                                   std::max(timeouts.queue_wait_min, timeouts.queue_wait_max).count());
  return std::chrono::milliseconds(wait(generator));
}

bool parse_port_text(const std::string& text, std::uint32_t& port) {
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return false;
  }
  port = static_cast<std::uint32_t>(value);
  return true;
}

network_address address_from_endpoint(const boost::asio::ip::tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    std::uint32_t network_order = 0;
    std::memcpy(&network_order, bytes.data(), sizeof(network_order));
    return ipv4_network_address{network_order, endpoint.port()};
  }
  return ipv6_network_address{address.to_v6(), endpoint.port()};
}

bool bind_address_requested(const std::string& bind_ip) {
  return !bind_ip.empty() && bind_ip != "0" && bind_ip != "0.0.0.0";
}

bool bind_outgoing_socket(boost::asio::ip::tcp::socket& socket, const std::string& bind_ip) {
  if (!bind_address_requested(bind_ip)) return true;
  const boost::asio::ip::tcp::endpoint local(boost::asio::ip::make_address(bind_ip), 0);
  boost::system::error_code error;
#ifdef IP_BIND_ADDRESS_NO_PORT
  // The port is then chosen at connect, free for this destination only. A
  // bind alone must find one free for every destination, and once closed
  // connections hold much of the range in their wait (thousands of short
  // connections from one address), each bind searches the range for
  // milliseconds. Without the option the bind below still works.
  boost::system::error_code no_option;
  socket.set_option(boost::asio::detail::socket_option::boolean<IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT>(true), no_option);
#endif
  socket.bind(local, error);
  if (!error) return true;
  MCERROR_LIMITED("net.state", "Error binding to " << bind_ip << ": " << error.message());
  if (socket.is_open()) socket.close(error);
  return false;
}

const char* ssl_support_text(int mode) {
  switch (mode) {
    case 0: return "disabled";
    case 1: return "enabled";
    case 2: return "autodetection";
    default: return "unknown";
  }
}

}  // namespace net_utils
}  // namespace lattis

namespace lattis {
namespace net_utils {

void set_server_thread_name(const std::string& name) {
  el::Helpers::setThreadName(name);
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace net_utils
}  // namespace lattis
