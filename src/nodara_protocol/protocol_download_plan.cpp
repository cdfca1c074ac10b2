// The download planner of one connection, and the policies across all
// connections it leans on: who fetches the span the chain needs next, which
// ids are no longer needed, which pruning stripe is wanted, and when a pruned
// peer should give its slot to another.
#include <algorithm>
#include <boost/uuid/uuid_io.hpp>

#include "clock_seam.h"
#include "common/perf_timer.h"
#include "common/pruning.h"
#include "misc_log_ex.h"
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

std::uint32_t stripe_of_seed(std::uint32_t seed) { return seed == 0 ? 0 : (seed & 0x7f) + 1; }

std::uint32_t stripe_of_height(std::uint64_t height, std::uint64_t chain_height) {
  return tools::get_pruning_stripe(height, chain_height, tools::PRUNING_LOG_STRIPES);
}

// The race multiplier: 10 at 5 s, falling linearly to 1.25 at 30 s.
double race_multiplier(std::chrono::microseconds age) {
  const double m = 10.0 - static_cast<double>((age - STANDBY_EARLY_RACE).count()) * 3.5e-7;
  return std::clamp(m, 1.25, 10.0);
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
  if (age < STANDBY_EARLY_RACE || !standby || !(context.m_max_speed_down > 0)) return false;
  bool download = false;
  const double our_speed = context.m_max_speed_down;
  const bool known = m_p2p.load()->for_connection(
      owner, [&](connection_context& other, nodetool::peerid_type, std::uint32_t) {
        const std::time_t now = lattis::wall_time_t();
        const std::time_t silent = now - other.m_last_recv;
        if (silent > STALL_SECONDS) {
          MCDEBUG("net.nd", context << " we should download it as the downloading peer is stalling for " << silent
                                    << " seconds");
          download = true;
          return true;
        }
        const double multiplier = race_multiplier(age);
        if (SPEED_SHARE * our_speed > multiplier * other.m_current_speed_down) {
          MCDEBUG("net.nd", context << " we should download it as we are substantially faster (" << our_speed
                                    << " vs " << other.m_current_speed_down << ", multiplier " << multiplier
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
  const std::uint32_t peer_stripe = stripe_of_seed(peer_seed);
  if (peer_stripe == next_stripe) {
    MCDEBUG("net.nd", context << "This peer has needed stripe " << peer_stripe << ", not dropping");
    return false;
  }
  const std::uint32_t local_seed = local_pruning_seed();
  if (local_seed != 0 && m_sync_pruned_blocks && next_stripe != stripe_of_seed(local_seed)) {
    MCDEBUG("net.nd", context << "We can sync pruned blocks off this peer, not dropping");
    return false;
  }
  if (!context.m_needed_objects.empty()) {
    const std::uint64_t next = context.m_last_response_height - context.m_needed_objects.size() + 1;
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
          stripe_of_seed(other.m_pruning_seed) == next_stripe)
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
      const std::uint32_t stripe = stripe_of_seed(context.m_pruning_seed);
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
    if (seed != 0 && stripe != 0 && stripe_of_seed(seed) != stripe) return true;
    context.m_new_stripe_flag = true;
    request_callback(context);
    log_peer_state(context, "requesting callback");
    return true;
  });
}

void t_nodara_protocol_handler::drop_connection(const boost::uuids::uuid& id) {
  m_block_queue.flush_connection_spans(id, true);
  m_p2p.load()->for_connection(id, [&](connection_context& context, nodetool::peerid_type, std::uint32_t) {
    drop_connection_with_score(context, 1, false);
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

bool t_nodara_protocol_handler::request_missing_objects(connection_context& context, bool check_having_blocks,
                                                        bool force_next_span) {
  if (context.m_lighter_fork_flag.exchange(false)) {
    MCDEBUG("net.nd", context << "Not syncing from a peer on a lighter fork");
    context.set_state_normal();
    return true;
  }
  m_block_queue.flush_orphan_spans(live_connection_ids());

  const std::uint32_t local_seed = local_pruning_seed();
  const std::uint32_t peer_seed = context.m_pruning_seed;
  const std::uint32_t peer_stripe = stripe_of_seed(peer_seed);
  const std::uint64_t remote_height = context.m_remote_blockchain_height;

  // The end of the road with this peer for now: normal when nothing it has
  // is missing, useless otherwise.
  auto all_done_or_useless = [&]() {
    const std::uint64_t height = m_core.get_current_blockchain_height();
    if (m_block_queue.first_missing_height(height) >= remote_height) {
      MCDEBUG("net.nd", context << "Nothing to get from this peer, and it's not ahead of us, all done");
      context.set_state_normal();
      if (m_core.get_current_blockchain_height() >= m_core.get_target_blockchain_height())
        on_connection_synchronized();
      return true;
    }
    MCERROR("net.nd", context << "Nothing we can request from this peer, and we did not request anything previously");
    return false;
  };

  if (!force_next_span) {
    const std::size_t filled_spans = m_block_queue.filled_span_count();
    const std::uint64_t queued = m_block_queue.queued_bytes();
    const std::uint64_t height = m_core.get_current_blockchain_height();
    const std::uint64_t threshold = m_block_download_max_size ? m_block_download_max_size : DEFAULT_QUEUE_SIZE_THRESHOLD;
    const bool queue_ok = filled_spans < SPAN_COUNT_THRESHOLD || queued < threshold;
    const std::uint32_t add_stripe = stripe_of_height(height, remote_height);

    if (skip_unneeded_hashes(context, true) > 0 && context.m_needed_objects.empty() &&
        context.m_requested_count == 0)
      return all_done_or_useless();

    const std::uint64_t next_needed = m_block_queue.first_missing_height(height);
    const std::uint64_t next_block = context.m_needed_objects.empty()
                                         ? next_needed
                                         : context.m_last_response_height - context.m_needed_objects.size() + 1;
    bool stripe_ok;
    if (local_seed != 0 && m_sync_pruned_blocks)
      stripe_ok = peer_seed == 0 || add_stripe == peer_stripe || add_stripe != stripe_of_seed(local_seed);
    else
      stripe_ok = peer_seed == 0 || add_stripe == 0 || add_stripe == peer_stripe;
    const bool near = next_needed < height + NEAR_BLOCKS || next_block < height + NEAR_BLOCKS;
    const bool main_ok = stripe_ok && near;
    const bool secondary_ok = tools::has_unpruned_block(next_block, remote_height, peer_seed);

    if (!main_ok && !secondary_ok && should_drop_connection(context, stripe_of_height(next_block, remote_height))) {
      if (!context.m_is_income) m_p2p.load()->add_used_stripe_peer(context);
      return false;
    }
    const bool proceed = main_ok || (secondary_ok && queue_ok);
    MCDEBUG("net.nd", context << "proceed " << proceed << " (queue " << queue_ok << ", stripe " << main_ok << "/"
                              << secondary_ok << "), bc_height " << height << ", next_block_height " << next_block
                              << ", seed " << std::hex << peer_seed << std::dec << ", next_needed_height "
                              << next_needed << ", last_response_height " << context.m_last_response_height
                              << ", m_needed_objects size " << context.m_needed_objects.size());
    if (main_ok && should_download_next_span(context, true)) {
      MCDEBUG("net.nd", context << " we should try for that next span too, we think we could get it faster, resuming");
      log_peer_state(context, "resuming");
      force_next_span = true;
      context.m_state = connection_context::state_synchronizing;
    } else if (proceed) {
      if (context.m_state != connection_context::state_standby) {
        MCDEBUG("net.nd", context << "Block queue is " << filled_spans << " and " << queued << ", resuming");
        log_peer_state(context, "resuming");
      }
      context.m_state = connection_context::state_synchronizing;
    } else {
      {
        std::unique_lock<std::mutex> lock(m_sync_lock, std::try_to_lock);
        if (lock.owns_lock()) {
          bool filled = false;
          block_queue::time_point scheduled{};
          boost::uuids::uuid owner{};
          if (m_block_queue.head_span_at(height, filled, scheduled, owner) && filled) {
            MCDEBUG("net.nd", context << "No other thread is adding blocks, and next span needed is ready, resuming");
            log_peer_state(context, "resuming");
            context.m_state = connection_context::state_standby;
            lock.unlock();
            request_callback(context);
            return true;
          }
        }
      }
      if (!context.m_is_income) {
        const std::uint64_t last_end = m_last_add_end_ticks;
        if (last_end != 0) {
          const std::uint64_t now = tools::get_tick_count();
          const std::uint64_t elapsed_ns = tools::ticks_to_ns(now - last_end);
          if (elapsed_ns >= static_cast<std::uint64_t>(std::chrono::nanoseconds(WEDGE_THRESHOLD).count())) {
            MCDEBUG("net.nd", context << "ns " << elapsed_ns << " from " << last_end << " and " << now);
            MCDEBUG("net.nd", context << "Block addition seems to have wedged, dropping connection");
            return false;
          }
        }
      }
      if (context.m_state != connection_context::state_standby) {
        if (!queue_ok)
          MCDEBUG("net.nd", context << "Block queue is " << filled_spans << " and " << queued << ", pausing");
        else if (!main_ok && !secondary_ok)
          MCDEBUG("net.nd", context << "We do not have the stripe required to download another block, pausing");
        context.m_state = connection_context::state_standby;
        log_peer_state(context, "pausing");
      }
      return true;
    }
  }

  MCDEBUG("net.nd", context << " request_missing_objects: check " << check_having_blocks << ", force_next_span "
                            << force_next_span << ", m_needed_objects " << context.m_needed_objects.size() << " lrh "
                            << context.m_last_response_height << ", chain " << m_core.get_current_blockchain_height()
                            << ", pruning seed " << std::hex << peer_seed << std::dec);

  bool inconsistent = false;
  if (!context.m_needed_objects.empty() || force_next_span) {
    const std::uint64_t height = m_core.get_current_blockchain_height();
    // Never more than a serving peer accepts in one request.
    const std::uint64_t limit =
        std::min<std::uint64_t>(m_core.get_block_sync_size(height), MAX_OBJECT_REQUEST_BLOCKS);
    NOTIFY_REQUEST_GET_OBJECTS::request_t req{};
    std::pair<std::uint64_t, std::uint64_t> span{0, 0};
    std::uint64_t count = 0;
    bool is_next = false;

    auto take_scheduled_head = [&]() {
      std::vector<crypto::hash> hashes;
      boost::uuids::uuid owner{};
      block_queue::time_point scheduled{};
      return std::make_pair(m_block_queue.scheduled_head_span(hashes, owner, scheduled), std::move(hashes));
    };

    if (force_next_span) {
      auto head = take_scheduled_head();
      if (head.first.second != 0) {
        span = head.first;
        is_next = true;
        req.blocks = std::move(head.second);
        for (const crypto::hash& id : req.blocks) context.m_requested_objects.insert(id);
        m_block_queue.reset_next_span_time(lattis::steady_now());
      }
    }
    if (span.second == 0) {
      MCDEBUG("net.nd", context << " span size is 0");
      if (context.m_last_response_height + 1 < context.m_needed_objects.size()) {
        MCERROR("net.nd", context << " ERROR: inconsistent context: lrh " << context.m_last_response_height
                                  << ", nos " << context.m_needed_objects.size());
        context.m_needed_objects.clear();
        context.m_last_response_height = 0;
        inconsistent = true;
      } else {
        if (skip_unneeded_hashes(context, false) > 0 && context.m_needed_objects.empty() &&
            context.m_requested_count == 0)
          return all_done_or_useless();
        const std::uint64_t first = context.m_last_response_height - context.m_needed_objects.size() + 1;
        const std::uint64_t pruned_sync_start = m_core.get_earliest_ideal_height_for_version(8);
        const bool pruned = m_sync_pruned_blocks && first >= pruned_sync_start && local_seed != 0;
        span = m_block_queue.reserve_span(first, context.m_last_response_height, limit, context.m_connection_id,
                                          context.m_remote_address, pruned, local_seed, peer_seed, remote_height,
                                          context.m_needed_objects, lattis::steady_now());
        MCDEBUG("net.nd", context << " span from " << first << ": " << span.first << "/" << span.second);
        if (span.second > 0 && peer_seed != 0 && stripe_of_height(span.first, remote_height) != peer_stripe)
          MCDEBUG("net.nd", context << " starting early on next seed (" << span.first << "  with stripe "
                                    << stripe_of_height(span.first, remote_height) << ", context seed " << std::hex
                                    << peer_seed << std::dec << ")");
      }
    }
    if (!inconsistent && span.second == 0 && !force_next_span) {
      MCDEBUG("net.nd", context << " still no span reserved, we may be in the corner case of next span scheduled and "
                                   "everything else scheduled/filled");
      auto head = take_scheduled_head();
      if (head.first.second != 0 && tools::has_unpruned_block(head.first.first, remote_height, peer_seed)) {
        span = head.first;
        is_next = true;
        for (const crypto::hash& id : head.second) {
          req.blocks.push_back(id);
          ++count;
          context.m_requested_objects.insert(id);
          auto& needed = context.m_needed_objects;
          const auto it = std::find_if(needed.begin(), needed.end(), [&](const auto& e) { return e.first == id; });
          if (it != needed.end()) needed.erase(it);
        }
      }
    }
    if (!inconsistent) {
      MCDEBUG("net.nd", context << " span: " << span.first << "/" << span.second << " (" << span.first << " - "
                                << (span.first + span.second - 1) << ")");
      if (span.second > 0) {
        if (!is_next) {
          auto& needed = context.m_needed_objects;
          const std::uint64_t first = context.m_last_response_height - needed.size() + 1;
          const std::uint64_t skip = span.first - first;
          if (skip > needed.size()) {
            MCERROR("net.nd", "ERROR: skip " << skip << ", m_needed_objects " << needed.size()
                                              << ", first_context_block_height" << first);
            return false;
          }
          needed.erase(needed.begin(), needed.begin() + static_cast<std::ptrdiff_t>(skip));
          if (needed.size() < span.second) {
            MCERROR("net.nd", "ERROR: span " << span.first << "/" << span.second << ", m_needed_objects "
                                              << needed.size());
            return false;
          }
          for (std::uint64_t i = 0; i < span.second; ++i) {
            req.blocks.push_back(needed[i].first);
            context.m_requested_objects.insert(needed[i].first);
          }
          count += span.second;
          needed.erase(needed.begin(), needed.begin() + static_cast<std::ptrdiff_t>(span.second));
        }
        req.prune = should_request_pruned_span(context, span.first, span.second, true);
        const std::uint64_t last = span.first + span.second - 1;
        const std::uint32_t first_stripe = stripe_of_height(span.first, remote_height);
        const std::uint32_t last_stripe = stripe_of_height(last, remote_height);
        if (!req.prune && peer_seed != 0 && !m_sync_pruned_blocks &&
            ((first_stripe != 0 && first_stripe != peer_stripe) || (last_stripe != 0 && last_stripe != peer_stripe))) {
          MCDEBUG("net.nd", context << "We need full data, but the peer does not have it, dropping peer");
          return false;
        }
        context.set_request_time(lattis::steady_now());
        context.m_expected_height = span.first;
        context.m_expected_response = NOTIFY_RESPONSE_GET_OBJECTS::ID;
        MCINFO("net.p2p.msg", context << "-->>NOTIFY_REQUEST_GET_OBJECTS: blocks.size()=" << req.blocks.size()
                                      << "requested blocks count=" << count << " / " << limit << " from "
                                      << span.first << ", first hash " << req.blocks.front());
        MCDEBUG("net.nd", "Asking for " << (req.prune ? "pruned" : "full") << " data, start/end " << first_stripe
                                        << "/" << last_stripe << ", ours " << stripe_of_seed(local_seed)
                                        << ", peer stripe " << peer_stripe);
        context.m_requested_count += req.blocks.size();
        post_notify<NOTIFY_REQUEST_GET_OBJECTS>(req, context);
        log_peer_state(context, "requesting objects");
        return true;
      }
      const std::uint64_t chain_height = m_core.get_current_blockchain_height();
      if (std::max(chain_height, m_block_queue.first_missing_height(chain_height)) >=
          m_core.get_target_blockchain_height()) {
        context.set_state_normal();
        log_peer_state(context, "Nothing to do for now, switching to normal state");
        return true;
      }
      log_peer_state(context, "We can download nothing from this peer, dropping");
      return false;
    }
  }

  // Phase C: nothing to request.
  context.m_needed_objects.clear();
  if (m_core.get_current_blockchain_height() < m_core.get_target_blockchain_height()) {
    std::unique_lock<std::mutex> lock(m_sync_lock, std::try_to_lock);
    if (lock.owns_lock()) {
      std::uint64_t start = 0;
      std::vector<block_complete_entry> blocks;
      boost::uuids::uuid owner{};
      lattis::net_utils::network_address origin;
      if (m_block_queue.next_span(start, blocks, owner, origin, true)) {
        MCDEBUG("net.nd", context << "No other thread is adding blocks, resuming");
        log_peer_state(context, "will try to add blocks next");
        context.m_state = connection_context::state_standby;
        lock.unlock();
        request_callback(context);
        return true;
      }
    }
  }
  if (context.m_last_response_height + 1 < remote_height) return send_chain_request(context, true);

  if (!(context.m_last_response_height + 1 == remote_height && context.m_needed_objects.empty() &&
        context.m_requested_objects.empty())) {
    MCERROR("net.nd", "request_missing_blocks final condition failed!"
                          << "\r\nm_last_response_height=" << context.m_last_response_height
                          << "\r\nm_remote_blockchain_height=" << remote_height
                          << "\r\nm_needed_objects.size()=" << context.m_needed_objects.size()
                          << "\r\nm_requested_objects.size()=" << context.m_requested_objects.size()
                          << "\r\non connection [" << lattis::net_utils::print_connection_context_short(context)
                          << "]");
    return false;
  }
  context.set_state_normal();
  const std::uint64_t target = m_core.get_target_blockchain_height();
  if (remote_height < target) {
    MCINFO("net.nd", context << " we've reached this peer's blockchain height (theirs " << remote_height
                             << ", our target " << target);
  } else if (m_core.get_current_blockchain_height() >= target) {
    on_connection_synchronized();
  }
  return true;
}

bool t_nodara_protocol_handler::should_request_pruned_span(const connection_context& context, std::uint64_t first,
                                                           std::uint64_t count, bool check_block_weights) const {
  if (!m_sync_pruned_blocks) return false;
  const std::uint64_t last = first + count - 1;
  if (!m_core.is_within_precomputed_hash_area(last)) return false;
  const std::uint32_t local_seed = local_pruning_seed();
  if (local_seed == 0) return false;
  const std::uint64_t pruned_start = m_core.get_earliest_ideal_height_for_version(11);
  if (first < pruned_start) return false;
  const std::uint32_t local_stripe = stripe_of_seed(local_seed);
  if (stripe_of_height(first, context.m_remote_blockchain_height) == local_stripe ||
      stripe_of_height(last, context.m_remote_blockchain_height) == local_stripe)
    return false;
  return !check_block_weights || m_core.has_block_weights(first, count);
}

}  // namespace nodara
