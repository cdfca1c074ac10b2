/*
 * Keeps two lock-guarded tables keyed by connection: when a connection's wait ends, and how its
 * last block compared with this node's clock. Each block report overwrites the connection's entry,
 * the entries are then counted into a verdict, and a last step decides whether that verdict is to
 * be said now. Entries leave only through the two `forget` calls, so a connection forgotten in one
 * table still counts in the other.
 */
#include "nodara_protocol/clock_wait.h"

#include <algorithm>

namespace nodara {

void clock_wait::wait_from(const connection_id& connection, time_point now) {
  lattis::scoped_lock lock(m_lock);
  m_ends[connection] = now + RETRY_INTERVAL;
}

clock_wait::hold clock_wait::hold_of(const connection_id& connection, time_point now) const {
  lattis::scoped_lock lock(m_lock);
  const auto it = m_ends.find(connection);
  if (it == m_ends.end()) return hold::none;
  // The end itself is already over: a wait begun at second 100 holds at 109 and is over at 110.
  return now < it->second ? hold::waiting : hold::over;
}

void clock_wait::forget(const connection_id& connection) {
  lattis::scoped_lock lock(m_lock);
  m_ends.erase(connection);
}

// The majority is strict. With 4 peers, 2 ahead and 1 fitting, 4 > 4 fails and a peer's clock is
// blamed; with 3 ahead, 6 > 4 blames this node's.
whose_clock judge_clocks(std::size_t ahead, std::size_t fitting, std::size_t peers) {
  if (ahead == 0) return whose_clock::nobodys_yet;
  // Peers that sent nothing yet count against the majority: one peer of
  // several cannot make this node doubt its own clock.
  if (2 * ahead > std::max(peers, ahead + fitting)) return whose_clock::this_nodes;
  return fitting > 0 ? whose_clock::a_peers : whose_clock::nobodys_yet;
}

std::optional<clock_news> peer_clocks::block_ahead(const connection_id& connection, const std::string& address,
                                                   std::uint64_t lead, std::size_t peers, time_point now) {
  lattis::scoped_lock lock(m_lock);
  m_peers[connection] = peer{true, address, lead};
  return news(judge(connection, peers), now);
}

std::optional<clock_news> peer_clocks::block_fits(const connection_id& connection, std::size_t peers,
                                                  time_point now) {
  lattis::scoped_lock lock(m_lock);
  m_peers[connection] = peer{};
  return news(judge(connection, peers), now);
}

bool peer_clocks::clock_looks_wrong(const connection_id& connection, std::size_t peers) const {
  lattis::scoped_lock lock(m_lock);
  const auto it = m_peers.find(connection);
  return it != m_peers.end() && it->second.ahead && judge(connection, peers).verdict == whose_clock::a_peers;
}

bool peer_clocks::any_ahead() const {
  lattis::scoped_lock lock(m_lock);
  return std::any_of(m_peers.begin(), m_peers.end(), [](const auto& p) { return p.second.ahead; });
}

void peer_clocks::forget(const connection_id& connection) {
  lattis::scoped_lock lock(m_lock);
  m_peers.erase(connection);
}

clock_news peer_clocks::judge(const connection_id& named, std::size_t peers) const {
  std::size_t ahead = 0;
  std::size_t fitting = 0;
  const peer* shown = nullptr;
  for (const auto& [id, p] : m_peers) {
    if (!p.ahead) {
      ++fitting;
      continue;
    }
    ++ahead;
    if (!shown || id == named) shown = &p;
  }
  clock_news verdict;
  verdict.verdict = judge_clocks(ahead, fitting, peers);
  if (verdict.verdict == whose_clock::nobodys_yet) return verdict;
  // `shown` is set here, since any verdict but `nobodys_yet` needs at least one peer ahead.
  verdict.lead = shown->lead;
  if (verdict.verdict == whose_clock::a_peers) verdict.peer = shown->address;
  return verdict;
}

std::optional<clock_news> peer_clocks::news(const clock_news& verdict, time_point now) {
  if (verdict.verdict == whose_clock::nobodys_yet) {
    // The trouble is over: when it comes back, it is news again.
    m_said.reset();
    return std::nullopt;
  }
  // The lead is not compared, so a changed lead alone is not news.
  if (m_said && m_said->verdict == verdict.verdict && m_said->peer == verdict.peer) return std::nullopt;
  // Returning before `m_said` is set lets a later report say the held-back verdict.
  if (m_said_at && now - *m_said_at < SAY_INTERVAL) return std::nullopt;
  m_said = verdict;
  m_said_at = now;
  return verdict;
}

}  // namespace nodara
