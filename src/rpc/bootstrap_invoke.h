// One RPC call carried to a remote node and its answer loaded into the
// caller's response, in the three shapes a call can take: the request as a
// JSON object to the command's path, as a binary portable-storage document to
// the command's path, or inside a JSON-RPC 2.0 envelope to "/json_rpc".
//
// The answer is untrusted input: only code 200 counts, no key is required,
// a value of the wrong kind fails the load (logged by the structure), and a
// binary body is read under fixed limits of objects, fields and strings.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/abstract_http_client.h"
#include "byte_slice.h"
#include "storages/http_abstract_invoke.h"
#include "net/jsonrpc_structs.h"
#include "serialization/keyvalue_struct_io.h"
#include "storages/portable_storage.h"

namespace nodara {
namespace bootstrap_invoke {

// The first buffer of a binary request body.
constexpr std::size_t BINARY_REQUEST_BUFFER = 16384;
// The most objects, fields and strings one binary answer may hold.
constexpr std::size_t BINARY_REPLY_LIMIT = 196608;
constexpr const char* JSON_RPC_PATH = "/json_rpc";
// Every forwarded JSON-RPC call carries this id.
constexpr const char* JSON_RPC_ID = "0";

using lattis::net_utils::http::abstract_http_client;
using lattis::net_utils::http::http_response_info;

template <typename Request, typename Response>
bool invoke_http_json(abstract_http_client& transport, std::string_view uri, const Request& req, Response& res,
                      std::chrono::milliseconds timeout, std::string_view method = "POST") {
  return lattis::net_utils::invoke_http_json(uri, req, res, transport, timeout, method);
}

template <typename Request, typename Response>
bool invoke_http_bin(abstract_http_client& transport, std::string_view uri, const Request& req, Response& res,
                     std::chrono::milliseconds timeout, std::string_view method = "POST") {
  lattis::byte_slice body;
  if (!lattis::serialization::store_struct_to_binary(req, body, BINARY_REQUEST_BUFFER)) return false;
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  const http_response_info* reply = lattis::net_utils::invoke_exchange(transport, uri, text, timeout, method, {});
  if (reply == nullptr) return false;
  static const lattis::serialization::portable_storage::limits_t limits{BINARY_REPLY_LIMIT, BINARY_REPLY_LIMIT,
                                                                        BINARY_REPLY_LIMIT};
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(reply->m_body.data());
  return lattis::serialization::load_struct_from_binary(res, {bytes, reply->m_body.size()}, &limits);
}

// On success the whole result replaces `res`: keys the answer left out come
// back at their defaults, not at what `res` held.
template <typename Request, typename Response>
bool invoke_http_json_rpc(abstract_http_client& transport, std::string_view method_name, const Request& req,
                          Response& res, std::chrono::milliseconds timeout, lattis::json_rpc::error& error,
                          std::string_view method = "POST") {
  return lattis::net_utils::invoke_http_json_rpc(JSON_RPC_PATH, std::string(method_name), req, res, error, transport,
                                                 timeout, method, JSON_RPC_ID);
}

}  // namespace bootstrap_invoke
}  // namespace nodara
