/*
 * Keeps two bounded lists under one mutex: notes of refused connections, matched by both addresses
 * and removed when taken, and addresses already reported. A note must be made before the other end
 * asks for it.
 */
#include "p2p/self_connections.h"

#include <algorithm>

namespace nodetool {

using lattis::net_utils::network_address;

namespace {

bool named(const self_connections::ends& connection) { return !connection.from.empty() && !connection.to.empty(); }

}  // namespace

void self_connections::note_refused(const ends& connection) {
  if (!named(connection)) return;
  lattis::scoped_lock lock(m_lock);
  if (m_notes.size() == MAX_NOTES) m_notes.pop_front();
  m_notes.push_back(connection);
}

bool self_connections::take_refused(const ends& connection) {
  if (!named(connection)) return false;
  lattis::scoped_lock lock(m_lock);
  const auto found = std::find(m_notes.begin(), m_notes.end(), connection);
  if (found == m_notes.end()) return false;
  // Erases one note only, so two equal refusals can be taken twice.
  m_notes.erase(found);
  return true;
}

bool self_connections::first_report(const network_address& dialled) {
  lattis::scoped_lock lock(m_lock);
  if (std::find(m_said.begin(), m_said.end(), dialled) != m_said.end()) return false;
  // An address that cannot be recorded would otherwise count as new each time.
  if (m_said.size() == MAX_SAID) return false;
  m_said.push_back(dialled);
  return true;
}

}  // namespace nodetool
