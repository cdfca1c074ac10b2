// The handlers that sell RPC access for hashing. A client fetches a hashing
// blob of a block template paying the node's payment address, searches
// nonces and hands them in; each accepted nonce earns credits that paid calls
// then spend. The operator reads the call statistics and the ledger and may
// change a client's balance.
//
// The paying calls are offered to the bootstrap daemon like every paid call:
// while it answers for us, the calls themselves are charged by its ledger, so
// the credits must be earned there. The operator's ledger calls are always
// served here: a balance change or ledger listing must reach this node's
// ledger, never another node's.
#include <algorithm>
#include <string>

#include "hex.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/block_verification_context.h"
#include "nodara_basic/difficulty.h"
#include "nodara_basic/money_format.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_core/core.h"
#include "rpc/core_rpc_server.h"
#include "rpc/core_rpc_server_forwarding.h"
#include "rpc/json_rpc_dispatch.h"
#include "rpc/rpc_error_codes.h"
#include "rpc/rpc_handler_prologue.h"
#include "rpc/rpc_payment.h"
#include "rpc/rpc_payment_signature.h"
#include "string_tools.h"

namespace nodara {
namespace {

using namespace rpc_errors;
using lattis::string_tools::pod_to_hex;

constexpr std::int64_t ERROR_INVALID_CLIENT = -15;
constexpr std::int64_t ERROR_PAYMENTS_DISABLED = -21;
constexpr const char* INVALID_CLIENT = "Invalid client ID";
constexpr const char* PAYMENTS_DISABLED = "Payments not enabled";
constexpr const char* PAYMENT_NOT_NECESSARY = "Payment not necessary";
constexpr const char* PAYMENT_LOG_CATEGORY = json_rpc_frame::LOG_CATEGORY;
// Blobs of this block major version and later are hashed with a seed.
constexpr std::int8_t FIRST_SEEDED_MAJOR_VERSION = 12;
// The hash rate the operator sees is averaged over ten minutes.
constexpr std::uint32_t HASHRATE_WINDOW_SECONDS = 600;

// The check each call that pays for access by hashing makes after the
// bootstrap daemon's turn: with payments off the call is answered with
// `unpaid_status` alone; a client string that is no signature by its key is
// refused, with no credits. False when the call was answered so, `result`
// then being what its handler returns; true with the client's key in `client`.
template <typename Response>
bool paying_client(const rpc_payment* ledger, const std::string& client_string, const char* unpaid_status,
                   Response& res, lattis::json_rpc::error& error, crypto::public_key& client, bool& result) {
  if (!ledger) {
    res.status = unpaid_status;
    result = true;
    return false;
  }
  std::uint64_t ts = 0;
  if (!verify_rpc_payment_signature(client_string, client, ts)) {
    res.credits = 0;
    result = fail(error, ERROR_INVALID_CLIENT, INVALID_CLIENT);
    return false;
  }
  return true;
}

crypto::hash chain_top(core& cr) { return cr.get_chain_top().id; }

}  // namespace

bool core_rpc_server::on_rpc_access_info(const COMMAND_RPC_ACCESS_INFO::request_t& req,
                                         COMMAND_RPC_ACCESS_INFO::response_t& res, lattis::json_rpc::error& error,
                                         const connection_context*) {
  RPC_TRACKER(rpc_access_info);
  bool r = false;
  if (use_bootstrap_daemon_if_necessary(invoke_http_mode::JSON_RPC, "rpc_access_info", req, res, r)) return r;
  crypto::public_key client{};
  if (!paying_client(m_rpc_payment.get(), req.client, "OK", res, error, client, r)) return r;

  const Blockchain::chain_top our_top = m_core.get_chain_top();
  res.height = our_top.height + 1;

  // The next seed is known only when this call built a template; a reused
  // one reports no seed change.
  crypto::hash next_seed_hash{};
  bool built = false;
  const rpc_payment::template_maker make = [&](const std::string& extra_nonce, block& b, std::uint64_t& seed_height,
                                               crypto::hash& seed_hash) {
    std::size_t reserved_offset = 0;
    difficulty_type difficulty = 0;
    std::uint64_t height = 0;
    std::uint64_t expected_reward = 0;
    built = get_block_template(m_rpc_payment->payment_address(), nullptr, extra_nonce, reserved_offset, difficulty,
                               height, expected_reward, b, seed_height, seed_hash, next_seed_hash, error, true);
    return built;
  };
  std::string blob;
  crypto::hash seed_hash{};
  if (!m_rpc_payment->get_hashing_job(client, make, blob, res.seed_height, seed_hash, our_top.id, res.diff,
                                      res.credits_per_hash_found, res.credits, res.cookie))
    return false;
  if (blob.empty()) return fail(error, ERROR_WRONG_BLOCKBLOB, "Invalid hashing blob");

  res.hashing_blob = lattis::hex::encode_string(blob.data(), blob.size());
  res.top_hash = pod_to_hex(our_top.id);
  if (static_cast<std::int8_t>(blob[0]) >= FIRST_SEEDED_MAJOR_VERSION) {
    res.seed_hash = pod_to_hex(seed_hash);
    if (built && next_seed_hash != seed_hash) res.next_seed_hash = pod_to_hex(next_seed_hash);
  }
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_rpc_access_submit_nonce(const COMMAND_RPC_ACCESS_SUBMIT_NONCE::request_t& req,
                                                 COMMAND_RPC_ACCESS_SUBMIT_NONCE::response_t& res,
                                                 lattis::json_rpc::error& error, const connection_context*) {
  RPC_TRACKER(rpc_access_submit_nonce);
  bool r = false;
  if (use_bootstrap_daemon_if_necessary(invoke_http_mode::JSON_RPC, "rpc_access_submit_nonce", req, res, r))
    return r;
  crypto::public_key client{};
  if (!paying_client(m_rpc_payment.get(), req.client, PAYMENT_NOT_NECESSARY, res, error, client, r)) return r;

  crypto::hash pow_hash{};
  block b;
  bool stale = false;
  if (!m_rpc_payment->submit_nonce(client, req.nonce, chain_top(m_core), error.code, error.message, res.credits,
                                   pow_hash, b, req.cookie, stale))
    return false;

  if (!stale && check_hash(pow_hash, m_core.get_blockchain_storage().get_difficulty_for_next_block())) {
    MCINFO(PAYMENT_LOG_CATEGORY, "This payment meets the current network difficulty");
    block_verification_context bvc{};
    if (m_core.handle_block_found(b, bvc))
      MGINFO("Block found by RPC user at height " << get_block_height(b) << ": "
                                                  << print_money(get_outs_money_amount(b.miner_tx)));
    else
      MCERROR(PAYMENT_LOG_CATEGORY, "Seemingly valid block was not accepted");
  }

  res.top_hash = pod_to_hex(chain_top(m_core));
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_rpc_access_pay(const COMMAND_RPC_ACCESS_PAY::request_t& req,
                                        COMMAND_RPC_ACCESS_PAY::response_t& res, lattis::json_rpc::error& error,
                                        const connection_context*) {
  RPC_TRACKER(rpc_access_pay);
  bool r = false;
  if (use_bootstrap_daemon_if_necessary(invoke_http_mode::JSON_RPC, "rpc_access_pay", req, res, r)) return r;
  crypto::public_key client{};
  if (!paying_client(m_rpc_payment.get(), req.client, PAYMENT_NOT_NECESSARY, res, error, client, r)) return r;
  // The name outlives the tracker that records under it.
  const std::string external = rpc_tracker::external_name(req.paying_for);
  rpc_tracker external_entry(external.c_str(), rpc_timer);
  if (charge_payment(req.client, req.payment, external, false, res.status, res.credits, res.top_hash)) {
    external_entry.pay(req.payment);
    res.status = "OK";
  }
  return true;
}

bool core_rpc_server::on_rpc_access_tracking(const COMMAND_RPC_ACCESS_TRACKING::request_t& req,
                                             COMMAND_RPC_ACCESS_TRACKING::response_t& res, lattis::json_rpc::error&,
                                             const connection_context*) {
  RPC_TRACKER(rpc_access_tracking);
  if (req.clear) {
    rpc_tracker::clear();
    res.status = "OK";
    return true;
  }
  for (const auto& [name, entry] : rpc_tracker::data()) {
    COMMAND_RPC_ACCESS_TRACKING::entry out;
    out.rpc = name;
    out.count = entry.count;
    out.time = entry.time;
    out.credits = entry.credits;
    res.data.push_back(std::move(out));
  }
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_rpc_access_data(const COMMAND_RPC_ACCESS_DATA::request_t&,
                                         COMMAND_RPC_ACCESS_DATA::response_t& res, lattis::json_rpc::error& error,
                                         const connection_context*) {
  RPC_TRACKER(rpc_access_data);
  if (!m_rpc_payment) return fail(error, ERROR_PAYMENTS_DISABLED, PAYMENTS_DISABLED);
  m_rpc_payment->for_each_client([&res](const crypto::public_key& key, const rpc_payment::client_info& info) {
    COMMAND_RPC_ACCESS_DATA::entry out;
    out.client = pod_to_hex(key);
    out.balance = info.credits;
    out.last_update_time = std::max(info.last_job_time, info.last_charge_timestamp / 1000000);
    out.credits_total = info.credits_total;
    out.credits_used = info.credits_used;
    out.nonces_good = info.nonces_good;
    out.nonces_stale = info.nonces_stale;
    out.nonces_bad = info.nonces_bad;
    out.nonces_dupe = info.nonces_dupe;
    res.entries.push_back(std::move(out));
    return true;
  });
  res.hashrate = static_cast<std::uint32_t>(m_rpc_payment->sum_recent_hashes(HASHRATE_WINDOW_SECONDS) /
                                            HASHRATE_WINDOW_SECONDS);
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_rpc_access_account(const COMMAND_RPC_ACCESS_ACCOUNT::request_t& req,
                                            COMMAND_RPC_ACCESS_ACCOUNT::response_t& res,
                                            lattis::json_rpc::error& error, const connection_context*) {
  RPC_TRACKER(rpc_access_account);
  if (!m_rpc_payment) return fail(error, ERROR_PAYMENTS_DISABLED, PAYMENTS_DISABLED);
  // The operator names the account by its key; a signed client string, which
  // begins with the key, works as well.
  crypto::public_key client{};
  const std::size_t digits = std::min<std::size_t>(req.client.size(), 2 * sizeof(client.data));
  if (!lattis::hex::decode_to_buffer(client.data, sizeof(client.data), req.client.data(), digits))
    return fail(error, ERROR_INVALID_CLIENT, INVALID_CLIENT);
  res.credits = m_rpc_payment->balance(client, req.delta_balance);
  res.status = "OK";
  return true;
}

}  // namespace nodara
