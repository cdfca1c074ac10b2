// Peers whose blocks lie further ahead of this node's clock than a block may.
//
// Such a block is refused, as every node must refuse it, but its sender did
// nothing a wait cannot mend: either its clock or this node's is wrong, and
// the block may be taken once this node's clock comes near it. So its chain
// waits for the clock, and holds back nothing else: the connection that
// brought it downloads nothing more for RETRY_INTERVAL and then asks for its
// chain again, while other connections' spans and every relayed block are
// tried as ever. The wait is a connection's, not the adding's: a wait that
// stopped all adding would let one peer with a wrong clock hold the node back
// from all its honest peers.
//
// Whose clock looks wrong is judged from what the peers sent: this node's
// when most of its peers' blocks lie ahead of it, a peer's when other peers'
// blocks fit this node's clock; until then nobody's. The verdict is said
// when it changes, at most once a minute.
//
// Both are read and written from any network thread.
#pragma once

#include <boost/uuid/uuid.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "checked_mutex.h"

namespace nodara {

// Which connections' chains wait for this node's clock, and until when.
class clock_wait {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using connection_id = boost::uuids::uuid;
  // A clock that is wrong stays wrong for a while, and every try hashes the
  // blocks again: one try every 10 s is soon enough for an operator who sets
  // the clock right.
  static constexpr std::chrono::seconds RETRY_INTERVAL{10};

  enum class hold { none, waiting, over };

  // A block of the chain `connection` delivered lies ahead of the clock, as
  // found at `now`: the chain waits from now on.
  void wait_from(const connection_id& connection, time_point now);
  // Whether the connection's chain waits for the clock at `now`: `over`
  // once its wait ended, until the wait is forgotten.
  hold hold_of(const connection_id& connection, time_point now) const;
  // The connection asked for its chain again, or closed.
  void forget(const connection_id& connection);

 private:
  mutable lattis::checked_mutex m_lock;
  std::map<connection_id, time_point> m_ends LATTIS_GUARDED_BY(m_lock);  // when each connection's wait ends
};

// Whose clock looks wrong, from what the peers sent.
enum class whose_clock {
  nobodys_yet,  // no peer's block lies ahead, or too few to judge
  this_nodes,   // most peers' blocks lie ahead of this node's clock
  a_peers,      // a peer's blocks lie ahead while other peers' blocks fit this node's clock
};

// The verdict when `ahead` of the `peers` connected peers last sent blocks
// that lie ahead of this node's clock, and `fitting` sent blocks that fit it.
whose_clock judge_clocks(std::size_t ahead, std::size_t fitting, std::size_t peers);

// What to tell the operator of the clocks: the verdict, and (for a peer's
// clock) the peer's address; with the lead of the peer's block, in seconds.
struct clock_news {
  whose_clock verdict = whose_clock::nobodys_yet;
  std::string peer;
  std::uint64_t lead = 0;
};

// The last blocks each peer sent, as they fit this node's clock or not, and
// the verdict said last.
class peer_clocks {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using connection_id = boost::uuids::uuid;
  // A verdict is said again, or another said, at most this often.
  static constexpr std::chrono::seconds SAY_INTERVAL{60};

  // A block from `connection` (at `address`) lies `lead` s ahead of this
  // node's clock, with `peers` connected, at `now`. What to say now, if
  // anything.
  std::optional<clock_news> block_ahead(const connection_id& connection, const std::string& address,
                                        std::uint64_t lead, std::size_t peers, time_point now);
  // A block from `connection` fit this node's clock.
  std::optional<clock_news> block_fits(const connection_id& connection, std::size_t peers, time_point now);
  // Whether any peer's last block lay ahead: only then can a fitting block
  // change the verdict.
  bool any_ahead() const;
  // Whether `connection`'s last block lay ahead while the verdict, with
  // `peers` connected, is that a peer's clock is wrong: its clock, then.
  bool clock_looks_wrong(const connection_id& connection, std::size_t peers) const;
  void forget(const connection_id& connection);

 private:
  struct peer {
    bool ahead = false;
    std::string address;    // when ahead
    std::uint64_t lead = 0;  // when ahead
  };
  // The verdict now, naming `named` when it is a peer's and that peer's
  // last block lay ahead; otherwise the first peer whose did.
  clock_news judge(const connection_id& named, std::size_t peers) const LATTIS_REQUIRES(m_lock);
  std::optional<clock_news> news(const clock_news& verdict, time_point now) LATTIS_REQUIRES(m_lock);

  mutable lattis::checked_mutex m_lock;
  std::map<connection_id, peer> m_peers LATTIS_GUARDED_BY(m_lock);
  std::optional<clock_news> m_said LATTIS_GUARDED_BY(m_lock);  // the verdict said last, while it holds
  std::optional<time_point> m_said_at LATTIS_GUARDED_BY(m_lock);  // when anything was said last
};

}  // namespace nodara
