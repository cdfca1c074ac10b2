// The commands the node serves itself, read from the wire and answered, the
// rest handed to the payload handler, and the connection events of the
// zones' servers.

#include "p2p/net_node.h"

#include <exception>

#include "net/ludra_invoke.h"
#include "net/ludra_traffic.h"
#include "log/log_rate_limit.h"
#include "log/misc_log_ex.h"
#include "p2p/p2p_answer_writer.h"
#include "storages/portable_storage.h"

namespace nodetool {

// Turns the wire bytes of one request into `t_command::request` in two steps, first a generic
// document under the body limits, then the typed struct, calls the member function `handler` and
// writes its answer into `response`. Gives -1 if either read or the final write fails; otherwise
// the handler's own result is passed through.
template <typename t_command, typename t_handler>
std::int32_t node_server::invoke_adapter(int command, lattis::span<const std::uint8_t> body,
                                         lattis::byte_stream& response, p2p_connection_context& context,
                                         t_handler handler) {
  const std::string category = lattis::ludra::command_category(command);
  lattis::serialization::portable_storage document;
  if (!document.load_from_binary(body, &lattis::net_utils::ludra_body_limits())) {
    lattis::ludra::on_ludra_traffic(context, false /*initiated_by_us*/, false /*sent*/, true /*corrupt*/, body.size(),
                                    category);
    MCERROR("net", "Failed to load_from_binary in command " << command);
    return -1;
  }
  typename t_command::request request{};
  if (!request.load(document)) {
    lattis::ludra::on_ludra_traffic(context, false /*initiated_by_us*/, false /*sent*/, true /*corrupt*/, body.size(),
                                    category);
    MCERROR("net", "Failed to load in_struct in command " << command);
    return -1;
  }
  // Counted before the handler runs, so a parsed request is in the traffic figures whatever the
  // handler returns or throws; the two failure paths above count theirs as corrupt and leave.
  lattis::ludra::on_ludra_traffic(context, false /*initiated_by_us*/, false /*sent*/, false /*corrupt*/, body.size(),
                                  category);
  typename t_command::response answer{};
  const int result = (this->*handler)(command, request, answer, context);
  // The answer is written even when the handler's result is an error code. A failure here replaces
  // that result with -1, while anything the handler changed stays changed.
  if (!store_answer_binary(answer, response)) {
    MCERROR_LIMITED("net.state", "Failed to store_to_binary in command" << command);
    return -1;
  }
  return result;
}

// Common path of requests and notifications: the address filter, then the node's own commands,
// then the payload handler. A filtered or unclaimed command gives -6 to a request but 0 to a
// notification; a std::exception thrown anywhere below gives -4 to both.
std::int32_t node_server::handle_invoke_map(bool is_notify, int command, lattis::span<const std::uint8_t> body,
                                            lattis::byte_stream& response, p2p_connection_context& context) {
  try {
    if (is_filtered_command(context.m_remote_address, command)) return is_notify ? 0 : -6;
    // The four commands served here are answered as requests only. A notification carrying one of
    // their IDs skips the switch and goes to the payload handler like any other command.
    if (!is_notify) {
      switch (command) {
        case COMMAND_HANDSHAKE::ID:
          return invoke_adapter<COMMAND_HANDSHAKE>(command, body, response, context, &node_server::handle_handshake);
        case COMMAND_TIMED_SYNC::ID:
          return invoke_adapter<COMMAND_TIMED_SYNC>(command, body, response, context,
                                                    &node_server::handle_timed_sync);
        case COMMAND_PING::ID:
          return invoke_adapter<COMMAND_PING>(command, body, response, context, &node_server::handle_ping);
        case COMMAND_REQUEST_SUPPORT_FLAGS::ID:
          return invoke_adapter<COMMAND_REQUEST_SUPPORT_FLAGS>(command, body, response, context,
                                                               &node_server::handle_request_support_flags);
        default:
          break;
      }
    }
    const command_outcome outcome = m_payload_handler.handle_invoke_map(is_notify, command, body, response, context);
    if (outcome.handled) return outcome.code;
    MCERROR("net", "Unknown command:" << command);
    lattis::ludra::on_ludra_traffic(context, false /*initiated_by_us*/, false /*sent*/, true /*corrupt*/, body.size(),
                                    "invalid-command");
    return is_notify ? 0 : -6;
  } catch (const std::exception& e) {
    MCERROR("net", "Error in handle_invoke_map: " << e.what());
    return -4;
  }
}

std::int32_t node_server::handle_invoke(int command, lattis::span<const std::uint8_t> body,
                                        lattis::byte_stream& response, p2p_connection_context& context) {
  return handle_invoke_map(false /*is_notify*/, command, body, response, context);
}

std::int32_t node_server::handle_notify(int command, lattis::span<const std::uint8_t> body,
                                        p2p_connection_context& context) {
  // A notification gets no reply, so whatever the payload handler writes lands in this local
  // stream and is dropped on return.
  lattis::byte_stream scratch;
  return handle_invoke_map(true /*is_notify*/, command, body, scratch, context);
}

// ---- connection events ----

void node_server::on_connection_new(p2p_connection_context& context) {
  MCINFO("net.p2p", "[" << lattis::net_utils::print_connection_context(context) << "] NEW CONNECTION");
}

void node_server::on_connection_close(p2p_connection_context& context) {
  // Tested ahead of zone_of below, which needs the zone to be in the map still. On this path only
  // the payload handler hears of the close.
  if (m_zones_going) {
    // A connection dropped with its zone's event loop: that zone's relay and
    // lists may be gone already, and the zone itself out of the map.
    m_payload_handler.on_connection_close(context);
    return;
  }
  network_zone& z = zone_of(context.m_remote_address.get_zone());
  // An outgoing peer that drops while the zone is running loses its anchor entry. Once the stop
  // signal is sent the entries are left in place, so closing the connections does not empty the
  // anchor list.
  if (!z.m_net_server.is_stop_signal_sent() && !context.m_is_income)
    z.m_peerlist.remove_from_peer_anchor(context.m_remote_address);
  z.m_notifier->on_connection_close(context.m_connection_id);
  m_payload_handler.on_connection_close(context);
  MCINFO("net.p2p", "[" << lattis::net_utils::print_connection_context(context) << "] CLOSE CONNECTION");
}

}  // namespace nodetool
