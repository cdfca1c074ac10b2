#include "net/direct_connect.h"

#include <cerrno>
#include <memory>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/exception_ptr.hpp>
#include <boost/system/system_error.hpp>

#include "net/host_resolver.h"

namespace lattis {
namespace net_utils {

namespace {

using boost::asio::ip::tcp;

// IPv4 first; IPv6 only when IPv4 found no such host (or not yet) or no
// address. Every other failure is the caller's.
tcp::endpoint resolve_first(tcp::resolver& resolver, const std::string& addr, const std::string& port) {
  boost::system::error_code error;
  std::vector<tcp::endpoint> found = resolve_host(resolver, addr, port, tcp::v4(), error);
  if (error && error != boost::asio::error::host_not_found && error != boost::asio::error::host_not_found_try_again)
    throw boost::system::system_error(error);
  if (error || found.empty()) {
    error.clear();
    found = resolve_host(resolver, addr, port, tcp::v6(), error);
    if (error) throw boost::system::system_error(error);
    if (found.empty())
      throw boost::system::system_error(boost::system::error_code(EFAULT, boost::system::system_category()),
                                        "Failed to resolve " + addr);
  }
  return found.front();
}

}  // namespace

// What the connect and the timeout share; it lives while either is pending.
struct new_connection {
  explicit new_connection(const boost::asio::any_io_executor& executor) : socket(executor) {}

  boost::promise<tcp::socket> result;
  tcp::socket socket;
};

boost::unique_future<tcp::socket> direct_connect::operator()(const std::string& addr, const std::string& port,
                                                            lattis::steady_timer& timeout) const {
  tcp::resolver resolver(timeout.get_executor());
  const tcp::endpoint endpoint = resolve_first(resolver, addr, port);

  const auto shared = std::make_shared<new_connection>(timeout.get_executor());
  timeout.async_wait([shared](const boost::system::error_code& error) {
    // Cancelled by the caller after the connect, or the socket already handed
    // over: nothing to stop.
    if (error == boost::asio::error::operation_aborted || !shared->socket.is_open()) return;
    // Closing ends the pending connect with the operation-aborted error.
    shared->socket.shutdown(tcp::socket::shutdown_both);
    shared->socket.close();
  });

  // Only the first address is tried: the caller's deadline is for one attempt.
  shared->socket.open(endpoint.protocol());
  shared->socket.async_connect(endpoint, [shared](const boost::system::error_code& error) {
    if (error)
      shared->result.set_exception(boost::copy_exception(boost::system::system_error(error)));
    else
      shared->result.set_value(std::move(shared->socket));
  });
  return shared->result.get_future();
}

}  // namespace net_utils
}  // namespace lattis
