/*
 * Damage reports pass through one map from a place to the time it was last logged, and a line is
 * written only when the place is absent or its entry has aged out. The decision is made under the
 * lock and the line written after it is released, so no thread waits for the map while another
 * logs.
 */
#include "blockchain_db/store_damage.h"

#include "blockchain_db/db_exceptions.h"
#include "clock_seam.h"
#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "blockchain.db"

namespace nodara {

bool store_damage_log::due(const std::string& place, time_point now) const {
  const auto said = m_said.find(place);
  // A suppressed report leaves the old time in place, so steady requests cannot put off the
  // reminder: reports at minutes 0, 30 and 61 are logged at 0 and 61.
  if (said != m_said.end() && now - said->second < REPEAT_AFTER) return false;
  if (said == m_said.end() && m_said.size() >= MAX_PLACES) {
    // Of a store damaged in this many places, the places said longest ago.
    for (auto it = m_said.begin(); it != m_said.end();)
      it = now - it->second >= REPEAT_AFTER ? m_said.erase(it) : std::next(it);
    // When no entry is old enough to drop, emptying the map is what keeps it within MAX_PLACES.
    if (m_said.size() >= MAX_PLACES) m_said.clear();
  }
  m_said[place] = now;
  return true;
}

void store_damage_log::say(const std::string& place, const std::string& text) const {
  bool log = false;
  {
    lattis::scoped_lock lock(m_lock);
    log = due(place, lattis::steady_now());
  }
  if (log) MERROR(text);
}

void store_damage_log::refuse(const std::string& place, const std::string& text) const {
  say(place, text);
  throw DB_DAMAGED(text);
}

void store_damage_log::forget_all() {
  lattis::scoped_lock lock(m_lock);
  m_said.clear();
}

}  // namespace nodara
