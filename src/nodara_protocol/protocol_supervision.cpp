// The peers' chain summaries, the idle-timer supervision of synchronising
// peers, the synchronised event, and how a peer is charged and dropped.
#include <boost/uuid/uuid_io.hpp>
#include <map>
#include <vector>

#include "clock_seam.h"
#include "common/format_utils.h"
#include "log/log_rate_limit.h"
#include "log/misc_log_ex.h"
#include "nodara_protocol/nodara_protocol_handler.h"
#include "nodara_protocol/sync_state.h"

namespace nodara {
namespace {

// A synchronizing peer with any request older than this is idle; one that
// owes a response, after the shorter limit.
constexpr std::chrono::microseconds IDLE_PEER_LIMIT{240000000};
constexpr std::chrono::microseconds NON_RESPONSIVE_PEER_LIMIT{20000000};
// Below this many syncing outgoing peers in a full zone, one synced peer
// makes room, so that a better chain can still be found.
constexpr unsigned SYNC_SEARCH_CONNECTIONS = 2;
// hit_score drops a peer whose score reaches this.
constexpr std::int32_t DROP_SCORE = -2;
// The "Synced " summary is written only for more blocks than this.
constexpr std::uint64_t SYNC_REPORT_THRESHOLD = 20;
// A peer this far ahead lets the database leave safe sync mode.
constexpr std::uint64_t SAFE_SYNC_DISTANCE = 5;

// A peer whose top version contradicts our schedule, or whose pruning seed
// is not one we know, is not kept.
bool peer_sync_data_acceptable(const core& chain_core, const CORE_SYNC_DATA& hshd,
                               const nodara_connection_context& context) {
  // Height counts blocks, so the peer's top block sits at current_height - 1. A peer claiming
  // height 0 has no top block: the subtraction would wrap around, so its version goes unchecked
  // and only its pruning seed is judged.
  if (hshd.current_height > 0) {
    const std::uint8_t scheduled = chain_core.get_hard_fork_version(hshd.current_height - 1);
    if (!peer_top_version_acceptable(scheduled, hshd.top_version)) {
      // This test only decides whether the mismatch is logged; the peer is refused in either case.
      if (peer_claims_newer_version(scheduled, hshd.top_version, chain_core.get_ideal_hard_fork_version()))
        MCDEBUG("net.nd", context << " peer claims higher version than we think ("
                                  << static_cast<unsigned>(hshd.top_version) << " for " << (hshd.current_height - 1)
                                  << " instead of " << static_cast<unsigned>(scheduled)
                                  << ") - we may be forked from the network and a software upgrade may be needed, "
                                     "or that peer is broken or malicious");
      return false;
    }
  }
  if (!pruning_seed_acceptable(hshd.pruning_seed)) {
    MCWARNING("net.nd", context << " peer claim unexpected pruning seed " << std::hex << hshd.pruning_seed << std::dec
                                << ", disconnecting");
    return false;
  }
  return true;
}

// Records the peer's claimed chain, charging it for claiming less than
// before.
void take_peer_sync_data(t_nodara_protocol_handler& handler, const CORE_SYNC_DATA& hshd,
                         nodara_connection_context& context) {
  // The comparison has to come before the new height is stored, since it needs the earlier claim.
  // An equal height costs nothing. Starting from a score of 0, a first lower claim leaves -1, and
  // a second reaches DROP_SCORE, at which point hit_score drops the connection.
  if (hshd.current_height < context.m_remote_blockchain_height) {
    MCINFO("net.nd", context << "Claims " << hshd.current_height << ", claimed "
                             << context.m_remote_blockchain_height.load() << " before");
    handler.hit_score(context, 1);
  }
  context.m_remote_blockchain_height = hshd.current_height;
  context.m_remote_cumulative_difficulty =
      announced_difficulty(hshd.cumulative_difficulty, hshd.cumulative_difficulty_top64);
  context.m_pruning_seed = hshd.pruning_seed;
}

// A peer ahead of our target is announced as a new top candidate; one far
// enough ahead lets the database leave safe sync mode.
void announce_peer_ahead(core& chain_core, const CORE_SYNC_DATA& hshd, const nodara_connection_context& context,
                         std::uint64_t our_height, bool is_initial) {
  const std::string text = new_top_candidate_text(chain_core.get_nettype(), our_height, hshd.current_height);
  if (is_initial)
    MCINFO("global", context << text);
  else
    MCDEBUG("global", context << text);
  // With our height at 100, a peer claiming 105 switches safe sync mode off and one claiming 104
  // does not. on_connection_synchronized switches it on again.
  if (hshd.current_height >= our_height + SAFE_SYNC_DISTANCE) chain_core.safesyncmode(false);
}

}  // namespace

// A peer without an outstanding request is never idle. Both limits are exclusive: a request 30 s
// old makes the peer idle only if m_expected_response is set, while without it the request must be
// older than 240 s.
bool is_idle_request(const nodara_connection_context& context, std::chrono::steady_clock::time_point now) {
  const auto requested = context.request_time();
  if (!requested) return false;
  const auto age = std::chrono::duration_cast<std::chrono::microseconds>(now - *requested);
  return age > IDLE_PEER_LIMIT || (context.m_expected_response != 0 && age > NON_RESPONSIVE_PEER_LIMIT);
}

bool t_nodara_protocol_handler::fill_payload_sync_data(CORE_SYNC_DATA& hshd) {
  // Id, height and difficulty come from one reading of the top, so they describe the same block;
  // separate reads could straddle the arrival of a new one.
  const Blockchain::chain_top top = m_core.get_chain_top();
  hshd.top_id = top.id;
  hshd.top_version = m_core.get_hard_fork_version(top.height);
  // The difficulty is wider than 64 bits and travels as a low and a high half, which
  // take_peer_sync_data joins again on the receiving side.
  hshd.cumulative_difficulty = static_cast<std::uint64_t>(top.cumulative_difficulty & 0xffffffffffffffffull);
  hshd.cumulative_difficulty_top64 = static_cast<std::uint64_t>(top.cumulative_difficulty >> 64);
  // The announced height is a block count: a top block at height 99 is sent as 100. The receiver
  // subtracts one to look up the version scheduled for that block, which matches the height used
  // for top_version above.
  hshd.current_height = top.height + 1;
  hshd.pruning_seed = m_core.get_blockchain_pruning_seed();
  return true;
}

// Returns false only when the peer's data is refused; every other early exit returns true. A peer
// that is accepted ends up either normal, with nothing to download from it now, or synchronizing
// with a callback requested.
bool t_nodara_protocol_handler::process_payload_sync_data(const CORE_SYNC_DATA& hshd, connection_context& context,
                                                          bool is_initial) {
  // While a download from this peer is running, its new claims are ignored altogether: its
  // recorded height stays as it was and a lower claim is not charged.
  if (context.m_state == connection_context::state_synchronizing) return true;
  if (context.m_state == connection_context::state_before_handshake && !is_initial) return true;
  // Checked before anything is recorded, so a refused peer leaves the context and the target
  // untouched.
  if (!peer_sync_data_acceptable(m_core, hshd, context)) return false;
  take_peer_sync_data(*this, hshd, context);

  const std::uint64_t our_height = m_core.get_current_blockchain_height();
  std::uint64_t target = m_core.get_target_blockchain_height();
  // A target of 0 means that none has been set. Our own height stands in for it, so that the first
  // peer above us counts as ahead.
  if (target == 0) target = our_height;

  if (m_core.have_block(hshd.top_id)) {
    context.set_state_normal();
    // Example: with our height at 100 and no target set, a handshake claiming 100 passes true and
    // settles the matter at once. A claim of 90, or a target of 120, passes false and leaves the
    // decision to no_peer_ahead.
    on_connection_settled(context, is_initial && hshd.current_height >= target && target == our_height);
    return true;
  }
  // Peers of the anonymity zones never drive synchronisation.
  if (context.m_remote_address.get_zone() != lattis::net_utils::zone::public_) {
    context.set_state_normal();
    return true;
  }
  if (target < hshd.current_height) {
    // The peer becomes the target; the first one starts a sync run, whose
    // statistics begin here.
    announce_peer_ahead(m_core, hshd, context, our_height, is_initial);
    // This reads the core's own value, because the local target has already been replaced by our
    // height when it was 0. It must run before the target is stored below, or no run would ever be
    // seen as the first.
    if (m_core.get_target_blockchain_height() == 0) start_sync_run(our_height);
    m_core.set_target_blockchain_height(hshd.current_height);
  }
  MCINFO("net.nd", context << "Remote blockchain height: " << hshd.current_height << ", id: " << hshd.top_id);
  // With syncing turned off the target has still been raised above, but no download is started.
  if (m_no_sync) {
    context.set_state_normal();
    return true;
  }
  context.m_state = connection_context::state_synchronizing;
  request_callback(context);
  log_peer_state(context, "requesting callback");
  context.m_requested_count = 0;
  return true;
}

// The timer is resumed because on_connection_synchronized pauses it at the end of a run. The start
// time is kept as a bare tick count of the steady clock, from which on_connection_synchronized
// rebuilds a time point.
void t_nodara_protocol_handler::start_sync_run(std::uint64_t our_height) {
  m_sync_timer.resume();
  m_sync_timer.reset();
  reset_download_statistics();
  m_run_start_height = our_height;
  m_run_start_time = lattis::steady_now().time_since_epoch().count();
}

// When reached_target is true, neither the zone check nor the search for a peer ahead is made.
void t_nodara_protocol_handler::on_connection_settled(const connection_context& context, bool reached_target) {
  // Peers of the anonymity zones never drive synchronisation.
  const bool public_peer = context.m_remote_address.get_zone() == lattis::net_utils::zone::public_;
  if (reached_target || (public_peer && !m_synchronized && no_peer_ahead())) on_connection_synchronized();
}

// The walk stops at the first peer that is ahead, so count covers all eligible peers only when
// any_ahead is false. With three peers of which the second is ahead, count is 2. A null leaving
// excludes nobody.
t_nodara_protocol_handler::public_peers_seen t_nodara_protocol_handler::public_peers(
    const boost::uuids::uuid* leaving) {
  const difficulty_type ours = m_core.get_chain_top().cumulative_difficulty;
  // Counted once before the walk, because block_peer_count itself walks all connections.
  const std::size_t peers = block_peer_count();
  public_peers_seen seen;
  m_p2p.load()->for_each_connection([&](connection_context& context, nodetool::peerid_type, std::uint32_t) {
    // Peers of the anonymity zones are never synced from.
    if (context.m_state == connection_context::state_before_handshake ||
        context.m_remote_address.get_zone() != lattis::net_utils::zone::public_ ||
        (leaving && context.m_connection_id == *leaving))
      return true;
    ++seen.count;
    // A heavier chain whose blocks lie ahead of this node's clock while
    // other peers' blocks fit it waits for that peer's clock: it is no chain
    // to download now, and the node is in step with its other peers.
    if (context.m_remote_cumulative_difficulty > ours &&
        !m_peer_clocks.clock_looks_wrong(context.m_connection_id, peers))
      seen.any_ahead = true;
    return !seen.any_ahead;
  });
  return seen;
}

void t_nodara_protocol_handler::on_peer_ahead_gone(const connection_context& context) {
  if (m_synchronized || context.m_state == connection_context::state_before_handshake ||
      context.m_remote_address.get_zone() != lattis::net_utils::zone::public_)
    return;
  // The departing peer may still be among the connections, so it is left out by its id; otherwise
  // its own heavier chain would keep any_ahead true.
  const public_peers_seen staying = public_peers(&context.m_connection_id);
  // Without the count test, losing the last public peer would declare the node synchronized with
  // nobody.
  if (staying.count > 0 && !staying.any_ahead) on_connection_synchronized();
}

bool t_nodara_protocol_handler::on_idle() {
  m_idle_kick_timer.run_if_due([this] { kick_idle_peers(); });
  m_standby_timer.run_if_due([this] { check_standby_peers(); });
  m_sync_search_timer.run_if_due([this] { update_sync_search(); });
  // Called on every pass without a timer, as it limits its own warning.
  report_missing_whole_blocks();
  return m_core.on_idle();
}

// Nothing is dropped here. An idle peer is flagged, and the requested callback deals with it; the
// flag is set first so that the callback can find it. One clock reading serves the whole walk, so
// all peers are judged at the same moment.
bool t_nodara_protocol_handler::kick_idle_peers() {
  MCTRACE("net.nd", "Checking for idle peers...");
  const time_point now = lattis::steady_now();
  m_p2p.load()->for_each_connection([&](connection_context& context, nodetool::peerid_type, std::uint32_t) {
    if (context.m_state == connection_context::state_synchronizing && is_idle_request(context, now)) {
      context.m_idle_peer_flag = true;
      request_callback(context);
      log_peer_state(context, "requesting callback");
    }
    return true;
  });
  return true;
}

bool t_nodara_protocol_handler::check_standby_peers() {
  m_p2p.load()->for_each_connection([&](connection_context& context, nodetool::peerid_type, std::uint32_t) {
    // This is what ends the standby that plan_while_clock_waits sets: the callback lets it look
    // again whether the wait is over.
    if (context.m_state == connection_context::state_standby) request_callback(context);
    return true;
  });
  return true;
}

bool t_nodara_protocol_handler::update_sync_search() {
  // While blocks are still missing, synced peers are left alone. A target of 0 does not stop the
  // search.
  if (m_core.get_target_blockchain_height() > m_core.get_current_blockchain_height()) return true;
  MCTRACE("net.nd", "Checking for outgoing syncing peers...");
  struct zone_count {
    unsigned syncing = 0;
    unsigned synced = 0;
    std::optional<boost::uuids::uuid> candidate;
  };
  std::map<lattis::net_utils::zone, zone_count> counts;
  std::vector<lattis::net_utils::zone> order;
  m_p2p.load()->for_each_connection([&](connection_context& context, nodetool::peerid_type peer_id, std::uint32_t) {
    if (peer_id == 0 || context.m_is_income) return true;
    const lattis::net_utils::zone zone = context.m_remote_address.get_zone();
    // The map sorts its zones, so this list keeps the order in which they were first met.
    if (counts.find(zone) == counts.end()) order.push_back(zone);
    zone_count& count = counts[zone];
    if (context.m_state == connection_context::state_synchronizing) ++count.syncing;
    if (context.m_state == connection_context::state_normal) {
      ++count.synced;
      // The last eligible peer of the walk wins. Anchors are never chosen, so a zone whose synced
      // peers are all anchors loses none.
      if (!context.m_anchor) count.candidate = context.m_connection_id;
    }
    return true;
  });
  for (const lattis::net_utils::zone zone : order) {
    const zone_count& count = counts[zone];
    const unsigned max_out = get_max_out_peers(zone);
    MCTRACE("net.nd", "[" << lattis::net_utils::zone_to_string(zone) << "] " << count.syncing << " syncing, "
                          << count.synced << " synced, " << max_out << " max out peers");
    // Example: with 12 outgoing peers allowed, 11 synced and 1 syncing fill the zone and the
    // candidate is dropped. With 10 synced and 2 syncing, or with a free slot, nothing happens.
    if (count.synced + count.syncing < max_out || count.syncing >= SYNC_SEARCH_CONNECTIONS || !count.candidate)
      continue;
    // The drop waits until the walk is over and finds the peer again by its id, as it may have
    // left in the meantime.
    const bool found = m_p2p.load()->for_connection(
        *count.candidate, [&](connection_context& context, nodetool::peerid_type, std::uint32_t) {
          MCINFO("net.nd", context << "dropping synced peer, " << count.syncing << " syncing, " << count.synced
                                   << " synced, " << max_out << " max out peers");
          // A score of 0 drops the peer without recording a failure against its host: it did
          // nothing wrong.
          drop_connection_with_score(context, 0, /*flush_all_spans=*/false);
          return true;
        });
    if (!found) MCDEBUG("net.nd", "Failed to find peer we wanted to drop");
  }
  return true;
}

bool t_nodara_protocol_handler::needs_new_sync_connections(lattis::net_utils::zone zone) const {
  const std::uint64_t target = m_core.get_target_blockchain_height();
  // With no target set, the node still looks for connections up to the zone's limit; once the
  // target is reached it stops.
  if (target != 0 && target <= m_core.get_current_blockchain_height()) return false;
  unsigned outgoing = 0;
  m_p2p.load()->for_each_connection([&](connection_context& context, nodetool::peerid_type, std::uint32_t) {
    if (!context.m_is_income && context.m_remote_address.get_zone() == zone) ++outgoing;
    return true;
  });
  return outgoing < get_max_out_peers(zone);
}

bool t_nodara_protocol_handler::on_connection_synchronized() {
  const std::uint64_t height = m_core.get_current_blockchain_height();
  bool expected = false;
  // The order of the two tests matters: inside the precomputed hash area the flag must stay false,
  // so that a later call can still make the announcement. The exchange lets exactly one of several
  // concurrent callers through.
  if (!m_core.is_within_precomputed_hash_area(height) && m_synchronized.compare_exchange_strong(expected, true)) {
    const std::uint64_t start_height = m_run_start_height;
    if (height > start_height && m_spans_downloaded != 0) {
      const std::uint64_t synced = height - start_height;
      if (synced > SYNC_REPORT_THRESHOLD) {
        const time_point started(time_point::duration(m_run_start_time.load()));
        std::uint64_t seconds = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(lattis::steady_now() - started).count());
        // A run shorter than a second would otherwise divide by zero below.
        if (seconds == 0) seconds = 1;
        // Integer division keeps three decimals: 1000 blocks in 7 s give 142857, shown as 142.857.
        const float rate = static_cast<float>(1000 * synced / seconds) / 1000;
        MCINFO("global", "Synced " << synced << " blocks in " << tools::get_human_readable_timespan(seconds) << " ("
                                   << rate << " blocks per second)");
      }
    }
    MCINFO("global", "\n"
                         << std::string(70, '*') << "\n"
                         << "You are now synchronized with the network. You may now start kavrel-wallet-cli.\n\n"
                         << "Use the \"help\" command to see the list of available commands.\n"
                         << std::string(70, '*'));
    m_sync_timer.pause();
    if (el::base::levelAllowed(el::Level::Info, "sync-info")) {
      const std::uint64_t sync_ns = m_sync_timer.value();
      const std::uint64_t add_ns = m_add_timer.value();
      const std::uint64_t spans = m_spans_downloaded;
      // Sync time and span count are divisors below, so zero values skip the line. Idle time is
      // the share of the run not spent adding blocks: 200 s of syncing with 50 s of adding gives
      // 75%.
      if (sync_ns && add_ns && spans) {
        MCINFO("sync-info", "Sync time: " << sync_ns / 60e9 << " min, idle time "
                                          << (100.f - 100.f * add_ns / sync_ns) << "%, "
                                          << (10 * m_object_bytes_downloaded / 1048576) / 10.f << " + "
                                          << (10 * m_chain_bytes_downloaded / 1048576) / 10.f << " MB downloaded, "
                                          << 100.0f * m_old_spans_downloaded / spans << "% old spans, "
                                          << 100.0f * m_bad_spans_downloaded / spans << "% bad spans");
      }
    }
    m_core.notify_synchronized();
  }
  // From here on the steps run on every call, also when the node was already marked synchronized
  // or is still inside the precomputed hash area.
  m_core.safesyncmode(true);
  m_p2p.load()->clear_used_stripe_peers();
  bool ask = true;
  // The exchange clears the flag, so among concurrent callers only one sends the requests.
  if (m_ask_for_txpool_complement.compare_exchange_strong(ask, false)) {
    // One peer per zone: returning false ends the walk of that zone.
    m_p2p.load()->for_each_connection([&](connection_context& context, nodetool::peerid_type, std::uint32_t) {
      if (context.m_state == connection_context::state_before_handshake) {
        MCDEBUG("net.nd", context << "not ready, ignoring");
        return true;
      }
      if (request_txpool_complement(context)) return false;
      MCERROR("net.nd", context << "Failed to request txpool complement");
      return true;
    });
  }
  return true;
}

