// New blocks between peers: a block travels as a compact block that names
// its transactions by hash only, the receiver finds them in its pool and
// asks the sender by position for those it lacks.
//
// The exchange of missing transactions happens at most once per block and
// connection in each direction. Without that limit a block whose
// transactions one side cannot produce would be asked for and sent back for
// ever; a block still incomplete after one answer is fetched whole by the
// chain exchange instead.
#include <algorithm>
#include <optional>
#include <unordered_map>

#include "blockchain_db/db_exceptions.h"
#include "clock_seam.h"
#include "log/log_rate_limit.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/blocks_ahead_of_clock.h"
#include "nodara_core/what_follows.h"
#include "nodara_protocol/block_entry_supplement.h"
#include "nodara_protocol/nodara_protocol_handler.h"
#include "nodara_protocol/peer_log_text.h"

namespace nodara {
namespace {

// Room reserved for a relayed compact block, which carries no transactions.
constexpr std::size_t RELAY_BLOCK_RESERVE = 32768;
// Blocks a connection remembers per direction of the missing-transaction
// exchange: more than can be announced at once while the chain moves on.
constexpr std::size_t REMEMBERED_EXCHANGES = 16;

bool exchanged_before(const std::deque<crypto::hash>& seen, const crypto::hash& hash) {
  return std::find(seen.begin(), seen.end(), hash) != seen.end();
}

// True the first time `hash` is seen in `seen`, which keeps the newest few.
bool first_exchange(std::deque<crypto::hash>& seen, const crypto::hash& hash) {
  if (exchanged_before(seen, hash)) return false;
  seen.push_back(hash);
  while (seen.size() > REMEMBERED_EXCHANGES) seen.pop_front();
  return true;
}

// The miner stays paused while a peer's block is handled.
class miner_pause {
 public:
  explicit miner_pause(core& chain_core) : m_core(chain_core) { m_core.pause_mine(); }
  ~miner_pause() { m_core.resume_mine(); }
  miner_pause(const miner_pause&) = delete;
  miner_pause& operator=(const miner_pause&) = delete;

 private:
  core& m_core;
};

}  // namespace

int t_nodara_protocol_handler::handle_notify_new_block(int command, NOTIFY_NEW_BLOCK::request_t& arg,
                                                       connection_context& context) {
  if (el::base::levelAllowed(el::Level::Info, "net.p2p.msg")) {
    block b;
    crypto::hash hash;
    if (parse_and_validate_block_from_blob(to_blobdata_ref(arg.b.block), b, hash))
      MCINFO("net.p2p.msg", context << "Received NOTIFY_NEW_BLOCK " << hash << " (height "
                                    << arg.current_blockchain_height << ", " << arg.b.txs.size() << " txes)");
  }
  NOTIFY_NEW_WISPEN_BLOCK::request_t compact{};
  compact.b = std::move(arg.b);
  compact.current_blockchain_height = arg.current_blockchain_height;
  return handle_notify_new_wispen_block(command, compact, context);
}

// The steps of one relayed block's handling, each named for what it
// decides; handle_notify_new_wispen_block calls them in order.
class t_nodara_protocol_handler::relayed_block {
 public:
  relayed_block(t_nodara_protocol_handler& handler, NOTIFY_NEW_WISPEN_BLOCK::request_t& arg,
                connection_context& context)
      : m_handler(handler), m_core(handler.m_core), m_arg(arg), m_context(context) {}

  bool wanted() const;
  bool parse();
  bool forks_below_our_top();
  bool held_back_by_a_wait() const;
  bool make_supplement();
  void hand_to_core();
  bool kept_off_by_nobody();
  bool follow_its_own_checks();
  void note_peer_height_and_checkpoints();

