#include "daemon/final_saves.h"

namespace daemonize {

void final_saves::not_kept(const std::string& state, const std::string& path) {
  m_not_kept.push_back(state + " (" + path + ")");
}

std::string final_saves::closing_line() const {
  if (m_not_kept.empty()) return {};
  std::string states = m_not_kept.front();
  for (std::size_t i = 1; i < m_not_kept.size(); ++i)
    states += (i + 1 == m_not_kept.size() ? " and " : ", ") + m_not_kept[i];
  // A failed save replaces no file: the one it was to replace stays.
  return "The node stopped without keeping " + states +
         ": what changed since the last save is lost, and the next start reads the copy saved before, if any. "
         "Make room on the disk or make the file writable (the errors above say why) before the next start.";
}

}  // namespace daemonize
