// Whether a client keeps taking an answer while one of its requests waits
// for room in the connection's send queue.
//
// Such a connection reads nothing more until the queue drains, and ends
// when the client stops taking what is written: the queue wait runs from
// the last sign that the client took bytes. A completed write is one sign.
// It is not enough alone: the kernel completes a write only once a good
// part of its send buffer (tuned up to megabytes) is free again, which a
// slow but steady reader may take longer than the wait to bring about. So
// the connection also reads, a few times per wait, the system's mark of
// what the peer has taken (peer_progress_mark): a mark that moved since the
// last reading is progress, the peer acknowledged bytes (or, where the mark
// counts the bytes not yet acknowledged, the kernel took more of the write
// under way, which it finds room for only once the peer has taken some). A
// peer that takes nothing leaves the mark where it is. Where the system
// cannot tell, completed writes alone count, and the wait is looked at only
// once it has passed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace lattis {
namespace net_utils {

class queue_wait_watch {
 public:
  using clock = std::chrono::steady_clock;

  enum class verdict {
    progressed,  // the mark moved since the last reading: the wait runs again from now
    waiting,     // nothing taken yet, and the wait has not passed: look again at next_check()
    ended,       // nothing taken for the whole wait
  };

  // Readings per wait: a client that stops taking bytes is ended within a
  // wait and a quarter from the last bytes it took.
  static constexpr int CHECKS_PER_WAIT = 4;

  // A wait of `wait` from `now`: a request began to wait, or a write
  // completed. `mark` is the reading after it.
  void restart(clock::time_point now, clock::duration wait, std::optional<std::uint64_t> mark);

  // Judges the reading `mark` taken at `now` (at or after next_check());
  // on progress the wait restarts with `wait`.
  verdict check(clock::time_point now, clock::duration wait, std::optional<std::uint64_t> mark);

  // When to read and judge again: a step of the wait from the last reading
  // when there are readings, else the end of the wait.
  clock::time_point next_check() const { return m_next_check; }

 private:
  void plan_next_check(clock::time_point now);

  clock::time_point m_deadline{};    // the end of the wait, set by restart
  clock::duration m_step{};          // between readings, set by restart
  clock::time_point m_next_check{};  // set by restart and check
  std::optional<std::uint64_t> m_last_reading;  // the latest reading, none when the system gave none
};

}  // namespace net_utils
}  // namespace lattis
