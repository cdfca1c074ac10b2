// The peer-to-peer instance of the TCP connection and server: a ludra
// protocol handler over the base connection context. Instantiated here once,
// so that every member compiles and the library carries one copy of them.
#include "net/tcp_server_ludra.h"

namespace lattis {
namespace net_utils {

template class connection<ludra::async_protocol_handler<connection_context_base>>;
template class boosted_tcp_server<ludra::async_protocol_handler<connection_context_base>>;

}  // namespace net_utils
}  // namespace lattis
