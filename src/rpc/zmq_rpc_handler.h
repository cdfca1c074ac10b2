// What the ZeroMQ server asks of whoever answers its requests: one reply text
// for one request text. The server calls it on its own thread, one request at
// a time.
#pragma once

#include <string>

#include "byte_slice.h"

namespace nodara {
namespace rpc {

class RpcHandler {
 public:
  RpcHandler() = default;
  RpcHandler(const RpcHandler&) = delete;
  RpcHandler& operator=(const RpcHandler&) = delete;
  virtual ~RpcHandler() = default;

  // The whole reply to `request`, which the handler may consume.
  virtual lattis::byte_slice handle(std::string&& request) = 0;
};

}  // namespace rpc
}  // namespace nodara
