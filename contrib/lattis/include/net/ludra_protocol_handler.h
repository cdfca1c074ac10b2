// The protocol object of one ludra connection. The connection owns it and
// feeds it what it reads; this half covers what every outgoing packet passes
// through, the outer calls that pin the connection while other threads use
// it, the invokes that wait for a response, and the handler's end.
//
// Outer calls: any use of a handler from outside its own receive path (a
// look-up by id, a walk over connections, a send by id, a pending invoke for
// as long as it waits) is bracketed by start_outer_call and finish_outer_call.
// The pin keeps the connection, and with it this handler, alive; callers
// release it through a scope guard, never by hand.
//
// Invokes: the wire carries no request id. Responses are matched to pending
// invokes of the connection oldest first, so an invoke holds m_invoke_lock
// and then m_pending_invokes_lock across framing, sending and registering its
// record: the order of the records is the order of the requests on the wire,
// and a response that races the registration waits on m_pending_invokes_lock
// and finds its record. Each invoke ends exactly once, by a response, by its
// timeout or by the connection releasing its invokes; whichever cancels the
// record's one pending timer wait (or, for the timeout, completes it) wins.
// Callbacks never run under either lock.
//
// The receive half, handle_recv, is defined in ludra_receive_path.inl.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>

#include "answer_memory.h"
#include "byte_slice.h"
#include "checked_mutex.h"
#include "clock_seam_timer.h"
#include "net/ludra_handler_config.h"
#include "net/ludra_message_writer.h"
#include "net/ludra_packet.h"
#include "net/ludra_receive_buffer.h"
#include "net/ludra_receive_limits.h"
#include "net/ludra_service_endpoint.h"
#include "net/ludra_traffic.h"
#include "log/misc_log_ex.h"
#include "misc_utils.h"
#include "span.h"

namespace lattis {
namespace ludra {

// The handshake command: sending or answering it lifts the connection's
// receive limit, and its invoke keeps its first deadline.
constexpr int LUDRA_HANDSHAKE_COMMAND = 1001;

template <typename t_connection_context>
class async_protocol_handler {
 public:
  using connection_context = t_connection_context;
  using config_type = async_protocol_handler_config<t_connection_context>;

  // A pending invoke, as the receive path and the release step see it.
  class invoke_response_handler_base {
   public:
    virtual bool on_response(int code, span<const std::uint8_t> body, t_connection_context& context) = 0;
    virtual bool timer_armed() const = 0;
    virtual void abandon() = 0;
    virtual bool stop_timer() = 0;
    virtual void reset_timer() = 0;
    virtual ~invoke_response_handler_base() = default;
  };

  // The record of one invoke: the caller's callback(code, body, context) and
  // the timer that ends the wait. While armed it holds one outer call on the
  // connection. The timer's handlers do not refer to the record; they carry
  // their own copy of the callback, so a timeout needs no record alive.
  template <typename callback_t>
  class anvoke_handler final : public invoke_response_handler_base {
   public:
    anvoke_handler(const callback_t& callback, std::uint64_t timeout_ms, async_protocol_handler& connection,
                   int command)
        : m_callback(callback),
          m_connection(connection),
          m_timer(connection.m_endpoint->get_io_context()),
          m_timeout_ms(timeout_ms),
          m_command(command) {
      if (!m_connection.start_outer_call()) return;  // stays unarmed: can never deliver
      MCDEBUG("net", m_connection.get_context_ref() << "anvoke_handler, timeout: " << timeout_ms);
      start_wait();
      m_armed = true;
    }

    bool on_response(int code, span<const std::uint8_t> body, t_connection_context& context) override {
      if (!stop_timer()) return false;
      m_callback(code, body, context);
      m_connection.finish_outer_call();
      return true;
    }

    bool timer_armed() const override { return m_armed; }

    void abandon() override {
      if (!stop_timer()) return;
      m_callback(LUDRA_ERROR_CONNECTION_DESTROYED, span<const std::uint8_t>(), m_connection.get_context_ref());
      m_connection.finish_outer_call();
    }

