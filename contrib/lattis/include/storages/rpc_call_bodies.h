// The texts of one RPC command's call and answer, apart from whatever carries
// them: the request as a JSON object, the JSON-RPC 2.0 envelope around it,
// and the envelope of the answer with the rule that picks its result or its
// error. A caller that sends them over its own exchange reads and writes them
// byte for byte as the HTTP invoke (storages/http_abstract_invoke.h) does.
#pragma once

#include <string>
#include <utility>

#include "log/escape_for_log.h"
#include "log/misc_log_ex.h"
#include "net/jsonrpc_structs.h"
#include "serialization/keyvalue_struct_io.h"
#include "storages/portable_storage.h"
#include "struct_init.h"

namespace lattis {
namespace net_utils {

constexpr const char* INVOKE_LOG_CATEGORY = "net.http";

// The request as the JSON object a command's path takes.
template <typename Request>
std::string json_call_body(const Request& req) {
  std::string body;
  serialization::store_struct_to_json(req, body, 0, true);
  return body;
}

// The structure under its value-initialising wrapper: the key maps belong to it.
template <typename T>
struct unwrapped_body {
  using type = T;
};
template <typename T>
struct unwrapped_body<misc_utils::struct_init<T>> {
  using type = T;
};
template <typename T>
using unwrapped_body_t = typename unwrapped_body<T>::type;

// The envelope of a JSON-RPC answer as a client reads it: a result, or an
// error with a code and a message; "jsonrpc" and "id" are read, never compared.
template <typename Result>
struct json_rpc_reply : serialization::kv_serializable<json_rpc_reply<Result>> {
  static constexpr const char* kv_log_category = INVOKE_LOG_CATEGORY;

  std::string jsonrpc;
  serialization::storage_entry id{};
  Result result{};
  json_rpc::error error{};

  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    walk.field("jsonrpc", self.jsonrpc);
    walk.field("id", self.id);
    walk.field("result", self.result);
    walk.field("error", self.error);
  }
};

// The call of `method_name` with `req` as its params, under the id `req_id`.
template <typename Request>
json_rpc::request<unwrapped_body_t<Request>> json_rpc_call(std::string method_name, const Request& req,
                                                           const std::string& req_id) {
  json_rpc::request<unwrapped_body_t<Request>> envelope;
  envelope.jsonrpc = "2.0";
  envelope.id = serialization::storage_entry(req_id);
  envelope.method = std::move(method_name);
  envelope.params = req;
  return envelope;
}

// True when the loaded answer holds no error: its whole result then replaces
// `res`, so keys the answer left out come back at their defaults. Otherwise
// `res` is untouched, `error` holds the answer's error and the refusal of
// `method_name` is logged.
template <typename Result, typename Response>
bool take_json_rpc_result(json_rpc_reply<Result>& reply, const std::string& method_name, Response& res,
                          json_rpc::error& error) {
  if (reply.error.code != 0 || !reply.error.message.empty()) {
    error.code = reply.error.code;
    error.message = reply.error.message;
    MCERROR(INVOKE_LOG_CATEGORY, "RPC call of \"" << escape_for_log(method_name) << "\" returned error: "
                                                  << reply.error.code
                                                  << ", message: " << escape_for_log(reply.error.message));
    return false;
  }
  static_cast<Result&>(res) = std::move(reply.result);
  return true;
}

}  // namespace net_utils
}  // namespace lattis