void t_nodara_protocol_handler::hit_score(connection_context& context, std::int32_t score) {
  // A negative score would raise the peer's standing instead of lowering it, so it is refused
  // along with 0.
  if (score <= 0) {
    MCERROR("net.nd", "Negative score hit");
    return;
  }
  context.m_score -= score;
  // A peer at -1 that is hit for 1 reaches -2 and is dropped, and its host is charged 5 failures'
  // worth of score.
  if (context.m_score <= DROP_SCORE) drop_connection_with_score(context, 5, /*flush_all_spans=*/false);
}

// The peer is neither charged nor dropped here, because the failure lies with this node.
int t_nodara_protocol_handler::unserved_for_own_store(const connection_context& context, const std::string& what) {
  // One line a minute for all such requests: a store that fails one read
  // for a peer fails the next peer's too.
  MCERROR_LIMITED("net.nd.state", context << what << ": this node's store failed, not answering");
  return 1;
}

void t_nodara_protocol_handler::drop_connection_with_score(connection_context& context, unsigned score,
                                                           bool flush_all_spans) {
  MCDEBUG("net.nd", context << "dropping connection id " << context.m_connection_id << " (pruning seed " << std::hex
                            << context.m_pruning_seed.load() << std::dec << "), score " << score
                            << ", flush_all_spans " << flush_all_spans);
  endpoint* p2p = m_p2p.load();
  if (score > 0) p2p->add_host_fail(context.m_remote_address, score);
  // The peer's spans are flushed from the queue before the connection is given up, while the
  // context is still at hand to supply its id.
  m_block_queue.flush_connection_spans(context.m_connection_id, flush_all_spans);
  p2p->drop_connection(context);
}

}  // namespace nodara