    // The first call decides: true when it cancelled the one pending wait.
    bool stop_timer() override {
      if (m_stop_requested) return m_stopped_in_time;
      m_stop_requested = true;
      m_stopped_in_time = m_timer.cancel() == 1;
      return m_stopped_in_time;
    }

    // Gives a response that is still arriving its full timeout again; the
    // handshake keeps its first deadline.
    void reset_timer() override {
      if (m_command == LUDRA_HANDSHAKE_COMMAND || m_stop_requested) return;
      if (m_timer.cancel() == 0) return;  // no wait pending: the timeout already fired
      start_wait();
    }

   private:
    void start_wait() {
      m_timer.expires_after(wait_duration(m_timeout_ms));
      m_timer.async_wait([&connection = m_connection, callback = m_callback, command = m_command,
                          timeout = m_timeout_ms](const boost::system::error_code& error) mutable {
        if (error == boost::asio::error::operation_aborted) return;
        MCINFO("net", connection.get_context_ref() << "Timeout on invoke operation happened, command: " << command
                                                   << " timeout: " << timeout);
        callback(LUDRA_ERROR_CONNECTION_TIMEDOUT, span<const std::uint8_t>(), connection.get_context_ref());
        connection.close(false);
        connection.finish_outer_call();
      });
    }

    // Absurdly long timeouts are cut to a year instead of overflowing the
    // clock's arithmetic.
    static std::chrono::milliseconds wait_duration(std::uint64_t timeout_ms) {
      constexpr std::uint64_t year_ms = 365ull * 24 * 3600 * 1000;
      return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(timeout_ms, year_ms)));
    }

    callback_t m_callback;
    async_protocol_handler& m_connection;  // kept alive by the outer call while armed
    lattis::steady_timer m_timer;  // on the node's clock, which tests drive
    bool m_armed = false;
    bool m_stop_requested = false;
    bool m_stopped_in_time = false;
    std::uint64_t m_timeout_ms;
    int m_command;
  };

  async_protocol_handler(net_utils::i_service_endpoint* endpoint, config_type& config,
                         t_connection_context& context)
      : m_endpoint(endpoint),
        m_handler_config(config),
        m_context(context),
        m_max_packet_size(config.initial_packet_limit) {}
  async_protocol_handler(const async_protocol_handler&) = delete;
  async_protocol_handler& operator=(const async_protocol_handler&) = delete;

  // Unregisters the connection (which reports its closing), then waits up to
  // 60 seconds for outer calls still open; the connection's own pin makes
  // that wait a safeguard only.
  virtual ~async_protocol_handler() {
    try {
      if (m_registered) m_handler_config.unregister_connection(this);
    } catch (...) {
    }
    for (int i = 0; i < 600 && m_wait_count != 0; ++i) misc_utils::sleep_milliseconds(100);
    try {
      if (m_wait_count != 0) {
        MCERROR("net", "Failed to wait for operation completion. m_wait_count = " << m_wait_count.load());
      } else {
        MCTRACE("net", m_context << "~async_protocol_handler()");
      }
    } catch (...) {
    }
  }

  // Takes bytes read from the connection; false when the connection must
  // close (a framing violation, a failed answer, or closing under way).
  // Called for one connection by one thread at a time.
  virtual bool handle_recv(const void* data, std::size_t length);

  // Enters this handler into the server's connection map, once, when the
  // connection starts.
  void register_connection() {
    if (m_registered) return;
    m_registered = true;
    m_handler_config.register_connection(this);
  }

  // The hooks of the TCP connection that owns this handler: its start, a
  // callback it was asked for, the moment it starts going away, and held
  // requests.
  void on_start() { register_connection(); }
  void handle_qued_callback() {
    if (m_handler_config.commands_handler) m_handler_config.commands_handler->callback(m_context);
  }
  void on_release() { release_invokes(); }
  // Every packet is taken as it arrives: none is ever held back.
  bool holds_requests() const { return false; }
  bool resume_requests() { return true; }

