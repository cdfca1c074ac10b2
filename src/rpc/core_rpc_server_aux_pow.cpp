// Merge mining: a pool hands in one of this chain's block templates and the
// block hashes of auxiliary chains. Each auxiliary chain must own a slot of
// its own under one nonce (the slot of a chain depends only on its id, the
// nonce and the number of chains), so the handler searches the nonces in
// order; it then commits to the hashes with one tree-hash root in a
// merge-mining tag of the miner transaction and answers the changed
// template with the count and nonce packed into one word. The tag itself
// carries depth 0: the packed word travels only in the answer.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <typeinfo>
#include <string>
#include <vector>

#include "crypto/tree_hash.h"
#include "hex.h"
#include "nodara_basic/merge_mining.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_extra.h"
#include "nodara_basic/tx_extra_utils.h"
#include "rpc/core_rpc_server.h"
#include "rpc/core_rpc_server_forwarding.h"
#include "rpc/rpc_error_codes.h"
#include "rpc/rpc_handler_prologue.h"

namespace nodara {
namespace {

using namespace rpc_errors;

// A restricted caller may name at most this many chains, and its nonce
// search stops sooner, which bounds the digests one call can cost.
constexpr std::size_t RESTRICTED_MAX_AUX_CHAINS = 10;
constexpr std::uint32_t RESTRICTED_NONCE_LIMIT = 16385;
constexpr std::uint32_t NONCE_LIMIT = 65536;

enum class nonce_search { found, exhausted, out_of_range };

// The first nonce below `limit` under which the chains' slots all differ.
nonce_search find_aux_nonce(const std::vector<crypto::hash>& ids, std::uint32_t limit, std::uint32_t& nonce) {
  const auto n = static_cast<std::uint32_t>(ids.size());
  std::vector<bool> taken(n);
  for (nonce = 0; nonce < limit; ++nonce) {
    std::fill(taken.begin(), taken.end(), false);
    bool collided = false;
    for (const crypto::hash& id : ids) {
      const std::uint32_t slot = get_aux_slot(id, nonce, n);
      if (slot >= n) return nonce_search::out_of_range;
      if (taken[slot]) {
        collided = true;
        break;
      }
      taken[slot] = true;
    }
    if (!collided) return nonce_search::found;
  }
  return nonce_search::exhausted;
}

}  // namespace

bool core_rpc_server::on_add_aux_pow(const COMMAND_RPC_ADD_AUX_POW::request_t& req,
                                     COMMAND_RPC_ADD_AUX_POW::response_t& res, lattis::json_rpc::error& error,
                                     const connection_context* ctx) {
  RPC_TRACKER(add_aux_pow);
  {
    bool r = false;
    if (use_bootstrap_daemon_if_necessary(invoke_http_mode::JSON_RPC, "add_aux_pow", req, res, r)) return r;
  }
  const bool restricted = ctx != nullptr && m_restricted;
  if (restricted && req.aux_pow.size() > RESTRICTED_MAX_AUX_CHAINS)
    return fail(error, ERROR_RESTRICTED, "Too many aux pow hashes");
  if (req.aux_pow.empty()) return fail(error, ERROR_WRONG_PARAM, "Empty aux pow hash vector");

  std::vector<crypto::hash> ids, hashes;
  ids.reserve(req.aux_pow.size());
  hashes.reserve(req.aux_pow.size());
  for (const COMMAND_RPC_ADD_AUX_POW::aux_pow_t& entry : req.aux_pow) {
    crypto::hash id{}, hash{};
    if (!lattis::string_tools::hex_to_pod(entry.id, id)) return fail(error, ERROR_WRONG_PARAM, "Invalid aux pow id");
    if (!lattis::string_tools::hex_to_pod(entry.hash, hash))
      return fail(error, ERROR_WRONG_PARAM, "Invalid aux pow hash");
    ids.push_back(id);
    hashes.push_back(hash);
  }

  std::uint32_t nonce = 0;
  crypto::hash root{};
  try {
    switch (find_aux_nonce(ids, restricted ? RESTRICTED_NONCE_LIMIT : NONCE_LIMIT, nonce)) {
      case nonce_search::out_of_range:
        return fail(error, ERROR_INTERNAL, "Computed slot is out of range");
      case nonce_search::exhausted:
        return fail(error, ERROR_INTERNAL, "Failed to find a suitable nonce");
      case nonce_search::found:
        break;
    }
    // The tree follows the caller's order; the slots only chose the nonce.
    crypto::tree_hash(hashes.data(), hashes.size(), root);
    res.merkle_root = lattis::string_tools::pod_to_hex(root);
    res.merkle_tree_depth = encode_mm_depth(static_cast<std::uint32_t>(ids.size()), nonce);
  } catch (const std::exception&) {
    // More chains than one depth word can describe.
    return fail(error, ERROR_INTERNAL, "Failed to find a suitable nonce");
  }

  blobdata template_blob;
  if (!lattis::hex::decode_to_string(template_blob, req.blocktemplate_blob))
    return fail(error, ERROR_WRONG_PARAM, "Invalid blocktemplate_blob");
  block b;
  if (!parse_and_validate_block_from_blob(to_blobdata_ref(template_blob), b))
    return fail(error, ERROR_WRONG_BLOCKBLOB, "Wrong blocktemplate_blob");
  if (!remove_field_from_tx_extra(b.miner_tx.extra, typeid(tx_extra_merge_mining_tag)))
    return fail(error, ERROR_INTERNAL, "Error removing existing merkle root");
  if (!add_mm_merkle_root_to_tx_extra(b.miner_tx.extra, root, 0))
    return fail(error, ERROR_INTERNAL, "Error adding merkle root");
  b.set_hash_valid(false);
  b.miner_tx.invalidate_caches();

  const blobdata new_blob = block_to_blob(b);
  const blobdata hashing_blob = get_block_hashing_blob(b);
  res.blocktemplate_blob = lattis::hex::encode_string(new_blob.data(), new_blob.size());
  res.blockhashing_blob = lattis::hex::encode_string(hashing_blob.data(), hashing_blob.size());
  res.aux_pow = req.aux_pow;
  res.status = "OK";
  return true;
}

}  // namespace nodara
