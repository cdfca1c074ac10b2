// The route table of the HTTP RPC server: a path selects one command, whose
// request is read from the body (JSON or binary key-value form), handed to
// its handler and whose response becomes the answer body. "/json_rpc" is the
// JSON-RPC 2.0 endpoint, dispatched on the body's "method".
//
// Paths and method names match exactly: no case folding, no trimming, no
// prefix. A restricted server answers a path or method it does not serve
// exactly as it answers a name no route knows.
#include <chrono>
#include <cstdint>
#include <string>

#include "keyvalue_struct_io.h"
#include "misc_log_ex.h"
#include "rpc/core_rpc_server.h"

namespace nodara {
namespace {

using lattis::net_utils::http::http_request_info;
using lattis::net_utils::http::http_response_info;
using connection_context = core_rpc_server::connection_context;

constexpr const char* LOG_CATEGORY = "daemon.rpc";
// The blank before the type is how every client of this server has always
// seen it; it stays.
constexpr const char* JSON_CONTENT_TYPE = " application/json";
constexpr const char* JSON_MIME = "application/json";

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count() /
      1000000);
}

// ---- paths ----

template <typename Command>
using path_handler = bool (core_rpc_server::*)(const typename Command::request_t&, typename Command::response_t&,
                                               const connection_context*);

using route_server = bool (*)(core_rpc_server&, const http_request_info&, http_response_info&, connection_context&,
                              const char* path, const char* handler_name);

template <typename Command, path_handler<Command> Handler>
bool serve_json_route(core_rpc_server& server, const http_request_info& request, http_response_info& response,
                      connection_context& context, const char* path, const char* handler_name) {
  const std::uint64_t t0 = now_ms();
  typename Command::request req;
  if (!lattis::serialization::load_struct_from_json(req, request.m_body)) {
    MCERROR(LOG_CATEGORY, "Failed to parse JSON request");
    response.m_status_code = 400;
    response.m_status_text = "Bad request";
    return true;
  }
  const std::uint64_t t1 = now_ms();
  MCINFO(LOG_CATEGORY, context << "calling " << path);
  typename Command::response res;
  bool ok = false;
  try {
    ok = (server.*Handler)(req, res, &context);
  } catch (const std::exception& e) {
    MCERROR(LOG_CATEGORY, context << "Failed to " << handler_name << "(): " << e.what());
  }
  if (!ok) {
    response.m_status_code = 500;
    response.m_status_text = "Internal Server Error";
    return true;
  }
  const std::uint64_t t2 = now_ms();
  lattis::serialization::store_struct_to_json(static_cast<const typename Command::response_t&>(res),
                                              response.m_body);
  response.m_mime_type = JSON_MIME;
  response.m_header_info.m_content_type = JSON_CONTENT_TYPE;
  const std::uint64_t t3 = now_ms();
  MCDEBUG(LOG_CATEGORY, path << " processed with " << t1 - t0 << "/" << t2 - t1 << "/" << t3 - t2 << "ms");
  return true;
}

struct route {
  const char* path;
  bool restricted_only;  // served only by a server that is not restricted
  const char* handler_name;
  route_server serve;
};

