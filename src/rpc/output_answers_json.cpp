#include "rpc/output_answers_json.h"

#include <cstddef>

#include "rpc/json_answer_section.h"

namespace nodara {
namespace {

// One output's section, its keys in name order.
void put_outkey(std::string& out, const COMMAND_RPC_GET_OUTPUTS::outkey& o) {
  json_section section(out, 1);
  section.number("height", o.height);
  section.text("key", o.key);
  section.text("mask", o.mask);
  section.text("txid", o.txid);
  section.flag("unlocked", o.unlocked);
  section.close();
}

// The same section from the chain's output, as the handler would have put
// its hex into the texts.
void put_outkey(std::string& out, const COMMAND_RPC_GET_OUTPUTS_BIN::outkey& o, bool with_txid) {
  json_section section(out, 1);
  section.number("height", o.height);
  section.hex_text("key", o.key);
  section.hex_text("mask", o.mask);
  if (with_txid)
    section.hex_text("txid", o.txid);
  else
    section.member("txid") += "\"\"";
  section.flag("unlocked", o.unlocked);
  section.close();
}

}  // namespace

bool store_get_outs_json(const COMMAND_RPC_GET_OUTPUTS::response_t& res, std::string& body) {
  // An output's section takes some 300 characters.
  const std::size_t size = 128 + (res.outs.size() + res.found.outs.size()) * 320;
  return write_json_answer(body, size, [&](json_section& root) {
    root.number("credits", res.credits);
    if (res.found.filled) {
      const auto& found = res.found;
      root.list("outs", found.outs.size(),
                [&](std::string& list, std::size_t i) { put_outkey(list, found.outs[i], found.with_txids); });
    } else {
      root.list("outs", res.outs.size(), [&](std::string& list, std::size_t i) { put_outkey(list, res.outs[i]); });
    }
    root.text("status", res.status);
    root.text("top_hash", res.top_hash);
    root.flag("untrusted", res.untrusted);
  });
}

}  // namespace nodara
