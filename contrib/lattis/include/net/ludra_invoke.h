// Typed invokes: a request structure is stored as a key-value document,
// sent on the connection with the given id, and the response body is read
// back into a response structure for the caller's callback(code, response,
// context). The callback runs exactly once for every invoke that reached a
// connection: with the peer's return code and the decoded response, or with
// LUDRA_ERROR_FORMAT, -4 (timeout), -3 (connection gone) or -1 (not sent)
// and a value-initialised response. A return code of 0 or below is a failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include <boost/uuid/uuid.hpp>

#include "net/connection_context_base.h"
#include "net/ludra_handler_config.h"
#include "net/ludra_message_writer.h"
#include "net/ludra_packet.h"
#include "net/ludra_protocol_handler.h"
#include "net/ludra_traffic.h"
#include "log/log_rate_limit.h"
#include "log/misc_log_ex.h"
#include "storages/portable_storage.h"
#include "span.h"

namespace lattis {
namespace net_utils {

// The document budget of every ludra body read from a peer.
inline const serialization::portable_storage::limits_t& ludra_body_limits() {
  static const serialization::portable_storage::limits_t limits{8192, 16384, 16384};
  return limits;
}

template <typename t_result, typename t_arg, typename callback_t, typename t_transport>
bool async_invoke_remote_command2(const connection_context_base& context, int command, const t_arg& request,
                                  t_transport& transport, const callback_t& callback, std::size_t timeout = 0) {
  using handler_type = typename t_transport::handler_type;
  using t_connection_context = typename t_transport::connection_context;

  ludra::message_writer message(16384);
  {
    serialization::portable_storage document;
    request.store(document);
    if (!document.store_to_binary(message.buffer)) {
      MCERROR_LIMITED("net.state", "Failed to store_to_binary in command " << command);
      return false;
    }
  }

  const auto adapter = [callback, command](int code, span<const std::uint8_t> body,
                                           t_connection_context& peer) -> bool {
    t_result response{};
    if (code <= 0) {
      if (!body.empty())
        ludra::on_ludra_traffic(peer, true, false, true, body.size(), ludra::command_category(command));
      MCINFO("net", "Failed to invoke command " << command << " return code " << code);
      callback(code, response, peer);
      return false;
    }
    serialization::portable_storage document;
    if (!document.load_from_binary(body, &ludra_body_limits())) {
      ludra::on_ludra_traffic(peer, true, false, true, body.size(), ludra::command_category(command));
      MCERROR("net", "Failed to load_from_binary on command " << command);
      callback(ludra::LUDRA_ERROR_FORMAT, response, peer);
      return false;
    }
    if (!response.load(document)) {
      ludra::on_ludra_traffic(peer, true, false, true, body.size(), ludra::command_category(command));
      MCERROR("net", "Failed to load result struct on command " << command);
      callback(ludra::LUDRA_ERROR_FORMAT, response, peer);
      return false;
    }
    ludra::on_ludra_traffic(peer, true, false, false, body.size(), ludra::command_category(command));
    callback(code, response, peer);
    return true;
  };

  handler_type* handler = nullptr;
  int result = transport.pin_connection(context.m_connection_id, handler);
  if (result == ludra::LUDRA_OK) result = handler->async_invoke(command, std::move(message), adapter, timeout) ? 1 : 0;
  if (result <= 0) {
    MCINFO("net", "Failed to invoke command " << command << " return code " << result);
    return false;
  }
  return true;
}

}  // namespace net_utils
}  // namespace lattis
