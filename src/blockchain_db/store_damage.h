// Damage of the store said where a read finds it, once per place: a peer or
// a client that asks again and again for a damaged block gets its refusal
// every time, while the log says the damage once an hour, not once a request.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

#include "checked_mutex.h"
#include "thread_safety.h"

namespace nodara {

class store_damage_log {
 public:
  // An hour between two lines about one place: the operator is reminded,
  // and no request rate fills the log.
  static constexpr std::chrono::hours REPEAT_AFTER{1};
  // Places remembered at most; past them the oldest are forgotten.
  static constexpr std::size_t MAX_PLACES = 1024;

  // Logs `text` (the damage, in words), unless the damage at `place` (what
  // names it: a table and key, a height and the ids) was logged less than
  // REPEAT_AFTER ago by the clock seam's steady clock.
  void say(const std::string& place, const std::string& text) const;
  // The same, then throws DB_DAMAGED with `text`.
  [[noreturn]] void refuse(const std::string& place, const std::string& text) const;

  // Forgets what was said: a store opened afresh says its damage again.
  void forget_all();

 private:
  using time_point = std::chrono::steady_clock::time_point;
  // Whether `place` is due a line now; notes it when it is.
  bool due(const std::string& place, time_point now) const LATTIS_REQUIRES(m_lock);

  mutable lattis::checked_mutex m_lock;  // guards m_said; taken by readers inside a snapshot, waits for nothing
  mutable std::unordered_map<std::string, time_point> m_said LATTIS_GUARDED_BY(m_lock);
};

}  // namespace nodara
