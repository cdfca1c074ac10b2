// The settings of one ludra server and its map from connection id to the
// protocol handler of each live connection, shared by all of the server's
// connections. Everything that reaches a connection by its id goes through
// here: sending, closing, requesting a callback, running a function on one
// connection or on all of them.
//
// The rule every operation keeps: the map lock is held only to find handlers
// and pin them (start_outer_call, which keeps the connection alive); the work
// on a connection and every user function run after the lock is released,
// and a scope guard releases each pin exactly once, also when a callback
// throws. So a connection is never freed while it is used, and no user
// function ever runs under the map lock (it may itself send, close or walk).
//
// Lock order: connections_lock, then (inside start_outer_call) the
// connection's own pin lock; nothing else is taken under connections_lock.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/functional/hash.hpp>
#include <boost/uuid/uuid.hpp>

#include "byte_slice.h"
#include "checked_mutex.h"
#include "net/ludra_commands_handler.h"
#include "net/ludra_packet.h"
#include "misc_utils.h"

namespace lattis {
namespace ludra {

template <typename t_connection_context>
class async_protocol_handler;

template <typename t_connection_context>
class async_protocol_handler_config {
 public:
  using connection_context = t_connection_context;
  using handler_type = async_protocol_handler<t_connection_context>;
  using commands_handler_type = ludra_commands_handler<t_connection_context>;
  using destroy_function = void (*)(commands_handler_type*);

  async_protocol_handler_config() { m_connections.max_load_factor(1.0f); }
  async_protocol_handler_config(const async_protocol_handler_config&) = delete;
  async_protocol_handler_config& operator=(const async_protocol_handler_config&) = delete;
  virtual ~async_protocol_handler_config() { install_commands_handler(nullptr, nullptr); }

  // Receives requests, notifications, callbacks and connection events. Not
  // owned unless `destroy` is given; a previous handler installed with a
  // destroy function is destroyed through it.
  void install_commands_handler(commands_handler_type* handler, destroy_function destroy = nullptr) {
    if (commands_handler && commands_handler_destroy) commands_handler_destroy(commands_handler);
    commands_handler = handler;
    commands_handler_destroy = destroy;
  }

  // Hands an already framed packet to the connection: 1 when queued, else 0.
  int send(byte_slice message, const boost::uuids::uuid& connection_id) {
    handler_type* handler = nullptr;
    if (pin_connection(connection_id, handler) != LUDRA_OK) return 0;
    return handler->send(std::move(message)) ? 1 : 0;  // send releases the pin
  }

  // Closes the connection and forgets its id; false when it is not found or
  // is already going away. The connection may still be shutting down after.
  bool close(const boost::uuids::uuid& connection_id, bool wait_for_shutdown = false) {
    handler_type* handler = nullptr;
    if (pin_connection(connection_id, handler) != LUDRA_OK) return false;
    const auto unpin = finish_outer_call_of(handler);
    handler->close(wait_for_shutdown);
    lattis::scoped_lock<checked_recursive_mutex> lock(m_connections_lock);
    m_connections.erase(connection_id);
    return true;
  }

  // Asks the connection to run the commands handler's callback later, from
  // its event loop; false when it is not found or is going away.
  bool request_callback(const boost::uuids::uuid& connection_id) {
    handler_type* handler = nullptr;
    if (pin_connection(connection_id, handler) != LUDRA_OK) return false;
    const auto unpin = finish_outer_call_of(handler);
    handler->request_callback();
    return true;
  }

  // callback(context) -> bool on one connection; false when it is not found.
  template <typename F>
  bool for_connection(const boost::uuids::uuid& connection_id, F&& callback) {
    handler_type* handler = nullptr;
    if (pin_connection(connection_id, handler) != LUDRA_OK) return false;
    const auto unpin = finish_outer_call_of(handler);
    return callback(handler->get_context_ref());
  }

  // callback(context) -> bool on every connection, in no particular order,
  // until one returns false (the result is then false).
  template <typename F>
  bool foreach_connection(F&& callback) {
    std::vector<handler_type*> pinned;
    const auto unpin = misc_utils::create_scope_leave_handler([&pinned] {
      for (handler_type* handler : pinned) handler->finish_outer_call();
    });
    {
      lattis::scoped_lock<checked_recursive_mutex> lock(m_connections_lock);
      pinned.reserve(m_connections.size());
      for (const auto& entry : m_connections)
        if (entry.second && entry.second->start_outer_call()) pinned.push_back(entry.second);
    }
    for (handler_type* handler : pinned)
      if (!callback(handler->get_context_ref())) return false;
    return true;
  }

  // Mapped connections in all, and of each direction, counted under the map
  // lock.
  std::size_t get_connections_count() {
    lattis::scoped_lock<checked_recursive_mutex> lock(m_connections_lock);
    return m_connections.size();
  }
  std::size_t get_out_connections_count() { return count_direction(false); }
  // Connections not destroyed yet, the closed ones whose ids close() forgot
  // included.
  std::size_t get_alive_count() {
    lattis::scoped_lock<checked_recursive_mutex> lock(m_connections_lock);
    return m_alive.size();
  }
  std::size_t get_in_connections_count() { return count_direction(true); }

  // Finds and pins the connection's handler: LUDRA_OK (the caller then owns
  // one outer call on `handler`), LUDRA_ERROR_CONNECTION_NOT_FOUND or
  // LUDRA_ERROR_CONNECTION_DESTROYED.
  int pin_connection(const boost::uuids::uuid& connection_id, handler_type*& handler) {
    lattis::scoped_lock<checked_recursive_mutex> lock(m_connections_lock);
    handler = nullptr;
    const auto found = m_connections.find(connection_id);
    if (found == m_connections.end() || !found->second) return LUDRA_ERROR_CONNECTION_NOT_FOUND;
    handler = found->second;
    return handler->start_outer_call() ? LUDRA_OK : LUDRA_ERROR_CONNECTION_DESTROYED;
  }

