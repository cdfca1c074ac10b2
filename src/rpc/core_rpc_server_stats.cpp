// The handlers of chain statistics: coinbase sums over a range of blocks,
// the histogram of outputs by amount, the fee estimate and the alternative
// chains. They answer with a status text; none fills the error object.
#include <algorithm>
#include <map>
#include <string>
#include <tuple>

#include "clock_seam.h"
#include "hex.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_core/core.h"
#include "rpc/core_rpc_server.h"
#include "rpc/core_rpc_server_forwarding.h"
#include "rpc/rpc_handler_prologue.h"
#include "rpc/rpc_hex.h"

namespace nodara {
namespace {

constexpr std::uint64_t HISTOGRAM_PRICE_PER_AMOUNT = 25000;
constexpr std::uint64_t HISTOGRAM_PRICE_ALL_AMOUNTS = 5000000;
// A restricted caller counts recent outputs over at most three days.
constexpr std::uint64_t RESTRICTED_RECENT_CUTOFF_SECONDS = 259200;
constexpr std::uint64_t FEE_QUANTIZATION_MASK = 10000;
constexpr std::uint8_t FEE_2021_SCALING_VERSION = 15;
// The version of this RPC interface, major 3 and minor 16, as one number.
constexpr std::uint32_t RPC_VERSION_MAJOR = 3;
constexpr std::uint32_t RPC_VERSION_MINOR = 16;
constexpr std::uint32_t RPC_VERSION = (RPC_VERSION_MAJOR << 16) | RPC_VERSION_MINOR;

using rpc_hex::hex_of;

}  // namespace

bool core_rpc_server::on_get_coinbase_tx_sum(const COMMAND_RPC_GET_COINBASE_TX_SUM::request_t& req,
                                             COMMAND_RPC_GET_COINBASE_TX_SUM::response_t& res,
                                             lattis::json_rpc::error&, const connection_context* ctx) {
  RPC_TRACKER(get_coinbase_tx_sum);
  const std::uint64_t chain_height = m_core.get_current_blockchain_height();
  if (req.height >= chain_height || req.count > chain_height) {
    res.status = "height or count is too large";
    return true;
  }
  const std::uint64_t price = std::max<std::uint64_t>(1, req.count * 2);
  if (!pay_for_call(ctx, req.client, price, "get_coinbase_tx_sum", res, rpc_tracker_entry)) return true;
  const auto sums = m_core.get_coinbase_tx_sum(req.height, static_cast<std::size_t>(req.count));
  split_difficulty(sums.first, res.emission_amount, res.wide_emission_amount, res.emission_amount_top64);
  split_difficulty(sums.second, res.fee_amount, res.wide_fee_amount, res.fee_amount_top64);
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_output_histogram(const COMMAND_RPC_GET_OUTPUT_HISTOGRAM::request_t& req,
                                              COMMAND_RPC_GET_OUTPUT_HISTOGRAM::response_t& res,
                                              lattis::json_rpc::error&, const connection_context* ctx) {
  RPC_TRACKER(get_output_histogram);
  {
    bool r = false;
    if (use_bootstrap_daemon_if_necessary(invoke_http_mode::JSON_RPC, "get_output_histogram", req, res, r)) return r;
  }
  const bool restricted = m_restricted && ctx != nullptr;
  if (restricted && req.amounts.empty()) {
    res.status = "Restricted RPC will not serve histograms on the whole blockchain. Use your own node.";
    return true;
  }
  // Refused before the charge: a call that is answered with nothing costs nothing.
  if (restricted && req.recent_cutoff > 0) {
    const std::uint64_t now = static_cast<std::uint64_t>(lattis::wall_time_t());
    if (now > RESTRICTED_RECENT_CUTOFF_SECONDS && req.recent_cutoff < now - RESTRICTED_RECENT_CUTOFF_SECONDS) {
      res.status = "Recent cutoff is too old";
      return true;
    }
  }
  const std::uint64_t price =
      req.amounts.empty() ? HISTOGRAM_PRICE_ALL_AMOUNTS : HISTOGRAM_PRICE_PER_AMOUNT * req.amounts.size();
  if (!pay_for_call(ctx, req.client, price, "get_output_histogram", res, rpc_tracker_entry)) return true;
  std::map<std::uint64_t, std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> histogram;
  try {
    histogram = m_core.get_blockchain_storage().get_output_histogram(req.amounts, req.unlocked, req.recent_cutoff,
                                                                     req.min_count);
  } catch (const std::exception&) {
    res.status = "Failed to get output histogram";
    return true;
  }
  res.histogram.reserve(histogram.size());
  for (const auto& [amount, counts] : histogram) {
    const auto& [total, unlocked, recent] = counts;
    if (total < req.min_count || (req.max_count != 0 && total > req.max_count)) continue;
    COMMAND_RPC_GET_OUTPUT_HISTOGRAM::entry& e = res.histogram.emplace_back();
    e.amount = amount;
    e.total_instances = total;
    e.unlocked_instances = unlocked;
    e.recent_instances = recent;
  }
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_base_fee_estimate(const COMMAND_RPC_GET_BASE_FEE_ESTIMATE::request_t& req,
                                               COMMAND_RPC_GET_BASE_FEE_ESTIMATE::response_t& res,
                                               lattis::json_rpc::error&, const connection_context* ctx) {
  RPC_TRACKER(get_base_fee_estimate);
  {
    bool r = false;
    if (use_bootstrap_daemon_if_necessary(invoke_http_mode::JSON_RPC, "get_fee_estimate", req, res, r)) return r;
  }
  if (ctx != nullptr) {
    if (!charge_payment(req.client, 1, "get_fee_estimate", false, res.status, res.credits, res.top_hash)) return true;
    rpc_tracker_entry.pay(1);
  }
  const Blockchain& chain = m_core.get_blockchain_storage();
  if (chain.get_current_hard_fork_version() < FEE_2021_SCALING_VERSION) {
    res.fee = chain.get_dynamic_base_fee_estimate(req.grace_blocks);
  } else {
    // Throws for more than 100 grace blocks; the dispatcher answers with an error reply.
    chain.get_dynamic_base_fee_estimate_2021_scaling(req.grace_blocks, res.fees);
    res.fee = res.fees.empty() ? 0 : res.fees.front();
  }
  res.quantization_mask = FEE_QUANTIZATION_MASK;
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_hard_fork_info(const COMMAND_RPC_HARD_FORK_INFO::request_t& req,
                                        COMMAND_RPC_HARD_FORK_INFO::response_t& res, lattis::json_rpc::error&,
                                        const connection_context* ctx) {
  RPC_TRACKER(hard_fork_info);
  {
    bool r = false;
    if (use_bootstrap_daemon_if_necessary(invoke_http_mode::JSON_RPC, "hard_fork_info", req, res, r)) return r;
  }
  if (!charge_for_call(ctx, req.client, 1, "hard_fork_info", false, res, rpc_tracker_entry)) return true;
  const Blockchain& chain = m_core.get_blockchain_storage();
  const std::uint8_t version = req.version == 0 ? chain.get_next_hard_fork_version() : req.version;
  res.version = chain.get_current_hard_fork_version();
  res.enabled = chain.get_hard_fork_voting_info(version, res.window, res.votes, res.threshold, res.earliest_height,
                                                res.voting);
  res.state = static_cast<std::uint32_t>(chain.get_hard_fork_state());
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_version(const COMMAND_RPC_GET_VERSION::request_t& req,
                                     COMMAND_RPC_GET_VERSION::response_t& res, lattis::json_rpc::error&,
                                     const connection_context*) {
  RPC_TRACKER(get_version);
  {
    bool r = false;
    if (use_bootstrap_daemon_if_necessary(invoke_http_mode::JSON_RPC, "get_version", req, res, r)) return r;
  }
  res.version = RPC_VERSION;
  res.release = false;
  res.current_height = m_core.get_current_blockchain_height();
  res.target_height = is_core_ready() ? 0 : m_core.get_target_blockchain_height();
  for (const hard_fork_entry& fork : m_core.get_blockchain_storage().get_hard_fork_table()) {
    COMMAND_RPC_GET_VERSION::hf_entry& entry = res.hard_forks.emplace_back();
    entry.hf_version = fork.version;
    entry.height = fork.height;
  }
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_alternate_chains(const COMMAND_RPC_GET_ALTERNATE_CHAINS::request_t&,
                                              COMMAND_RPC_GET_ALTERNATE_CHAINS::response_t& res,
                                              lattis::json_rpc::error&, const connection_context*) {
  RPC_TRACKER(get_alternate_chains);
  try {
    const auto chains = m_core.get_blockchain_storage().get_alternative_chains();
    for (const auto& [top, hashes] : chains) {
      COMMAND_RPC_GET_ALTERNATE_CHAINS::chain_info& info = res.chains.emplace_back();
      info.block_hash = hex_of(get_block_hash(top.bl));
      info.height = top.height;
      info.length = hashes.size();
      split_difficulty(top.cumulative_difficulty, info.difficulty, info.wide_difficulty, info.difficulty_top64);
      info.block_hashes.reserve(hashes.size());
      for (const crypto::hash& h : hashes) info.block_hashes.push_back(hex_of(h));
      if (info.length > info.height) {
        res.status = "Error finding alternate chain attachment point";
        return true;
      }
      try {
        const block parent = m_core.get_blockchain_storage().get_db().get_block_from_height(info.height - info.length);
        info.main_chain_parent_block = hex_of(get_block_hash(parent));
      } catch (const std::exception&) {
        res.status = "Error finding alternate chain attachment point";
        return true;
      }
    }
  } catch (const std::exception&) {
    res.status = "Error retrieving alternate chains";
    return true;
  }
  res.status = "OK";
  return true;
}

}  // namespace nodara
