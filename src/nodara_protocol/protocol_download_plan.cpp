// The download planner of one connection, and the policies across all
// connections it leans on: who fetches the span the chain needs next, which
// ids are no longer needed, which pruning stripe is wanted, and when a pruned
// peer should give its slot to another.
#include <algorithm>
#include <optional>
#include <boost/uuid/uuid_io.hpp>

#include "clock_seam.h"
#include "common/perf_timer.h"
#include "common/pruning.h"
#include "log/log_rate_limit.h"
#include "log/misc_log_ex.h"
#include "nodara_protocol/nodara_protocol_handler.h"

namespace nodara {
namespace {

// The planner lets a connection download while fewer spans than this wait to
// be added, or while less than the size threshold is queued.
constexpr std::size_t SPAN_COUNT_THRESHOLD = 10;
constexpr std::uint64_t DEFAULT_QUEUE_SIZE_THRESHOLD = 100 * 1024 * 1024;
// A stripe mismatch is ignored while the work is this near the chain top.
constexpr std::uint64_t NEAR_BLOCKS = 1000;
// An outgoing connection is dropped when no adding pass ended for this long
// and nobody else can add.
constexpr std::chrono::seconds WEDGE_THRESHOLD{30};
// A scheduled head span not delivered after this is fetched by anyone.
constexpr std::chrono::microseconds NEXT_SPAN_TIMEOUT{30000000};
// From this age on, a standby peer may race a slower downloader.
constexpr std::chrono::microseconds STANDBY_EARLY_RACE{5000000};
// A downloader that received nothing for more than this is stalling.
constexpr std::time_t STALL_SECONDS = 2;
// The racing peer is assumed to reach this share of its best speed.
constexpr double SPEED_SHARE = 0.8;
// When the target is not yet known the chain is taken as very long, so that
// the stripe arithmetic does not treat the wanted height as near the top.
constexpr std::uint64_t UNKNOWN_TARGET_HEIGHT = 500000000;
constexpr std::uint32_t STRIPES = 1u << tools::PRUNING_LOG_STRIPES;
// Spans are reserved for a pruned download from the first block of this fork
// version on; every block before it is downloaded whole.
constexpr std::uint8_t PRUNED_SYNC_FIRST_VERSION = 8;
// Blocks are asked for pruned from the first block of this fork version on.
constexpr std::uint8_t PRUNED_REQUEST_FIRST_VERSION = 11;

std::uint32_t stripe_of_height(std::uint64_t height, std::uint64_t chain_height) {
  return tools::get_pruning_stripe(height, chain_height, tools::PRUNING_LOG_STRIPES);
}

// The height the connection's first needed id stands for: the ids run up to
// the last response height. None when the list holds more ids than heights
// lead up there: such a list says nothing of any height, and the difference
// would wrap.
std::optional<std::uint64_t> first_needed_height(const nodara_connection_context& context) {
  const std::uint64_t count = context.m_needed_objects.size();
  const std::uint64_t last = context.m_last_response_height;
  if (count != 0 && count - 1 > last) return std::nullopt;
  return last - count + 1;
}

// The race multiplier: 10 at 5 s, falling linearly to 1.25 at 30 s.
double race_multiplier(std::chrono::microseconds age) {
  const double m = 10.0 - static_cast<double>((age - STANDBY_EARLY_RACE).count()) * 3.5e-7;
  return std::clamp(m, 1.25, 10.0);
}

// The seeds and the height of the peer, read once when the planning starts.
struct peer_snapshot {
  std::uint32_t local_seed;     // our own pruning seed
  std::uint32_t peer_seed;      // the peer's
  std::uint32_t peer_stripe;    // the stripe the peer's seed keeps
  std::uint64_t remote_height;  // the chain height the peer claims
};

// How full the queue is, against the chain height read with it.
struct queue_fill {
  std::size_t filled_spans = 0;
  std::uint64_t queued = 0;      // bytes of the filled spans
  std::uint64_t height = 0;      // our chain height
  bool queue_ok = false;         // the queue takes more
  std::uint32_t add_stripe = 0;  // the stripe of the height being added
};

// Whether the peer holds the blocks the chain needs next.
struct peer_stripes {
  std::uint64_t next_needed = 0;  // the first height the queue lacks
  std::uint64_t next_block = 0;   // the height the peer would send next
  bool main_ok = false;           // it serves the stripe added near the top
  bool secondary_ok = false;      // it keeps the next block unpruned
};

// What a step of the planning decided: go on with the next step, or end
// the planning keeping the connection (the planner's true) or dropping it.
enum class plan { go_on, keep, drop };

// What the pacing decided: download now, race for the span the chain needs
// next as well, or end the planning.
enum class pace { download, race_next_span, keep, drop };

// A run of blocks by the height of its first and its length; a length of 0
// names no blocks.
struct block_span {
  std::uint64_t start = 0;
  std::uint64_t count = 0;
};

// The block queue answers with (start, count).
block_span span_of(const std::pair<std::uint64_t, std::uint64_t>& queued) { return {queued.first, queued.second}; }

// The queue's first span while it is still scheduled, with its ids.
struct head_span {
  block_span span;
  std::vector<crypto::hash> ids;
};

// The object request being built, and the span it names. The step that
// finds the span (the forced or the stray head span, or a reservation) sets
// `span`; the head span steps also set `is_next` and the ids, a reservation
// leaves its ids to take_needed_span_ids; `req.prune` is set when it is sent.
struct object_request {
  NOTIFY_REQUEST_GET_OBJECTS::request_t req{};
  block_span span;
  std::uint64_t count = 0;  // the ids taken out of the needed ids, for the log
  bool is_next = false;     // the queue's head span, asked for again
};

// How full the queue is, against the chain height read here.
queue_fill read_queue_fill(const block_queue& queue, const core& chain_core, std::uint64_t max_queue_size,
                           const peer_snapshot& peer) {
  queue_fill fill;
  fill.filled_spans = queue.filled_span_count();
  fill.queued = queue.queued_bytes();
  fill.height = chain_core.get_current_blockchain_height();
  const std::uint64_t threshold = max_queue_size ? max_queue_size : DEFAULT_QUEUE_SIZE_THRESHOLD;
  fill.queue_ok = fill.filled_spans < SPAN_COUNT_THRESHOLD || fill.queued < threshold;
  fill.add_stripe = stripe_of_height(fill.height, peer.remote_height);
  return fill;
}

// Whether the peer serves the stripe being added near the chain top (main)
// or at least holds the next block it would send (secondary).
peer_stripes judge_peer_stripes(const block_queue& queue, bool sync_pruned_blocks,
                                const nodara_connection_context& context, const peer_snapshot& peer,
                                const queue_fill& fill) {
  peer_stripes stripes;
  stripes.next_needed = queue.first_missing_height(fill.height);
  const std::optional<std::uint64_t> first_needed = first_needed_height(context);
  stripes.next_block = context.m_needed_objects.empty() || !first_needed ? stripes.next_needed : *first_needed;
  bool stripe_ok;
  if (peer.local_seed != 0 && sync_pruned_blocks)
    stripe_ok = peer.peer_seed == 0 || fill.add_stripe == peer.peer_stripe ||
                fill.add_stripe != tools::get_pruning_stripe(peer.local_seed);
  else
    stripe_ok = peer.peer_seed == 0 || fill.add_stripe == 0 || fill.add_stripe == peer.peer_stripe;
  const bool near = stripes.next_needed < fill.height + NEAR_BLOCKS || stripes.next_block < fill.height + NEAR_BLOCKS;
  stripes.main_ok = stripe_ok && near;
  stripes.secondary_ok = tools::has_unpruned_block(stripes.next_block, peer.remote_height, peer.peer_seed);
  return stripes;
}

// Whether no adding pass has ended for so long that adding must have
// wedged.
bool adding_wedged(const nodara_connection_context& context, std::uint64_t last_end) {
  if (last_end == 0) return false;
  const std::uint64_t now = tools::get_tick_count();
  const std::uint64_t elapsed_ns = tools::ticks_to_ns(now - last_end);
  if (elapsed_ns < static_cast<std::uint64_t>(std::chrono::nanoseconds(WEDGE_THRESHOLD).count())) return false;
  MCDEBUG("net.nd", context << "ns " << elapsed_ns << " from " << last_end << " and " << now);
  MCDEBUG("net.nd", context << "Block addition seems to have wedged, dropping connection");
  return true;
}

// The scheduled head span of the queue with its ids; no blocks when the
// first span is filled or there is none.
head_span scheduled_head(const block_queue& queue) {
  head_span head;
  boost::uuids::uuid owner{};
  block_queue::time_point scheduled{};
  head.span = span_of(queue.scheduled_head_span(head.ids, owner, scheduled));
  return head;
}

// Racing for the scheduled head span: it is asked for again, and its race
// starts again from now; an empty request when there is none.
object_request forced_head_request(nodara_connection_context& context, block_queue& queue) {
  object_request request;
  head_span head = scheduled_head(queue);
  if (head.span.count == 0) return request;
  request.span = head.span;
  request.is_next = true;
  request.req.blocks = std::move(head.ids);
  for (const crypto::hash& id : request.req.blocks) context.m_requested_objects.insert(id);
  queue.reset_next_span_time(lattis::steady_now());
  return request;
}

// Whether the needed ids claim more blocks than the last response height
// leaves room for; such a list is dropped.
bool needed_objects_inconsistent(nodara_connection_context& context) {
  if (first_needed_height(context)) return false;
  MCERROR("net.nd", context << " ERROR: inconsistent context: lrh " << context.m_last_response_height << ", nos "
                            << context.m_needed_objects.size());
  context.m_needed_objects.clear();
  context.m_last_response_height = 0;
  return true;
}

// The corner case of the next span scheduled and everything else scheduled
// or filled: the scheduled head span is asked for too, when the peer holds
// its blocks; an empty request otherwise.
object_request stray_head_request(nodara_connection_context& context, const block_queue& queue,
                                  const peer_snapshot& peer) {
  MCDEBUG("net.nd", context << " still no span reserved, we may be in the corner case of next span scheduled and "
                               "everything else scheduled/filled");
  object_request request;
  const head_span head = scheduled_head(queue);
  if (head.span.count == 0 || !tools::has_unpruned_block(head.span.start, peer.remote_height, peer.peer_seed))
    return request;
  request.span = head.span;
  request.is_next = true;
  for (const crypto::hash& id : head.ids) {
    request.req.blocks.push_back(id);
    ++request.count;
    context.m_requested_objects.insert(id);
    auto& needed = context.m_needed_objects;
    const auto it = std::find_if(needed.begin(), needed.end(), [&](const auto& e) { return e.first == id; });
    if (it != needed.end()) needed.erase(it);
  }
  return request;
}

// Moves the reserved span's ids from the needed ids into the request; false
// when the needed ids do not cover the span.
bool take_needed_span_ids(nodara_connection_context& context, object_request& request) {
  const block_span span = request.span;
  auto& needed = context.m_needed_objects;
  const std::optional<std::uint64_t> first_needed = first_needed_height(context);
  const std::uint64_t first = first_needed.value_or(0);
  const std::uint64_t skip = span.start - first;
  if (!first_needed || skip > needed.size()) {
    MCERROR("net.nd", "ERROR: skip " << skip << ", m_needed_objects " << needed.size() << ", first_context_block_height"
                                     << first);
    return false;
  }
  needed.erase(needed.begin(), needed.begin() + static_cast<std::ptrdiff_t>(skip));
  if (needed.size() < span.count) {
    MCERROR("net.nd", "ERROR: span " << span.start << "/" << span.count << ", m_needed_objects " << needed.size());
    return false;
  }
  for (std::uint64_t i = 0; i < span.count; ++i) {
    request.req.blocks.push_back(needed[i].first);
    context.m_requested_objects.insert(needed[i].first);
  }
  request.count += span.count;
  needed.erase(needed.begin(), needed.begin() + static_cast<std::ptrdiff_t>(span.count));
  return true;
}

}  // namespace

std::size_t t_nodara_protocol_handler::skip_unneeded_hashes(connection_context& context,
                                                            bool check_block_queue) const {
  std::size_t skip = 0;
  auto& needed = context.m_needed_objects;
  while (skip < needed.size()) {
    const crypto::hash& id = needed[skip].first;
    if (!m_core.have_block(id) && !(check_block_queue && m_block_queue.has_block(id))) break;
    if (skip + 1 == needed.size()) context.m_last_peer_block_hash = id;
    ++skip;
  }
  if (skip == 0) return 0;
  MCDEBUG("net.nd", context << "skipping " << skip << "/" << needed.size() << " blocks");
  needed.erase(needed.begin(), needed.begin() + static_cast<std::ptrdiff_t>(skip));
  return skip;
}

bool t_nodara_protocol_handler::should_download_next_span(connection_context& context, bool standby) {
  const std::uint64_t height = m_core.get_current_blockchain_height();
  if (context.m_remote_blockchain_height <= height) return false;
  if (!tools::has_unpruned_block(height, context.m_remote_blockchain_height, context.m_pruning_seed)) return false;
  bool filled = false;
  block_queue::time_point scheduled{};
  boost::uuids::uuid owner{};
  if (!m_block_queue.head_span_at(height, filled, scheduled, owner)) {
    MCDEBUG("net.nd", context << " we should download it as no peer reserved it");
    return true;
  }
  if (filled) return false;
  const auto age = std::chrono::duration_cast<std::chrono::microseconds>(lattis::steady_now() - scheduled);
  const double seconds = static_cast<double>(age.count()) / 1e6;
  if (age >= NEXT_SPAN_TIMEOUT) {
    MCDEBUG("net.nd", context << " we should download it as it's not been received yet after " << seconds);
    return true;
  }
  // The best this connection has received at, not its speed now: a
  // standby peer receives little while it waits.
  const double our_speed = context.traffic().max_speed_down;
  if (age < STANDBY_EARLY_RACE || !standby || !(our_speed > 0)) return false;
  bool download = false;
  const bool known = m_p2p.load()->for_connection(
      owner, [&](connection_context& other, nodetool::peerid_type, std::uint32_t) {
        const lattis::net_utils::connection_traffic traffic = other.traffic();
        const std::time_t now = lattis::wall_time_t();
        const std::time_t silent = now - traffic.last_recv;
        if (silent > STALL_SECONDS) {
          MCDEBUG("net.nd", context << " we should download it as the downloading peer is stalling for " << silent
                                    << " seconds");
          download = true;
          return true;
        }
        const double multiplier = race_multiplier(age);
        if (SPEED_SHARE * our_speed > multiplier * traffic.current_speed_down) {
          MCDEBUG("net.nd", context << " we should download it as we are substantially faster (" << our_speed
                                    << " vs " << traffic.current_speed_down << ", multiplier " << multiplier
                                    << " after " << seconds << " seconds)");
          download = true;
        }
        return true;
      });
  if (!known) {
    MCWARNING("net.nd",
              context << " we should download it as the downloading peer is unexpectedly not known to us");
    return true;
  }
  return download;
}

bool t_nodara_protocol_handler::should_drop_connection(connection_context& context, std::uint32_t next_stripe) {
  if (context.m_anchor) {
    MCDEBUG("net.nd", context << "This is an anchor peer, not dropping");
    return false;
  }
  const std::uint32_t peer_seed = context.m_pruning_seed;
  if (peer_seed == 0) {
    MCDEBUG("net.nd", context << "This peer is not striped, not dropping");
    return false;
  }
  const std::uint32_t peer_stripe = tools::get_pruning_stripe(peer_seed);
  if (peer_stripe == next_stripe) {
    MCDEBUG("net.nd", context << "This peer has needed stripe " << peer_stripe << ", not dropping");
    return false;
  }
  const std::uint32_t local_seed = local_pruning_seed();
  if (local_seed != 0 && m_sync_pruned_blocks && next_stripe != tools::get_pruning_stripe(local_seed)) {
    MCDEBUG("net.nd", context << "We can sync pruned blocks off this peer, not dropping");
    return false;
  }
  const std::optional<std::uint64_t> first_needed = first_needed_height(context);
  if (!context.m_needed_objects.empty() && first_needed) {
    const std::uint64_t next = *first_needed;
    if (tools::has_unpruned_block(next, context.m_remote_blockchain_height, peer_seed)) {
      MCDEBUG("net.nd", context << "This peer has unpruned next block at height " << next << ", not dropping");
      return false;
    }
  }
  if (next_stripe > 0) {
    unsigned n_out = 0;
    unsigned n_next = 0;
    m_p2p.load()->for_each_connection([&](connection_context& other, nodetool::peerid_type, std::uint32_t) {
      if (!other.m_is_income) ++n_out;
      if (other.m_state > connection_context::state_before_handshake &&
          tools::get_pruning_stripe(other.m_pruning_seed) == next_stripe)
        ++n_next;
      return true;
    });
    const unsigned max_out = get_max_out_peers(lattis::net_utils::zone::public_);
    const std::uint32_t distance = (peer_stripe + STRIPES - next_stripe) % STRIPES;
    if ((n_out >= max_out && n_next == 0) || distance > 2 || (distance >= 2 && n_next < 3)) {
      MCDEBUG("net.nd", context << "we want seed " << next_stripe << ", and either " << n_out
                                << " is at max out peers (" << max_out << ") or distance " << distance << " from "
                                << next_stripe << " to " << peer_stripe << " is too large and we have only "
                                << n_next << " peers on next seed, dropping connection to make space");
      return true;
    }
  }
  MCDEBUG("net.nd", context << "End of checks, not dropping");
  return false;
}

std::pair<std::uint32_t, std::uint32_t> t_nodara_protocol_handler::get_next_needed_pruning_stripe() const {
  const std::uint64_t height = m_core.get_current_blockchain_height();
  const std::uint64_t queued = m_block_queue.first_missing_height(height);
  const std::uint64_t want = std::max(height, queued);
  std::uint64_t target = m_core.get_target_blockchain_height();
  if (target == 0) target = UNKNOWN_TARGET_HEIGHT;
  const std::uint32_t next = stripe_of_height(want, target);
  if (next == 0) return {0, 0};
  const std::uint32_t subsequent = next % STRIPES + 1;
  unsigned n_next = 0, n_subsequent = 0, n_others = 0;
  m_p2p.load()->for_each_connection([&](connection_context& context, nodetool::peerid_type, std::uint32_t) {
    if (context.m_state > connection_context::state_before_handshake) {
      const std::uint32_t stripe = tools::get_pruning_stripe(context.m_pruning_seed);
      if (context.m_pruning_seed == 0 || stripe == next)
        ++n_next;
      else if (stripe == subsequent)
        ++n_subsequent;
      else
        ++n_others;
    }
    return true;
  });
  const unsigned max_out = get_max_out_peers(lattis::net_utils::zone::public_);
  const bool use_next = (n_next > max_out / 2 && n_subsequent < 2) || (n_next >= 3 && n_subsequent == 0);
  const std::uint32_t preferred = use_next ? subsequent : next;
  MCDEBUG("net.nd", "get_next_needed_pruning_stripe: want height " << want << " (" << height << " from blockchain, "
                                                                  << queued << " from block queue), stripe " << next
                                                                  << " (" << n_next << "/" << max_out << " on it and "
                                                                  << n_subsequent << " on " << subsequent << ", "
                                                                  << n_others << " others) -> " << preferred << " (+"
                                                                  << (preferred + STRIPES - next) % STRIPES
                                                                  << "), current peers " << get_peers_overview());
  return {next, preferred};
}

void t_nodara_protocol_handler::notify_new_stripe(connection_context& source, std::uint32_t stripe) {
  m_p2p.load()->for_each_connection([&](connection_context& context, nodetool::peerid_type, std::uint32_t) {
    if (context.m_connection_id == source.m_connection_id) return true;
    if (context.m_state != connection_context::state_normal) return true;
    const std::uint32_t seed = context.m_pruning_seed;
    if (seed != 0 && stripe != 0 && tools::get_pruning_stripe(seed) != stripe) return true;
    context.m_new_stripe_flag = true;
    request_callback(context);
    log_peer_state(context, "requesting callback");
    return true;
  });
}

void t_nodara_protocol_handler::drop_connection(const boost::uuids::uuid& id) {
  m_block_queue.flush_connection_spans(id, /*all=*/true);
  m_p2p.load()->for_connection(id, [&](connection_context& context, nodetool::peerid_type, std::uint32_t) {
    drop_connection_with_score(context, 1, /*flush_all_spans=*/false);
    return true;
  });
}

std::set<boost::uuids::uuid> t_nodara_protocol_handler::live_connection_ids() {
  std::set<boost::uuids::uuid> ids;
  m_p2p.load()->for_each_connection([&](connection_context& context, nodetool::peerid_type, std::uint32_t) {
    ids.insert(context.m_connection_id);
    return true;
  });
  return ids;
}

// The planning of one connection's download, for the peer as it stood when
// the planning started: the steps that need the handler's queue, options,
// locks and sends.
class t_nodara_protocol_handler::download_plan {
 public:
  download_plan(t_nodara_protocol_handler& handler, connection_context& context, const peer_snapshot& peer)
      : m_handler(handler),
        m_core(handler.m_core),
        m_block_queue(handler.m_block_queue),
        m_context(context),
        m_peer(peer) {}

