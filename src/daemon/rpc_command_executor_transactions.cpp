// Looking up one transaction and one key image.
#include <string>

#include "common/format_utils.h"
#include "crypto/hash.h"
#include "daemon/rpc_command_executor_calls.h"
#include "hex.h"
#include "nodara_basic/json_format.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_basic/tx_weight.h"

namespace daemonize {

namespace {

// The hash text of the hash of no bytes: a prunable hash of that value, like
// one of zeros, means there was no prunable part to lose.
const std::string& empty_input_hash_text() {
  // Computed at the first call and kept for the life of the program, so the returned reference
  // stays valid and later lookups do not hash again.
  static const std::string text = lattis::string_tools::pod_to_hex(crypto::fast_hash("", 0));
  return text;
}

// Dumps the bytes of the value, so T must be a plain type without pointers or padding. A 32-byte
// value gives 64 hex digits between the angle brackets.
template <typename T>
std::string bracketed(const T& value) {
  return "<" + lattis::string_tools::pod_to_hex(value) + ">";
}

// Holds a transaction in whichever form the reply had. The full text wins if present; with as_hex
// empty, pruned_as_hex "02aa" and prunable_as_hex "bb", whole() gives "02aabb".
struct tx_texts {
  std::string as_hex;
  std::string pruned_as_hex;
  std::string prunable_as_hex;
  // The whole transaction as hex: the full text, or its two parts joined.
  std::string whole() const { return as_hex.empty() ? pruned_as_hex + prunable_as_hex : as_hex; }
};

// `entry` is null when only a hex text came back, so it must be tested before use. The timestamp
// is printed before any decoding and therefore still appears when the hex or the blob then turns
// out to be unreadable.
void print_metadata(const tx_texts& texts, const nodara::COMMAND_RPC_GET_TRANSACTIONS::entry* entry) {
  // A reply that carries the transaction only as a hex text says nothing of
  // where it is: no block timestamp then.
  if (entry && !entry->in_pool)
    tools::msg_writer() << "Block timestamp: " << entry->block_timestamp << " ("
                        << tools::get_human_readable_timestamp(entry->block_timestamp) << ")";
  std::string bytes;
  if (!lattis::hex::decode_to_string(bytes, texts.pruned_as_hex + texts.prunable_as_hex)) {
    tools::fail_msg_writer() << "Error parsing transaction from hex";
    return;
  }
  nodara::transaction tx;
  if (!nodara::parse_and_validate_tx_from_blob(nodara::to_blobdata_ref(bytes), tx, true)) {
    tools::fail_msg_writer() << "Error parsing transaction blob";
    return;
  }
  // This is the count of decoded bytes, half the number of hex digits: 3000 digits give a size of
  // 1500.
  tools::msg_writer() << "Size: " << bytes.size();
  tools::msg_writer() << "Weight: " << nodara::get_transaction_weight(tx);
}

void print_json(const tx_texts& texts) {
  // True when the first part is there and the second is not, whatever the reason. A reply with
  // only the full text leaves pruned_as_hex empty, so it counts as not pruned and goes to the full
  // parser.
  const bool pruned = !texts.pruned_as_hex.empty() && texts.prunable_as_hex.empty();
  std::string bytes;
  if (!lattis::hex::decode_to_string(bytes, texts.whole())) {
    tools::fail_msg_writer() << "Failed to parse tx to get json format";
    return;
  }
  nodara::transaction tx;
  // Without the prunable part only the base of the transaction can be read, hence the separate
  // parser; the JSON then covers just that base.
  const bool parsed = pruned ? nodara::parse_and_validate_tx_base_from_blob(nodara::to_blobdata_ref(bytes), tx, true, false)
                             : nodara::parse_and_validate_tx_from_blob(nodara::to_blobdata_ref(bytes), tx, true);
  if (!parsed) {
    tools::fail_msg_writer() << "Failed to parse tx blob to get json format";
    return;
  }
  tools::success_msg_writer() << nodara::obj_to_json_str(tx) << std::endl;
}

}  // namespace

// Asks for one transaction, says where it was found, then prints the parts the three flags select.
// A transaction that is not found and a failed call both still return true.
bool t_command_runner::print_transaction(const crypto::hash& transaction_hash, bool include_metadata, bool include_hex,
                                         bool include_json) {
  nodara::COMMAND_RPC_GET_TRANSACTIONS::request req;
  nodara::COMMAND_RPC_GET_TRANSACTIONS::response res;
  req.txs_hashes.push_back(lattis::string_tools::pod_to_hex(transaction_hash));
  req.decode_as_json = false;
  req.prune = false;
  // Asks for the transaction in two parts, which the code below needs to tell a pruned transaction
  // from a whole one.
  req.split = true;
  // The handler's in-process form, which fills the response's lists.
  using get_transactions_handler = bool (nodara::core_rpc_server::*)(
      const nodara::COMMAND_RPC_GET_TRANSACTIONS::request_t&, nodara::COMMAND_RPC_GET_TRANSACTIONS::response_t&,
      const nodara::core_rpc_server::connection_context*);
  // Storing the handler in a pointer of this exact type settles which signature is meant, where
  // the bare name could stand for several overloads.
  const get_transactions_handler handler = &nodara::core_rpc_server::on_get_transactions;
  if (!call_path<nodara::COMMAND_RPC_GET_TRANSACTIONS>(req, res, "/gettransactions", handler,
                                                       "Problem fetching transaction"))
    return true;

  tx_texts texts;
  const nodara::COMMAND_RPC_GET_TRANSACTIONS::entry* entry = nullptr;
  // One hash was sent, so only a list of exactly one item is an answer. The detailed entry is
  // preferred, the bare hex text is the fallback, and anything else is reported as not found.
  if (res.txs.size() == 1) {
    entry = &res.txs.front();
    // All three tests must hold. An empty prunable text with a hash of zeros is not pruned; the
    // same empty text with any other hash, except that of no bytes, is marked "(pruned)", though
    // only for a transaction in the blockchain.
    const bool pruned = entry->prunable_as_hex.empty() &&
                        entry->prunable_hash != lattis::string_tools::pod_to_hex(crypto::null_hash) &&
                        entry->prunable_hash != empty_input_hash_text();
    if (entry->in_pool)
      tools::success_msg_writer() << "Found in pool";
    else
      tools::success_msg_writer() << "Found in blockchain at height " << entry->block_height
                                  << (pruned ? " (pruned)" : "");
    texts = {entry->as_hex, entry->pruned_as_hex, entry->prunable_as_hex};
  } else if (res.txs_as_hex.size() == 1) {
    texts.as_hex = res.txs_as_hex.front();
  } else {
    tools::fail_msg_writer() << "Transaction wasn't found: " << bracketed(transaction_hash) << std::endl;
    return true;
  }

  // Each part is reported on its own: a failure in one does not hide the next.
  if (include_metadata) print_metadata(texts, entry);
  // For a pruned transaction this prints the first part alone, since the second is empty.
  if (include_hex) tools::success_msg_writer() << texts.whole() << std::endl;
  if (include_json) print_json(texts);
  return true;
}

bool t_command_runner::is_key_image_spent(const crypto::key_image& key_image) {
  nodara::COMMAND_RPC_IS_KEY_IMAGE_SPENT::request req;
  nodara::COMMAND_RPC_IS_KEY_IMAGE_SPENT::response res;
  req.key_images.push_back(lattis::string_tools::pod_to_hex(key_image));
  if (!call_path<nodara::COMMAND_RPC_IS_KEY_IMAGE_SPENT>(req, res, "/is_key_image_spent",
                                                         &nodara::core_rpc_server::on_is_key_image_spent,
                                                         "Problem checking key image"))
    return true;
  // One key image was sent, so the reply must hold exactly one status; this check also keeps
  // front() from being called on an empty list.
  if (res.spent_status.size() != 1) {
    tools::fail_msg_writer() << "key image status could not be determined" << std::endl;
    return true;
  }
  // 0 prints "unspent", 1 prints "spent" and 2 prints "spent (in pool)"; any other nonzero value
  // also reads as "spent".
  const int status = res.spent_status.front();
  tools::success_msg_writer() << bracketed(key_image) << ": " << (status != 0 ? "spent" : "unspent")
                              << (status == 2 ? " (in pool)" : "");
  return true;
}

}  // namespace daemonize
