// The miners' and pools' handlers: the built-in miner's control, block
// templates with room for a miner's own nonce bytes, the data a pool builds
// its own template from, the proof-of-work hash of a blob, block submission,
// and block generation on a test chain.
//
// A template's reserved offset is where a pool writes its extra nonce: it is
// found by searching the blob for the miner transaction's public key and
// stepping over the key, the extra-nonce tag and its length (a varint, so
// two bytes for reserves of 128 bytes or more). An offset
// that is off by a byte makes every block of the pool invalid, so the search
// refuses anything it cannot place inside the blob.
#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "crypto/rx_slow_hash.h"
#include "hex.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/block_verification_context.h"
#include "nodara_basic/difficulty.h"
#include "nodara_basic/miner.h"
#include "nodara_basic/nodara_basic_impl.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_basic/tx_extra_utils.h"
#include "nodara_core/core.h"
#include "nodara_core/pow_hash.h"
#include "rpc/core_rpc_server.h"
#include "rpc/core_rpc_server_forwarding.h"
#include "rpc/json_rpc_dispatch.h"
#include "rpc/mining_rules.h"
#include "rpc/rpc_error_codes.h"
#include "rpc/rpc_handler_prologue.h"
#include "string_tools.h"
#include "varint.h"

namespace nodara {
namespace {

using lattis::string_tools::pod_to_hex;

constexpr const char* MINING_LOG_CATEGORY = json_rpc_frame::LOG_CATEGORY;

using namespace rpc_errors;

// The most reserved bytes a template may carry: the extra-nonce field's
// length is one byte.
constexpr std::uint64_t MAX_RESERVE_SIZE = 255;
constexpr std::size_t MAX_EXTRA_NONCE_HEX = 2 * MAX_RESERVE_SIZE;
// From the miner transaction's key to its extra nonce: the key's 32 bytes,
// the extra-nonce tag, and the nonce's length as a varint (one byte below
// 128, two from 128 up to the largest reserve).
std::size_t extra_nonce_after_key(std::size_t nonce_size) {
  return sizeof(crypto::public_key) + 1 + lattis::varint::to_string(nonce_size).size();
}
// The major version from which blocks are hashed with RandomX under a seed.
constexpr std::uint8_t SEEDED_POW_VERSION = 12;

constexpr const char* TEMPLATE_FAILED = "Internal error: failed to create block template";
constexpr const char* BOOTSTRAP_UNSUPPORTED = "This command is unsupported for bootstrap daemon";

// The offset of the first occurrence of `pattern` in `buffer`; 0 when there is
// none (a match at offset 0 reads as none: the key never starts a block).
std::size_t find_pattern_offset(const blobdata& buffer, const void* pattern, std::size_t length) {
  if (length == 0 || length > buffer.size()) return 0;
  const char* begin = static_cast<const char*>(pattern);
  const auto at = std::search(buffer.begin(), buffer.end(), begin, begin + length);
  return at == buffer.end() ? 0 : static_cast<std::size_t>(at - buffer.begin());
}

// Hexadecimal text of a blob's bytes.
std::string blob_to_hex(const blobdata& blob) { return lattis::hex::encode_string(blob.data(), blob.size()); }

}  // namespace

bool core_rpc_server::on_start_mining(const COMMAND_RPC_START_MINING::request_t& req,
                                      COMMAND_RPC_START_MINING::response_t& res, const connection_context*) {
  RPC_TRACKER(start_mining);
  if (!is_core_ready()) {
    res.status = "BUSY";
    return true;
  }
  const auto refuse = [&res](const char* status) {
    res.status = status;
    MCWARNING(MINING_LOG_CATEGORY, status);
    return true;
  };
  address_parse_info info;
  if (!get_account_address_from_str(info, m_core.get_nettype(), req.miner_address))
    return refuse("Failed, wrong address");
  if (info.is_subaddress) return refuse("Mining to subaddress isn't supported yet");
  if (req.threads_count > mining_thread_limit(std::thread::hardware_concurrency()))
    return refuse("Failed, too many threads relative to CPU cores.");
  miner& m = m_core.get_miner();
  if (m.is_mining()) {
    res.status = "Already mining";
    return true;
  }
  if (!m.start(info.address, static_cast<std::size_t>(req.threads_count), req.do_background_mining,
               req.ignore_battery))
    return refuse("Failed, mining not started");
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_stop_mining(const COMMAND_RPC_STOP_MINING::request_t&,
                                     COMMAND_RPC_STOP_MINING::response_t& res, const connection_context*) {
  RPC_TRACKER(stop_mining);
  miner& m = m_core.get_miner();
  if (!m.is_mining()) {
    res.status = "Mining never started";
    MCWARNING(MINING_LOG_CATEGORY, res.status);
    return true;
  }
  if (!m.stop()) {
    res.status = "Failed, mining not stopped";
    MCWARNING(MINING_LOG_CATEGORY, res.status);
    return true;
  }
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_mining_status(const COMMAND_RPC_MINING_STATUS::request_t&,
                                       COMMAND_RPC_MINING_STATUS::response_t& res, const connection_context*) {
  RPC_TRACKER(mining_status);
  const miner& m = m_core.get_miner();
  Blockchain& chain = m_core.get_blockchain_storage();
  res.active = m.is_mining();
  res.is_background_mining_enabled = m.get_is_background_mining_enabled();
  split_difficulty(chain.get_difficulty_for_next_block(), res.difficulty, res.wide_difficulty,
                   res.difficulty_top64);
  const std::uint8_t version = chain.get_current_hard_fork_version();
  res.block_target = block_target_seconds(version);
  if (res.active) {
    res.speed = m.get_speed();
    res.threads_count = m.get_threads_count();
    res.block_reward = m.get_template_reward();
  }
  if (res.active || res.is_background_mining_enabled)
    res.address = get_account_address_as_str(m_core.get_nettype(), false, m.get_mining_address());
  res.pow_algorithm = pow_algorithm_name(version);
  if (res.is_background_mining_enabled) {
    res.bg_idle_threshold = m.get_idle_threshold_percent();
    res.bg_min_idle_seconds = static_cast<std::uint8_t>(m.get_idle_lookback_seconds());
    res.bg_ignore_battery = m.is_battery_ignored();
    res.bg_target = m.get_mining_target_percent();
  }
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_getblockhash(const COMMAND_RPC_GETBLOCKHASH::request_t& req,
                                      COMMAND_RPC_GETBLOCKHASH::response_t& res, lattis::json_rpc::error& error,
                                      const connection_context*) {
  RPC_TRACKER(getblockhash);
  if (bootstrap_stands_in()) {
    res = BOOTSTRAP_UNSUPPORTED;
    return true;
  }
  if (req.size() != 1) return fail(error, ERROR_WRONG_PARAM, "Wrong parameters, expected height");
  const std::uint64_t height = req[0];
  const std::uint64_t chain_height = m_core.get_current_blockchain_height();
  if (height >= chain_height)
    return fail(error, ERROR_TOO_BIG_HEIGHT,
                "Requested block height: " + std::to_string(height) +
                    " greater than current top block height: " + std::to_string(chain_height - 1));
  res = pod_to_hex(m_core.get_block_id_by_height(height));
  return true;
}

bool core_rpc_server::get_block_template(const account_public_address& address, const crypto::hash* prev_block,
                                         const blobdata& extra_nonce, std::size_t& reserved_offset,
                                         difficulty_type& difficulty, std::uint64_t& height,
                                         std::uint64_t& expected_reward, block& b, std::uint64_t& seed_height,
                                         crypto::hash& seed_hash, crypto::hash& next_seed_hash,
                                         lattis::json_rpc::error& error, bool allow_unrelayed) {
  b = block{};
  if (!m_core.get_block_template(b, prev_block, address, difficulty, height, expected_reward, extra_nonce,
                                 seed_height, seed_hash, allow_unrelayed)) {
    MCERROR(MINING_LOG_CATEGORY, "Failed to create block template");
    return fail(error, ERROR_INTERNAL, TEMPLATE_FAILED);
  }
  const blobdata blob = block_to_blob(b);
  const crypto::public_key key = get_tx_pub_key_from_extra(b.miner_tx);
  if (key == crypto::public_key{}) {
    MCERROR(MINING_LOG_CATEGORY, "Failed to get tx pub key in coinbase extra");
    return fail(error, ERROR_INTERNAL, TEMPLATE_FAILED);
  }
  std::uint64_t next_seed_height = 0;
  rx_seedheights(height, &seed_height, &next_seed_height);
  next_seed_hash = next_seed_height == seed_height ? seed_hash : m_core.get_block_id_by_height(next_seed_height);
  reserved_offset = 0;
  if (extra_nonce.empty()) return true;
  const std::size_t key_offset = find_pattern_offset(blob, &key, sizeof(key));
  if (key_offset == 0) {
    MCERROR(MINING_LOG_CATEGORY, "Failed to find tx pub key in blockblob");
    return fail(error, ERROR_INTERNAL, TEMPLATE_FAILED);
  }
  reserved_offset = key_offset + extra_nonce_after_key(extra_nonce.size());
  if (reserved_offset + extra_nonce.size() > blob.size()) {
    MCERROR(MINING_LOG_CATEGORY, "Failed to calculate offset for ");
    return fail(error, ERROR_INTERNAL, TEMPLATE_FAILED);
  }
  return true;
}

bool core_rpc_server::on_getblocktemplate(const COMMAND_RPC_GETBLOCKTEMPLATE::request_t& req,
                                          COMMAND_RPC_GETBLOCKTEMPLATE::response_t& res,
                                          lattis::json_rpc::error& error, const connection_context* ctx) {
  return block_template(req, res, error, ctx, true);
}

bool core_rpc_server::block_template(const COMMAND_RPC_GETBLOCKTEMPLATE::request_t& req,
                                     COMMAND_RPC_GETBLOCKTEMPLATE::response_t& res, lattis::json_rpc::error& error,
                                     const connection_context* ctx, bool may_forward) {
  RPC_TRACKER(getblocktemplate);
  if (may_forward) {
    bool r = false;
    if (use_bootstrap_daemon_if_necessary(invoke_http_mode::JSON_RPC, "getblocktemplate", req, res, r)) return r;
  }
  if (!is_core_ready()) return fail(error, ERROR_CORE_BUSY, "Core is busy");
  if (req.reserve_size > MAX_RESERVE_SIZE)
    return fail(error, ERROR_TOO_BIG_RESERVE_SIZE, "Too big reserved size, maximum 255");
  if (req.reserve_size != 0 && !req.extra_nonce.empty())
    return fail(error, ERROR_WRONG_PARAM, "Cannot specify both a reserve_size and an extra_nonce");
  if (req.extra_nonce.size() > MAX_EXTRA_NONCE_HEX)
    return fail(error, ERROR_TOO_BIG_RESERVE_SIZE, "Too big extra_nonce size, maximum 510 hex chars");
  address_parse_info info;
  if (req.wallet_address.empty() || !get_account_address_from_str(info, m_core.get_nettype(), req.wallet_address))
    return fail(error, ERROR_WRONG_WALLET_ADDRESS, "Failed to parse wallet address");
  if (info.is_subaddress) return fail(error, ERROR_MINING_TO_SUBADDRESS, "Mining to subaddress is not supported yet");
  blobdata extra_nonce;
  if (!req.extra_nonce.empty()) {
    if (!lattis::hex::decode_to_string(extra_nonce, req.extra_nonce))
      return fail(error, ERROR_WRONG_PARAM, "Parameter extra_nonce should be a hex string");
  } else {
    extra_nonce = blobdata(static_cast<std::size_t>(req.reserve_size), '\0');
  }
  crypto::hash prev_block{};
  if (!req.prev_block.empty() && !lattis::string_tools::hex_to_pod(req.prev_block, prev_block))
    return fail(error, ERROR_INTERNAL, "Invalid prev_block");
  const bool allow_unrelayed = ctx == nullptr || !m_restricted;
  block b;
  std::size_t reserved_offset = 0;
  difficulty_type difficulty = 0;
  crypto::hash seed_hash{};
  crypto::hash next_seed_hash{};
  if (!get_block_template(info.address, req.prev_block.empty() ? nullptr : &prev_block, extra_nonce,
                          reserved_offset, difficulty, res.height, res.expected_reward, b, res.seed_height,
                          seed_hash, next_seed_hash, error, allow_unrelayed))
    return false;
  if (b.major_version >= SEEDED_POW_VERSION) {
    res.seed_hash = pod_to_hex(seed_hash);
    if (next_seed_hash != seed_hash) res.next_seed_hash = pod_to_hex(next_seed_hash);
  }
  res.reserved_offset = reserved_offset;
  split_difficulty(difficulty, res.difficulty, res.wide_difficulty, res.difficulty_top64);
  res.prev_hash = pod_to_hex(b.prev_id);
  res.blocktemplate_blob = blob_to_hex(block_to_blob(b));
  res.blockhashing_blob = blob_to_hex(get_block_hashing_blob(b));
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_getminerdata(const COMMAND_RPC_GETMINERDATA::request_t&,
                                      COMMAND_RPC_GETMINERDATA::response_t& res, lattis::json_rpc::error& error,
                                      const connection_context*) {
  if (!is_core_ready()) return fail(error, ERROR_CORE_BUSY, "Core is busy");
  crypto::hash prev_id{};
  crypto::hash seed_hash{};
  difficulty_type difficulty = 0;
  std::vector<tx_block_template_backlog_entry> backlog;
  if (!m_core.get_miner_data(res.major_version, res.height, prev_id, seed_hash, difficulty, res.median_weight,
                             res.already_generated_coins, backlog)) {
    MCERROR(MINING_LOG_CATEGORY, "Failed to get miner data");
    return fail(error, ERROR_INTERNAL, "Internal error: failed to get miner data");
  }
  res.tx_backlog.clear();
  res.tx_backlog.reserve(backlog.size());
  for (const tx_block_template_backlog_entry& entry : backlog) {
    COMMAND_RPC_GETMINERDATA::response_t::tx_backlog_entry out;
    out.id = pod_to_hex(entry.id);
    out.weight = entry.weight;
    out.fee = entry.fee;
    res.tx_backlog.push_back(std::move(out));
  }
  res.prev_id = pod_to_hex(prev_id);
  res.seed_hash = pod_to_hex(seed_hash);
  res.difficulty = hex(difficulty);
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_calcpow(const COMMAND_RPC_CALCPOW::request_t& req, COMMAND_RPC_CALCPOW::response_t& res,
                                 lattis::json_rpc::error& error, const connection_context*) {
  RPC_TRACKER(calcpow);
  blobdata blob;
  if (!lattis::hex::decode_to_string(blob, req.block_blob)) return fail(error, ERROR_WRONG_BLOCKBLOB, "Wrong block blob");
  if (!m_core.check_incoming_block_size(blob))
    return fail(error, ERROR_WRONG_BLOCKBLOB_SIZE, "Block blob size is too big, rejecting block");
  crypto::hash seed_hash{};
  if (!req.seed_hash.empty() && !lattis::string_tools::hex_to_pod(req.seed_hash, seed_hash))
    return fail(error, ERROR_WRONG_PARAM, "Wrong seed hash");
  const Blockchain& chain = m_core.get_blockchain_storage();
  crypto::hash pow{};
  get_blob_pow_hash(chain.pow_hash_function(), &chain, blob, pow, req.height, req.major_version,
                    req.seed_hash.empty() ? nullptr : &seed_hash);
  res = pod_to_hex(pow);
  return true;
}

bool core_rpc_server::on_submitblock(const COMMAND_RPC_SUBMITBLOCK::request_t& req,
                                     COMMAND_RPC_SUBMITBLOCK::response_t& res, lattis::json_rpc::error& error,
                                     const connection_context* ctx) {
  return submit_block(req, res, error, ctx, true);
}

bool core_rpc_server::submit_block(const COMMAND_RPC_SUBMITBLOCK::request_t& req,
                                   COMMAND_RPC_SUBMITBLOCK::response_t& res, lattis::json_rpc::error& error,
                                   const connection_context* ctx, bool refuse_while_forwarding) {
  RPC_TRACKER(submitblock);
  if (refuse_while_forwarding && bootstrap_stands_in())
    return fail(error, ERROR_UNSUPPORTED_BOOTSTRAP, BOOTSTRAP_UNSUPPORTED);
  if (!is_core_ready()) {
    res.status = "BUSY";
    return true;
  }
  if (req.size() != 1) return fail(error, ERROR_WRONG_PARAM, "Wrong param");
  blobdata blob;
  if (!lattis::hex::decode_to_string(blob, req[0])) return fail(error, ERROR_WRONG_BLOCKBLOB, "Wrong block blob");
  block b;
  crypto::hash block_hash{};
  if (!parse_and_validate_block_from_blob(to_blobdata_ref(blob), b, block_hash))
    return fail(error, ERROR_WRONG_BLOCKBLOB, "Wrong block blob");
  if (!m_core.check_incoming_block_size(blob))
    return fail(error, ERROR_WRONG_BLOCKBLOB_SIZE, "Block bloc size is too big, rejecting block");
  if (ctx != nullptr && m_restricted) {
    // A restricted server takes only blocks of the current seed epoch, so
    // that its callers cannot make it hash under old seeds.
    block parent;
    if (!m_core.get_block_by_hash(b.prev_id, parent))
      return fail(error, ERROR_BLOCK_NOT_ACCEPTED, "Unknown parent block");
    if (rx_seedheight(get_block_height(parent) + 1) != rx_seedheight(m_core.get_current_blockchain_height()))
      return fail(error, ERROR_BLOCK_NOT_ACCEPTED, "Block is too old for restricted RPC");
  }
  block_verification_context bvc{};
  if (!m_core.handle_block_found(b, bvc)) return fail(error, ERROR_BLOCK_NOT_ACCEPTED, "Block not accepted");
  res.block_id = pod_to_hex(block_hash);
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_generateblocks(const COMMAND_RPC_GENERATEBLOCKS::request_t& req,
                                        COMMAND_RPC_GENERATEBLOCKS::response_t& res,
                                        lattis::json_rpc::error& error, const connection_context* ctx) {
  RPC_TRACKER(generateblocks);
  if (!is_core_ready()) {
    res.status = "BUSY";
    return true;
  }
  res.status = "OK";
  if (m_core.get_nettype() != FAKECHAIN)
    return fail(error, ERROR_REGTEST_REQUIRED, "Regtest required when generating blocks");

  // The blocks are this node's own: their templates never come from a
  // bootstrap daemon (a block on its chain would not fit ours), and their
  // submission is not refused while other calls are forwarded.
  COMMAND_RPC_GETBLOCKTEMPLATE::request template_req;
  template_req.reserve_size = 1;
  template_req.wallet_address = req.wallet_address;
  template_req.prev_block = req.prev_block;
  COMMAND_RPC_SUBMITBLOCK::request submit_req;
  submit_req.emplace_back();
  Blockchain& chain = m_core.get_blockchain_storage();
  res.height = chain.get_current_blockchain_height();
  const miner::get_block_hash_t pow = [&chain](const block& b, std::uint64_t height, const crypto::hash* seed,
                                               unsigned int, crypto::hash& hash) {
    return get_block_pow_hash(chain.pow_hash_function(), &chain, b, hash, height, seed);
  };

  // One block: its template, its nonce, its submission; false with the
  // failing step's error.
  const auto generate_block = [&]() -> bool {
    COMMAND_RPC_GETBLOCKTEMPLATE::response template_res;
    const bool got = block_template(template_req, template_res, error, ctx, false);
    res.status = template_res.status;
    template_req.prev_block.clear();
    if (!got) return false;

    blobdata blob;
    block b;
    if (!lattis::hex::decode_to_string(blob, template_res.blocktemplate_blob) ||
        !parse_and_validate_block_from_blob(to_blobdata_ref(blob), b))
      return fail(error, ERROR_WRONG_BLOCKBLOB, "Wrong block blob");
    b.nonce = req.starting_nonce;
    crypto::hash seed_hash{};
    if (b.major_version >= SEEDED_POW_VERSION &&
        !lattis::string_tools::hex_to_pod(template_res.seed_hash, seed_hash))
      return fail(error, ERROR_INTERNAL, "Error converting seed hash");
    // Whatever nonce the search ends on goes to the submission, which
    // refuses a block that misses its difficulty.
    miner::search_nonce(pow, b, difficulty_type(template_res.difficulty), template_res.height, &seed_hash);

    submit_req.front() = blob_to_hex(block_to_blob(b));
    COMMAND_RPC_SUBMITBLOCK::response submit_res;
    const bool submitted = submit_block(submit_req, submit_res, error, ctx, false);
    res.status = submit_res.status;
    if (!submitted) return false;

    const std::string block_hash = pod_to_hex(get_block_hash(b));
    res.blocks.push_back(block_hash);
    template_req.prev_block = block_hash;
    res.height = template_res.height;
    return true;
  };

  for (std::uint64_t i = 0; i < req.amount_of_blocks; ++i) {
    if (generate_block()) continue;
    // The answer is the error alone: the log keeps what the call did store.
    MCERROR(json_rpc_frame::STATE_LOG_CATEGORY,
            "generateblocks stopped after " << res.blocks.size() << " of " << req.amount_of_blocks
                                            << " blocks were stored"
                                            << (res.blocks.empty() ? std::string() : ", the last " + res.blocks.back())
                                            << ": " << error.message << " (" << error.code << ")");
    return false;
  }
  return true;
}

}  // namespace nodara