#define NODARA_JSON_ROUTE(path, restricted_only, command, handler) \
  route { path, restricted_only, #handler, &serve_json_route<command, &core_rpc_server::handler> }

// In the order they are tested. Commands whose handlers are not part of this
// server yet have no row: their paths are answered like unknown paths.
const route ROUTES[] = {
    NODARA_JSON_ROUTE("/get_height", false, COMMAND_RPC_GET_HEIGHT, on_get_height),
    NODARA_JSON_ROUTE("/getheight", false, COMMAND_RPC_GET_HEIGHT, on_get_height),
    NODARA_JSON_ROUTE("/save_bc", true, COMMAND_RPC_SAVE_BC, on_save_bc),
    NODARA_JSON_ROUTE("/get_peer_list", true, COMMAND_RPC_GET_PEER_LIST, on_get_peer_list),
    NODARA_JSON_ROUTE("/get_public_nodes", false, COMMAND_RPC_GET_PUBLIC_NODES, on_get_public_nodes),
    NODARA_JSON_ROUTE("/set_log_hash_rate", true, COMMAND_RPC_SET_LOG_HASH_RATE, on_set_log_hash_rate),
    NODARA_JSON_ROUTE("/set_log_level", true, COMMAND_RPC_SET_LOG_LEVEL, on_set_log_level),
    NODARA_JSON_ROUTE("/set_log_categories", true, COMMAND_RPC_SET_LOG_CATEGORIES, on_set_log_categories),
    NODARA_JSON_ROUTE("/stop_daemon", true, COMMAND_RPC_STOP_DAEMON, on_stop_daemon),
    NODARA_JSON_ROUTE("/get_info", false, COMMAND_RPC_GET_INFO, on_get_info),
    NODARA_JSON_ROUTE("/getinfo", false, COMMAND_RPC_GET_INFO, on_get_info),
    NODARA_JSON_ROUTE("/get_net_stats", true, COMMAND_RPC_GET_NET_STATS, on_get_net_stats),
};

#undef NODARA_JSON_ROUTE

// ---- JSON-RPC methods ----

using method_server = void (*)(core_rpc_server&, lattis::serialization::portable_storage&, http_response_info&,
                               connection_context&, const std::string& name, const char* handler_name);

template <typename Command>
using method_handler = bool (core_rpc_server::*)(const typename Command::request_t&, typename Command::response_t&,
                                                 lattis::json_rpc::error&, const connection_context*);
template <typename Command>
using plain_method_handler = bool (core_rpc_server::*)(const typename Command::request_t&,
                                                       typename Command::response_t&, const connection_context*);

void write_error(http_response_info& response, const lattis::serialization::storage_entry& id, std::int64_t code,
                 const std::string& message) {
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
          "/json_rpc[" << name << "] processed with " << t1 - t0 << "/" << t2 - t1 << "/" << t3 - t2 << "ms");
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

template <typename Command, method_handler<Command> Handler>
void serve_method(core_rpc_server& server, lattis::serialization::portable_storage& document,
                  http_response_info& response, connection_context& context, const std::string& name,
                  const char* handler_name) {
  const std::uint64_t t0 = now_ms();
  lattis::json_rpc::request<typename Command::request_t> envelope;
  if (!load_envelope(envelope, document, response)) return;
  const std::uint64_t t1 = now_ms();
  typename Command::response res;
  lattis::json_rpc::error error;
  MCINFO(LOG_CATEGORY, context << "Calling RPC method " << name);
  bool ok = false;
  try {
    ok = (server.*Handler)(envelope.params, res, error, &context);
  } catch (const std::exception& e) {
    MCERROR(LOG_CATEGORY, context << "Failed to " << handler_name << "(): " << e.what());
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

template <typename Command, plain_method_handler<Command> Handler>
void serve_plain_method(core_rpc_server& server, lattis::serialization::portable_storage& document,
                        http_response_info& response, connection_context& context, const std::string& name,
                        const char* handler_name) {
  const std::uint64_t t0 = now_ms();
  lattis::json_rpc::request<typename Command::request_t> envelope;
  if (!load_envelope(envelope, document, response)) return;
  const std::uint64_t t1 = now_ms();
  typename Command::response res;
  MCINFO(LOG_CATEGORY, context << "calling RPC method " << name);
  try {
    (server.*Handler)(envelope.params, res, &context);
  } catch (const std::exception& e) {
    MCERROR(LOG_CATEGORY, context << "Failed to " << handler_name << "(): " << e.what());
    write_error(response, envelope.id, -32603, "Internal error");
    return;
  }
  write_result(response, envelope.id, static_cast<typename Command::response_t&&>(res), name, t0, t1);
}

struct method {
  const char* name;
  bool refused_when_restricted;
  const char* handler_name;
  method_server serve;
};

#define NODARA_METHOD(name, refused, command, handler) \
  method { name, refused, #handler, &serve_method<command, &core_rpc_server::handler> }
#define NODARA_PLAIN_METHOD(name, refused, command, handler) \
  method { name, refused, #handler, &serve_plain_method<command, &core_rpc_server::handler> }

// In the order they are tried. Methods whose handlers are not part of this
// server yet have no row: they are answered like unknown names.
const method METHODS[] = {
    NODARA_PLAIN_METHOD("get_block_count", false, COMMAND_RPC_GETBLOCKCOUNT, on_getblockcount),
    NODARA_PLAIN_METHOD("getblockcount", false, COMMAND_RPC_GETBLOCKCOUNT, on_getblockcount),
    NODARA_METHOD("get_info", false, COMMAND_RPC_GET_INFO, on_get_info_json),
};

#undef NODARA_METHOD
#undef NODARA_PLAIN_METHOD

}  // namespace

bool core_rpc_server::handle_http_request_map(const http_request_info& request, http_response_info& response,
                                              connection_context& context) {
  for (const route& r : ROUTES) {
    if (request.m_URI != r.path) continue;
    if (r.restricted_only && m_restricted) return false;
    return r.serve(*this, request, response, context, r.path, r.handler_name);
  }
  if (request.m_URI == "/json_rpc") return json_rpc_request(request, response, context);
  return false;
}

bool core_rpc_server::json_rpc_request(const http_request_info& request, http_response_info& response,
                                       connection_context& context) {
  response.m_mime_type = JSON_MIME;
  lattis::serialization::portable_storage document;
  const lattis::serialization::storage_entry no_id{};
  if (!document.load_from_json(request.m_body)) {
    write_error(response, no_id, -32700, "Parse error");
    return true;
  }
  lattis::serialization::storage_entry raw_id{std::string()};
  document.get_value("id", raw_id, nullptr);
  std::string name;
  // A "method" of another kind throws here and is answered 500 by the caller.
  if (!document.get_value("method", name, nullptr)) {
    write_error(response, no_id, -32600, "Invalid Request");
    return true;
  }
  // The document is this function's own: only its accessor is const.
  const lattis::serialization::hsection root = const_cast<lattis::serialization::section*>(&document.root());
  document.insert_new_entry_get_storage_entry("params", root,
                                              lattis::serialization::storage_entry(lattis::serialization::section{}));
  for (const method& m : METHODS) {
    if (name != m.name || (m.refused_when_restricted && m_restricted)) continue;
    m.serve(*this, document, response, context, name, m.handler_name);
    return true;
  }
  write_error(response, raw_id, -32601, "Method not found");
  return true;
}

}  // namespace nodara