 private:
  t_nodara_protocol_handler& m_handler;
  core& m_core;
  NOTIFY_NEW_WISPEN_BLOCK::request_t& m_arg;
  connection_context& m_context;
  // Set by parse: the block, and the height its sender announced (the
  // request's own field is rewritten when the block is relayed on).
  block m_block;
  crypto::hash m_hash{};
  std::uint64_t m_height = 0;
  std::uint64_t m_peer_height = 0;
  // Set by make_supplement.
  pool_supplement m_supplement;
  // Set by hand_to_core.
  block_verification_context m_bvc{};
  bool m_handled = false;
  what_follows m_next{};
};

int t_nodara_protocol_handler::handle_notify_new_wispen_block(int, NOTIFY_NEW_WISPEN_BLOCK::request_t& arg,
                                                              connection_context& context) {
  relayed_block relayed(*this, arg, context);
  if (!relayed.wanted()) return 1;
  if (!relayed.parse()) return -1;
  if (relayed.forks_below_our_top() || relayed.held_back_by_a_wait()) return 1;
  const miner_pause paused(m_core);
  if (!relayed.make_supplement()) return -1;
  relayed.hand_to_core();
  if (relayed.kept_off_by_nobody()) return 1;
  if (!relayed.follow_its_own_checks()) return -1;
  relayed.note_peer_height_and_checkpoints();
  return 1;
}

// Only a connection past its exchange of chains, on a synchronised node,
// takes relayed blocks: while syncing, the chain exchange brings them.
bool t_nodara_protocol_handler::relayed_block::wanted() const {
  if (m_context.m_state != connection_context::state_normal) return false;
  if (!m_handler.is_synchronized()) {
    MCDEBUG("net.nd", m_context << "Received new block while syncing, ignored");
    return false;
  }
  return true;
}

// The block's size and blob; false after dropping a sender whose block is
// too big or does not parse.
bool t_nodara_protocol_handler::relayed_block::parse() {
  if (!m_core.check_incoming_block_size(m_arg.b.block)) {
    m_handler.drop_connection_with_score(m_context, 0, /*flush_all_spans=*/false);
    return false;
  }
  if (!parse_and_validate_block_from_blob(to_blobdata_ref(m_arg.b.block), m_block, m_hash)) {
    MCERROR("net.nd", m_context << "sent wrong block: failed to parse and validate block: "
                                << peer_blob_text(m_arg.b.block) << ", dropping connection");
    m_handler.drop_connection_with_score(m_context, 0, /*flush_all_spans=*/false);
    return false;
  }
  m_height = get_block_height(m_block);
  m_peer_height = m_arg.current_blockchain_height;
  MCINFO("net.p2p.msg", m_context << "Received NOTIFY_NEW_WISPEN_BLOCK " << m_hash << " (height " << m_height << ", "
                                  << m_arg.b.txs.size() << " txes, peer's height: " << m_peer_height << ")");
  return true;
}

// A block whose parent lies too deep below our top comes by the chain
// exchange instead, which is asked for.
bool t_nodara_protocol_handler::relayed_block::forks_below_our_top() {
  if (!m_core.have_block(m_block.prev_id) || !m_handler.relayed_parent_too_deep(m_block, m_height)) return false;
  MCDEBUG("net.nd", m_context << "Block " << m_hash << " forks below our top, asking for the peer's chain");
  m_handler.resync_with(m_context);
  return true;
}

// While the store cannot keep blocks, or this machine check them, each
// relayed block would be prepared and refused again: it waits like the
// download, and the chain exchange brings the blocks missed meanwhile.
bool t_nodara_protocol_handler::relayed_block::held_back_by_a_wait() const {
  const time_point now = lattis::steady_now();
  if (m_handler.m_store_wait.waiting(now)) {
    MCDEBUG("net.nd", m_context << "Block " << m_hash << " not tried while the local store cannot keep blocks");
    return true;
  }
  if (m_handler.m_machine_wait.waiting(now)) {
    MCDEBUG("net.nd", m_context << "Block " << m_hash
                                << " not tried while this machine lacks the memory to check blocks");
    return true;
  }
  return false;
}

// The transactions that came with the block, by their place in it; false
// after dropping a sender whose block names a transaction twice or whose
// transactions do not parse.
bool t_nodara_protocol_handler::relayed_block::make_supplement() {
  std::unordered_map<crypto::hash, std::size_t> positions;
  positions.reserve(m_block.tx_hashes.size());
  for (std::size_t i = 0; i < m_block.tx_hashes.size(); ++i) positions.emplace(m_block.tx_hashes[i], i);
  if (positions.size() < m_block.tx_hashes.size()) {
    MCERROR("net.nd", m_context << "sent bad block entry: there are duplicate tx hashes in parsed block: "
                                << peer_blob_text(m_arg.b.block));
    m_handler.drop_connection_with_score(m_context, 0, /*flush_all_spans=*/false);
    return false;
  }
  if (!make_pool_supplement_from_block_entry(m_arg.b.txs, positions, /*allow_pruned=*/false, m_supplement)) {
    MCERROR("net.nd", m_context << "Failed to parse one or more transactions in wispen block with ID " << m_hash
                                << ", dropping connection");
    m_handler.drop_connection_with_score(m_context, 0, /*flush_all_spans=*/false);
    return false;
  }
  return true;
}

// The block in a batch of its own, and what follows from how it fared.
void t_nodara_protocol_handler::relayed_block::hand_to_core() {
  m_handled = m_core.handle_single_incoming_block(m_arg.b.block, &m_block, m_bvc, m_supplement,
                                                  /*update_miner_blocktemplate=*/true);
  m_next = what_follows_from(failure_of(m_bvc));
}

// A block kept off with nobody to blame is not relayed, and its sender is
// not charged: the chain's log says what the store or this machine lacks.
// True when it was.
bool t_nodara_protocol_handler::relayed_block::kept_off_by_nobody() {
  switch (m_next.wait) {
    case wait_cause::none:
      return false;
    case wait_cause::damage:
      // No wait mends it: the core said so once.
      m_handler.stop_adding_for_damage();
      MCINFO("net.nd", m_context << "Block " << m_hash << " not stored by the damaged local store, not relayed");
      return true;
    case wait_cause::store:
      m_handler.m_store_wait.started(lattis::steady_now());
      MCINFO("net.nd", m_context << "Block " << m_hash << " not stored by the local store, not relayed");
      return true;
    case wait_cause::machine:
      m_handler.m_machine_wait.started(lattis::steady_now());
      MCINFO("net.nd", m_context << "Block " << m_hash
                                 << " not checked for want of this machine's memory, not relayed");
      return true;
    case wait_cause::clock:
      // The clock's wait holds back the sender's chain only; of it this road
      // has the one block, which comes again by sync once the clocks agree.
      MCINFO("net.nd", m_context << "Block " << m_hash << " lies ahead of this node's clock, not taken yet");
      if (const std::optional<std::uint64_t> lead = lead_beyond_future_limit(m_block))
        m_handler.note_block_ahead(m_context.m_connection_id, m_context.m_remote_address.str(), *lead);
      return true;
  }
  return true;
}

// What the block's own checks said: relayed on when it joined the main
// chain, the peer's chain asked for when it is an orphan, its missing
// transactions asked for; false after dropping a sender whose block failed.
bool t_nodara_protocol_handler::relayed_block::follow_its_own_checks() {
  // A block the chain took (or had) fit this node's clock; an orphan's
  // timestamp is not judged before its parent comes.
  if (m_handled && !m_next.charged && !m_bvc.m_marked_as_orphaned && !m_bvc.m_missing_txs)
    m_handler.note_block_fits(m_context.m_connection_id);
  if (m_handled && !m_next.charged) {
    if (m_next.relayed && m_bvc.m_added_to_main_chain) {
      m_arg.current_blockchain_height = m_height + 1;
      m_arg.b.txs.clear();
      m_handler.relay_block(m_arg, m_context);
    } else if (m_bvc.m_marked_as_orphaned) {
      m_handler.resync_with(m_context);
    }
  } else if (!m_bvc.m_missing_txs) {
    MCWARNING("net.nd", m_context << "Block verification failed, dropping connection");
    m_handler.drop_connection_with_score(m_context, m_bvc.m_bad_pow ? 10 : 1, /*flush_all_spans=*/false);
    return false;
  } else {
    m_handler.request_missing_txs(m_context, m_block, m_hash, m_height);
  }
  return true;
}

// A peer whose block joined our chain is as tall as the block; and loaded
// checkpoints are checked against the chain as it now stands.
void t_nodara_protocol_handler::relayed_block::note_peer_height_and_checkpoints() {
  if ((m_bvc.m_added_to_main_chain || m_bvc.m_already_exists) && m_peer_height == m_height + 1)
    m_context.m_remote_blockchain_height = m_peer_height;
  if (!m_core.update_checkpoints(/*skip_dns=*/false))
    MCERROR_LIMITED("net.nd.state",
                    "One or more checkpoints loaded from json or dns conflicted with existing checkpoints.");
}

std::vector<std::uint64_t> t_nodara_protocol_handler::missing_tx_indices(const block& b) const {
  std::vector<std::uint64_t> missing;
  for (std::size_t i = 0; i < b.tx_hashes.size(); ++i) {
    const crypto::hash& tx_hash = b.tx_hashes[i];
    if (m_core.pool_has_tx(tx_hash)) continue;
    std::vector<blobdata> found;
    std::vector<crypto::hash> missed;
    if (m_core.get_transactions_blobs({tx_hash}, found, missed, /*pruned=*/true) && missed.empty()) continue;
    missing.push_back(i);
  }
  return missing;
}

void t_nodara_protocol_handler::request_missing_txs(connection_context& context, const block& b,
                                                    const crypto::hash& hash, std::uint64_t height) {
  NOTIFY_REQUEST_WISPEN_MISSING_TX::request_t r{};
  r.missing_tx_indices = missing_tx_indices(b);
  MCDEBUG("net.nd", "We are missing " << r.missing_tx_indices.size() << " txes for this wispen block");
  for (const std::uint64_t i : r.missing_tx_indices) MCDEBUG("net.nd", "  tx " << b.tx_hashes[i]);
  // Nothing to ask for (the transactions came meanwhile) or asked already:
  // the chain exchange brings the block with its transactions.
  if (r.missing_tx_indices.empty() || !first_exchange(context.m_missing_txs_requested, hash)) {
    MCDEBUG("net.nd", context << "Not asking again for the transactions of block " << hash
                              << ", requesting the chain instead");
    resync_with(context);
    return;
  }
  r.block_hash = hash;
  r.current_blockchain_height = height + 1;
  MCINFO("net.p2p.msg", context << "-->>NOTIFY_REQUEST_WISPEN_MISSING_TX: missing_tx_indices.size()="
                                << r.missing_tx_indices.size());
  post_notify<NOTIFY_REQUEST_WISPEN_MISSING_TX>(r, context);
}

void t_nodara_protocol_handler::resync_with(connection_context& context) {
  context.m_needed_objects.clear();
  context.m_state = connection_context::state_synchronizing;
  send_chain_request(context, /*resume_from_peer_block=*/false);
}

int t_nodara_protocol_handler::handle_request_wispen_missing_tx(int, NOTIFY_REQUEST_WISPEN_MISSING_TX::request_t& arg,
                                                                connection_context& context) {
  MCINFO("net.p2p.msg", context << "Received NOTIFY_REQUEST_WISPEN_MISSING_TX (" << arg.missing_tx_indices.size()
                                << " txes), block hash " << arg.block_hash);
  if (context.m_state == connection_context::state_before_handshake) {
    MCERROR("net.nd", context << "Requested wispen tx before handshake, dropping connection");
    drop_connection_with_score(context, 0, /*flush_all_spans=*/false);
    return -1;
  }
  block b;
  bool found = false;
  try {
    found = m_core.get_block_by_hash(arg.block_hash, b);
  } catch (const DB_EXCEPTION&) {
    // The read failed, which the chain said.
    return unserved_for_own_store(context, "Failed to handle request NOTIFY_REQUEST_WISPEN_MISSING_TX, "
                                           "failed to read the requested block");
  }
  if (!found) {
    MCERROR("net.nd", context << "failed to find block: " << arg.block_hash << ", dropping connection");
    drop_connection_with_score(context, 0, /*flush_all_spans=*/false);
    return -1;
  }
  const std::size_t tx_count = b.tx_hashes.size();
  auto refuse = [&](const std::string& clause, std::uint64_t index, unsigned score) {
    MCERROR("net.nd", context << "Failed to handle request NOTIFY_REQUEST_WISPEN_MISSING_TX" << clause
                              << ", tx index = " << index << ", block tx count " << tx_count
                              << ", block_height = " << arg.current_blockchain_height << ", dropping connection");
    drop_connection_with_score(context, score, /*flush_all_spans=*/false);
    return -1;
  };
  std::vector<bool> seen(tx_count, false);
  std::vector<crypto::hash> wanted;
  wanted.reserve(std::min<std::size_t>(arg.missing_tx_indices.size(), tx_count));
  for (const std::uint64_t index : arg.missing_tx_indices) {
    if (index >= tx_count)
      return refuse(", request is asking for a tx whose index is out of bounds ", index, 0);
    MCDEBUG("net.nd", "  tx " << b.tx_hashes[index]);
    if (seen[index]) return refuse(", request is asking for duplicate tx ", index, 1);
    seen[index] = true;
    wanted.push_back(b.tx_hashes[index]);
  }
  // One answer per block: a peer whose pool still lacks the transactions
  // after it fetches the block whole. A block counts as answered once its
  // answer goes out: a request the store could not serve may come again.
  if (exchanged_before(context.m_missing_txs_answered, arg.block_hash)) {
    MCDEBUG("net.nd", context << "Already sent the missing transactions of block " << arg.block_hash
                              << ", not answering again");
    return 1;
  }

  std::vector<transaction> txs;
  std::vector<crypto::hash> missed;
  if (!m_core.get_transactions(wanted, txs, missed, /*pruned=*/false))
    return unserved_for_own_store(context, "Failed to handle request NOTIFY_REQUEST_WISPEN_MISSING_TX, "
                                           "failed to get requested transactions");
  if (!missed.empty() || txs.size() != wanted.size()) {
    MCERROR("net.nd", context << "Failed to handle request NOTIFY_REQUEST_WISPEN_MISSING_TX, " << missed.size()
                              << " requested transactions not found" << ", dropping connection");
    drop_connection_with_score(context, 0, /*flush_all_spans=*/false);
    return -1;
  }

  first_exchange(context.m_missing_txs_answered, arg.block_hash);
  NOTIFY_NEW_WISPEN_BLOCK::request_t rsp{};
  rsp.b.block = block_to_blob(b);
  rsp.b.pruned = false;
  rsp.b.block_weight = 0;
  rsp.b.txs.reserve(txs.size());
  for (const transaction& tx : txs) rsp.b.txs.emplace_back(tx_to_blob(tx), crypto::null_hash);
  rsp.current_blockchain_height = arg.current_blockchain_height;
  MCINFO("net.p2p.msg", context << "-->>NOTIFY_RESPONSE_WISPEN_MISSING_TX: " << ", txs.size()=" << rsp.b.txs.size()
                                << ", rsp.current_blockchain_height=" << rsp.current_blockchain_height);
  post_notify<NOTIFY_NEW_WISPEN_BLOCK>(rsp, context);
  return 1;
}

bool t_nodara_protocol_handler::relay_block(NOTIFY_NEW_WISPEN_BLOCK::request_t& arg,
                                            nodara_connection_context& exclude_context) {
  // Blocks go to public peers only: a block first seen from an anonymity
  // zone would tie this node's addresses together.
  std::vector<nodetool::zone_connection> targets;
  m_p2p.load()->for_each_connection([&](connection_context& context, nodetool::peerid_type peer_id, std::uint32_t) {
    if (peer_id != 0 && context.m_connection_id != exclude_context.m_connection_id &&
        context.m_remote_address.get_zone() == lattis::net_utils::zone::public_) {
      MCDEBUG("net.nd", context << "RELAYING WISPEN BLOCK TO PEER");
      targets.emplace_back(lattis::net_utils::zone::public_, context.m_connection_id);
    }
    return true;
  });
  if (targets.empty()) return true;
  lattis::ludra::message_writer writer(RELAY_BLOCK_RESERVE);
  lattis::serialization::portable_storage document;
  arg.store(document);
  if (document.store_to_binary(writer.buffer))
    m_p2p.load()->relay_notify_to_list(NOTIFY_NEW_WISPEN_BLOCK::ID, std::move(writer), std::move(targets));
  return true;
}

}  // namespace nodara
