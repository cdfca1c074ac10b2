// The handlers through which wallets download the chain: blocks after a
// chain history (with their output indices and the pool's changes), blocks
// by height, block ids after a chain history, and the hashes of the blocks
// kept on alternative chains.
#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "clock_seam.h"
#include "hex.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/nodara_binary_format.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/core.h"
#include "rpc/core_rpc_server.h"
#include "rpc/core_rpc_server_forwarding.h"
#include "rpc/answer_fillers.h"
#include "rpc/json_rpc_dispatch.h"
#include "rpc/rpc_handler_prologue.h"
#include "rpc/rpc_payment.h"

namespace nodara {
namespace {

// Blocks and transactions of one getblocks call.
constexpr std::uint64_t GET_BLOCKS_MAX_BLOCKS = 1000;
constexpr std::size_t GET_BLOCKS_MAX_TXS = 20000;
// Pool transactions sent whole to a restricted caller; the rest go by id.
constexpr std::size_t RESTRICTED_POOL_TXS_WITH_DETAILS = 100;
constexpr std::size_t RESTRICTED_BLOCKS_BY_HEIGHT = 1000;

constexpr double PRICE_PER_BLOCK = 0.05;
// A paying client is served no more blocks than its credits buy at this rate.
constexpr std::uint64_t BLOCKS_PER_CREDIT = 20;
constexpr double PRICE_PER_ADDED_POOL_TX = 0.5;
constexpr double PRICE_PER_LISTED_POOL_TXID = 0.01;
constexpr double PRICE_PER_HEIGHT = 0.05;
constexpr double PRICE_PER_HASH = 0.002;

std::uint64_t truncated(double credits) { return static_cast<std::uint64_t>(credits); }

// The block limit lowered to what `credits` pay for, without overflowing.
std::uint64_t affordable_blocks(std::uint64_t limit, std::uint64_t credits) {
  return credits > limit / BLOCKS_PER_CREDIT ? limit : std::min(limit, credits * BLOCKS_PER_CREDIT);
}

// A pool transaction's blob as a client asked for it: pruned (the prefix and
// the RingCT base) or whole.
bool pool_tx_blob(const transaction& tx, bool prune, std::string& blob) {
  if (!prune) return write_binary_to_blob(tx, blob);
  transaction pruned = tx;
  pruned.pruned = true;
  return write_binary_to_blob(pruned, blob);
}

// A client whose chain history starts at our top needs no blocks: the
// answer is only our height.
bool getblocks_client_at_top(core& node, const COMMAND_RPC_GET_BLOCKS_FAST::request_t& req,
                             COMMAND_RPC_GET_BLOCKS_FAST::response_t& res) {
  if (req.block_ids.empty()) return false;
  const Blockchain::chain_top top = node.get_chain_top();
  if (req.block_ids.front() != top.id) return false;
  res.start_height = 0;
  res.current_height = top.height + 1;
  res.status = "OK";
  return true;
}

}  // namespace

bool core_rpc_server::on_get_blocks(const COMMAND_RPC_GET_BLOCKS_FAST::request_t& req,
                                    COMMAND_RPC_GET_BLOCKS_FAST::response_t& res, const connection_context* ctx) {
  blocks_filler filler(req);
  return on_get_blocks(req, res, filler, ctx);
}

bool core_rpc_server::on_get_blocks(const COMMAND_RPC_GET_BLOCKS_FAST::request_t& req,
                                    COMMAND_RPC_GET_BLOCKS_FAST::response_t& res, blocks_answer& answer,
                                    const connection_context* ctx) {
  RPC_TRACKER(get_blocks);
  // A forward that the daemon fails or that is declined (our node is
  // synchronised, the daemon is out of sync) is served from our own chain,
  // as every forwardable call is.
  {
    bool r = false;
    if (use_bootstrap_daemon_if_necessary(invoke_http_mode::BINARY, "/getblocks.bin", req, res, r)) return r;
  }
  // What the client has left after its first charge; only a charged call is
  // limited by it (a call made inside the process pays nothing).
  std::optional<std::uint64_t> credits_after_first;
  if (ctx != nullptr) {
    if (!charge_payment(req.client, 1, "getblocks", false, res.status, res.credits, res.top_hash)) return true;
    rpc_tracker_entry.pay(1);
    if (m_rpc_payment) credits_after_first = res.credits;
  }
  res.daemon_time = static_cast<std::uint64_t>(lattis::wall_time_t());

  using fast = COMMAND_RPC_GET_BLOCKS_FAST;
  if (req.requested_info > fast::POOL_ONLY) {
    res.status = "Failed, wrong requested info";
    return true;
  }
  res.pool_info_extent = fast::POOL_NONE;
  if (req.requested_info != fast::BLOCKS_ONLY && answered_with_pool_changes(req, res, ctx, rpc_tracker_entry))
    return true;
  if (getblocks_client_at_top(m_core, req, res)) return true;

  std::uint64_t max_blocks = req.max_block_count == 0 || req.max_block_count >= GET_BLOCKS_MAX_BLOCKS
                                 ? GET_BLOCKS_MAX_BLOCKS
                                 : req.max_block_count;
  if (credits_after_first) {
    max_blocks = affordable_blocks(max_blocks, *credits_after_first);
    if (max_blocks == 0) {
      res.status = "PAYMENT REQUIRED";
      return true;
    }
  }
  // Blocks, transactions and output indices come from one snapshot of the
  // store: one answer never mixes two chains across a reorganisation.
  answer.expect(static_cast<std::size_t>(max_blocks));
  const supplement_served outcome = m_core.get_blockchain_storage().serve_blockchain_supplement(
      req.start_height, req.block_ids, req.prune, static_cast<std::size_t>(max_blocks), GET_BLOCKS_MAX_TXS,
      res.current_height, res.start_height, answer);
  if (outcome != supplement_served::served) {
    res.status = "Failed";
    // Only a request this chain has no start for is the client's failure:
    // a failing or damaged store is the node's own.
    if (outcome == supplement_served::no_start) add_host_fail(ctx);
    return true;
  }
  if (ctx != nullptr) {
    const std::uint64_t price = truncated(static_cast<double>(answer.blocks()) * PRICE_PER_BLOCK);
    if (price > 0) {
      if (!charge_payment(req.client, price, "getblocks", true, res.status, res.credits, res.top_hash)) return true;
      rpc_tracker_entry.pay(price);
    }
  }
  answer.keep(res);
  MCDEBUG(json_rpc_frame::LOG_CATEGORY, "on_get_blocks: " << answer.blocks() << " blocks, " << answer.txs()
                                                          << " txes, size " << answer.bytes());
  res.status = "OK";
  return true;
}

bool core_rpc_server::answered_with_pool_changes(const COMMAND_RPC_GET_BLOCKS_FAST::request_t& req,
                                                 COMMAND_RPC_GET_BLOCKS_FAST::response_t& res,
                                                 const connection_context* ctx, rpc_tracker& tracker) {
  using fast = COMMAND_RPC_GET_BLOCKS_FAST;
  const bool sensitive = ctx == nullptr || !m_restricted;
  const std::size_t max_with_details = sensitive ? std::numeric_limits<std::size_t>::max()
                                                 : RESTRICTED_POOL_TXS_WITH_DETAILS;
  std::vector<std::pair<crypto::hash, tx_details>> added;
  bool incremental = false;
  if (!m_core.get_pool_info(static_cast<std::time_t>(req.pool_info_since), sensitive, max_with_details, added,
                            res.remaining_added_pool_txids, res.removed_pool_txids, incremental)) {
    res.status = "Failed to get pool info";
    return true;
  }
  res.added_pool_txs.clear();
  if (ctx != nullptr && m_rpc_payment) {
    const std::size_t ids = res.remaining_added_pool_txids.size() + res.removed_pool_txids.size();
    const std::uint64_t price = truncated(static_cast<double>(added.size()) * PRICE_PER_ADDED_POOL_TX +
                                          static_cast<double>(ids) * PRICE_PER_LISTED_POOL_TXID);
    if (price > 0) {
      if (!charge_payment(req.client, price, "getblocks", true, res.status, res.credits, res.top_hash)) return true;
      tracker.pay(price);
    }
  }
  res.added_pool_txs.reserve(added.size());
  for (const auto& [id, details] : added) {
    fast::pool_tx_info info;
    info.tx_hash = id;
    if (!pool_tx_blob(details.tx, req.prune, info.tx_blob)) {
      res.status = "Failed to serialize transaction";
      return true;
    }
    info.double_spend_seen = details.double_spend_seen;
    res.added_pool_txs.push_back(std::move(info));
  }
  res.pool_info_extent = incremental ? fast::POOL_INCREMENTAL : fast::POOL_FULL;
  if (req.requested_info == fast::POOL_ONLY) {
    res.status = "OK";
    return true;
  }
  return false;
}

bool core_rpc_server::on_get_blocks_by_height(const COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::request_t& req,
                                              COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::response_t& res,
                                              const connection_context* ctx) {
  RPC_TRACKER(get_blocks_by_height);
  {
    bool r = false;
    if (use_bootstrap_daemon_if_necessary(invoke_http_mode::BINARY, "/getblocks_by_height.bin", req, res, r)) return r;
  }
  if (m_restricted && ctx != nullptr && req.heights.size() > RESTRICTED_BLOCKS_BY_HEIGHT) {
    res.status = "Too many blocks requested in restricted mode";
    return true;
  }
  res.status = "Failed";
  res.blocks.clear();
  res.blocks.reserve(req.heights.size());
  const std::uint64_t price =
      std::max<std::uint64_t>(1, truncated(static_cast<double>(req.heights.size()) * PRICE_PER_HEIGHT));
  if (!pay_for_call(ctx, req.client, price, "getblocks_by_height", res, rpc_tracker_entry)) return true;
  const BlockchainDB& db = m_core.get_blockchain_storage().get_db();
  for (const std::uint64_t height : req.heights) {
    block blk;
    try {
      blk = db.get_block_from_height(height);
    } catch (const std::exception&) {
      res.status = "Error retrieving block at height " + std::to_string(height);
      return true;
    }
    std::vector<transaction> txs;
    std::vector<crypto::hash> missed;
    m_core.get_transactions(blk.tx_hashes, txs, missed);
    block_complete_entry& out = res.blocks.emplace_back();
    out.block = block_to_blob(blk);
    out.txs.reserve(txs.size());
    for (const transaction& tx : txs) out.txs.emplace_back(tx_to_blob(tx), crypto::null_hash);
  }
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_hashes(const COMMAND_RPC_GET_HASHES_FAST::request_t& req,
                                    COMMAND_RPC_GET_HASHES_FAST::response_t& res, const connection_context* ctx) {
  RPC_TRACKER(get_hashes);
  {
    bool r = false;
    if (use_bootstrap_daemon_if_necessary(invoke_http_mode::BINARY, "/gethashes.bin", req, res, r)) return r;
  }
  if (ctx != nullptr) {
    if (!charge_payment(req.client, 1, "gethashes", false, res.status, res.credits, res.top_hash)) return true;
    rpc_tracker_entry.pay(1);
  }
  res.start_height = req.start_height;
  if (!m_core.get_blockchain_storage().find_blockchain_supplement(req.block_ids, res.m_block_ids, nullptr,
                                                                  res.start_height, res.current_height, false)) {
    res.status = "Failed";
    add_host_fail(ctx);
    return true;
  }
  if (ctx != nullptr) {
    const std::uint64_t price = truncated(static_cast<double>(res.m_block_ids.size()) * PRICE_PER_HASH);
    if (price > 0) {
      if (!charge_payment(req.client, price, "gethashes", true, res.status, res.credits, res.top_hash)) return true;
      rpc_tracker_entry.pay(price);
    }
  }
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_alt_blocks_hashes(const COMMAND_RPC_GET_ALT_BLOCKS_HASHES::request_t& req,
                                               COMMAND_RPC_GET_ALT_BLOCKS_HASHES::response_t& res,
                                               const connection_context*) {
  RPC_TRACKER(get_alt_blocks_hashes);
  {
    bool r = false;
    if (use_bootstrap_daemon_if_necessary(invoke_http_mode::JSON, "/get_alt_blocks_hashes", req, res, r)) return r;
  }
  std::vector<block> blocks;
  if (!m_core.get_alternative_blocks(blocks)) {
    res.status = "Failed";
    return true;
  }
  res.blks_hashes.reserve(blocks.size());
  for (const block& b : blocks) res.blks_hashes.push_back(lattis::string_tools::pod_to_hex(get_block_hash(b)));
  MCDEBUG(json_rpc_frame::LOG_CATEGORY, "on_get_alt_blocks_hashes: " << blocks.size() << " blocks ");
  res.status = "OK";
  return true;
}

}  // namespace nodara
