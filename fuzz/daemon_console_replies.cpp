// The console's reading of a node's answers, on arbitrary bodies: the first
// byte picks the command structure, the rest is the HTTP body as the console
// would receive it, read both as a plain answer and as a JSON-RPC envelope.
// Whatever loads is written again, and that text must load and write back
// to itself (values may be normalised once on the way, never twice).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "check.h"
#include "storages/http_abstract_invoke.h"
#include "serialization/keyvalue_struct_io.h"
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

using fuzz_support::check;

// Writes and loads in turn, three texts in all, and compares the last two. The first text is left
// out of the comparison because loading it may still normalise a value; from the second on,
// nothing may change.
template <typename Body>
void stable_after_one_trip(const Body& loaded) {
  std::string first;
  lattis::serialization::store_struct_to_json(loaded, first);
  // The braces value-initialise the body, so a plain field missing from the text starts at zero
  // instead of leftover memory, which could make the texts differ by chance.
  Body again{};
  // A first text that does not load ends the check without a failure. Only the second text,
  // written from a body that did load, is required to load.
  if (!lattis::serialization::load_struct_from_json(again, first)) return;
  std::string second;
  lattis::serialization::store_struct_to_json(again, second);
  Body third{};
  // check is a function and not a macro, so the load in its argument runs in every build.
  check(lattis::serialization::load_struct_from_json(third, second));
  std::string third_text;
  lattis::serialization::store_struct_to_json(third, third_text);
  check(third_text == second);
}

// The two shapes are tried independently: a body that loads as both is checked twice, and one that
// loads as neither passes without a check.
template <typename C>
void read_reply(const std::string& body) {
  typename C::response plain;
  if (lattis::serialization::load_struct_from_json(plain, body)) {
    // The template argument is given explicitly, so the plain answer is checked as a response_t,
    // the same type the envelope's result has.
    stable_after_one_trip<typename C::response_t>(plain);
  }
  lattis::net_utils::json_rpc_reply<typename C::response_t> envelope;
  if (lattis::serialization::load_struct_from_json(envelope, body)) {
    // Only the result makes the trip; the envelope's other fields are not written back.
    stable_after_one_trip<typename C::response_t>(envelope.result);
  }
}

using reply_reader = void (*)(const std::string&);

// The structures whose answers the console reads.
const reply_reader READERS[] = {
    read_reply<nodara::COMMAND_RPC_GET_PEER_LIST>,
    read_reply<nodara::COMMAND_RPC_SAVE_BC>,
    read_reply<nodara::COMMAND_RPC_SET_LOG_HASH_RATE>,
    read_reply<nodara::COMMAND_RPC_GET_INFO>,
    read_reply<nodara::COMMAND_RPC_MINING_STATUS>,
    read_reply<nodara::COMMAND_RPC_GET_NET_STATS>,
    read_reply<nodara::COMMAND_RPC_GET_LIMIT>,
    read_reply<nodara::COMMAND_RPC_GET_BLOCK_HEADERS_RANGE>,
    read_reply<nodara::COMMAND_RPC_SET_LOG_LEVEL>,
    read_reply<nodara::COMMAND_RPC_SET_LOG_CATEGORIES>,
    read_reply<nodara::COMMAND_RPC_GET_HEIGHT>,
    read_reply<nodara::COMMAND_RPC_GET_BLOCK>,
    read_reply<nodara::COMMAND_RPC_GET_TRANSACTIONS>,
    read_reply<nodara::COMMAND_RPC_IS_KEY_IMAGE_SPENT>,
    read_reply<nodara::COMMAND_RPC_START_MINING>,
    read_reply<nodara::COMMAND_RPC_STOP_MINING>,
    read_reply<nodara::COMMAND_RPC_STOP_DAEMON>,
    read_reply<nodara::COMMAND_RPC_SET_LIMIT>,
    read_reply<nodara::COMMAND_RPC_POP_BLOCKS>,
    read_reply<nodara::COMMAND_RPC_FLUSH_TRANSACTION_POOL>,
    read_reply<nodara::COMMAND_RPC_GET_OUTPUT_HISTOGRAM>,
    read_reply<nodara::COMMAND_RPC_GET_COINBASE_TX_SUM>,
    read_reply<nodara::COMMAND_RPC_GET_ALTERNATE_CHAINS>,
    read_reply<nodara::COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH>,
    read_reply<nodara::COMMAND_RPC_GET_BASE_FEE_ESTIMATE>,
    read_reply<nodara::COMMAND_RPC_PRUNE_BLOCKCHAIN>,
    read_reply<nodara::COMMAND_RPC_FLUSH_CACHE>,
    read_reply<nodara::COMMAND_RPC_GET_CONNECTIONS>,
    read_reply<nodara::COMMAND_RPC_GETBANS>,
    read_reply<nodara::COMMAND_RPC_SETBANS>,
    read_reply<nodara::COMMAND_RPC_BANNED>,
    read_reply<nodara::COMMAND_RPC_OUT_PEERS>,
    read_reply<nodara::COMMAND_RPC_IN_PEERS>,
    read_reply<nodara::COMMAND_RPC_GET_TRANSACTION_POOL>,
    read_reply<nodara::COMMAND_RPC_GET_TRANSACTION_POOL_STATS>,
    read_reply<nodara::COMMAND_RPC_RELAY_TX>,
    read_reply<nodara::COMMAND_RPC_HARD_FORK_INFO>,
    read_reply<nodara::COMMAND_RPC_SYNC_INFO>,
    read_reply<nodara::COMMAND_RPC_UPDATE>,
    read_reply<nodara::COMMAND_RPC_ACCESS_DATA>,
    read_reply<nodara::COMMAND_RPC_SET_BOOTSTRAP_DAEMON>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a first byte there is nothing to pick a reader with.
  if (size == 0) return 0;
  // The remainder keeps the index inside the table: with its 41 entries, a first byte of 45 picks
  // index 4, the mining status. Adding, removing or moving entries can make a saved input select
  // another structure, and entries past the 256th could not be reached by one byte.
  const std::size_t pick = data[0] % (sizeof(READERS) / sizeof(READERS[0]));
  READERS[pick](std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  return 0;
}
