// Alternative chains from strangers, bounded where blocks leave the network.
//
// The chain accepts an alternative block on its own proof of work, and an
// alternative chain forked low keeps a difficulty near 1: any stranger could
// make the node hash, store and re-assemble chains of cheap blocks without
// end. Honest peers only ever need to hand us an alternative chain that is
// heavier than ours (it becomes our chain) or that reaches a checkpoint we
// hold (our chain is the wrong one). So:
//  - a span that does not build on our top goes to the chain only from a
//    connection that announced a cumulative difficulty above our top's, or
//    whose chain entry reaches one of our checkpoints with the checkpoint's
//    id; a connection whose peer syncs from us (an honest node on another
//    fork) is no longer synced from, any other is dropped without a charge,
//    since an honest peer on a longer but lighter fork sends the same;
//  - a connection whose delivered chain ends (the span holds the top it
//    announced) with our top still below the difficulty it announced lied,
//    and is charged;
//  - a relayed block whose parent lies more than a few blocks below our top
//    comes through the chain exchange instead of straight to the chain, so
//    that it meets the same rule.
// Nothing refused here reaches the chain, so nothing of it is recorded as
// invalid there.
#include "nodara_protocol/nodara_protocol_handler.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "net.nd"

namespace nodara {

namespace {

// Honest miners race each other a block or two deep; a relayed block
// further below our top is a chain to be exchanged, not a race.
constexpr std::uint64_t RELAYED_FORK_DEPTH = 5;

// Whether the announced ids (the first at `ids_start`) name, at or above
// `from`, the id of one of the checkpoints.
bool reaches_checkpoint(const checkpoints& points, const std::vector<crypto::hash>& ids, std::uint64_t ids_start,
                        std::uint64_t from) {
  for (auto it = points.get_hash_points().lower_bound(std::max(from, ids_start));
       it != points.get_hash_points().end(); ++it) {
    const std::uint64_t index = it->first - ids_start;
    if (index >= ids.size()) break;
    if (ids[index] == it->second) return true;
  }
  return false;
}

}  // namespace

bool t_nodara_protocol_handler::alternative_span_allowed(const boost::uuids::uuid& span_connection,
                                                         std::uint64_t start, std::size_t count) {
  const difficulty_type ours = m_core.get_chain_top().cumulative_difficulty;
  const checkpoints points = m_core.get_checkpoints();
  bool allowed = false;
  const bool found = m_p2p.load()->for_connection(
      span_connection, [&](connection_context& context, nodetool::peerid_type, std::uint32_t) {
        allowed = context.m_remote_cumulative_difficulty > ours ||
                  reaches_checkpoint(points, context.m_expected_hashes, context.m_expected_hashes_start, start);
        if (!allowed && context.m_syncs_from_us) {
          // Two honest nodes on different forks each sync from the other;
          // closing would end the other's download of our chain.
          MCINFO("net.nd", context << "Alternative blocks " << start << " - " << start + count - 1
                                   << " from a peer on "
                                   << (context.m_remote_cumulative_difficulty == ours ? "a fork as heavy as ours"
                                                                                      : "a lighter fork")
                                   << " (" << context.m_remote_cumulative_difficulty << ", ours " << ours
                                   << ") that syncs from us, no longer syncing from it");
          context.m_fork_not_heavier_flag = true;
          request_callback(context);
        } else if (!allowed) {
          MCINFO("net.nd", context << "Alternative blocks " << start << " - " << start + count - 1
                                   << " from a peer that announced no heavier chain ("
                                   << context.m_remote_cumulative_difficulty << ", ours " << ours
                                   << "), dropping connection");
          drop_connection_with_score(context, 0, /*flush_all_spans=*/true);
        }
        return true;
      });
  if (!found) MCDEBUG("net.nd", "Alternative blocks " << start << " from a connection that has closed, dropped");
  if (!allowed) m_block_queue.flush_connection_spans(span_connection, /*all=*/true);
  return allowed;
}

void t_nodara_protocol_handler::charge_short_chain(const boost::uuids::uuid& span_connection,
                                                   std::uint64_t span_end) {
  const difficulty_type ours = m_core.get_chain_top().cumulative_difficulty;
  bool charged = false;
  m_p2p.load()->for_connection(span_connection, [&](connection_context& context, nodetool::peerid_type,
                                                    std::uint32_t) {
    if (span_end < context.m_remote_blockchain_height || ours >= context.m_remote_cumulative_difficulty) return true;
    MCINFO("net.nd", context << "Delivered chain ends at " << span_end
                             << " below the cumulative difficulty it announced ("
                             << context.m_remote_cumulative_difficulty << ", ours " << ours
                             << "), dropping connection");
    drop_connection_with_score(context, 1, /*flush_all_spans=*/true);
    charged = true;
    return true;
  });
  if (charged) m_block_queue.flush_connection_spans(span_connection, /*all=*/true);
}

bool t_nodara_protocol_handler::relayed_parent_too_deep(const block& b, std::uint64_t claimed_height) const {
  const Blockchain::chain_top top = m_core.get_chain_top();
  if (b.prev_id == top.id) return false;
  // The claimed height is checked against the parent by the chain; a block
  // that lies about it fails there and its sender is charged.
  return claimed_height + RELAYED_FORK_DEPTH <= top.height;
}

}  // namespace nodara
