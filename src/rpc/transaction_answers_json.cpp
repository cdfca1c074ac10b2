#include "rpc/transaction_answers_json.h"

#include <cstddef>
#include <vector>

#include "rpc/json_answer_section.h"

namespace nodara {
namespace {

using entry = COMMAND_RPC_GET_TRANSACTIONS::entry;

// One entry's section, its keys in name order: a mined entry says where in
// the chain it is, a pool entry when it came and whether it went out.
void put_entry(std::string& out, std::size_t level, const entry& e) {
  json_section section(out, level);
  section.text("as_hex", e.as_hex);
  section.text("as_json", e.as_json);
  if (!e.in_pool) {
    section.number("block_height", e.block_height);
    section.number("block_timestamp", e.block_timestamp);
    section.number("confirmations", e.confirmations);
  }
  section.flag("double_spend_seen", e.double_spend_seen);
  section.flag("in_pool", e.in_pool);
  if (!e.in_pool) section.numbers("output_indices", e.output_indices);
  section.text("prunable_as_hex", e.prunable_as_hex);
  section.text("prunable_hash", e.prunable_hash);
  section.text("pruned_as_hex", e.pruned_as_hex);
  if (e.in_pool) {
    section.number("received_timestamp", e.received_timestamp);
    section.flag("relayed", e.relayed);
  }
  section.text("tx_hash", e.tx_hash);
  section.close();
}

// Room for the whole answer: its texts and the keys and layout around them.
std::size_t answer_size(const COMMAND_RPC_GET_TRANSACTIONS::response_t& res) {
  const auto texts_size = [](const std::vector<std::string>& texts) {
    std::size_t size = 0;
    for (const std::string& text : texts) size += text.size() + 3;
    return size;
  };
  // The lists written from the entries take as much room again as their texts.
  const std::size_t listed = res.entry_lists.filled ? 2 : 1;
  std::size_t size = 256 + texts_size(res.txs_as_hex) + texts_size(res.txs_as_json) + texts_size(res.missed_tx);
  for (const entry& e : res.txs) {
    size += 512 + listed * (e.as_hex.size() + e.as_json.size()) + e.pruned_as_hex.size() + e.prunable_as_hex.size() +
            e.tx_hash.size() + e.prunable_hash.size() + 21 * e.output_indices.size();
  }
  return size;
}

// "txs_as_hex" and "txs_as_json": copies the answer carries, or the texts of
// its first entries.
void put_entry_lists(json_section& root, const COMMAND_RPC_GET_TRANSACTIONS::response_t& res) {
  const auto& lists = res.entry_lists;
  if (!lists.filled) {
    root.texts("txs_as_hex", res.txs_as_hex);
    root.texts("txs_as_json", res.txs_as_json);
    return;
  }
  const auto put_texts = [&](const char* name, std::string entry::*text) {
    root.list(name, lists.count,
              [&](std::string& out, std::size_t i) { lattis::serialization::dump_string_as_json(out, res.txs[i].*text); });
  };
  put_texts("txs_as_hex", &entry::as_hex);
  if (lists.with_json) put_texts("txs_as_json", &entry::as_json);
}

}  // namespace

bool store_get_transactions_json(const COMMAND_RPC_GET_TRANSACTIONS::response_t& res, std::string& body) {
  return write_json_answer(body, answer_size(res), [&](json_section& root) {
    root.number("credits", res.credits);
    root.texts("missed_tx", res.missed_tx);
    root.text("status", res.status);
    root.text("top_hash", res.top_hash);
    root.list("txs", res.txs.size(),
              [&](std::string& list, std::size_t i) { put_entry(list, root.element_level(), res.txs[i]); });
    put_entry_lists(root, res);
    root.flag("untrusted", res.untrusted);
  });
}

}  // namespace nodara
