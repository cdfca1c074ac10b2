// What peers that prune keep for this node. A pruned peer keeps whole only
// the blocks of its stripe and the newest ones; asked for whole blocks from a
// block it keeps only pruned, it cannot answer, and a request to it would
// only wait for the idle kick and charge it. So such a peer is not asked,
// nor dropped (a node that has no other peer would dial it again at once):
// it stays connected for relaying, and while no peer ahead of this node
// keeps the next block whole, the operator is told once a minute which
// blocks are missing and what kind of peer has them.
#include <algorithm>
#include <optional>

#include "common/pruning.h"
#include "log/misc_log_ex.h"
#include "nodara_protocol/nodara_protocol_handler.h"

namespace nodara {

bool t_nodara_protocol_handler::peer_keeps_next_blocks(const connection_context& context) const {
  const std::uint32_t seed = context.m_pruning_seed;
  // A pruned node that takes pruned blocks may download the peer's spans
  // ahead of the next block: the download planner judges that peer.
  if (seed == 0 || (m_sync_pruned_blocks && local_pruning_seed() != 0)) return true;
  const std::uint64_t height = m_core.get_current_blockchain_height();
  const std::uint64_t peer_height = context.m_remote_blockchain_height;
  // Asked for whole blocks, the peer answers only from a shared block (our
  // top, on one chain) that it keeps whole, and only up to the next block it
  // keeps only pruned.
  const bool answers = m_sync_pruned_blocks || height == 0 || tools::has_unpruned_block(height - 1, peer_height, seed);
  return answers && tools::has_unpruned_block(height, peer_height, seed);
}

void t_nodara_protocol_handler::report_missing_whole_blocks() {
  if (m_no_sync) return;
  const std::uint64_t height = m_core.get_current_blockchain_height();
  const std::uint64_t target = m_core.get_target_blockchain_height();
  if (height >= target) return;
  bool served = false;
  // The first height at or above ours that some peer ahead keeps whole.
  std::optional<std::uint64_t> kept_from;
  m_p2p.load()->for_each_connection([&](connection_context& context, nodetool::peerid_type, std::uint32_t) {
    if (context.m_state == connection_context::state_before_handshake ||
        context.m_remote_address.get_zone() != lattis::net_utils::zone::public_ ||
        context.m_remote_blockchain_height <= height)
      return true;
    if (peer_keeps_next_blocks(context)) {
      served = true;
      return false;
    }
    const std::uint64_t next =
        tools::get_next_unpruned_block_height(height, context.m_remote_blockchain_height, context.m_pruning_seed);
    kept_from = std::min(kept_from.value_or(next), next);
    return true;
  });
  if (served || !kept_from) return;
  std::uint64_t unsaid = 0;
  if (!el::base::levelAllowed(el::Level::Warning, "global") || !m_missing_blocks_report.due(unsaid)) return;
  const std::uint64_t last = std::max(*kept_from, height + 1) - 1;
  const std::uint32_t stripe = tools::get_pruning_stripe(height, target, tools::PRUNING_LOG_STRIPES);
  MCWARNING("global", "This node lacks blocks " << height << " to " << last << ", and every peer ahead of it keeps "
                                                << "them only pruned: it needs a peer that keeps them whole (one "
                                                << "that does not prune"
                                                << (stripe != 0 ? ", or one pruned on stripe " + std::to_string(stripe)
                                                                : std::string())
                                                << ")");
}

}  // namespace nodara
