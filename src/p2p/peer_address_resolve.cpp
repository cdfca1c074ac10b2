/*
 * Turns one host name into network addresses within a bounded wait. The caller splits the text,
 * starts a detached thread and sleeps on a shared state until the result is marked done or the
 * limit passes. The thread gathers the endpoints of both families on its own and publishes them in
 * one step under the lock; the caller then converts them in the same order. After a timeout the
 * thread still stores its result, which nobody reads.
 */
#include "p2p/peer_address_resolve.h"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "checked_mutex.h"
#include "common/thread_start.h"
#include "log/escape_for_log.h"
#include "net/host_resolver.h"
#include "log/misc_log_ex.h"
#include "net/parse.h"

namespace nodetool {
namespace {

using boost::asio::ip::tcp;

// Shared by the caller and the look-up thread: whichever leaves last frees it.
struct lookup {
  lattis::checked_mutex lock;
  std::condition_variable_any finished;
  bool done LATTIS_GUARDED_BY(lock) = false;
  std::vector<tcp::endpoint> endpoints LATTIS_GUARDED_BY(lock);
  boost::system::error_code error LATTIS_GUARDED_BY(lock);
};

// Both families, IPv4 first; an error counts only when nothing was found.
void resolve_all(lookup& state, const std::string& host, const std::string& port) {
  boost::asio::io_context loop;
  tcp::resolver resolver(loop);
  std::vector<tcp::endpoint> found;
  boost::system::error_code first_error;
  for (const tcp& family : {tcp::v4(), tcp::v6()}) {
    boost::system::error_code error;
    const auto endpoints = lattis::net_utils::resolve_host(resolver, host, port, family, error);
    // Keeps the earlier failure: when both families fail, the IPv4 error is the one reported.
    if (error && !first_error) first_error = error;
    found.insert(found.end(), endpoints.begin(), endpoints.end());
  }
  // Taken only after both look-ups: a timed-out wait must regain this lock before it returns, so
  // holding it while resolving would defeat the limit.
  lattis::scoped_lock guard(state.lock);
  state.endpoints = std::move(found);
  if (state.endpoints.empty()) state.error = first_error;
  state.done = true;
  state.finished.notify_all();
}

lattis::net_utils::network_address to_network_address(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();  // network order, kept as it is
    std::uint32_t ip = 0;
    std::memcpy(&ip, bytes.data(), sizeof(ip));
    return lattis::net_utils::ipv4_network_address(ip, endpoint.port());
  }
  return lattis::net_utils::ipv6_network_address(address.to_v6(), endpoint.port());
}

}  // namespace

bool append_net_address(std::vector<lattis::net_utils::network_address>& addresses, const std::string& addr,
                        std::uint16_t default_port, std::chrono::milliseconds limit) {
  std::string host;
  std::string port = std::to_string(default_port);
  net::get_network_address_host_and_port(addr, host, port);
  MCINFO("net.p2p", "Resolving node address: host=" << lattis::escape_for_log(host)
                                                    << ", port=" << lattis::escape_for_log(port));

  // The system resolver cannot be cancelled: it runs on a thread of its own,
  // which is left to finish alone when it outlives the limit.
  auto state = std::make_shared<lookup>();
  try {
    // The thread owns copies of the state pointer, host and port, since this call may return
    // before the look-up ends.
    tools::start_threads("a host name look-up thread",
                         [&] { std::thread([state, host, port] { resolve_all(*state, host, port); }).detach(); });
  } catch (const tools::thread_start_error& e) {
    tools::log_thread_start_error(e);
    return false;
  }
  lattis::scoped_lock guard(state->lock);
  // Testing done covers both a spurious wake-up and a thread that finished before the wait began,
  // whose notification would otherwise be missed.
  if (!state->finished.wait_for(guard, limit, [&state] {
        state->lock.assert_held();  // the wait tests its condition with the lock taken again
        return state->done;
      })) {
    MCERROR("net.p2p", "Failed to resolve host name '" << lattis::escape_for_log(host) << "': no answer within "
                                                       << limit.count() << " ms");
    return false;
  }
  // The list is tested too, because look-ups that report no error may still give no endpoints.
  if (state->error || state->endpoints.empty()) {
    MCERROR("net.p2p", "Failed to resolve host name '" << lattis::escape_for_log(host)
                                                       << "': " << state->error.message() << ":"
                                                       << state->error.value());
    return false;
  }
  for (const tcp::endpoint& endpoint : state->endpoints) {
    addresses.push_back(to_network_address(endpoint));
    MCINFO("net.p2p", "Added node: " << addresses.back().str());
  }
  return true;
}

}  // namespace nodetool
