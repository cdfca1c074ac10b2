/*
 * Keeps the outputs handed to take until store formats them as JSON, one nested section each,
 * between the reply's other keys. Without a take, store passes the response to the general writer
 * instead.
 */
#include "rpc/direct/output_answers_json.h"

#include <cstddef>
#include <utility>

#include "rpc/direct/json_answer_section.h"
#include "serialization/keyvalue_struct_io.h"

namespace nodara {
namespace {

// One output's section, its keys in name order, as the handler would have
// put its hex into the texts.
void put_outkey(std::string& out, const COMMAND_RPC_GET_OUTPUTS_BIN::outkey& o, bool with_txid) {
  // Level 1, as the root is level 0: members are indented four spaces, the closing brace two.
  json_section section(out, 1);
  section.number("height", o.height);
  section.hex_text("key", o.key);
  section.hex_text("mask", o.mask);
  // The key is written even without a transaction hash, its value then an empty string.
  if (with_txid)
    section.hex_text("txid", o.txid);
  else
    section.member("txid") += "\"\"";
  section.flag("unlocked", o.unlocked);
  section.close();
}

}  // namespace

void get_outs_json_writer::take(COMMAND_RPC_GET_OUTPUTS::response_t&,
                                std::vector<COMMAND_RPC_GET_OUTPUTS_BIN::outkey>&& outs, bool with_txids) {
  m_outs = std::move(outs);
  m_with_txids = with_txids;
  // Set even when `outs` is empty, so m_outs being empty never means that nothing was taken.
  m_taken = true;
}

bool get_outs_json_writer::store(const COMMAND_RPC_GET_OUTPUTS::response_t& res, std::string& body) const {
  if (!m_taken) return lattis::serialization::store_struct_to_json(res, body);
  // An output's section takes some 300 characters.
  const std::size_t size = 128 + m_outs.size() * 320;
  return write_json_answer(body, size, [&](json_section& root) {
    root.number("credits", res.credits);
    root.list("outs", m_outs.size(),
              [&](std::string& list, std::size_t i) { put_outkey(list, m_outs[i], m_with_txids); });
    root.text("status", res.status);
    root.text("top_hash", res.top_hash);
    root.flag("untrusted", res.untrusted);
  });
}

}  // namespace nodara