  pace pace_download();
  plan request_next_span(bool force_next_span);
  bool finish_without_request();

 private:
  bool only_known_ids_offered(bool check_block_queue);
  bool all_done_or_useless();
  void settle(bool reached_target);
  bool pause_download(const queue_fill& fill, const peer_stripes& stripes);
  block_span reserve_needed_span(std::uint64_t limit);
  bool send_objects_request(object_request& request, std::uint64_t limit);
  bool hand_over_to_adding();

  t_nodara_protocol_handler& m_handler;
  core& m_core;
  block_queue& m_block_queue;
  connection_context& m_context;
  const peer_snapshot& m_peer;
};

bool t_nodara_protocol_handler::request_missing_objects(connection_context& context, bool check_having_blocks,
                                                        bool force_next_span) {
  if (context.m_fork_not_heavier_flag.exchange(false)) {
    context.set_state_normal();
    on_connection_settled(context, /*reached_target=*/false);
    log_peer_state(context, "Not syncing from a peer on a fork no heavier than ours");
    return true;
  }
  if (plan_while_clock_waits(context)) return true;
  m_block_queue.flush_orphan_spans(live_connection_ids());

  const std::uint32_t local_seed = local_pruning_seed();
  const std::uint32_t peer_seed = context.m_pruning_seed;
  const peer_snapshot peer{local_seed, peer_seed, tools::get_pruning_stripe(peer_seed),
                           context.m_remote_blockchain_height};
  download_plan steps(*this, context, peer);

  if (!force_next_span) {
    const pace paced = steps.pace_download();
    if (paced == pace::keep || paced == pace::drop) return paced == pace::keep;
    force_next_span = paced == pace::race_next_span;
  }

  MCDEBUG("net.nd", context << " request_missing_objects: check " << check_having_blocks << ", force_next_span "
                            << force_next_span << ", m_needed_objects " << context.m_needed_objects.size() << " lrh "
                            << context.m_last_response_height << ", chain " << m_core.get_current_blockchain_height()
                            << ", pruning seed " << std::hex << peer.peer_seed << std::dec);

  if (!context.m_needed_objects.empty() || force_next_span) {
    const plan requested = steps.request_next_span(force_next_span);
    if (requested != plan::go_on) return requested == plan::keep;
  }
  return steps.finish_without_request();
}

// Whether every id the peer offered is one we have (or, with the queue
// checked, one queued), with nothing asked of it since its chain entry.
bool t_nodara_protocol_handler::download_plan::only_known_ids_offered(bool check_block_queue) {
  return m_handler.skip_unneeded_hashes(m_context, check_block_queue) > 0 && m_context.m_needed_objects.empty() &&
         m_context.m_requested_count == 0;
}

// The end of the road with this peer for now: normal when nothing it has is
// missing, useless otherwise.
bool t_nodara_protocol_handler::download_plan::all_done_or_useless() {
  const std::uint64_t height = m_core.get_current_blockchain_height();
  if (m_block_queue.first_missing_height(height) >= m_peer.remote_height) {
    MCDEBUG("net.nd", m_context << "Nothing to get from this peer, and it's not ahead of us, all done");
    settle(m_core.get_current_blockchain_height() >= m_core.get_target_blockchain_height());
    return true;
  }
  MCERROR("net.nd", m_context << "Nothing we can request from this peer, and we did not request anything previously");
  return false;
}

// A connection with nothing more to ask of its peer settles in the normal
// state, unless the span the chain needs next is in the queue, filled, and
// waits for adding that was put off (the store could not keep it): then in
// standby, so that the standby check wakes it to add the span once the wait
// is over. Settled normal, every connection would leave the span where it is
// for good. Then the handler judges whether the node is synchronised.
void t_nodara_protocol_handler::download_plan::settle(bool reached_target) {
  m_context.set_state_normal();
  bool filled = false;
  block_queue::time_point scheduled{};
  boost::uuids::uuid owner{};
  if (m_block_queue.head_span_at(m_core.get_current_blockchain_height(), filled, scheduled, owner) && filled) {
    MCDEBUG("net.nd", m_context << " the next span waits to be added, standing by");
    m_context.m_state = connection_context::state_standby;
  }
  m_handler.on_connection_settled(m_context, reached_target);
}

// Whether the connection downloads now (racing for the next span too),
// pauses, hands over to the adding pass or is dropped.
pace t_nodara_protocol_handler::download_plan::pace_download() {
  const queue_fill fill = read_queue_fill(m_block_queue, m_core, m_handler.m_block_download_max_size, m_peer);
  if (only_known_ids_offered(/*check_block_queue=*/true)) return all_done_or_useless() ? pace::keep : pace::drop;
  const peer_stripes stripes =
      judge_peer_stripes(m_block_queue, m_handler.m_sync_pruned_blocks, m_context, m_peer, fill);

  if (!stripes.main_ok && !stripes.secondary_ok &&
      m_handler.should_drop_connection(m_context, stripe_of_height(stripes.next_block, m_peer.remote_height))) {
    if (!m_context.m_is_income) m_handler.m_p2p.load()->add_used_stripe_peer(m_context);
    return pace::drop;
  }
  const bool proceed = stripes.main_ok || (stripes.secondary_ok && fill.queue_ok);
  MCDEBUG("net.nd", m_context << "proceed " << proceed << " (queue " << fill.queue_ok << ", stripe " << stripes.main_ok
                              << "/" << stripes.secondary_ok << "), bc_height " << fill.height << ", next_block_height "
                              << stripes.next_block << ", seed " << std::hex << m_peer.peer_seed << std::dec
                              << ", next_needed_height " << stripes.next_needed << ", last_response_height "
                              << m_context.m_last_response_height << ", m_needed_objects size "
                              << m_context.m_needed_objects.size());
  // The span the chain needs next starts at the chain's height, however far
  // ahead this connection's own work lies: one that would pause stands by
  // with the queue full, and may race a stalled or slow holder of that span
  // as one near the top may.
  const bool may_race = stripes.main_ok || !proceed;
  if (may_race && m_handler.should_download_next_span(m_context, /*standby=*/true)) {
    MCDEBUG("net.nd", m_context << " we should try for that next span too, we think we could get it faster, resuming");
    m_handler.log_peer_state(m_context, "resuming");
    m_context.m_state = connection_context::state_synchronizing;
    return pace::race_next_span;
  }
  if (proceed) {
    if (m_context.m_state != connection_context::state_standby) {
      MCDEBUG("net.nd", m_context << "Block queue is " << fill.filled_spans << " and " << fill.queued << ", resuming");
      m_handler.log_peer_state(m_context, "resuming");
    }
    m_context.m_state = connection_context::state_synchronizing;
    return pace::download;
  }
  return pause_download(fill, stripes) ? pace::keep : pace::drop;
}

// The connection may not download now: it hands over to the adding pass
// when nobody adds and the next span is ready, is dropped when adding
// wedged, and otherwise waits in standby.
bool t_nodara_protocol_handler::download_plan::pause_download(const queue_fill& fill, const peer_stripes& stripes) {
  if (m_handler.m_sync_lock.try_lock()) {
    lattis::scoped_lock lock(m_handler.m_sync_lock, std::adopt_lock);
    bool filled = false;
    block_queue::time_point scheduled{};
    boost::uuids::uuid owner{};
    // While adding waits for the store or this machine, the standby timer
    // wakes the connection to try again; handing over now would wake it at
    // once, again and again.
    if (!m_handler.adding_waits(lattis::steady_now()) &&
        m_block_queue.head_span_at(fill.height, filled, scheduled, owner) && filled) {
      MCDEBUG("net.nd", m_context << "No other thread is adding blocks, and next span needed is ready, resuming");
      m_handler.log_peer_state(m_context, "resuming");
      m_context.m_state = connection_context::state_standby;
      lock.unlock();
      m_handler.request_callback(m_context);
      return true;
    }
  }
  if (!m_context.m_is_income && adding_wedged(m_context, m_handler.m_last_add_end_ticks)) return false;
  if (m_context.m_state != connection_context::state_standby) {
    if (!fill.queue_ok)
      MCDEBUG("net.nd", m_context << "Block queue is " << fill.filled_spans << " and " << fill.queued << ", pausing");
    else if (!stripes.main_ok && !stripes.secondary_ok)
      MCDEBUG("net.nd", m_context << "We do not have the stripe required to download another block, pausing");
    m_context.m_state = connection_context::state_standby;
    m_handler.log_peer_state(m_context, "pausing");
  }
  return true;
}

// Reserves a span and asks the peer for it, or ends the planning; after an
// inconsistent list of needed ids it goes on to finish without a request.
plan t_nodara_protocol_handler::download_plan::request_next_span(bool force_next_span) {
  const std::uint64_t height = m_core.get_current_blockchain_height();
  // Never more than a serving peer accepts in one request.
  const std::uint64_t limit = std::min<std::uint64_t>(m_core.get_block_sync_size(height), MAX_OBJECT_REQUEST_BLOCKS);

  object_request request = force_next_span ? forced_head_request(m_context, m_block_queue) : object_request{};
  if (request.span.count == 0) {
    MCDEBUG("net.nd", m_context << " span size is 0");
    if (needed_objects_inconsistent(m_context)) return plan::go_on;
    if (only_known_ids_offered(/*check_block_queue=*/false)) return all_done_or_useless() ? plan::keep : plan::drop;
    request.span = reserve_needed_span(limit);
  }
  if (request.span.count == 0 && !force_next_span) request = stray_head_request(m_context, m_block_queue, m_peer);
  MCDEBUG("net.nd", m_context << " span: " << request.span.start << "/" << request.span.count << " ("
                              << request.span.start << " - " << (request.span.start + request.span.count - 1) << ")");
  if (request.span.count > 0) {
    if (!request.is_next && !take_needed_span_ids(m_context, request)) return plan::drop;
    return send_objects_request(request, limit) ? plan::keep : plan::drop;
  }
  const std::uint64_t chain_height = m_core.get_current_blockchain_height();
  if (std::max(chain_height, m_block_queue.first_missing_height(chain_height)) >=
      m_core.get_target_blockchain_height()) {
    settle(/*reached_target=*/false);
    m_handler.log_peer_state(m_context, "Nothing to do for now, switching to normal state");
    return plan::keep;
  }
  m_handler.log_peer_state(m_context, "We can download nothing from this peer, dropping");
  return plan::drop;
}

// Reserves in the queue a span of the ids the peer offered: no blocks when
// none can be reserved.
block_span t_nodara_protocol_handler::download_plan::reserve_needed_span(std::uint64_t limit) {
  const std::optional<std::uint64_t> first_needed = first_needed_height(m_context);
  if (!first_needed) return {};
  const std::uint64_t first = *first_needed;
  const std::uint64_t pruned_sync_start = m_core.get_earliest_ideal_height_for_version(PRUNED_SYNC_FIRST_VERSION);
  const bool pruned = m_handler.m_sync_pruned_blocks && first >= pruned_sync_start && m_peer.local_seed != 0;
  const block_span span = span_of(m_block_queue.reserve_span(
      first, m_context.m_last_response_height, limit, m_context.m_connection_id, m_context.m_remote_address, pruned,
      m_peer.local_seed, m_peer.peer_seed, m_peer.remote_height, m_context.m_needed_objects, lattis::steady_now()));
  MCDEBUG("net.nd", m_context << " span from " << first << ": " << span.start << "/" << span.count);
  if (span.count > 0 && m_peer.peer_seed != 0 &&
      stripe_of_height(span.start, m_peer.remote_height) != m_peer.peer_stripe)
    MCDEBUG("net.nd", m_context << " starting early on next seed (" << span.start << "  with stripe "
                                << stripe_of_height(span.start, m_peer.remote_height) << ", context seed " << std::hex
                                << m_peer.peer_seed << std::dec << ")");
  return span;
}

// Sends the request, pruned where we may take pruned blocks; false when we
// need full blocks the peer does not keep.
bool t_nodara_protocol_handler::download_plan::send_objects_request(object_request& request, std::uint64_t limit) {
  auto& req = request.req;
  const block_span span = request.span;
  req.prune = m_handler.should_request_pruned_span(m_context, span.start, span.count, /*check_block_weights=*/true);
  const std::uint64_t last = span.start + span.count - 1;
  const std::uint32_t first_stripe = stripe_of_height(span.start, m_peer.remote_height);
  const std::uint32_t last_stripe = stripe_of_height(last, m_peer.remote_height);
  if (!req.prune && m_peer.peer_seed != 0 && !m_handler.m_sync_pruned_blocks &&
      ((first_stripe != 0 && first_stripe != m_peer.peer_stripe) ||
       (last_stripe != 0 && last_stripe != m_peer.peer_stripe))) {
    MCDEBUG("net.nd", m_context << "We need full data, but the peer does not have it, dropping peer");
    return false;
  }
  m_context.set_request_time(lattis::steady_now());
  m_context.m_expected_height = span.start;
  m_context.m_expected_response = NOTIFY_RESPONSE_GET_OBJECTS::ID;
  MCINFO("net.p2p.msg", m_context << "-->>NOTIFY_REQUEST_GET_OBJECTS: blocks.size()=" << req.blocks.size()
                                  << "requested blocks count=" << request.count << " / " << limit << " from "
                                  << span.start << ", first hash " << req.blocks.front());
  MCDEBUG("net.nd", "Asking for " << (req.prune ? "pruned" : "full") << " data, start/end " << first_stripe << "/"
                                  << last_stripe << ", ours " << tools::get_pruning_stripe(m_peer.local_seed)
                                  << ", peer stripe " << m_peer.peer_stripe);
  m_context.m_requested_count += req.blocks.size();
  m_handler.post_notify<NOTIFY_REQUEST_GET_OBJECTS>(req, m_context);
  m_handler.log_peer_state(m_context, "requesting objects");
  return true;
}

// Nothing to request: hand over to the adding pass, ask for more of the
// peer's chain, or settle with a peer whose chain we have.
bool t_nodara_protocol_handler::download_plan::finish_without_request() {
  m_context.m_needed_objects.clear();
  if (m_core.get_current_blockchain_height() < m_core.get_target_blockchain_height() && hand_over_to_adding())
    return true;
  if (m_context.m_last_response_height + 1 < m_peer.remote_height)
    return m_handler.send_chain_request(m_context, /*resume_from_peer_block=*/true);

  if (!(m_context.m_last_response_height + 1 == m_peer.remote_height && m_context.m_needed_objects.empty() &&
        m_context.m_requested_objects.empty())) {
    MCERROR_LIMITED("net.nd.state", "request_missing_blocks final condition failed!"
                          << "\r\nm_last_response_height=" << m_context.m_last_response_height
                          << "\r\nm_remote_blockchain_height=" << m_peer.remote_height
                          << "\r\nm_needed_objects.size()=" << m_context.m_needed_objects.size()
                          << "\r\nm_requested_objects.size()=" << m_context.m_requested_objects.size()
                          << "\r\non connection [" << lattis::net_utils::print_connection_context_short(m_context)
                          << "]");
    return false;
  }
  const std::uint64_t target = m_core.get_target_blockchain_height();
  const bool peer_below_target = m_peer.remote_height < target;
  if (peer_below_target)
    MCINFO("net.nd", m_context << " we've reached this peer's blockchain height (theirs " << m_peer.remote_height
                               << ", our target " << target);
  settle(!peer_below_target && m_core.get_current_blockchain_height() >= target);
  return true;
}

// When nobody adds and a filled span waits, the connection goes to add it.
bool t_nodara_protocol_handler::download_plan::hand_over_to_adding() {
  if (!m_handler.m_sync_lock.try_lock()) return false;
  lattis::scoped_lock lock(m_handler.m_sync_lock, std::adopt_lock);
  if (m_handler.adding_waits(lattis::steady_now())) return false;
  std::uint64_t start = 0;
  std::vector<block_complete_entry> blocks;
  boost::uuids::uuid owner{};
  lattis::net_utils::network_address origin;
  if (!m_block_queue.next_span(start, blocks, owner, origin, /*filled=*/true)) return false;
  MCDEBUG("net.nd", m_context << "No other thread is adding blocks, resuming");
  m_handler.log_peer_state(m_context, "will try to add blocks next");
  m_context.m_state = connection_context::state_standby;
  lock.unlock();
  m_handler.request_callback(m_context);
  return true;
}

bool t_nodara_protocol_handler::should_request_pruned_span(const connection_context& context, std::uint64_t first,
                                                           std::uint64_t count, bool check_block_weights) const {
  if (!m_sync_pruned_blocks) return false;
  const std::uint64_t last = first + count - 1;
  if (!m_core.is_within_precomputed_hash_area(last)) return false;
  const std::uint32_t local_seed = local_pruning_seed();
  if (local_seed == 0) return false;
  const std::uint64_t pruned_start = m_core.get_earliest_ideal_height_for_version(PRUNED_REQUEST_FIRST_VERSION);
  if (first < pruned_start) return false;
  const std::uint32_t local_stripe = tools::get_pruning_stripe(local_seed);
  if (stripe_of_height(first, context.m_remote_blockchain_height) == local_stripe ||
      stripe_of_height(last, context.m_remote_blockchain_height) == local_stripe)
    return false;
  return !check_block_weights || m_core.has_block_weights(first, count);
}

}  // namespace nodara
