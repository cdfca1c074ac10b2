// The TCP server of the HTTP servers, for the files that reach it through
// http_server_impl_base::m_net_server; instantiated once, in
// http_server_impl_base.cpp.
#pragma once

#include "net/http_protocol_handler.h"
#include "net/http_server_impl_base.h"
#include "net/tcp_server.h"

namespace lattis {
namespace net_utils {

extern template class connection<http::http_custom_handler>;
extern template class boosted_tcp_server<http::http_custom_handler>;

}  // namespace net_utils
}  // namespace lattis
