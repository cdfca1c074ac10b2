#include "rpc/zmq_daemon_handler.h"

#include <boost/thread/thread.hpp>
#include <boost/uuid/uuid.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <string_view>
#include <utility>
#include <variant>

#include "log/escape_for_log.h"
#include "hex.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/nodara_basic_impl.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "clock_seam.h"
#include "common/version.h"
#include "nodara_core/tx_verification_context.h"
#include "rpc/zmq_blocks_fast_copies.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "net"

namespace nodara {
namespace rpc {

namespace {

// The limits of restricted mode: what one request may make the node look up.
constexpr std::size_t RESTRICTED_TRANSACTIONS = 100;
constexpr std::size_t RESTRICTED_KEY_IMAGES = 5000;
constexpr std::size_t RESTRICTED_HEADERS = 1000;
constexpr std::size_t RESTRICTED_OUTPUTS = 5000;
// How old a histogram's recent cutoff may be in restricted mode: 3 days, in
// microseconds, plus the one microsecond the comparison is strict by.
constexpr std::uint64_t RESTRICTED_CUTOFF_AGE_US = 259200000001;

// The fee estimates of the 2021 rules are rounded to this mask; the older
// estimate is per kilobyte.
constexpr std::uint64_t FEE_MASK_2021 = 10000;
constexpr std::uint32_t SIZE_SCALE_2021 = 1;
constexpr std::uint64_t FEE_MASK_OLD = 1;
constexpr std::uint32_t SIZE_SCALE_OLD = 1024;
// From this hard-fork version on the 2021 fee rules apply.
constexpr std::uint8_t FEE_2021_VERSION = 8;

// What get_blocks_fast returns at most in one reply.
constexpr std::size_t BLOCKS_FAST_MAX_BLOCKS = 1000;
constexpr std::size_t BLOCKS_FAST_MAX_TRANSACTIONS = 20000;

// The height a pool transaction is reported at: no height.
constexpr std::uint64_t POOL_HEIGHT = std::numeric_limits<std::uint64_t>::max();

// The part of an invalid hex text the log keeps: enough to recognise it.
constexpr std::size_t LOGGED_HEX_PREFIX = 128;

// Sorted by their bytes, for the binary search.
constexpr const char* RESTRICTED_METHODS[] = {
    "flush_txpool", "get_peer_list",      "mining_status", "relay_tx",   "save_bc",
    "set_log_categories", "set_log_level", "start_mining", "stop_mining",
};

bool name_less(const char* a, const char* b) { return std::strcmp(a, b) < 0; }

void fail(Message& res, std::string text) {
  res.status = Message::status_failed;
  res.error_text = std::move(text);
}

std::string_view text_of(const lattis::byte_slice& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Reads the request, runs its typed handler and writes the reply. The id is
// asked for first: a request without one runs nothing.
template <typename M>
lattis::byte_slice handle_method(DaemonHandler& handler, const rapidjson::Value& id, const rapidjson::Value& params) {
  typename M::Request req;
  req.fromJson(params);
  typename M::Response res;
  handler.handle(req, res);
  return make_response(res, id);
}

struct method_row {
  const char* name;
  lattis::byte_slice (*run)(DaemonHandler&, const rapidjson::Value&, const rapidjson::Value&);
};

// Sorted by their bytes, for the binary search.
constexpr method_row DAEMON_METHODS[] = {
    {"get_block_hash", handle_method<GetBlockHash>},
    {"get_block_header_by_hash", handle_method<GetBlockHeaderByHash>},
    {"get_block_header_by_height", handle_method<GetBlockHeaderByHeight>},
    {"get_block_headers_by_height", handle_method<GetBlockHeadersByHeight>},
    {"get_blocks_fast", handle_method<GetBlocksFast>},
    {"get_dynamic_fee_estimate", handle_method<GetFeeEstimate>},
    {"get_hashes_fast", handle_method<GetHashesFast>},
    {"get_height", handle_method<GetHeight>},
    {"get_info", handle_method<GetInfo>},
    {"get_last_block_header", handle_method<GetLastBlockHeader>},
    {"get_output_distribution", handle_method<GetOutputDistribution>},
    {"get_output_histogram", handle_method<GetOutputHistogram>},
    {"get_output_keys", handle_method<GetOutputKeys>},
    {"get_peer_list", handle_method<GetPeerList>},
    {"get_rpc_version", handle_method<GetRPCVersion>},
    {"get_transaction_pool", handle_method<GetTransactionPool>},
    {"get_transactions", handle_method<GetTransactions>},
    {"get_tx_global_output_indices", handle_method<GetTxGlobalOutputIndices>},
    {"hard_fork_info", handle_method<HardForkInfo>},
    {"key_images_spent", handle_method<KeyImagesSpent>},
    {"mining_status", handle_method<MiningStatus>},
    {"save_bc", handle_method<SaveBC>},
    {"send_raw_tx", handle_method<SendRawTx>},
    {"send_raw_tx_hex", handle_method<SendRawTxHex>},
    {"set_log_level", handle_method<SetLogLevel>},
    {"start_mining", handle_method<StartMining>},
    {"stop_mining", handle_method<StopMining>},
};

const method_row* find_method(const std::string& method) {
  const auto row = std::lower_bound(std::begin(DAEMON_METHODS), std::end(DAEMON_METHODS), method.c_str(),
                                    [](const method_row& r, const char* name) { return name_less(r.name, name); });
  if (row == std::end(DAEMON_METHODS) || method != row->name) return nullptr;
  return &*row;
}

// The reasons a transaction was refused, in the order clients know them.
std::string refusal_reasons(const tx_verification_context& tvc) {
  const std::pair<bool, const char*> reasons[] = {
      {tvc.m_low_mixin, "mixin too low"},
      {tvc.m_double_spend, "double spend"},
      {tvc.m_invalid_input, "invalid input"},
      {tvc.m_invalid_output, "invalid output"},
      {tvc.m_too_big, "too big"},
      {tvc.m_overspend, "overspend"},
      {tvc.m_fee_too_low, "fee too low"},
      {tvc.m_too_few_outputs, "too few outputs"},
      {tvc.m_tx_extra_too_big, "tx_extra too long"},
      {tvc.m_nonzero_unlock_time, "non-zero unlock time"},
      {is_own_failure(tvc.m_failure), STORE_FAILED_REASON},
  };
  std::string text;
  for (const auto& reason : reasons) {
    if (!reason.first) continue;
    if (!text.empty()) text += " and ";
    text += reason.second;
  }
  return text.empty() ? "an unknown issue was found with the transaction" : text;
}

}  // namespace

bool is_restricted_method(const std::string& method) {
  const auto found = std::lower_bound(std::begin(RESTRICTED_METHODS), std::end(RESTRICTED_METHODS),
                                      method.c_str(), name_less);
  return found != std::end(RESTRICTED_METHODS) && method == *found;
}

lattis::byte_slice DaemonHandler::handle(std::string&& request) {
  if (m_restricted)
    MDEBUG("Handling RPC request");
  else
    MDEBUG("Handling RPC request: " << lattis::escape_for_log(request));
  try {
    const Envelope envelope(std::move(request), true);
    const std::string method = envelope.method();
    if (m_restricted && is_restricted_method(method)) {
      Message refusal;
      fail(refusal, "\"" + method + "\" is not available in restricted mode.");
      return make_response(refusal, envelope.id());
    }
    const method_row* row = find_method(method);
    if (row == nullptr) return invalid_request_reply(method, envelope.id());
    lattis::byte_slice reply = row->run(*this, envelope.id(), envelope.body());
    MDEBUG("Returning RPC response: " << lattis::escape_for_log(text_of(reply)));
    return reply;
  } catch (const std::exception& e) {
    return malformed_json_reply(e.what());
  }
}

void DaemonHandler::handle(const GetHeight::Request&, GetHeight::Response& res) {
  res.height = m_core.get_current_blockchain_height();
}

// Blocks, transactions and output indices come from one snapshot of the
// store, read in one walk that only copies them; they are parsed for the
// JSON after the read has ended.
void DaemonHandler::handle(const GetBlocksFast::Request& req, GetBlocksFast::Response& res) {
  served_blocks_copier copier(req.prune, BLOCKS_FAST_MAX_BLOCKS);
  if (m_core.get_blockchain_storage().serve_blockchain_supplement(req.start_height, req.block_ids, req.prune,
                                                                  BLOCKS_FAST_MAX_BLOCKS, BLOCKS_FAST_MAX_TRANSACTIONS,
                                                                  res.current_height, res.start_height,
                                                                  copier) != supplement_served::served) {
    return fail(res, "core::find_blockchain_supplement() returned false");
  }
  res.blocks.reserve(copier.blocks.size());
  res.output_indices.reserve(copier.blocks.size());
  const std::string failure = parse_copied_blocks(copier.blocks, req.prune, res.blocks, res.output_indices);
  if (!failure.empty()) return fail(res, failure);
}

void DaemonHandler::handle(const GetHashesFast::Request& req, GetHashesFast::Response& res) {
  res.start_height = req.start_height;
  if (!m_core.get_blockchain_storage().find_blockchain_supplement(req.known_hashes, res.hashes, nullptr,
                                                                  res.start_height, res.current_height, false)) {
    fail(res, "Blockchain::find_blockchain_supplement() returned false");
  }
}

void DaemonHandler::handle(const GetTransactions::Request& req, GetTransactions::Response& res) {
  if (m_restricted && req.tx_hashes.size() > RESTRICTED_TRANSACTIONS)
    return fail(res, "Too many transactions requested in restricted mode");
  std::vector<transaction> txs;
  std::vector<crypto::hash> missed;
  if (!m_core.get_transactions(req.tx_hashes, txs, missed))
    return fail(res, "core::get_transactions() returned false (exception caught there)");

  std::vector<std::pair<crypto::hash, transaction_info>> gathered;
  for (transaction& tx : txs) {
    const crypto::hash hash = get_transaction_hash(tx);
    transaction_info info;
    info.height = m_core.get_blockchain_storage().get_db().get_tx_block_height(hash);
    info.in_pool = false;
    info.transaction = std::move(tx);
    gathered.emplace_back(hash, std::move(info));
  }
  if (!missed.empty()) {
    std::vector<transaction> pool;
    m_core.get_pool_transactions(pool, false);
    for (transaction& tx : pool) {
      const crypto::hash hash = get_transaction_hash(tx);
      const auto at = std::find(missed.begin(), missed.end(), hash);
      if (at == missed.end()) continue;
      missed.erase(at);
      transaction_info info;
      info.height = POOL_HEIGHT;
      info.in_pool = true;
      info.transaction = std::move(tx);
      gathered.emplace_back(hash, std::move(info));
    }
  }
  for (auto& entry : gathered) res.txs.emplace(entry.first, std::move(entry.second));
  res.missed_hashes = std::move(missed);
}

void DaemonHandler::handle(const KeyImagesSpent::Request& req, KeyImagesSpent::Response& res) {
  if (m_restricted && req.key_images.size() > RESTRICTED_KEY_IMAGES)
    return fail(res, "Too many key images queried in restricted mode");
  res.spent_status.assign(req.key_images.size(), 0);
  std::vector<bool> in_chain;
  std::vector<bool> in_pool;
  m_core.are_key_images_spent(req.key_images, in_chain);
  m_core.are_key_images_spent_in_pool(req.key_images, in_pool);
  if (in_chain.size() != req.key_images.size() || in_pool.size() != req.key_images.size())
    return fail(res, "tx_pool::have_key_images_as_spent() gave vectors of wrong size(s).");
  for (std::size_t i = 0; i < req.key_images.size(); ++i) res.spent_status[i] = in_chain[i] ? 1 : in_pool[i] ? 2 : 0;
}

void DaemonHandler::handle(const GetTxGlobalOutputIndices::Request& req, GetTxGlobalOutputIndices::Response& res) {
  if (!m_core.get_tx_outputs_gindexs(req.tx_hash, res.output_indices))
    fail(res, "core::get_tx_outputs_gindexs() returned false");
}

void DaemonHandler::handle(const SendRawTx::Request& req, SendRawTx::Response& res) {
  handleTxBlob(tx_to_blob(req.tx), req.relay, res);
}

void DaemonHandler::handle(const SendRawTxHex::Request& req, SendRawTx::Response& res) {
  std::string blob;
  if (!lattis::hex::decode_to_string(blob, req.tx_as_hex)) {
    // The text is the client's: the log keeps a bounded, escaped prefix.
    MERROR("[SendRawTxHex]: Failed to parse tx from hexbuff: "
           << lattis::escape_for_log(req.tx_as_hex, LOGGED_HEX_PREFIX));
    return fail(res, "Invalid hex");
  }
  handleTxBlob(std::move(blob), req.relay, res);
}

void DaemonHandler::handleTxBlob(std::string&& tx_blob, bool relay, SendRawTx::Response& res) {
  if (!m_peers.protocol().is_synchronized()) return fail(res, "Not ready to accept transactions; try again later");
  tx_verification_context tvc{};
  const bool handled =
      m_core.handle_incoming_tx(tx_blob, tvc, relay ? relay_method::local : relay_method::none, false);
  if (!handled || tvc.m_verification_failed) {
    if (tvc.m_verification_failed)
      MERROR("[SendRawTx]: tx verification failed");
    else
      MERROR("[SendRawTx]: Failed to process tx");
    return fail(res, refusal_reasons(tvc));
  }
  if (tvc.m_relay != relay_method::none && relay) {
    std::vector<blobdata> blobs;
    blobs.push_back(std::move(tx_blob));
    // False when no connection took it: it waits in the pool to be relayed.
    res.relayed = m_peers.protocol().relay_transactions(std::move(blobs), boost::uuids::uuid{},
                                                        lattis::net_utils::zone::invalid,
                                                        relay_method::local) != lattis::net_utils::zone::invalid;
  } else {
    MERROR("[SendRawTx]: tx accepted, but not relayed");
    res.relayed = false;
  }
}

void DaemonHandler::handle(const StopMining::Request&, StopMining::Response& res) {
  if (!m_core.get_miner().stop()) {
    MWARNING("Failed, mining not stopped");
    return fail(res, "Failed, mining not stopped");
  }
  res.error_text.clear();
}

void DaemonHandler::handle(const MiningStatus::Request&, MiningStatus::Response& res) {
  const miner& m = m_core.get_miner();
  res.active = m.is_mining();
  res.is_background_mining_enabled = m.get_is_background_mining_enabled();
  if (m.is_mining()) {
    res.speed = m.get_speed();
    res.threads_count = m.get_threads_count();
    res.address = get_account_address_as_str(m_core.get_nettype(), false, m.get_mining_address());
  }
  res.error_text.clear();
}

void DaemonHandler::handle(const SaveBC::Request&, SaveBC::Response& res) {
  if (!m_core.get_blockchain_storage().store_blockchain()) fail(res, "Error storing the blockchain");
}

void DaemonHandler::handle(const GetBlockHash::Request& req, GetBlockHash::Response& res) {
  if (req.height >= m_core.get_current_blockchain_height())
    return fail(res, "height given is higher than current chain height");
  res.hash = m_core.get_block_id_by_height(req.height);
}

bool DaemonHandler::fillHeaderRecord(const crypto::hash& hash, block_header_record& header) {
  block b;
  if (!m_core.get_block_by_hash(hash, b)) return false;
  header.hash = hash;
  if (b.miner_tx.vin.size() != 1 || !std::holds_alternative<txin_gen>(b.miner_tx.vin.front())) return false;
  header.height = std::get<txin_gen>(b.miner_tx.vin.front()).height;
  header.major_version = b.major_version;
  header.minor_version = b.minor_version;
  header.timestamp = b.timestamp;
  header.prev_id = b.prev_id;
  header.nonce = b.nonce;
  // An alternative block may stand at or above the main chain's top: its
  // depth is 0 then rather than a count wrapped round.
  const std::uint64_t chain_height = m_core.get_current_blockchain_height();
  header.depth = header.height < chain_height ? chain_height - header.height - 1 : 0;
  header.reward = 0;
  for (const tx_out& out : b.miner_tx.vout) header.reward += out.amount;
  header.wide_difficulty = m_core.get_blockchain_storage().block_difficulty(header.height);
  header.difficulty = static_cast<std::uint64_t>(header.wide_difficulty & std::numeric_limits<std::uint64_t>::max());
  return true;
}

void DaemonHandler::handle(const GetLastBlockHeader::Request&, GetLastBlockHeader::Response& res) {
  if (!fillHeaderRecord(m_core.get_tail_id(), res.header)) fail(res, "Requested block does not exist");
}

void DaemonHandler::handle(const GetBlockHeaderByHash::Request& req, GetBlockHeaderByHash::Response& res) {
  if (!fillHeaderRecord(req.hash, res.header)) fail(res, "Requested block does not exist");
}

void DaemonHandler::handle(const GetBlockHeaderByHeight::Request& req, GetBlockHeaderByHeight::Response& res) {
  if (!fillHeaderRecord(m_core.get_block_id_by_height(req.height), res.header))
    fail(res, "Requested block does not exist");
}

void DaemonHandler::handle(const GetBlockHeadersByHeight::Request& req, GetBlockHeadersByHeight::Response& res) {
  if (m_restricted && req.heights.size() > RESTRICTED_HEADERS)
    return fail(res, "Too many block headers requested in restricted mode");
  // One record per height as it is filled: a request of a few bytes per
  // height must not make the node reserve a whole record for each at once.
  for (const std::uint64_t height : req.heights) {
    res.headers.emplace_back();
    if (!fillHeaderRecord(m_core.get_block_id_by_height(height), res.headers.back()))
      return fail(res, "A requested block does not exist");
  }
}

void DaemonHandler::handle(const GetPeerList::Request&, GetPeerList::Response& res) {
  fail(res, "RPC method not yet implemented.");
}

void DaemonHandler::handle(const SetLogLevel::Request& req, SetLogLevel::Response& res) {
  // Tested on the unsigned byte: every negative level is refused.
  const auto level = static_cast<std::uint8_t>(req.level);
  if (level > 4) return fail(res, "Error: log level not valid");
  mlog_set_log_level(level);
}

void DaemonHandler::handle(const GetRPCVersion::Request&, GetRPCVersion::Response& res) {
  res.version = zmq_rpc_version;
}

void DaemonHandler::handle(const StartMining::Request& req, StartMining::Response& res) {
  const auto refuse = [&res](const char* text) {
    MWARNING(text);
    fail(res, text);
  };
  address_parse_info info;
  if (!get_account_address_from_str(info, m_core.get_nettype(), req.miner_address))
    return refuse("Failed, wrong address");
  if (info.is_subaddress) return refuse("Failed, mining to subaddress isn't supported yet");
  std::uint32_t limit = 4 * static_cast<std::uint32_t>(boost::thread::hardware_concurrency());
  if (limit == 0) limit = 257;
  if (req.threads_count > limit) return refuse("Failed, too many threads relative to CPU cores.");
  if (!m_core.get_miner().start(info.address, static_cast<std::size_t>(req.threads_count),
                                req.do_background_mining, req.ignore_battery))
    return refuse("Failed, mining not started");
  res.error_text.clear();
}

void DaemonHandler::handle(const GetInfo::Request&, GetInfo::Response& res) {
  Blockchain& chain = m_core.get_blockchain_storage();
  daemon_info_record& info = res.info;
  const Blockchain::timed_chain_top timed = chain.get_timed_chain_top();
  const std::uint64_t height = timed.top.height + 1;
  info.height = height;
  info.target_height = std::max(m_core.get_target_blockchain_height(), height);
  info.top_block_height = timed.top.height;
  info.top_block_hash = timed.top.id;
  info.wide_difficulty = chain.get_difficulty_for_next_block();
  info.difficulty = static_cast<std::uint64_t>(info.wide_difficulty & std::numeric_limits<std::uint64_t>::max());
  info.target = chain.get_difficulty_target();
  info.tx_count = timed.total_transactions - height;
  info.tx_pool_size = m_core.get_pool_transactions_count(!m_restricted);
  if (!m_restricted) {
    info.alt_blocks_count = chain.get_alternative_blocks_count();
    info.outgoing_connections_count = m_peers.public_outgoing_connections_count();
    // A connection may close between the two counts.
    const std::uint64_t all = m_peers.public_connections_count();
    info.incoming_connections_count = all > info.outgoing_connections_count ? all - info.outgoing_connections_count : 0;
    info.white_peerlist_size = m_peers.public_white_peers_count();
    info.grey_peerlist_size = m_peers.public_gray_peers_count();
  }
  info.mainnet = m_core.get_nettype() == MAINNET;
  info.testnet = m_core.get_nettype() == TESTNET;
  info.stagenet = m_core.get_nettype() == STAGENET;
  info.wide_cumulative_difficulty = timed.top.cumulative_difficulty;
  info.cumulative_difficulty =
      static_cast<std::uint64_t>(info.wide_cumulative_difficulty & std::numeric_limits<std::uint64_t>::max());
  info.block_size_limit = info.block_weight_limit = chain.get_current_cumulative_block_weight_limit();
  info.block_size_median = info.block_weight_median = chain.get_current_cumulative_block_weight_median();
  info.adjusted_time = timed.adjusted_time;
  if (!m_restricted) {
    info.start_time = static_cast<std::uint64_t>(m_core.get_start_time());
    info.version = tools::KAVREL_VERSION_FULL;
  }
  res.error_text.clear();
}

void DaemonHandler::handle(const GetTransactionPool::Request&, GetTransactionPool::Response& res) {
  if (!m_core.get_pool_for_rpc(res.transactions, res.key_images, !m_restricted))
    res.status = Message::status_failed;
}

void DaemonHandler::handle(const HardForkInfo::Request& req, HardForkInfo::Response& res) {
  const Blockchain& chain = m_core.get_blockchain_storage();
  const std::uint8_t version = req.version == 0 ? chain.get_ideal_hard_fork_version() : req.version;
  res.info.version = chain.get_current_hard_fork_version();
  res.info.enabled = chain.get_hard_fork_voting_info(version, res.info.window, res.info.votes, res.info.threshold,
                                                     res.info.earliest_height, res.info.voting);
  res.info.state = chain.get_hard_fork_state();
}

void DaemonHandler::handle(const GetOutputHistogram::Request& req, GetOutputHistogram::Response& res) {
  if (m_restricted && req.amounts.empty())
    return fail(res, "Restricted RPC will not serve histograms on the whole blockchain. Use your own node.");
  if (m_restricted) {
    const auto now_us = std::chrono::duration_cast<std::chrono::microseconds>(
                            lattis::wall_now().time_since_epoch()).count();
    // A cutoff in the future passes; the product cannot wrap for any cutoff
    // that is not: seconds since the epoch times 10^6 stays within 64 bits.
    const std::uint64_t now = now_us > 0 ? static_cast<std::uint64_t>(now_us) : 0;
    if (req.recent_cutoff < now / 1000000 + 1 && now - req.recent_cutoff * 1000000 >= RESTRICTED_CUTOFF_AGE_US)
      return fail(res, "Recent cutoff is too old");
  }
  std::map<std::uint64_t, std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> histogram;
  try {
    histogram = m_core.get_blockchain_storage().get_output_histogram(req.amounts, req.unlocked, req.recent_cutoff, 0);
  } catch (const std::exception& e) {
    return fail(res, e.what());
  }
  for (const auto& entry : histogram) {
    const std::uint64_t total = std::get<0>(entry.second);
    if (total < req.min_count || (req.max_count != 0 && total > req.max_count)) continue;
    res.histogram.push_back({entry.first, total, std::get<1>(entry.second), std::get<2>(entry.second)});
  }
}

void DaemonHandler::handle(const GetOutputKeys::Request& req, GetOutputKeys::Response& res) {
  if (m_restricted && req.outputs.size() > RESTRICTED_OUTPUTS) return fail(res, "Too many outs requested");
  try {
    for (const output_amount_and_index& output : req.outputs) {
      output_key_mask_unlocked key;
      m_core.get_blockchain_storage().get_output_key_with_unlock_state(output.amount, output.index, key.key,
                                                                       key.mask, key.unlocked);
      res.keys.push_back(key);
    }
  } catch (const std::exception& e) {
    return fail(res, e.what());
  }
}

void DaemonHandler::handle(const GetFeeEstimate::Request& req, GetFeeEstimate::Response& res) {
  const Blockchain& chain = m_core.get_blockchain_storage();
  res.hard_fork_version = chain.get_current_hard_fork_version();
  if (res.hard_fork_version >= FEE_2021_VERSION) {
    chain.get_dynamic_base_fee_estimate_2021_scaling(req.num_grace_blocks, res.fees);
    res.estimated_base_fee = res.fees.at(0);
    res.fee_mask = FEE_MASK_2021;
    res.size_scale = SIZE_SCALE_2021;
  } else {
    res.fees.clear();
    res.estimated_base_fee = chain.get_dynamic_base_fee_estimate(req.num_grace_blocks);
    res.fee_mask = FEE_MASK_OLD;
    res.size_scale = SIZE_SCALE_OLD;
  }
}

void DaemonHandler::handle(const GetOutputDistribution::Request& req, GetOutputDistribution::Response& res) {
  try {
    if (m_restricted && (req.amounts.size() != 1 || req.amounts[0] != 0)) {
      res.distributions.clear();
      return fail(res, "Restricted RPC can only get output distribution for rct outputs. Use your own node.");
    }
    res.distributions.reserve(json::bounded_reserve_count<output_distribution_record>(req.amounts.size()));
    // One snapshot for the heights, the ids the cache checks and the counts.
    const chain_snapshot snapshot(m_core.get_blockchain_storage());
    const std::uint64_t to =
        req.to_height != 0 ? req.to_height : m_core.get_current_blockchain_height() - 1;
    const auto query = [this](std::uint64_t amount, std::uint64_t from, std::uint64_t to_height,
                              std::uint64_t& start, std::vector<std::uint64_t>& distribution, std::uint64_t& base) {
      return m_core.get_output_distribution(amount, from, to_height, start, distribution, base);
    };
    const auto hash_at = [this](std::uint64_t height) {
      return m_core.get_blockchain_storage().get_db().get_block_hash_from_height(height);
    };
    for (const std::uint64_t amount : req.amounts) {
      const std::uint64_t chain_height = m_core.get_current_blockchain_height();
      std::optional<output_distribution_data> data =
          get_output_distribution(query, amount, req.from_height, to, hash_at, req.cumulative, chain_height);
      if (!data) {
        res.distributions.clear();
        return fail(res, "Failed to get output distribution");
      }
      res.distributions.push_back({std::move(*data), amount, req.cumulative});
    }
  } catch (const std::exception& e) {
    res.distributions.clear();
    fail(res, e.what());
  }
}

}  // namespace rpc
}  // namespace nodara
