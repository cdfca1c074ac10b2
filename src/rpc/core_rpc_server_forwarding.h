// The forward to the bootstrap daemon that forwardable handlers offer first.
// Apart from the server's class so that the files that only call handlers
// (the daemon's command runner, tests) do not compile the three call shapes.
#pragma once

#include <string>
#include <utility>

#include "rpc/bootstrap_invoke.h"
#include "rpc/core_rpc_server.h"

namespace nodara {

template <typename Request, typename Response>
bool core_rpc_server::use_bootstrap_daemon_if_necessary(invoke_http_mode mode, const char* command_path,
                                                        const Request& req, Response& res, bool& r) {
  res.untrusted = false;
  if (bootstrap_declined_early()) return false;
  // Named only for a forward: most paths are too long for a string's own room.
  const std::string command_name(command_path);
  lattis::scoped_lock forward(m_bootstrap_forward_lock);
  i_bootstrap_daemon* daemon = prepare_bootstrap_forward();
  if (daemon == nullptr) return false;
  if (!valid_invoke_http_mode(mode)) return false;
  // The answer is loaded apart: when it fails or is refused, the handler
  // serves from the response it gave us, untouched.
  Response remote{};
  const call_outcome outcome = bootstrap_invoke::invoke(*daemon, mode, command_name, req, remote);
  // A daemon that answered, even to refuse the call, is in working order;
  // only one that gave no usable answer is left until its next check.
  mark_bootstrap_used(command_name, outcome == call_outcome::failed);
  const bool ok = accept_bootstrap_status(outcome == call_outcome::loaded, command_name, remote.status);
  r = ok;
  if (!ok) return false;
  res = std::move(remote);
  res.untrusted = true;
  return true;
}

}  // namespace nodara
