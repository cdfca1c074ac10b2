// The handlers through which wallets pick ring members (outputs by amount and
// global index), learn the global indices of their own outputs, and check
// whether their key images are spent in the chain or in the pool.
//
// A restricted caller's count is refused before the caller is charged: a
// refused call costs nothing, whatever the count it named.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hex.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/nodara_basic_impl.h"
#include "nodara_core/core.h"
#include "rpc/answer_fillers.h"
#include "rpc/core_rpc_server.h"
#include "rpc/core_rpc_server_forwarding.h"
#include "rpc/json_rpc_dispatch.h"
#include "rpc/rpc_handler_prologue.h"

namespace nodara {
namespace {

// Outputs and key images one restricted call may name.
constexpr std::size_t RESTRICTED_MAX_OUTPUTS = 5000;
constexpr std::size_t RESTRICTED_MAX_KEY_IMAGES = 5000;

constexpr double PRICE_PER_KEY_IMAGE = 0.01;

std::uint64_t at_least_one(std::uint64_t credits) { return std::max<std::uint64_t>(1, credits); }

COMMAND_RPC_GET_OUTPUTS_BIN::request_t chain_request(const std::vector<output_by_index>& outputs, bool get_txid) {
  COMMAND_RPC_GET_OUTPUTS_BIN::request_t out;
  out.get_txid = get_txid;
  out.outputs.reserve(outputs.size());
  for (const output_by_index& o : outputs) out.outputs.push_back({o.amount, o.index});
  return out;
}

}  // namespace

bool core_rpc_server::on_get_outs_bin(const COMMAND_RPC_GET_OUTS_BIN::request_t& req,
                                      COMMAND_RPC_GET_OUTS_BIN::response_t& res, const connection_context* ctx) {
  RPC_TRACKER(get_outs_bin);
  {
    bool r = false;
    if (use_bootstrap_daemon_if_necessary(invoke_http_mode::BINARY, "/get_outs.bin", req, res, r)) return r;
  }
  if (m_restricted && ctx != nullptr && req.outputs.size() > RESTRICTED_MAX_OUTPUTS) {
    res.status = "Too many outs requested";
    return true;
  }
  if (!pay_for_call(ctx, req.client, at_least_one(req.outputs.size()), "get_outs_bin", res, rpc_tracker_entry))
    return true;
  res.status = "Failed";
  COMMAND_RPC_GET_OUTPUTS_BIN::response_t found;
  const bool ok = m_core.get_outs(chain_request(req.outputs, req.get_txid), found);
  res.outs.reserve(found.outs.size());
  for (const auto& o : found.outs) {
    COMMAND_RPC_GET_OUTS_BIN::outkey& out = res.outs.emplace_back();
    out.key = o.key;
    out.mask = o.mask;
    out.unlocked = o.unlocked;
    out.height = o.height;
    out.txid = o.txid;
  }
  if (ok) res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_outs(const COMMAND_RPC_GET_OUTPUTS::request_t& req,
                                  COMMAND_RPC_GET_OUTPUTS::response_t& res, const connection_context* ctx) {
  outputs_filler filler(req);
  return on_get_outs(req, res, filler, ctx);
}

bool core_rpc_server::on_get_outs(const COMMAND_RPC_GET_OUTPUTS::request_t& req,
                                  COMMAND_RPC_GET_OUTPUTS::response_t& res, outputs_answer& answer,
                                  const connection_context* ctx) {
  RPC_TRACKER(get_outs);
  {
    bool r = false;
    if (use_bootstrap_daemon_if_necessary(invoke_http_mode::JSON, "/get_outs", req, res, r)) return r;
  }
  if (m_restricted && ctx != nullptr && req.outputs.size() > RESTRICTED_MAX_OUTPUTS) {
    res.status = "Too many outs requested";
    return true;
  }
  if (!pay_for_call(ctx, req.client, at_least_one(req.outputs.size()), "get_outs", res, rpc_tracker_entry))
    return true;
  res.status = "Failed";
  COMMAND_RPC_GET_OUTPUTS_BIN::response_t found;
  if (!m_core.get_outs(chain_request(req.outputs, req.get_txid), found)) return true;
  answer.take(res, std::move(found.outs), req.get_txid);
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_indexes(const COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request_t& req,
                                     COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response_t& res,
                                     const connection_context* ctx) {
  RPC_TRACKER(get_indexes);
  {
    bool r = false;
    if (use_bootstrap_daemon_if_necessary(invoke_http_mode::BINARY, "/get_o_indexes.bin", req, res, r)) return r;
  }
  if (!pay_for_call(ctx, req.client, 1, "get_indexes", res, rpc_tracker_entry)) return true;
  if (!m_core.get_tx_outputs_gindexs(req.txid, res.o_indexes)) {
    res.o_indexes.clear();
    res.status = "Failed";
    return true;
  }
  MCDEBUG(json_rpc_frame::LOG_CATEGORY, "COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES: [" << res.o_indexes.size() << "]");
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_is_key_image_spent(const COMMAND_RPC_IS_KEY_IMAGE_SPENT::request_t& req,
                                            COMMAND_RPC_IS_KEY_IMAGE_SPENT::response_t& res,
                                            const connection_context* ctx) {
  RPC_TRACKER(is_key_image_spent);
  {
    bool r = false;
    if (use_bootstrap_daemon_if_necessary(invoke_http_mode::JSON, "/is_key_image_spent", req, res, r)) return r;
  }
  const bool restricted = m_restricted && ctx != nullptr;
  if (restricted && req.key_images.size() > RESTRICTED_MAX_KEY_IMAGES) {
    res.status = "Too many key images queried in restricted mode";
    return true;
  }
  const std::uint64_t price =
      at_least_one(static_cast<std::uint64_t>(static_cast<double>(req.key_images.size()) * PRICE_PER_KEY_IMAGE));
  if (!pay_for_call(ctx, req.client, price, "is_key_image_spent", res, rpc_tracker_entry)) return true;

  std::vector<crypto::key_image> key_images;
  key_images.reserve(req.key_images.size());
  for (const std::string& text : req.key_images) {
    std::string bytes;
    if (!lattis::hex::decode_to_string(bytes, text)) {
      res.status = "Failed to parse hex representation of key image";
      return true;
    }
    if (bytes.size() != sizeof(crypto::key_image)) {
      res.status = "Failed, size of data mismatch";
      return true;
    }
    crypto::key_image& image = key_images.emplace_back();
    std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(&image));
  }

  std::vector<bool> spent;
  if (!m_core.are_key_images_spent(key_images, spent) || spent.size() != key_images.size()) {
    res.status = "Failed";
    return true;
  }
  res.spent_status.clear();
  res.spent_status.reserve(spent.size());
  for (bool s : spent)
    res.spent_status.push_back(s ? COMMAND_RPC_IS_KEY_IMAGE_SPENT::SPENT_IN_BLOCKCHAIN
                                 : COMMAND_RPC_IS_KEY_IMAGE_SPENT::UNSPENT);

  // A restricted caller learns only of key images spent by transactions the
  // pool has broadcast.
  std::vector<tx_info> txs;
  std::vector<spent_key_image_info> pool_images;
  if (!m_core.get_pool_transactions_and_spent_keys_info(txs, pool_images, !restricted)) {
    res.status = "Failed";
    return true;
  }
  for (const spent_key_image_info& info : pool_images) {
    crypto::hash image;
    if (!parse_hash256(info.id_hash, image)) continue;
    for (std::size_t i = 0; i < key_images.size(); ++i) {
      if (res.spent_status[i] != COMMAND_RPC_IS_KEY_IMAGE_SPENT::UNSPENT) continue;
      // Every place that names the key image gets the same answer, also
      // when a caller lists it twice.
      if (std::equal(image.data, image.data + sizeof(image.data), key_images[i].data))
        res.spent_status[i] = COMMAND_RPC_IS_KEY_IMAGE_SPENT::SPENT_IN_POOL;
    }
  }
  res.status = "OK";
  return true;
}

}  // namespace nodara