  // Closes up to `count` randomly chosen connections of one direction
  // (incoming when `incoming`) without waiting for their shutdown.
  void delete_connections(std::size_t count, bool incoming) {
    std::vector<handler_type*> pinned;
    const auto unpin = misc_utils::create_scope_leave_handler([&pinned] {
      for (handler_type* handler : pinned) handler->finish_outer_call();
    });
    std::size_t chosen = 0;
    {
      lattis::scoped_lock<checked_recursive_mutex> lock(m_connections_lock);
      for (const auto& entry : m_connections) {
        if (entry.second && entry.second->get_context_ref().m_is_income == incoming &&
            entry.second->start_outer_call())
          pinned.push_back(entry.second);
      }
      std::mt19937 shuffler(
          static_cast<std::mt19937::result_type>(std::chrono::system_clock::now().time_since_epoch().count()));
      std::shuffle(pinned.begin(), pinned.end(), shuffler);
      chosen = std::min(count, pinned.size());
      for (std::size_t i = 0; i < chosen; ++i) m_connections.erase(pinned[i]->get_context_ref().m_connection_id);
    }
    for (std::size_t i = 0; i < chosen; ++i) pinned[i]->close(false);
  }

  // Ends every invoke still pending on a connection that has not been
  // destroyed yet, closed ones included, with LUDRA_ERROR_CONNECTION_DESTROYED.
  // For after the event loops ended: an invoke pins its connection until its
  // answer or timer runs, and neither runs any more, so without this the
  // connection and everything its callbacks hold would never be freed.
  void abandon_pending_invokes() {
    std::vector<handler_type*> pinned;
    const auto unpin = misc_utils::create_scope_leave_handler([&pinned] {
      for (handler_type* handler : pinned) handler->finish_outer_call();
    });
    {
      lattis::scoped_lock<checked_recursive_mutex> lock(m_connections_lock);
      pinned.reserve(m_alive.size());
      for (handler_type* handler : m_alive)
        if (handler->start_outer_call()) pinned.push_back(handler);
    }
    for (handler_type* handler : pinned) handler->release_invokes();
  }

  // Asks every connection not destroyed yet to end, closed ones included
  // (those only wait for their last completions), and gives how many there
  // were. For after the event loops ended: the completions the ends queue
  // run only in a loop run again for them.
  std::size_t end_connections_left() {
    std::vector<handler_type*> pinned;
    const auto unpin = misc_utils::create_scope_leave_handler([&pinned] {
      for (handler_type* handler : pinned) handler->finish_outer_call();
    });
    std::size_t left = 0;
    {
      lattis::scoped_lock<checked_recursive_mutex> lock(m_connections_lock);
      left = m_alive.size();
      pinned.reserve(left);
      for (handler_type* handler : m_alive)
        if (handler->start_outer_call()) pinned.push_back(handler);
    }
    for (handler_type* handler : pinned) handler->close(false);
    return left;
  }

  // Enters a starting connection's handler under its id, then reports it.
  void register_connection(handler_type* handler) {
    {
      lattis::scoped_lock<checked_recursive_mutex> lock(m_connections_lock);
      m_connections[handler->get_context_ref().m_connection_id] = handler;
      m_alive.insert(handler);
    }
    if (commands_handler) commands_handler->on_connection_new(handler->get_context_ref());
  }

  // Forgets a dying connection's id, then reports its closing.
  void unregister_connection(handler_type* handler) {
    {
      lattis::scoped_lock<checked_recursive_mutex> lock(m_connections_lock);
      m_connections.erase(handler->get_context_ref().m_connection_id);
      m_alive.erase(handler);
    }
    if (commands_handler) commands_handler->on_connection_close(handler->get_context_ref());
  }

  commands_handler_type* commands_handler = nullptr;
  destroy_function commands_handler_destroy = nullptr;
  // Receive limit of a new connection, and the one installed once the
  // handshake is sent or handled on it.
  std::uint64_t initial_packet_limit = 262144;
  std::uint64_t packet_limit = 100000000;
  // Timeout of invokes that pass 0; the node sets it at start-up.
  std::uint64_t invoke_timeout_ms = 0;

 private:
  std::size_t count_direction(bool incoming) {
    lattis::scoped_lock<checked_recursive_mutex> lock(m_connections_lock);
    std::size_t count = 0;
    for (const auto& entry : m_connections)
      if (entry.second && entry.second->get_context_ref().m_is_income == incoming) ++count;
    return count;
  }

  static misc_utils::auto_scope_leave_caller finish_outer_call_of(handler_type* handler) {
    return misc_utils::create_scope_leave_handler([handler] { handler->finish_outer_call(); });
  }

  checked_recursive_mutex m_connections_lock;
  // Not owning: handlers live and die with their connections.
  std::unordered_map<boost::uuids::uuid, handler_type*, boost::hash<boost::uuids::uuid>> m_connections
      LATTIS_GUARDED_BY(m_connections_lock);
  // Every registered handler until its destruction, also after close()
  // forgot its id.
  std::unordered_set<handler_type*> m_alive LATTIS_GUARDED_BY(m_connections_lock);
};

}  // namespace ludra
}  // namespace lattis

#include "net/ludra_protocol_handler.h"
