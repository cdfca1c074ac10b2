// The JSON-RPC 2.0 frame of the HTTP RPC server: one request read from the
// body, its method looked up in a fixed table, the handler called and a
// result or error reply written. Every request that reaches the frame is
// handled: errors travel in the body, the HTTP status stays 200. A "method"
// that is not a string throws out of the frame (the caller answers 500).
// The method name is the client's: it reaches the log escaped and bounded.
//
// The frame is a template over the object whose members handle the methods,
// so that a table of recording handlers can drive it as the server's does.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "net/connection_context_base.h"
#include "log/escape_for_log.h"
#include "net/http_base.h"
#include "net/jsonrpc_structs.h"
#include "serialization/keyvalue_struct_io.h"
#include "log/log_rate_limit.h"
#include "log/misc_log_ex.h"

namespace nodara {
namespace json_rpc_frame {

using lattis::net_utils::connection_context_base;
using lattis::net_utils::http::http_response_info;

constexpr const char* LOG_CATEGORY = "daemon.rpc";
// The server's own trouble (a handler that threw, the store that failed an
// answer), which the default log rules show; what clients send stays in
// LOG_CATEGORY, which they keep quiet.
constexpr const char* STATE_LOG_CATEGORY = "daemon.rpc.state";
// The blank before the type is how every client of this server has always
// seen it; it stays.
constexpr const char* JSON_CONTENT_TYPE = " application/json";
constexpr const char* JSON_MIME = "application/json";

inline std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count() /
      1000000);
}

inline void write_error(http_response_info& response, const lattis::serialization::storage_entry& id,
                        std::int64_t code, const std::string& message) {
  lattis::json_rpc::error_reply reply;
  reply.jsonrpc = "2.0";
  reply.id = id;
  reply.error.code = code;
  reply.error.message = message;
  lattis::serialization::store_struct_to_json(reply, response.m_body);
}

template <typename Result>
void write_result(http_response_info& response, const lattis::serialization::storage_entry& id, Result&& result,
                  const std::string& name, std::uint64_t t0, std::uint64_t t1) {
  const std::uint64_t t2 = now_ms();
  lattis::json_rpc::response<std::decay_t<Result>> reply;
  reply.jsonrpc = "2.0";
  reply.id = id;
  reply.result = std::forward<Result>(result);
  lattis::serialization::store_struct_to_json(reply, response.m_body);
  const std::uint64_t t3 = now_ms();
  response.m_mime_type = JSON_MIME;
  response.m_header_info.m_content_type = JSON_CONTENT_TYPE;
  MCDEBUG(LOG_CATEGORY,
          "/json_rpc[" << lattis::escape_for_log(name) << "] processed with " << t1 - t0 << "/" << t2 - t1 << "/" << t3 - t2 << "ms");
}

// Loads the envelope; false after answering "Invalid params".
template <typename Params>
bool load_envelope(lattis::json_rpc::request<Params>& envelope, lattis::serialization::portable_storage& document,
                   http_response_info& response) {
  response.m_mime_type = JSON_MIME;
  if (envelope.load(document)) return true;
  write_error(response, envelope.id, -32602, "Invalid params");
  return false;
}

template <typename Server>
using method_server = void (*)(Server&, lattis::serialization::portable_storage&, http_response_info&,
                               connection_context_base&, const std::string& name, const char* handler_name);

template <typename Server>
struct method {
  const char* name;
  bool refused_when_restricted;
  const char* handler_name;
  method_server<Server> serve;
};

template <typename Server, typename Command>
using error_handler = bool (Server::*)(const typename Command::request_t&, typename Command::response_t&,
                                       lattis::json_rpc::error&, const connection_context_base*);
template <typename Server, typename Command>
using plain_handler = bool (Server::*)(const typename Command::request_t&, typename Command::response_t&,
                                       const connection_context_base*);

// A method whose handler fills an error object when it fails.
template <typename Server, typename Command, error_handler<Server, Command> Handler>
void serve_method(Server& server, lattis::serialization::portable_storage& document, http_response_info& response,
                  connection_context_base& context, const std::string& name, const char* handler_name) {
  const std::uint64_t t0 = now_ms();
  lattis::json_rpc::request<typename Command::request_t> envelope;
  if (!load_envelope(envelope, document, response)) return;
  const std::uint64_t t1 = now_ms();
  typename Command::response res;
  lattis::json_rpc::error error;
  MCINFO(LOG_CATEGORY, context << "Calling RPC method " << lattis::escape_for_log(name));
  bool ok = false;
  try {
    ok = (server.*Handler)(envelope.params, res, error, &context);
  } catch (const std::exception& e) {
    MCERROR_LIMITED(STATE_LOG_CATEGORY,
                    context << "Failed to " << handler_name << "(): " << lattis::escape_for_log(e.what()));
    // A thrown handler left no meaningful error object: an error with code 0
    // and an empty message reads as success to JSON-RPC clients.
    write_error(response, envelope.id, -32603, "Internal error");
    return;
  }
  if (!ok) {
    write_error(response, envelope.id, error.code, error.message);
    return;
  }
  write_result(response, envelope.id, static_cast<typename Command::response_t&&>(res), name, t0, t1);
}

// A method whose handler has no error object.
template <typename Server, typename Command, plain_handler<Server, Command> Handler>
void serve_plain_method(Server& server, lattis::serialization::portable_storage& document,
                        http_response_info& response, connection_context_base& context, const std::string& name,
                        const char* handler_name) {
  const std::uint64_t t0 = now_ms();
  lattis::json_rpc::request<typename Command::request_t> envelope;
  if (!load_envelope(envelope, document, response)) return;
  const std::uint64_t t1 = now_ms();
  typename Command::response res;
  MCINFO(LOG_CATEGORY, context << "calling RPC method " << lattis::escape_for_log(name));
  try {
    (server.*Handler)(envelope.params, res, &context);
  } catch (const std::exception& e) {
    MCERROR_LIMITED(STATE_LOG_CATEGORY,
                    context << "Failed to " << handler_name << "(): " << lattis::escape_for_log(e.what()));
    write_error(response, envelope.id, -32603, "Internal error");
    return;
  }
  write_result(response, envelope.id, static_cast<typename Command::response_t&&>(res), name, t0, t1);
}

// One request of `body`: the reply is written into `response`.
template <typename Server, std::size_t N>
void dispatch(Server& server, bool restricted, const method<Server> (&table)[N], const std::string& body,
              http_response_info& response, connection_context_base& context) {
  response.m_mime_type = JSON_MIME;
  lattis::serialization::portable_storage document;
  const lattis::serialization::storage_entry no_id{};
  if (!document.load_from_json(body)) {
    write_error(response, no_id, -32700, "Parse error");
    return;
  }
  lattis::serialization::storage_entry raw_id{std::string()};
  document.get_value("id", raw_id, nullptr);
  std::string name;
  if (!document.get_value("method", name, nullptr)) {
    write_error(response, no_id, -32600, "Invalid Request");
    return;
  }
  // The document is this function's own: only its accessor is const.
  const lattis::serialization::hsection root = const_cast<lattis::serialization::section*>(&document.root());
  document.insert_new_entry_get_storage_entry("params", root,
                                              lattis::serialization::storage_entry(lattis::serialization::section{}));
  for (const method<Server>& m : table) {
    if (name != m.name || (m.refused_when_restricted && restricted)) continue;
    m.serve(server, document, response, context, name, m.handler_name);
    return;
  }
  write_error(response, raw_id, -32601, "Method not found");
}

}  // namespace json_rpc_frame
}  // namespace nodara
