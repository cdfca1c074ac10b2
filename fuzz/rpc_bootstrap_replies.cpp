// The answers a bootstrap daemon sends back, loaded as each call shape loads
// them (a JSON body, a binary body, a JSON-RPC envelope) into the responses
// of the forwarded commands: untrusted bytes must give false or a loaded
// response, never a crash, a hang or an unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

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

// Answers every exchange with code 200 and the fuzzer's bytes.
class canned_daemon final : public nodara::i_bootstrap_daemon {
 public:
  // Takes the bytes by value and moves them in, so the daemon owns its copy and does not depend on
  // the fuzzer's buffer.
  explicit canned_daemon(std::string body) : m_body(std::move(body)) {}
  std::string address() override { return {}; }
  // Reports a server on every call, so no real connection or server choice is involved.
  bool ensure_server() override { return true; }
  // Ignores its arguments, so the request cannot influence the answer. The pointer refers to
  // m_body, never null, and stays valid only as long as the daemon lives.
  const std::string* exchange(std::string_view, std::string_view, nodara::request_body) override { return &m_body; }
  // Passes the caller's verdict through unchanged and drops the message.
  bool report_call_result(bool success, const std::string&) override { return success; }

 private:
  std::string m_body;
};

// Command must have nested request and response types. Results are discarded because a refusal is
// as acceptable as a load; only a crash, a sanitizer report, a timeout or an escaping exception
// counts as a failure.
template <typename Command>
void load_every_shape(canned_daemon& daemon) {
  using namespace nodara::bootstrap_invoke;
  // Being const with no initializer, this compiles only if the request type's own constructor or
  // member defaults set its fields.
  const typename Command::request req;
  typename Command::response json;
  invoke_http_json(daemon, "/x", req, json);
  // A separate response for each shape keeps fields filled by an earlier load, even a partial one,
  // out of the next.
  typename Command::response binary;
  invoke_http_bin(daemon, "/x.bin", req, binary);
  typename Command::response rpc;
  lattis::json_rpc::error error;
  invoke_http_json_rpc(daemon, "x", req, rpc, error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The explicit length keeps zero bytes: an input of 7b 00 7d gives a body of three bytes, not
  // one. There is no selector byte, so the whole input is the body.
  canned_daemon daemon(std::string(reinterpret_cast<const char*>(data), size));
  // Every command whose handler forwards.
  using namespace nodara;
  // One input passes through 33 commands in three shapes, 99 calls in all, so a slow load is
  // multiplied. The order is free, since the daemon's body never changes. A newly forwarded
  // command needs its own line here.
  load_every_shape<COMMAND_RPC_GET_INFO>(daemon);
  load_every_shape<COMMAND_RPC_GET_HEIGHT>(daemon);
  load_every_shape<COMMAND_RPC_GET_LAST_BLOCK_HEADER>(daemon);
  load_every_shape<COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH>(daemon);
  load_every_shape<COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT>(daemon);
  load_every_shape<COMMAND_RPC_GET_BLOCK_HEADERS_RANGE>(daemon);
  load_every_shape<COMMAND_RPC_GET_BLOCK>(daemon);
  load_every_shape<COMMAND_RPC_GETBLOCKTEMPLATE>(daemon);
  load_every_shape<COMMAND_RPC_GET_LIMIT>(daemon);
  // Shapes are not matched to commands: this one is loaded from JSON too.
  load_every_shape<COMMAND_RPC_GET_OUTS_BIN>(daemon);
  load_every_shape<COMMAND_RPC_GET_OUTPUTS>(daemon);
  load_every_shape<COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES>(daemon);
  load_every_shape<COMMAND_RPC_IS_KEY_IMAGE_SPENT>(daemon);
  load_every_shape<COMMAND_RPC_GET_TRANSACTION_POOL_HASHES>(daemon);
  load_every_shape<COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN>(daemon);
  load_every_shape<COMMAND_RPC_GET_BLOCKS_FAST>(daemon);
  load_every_shape<COMMAND_RPC_GET_BLOCKS_BY_HEIGHT>(daemon);
  load_every_shape<COMMAND_RPC_GET_HASHES_FAST>(daemon);
  load_every_shape<COMMAND_RPC_GET_ALT_BLOCKS_HASHES>(daemon);
  load_every_shape<COMMAND_RPC_GET_OUTPUT_HISTOGRAM>(daemon);
  load_every_shape<COMMAND_RPC_GET_BASE_FEE_ESTIMATE>(daemon);
  load_every_shape<COMMAND_RPC_GET_TRANSACTIONS>(daemon);
  load_every_shape<COMMAND_RPC_SEND_RAW_TX>(daemon);
  load_every_shape<COMMAND_RPC_GET_TRANSACTION_POOL>(daemon);
  load_every_shape<COMMAND_RPC_GET_TRANSACTION_POOL_STATS>(daemon);
  load_every_shape<COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG>(daemon);
  load_every_shape<COMMAND_RPC_GET_OUTPUT_DISTRIBUTION>(daemon);
  load_every_shape<COMMAND_RPC_HARD_FORK_INFO>(daemon);
  load_every_shape<COMMAND_RPC_GET_VERSION>(daemon);
  load_every_shape<COMMAND_RPC_ADD_AUX_POW>(daemon);
  load_every_shape<COMMAND_RPC_ACCESS_INFO>(daemon);
  load_every_shape<COMMAND_RPC_ACCESS_SUBMIT_NONCE>(daemon);
  load_every_shape<COMMAND_RPC_ACCESS_PAY>(daemon);
  return 0;
}
