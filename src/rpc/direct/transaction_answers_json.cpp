#include "rpc/direct/transaction_answers_json.h"

#include <cstddef>
#include <vector>

#include "rpc/direct/json_answer_section.h"
#include "serialization/keyvalue_struct_io.h"

namespace nodara {
namespace {

using entry = COMMAND_RPC_GET_TRANSACTIONS::entry;

// Where an entry's "as_hex" and "as_json" values stand in the answer, quotes
// and escapes included: the lists of those texts copy them from there.
struct written_texts {
  std::size_t as_hex_from = 0, as_hex_size = 0;
  std::size_t as_json_from = 0, as_json_size = 0;
};

// One entry's section, its keys in name order: a mined entry says where in
// the chain it is, a pool entry when it came and whether it went out.
void put_entry(std::string& out, std::size_t level, const entry& e, written_texts& written) {
  json_section section(out, level);
  written.as_hex_from = section.digits("as_hex", e.as_hex);
  written.as_hex_size = out.size() - written.as_hex_from;
  written.as_json_from = section.text("as_json", e.as_json);
  written.as_json_size = out.size() - written.as_json_from;
  if (!e.in_pool) {
    section.number("block_height", e.block_height);
    section.number("block_timestamp", e.block_timestamp);
    section.number("confirmations", e.confirmations);
  }
  section.flag("double_spend_seen", e.double_spend_seen);
  section.flag("in_pool", e.in_pool);
  if (!e.in_pool) section.numbers("output_indices", e.output_indices);
  section.digits("prunable_as_hex", e.prunable_as_hex);
  section.digits("prunable_hash", e.prunable_hash);
  section.digits("pruned_as_hex", e.pruned_as_hex);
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
  std::size_t size = 256 + texts_size(res.missed_tx);
  for (const entry& e : res.txs) {
    size += 512 + 2 * (e.as_hex.size() + e.as_json.size()) + e.pruned_as_hex.size() + e.prunable_as_hex.size() +
            e.tx_hash.size() + e.prunable_hash.size() + 21 * e.output_indices.size();
  }
  return size;
}

// "txs_as_hex" and "txs_as_json": the texts of the first `listed` entries,
// copied as they were written there.
void put_entry_lists(json_section& root, std::size_t listed, bool with_json,
                     const std::vector<written_texts>& written) {
  const auto put_texts = [&](const char* name, std::size_t written_texts::*from, std::size_t written_texts::*size) {
    root.list(name, listed, [&](std::string& out, std::size_t i) {
      const std::size_t n = written[i].*size;
      out.reserve(out.size() + n);
      out.append(out.data() + written[i].*from, n);
    });
  };
  put_texts("txs_as_hex", &written_texts::as_hex_from, &written_texts::as_hex_size);
  if (with_json) put_texts("txs_as_json", &written_texts::as_json_from, &written_texts::as_json_size);
}

}  // namespace

void get_transactions_json_writer::listed(COMMAND_RPC_GET_TRANSACTIONS::response_t&, bool with_json) {
  ++m_listed;
  m_with_json = with_json;
}

bool get_transactions_json_writer::store(const COMMAND_RPC_GET_TRANSACTIONS::response_t& res,
                                         std::string& body) const {
  if (m_listed == 0) return lattis::serialization::store_struct_to_json(res, body);
  return write_json_answer(body, answer_size(res), [&](json_section& root) {
    std::vector<written_texts> written(res.txs.size());
    root.number("credits", res.credits);
    root.texts("missed_tx", res.missed_tx);
    root.text("status", res.status);
    root.text("top_hash", res.top_hash);
    root.list("txs", res.txs.size(), [&](std::string& list, std::size_t i) {
      put_entry(list, root.element_level(), res.txs[i], written[i]);
    });
    put_entry_lists(root, m_listed, m_with_json, written);
    root.flag("untrusted", res.untrusted);
  });
}

}  // namespace nodara
