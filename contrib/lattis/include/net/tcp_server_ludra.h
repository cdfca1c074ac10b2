// The TCP connection and server running the ludra protocol handler.
#pragma once

#include "net/connection_context_base.h"
#include "net/ludra_protocol_handler.h"
#include "net/tcp_server.h"

namespace lattis {
namespace net_utils {

template <typename t_connection_context = connection_context_base>
using ludra_connection = connection<ludra::async_protocol_handler<t_connection_context>>;
template <typename t_connection_context = connection_context_base>
using ludra_tcp_server = boosted_tcp_server<ludra::async_protocol_handler<t_connection_context>>;

extern template class connection<ludra::async_protocol_handler<connection_context_base>>;
extern template class boosted_tcp_server<ludra::async_protocol_handler<connection_context_base>>;

}  // namespace net_utils
}  // namespace lattis
