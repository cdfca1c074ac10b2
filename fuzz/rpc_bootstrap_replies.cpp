// The answers a bootstrap daemon sends back, loaded as each call shape loads
// them (a JSON body, a binary body, a JSON-RPC envelope) into the responses
// of the forwarded commands: untrusted bytes must give false or a loaded
// response, never a crash, a hang or an unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <string>

#include "rpc/bootstrap_invoke.h"
#include "rpc/core_rpc_server_commands.h"
#include "rpc/core_rpc_server_commands_blocks.h"
#include "rpc/core_rpc_server_commands_mining.h"
#include "rpc/core_rpc_server_commands_node.h"
#include "rpc/core_rpc_server_commands_outputs.h"
#include "rpc/core_rpc_server_commands_payment.h"
#include "rpc/core_rpc_server_commands_pool.h"
#include "rpc/core_rpc_server_commands_retrieval.h"
#include "rpc/core_rpc_server_commands_stats.h"
#include "rpc/core_rpc_server_commands_transactions.h"

namespace {

using lattis::net_utils::http::abstract_http_client;
using lattis::net_utils::http::fields_list;
using lattis::net_utils::http::http_response_info;
using lattis::net_utils::http::login;

// Answers every exchange with code 200 and the fuzzer's bytes.
class canned_transport final : public abstract_http_client {
 public:
  explicit canned_transport(std::string body) { m_reply.m_status_code = 200, m_reply.m_body = std::move(body); }
  void set_server(std::string, std::string, std::optional<login>, lattis::net_utils::ssl_options_t) override {}
  void set_auto_connect(bool) override {}
  bool connect(std::chrono::milliseconds) override { return true; }
  bool disconnect() override { return true; }
  bool is_connected(bool*) override { return true; }
  bool invoke(std::string_view, std::string_view, std::string_view, std::chrono::milliseconds,
              const http_response_info** response, const fields_list&) override {
    if (response != nullptr) *response = &m_reply;
    return true;
  }
  bool http_get(std::string_view uri, std::chrono::milliseconds timeout, std::string_view body,
                const http_response_info** response, const fields_list& fields) override {
    return invoke(uri, "GET", body, timeout, response, fields);
  }
  bool http_post(std::string_view uri, std::string_view body, std::chrono::milliseconds timeout,
                 const http_response_info** response, const fields_list& fields) override {
    return invoke(uri, "POST", body, timeout, response, fields);
  }
  std::uint64_t bytes_sent() const override { return 0; }
  std::uint64_t bytes_received() const override { return 0; }

 private:
  http_response_info m_reply;
};

template <typename Command>
void load_every_shape(canned_transport& transport) {
  using namespace nodara::bootstrap_invoke;
  const typename Command::request req;
  constexpr std::chrono::milliseconds timeout{15000};
  typename Command::response json;
  invoke_http_json(transport, "/x", req, json, timeout);
  typename Command::response binary;
  invoke_http_bin(transport, "/x.bin", req, binary, timeout);
  typename Command::response rpc;
  lattis::json_rpc::error error;
  invoke_http_json_rpc(transport, "x", req, rpc, timeout, error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  canned_transport transport(std::string(reinterpret_cast<const char*>(data), size));
  // Every command whose handler forwards.
  using namespace nodara;
  load_every_shape<COMMAND_RPC_GET_INFO>(transport);
  load_every_shape<COMMAND_RPC_GET_HEIGHT>(transport);
  load_every_shape<COMMAND_RPC_GET_LAST_BLOCK_HEADER>(transport);
  load_every_shape<COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH>(transport);
  load_every_shape<COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT>(transport);
  load_every_shape<COMMAND_RPC_GET_BLOCK_HEADERS_RANGE>(transport);
  load_every_shape<COMMAND_RPC_GET_BLOCK>(transport);
  load_every_shape<COMMAND_RPC_GETBLOCKTEMPLATE>(transport);
  load_every_shape<COMMAND_RPC_GET_LIMIT>(transport);
  load_every_shape<COMMAND_RPC_GET_OUTS_BIN>(transport);
  load_every_shape<COMMAND_RPC_GET_OUTPUTS>(transport);
  load_every_shape<COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES>(transport);
  load_every_shape<COMMAND_RPC_IS_KEY_IMAGE_SPENT>(transport);
  load_every_shape<COMMAND_RPC_GET_TRANSACTION_POOL_HASHES>(transport);
  load_every_shape<COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN>(transport);
  load_every_shape<COMMAND_RPC_GET_BLOCKS_FAST>(transport);
  load_every_shape<COMMAND_RPC_GET_BLOCKS_BY_HEIGHT>(transport);
  load_every_shape<COMMAND_RPC_GET_HASHES_FAST>(transport);
  load_every_shape<COMMAND_RPC_GET_ALT_BLOCKS_HASHES>(transport);
  load_every_shape<COMMAND_RPC_GET_OUTPUT_HISTOGRAM>(transport);
  load_every_shape<COMMAND_RPC_GET_BASE_FEE_ESTIMATE>(transport);
  load_every_shape<COMMAND_RPC_GET_TRANSACTIONS>(transport);
  load_every_shape<COMMAND_RPC_SEND_RAW_TX>(transport);
  load_every_shape<COMMAND_RPC_GET_TRANSACTION_POOL>(transport);
  load_every_shape<COMMAND_RPC_GET_TRANSACTION_POOL_STATS>(transport);
  load_every_shape<COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG>(transport);
  load_every_shape<COMMAND_RPC_GET_OUTPUT_DISTRIBUTION>(transport);
  load_every_shape<COMMAND_RPC_HARD_FORK_INFO>(transport);
  load_every_shape<COMMAND_RPC_GET_VERSION>(transport);
  load_every_shape<COMMAND_RPC_ADD_AUX_POW>(transport);
  load_every_shape<COMMAND_RPC_ACCESS_INFO>(transport);
  load_every_shape<COMMAND_RPC_ACCESS_SUBMIT_NONCE>(transport);
  load_every_shape<COMMAND_RPC_ACCESS_PAY>(transport);
  return 0;
}