  bool start_outer_call() {
    MCTRACE("net", m_context << "[ludra_protocol] -->> start_outer_call");
    if (!m_endpoint->add_ref()) {
      MCERROR("net", m_context << "[ludra_protocol] -->> start_outer_call failed");
      return false;
    }
    ++m_wait_count;
    return true;
  }

  bool finish_outer_call() {
    MCTRACE("net", m_context << "[ludra_protocol] <<-- finish_outer_call");
    --m_wait_count;
    m_endpoint->release();
    return true;
  }

  // Queues one whole packet; false for less than a header or when the
  // connection refuses it. The body is counted as traffic, the header not.
  // Every packet of the connection passes here (answers, notifications,
  // requests), so a large one, a span of blocks for a syncing peer say,
  // is noted here for the giving back of its memory.
  bool send_message(byte_slice message) {
    packet_header header;
    if (!load_packet_header(message.view(), header)) return false;
    note_answer_sent(message.size());
    if (!m_endpoint->do_send(std::move(message))) return false;
    on_ludra_traffic(m_context, true, true, false, header.body_size, command_category(header.command));
    MCDEBUG("net", m_context << "LUDRA_PACKET_SENT. [len=" << header.body_size << ", flags" << header.flags
                             << ", r?=" << static_cast<char>(header.expect_response) << ", cmd = " << header.command
                             << ", ver=" << header.protocol_version);
    return true;
  }

  // For a caller that holds an outer call on this handler: sends, and
  // consumes that outer call whatever happens.
  bool send(byte_slice message) {
    const auto unpin = misc_utils::create_scope_leave_handler([this] { finish_outer_call(); });
    if (!send_message(std::move(message))) {
      MCERROR("net", m_context << "Failed to send message, dropping it");
      return false;
    }
    return true;
  }

  // Counts the close request (further input is then refused) and closes.
  bool close(bool wait_for_shutdown) {
    ++m_close_requests;
    return m_endpoint->close(wait_for_shutdown);
  }

  bool request_callback() { return m_endpoint->request_callback(); }

  // Sends `message` as a request and registers `callback` for its outcome.
  // The caller holds one outer call on this handler, which is released on
  // every path. A timeout of 0 takes the configuration's. On false the
  // callback has already run once with the reason.
  template <typename callback_t>
  bool async_invoke(int command, message_writer message, const callback_t& callback, std::size_t timeout = 0) {
    const auto unpin = misc_utils::create_scope_leave_handler([this] { finish_outer_call(); });
    std::uint64_t timeout_ms = timeout == 0 ? m_handler_config.invoke_timeout_ms : timeout;
    int outcome = LUDRA_OK;
    {
      lattis::scoped_lock<checked_mutex> invoke_lock(m_invoke_lock);
      lattis::scoped_lock<checked_recursive_mutex> pending_lock(m_pending_invokes_lock);
      // The peer's answer to our handshake may be large; raised even when the
      // send then fails.
      if (command == LUDRA_HANDSHAKE_COMMAND) m_max_packet_size.exchange(m_handler_config.packet_limit);
      if (!send_message(message.finalize_invoke(command))) {
        MCERROR("net", m_context << "Failed to do_send");
        outcome = LUDRA_ERROR_CONNECTION;
      } else if (!add_invoke_response_handler(callback, timeout_ms, *this, command)) {
        outcome = LUDRA_ERROR_CONNECTION_DESTROYED;
      }
    }
    if (outcome == LUDRA_OK) return true;
    callback_t report = callback;
    report(outcome, span<const std::uint8_t>(), m_context);
    return false;
  }

  // Creates and registers the record of an invoke; false when the protocol
  // is released or the record could not pin the connection.
  template <typename callback_t>
  bool add_invoke_response_handler(const callback_t& callback, std::uint64_t timeout_ms,
                                   async_protocol_handler& connection, int command) {
    lattis::scoped_lock<checked_recursive_mutex> lock(m_pending_invokes_lock);
    if (m_released) {
      MCERROR("net", "Adding response handler to a released object");
      return false;
    }
    auto record = std::make_shared<anvoke_handler<callback_t>>(callback, timeout_ms, connection, command);
    m_pending_invokes.push_back(record);
    return record->timer_armed();
  }

