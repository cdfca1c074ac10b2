// Transactions between peers: a notification's transactions enter the pool
// under the phase they came in (stem, fluff, or forwarded later when stemmed over
// an anonymity zone) and travel on under the phase the pool chose; and after
// synchronising, one peer per zone is asked for the broadcast pool
// transactions this node lacks.
#include <unordered_set>

#include "common/sha256sum.h"
#include "log/log_rate_limit.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_protocol/nodara_protocol_handler.h"
#include "nodara_protocol/sync_state.h"

namespace nodara {
namespace {

// The digest that tells the blobs of one notification apart; an empty blob
// counts as 32 zero bytes.
crypto::hash blob_digest(const std::string& blob) {
  // Value-initialised because the hashing below is skipped for an empty blob, which must still
  // give a defined digest.
  crypto::hash digest{};
  if (!blob.empty()) tools::sha256sum_buffer(blob.data(), blob.size(), digest);
  return digest;
}

// Parsing here serves the log alone, so the level test comes first to spare that work when nothing
// would be printed. A blob that does not parse is passed over silently; refusing it is left to the
// loop that hands blobs to the core.
void log_included_transactions(const std::vector<std::string>& txs) {
  if (!el::base::levelAllowed(el::Level::Info, "net.p2p.msg")) return;
  for (const std::string& blob : txs) {
    transaction tx;
    crypto::hash tx_hash;
    if (parse_and_validate_tx_from_blob(to_blobdata_ref(blob), tx, tx_hash, /*apply_size_limit=*/true))
      MCINFO("net.p2p.msg", "Including transaction " << tx_hash);
  }
}

}  // namespace

// Duplicates are looked for before the state and sync tests, so a repeated blob costs the sender
// its connection even when the notification would have been ignored. A return of -1 goes with a
// dropped connection, 1 with one that is kept.
int t_nodara_protocol_handler::handle_notify_new_transactions(int, NOTIFY_NEW_TRANSACTIONS::request_t& arg,
                                                              connection_context& context) {
  MCINFO("net.p2p.msg", context << "Received NOTIFY_NEW_TRANSACTIONS (" << arg.txs.size() << " txes)");
  log_included_transactions(arg.txs);
  {
    std::unordered_set<crypto::hash> digests;
    digests.reserve(arg.txs.size());
    for (const std::string& blob : arg.txs) {
      // insert reports false in second when the digest is already in the set. For blobs A, B, A
      // the third insertion fails, and the whole notification is refused before the core has seen
      // any of it.
      if (!digests.insert(blob_digest(blob)).second) {
        MCINFO("net.nd", context << "Duplicate transaction in notification, dropping connection");
        drop_connection_with_score(context, 0, /*flush_all_spans=*/false);
        return -1;
      }
    }
  }
  if (context.m_state != connection_context::state_normal) return 1;
  if (!is_synchronized()) {
    MCDEBUG("net.nd", context << "Received new tx while syncing, ignored");
    return 1;
  }

  const lattis::net_utils::zone zone = context.m_remote_address.get_zone();
  // A set fluff flag wins in any zone. With the flag clear, a public sender gives stem and a
  // sender in another zone gives forward.
  relay_method method = relay_method::fluff;
  if (!arg.dandelionpp_fluff)
    method = zone == lattis::net_utils::zone::public_ ? relay_method::stem : relay_method::forward;

  std::vector<blobdata> stem;
  std::vector<blobdata> fluff;
  (method == relay_method::fluff ? fluff : stem).reserve(arg.txs.size());
  // Taken by non-const reference because the switch moves each blob into its outgoing list.
  // Sending waits for the loop to end, so if the third of three blobs fails, this call relays none
  // of them, although the core was already given the first two.
  for (std::string& blob : arg.txs) {
    tx_verification_context tvc{};
    // A refusal marked as no offense of the peer does not end the loop: the blob goes on to the
    // switch, where m_relay decides.
    if (!m_core.handle_incoming_tx(blob, tvc, method, /*relayed=*/true) && !tvc.m_not_peer_offense) {
      MCINFO("net.nd", context << "Tx verification failed, dropping connection");
      drop_connection_with_score(context, 0, /*flush_all_spans=*/false);
      return -1;
    }
    // The phase read here is the one the core set, not the one passed in, so a blob received as
    // stem can leave as fluff. Blobs marked none or forward are not sent from here.
    switch (tvc.m_relay) {
      case relay_method::fluff:
      case relay_method::block:
        fluff.push_back(std::move(blob));
        break;
      case relay_method::stem:
      case relay_method::local:
        stem.push_back(std::move(blob));
        break;
      case relay_method::none:
      case relay_method::forward:
        break;
    }
  }
  // The sender's connection id and zone go along as source and origin. Each list is sent under its
  // own phase, and an empty one causes no call.
  if (!stem.empty()) relay_transactions(std::move(stem), context.m_connection_id, zone, relay_method::stem);
  if (!fluff.empty()) relay_transactions(std::move(fluff), context.m_connection_id, zone, relay_method::fluff);
  return 1;
}

lattis::net_utils::zone t_nodara_protocol_handler::relay_transactions(std::vector<blobdata> tx_blobs,
                                                                      const boost::uuids::uuid& source,
                                                                      lattis::net_utils::zone origin,
                                                                      relay_method method) {
  return m_p2p.load()->send_txs(std::move(tx_blobs), origin, source, method);
}

// The hashes are those the peer already holds. A failed lookup is logged at a limited rate and the
// connection kept, since the failure lies on this side.
int t_nodara_protocol_handler::handle_notify_get_txpool_complement(int, NOTIFY_GET_TXPOOL_COMPLEMENT::request_t& arg,
                                                                   connection_context& context) {
  MCINFO("net.p2p.msg", context << "Received NOTIFY_GET_TXPOOL_COMPLEMENT (" << arg.hashes.size() << " txes)");
  if (context.m_state != connection_context::state_normal) return 1;
  std::vector<blobdata> txs;
  if (!m_core.get_pool_complement(std::move(arg.hashes), txs)) {
    MCERROR_LIMITED("net.nd.state", context << "failed to get txpool complement");
    return 1;
  }
  // A stem-phase message, as every node sends it: the receiver stems it
  // on or fluffs it as its own epoch says.
  NOTIFY_NEW_TRANSACTIONS::request_t r{};
  r.txs = std::move(txs);
  r.dandelionpp_fluff = false;
  // Counted from r.txs because txs has been moved from. The reply goes out even when the
  // complement is empty.
  MCINFO("net.p2p.msg", context << "-->>NOTIFY_NEW_TRANSACTIONS: " << ", txs.size()=" << r.txs.size());
  post_notify<NOTIFY_NEW_TRANSACTIONS>(r, context);
  return 1;
}

// Returns false, with nothing sent, when the pool's hashes cannot be read. Sensitive transactions
// are left out of the list, as naming them would show the peer that this node holds them.
bool t_nodara_protocol_handler::request_txpool_complement(connection_context& context) {
  NOTIFY_GET_TXPOOL_COMPLEMENT::request_t r{};
  if (!m_core.get_pool_transaction_hashes(r.hashes, /*include_sensitive_txes=*/false)) {
    MCERROR_LIMITED("net.nd.state", "Failed to get txpool hashes");
    return false;
  }
  MCINFO("net.p2p.msg", context << "-->>NOTIFY_GET_TXPOOL_COMPLEMENT: hashes.size()=" << r.hashes.size());
  post_notify<NOTIFY_GET_TXPOOL_COMPLEMENT>(r, context);
  log_peer_state(context, "requesting txpool complement");
  return true;
}

}  // namespace nodara
