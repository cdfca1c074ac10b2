// JSON-RPC request bodies through the server's JSON-RPC frame, with handlers
// that record their calls. The first byte picks a restricted or an open
// server; the rest is the body. Whatever the body, the frame answers with a
// JSON document holding "jsonrpc" "2.0" and an "id", or throws a standard
// exception (a "method" that is no string), which the server answers 500.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "check.h"
#include "rpc/core_rpc_server_commands.h"
#include "rpc/json_rpc_dispatch.h"

namespace {

using fuzz_support::check;

struct recording_server {
  int calls = 0;

  bool on_count(const nodara::COMMAND_RPC_GETBLOCKCOUNT::request_t& params,
                nodara::COMMAND_RPC_GETBLOCKCOUNT::response_t& res, const lattis::net_utils::connection_context_base*) {
    ++calls;
    if (params.size() == 3) throw std::runtime_error("three");
    res.count = params.size();
    res.status = "OK";
    return true;
  }

  bool on_info(const nodara::COMMAND_RPC_GET_INFO::request_t& params, nodara::COMMAND_RPC_GET_INFO::response_t& res,
               lattis::json_rpc::error& error, const lattis::net_utils::connection_context_base*) {
    ++calls;
    if (params.client == "throw") throw std::runtime_error("thrown");
    if (!params.client.empty()) {
      error.code = -5;
      error.message = params.client;
      return false;
    }
    res.status = "OK";
    return true;
  }
};

using nodara::json_rpc_frame::method;
using nodara::json_rpc_frame::serve_method;
using nodara::json_rpc_frame::serve_plain_method;

const method<recording_server> METHODS[] = {
    {"get_block_count", false, "on_count",
     &serve_plain_method<recording_server, nodara::COMMAND_RPC_GETBLOCKCOUNT, &recording_server::on_count>},
    {"get_info", false, "on_info",
     &serve_method<recording_server, nodara::COMMAND_RPC_GET_INFO, &recording_server::on_info>},
    {"sync_info", true, "on_info",
     &serve_method<recording_server, nodara::COMMAND_RPC_GET_INFO, &recording_server::on_info>},
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mlog_set_log("*:FATAL");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool restricted = (data[0] & 1) != 0;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  recording_server server;
  lattis::net_utils::connection_context_base context;
  lattis::net_utils::http::http_response_info response;
  try {
    nodara::json_rpc_frame::dispatch(server, restricted, METHODS, body, response, context);
  } catch (const std::exception&) {
    return 0;
  }
  check(server.calls <= 1);
  lattis::serialization::portable_storage reply;
  check(reply.load_from_json(response.m_body));
  std::string version;
  check(reply.get_value("jsonrpc", version, nullptr) && version == "2.0");
  lattis::serialization::storage_entry id;
  check(reply.get_value("id", id, nullptr));
  check(response.m_mime_type == "application/json");
  return 0;
}
