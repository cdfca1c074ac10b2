// The route table of the HTTP RPC server: a path selects one command, whose
// request is read from the body (JSON or binary key-value form), handed to
// its handler and whose response becomes the answer body. "/json_rpc" is the
// JSON-RPC 2.0 endpoint, dispatched on the body's "method".
//
// Paths and method names match exactly: no case folding, no trimming, no
// prefix. A restricted server answers a path or method it does not serve
// exactly as it answers a name no route knows.
#include <cstdint>
#include <string>
#include <type_traits>

#include "log/escape_for_log.h"
#include "serialization/keyvalue_struct_io.h"
#include "log/log_rate_limit.h"
#include "log/misc_log_ex.h"
#include "rpc/core_rpc_server.h"
#include "rpc/direct/direct_forms.h"
#include "rpc/json_rpc_dispatch.h"

namespace nodara {
namespace {

using lattis::net_utils::http::http_request_info;
using lattis::net_utils::http::http_response_info;
using connection_context = core_rpc_server::connection_context;

using json_rpc_frame::JSON_CONTENT_TYPE;
using json_rpc_frame::JSON_MIME;
using json_rpc_frame::now_ms;

// ---- paths ----

// How a route's body is read and its answer written by the general reader
// and writer: JSON or the binary portable-storage form. Both keep the texts
// callers and logs rely on.
struct json_body {
  static constexpr const char* PROCESSED_SUFFIX = "";
  template <typename Request>
  static bool read(Request& req, const std::string& body) {
    return lattis::serialization::load_struct_from_json(req, body);
  }
  static void refused(const std::string&) { MCERROR(json_rpc_frame::LOG_CATEGORY, "Failed to parse JSON request"); }
  template <typename Response>
  static void write(const Response& res, std::string& body) {
    lattis::serialization::store_struct_to_json(res, body);
  }
  static void set_type(http_response_info& response) {
    response.m_mime_type = JSON_MIME;
    response.m_header_info.m_content_type = JSON_CONTENT_TYPE;
  }
};

struct binary_body {
  static constexpr const char* PROCESSED_SUFFIX = "()";
  template <typename Request>
  static bool read(Request& req, const std::string& body) {
    return lattis::serialization::load_struct_from_binary(req, direct_forms::bytes_of(body));
  }
  static void refused(const std::string& body) {
    MCERROR(json_rpc_frame::LOG_CATEGORY, "Failed to parse bin body data, body size=" << body.size());
  }
  template <typename Response>
  static void write(const Response& res, std::string& body) {
    lattis::byte_slice written;
    lattis::serialization::store_struct_to_binary(res, written, 65536);
    body.assign(reinterpret_cast<const char*>(written.data()), written.size());
  }
  static void set_type(http_response_info& response) {
    response.m_mime_type = " application/octet-stream";
    response.m_header_info.m_content_type = " application/octet-stream";
  }
};

// ---- the calls read or written directly (rpc/direct/) ----

// A call without a row goes through the general reader and writer.
struct general_form {};
template <typename Command>
struct direct_form_of {
  using type = general_form;
};
#define NODARA_DIRECT_FORM(command, form) \
  template <>                             \
  struct direct_form_of<command> {        \
    using type = direct_forms::form;      \
  }

NODARA_DIRECT_FORM(COMMAND_RPC_GET_BLOCKS_FAST, get_blocks_bin);
NODARA_DIRECT_FORM(COMMAND_RPC_GET_OUTS_BIN, get_outs_bin);
NODARA_DIRECT_FORM(COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES, o_indexes_bin);
NODARA_DIRECT_FORM(COMMAND_RPC_GET_OUTPUTS, get_outs_json);
NODARA_DIRECT_FORM(COMMAND_RPC_GET_TRANSACTIONS, get_transactions_json);

#undef NODARA_DIRECT_FORM

template <typename Form, typename = void>
struct reads_directly : std::false_type {};
template <typename Form>
struct reads_directly<Form, std::void_t<decltype(&Form::read)>> : std::true_type {};
template <typename Form, typename = void>
struct writes_directly : std::false_type {};
template <typename Form>
struct writes_directly<Form, std::void_t<decltype(&Form::write)>> : std::true_type {};

// What a handler without a sink is given in its place: nothing.
struct no_sink {
  template <typename Request>
  explicit no_sink(const Request&) {}
};
template <typename Form, typename = void>
struct sink_of {
  using type = no_sink;
};
template <typename Form>
struct sink_of<Form, std::void_t<typename Form::sink>> {
  using type = typename Form::sink;
};

template <typename Command, typename Form = typename direct_form_of<Command>::type, typename = void>
struct handler_of {
  using type = bool (core_rpc_server::*)(const typename Command::request_t&, typename Command::response_t&,
                                         const connection_context*);
};
template <typename Command, typename Form>
struct handler_of<Command, Form, std::void_t<typename Form::answer>> {
  using type = bool (core_rpc_server::*)(const typename Command::request_t&, typename Command::response_t&,
                                         typename Form::answer&, const connection_context*);
};

using route_server = bool (*)(core_rpc_server&, const http_request_info&, http_response_info&, connection_context&,
                              const char* path, const char* handler_name);

template <typename Body, typename Form, typename Request>
bool read_body(Request& req, const std::string& body) {
  if constexpr (reads_directly<Form>::value)
    return Form::read(req, body);
  else
    return Body::read(req, body);
}

template <typename Body, typename Form, typename Response, typename Sink>
void write_body(const Response& res, const Sink& sink, std::string& body) {
  if constexpr (!std::is_same_v<Sink, no_sink>)
    Form::write(res, sink, body);
  else if constexpr (writes_directly<Form>::value)
    Form::write(res, body);
  else
    Body::write(res, body);
}

// Loads the body (400 when it does not load), calls the handler (500 when it
// fails or throws) and writes its answer, timing the three steps.
template <typename Body, typename Command, typename handler_of<Command>::type Handler>
bool serve_route(core_rpc_server& server, const http_request_info& request, http_response_info& response,
                 connection_context& context, const char* path, const char* handler_name) {
  using form = typename direct_form_of<Command>::type;
  using sink_type = typename sink_of<form>::type;
  // The steps' times are only written at debug level: without it the clock
  // is not read.
  const bool timed = ::el::base::levelAllowed(el::Level::Debug, json_rpc_frame::LOG_CATEGORY);
  const auto step_time = [timed] { return timed ? now_ms() : std::uint64_t{0}; };
  const std::uint64_t t0 = step_time();
  typename Command::request req;
  if (!read_body<Body, form>(static_cast<typename Command::request_t&>(req), request.m_body)) {
    Body::refused(request.m_body);
    response.m_status_code = 400;
    response.m_status_text = "Bad request";
    return true;
  }
  const std::uint64_t t1 = step_time();
  MCINFO(json_rpc_frame::LOG_CATEGORY, context << "calling " << path);
  typename Command::response res;
  sink_type sink(static_cast<const typename Command::request_t&>(req));
  bool ok = false;
  try {
    if constexpr (std::is_same_v<sink_type, no_sink>)
      ok = (server.*Handler)(req, res, &context);
    else
      ok = (server.*Handler)(req, res, sink, &context);
  } catch (const std::exception& e) {
    MCERROR_LIMITED(json_rpc_frame::STATE_LOG_CATEGORY,
                    context << "Failed to " << handler_name << "(): " << lattis::escape_for_log(e.what()));
  }
  if (!ok) {
    response.m_status_code = 500;
    response.m_status_text = "Internal Server Error";
    return true;
  }
  const std::uint64_t t2 = step_time();
  write_body<Body, form>(static_cast<const typename Command::response_t&>(res), sink, response.m_body);
  Body::set_type(response);
  const std::uint64_t t3 = step_time();
  if (timed) {
    MCDEBUG(json_rpc_frame::LOG_CATEGORY, path << Body::PROCESSED_SUFFIX << " processed with " << t1 - t0 << "/"
                                               << t2 - t1 << "/" << t3 - t2 << "ms");
  }
  return true;
}

struct route {
  const char* path;
  std::size_t path_length;  // told apart by length first: most paths differ in it
  bool restricted_only;  // served only by a server that is not restricted
  const char* handler_name;
  route_server serve;
};

#define NODARA_JSON_ROUTE(path, restricted_only, command, handler) \
  route { path, sizeof(path) - 1, restricted_only, #handler, &serve_route<json_body, command, &core_rpc_server::handler> }
#define NODARA_BIN_ROUTE(path, restricted_only, command, handler) \
  route { path, sizeof(path) - 1, restricted_only, #handler, &serve_route<binary_body, command, &core_rpc_server::handler> }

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
    NODARA_JSON_ROUTE("/set_bootstrap_daemon", true, COMMAND_RPC_SET_BOOTSTRAP_DAEMON, on_set_bootstrap_daemon),
    NODARA_JSON_ROUTE("/stop_daemon", true, COMMAND_RPC_STOP_DAEMON, on_stop_daemon),
    NODARA_JSON_ROUTE("/get_info", false, COMMAND_RPC_GET_INFO, on_get_info),
    NODARA_JSON_ROUTE("/getinfo", false, COMMAND_RPC_GET_INFO, on_get_info),
    NODARA_JSON_ROUTE("/get_net_stats", true, COMMAND_RPC_GET_NET_STATS, on_get_net_stats),
    NODARA_BIN_ROUTE("/get_blocks.bin", false, COMMAND_RPC_GET_BLOCKS_FAST, on_get_blocks),
    NODARA_BIN_ROUTE("/getblocks.bin", false, COMMAND_RPC_GET_BLOCKS_FAST, on_get_blocks),
    NODARA_BIN_ROUTE("/get_blocks_by_height.bin", false, COMMAND_RPC_GET_BLOCKS_BY_HEIGHT, on_get_blocks_by_height),
    NODARA_BIN_ROUTE("/getblocks_by_height.bin", false, COMMAND_RPC_GET_BLOCKS_BY_HEIGHT, on_get_blocks_by_height),
    NODARA_BIN_ROUTE("/get_hashes.bin", false, COMMAND_RPC_GET_HASHES_FAST, on_get_hashes),
    NODARA_BIN_ROUTE("/gethashes.bin", false, COMMAND_RPC_GET_HASHES_FAST, on_get_hashes),
    NODARA_BIN_ROUTE("/get_o_indexes.bin", false, COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES, on_get_indexes),
    NODARA_BIN_ROUTE("/get_outs.bin", false, COMMAND_RPC_GET_OUTS_BIN, on_get_outs_bin),
    NODARA_JSON_ROUTE("/get_transactions", false, COMMAND_RPC_GET_TRANSACTIONS, on_get_transactions),
    NODARA_JSON_ROUTE("/gettransactions", false, COMMAND_RPC_GET_TRANSACTIONS, on_get_transactions),
    NODARA_JSON_ROUTE("/get_alt_blocks_hashes", true, COMMAND_RPC_GET_ALT_BLOCKS_HASHES, on_get_alt_blocks_hashes),
    NODARA_JSON_ROUTE("/is_key_image_spent", false, COMMAND_RPC_IS_KEY_IMAGE_SPENT, on_is_key_image_spent),
    NODARA_JSON_ROUTE("/send_raw_transaction", false, COMMAND_RPC_SEND_RAW_TX, on_send_raw_tx),
    NODARA_JSON_ROUTE("/sendrawtransaction", false, COMMAND_RPC_SEND_RAW_TX, on_send_raw_tx),
    NODARA_JSON_ROUTE("/get_transaction_pool_hashes.bin", false, COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN,
                      on_get_transaction_pool_hashes_bin),
    NODARA_JSON_ROUTE("/get_transaction_pool", true, COMMAND_RPC_GET_TRANSACTION_POOL, on_get_transaction_pool),
    NODARA_JSON_ROUTE("/get_transaction_pool_hashes", false, COMMAND_RPC_GET_TRANSACTION_POOL_HASHES,
                      on_get_transaction_pool_hashes),
    NODARA_JSON_ROUTE("/get_transaction_pool_stats", false, COMMAND_RPC_GET_TRANSACTION_POOL_STATS,
                      on_get_transaction_pool_stats),
    // Mining control.
    NODARA_JSON_ROUTE("/start_mining", true, COMMAND_RPC_START_MINING, on_start_mining),
    NODARA_JSON_ROUTE("/stop_mining", true, COMMAND_RPC_STOP_MINING, on_stop_mining),
    NODARA_JSON_ROUTE("/mining_status", true, COMMAND_RPC_MINING_STATUS, on_mining_status),
    NODARA_JSON_ROUTE("/pop_blocks", true, COMMAND_RPC_POP_BLOCKS, on_pop_blocks),
    NODARA_JSON_ROUTE("/get_limit", false, COMMAND_RPC_GET_LIMIT, on_get_limit),
    NODARA_JSON_ROUTE("/set_limit", true, COMMAND_RPC_SET_LIMIT, on_set_limit),
    NODARA_JSON_ROUTE("/out_peers", true, COMMAND_RPC_OUT_PEERS, on_out_peers),
    NODARA_JSON_ROUTE("/in_peers", true, COMMAND_RPC_IN_PEERS, on_in_peers),
    NODARA_JSON_ROUTE("/update", true, COMMAND_RPC_UPDATE, on_update),
    NODARA_JSON_ROUTE("/get_outs", false, COMMAND_RPC_GET_OUTPUTS, on_get_outs),
    NODARA_BIN_ROUTE("/get_output_distribution.bin", false, COMMAND_RPC_GET_OUTPUT_DISTRIBUTION,
                     on_get_output_distribution_bin),
};

#undef NODARA_JSON_ROUTE
#undef NODARA_BIN_ROUTE

// ---- JSON-RPC methods ----

using json_rpc_frame::method;
using json_rpc_frame::serve_method;
using json_rpc_frame::serve_plain_method;

#define NODARA_METHOD(name, refused, command, handler) \
  method<core_rpc_server> { name, refused, #handler, &serve_method<core_rpc_server, command, &core_rpc_server::handler> }
#define NODARA_PLAIN_METHOD(name, refused, command, handler)   \
  method<core_rpc_server> {                                    \
    name, refused, #handler,                                   \
        &serve_plain_method<core_rpc_server, command, &core_rpc_server::handler> \
  }

// In the order they are tried. Methods whose handlers are not part of this
// server yet have no row: they are answered like unknown names.
const method<core_rpc_server> METHODS[] = {
    NODARA_PLAIN_METHOD("get_block_count", false, COMMAND_RPC_GETBLOCKCOUNT, on_getblockcount),
    NODARA_PLAIN_METHOD("getblockcount", false, COMMAND_RPC_GETBLOCKCOUNT, on_getblockcount),
    NODARA_METHOD("get_info", false, COMMAND_RPC_GET_INFO, on_get_info_json),
    NODARA_METHOD("get_last_block_header", false, COMMAND_RPC_GET_LAST_BLOCK_HEADER, on_get_last_block_header),
    NODARA_METHOD("getlastblockheader", false, COMMAND_RPC_GET_LAST_BLOCK_HEADER, on_get_last_block_header),
    NODARA_METHOD("get_block_header_by_hash", false, COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH, on_get_block_header_by_hash),
    NODARA_METHOD("getblockheaderbyhash", false, COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH, on_get_block_header_by_hash),
    NODARA_METHOD("get_block_headers_range", false, COMMAND_RPC_GET_BLOCK_HEADERS_RANGE, on_get_block_headers_range),
    NODARA_METHOD("getblockheadersrange", false, COMMAND_RPC_GET_BLOCK_HEADERS_RANGE, on_get_block_headers_range),
    NODARA_METHOD("get_block_header_by_height", false, COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT,
                  on_get_block_header_by_height),
    NODARA_METHOD("getblockheaderbyheight", false, COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT,
                  on_get_block_header_by_height),
    NODARA_METHOD("get_block", false, COMMAND_RPC_GET_BLOCK, on_get_block),
    NODARA_METHOD("getblock", false, COMMAND_RPC_GET_BLOCK, on_get_block),
    NODARA_METHOD("flush_txpool", true, COMMAND_RPC_FLUSH_TRANSACTION_POOL, on_flush_txpool),
    NODARA_METHOD("get_output_histogram", false, COMMAND_RPC_GET_OUTPUT_HISTOGRAM, on_get_output_histogram),
    NODARA_METHOD("get_coinbase_tx_sum", true, COMMAND_RPC_GET_COINBASE_TX_SUM, on_get_coinbase_tx_sum),
    NODARA_METHOD("get_fee_estimate", false, COMMAND_RPC_GET_BASE_FEE_ESTIMATE, on_get_base_fee_estimate),
    NODARA_METHOD("get_alternate_chains", true, COMMAND_RPC_GET_ALTERNATE_CHAINS, on_get_alternate_chains),
    NODARA_METHOD("hard_fork_info", false, COMMAND_RPC_HARD_FORK_INFO, on_hard_fork_info),
    NODARA_METHOD("get_version", false, COMMAND_RPC_GET_VERSION, on_get_version),
    NODARA_METHOD("get_output_distribution", false, COMMAND_RPC_GET_OUTPUT_DISTRIBUTION, on_get_output_distribution),
    // Block templates and submission.
    NODARA_METHOD("on_get_block_hash", false, COMMAND_RPC_GETBLOCKHASH, on_getblockhash),
    NODARA_METHOD("on_getblockhash", false, COMMAND_RPC_GETBLOCKHASH, on_getblockhash),
    NODARA_METHOD("get_block_template", false, COMMAND_RPC_GETBLOCKTEMPLATE, on_getblocktemplate),
    NODARA_METHOD("getblocktemplate", false, COMMAND_RPC_GETBLOCKTEMPLATE, on_getblocktemplate),
    NODARA_METHOD("get_miner_data", false, COMMAND_RPC_GETMINERDATA, on_getminerdata),
    NODARA_METHOD("calc_pow", true, COMMAND_RPC_CALCPOW, on_calcpow),
    NODARA_METHOD("add_aux_pow", false, COMMAND_RPC_ADD_AUX_POW, on_add_aux_pow),
    NODARA_METHOD("submit_block", false, COMMAND_RPC_SUBMITBLOCK, on_submitblock),
    NODARA_METHOD("submitblock", false, COMMAND_RPC_SUBMITBLOCK, on_submitblock),
    NODARA_METHOD("generateblocks", true, COMMAND_RPC_GENERATEBLOCKS, on_generateblocks),
    NODARA_METHOD("prune_blockchain", true, COMMAND_RPC_PRUNE_BLOCKCHAIN, on_prune_blockchain),
    NODARA_METHOD("flush_cache", true, COMMAND_RPC_FLUSH_CACHE, on_flush_cache),
    // Connections and bans.
    NODARA_METHOD("get_connections", true, COMMAND_RPC_GET_CONNECTIONS, on_get_connections),
    NODARA_METHOD("set_bans", true, COMMAND_RPC_SETBANS, on_set_bans),
    NODARA_METHOD("get_bans", true, COMMAND_RPC_GETBANS, on_get_bans),
    NODARA_METHOD("banned", true, COMMAND_RPC_BANNED, on_banned),
    // Relay, synchronisation and backlog.
    NODARA_METHOD("relay_tx", true, COMMAND_RPC_RELAY_TX, on_relay_tx),
    NODARA_METHOD("sync_info", true, COMMAND_RPC_SYNC_INFO, on_sync_info),
    NODARA_METHOD("get_txpool_backlog", false, COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG, on_get_txpool_backlog),
    // Access paid for by hashing; the operator's three are not served restricted.
    NODARA_METHOD("rpc_access_info", false, COMMAND_RPC_ACCESS_INFO, on_rpc_access_info),
    NODARA_METHOD("rpc_access_submit_nonce", false, COMMAND_RPC_ACCESS_SUBMIT_NONCE, on_rpc_access_submit_nonce),
    NODARA_METHOD("rpc_access_pay", false, COMMAND_RPC_ACCESS_PAY, on_rpc_access_pay),
    NODARA_METHOD("rpc_access_tracking", true, COMMAND_RPC_ACCESS_TRACKING, on_rpc_access_tracking),
    NODARA_METHOD("rpc_access_data", true, COMMAND_RPC_ACCESS_DATA, on_rpc_access_data),
    NODARA_METHOD("rpc_access_account", true, COMMAND_RPC_ACCESS_ACCOUNT, on_rpc_access_account),
};

#undef NODARA_METHOD
#undef NODARA_PLAIN_METHOD

}  // namespace

bool core_rpc_server::handle_http_request_map(const http_request_info& request, http_response_info& response,
                                              connection_context& context) {
  for (const route& r : ROUTES) {
    if (request.m_URI.size() != r.path_length || request.m_URI.compare(0, r.path_length, r.path) != 0) continue;
    if (r.restricted_only && m_restricted) return false;
    return r.serve(*this, request, response, context, r.path, r.handler_name);
  }
  if (request.m_URI == "/json_rpc") return json_rpc_request(request, response, context);
  return false;
}

bool core_rpc_server::json_rpc_request(const http_request_info& request, http_response_info& response,
                                       connection_context& context) {
  json_rpc_frame::dispatch(*this, m_restricted, METHODS, request.m_body, response, context);
  return true;
}

}  // namespace nodara
