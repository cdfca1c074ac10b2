// The client of the remote node that answers RPC calls for us while our own
// chain catches up: a fixed address given by the operator, or one picked by
// a node selector among the public nodes we know.
//
// Every call follows one sequence: ensure_server (in automatic mode a node
// is chosen whenever the client is not connected), one exchange bounded by
// CALL_TIMEOUT as a whole, then report_call_result, which in automatic mode
// retires a node that failed or asked to be paid. Its answers are untrusted:
// they come back loaded into the caller's structure only
// (rpc/bootstrap_invoke.h).
//
// What the handlers see of it names no transport: the client that carries
// the exchange is made and compiled in bootstrap_daemon.cpp alone.
//
// The RPC server lets one forward run at a time; inside, the client keeps its
// own locks for its address and its node selector.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_base.h"
#include "rpc/bootstrap_node_selector.h"

namespace nodara {

// How a call goes to the bootstrap daemon.
enum class invoke_http_mode : int { JSON = 0, BINARY = 1, JSON_RPC = 2 };

// What became of one call to the remote node.
enum class call_outcome {
  loaded,   // it answered, and the answer loaded into the response
  refused,  // it answered with a JSON-RPC error object: alive, and it said no
  failed,   // no usable answer: no server, no connection, no answer in time,
            // another HTTP code, or a body that does not load
};

// False, logged, for a value no call shape has.
bool valid_invoke_http_mode(invoke_http_mode mode);

// What a request's body holds, which its exchange says to the remote node.
enum class request_body { json, binary };

class i_bootstrap_daemon {
 public:
  // The one reply status that retires an automatically chosen node although
  // the call itself worked.
  static constexpr std::string_view PAYMENT_REQUIRED = "PAYMENT REQUIRED";

  virtual ~i_bootstrap_daemon() = default;

  // "host:port" of the current server; empty when none is set. Never waits
  // for a running exchange.
  virtual std::string address() = 0;
  // False when there is no server to send to.
  virtual bool ensure_server() = 0;
  // One exchange with the current server: `body` posted to `path`. The body
  // of an answer with code 200, valid until the next exchange; null once the
  // failure (no connection, no answer in time, another code) is logged.
  virtual const std::string* exchange(std::string_view path, std::string_view body, request_body kind) = 0;
  // Returns `success` unchanged; retires the node in automatic mode when the
  // call failed or the reply was exactly "PAYMENT REQUIRED".
  virtual bool report_call_result(bool success, const std::string& status) = 0;
};

// Automatic mode: nodes come from `selector`. Throws std::runtime_error for a
// proxy that is not an IP address with a port.
std::unique_ptr<i_bootstrap_daemon> make_bootstrap_daemon(std::unique_ptr<bootstrap_node::selector> selector,
                                                          const std::string& proxy);
// Fixed mode. Throws std::runtime_error for a bad proxy, or an address or
// login the URL parser refuses.
std::unique_ptr<i_bootstrap_daemon> make_bootstrap_daemon(
    const std::string& address, const std::optional<lattis::net_utils::http::login>& credentials,
    const std::string& proxy);

}  // namespace nodara
