// The handler through which wallets submit a transaction: checked, verified
// by the core, admitted to the pool and relayed.
//
// While the node is not ready the call goes to the bootstrap daemon when one
// stands in, else it is answered "BUSY": a transaction the core has not
// verified is never relayed from here.
#include <string>
#include <utility>
#include <vector>

#include "escape_for_log.h"
#include "hex.h"
#include "misc_log_ex.h"
#include "nodara_core/tx_sanity_check.h"
#include "rpc/core_rpc_server.h"
#include "rpc/rpc_handler_prologue.h"

namespace nodara {
namespace {

constexpr const char* LOG_CATEGORY = "daemon.rpc";
constexpr std::uint64_t SEND_RAW_TX_PRICE = 100;
// Characters of a refused hexadecimal text shown in the log.
constexpr std::size_t LOGGED_HEX_CHARS = 256;

// Copies the core's reasons for a refusal into the answer, and joins their
// words for the log.
std::string copy_refusal(const tx_verification_context& tvc, COMMAND_RPC_SEND_RAW_TX::response_t& res) {
  const std::pair<bool, bool COMMAND_RPC_SEND_RAW_TX::response_t::*> flags[] = {
      {tvc.m_low_mixin, &COMMAND_RPC_SEND_RAW_TX::response_t::low_mixin},
      {tvc.m_double_spend, &COMMAND_RPC_SEND_RAW_TX::response_t::double_spend},
      {tvc.m_invalid_input, &COMMAND_RPC_SEND_RAW_TX::response_t::invalid_input},
      {tvc.m_invalid_output, &COMMAND_RPC_SEND_RAW_TX::response_t::invalid_output},
      {tvc.m_too_big, &COMMAND_RPC_SEND_RAW_TX::response_t::too_big},
      {tvc.m_overspend, &COMMAND_RPC_SEND_RAW_TX::response_t::overspend},
      {tvc.m_fee_too_low, &COMMAND_RPC_SEND_RAW_TX::response_t::fee_too_low},
      {tvc.m_too_few_outputs, &COMMAND_RPC_SEND_RAW_TX::response_t::too_few_outputs},
      {tvc.m_tx_extra_too_big, &COMMAND_RPC_SEND_RAW_TX::response_t::tx_extra_too_big},
      {tvc.m_nonzero_unlock_time, &COMMAND_RPC_SEND_RAW_TX::response_t::nonzero_unlock_time},
  };
  const char* const words[] = {"bad ring size", "double spend",    "invalid input", "invalid output",
                               "too big",       "overspend",       "fee too low",   "too few outputs",
                               "tx-extra too big", "tx unlock time is not zero"};
  std::string reasons;
  for (std::size_t i = 0; i < std::size(flags); ++i) {
    res.*(flags[i].second) = flags[i].first;
    if (!flags[i].first) continue;
    if (!reasons.empty()) reasons += ", ";
    reasons += words[i];
  }
  return reasons;
}

}  // namespace

bool core_rpc_server::on_send_raw_tx(const COMMAND_RPC_SEND_RAW_TX::request_t& req,
                                     COMMAND_RPC_SEND_RAW_TX::response_t& res, const connection_context* ctx) {
  RPC_TRACKER(send_raw_tx);
  {
    bool r = false;
    if (use_bootstrap_daemon_if_necessary(invoke_http_mode::JSON, "/sendrawtransaction", req, res, r)) return r;
  }
  if (!is_core_ready()) {
    res.status = "BUSY";
    return true;
  }
  if (!pay_for_call(ctx, req.client, SEND_RAW_TX_PRICE, "send_raw_tx", res, rpc_tracker_entry)) return true;

  std::string blob;
  if (!lattis::hex::decode_to_string(blob, req.tx_as_hex)) {
    MCWARNING(LOG_CATEGORY, "[on_send_raw_tx]: Failed to parse tx from hexbuff: "
                                << lattis::escape_for_log(req.tx_as_hex, LOGGED_HEX_CHARS));
    res.status = "Failed";
    return true;
  }
  if (req.do_sanity_checks &&
      !tx_sanity_check(blob, m_core.get_blockchain_storage().get_num_mature_outputs(0))) {
    res.status = "Failed";
    res.reason = "Sanity check failed";
    res.sanity_check_failed = true;
    return true;
  }
  res.sanity_check_failed = false;

  tx_verification_context tvc{};
  const relay_method method = req.do_not_relay ? relay_method::none : relay_method::local;
  if (!m_core.handle_incoming_tx(blob, tvc, method, false) || tvc.m_verification_failed) {
    res.status = "Failed";
    const std::string reasons = copy_refusal(tvc, res);
    MCWARNING(LOG_CATEGORY, (tvc.m_verification_failed ? "[on_send_raw_tx]: tx verification failed"
                                                       : "[on_send_raw_tx]: Failed to process tx")
                                << (reasons.empty() ? "" : ": " + reasons));
    return true;
  }
  if (tvc.m_relay == relay_method::none) {
    MCWARNING(LOG_CATEGORY, "[on_send_raw_tx]: tx accepted, but not relayed");
    res.reason = "Not relayed";
    res.not_relayed = true;
    res.status = "OK";
    return true;
  }
  m_p2p.relay_local_transaction(std::move(blob));
  res.status = "OK";
  return true;
}

}  // namespace nodara
