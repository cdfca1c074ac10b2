// The handlers that describe blocks: the header summary of one block, the
// top block's header, headers by hash, by height and over a range of heights,
// and a whole block with its transaction hashes, blob and JSON form.
//
// A restricted caller gets no proof-of-work hashes (each costs a slow hash)
// and a bounded number of headers per call.
#include <string>

#include "hex.h"
#include "nodara_basic/json_format.h"
#include "nodara_basic/nodara_basic_impl.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/core.h"
#include "nodara_core/pow_hash.h"
#include "rpc/core_rpc_server.h"
#include "rpc/core_rpc_server_forwarding.h"
#include "rpc/rpc_error_codes.h"
#include "rpc/rpc_handler_prologue.h"
#include "rpc/rpc_hex.h"

namespace nodara {
namespace {

// Hashes a restricted caller may name in one header-by-hash call, and the
// largest difference of the two heights of one header-range call.
constexpr std::size_t RESTRICTED_HEADERS_BY_HASH = 1000;
constexpr std::uint64_t RESTRICTED_HEADERS_RANGE_SPAN = 1000;

using namespace rpc_errors;

using rpc_hex::hex_of;

// The height a block claims through its miner transaction, when that
// transaction has the one generation input a miner transaction must have.
bool miner_tx_height(const block& blk, std::uint64_t& height, lattis::json_rpc::error& error) {
  const txin_gen* gen = blk.miner_tx.vin.size() == 1 ? std::get_if<txin_gen>(&blk.miner_tx.vin[0]) : nullptr;
  if (gen == nullptr)
    return fail(error, ERROR_INTERNAL, "Internal error: coinbase transaction in the block has the wrong type");
  height = gen->height;
  return true;
}

std::string too_high(std::uint64_t height, std::uint64_t chain_height) {
  return "Requested block height: " + std::to_string(height) +
         " greater than current top block height: " + std::to_string(chain_height - 1);
}

}  // namespace

difficulty_type core_rpc_server::cumulative_difficulty_of(const crypto::hash& id, std::uint64_t height) {
  BlockchainDB& db = m_core.get_blockchain_storage().get_db();
  alt_block_data_t record{};
  if (db.get_alt_block(id, &record, nullptr)) {
    difficulty_type value = record.cumulative_difficulty_high;
    value <<= 64;
    value += record.cumulative_difficulty_low;
    return value;
  }
  return db.get_block_cumulative_difficulty(height);
}

bool core_rpc_server::fill_block_header_response(const block& blk, bool orphan, std::uint64_t height,
                                                 const crypto::hash& hash, block_header_response& response,
                                                 bool fill_pow_hash) {
  tools::LoggingPerformanceTimer timer("fill_block_header_response", RPC_PERF_LOG_CATEGORY, RPC_PERF_UNIT_MS,
                                       tools::performance_timer_log_level);
  Blockchain& chain = m_core.get_blockchain_storage();
  BlockchainDB& db = chain.get_db();
  response.major_version = blk.major_version;
  response.minor_version = blk.minor_version;
  response.timestamp = blk.timestamp;
  response.prev_hash = hex_of(blk.prev_id);
  response.nonce = blk.nonce;
  response.orphan_status = orphan;
  response.height = height;
  // A block of an alternative chain may stand at or above the main chain's
  // top: it has no blocks above it on the main chain.
  const std::uint64_t chain_height = m_core.get_current_blockchain_height();
  response.depth = height < chain_height ? chain_height - height - 1 : 0;
  response.hash = hex_of(hash);

  difficulty_type difficulty = 0;
  difficulty_type cumulative = 0;
  std::uint64_t weight = 0;
  std::uint64_t long_term_weight = 0;
  alt_block_data_t record{};
  if (orphan && db.get_alt_block(hash, &record, nullptr)) {
    // The main chain's figures at this height belong to another block (or
    // to none above the top): an alternative block has its own record. The
    // record keeps no long-term weight.
    cumulative = record.cumulative_difficulty_high;
    cumulative <<= 64;
    cumulative += record.cumulative_difficulty_low;
    const difficulty_type parent = height > 0 ? cumulative_difficulty_of(blk.prev_id, height - 1) : 0;
    difficulty = cumulative - parent;
    weight = record.block_weight;
  } else {
    difficulty = chain.block_difficulty(height);
    cumulative = db.get_block_cumulative_difficulty(height);
    weight = db.get_block_weight(height);
    long_term_weight = db.get_block_long_term_weight(height);
  }
  split_difficulty(difficulty, response.difficulty, response.wide_difficulty, response.difficulty_top64);
  split_difficulty(cumulative, response.cumulative_difficulty, response.wide_cumulative_difficulty,
                   response.cumulative_difficulty_top64);
  response.reward = 0;
  for (const tx_out& out : blk.miner_tx.vout) response.reward += out.amount;
  response.block_size = response.block_weight = weight;
  response.num_txes = blk.tx_hashes.size();
  response.pow_hash =
      fill_pow_hash ? hex_of(block_pow_hash(chain.pow_hash_function(), &chain, blk, height, nullptr)) : "";
  response.long_term_weight = long_term_weight;
  response.miner_tx_hash = hex_of(get_transaction_hash(blk.miner_tx));
  return true;
}

bool core_rpc_server::on_get_last_block_header(const COMMAND_RPC_GET_LAST_BLOCK_HEADER::request_t& req,
                                               COMMAND_RPC_GET_LAST_BLOCK_HEADER::response_t& res,
                                               lattis::json_rpc::error& error, const connection_context* ctx) {
  RPC_TRACKER(get_last_block_header);
  {
    bool r = false;
    if (use_bootstrap_daemon_if_necessary(invoke_http_mode::JSON_RPC, "getlastblockheader", req, res, r)) return r;
  }
  if (!is_core_ready()) {
    res.status = "BUSY";
    return true;
  }
  if (!pay_for_call(ctx, req.client, 1, "getlastblockheader", res, rpc_tracker_entry)) return true;
  const Blockchain::chain_top top = m_core.get_chain_top();
  block blk;
  if (!m_core.get_block_by_hash(top.id, blk)) return fail(error, ERROR_INTERNAL, "Internal error: can't get last block.");
  const bool restricted = m_restricted && ctx != nullptr;
  fill_block_header_response(blk, false, top.height, top.id, res.block_header, req.fill_pow_hash && !restricted);
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_block_header_by_hash(const COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::request_t& req,
                                                  COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::response_t& res,
                                                  lattis::json_rpc::error& error, const connection_context* ctx) {
  RPC_TRACKER(get_block_header_by_hash);
  {
    bool r = false;
    if (use_bootstrap_daemon_if_necessary(invoke_http_mode::JSON_RPC, "getblockheaderbyhash", req, res, r)) return r;
  }
  if (!pay_for_call(ctx, req.client, 1, "getblockheaderbyhash", res, rpc_tracker_entry)) return true;
  const bool restricted = m_restricted && ctx != nullptr;
  if (restricted && req.hashes.size() > RESTRICTED_HEADERS_BY_HASH)
    return fail(error, ERROR_RESTRICTED, "Too many block headers requested in restricted mode");
  const auto look_up = [&](const std::string& text, block_header_response& header) {
    crypto::hash id{};
    if (!parse_hash256(text, id))
      return fail(error, ERROR_WRONG_PARAM, "Failed to parse hex representation of block hash. Hex = " + text + ".");
    block blk;
    bool orphan = false;
    if (!m_core.get_block_by_hash(id, blk, &orphan))
      return fail(error, ERROR_INTERNAL, "Internal error: can't get block by hash. Hash = " + text + ".");
    std::uint64_t height = 0;
    if (!miner_tx_height(blk, height, error)) return false;
    return fill_block_header_response(blk, orphan, height, id, header, req.fill_pow_hash && !restricted);
  };
  if (!req.hash.empty() && !look_up(req.hash, res.block_header)) return false;
  res.block_headers.reserve(req.hashes.size());
  for (const std::string& text : req.hashes) {
    res.block_headers.emplace_back();
    if (!look_up(text, res.block_headers.back())) return false;
  }
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_block_headers_range(const COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::request_t& req,
                                                 COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::response_t& res,
                                                 lattis::json_rpc::error& error, const connection_context* ctx) {
  RPC_TRACKER(get_block_headers_range);
  {
    bool r = false;
    if (use_bootstrap_daemon_if_necessary(invoke_http_mode::JSON_RPC, "getblockheadersrange", req, res, r)) return r;
  }
  const std::uint64_t chain_height = m_core.get_current_blockchain_height();
  if (req.start_height >= chain_height || req.end_height >= chain_height || req.end_height < req.start_height)
    return fail(error, ERROR_TOO_BIG_HEIGHT, "Invalid start/end heights.");
  const bool restricted = m_restricted && ctx != nullptr;
  if (restricted && req.end_height - req.start_height > RESTRICTED_HEADERS_RANGE_SPAN)
    return fail(error, ERROR_RESTRICTED, "Too many block headers requested.");
  const double tenth = static_cast<double>(req.end_height - req.start_height + 1) * 0.1;
  const std::uint64_t price = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(tenth));
  if (!pay_for_call(ctx, req.client, price, "getblockheadersrange", res, rpc_tracker_entry)) return true;
  for (std::uint64_t h = req.start_height; h <= req.end_height; ++h) {
    const crypto::hash id = m_core.get_block_id_by_height(h);
    block blk;
    if (!m_core.get_block_by_hash(id, blk))
      return fail(error, ERROR_INTERNAL,
                  "Internal error: can't get block by height. Height = " + std::to_string(h) + ". Hash = " +
                      hex_of(id) + ".");
    std::uint64_t claimed = 0;
    if (!miner_tx_height(blk, claimed, error)) return false;
    if (claimed != h)
      return fail(error, ERROR_INTERNAL, "Internal error: coinbase transaction in the block has the wrong height");
    res.headers.emplace_back();
    fill_block_header_response(blk, false, h, id, res.headers.back(), req.fill_pow_hash && !restricted);
  }
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_block_header_by_height(const COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::request_t& req,
                                                    COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::response_t& res,
                                                    lattis::json_rpc::error& error, const connection_context* ctx) {
  RPC_TRACKER(get_block_header_by_height);
  {
    bool r = false;
    if (use_bootstrap_daemon_if_necessary(invoke_http_mode::JSON_RPC, "getblockheaderbyheight", req, res, r)) return r;
  }
  const std::uint64_t chain_height = m_core.get_current_blockchain_height();
  if (req.height >= chain_height) return fail(error, ERROR_TOO_BIG_HEIGHT, too_high(req.height, chain_height));
  if (!pay_for_call(ctx, req.client, 1, "getblockheaderbyheight", res, rpc_tracker_entry)) return true;
  const crypto::hash id = m_core.get_block_id_by_height(req.height);
  block blk;
  if (!m_core.get_block_by_hash(id, blk))
    return fail(error, ERROR_INTERNAL,
                "Internal error: can't get block by height. Height = " + std::to_string(req.height) + ".");
  const bool restricted = m_restricted && ctx != nullptr;
  fill_block_header_response(blk, false, req.height, id, res.block_header, req.fill_pow_hash && !restricted);
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_block(const COMMAND_RPC_GET_BLOCK::request_t& req, COMMAND_RPC_GET_BLOCK::response_t& res,
                                   lattis::json_rpc::error& error, const connection_context* ctx) {
  RPC_TRACKER(get_block);
  {
    bool r = false;
    if (use_bootstrap_daemon_if_necessary(invoke_http_mode::JSON_RPC, "getblock", req, res, r)) return r;
  }
  if (!pay_for_call(ctx, req.client, 1, "getblock", res, rpc_tracker_entry)) return true;
  crypto::hash id{};
  if (!req.hash.empty()) {
    if (!parse_hash256(req.hash, id))
      return fail(error, ERROR_WRONG_PARAM,
                  "Failed to parse hex representation of block hash. Hex = " + req.hash + ".");
  } else {
    const std::uint64_t chain_height = m_core.get_current_blockchain_height();
    if (req.height >= chain_height) return fail(error, ERROR_TOO_BIG_HEIGHT, too_high(req.height, chain_height));
    id = m_core.get_block_id_by_height(req.height);
  }
  block blk;
  bool orphan = false;
  if (!m_core.get_block_by_hash(id, blk, &orphan))
    return fail(error, ERROR_INTERNAL, "Internal error: can't get block by hash. Hash = " + req.hash + ".");
  std::uint64_t height = 0;
  if (!miner_tx_height(blk, height, error)) return false;
  const bool restricted = m_restricted && ctx != nullptr;
  fill_block_header_response(blk, orphan, height, id, res.block_header, req.fill_pow_hash && !restricted);
  res.miner_tx_hash = res.block_header.miner_tx_hash;
  res.tx_hashes.reserve(blk.tx_hashes.size());
  for (const crypto::hash& tx_hash : blk.tx_hashes) res.tx_hashes.push_back(hex_of(tx_hash));
  const blobdata blob = block_to_blob(blk);
  res.blob = lattis::hex::encode_string(blob.data(), blob.size());
  res.json = obj_to_json_str(blk);
  res.status = "OK";
  return true;
}

}  // namespace nodara
