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

#include "abstract_http_client.h"
#include "byte_slice.h"
#include "escape_for_log.h"
#include "jsonrpc_structs.h"
#include "keyvalue_serialization.h"
#include "keyvalue_struct_io.h"
#include "misc_log_ex.h"
#include "portable_storage.h"
#include "struct_init.h"

namespace nodara {
namespace bootstrap_invoke {

constexpr const char* LOG_CATEGORY = "net.http";
constexpr const char* JSON_CONTENT_TYPE = "application/json; charset=utf-8";
// The first buffer of a binary request body.
constexpr std::size_t BINARY_REQUEST_BUFFER = 16384;
// The most objects, fields and strings one binary answer may hold.
constexpr std::size_t BINARY_REPLY_LIMIT = 196608;
constexpr const char* JSON_RPC_PATH = "/json_rpc";
// Every forwarded JSON-RPC call carries this id.
constexpr const char* JSON_RPC_ID = "0";

using lattis::net_utils::http::abstract_http_client;
using lattis::net_utils::http::http_response_info;

// The HTTP exchange shared by both body forms: the answer's record when the
// server answered 200, null after the failure was logged.
inline const http_response_info* exchange(abstract_http_client& transport, std::string_view uri,
                                          std::string_view body, std::chrono::milliseconds timeout,
                                          std::string_view method,
                                          const lattis::net_utils::http::fields_list& fields) {
  const http_response_info* reply = nullptr;
  if (!transport.invoke(uri, method, body, timeout, &reply, fields)) {
    MCINFO(LOG_CATEGORY, "Failed to invoke http request to  " << lattis::escape_for_log(uri));
    return nullptr;
  }
  if (reply == nullptr) {
    MCINFO(LOG_CATEGORY, "Failed to invoke http request to  " << lattis::escape_for_log(uri)
                                                                << ", internal error (null response ptr)");
    return nullptr;
  }
  if (reply->m_status_code != 200) {
    MCINFO(LOG_CATEGORY, "Failed to invoke http request to  " << lattis::escape_for_log(uri)
                                                                << ", wrong response code: " << reply->m_status_code);
    return nullptr;
  }
  return reply;
}

template <typename Request, typename Response>
bool invoke_http_json(abstract_http_client& transport, std::string_view uri, const Request& req, Response& res,
                      std::chrono::milliseconds timeout, std::string_view method = "POST") {
  std::string body;
  lattis::serialization::store_struct_to_json(req, body, 0, true);
  const lattis::net_utils::http::fields_list fields{{"Content-Type", JSON_CONTENT_TYPE}};
  const http_response_info* reply = exchange(transport, uri, body, timeout, method, fields);
  if (reply == nullptr) return false;
  return lattis::serialization::load_struct_from_json(res, reply->m_body);
}

template <typename Request, typename Response>
bool invoke_http_bin(abstract_http_client& transport, std::string_view uri, const Request& req, Response& res,
                     std::chrono::milliseconds timeout, std::string_view method = "POST") {
  lattis::byte_slice body;
  if (!lattis::serialization::store_struct_to_binary(req, body, BINARY_REQUEST_BUFFER)) return false;
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  const http_response_info* reply = exchange(transport, uri, text, timeout, method, {});
  if (reply == nullptr) return false;
  static const lattis::serialization::portable_storage::limits_t limits{BINARY_REPLY_LIMIT, BINARY_REPLY_LIMIT,
                                                                        BINARY_REPLY_LIMIT};
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(reply->m_body.data());
  return lattis::serialization::load_struct_from_binary(res, {bytes, reply->m_body.size()}, &limits);
}

// The structure under its value-initialising wrapper: the key maps belong to it.
template <typename T>
struct plain_body {
  using type = T;
};
template <typename T>
struct plain_body<lattis::misc_utils::struct_init<T>> {
  using type = T;
};
template <typename T>
using plain_body_t = typename plain_body<T>::type;

// The envelope of a JSON-RPC answer as a client reads it: a result, or an
// error with a code and a message.
template <typename Result>
struct json_rpc_reply : lattis::serialization::kv_serializable<json_rpc_reply<Result>> {
  static constexpr const char* kv_log_category = LOG_CATEGORY;

  std::string jsonrpc;
  lattis::serialization::storage_entry id{};
  Result result{};
  lattis::json_rpc::error error{};

  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    walk.field("jsonrpc", self.jsonrpc);
    walk.field("id", self.id);
    walk.field("result", self.result);
    walk.field("error", self.error);
  }
};

// On success the whole result replaces `res`: keys the answer left out come
// back at their defaults, not at what `res` held.
template <typename Request, typename Response>
bool invoke_http_json_rpc(abstract_http_client& transport, std::string_view method_name, const Request& req,
                          Response& res, std::chrono::milliseconds timeout, lattis::json_rpc::error& error,
                          std::string_view method = "POST") {
  lattis::json_rpc::request<plain_body_t<Request>> envelope;
  envelope.jsonrpc = "2.0";
  envelope.id = lattis::serialization::storage_entry(std::string(JSON_RPC_ID));
  envelope.method = std::string(method_name);
  envelope.params = req;
  json_rpc_reply<plain_body_t<Response>> reply;
  if (!invoke_http_json(transport, JSON_RPC_PATH, envelope, reply, timeout, method)) {
    error = lattis::json_rpc::error{};
    return false;
  }
  if (reply.error.code != 0 || !reply.error.message.empty()) {
    error.code = reply.error.code;
    error.message = reply.error.message;
    MCERROR(LOG_CATEGORY, "RPC call of \"" << lattis::escape_for_log(method_name) << "\" returned error: "
                                           << reply.error.code
                                           << ", message: " << lattis::escape_for_log(reply.error.message));
    return false;
  }
  static_cast<plain_body_t<Response>&>(res) = std::move(reply.result);
  return true;
}

}  // namespace bootstrap_invoke
}  // namespace nodara
