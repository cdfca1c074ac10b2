/*
 * Provides the common part of a network connection: socket, strand, optional TLS stream, meters
 * and the wait before sending. Two constructors delegate to a third, which refuses a null shared
 * state, prepares TLS unless it is disabled and counts the connection; the destructor takes it off
 * the live count. Sending is slowed through one outbound throttle shared by the connections, and
 * its lock is held only for single questions to it, not during sleep.
 */
#include "net/connection_basic.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include <boost/chrono/duration.hpp>
#include <boost/thread/thread.hpp>

#include "log/misc_log_ex.h"

namespace lattis {
namespace net_utils {

namespace {

constexpr char CONN_LOG_CATEGORY[] = "net.conn";

// Every connection's meters are named after this, in and out.
constexpr char METER_BASE_NAME[] = "peer";

// One value for the whole process, not one per connection.
int g_tos_value = 0;

// The peer's address without its port, or "?" when it cannot be read.
std::string remote_address_text(const boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code error;
  // The error_code form does not throw on a socket that is no longer connected. The noexcept
  // destructor logs through this function, so an exception here would end the program.
  const auto endpoint = socket.remote_endpoint(error);
  if (error) return "?";
  const auto address = endpoint.address();
  return address.is_v4() ? address.to_v4().to_string(error) : address.to_v6().to_string(error);
}

}  // namespace

connection_basic_shared_state::connection_basic_shared_state()
    : ssl_options({}, {}), ssl_context(boost::asio::ssl::context::tlsv12) {
  // The shared state starts with TLS off, although the TLS context already exists.
  ssl_options.support_mode = ssl_support_t::disabled;
}

// Serves as a null check as well as a getter: the main constructor calls it once just for the
// exception.
boost::asio::ssl::context& get_context(connection_basic_shared_state* state) {
  if (!state) {
    MCERROR(CONN_LOG_CATEGORY, "state shared_ptr cannot be null");
    throw std::runtime_error("state shared_ptr cannot be null");
  }
  return state->ssl_context;
}

// The base name gives each meter its own names: "peer" yields "in/peer" with "peer-DOWNLOAD", and
// "out/peer" with "peer-UPLOAD".
connection_basic_state::connection_basic_state(const std::string& base_name)
    : m_throttle_speed_in("in/" + base_name, base_name + "-DOWNLOAD", -1),
      m_throttle_speed_in_requests("inreq/" + base_name, base_name + "-DOWNLOAD-REQUESTS", -1),
      m_throttle_speed_out("out/" + base_name, base_name + "-UPLOAD", -1) {}

connection_basic::connection_basic(boost::asio::io_context& io_context, boost::asio::ip::tcp::socket&& socket,
                                   std::shared_ptr<connection_basic_shared_state> state, ssl_support_t ssl_support)
    : connection_basic(io_context, std::move(state), ssl_support, std::move(socket)) {}

connection_basic::connection_basic(boost::asio::io_context& io_context,
                                   std::shared_ptr<connection_basic_shared_state> state, ssl_support_t ssl_support)
    : connection_basic(io_context, std::move(state), ssl_support, boost::asio::ip::tcp::socket(io_context)) {}

connection_basic::connection_basic(boost::asio::io_context& io_context,
                                   std::shared_ptr<connection_basic_shared_state> state, ssl_support_t ssl_support,
                                   boost::asio::ip::tcp::socket socket)
    : m_state(std::move(state)),
      mI(new connection_basic_state(METER_BASE_NAME)),
      strand_(boost::asio::make_strand(io_context)),
      m_ssl_support(ssl_support),
      m_socket(std::move(socket)) {
  get_context(m_state.get());  // a null state is refused here, TLS or not
  if (m_ssl_support != ssl_support_t::disabled) tls_stream();
  // Counted only after the null check and the TLS setup, both of which can throw. The destructor
  // does not run for a constructor that threw, so an earlier increment would never be taken back.
  ++m_state->live_sockets;
  // Takes the value from before the increment. The destructor lowers live_sockets but not
  // spawned_sockets, so a closed connection's number is not handed out again.
  mI->serial_number = static_cast<std::int32_t>(m_state->spawned_sockets++);
  MCDEBUG(CONN_LOG_CATEGORY, "Spawned connection #" << mI->serial_number << " to " << remote_address_text(m_socket)
                                                    << " currently we have sockets count:" << m_state->live_sockets);
}

// Builds the stream on the first call and returns the same one afterwards. m_socket stays in use
// beside it, for instance to read the peer's address for the log.
ssl_stream_over_socket& connection_basic::tls_stream() {
  if (!m_tls) m_tls = std::make_unique<ssl_stream_over_socket>(m_socket, get_context(m_state.get()));
  return *m_tls;
}

connection_basic::~connection_basic() noexcept {
  --m_state->live_sockets;
  MCDEBUG(CONN_LOG_CATEGORY, "Destructing connection #" << mI->serial_number << " to "
                                                        << remote_address_text(m_socket));
}

void connection_basic::set_tos_value(int tos) { g_tos_value = tos; }

int connection_basic::get_tos_value() { return g_tos_value; }

std::string connection_basic::server_type_to_string(int type) {
  switch (type) {
    case 0: return "NET";
    case 1: return "RPC";
    case 2: return "P2P";
    default: return "UNKNOWN";
  }
}

// Asks the throttle for a delay, sleeps part of it and asks again until no delay is left; only
// then is the packet recorded. After a shutdown it returns without recording the packet.
void connection_basic::sleep_before_packet(std::size_t packet_size, int, int) {
  while (!m_was_shutdown) {
    double delay;
    {
      // The inner block ends the lock before the sleep, so other connections can use the throttle
      // meanwhile.
      lattis::scoped_lock<lattis::checked_mutex> lock(global_lock_out);
      delay = global_throttle_out().sleep_time_after_tick(packet_size);
    }
    // Written as a negated comparison so that a NaN delay also counts as no delay instead of
    // keeping the loop going.
    if (!(delay * 0.5 > 0)) {
      lattis::scoped_lock<lattis::checked_mutex> lock(global_lock_out);
      global_throttle_out().handle_packet(packet_size);
      return;
    }
    // Half the asked delay at a time: the window moves meanwhile, and a
    // shutdown is seen sooner.
    const auto ms = static_cast<long long>(std::trunc(delay * 500));
    MCTRACE(CONN_LOG_CATEGORY, "Sleeping in " << "sleep_before_packet" << " for " << ms
                                              << " ms before packet_size=" << packet_size);
    // A delay of 0.4 s sleeps 200 ms. Below 0.002 s the truncation gives 0 ms, and the throttle is
    // asked again almost at once.
    boost::this_thread::sleep_for(boost::chrono::milliseconds(ms));
  }
  MCDEBUG(CONN_LOG_CATEGORY, "m_was_shutdown - so abort sleep");
}

// Answers from the throttle under the same lock, but neither sleeps nor records the packet.
double connection_basic::outbound_sleep_time(std::size_t packet_size) {
  lattis::scoped_lock<lattis::checked_mutex> lock(global_lock_out);
  return global_throttle_out().sleep_time(packet_size);
}

// Only logs the size; the write itself is not done here.
void connection_basic::do_send_handler_write(const void*, std::size_t cb) {
  MCTRACE(CONN_LOG_CATEGORY, "handler_write (direct) - before ASIO write, for packet=" << cb << " B (after sleep)");
}

void connection_basic::do_send_handler_write_from_queue(const boost::system::error_code&, std::size_t cb,
                                                        int q_len) {
  MCTRACE(CONN_LOG_CATEGORY, "handler_write (after write, from queue=" << q_len << ") - before ASIO write, for packet="
                                                                       << cb << " B (after sleep)");
}

void connection_basic::on_bytes_read(connection_basic_state&, std::size_t) {}

void connection_basic::on_bytes_written(connection_basic_state&, std::size_t) {}

}  // namespace net_utils
}  // namespace lattis
