// The output distribution handlers: for each requested amount, the outputs
// of that amount per block (or their running totals) over a range of
// heights, read through the process-wide distribution cache. A restricted
// server serves only the RingCT distribution, and every refusal comes before
// the charge.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nodara_core/core.h"
#include "rpc/core_rpc_server.h"
#include "rpc/core_rpc_server_forwarding.h"
#include "rpc/rpc_error_codes.h"
#include "rpc/rpc_handler.h"
#include "rpc/rpc_handler_prologue.h"

namespace nodara {
namespace {

using namespace rpc_errors;

constexpr std::uint64_t PRICE_PER_RINGCT_DISTRIBUTION = 20;
constexpr std::uint64_t PRICE_PER_OTHER_DISTRIBUTION = 50000;
constexpr const char* RESTRICTED_DISTRIBUTION_TEXT =
    "Restricted RPC can only get output distribution for rct outputs. Use your own node.";
constexpr const char* FAILED_DISTRIBUTION_TEXT = "Failed to get output distribution";

// A restricted caller may ask for exactly the RingCT distribution.
bool restricted_request_allowed(const std::vector<std::uint64_t>& amounts) {
  return amounts.size() == 1 && amounts[0] == 0;
}

std::uint64_t distribution_price(const std::vector<std::uint64_t>& amounts) {
  std::uint64_t price = 0;
  for (std::uint64_t amount : amounts)
    price += amount == 0 ? PRICE_PER_RINGCT_DISTRIBUTION : PRICE_PER_OTHER_DISTRIBUTION;
  return price == 0 ? 1 : price;
}

}  // namespace

bool core_rpc_server::fill_output_distributions(const COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::request_t& req,
                                                COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::response_t& res) {
  // The heights, the block ids the cache checks and the counts all come from
  // one snapshot: one answer never mixes two chains.
  const chain_snapshot snapshot(m_core.get_blockchain_storage());
  const std::uint64_t to_height = req.to_height != 0 ? req.to_height : m_core.get_current_blockchain_height() - 1;
  const auto query = [this](std::uint64_t amount, std::uint64_t from, std::uint64_t to, std::uint64_t& start,
                            std::vector<std::uint64_t>& distribution, std::uint64_t& base) {
    return m_core.get_output_distribution(amount, from, to, start, distribution, base);
  };
  const auto hash_at = [this](std::uint64_t height) {
    return m_core.get_blockchain_storage().get_db().get_block_hash_from_height(height);
  };
  for (std::uint64_t amount : req.amounts) {
    std::optional<rpc::output_distribution_data> data = rpc::RpcHandler::get_output_distribution(
        query, amount, req.from_height, to_height, hash_at, req.cumulative, m_core.get_current_blockchain_height());
    if (!data) return false;
    COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::distribution& entry = res.distributions.emplace_back();
    entry.data = std::move(*data);
    entry.amount = amount;
    entry.binary = req.binary;
    entry.compress = req.compress;
  }
  return true;
}

bool core_rpc_server::on_get_output_distribution(const COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::request_t& req,
                                                 COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::response_t& res,
                                                 lattis::json_rpc::error& error, const connection_context* ctx) {
  RPC_TRACKER(get_output_distribution);
  {
    bool r = false;
    if (use_bootstrap_daemon_if_necessary(invoke_http_mode::JSON_RPC, "get_output_distribution", req, res, r))
      return r;
  }
  if (ctx != nullptr && m_restricted && !restricted_request_allowed(req.amounts))
    return fail(error, ERROR_RESTRICTED, RESTRICTED_DISTRIBUTION_TEXT);
  if (!pay_for_call(ctx, req.client, distribution_price(req.amounts), "get_output_distribution", res,
                    rpc_tracker_entry))
    return true;
  try {
    if (!fill_output_distributions(req, res)) return fail(error, ERROR_INTERNAL, FAILED_DISTRIBUTION_TEXT);
  } catch (const std::exception&) {
    return fail(error, ERROR_INTERNAL, FAILED_DISTRIBUTION_TEXT);
  }
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_output_distribution_bin(const COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::request_t& req,
                                                     COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::response_t& res,
                                                     const connection_context* ctx) {
  RPC_TRACKER(get_output_distribution_bin);
  {
    bool r = false;
    if (use_bootstrap_daemon_if_necessary(invoke_http_mode::BINARY, "/get_output_distribution.bin", req, res, r))
      return r;
  }
  if (ctx != nullptr && m_restricted && !restricted_request_allowed(req.amounts)) {
    res.status = RESTRICTED_DISTRIBUTION_TEXT;
    return false;
  }
  // Refused before the charge: an answer without distributions costs nothing.
  if (!req.binary) {
    res.status = "Binary only call";
    return true;
  }
  if (!pay_for_call(ctx, req.client, distribution_price(req.amounts), "get_output_distribution_bin", res,
                    rpc_tracker_entry))
    return true;
  res.status = "Failed";
  try {
    if (!fill_output_distributions(req, res)) {
      res.status = FAILED_DISTRIBUTION_TEXT;
      return true;
    }
  } catch (const std::exception&) {
    res.status = FAILED_DISTRIBUTION_TEXT;
    return true;
  }
  res.status = "OK";
  return true;
}

}  // namespace nodara
