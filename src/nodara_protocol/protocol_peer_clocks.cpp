// Peers whose blocks lie ahead of this node's clock: the connection whose
// chain waits for the clock, and what the operator is told of whose clock
// looks wrong (see clock_wait.h).
#include "clock_seam.h"
#include "log/misc_log_ex.h"
#include "nodara_core/blocks_ahead_of_clock.h"
#include "nodara_protocol/nodara_protocol_handler.h"

namespace nodara {
namespace {

constexpr std::uint64_t SECONDS_PER_HOUR = 3600;

std::uint64_t rounded_hours(std::uint64_t seconds) { return (seconds + SECONDS_PER_HOUR / 2) / SECONDS_PER_HOUR; }

void say_whose_clock(const clock_news& news) {
  switch (news.verdict) {
    case whose_clock::nobodys_yet:
      return;
    case whose_clock::this_nodes:
      MCLOG_RED(el::Level::Warning, "global",
                "Blocks from peers lie in this node's future: most peers' blocks lie "
                    << news.lead << " s (about " << rounded_hours(news.lead)
                    << " hours) ahead of this node's clock, more than a block may be. This node's clock may be "
                       "wrong: check the system time. Such blocks are taken once the clock is within "
                    << FUTURE_TIME_LIMIT / SECONDS_PER_HOUR << " hours of them, and their senders are not blamed.");
      return;
    case whose_clock::a_peers:
      MCLOG_RED(el::Level::Warning, "global",
                "Blocks from peer " << news.peer << " lie " << news.lead << " s (about " << rounded_hours(news.lead)
                                    << " hours) ahead of this node's clock, more than a block may be, while other "
                                       "peers' blocks fit it: that peer's clock looks wrong. Its blocks are taken "
                                       "once this node's clock is within "
                                    << FUTURE_TIME_LIMIT / SECONDS_PER_HOUR
                                    << " hours of them, it is not blamed, and the node goes on with its other "
                                       "peers.");
      return;
  }
}

}  // namespace

bool t_nodara_protocol_handler::plan_while_clock_waits(connection_context& context) {
  switch (m_clock_wait.hold_of(context.m_connection_id, lattis::steady_now())) {
    case clock_wait::hold::none:
      return false;
    case clock_wait::hold::waiting:
      // Nothing to download from it meanwhile: the standby check brings it
      // back to see whether the wait is over.
      context.m_state = connection_context::state_standby;
      return true;
    case clock_wait::hold::over:
      break;
  }
  m_clock_wait.forget(context.m_connection_id);
  // What it still offered descends from the block that lay ahead: its chain
  // is asked for again from our top.
  MCDEBUG("net.nd", context << "Its chain waited " << clock_wait::RETRY_INTERVAL.count()
                            << " s for this node's clock, asking for it again");
  resync_with(context);
  return true;
}

void t_nodara_protocol_handler::note_block_ahead(const boost::uuids::uuid& connection, const std::string& address,
                                                 std::uint64_t lead) {
  const std::size_t peers = block_peer_count();
  if (const std::optional<clock_news> news =
          m_peer_clocks.block_ahead(connection, address, lead, peers, lattis::steady_now()))
    say_whose_clock(*news);
}

void t_nodara_protocol_handler::note_block_fits(const boost::uuids::uuid& connection) {
  // Only a peer whose blocks lie ahead makes the verdict need the others'.
  const std::size_t peers = m_peer_clocks.any_ahead() ? block_peer_count() : 0;
  if (const std::optional<clock_news> news = m_peer_clocks.block_fits(connection, peers, lattis::steady_now()))
    say_whose_clock(*news);
}

std::size_t t_nodara_protocol_handler::block_peer_count() {
  std::size_t peers = 0;
  m_p2p.load()->for_each_connection([&](connection_context& context, nodetool::peerid_type, std::uint32_t) {
    if (context.m_state != connection_context::state_before_handshake &&
        context.m_remote_address.get_zone() == lattis::net_utils::zone::public_)
      ++peers;
    return true;
  });
  return peers;
}

}  // namespace nodara
