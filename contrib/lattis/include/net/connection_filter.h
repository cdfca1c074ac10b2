// What a server asks of its owner about each new peer: whether the host may
// connect at all, and whether it already holds as many connections as it may.
// Apart from the transport, so that an owner's interface (the node, or what
// the RPC server sees of it) names no socket.
#pragma once

#include <ctime>

#include "net/network_address.h"

namespace lattis {
namespace net_utils {

// Asked once per starting connection; false refuses the peer.
class i_connection_filter {
 public:
  virtual bool is_remote_host_allowed(const network_address& address, std::time_t* t = nullptr) = 0;

 protected:
  ~i_connection_filter() = default;
};

// Asked once per starting incoming connection; true refuses the peer.
class i_connection_limit {
 public:
  virtual bool is_host_limit(const network_address& address) = 0;

 protected:
  ~i_connection_limit() = default;
};

}  // namespace net_utils
}  // namespace lattis
