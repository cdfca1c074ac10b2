// One RPC call carried to a remote node and its answer loaded into the
// caller's response, in the three shapes a call can take: the request as a
// JSON object to the command's path, as a binary portable-storage document to
// the command's path, or inside a JSON-RPC 2.0 envelope to "/json_rpc".
//
// The answer is untrusted input: only code 200 counts, no key is required,
// a value of the wrong kind fails the load (logged by the structure), and a
// binary body is read under fixed limits of objects, fields and strings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "byte_slice.h"
#include "net/jsonrpc_structs.h"
#include "rpc/bootstrap_daemon.h"
#include "serialization/keyvalue_struct_io.h"
#include "storages/portable_storage.h"
#include "storages/rpc_call_bodies.h"

namespace nodara {
namespace bootstrap_invoke {

// The first buffer of a binary request body.
constexpr std::size_t BINARY_REQUEST_BUFFER = 16384;
// The most objects, fields and strings one binary answer may hold.
constexpr std::size_t BINARY_REPLY_LIMIT = 196608;
constexpr const char* JSON_RPC_PATH = "/json_rpc";
// Every forwarded JSON-RPC call carries this id.
constexpr const char* JSON_RPC_ID = "0";

// True when the answer loaded into `res`; keys it lacks keep their values.
template <typename Request, typename Response>
bool invoke_http_json(i_bootstrap_daemon& daemon, std::string_view uri, const Request& req, Response& res) {
  const std::string* answer = daemon.exchange(uri, lattis::net_utils::json_call_body(req), request_body::json);
  return answer != nullptr && lattis::serialization::load_struct_from_json(res, *answer);
}

template <typename Request, typename Response>
bool invoke_http_bin(i_bootstrap_daemon& daemon, std::string_view uri, const Request& req, Response& res) {
  lattis::byte_slice body;
  if (!lattis::serialization::store_struct_to_binary(req, body, BINARY_REQUEST_BUFFER)) return false;
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  const std::string* answer = daemon.exchange(uri, text, request_body::binary);
  if (answer == nullptr) return false;
  static const lattis::serialization::portable_storage::limits_t limits{BINARY_REPLY_LIMIT, BINARY_REPLY_LIMIT,
                                                                        BINARY_REPLY_LIMIT};
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(answer->data());
  return lattis::serialization::load_struct_from_binary(res, {bytes, answer->size()}, &limits);
}

// On success the whole result replaces `res`: keys the answer left out come
// back at their defaults, not at what `res` held. On failure `error` holds
// the answer's error (code 0 and no message when none was read).
template <typename Request, typename Response>
bool invoke_http_json_rpc(i_bootstrap_daemon& daemon, std::string_view method_name, const Request& req,
                          Response& res, lattis::json_rpc::error& error) {
  const auto envelope = lattis::net_utils::json_rpc_call(std::string(method_name), req, JSON_RPC_ID);
  lattis::net_utils::json_rpc_reply<lattis::net_utils::unwrapped_body_t<Response>> reply;
  if (!invoke_http_json(daemon, JSON_RPC_PATH, envelope, reply)) {
    error = lattis::json_rpc::error{};
    return false;
  }
  return lattis::net_utils::take_json_rpc_result(reply, envelope.method, res, error);
}

// One call in `mode`, its result reported (report_call_result) whenever a
// server was there to send it to; a JSON-RPC error counts as a failed call
// there.
template <typename Request, typename Response>
call_outcome invoke(i_bootstrap_daemon& daemon, invoke_http_mode mode, const std::string& name, const Request& req,
                    Response& res) {
  if (!daemon.ensure_server()) return call_outcome::failed;
  bool ok = false;
  bool refused = false;
  switch (mode) {
    case invoke_http_mode::JSON:
      ok = invoke_http_json(daemon, name, req, res);
      break;
    case invoke_http_mode::BINARY:
      ok = invoke_http_bin(daemon, name, req, res);
      break;
    case invoke_http_mode::JSON_RPC: {
      lattis::json_rpc::error error;
      ok = invoke_http_json_rpc(daemon, name, req, res, error);
      refused = !ok && (error.code != 0 || !error.message.empty());
      break;
    }
  }
  daemon.report_call_result(ok, res.status);
  if (ok) return call_outcome::loaded;
  return refused ? call_outcome::refused : call_outcome::failed;
}

}  // namespace bootstrap_invoke
}  // namespace nodara