  // The receive path's step for a response: the oldest pending invoke gets
  // it, unless its timeout already fired (then the response is dropped).
  // False when no invoke was ever waiting for it.
  bool handle_response(std::int32_t return_code, span<const std::uint8_t> body) {
    std::shared_ptr<invoke_response_handler_base> answered;
    {
      lattis::scoped_lock<checked_recursive_mutex> lock(m_pending_invokes_lock);
      if (m_pending_invokes.empty()) {
        if (m_wait_count == 0 && m_close_requests == 0) {
          MCERROR("net", m_context << "no active invoke when response came, wtf?");
          return false;
        }
        return true;
      }
      if (m_pending_invokes.front()->stop_timer()) {
        answered = std::move(m_pending_invokes.front());
        m_pending_invokes.pop_front();
      }
    }
    if (answered) answered->on_response(return_code, body, m_context);
    return true;
  }

  // The receive path's step while a response is still arriving: the oldest
  // pending invoke gets its full timeout again. False when none is pending.
  bool reset_oldest_invoke_timer() {
    lattis::scoped_lock<checked_recursive_mutex> lock(m_pending_invokes_lock);
    if (m_pending_invokes.empty()) return false;
    m_pending_invokes.front()->reset_timer();
    return true;
  }

  // Run while the connection is torn down: no invoke can be added any more,
  // and every pending one ends with LUDRA_ERROR_CONNECTION_DESTROYED, oldest
  // first, outside the lock.
  bool release_invokes() {
    std::list<std::shared_ptr<invoke_response_handler_base>> abandoned;
    {
      lattis::scoped_lock<checked_recursive_mutex> lock(m_pending_invokes_lock);
      m_released = true;
      abandoned.swap(m_pending_invokes);
    }
    for (const auto& record : abandoned) record->abandon();
    return true;
  }

  t_connection_context& get_context_ref() noexcept { return m_context; }
  const t_connection_context& get_context_ref() const noexcept { return m_context; }
  std::uint32_t wait_count() const noexcept { return m_wait_count.load(); }
  std::uint32_t close_requests() const noexcept { return m_close_requests.load(); }
  std::uint64_t max_packet_size() const noexcept { return m_max_packet_size.load(); }

 private:
  std::atomic<bool> m_released{false};  // set under m_pending_invokes_lock
  checked_mutex m_invoke_lock;           // taken before m_pending_invokes_lock
  std::atomic<std::uint32_t> m_wait_count{0};      // open outer calls
  std::atomic<std::uint32_t> m_close_requests{0};  // nonzero: input is refused
  net_utils::i_service_endpoint* m_endpoint;  // the owning connection
  config_type& m_handler_config;
  t_connection_context& m_context;
  std::atomic<std::uint64_t> m_max_packet_size;  // receive limit
  bool m_registered = false;
  checked_recursive_mutex m_pending_invokes_lock;  // guards m_pending_invokes and m_released
  std::list<std::shared_ptr<invoke_response_handler_base>> m_pending_invokes
      LATTIS_GUARDED_BY(m_pending_invokes_lock);  // oldest first

  // Receive state, touched only by handle_recv.
  enum stream_state : int { awaiting_header = 0, awaiting_body = 1 };
  bool dispatch(const packet_header& header, span<const std::uint8_t> body);
  bool reassemble_fragments(std::uint64_t max_packet_size);
  bool body_too_large(const packet_header& header, std::uint64_t max_packet_size) const;
  net_utils::buffer m_cache_in_buffer;  // received, not yet parsed
  std::string m_fragment_buffer;        // bodies of the fragments of one message so far
  packet_header m_current_header{};
  int m_state = awaiting_header;
  std::uint32_t m_peer_protocol_version = 0;
};

}  // namespace ludra
}  // namespace lattis

#include "net/detail/ludra_receive_path.inl"

