// One RPC command carried over an HTTP client and its answer read back into
// the command's response: the request as a JSON object to the command's path,
// or wrapped in a JSON-RPC 2.0 envelope to one path that names the method.
//
// The answer is untrusted: only code 200 counts, no key is required, a value
// of the wrong kind ends the load at that key (logged "Exception on
// unserializing: " by the structure), and a JSON-RPC error object fails the
// call. Nothing is printed here; the caller reports failures to its user.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "net/abstract_http_client.h"
#include "log/escape_for_log.h"
#include "net/jsonrpc_structs.h"
#include "serialization/keyvalue_struct_io.h"
#include "log/misc_log_ex.h"
#include "storages/rpc_call_bodies.h"

namespace lattis {
namespace net_utils {

constexpr const char* INVOKE_JSON_CONTENT_TYPE = "application/json; charset=utf-8";

// The record of a 200 answer, or null once the failure is logged. The
// record belongs to the transport and lives until its next exchange.
inline const http::http_response_info* invoke_exchange(http::abstract_http_client& transport, std::string_view uri,
                                                       std::string_view body, std::chrono::milliseconds timeout,
                                                       std::string_view method, const http::fields_list& fields) {
  const http::http_response_info* reply = nullptr;
  if (!transport.invoke(uri, method, body, timeout, &reply, fields)) {
    MCINFO(INVOKE_LOG_CATEGORY, "Failed to invoke http request to  " << escape_for_log(uri));
    return nullptr;
  }
  if (reply == nullptr) {
    MCINFO(INVOKE_LOG_CATEGORY,
           "Failed to invoke http request to  " << escape_for_log(uri) << ", internal error (null response ptr)");
    return nullptr;
  }
  if (reply->m_status_code != 200) {
    MCINFO(INVOKE_LOG_CATEGORY, "Failed to invoke http request to  " << escape_for_log(uri)
                                                                       << ", wrong response code: "
                                                                       << reply->m_status_code);
    return nullptr;
  }
  return reply;
}

// True when a 200 answer parsed as JSON and loaded into `res`; keys the
// answer lacks keep their values in `res` (or their key-map defaults).
template <typename Request, typename Response>
bool invoke_http_json(std::string_view uri, const Request& req, Response& res, http::abstract_http_client& transport,
                      std::chrono::milliseconds timeout, std::string_view method = "POST") {
  const std::string body = json_call_body(req);
  const http::fields_list fields{{"Content-Type", INVOKE_JSON_CONTENT_TYPE}};
  const http::http_response_info* reply = invoke_exchange(transport, uri, body, timeout, method, fields);
  if (reply == nullptr) return false;
  return serialization::load_struct_from_json(res, reply->m_body);
}

// True when the node answered the method without an error; the whole result
// then replaces `res`, so keys the answer left out come back at their
// defaults. On any failure `res` is untouched and `error` holds the answer's
// error (code 0 and no message when the call failed before one was read).
template <typename Request, typename Response>
bool invoke_http_json_rpc(std::string_view uri, std::string method_name, const Request& req, Response& res,
                          json_rpc::error& error, http::abstract_http_client& transport,
                          std::chrono::milliseconds timeout, std::string_view method, const std::string& req_id) {
  const auto envelope = json_rpc_call(std::move(method_name), req, req_id);
  json_rpc_reply<unwrapped_body_t<Response>> reply;
  if (!invoke_http_json(uri, envelope, reply, transport, timeout, method)) {
    error = json_rpc::error{};
    return false;
  }
  return take_json_rpc_result(reply, envelope.method, res, error);
}

// The same call for callers that do not look at the error object.
template <typename Request, typename Response>
bool invoke_http_json_rpc(std::string_view uri, const std::string& method_name, const Request& req, Response& res,
                          http::abstract_http_client& transport, std::chrono::milliseconds timeout,
                          std::string_view method, const std::string& req_id) {
  json_rpc::error error{};
  return invoke_http_json_rpc(uri, std::string(method_name), req, res, error, transport, timeout, method, req_id);
}

}  // namespace net_utils
}  // namespace lattis
