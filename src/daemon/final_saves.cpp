#include "daemon/final_saves.h"

namespace daemonize {

void final_saves::not_kept(const std::string& state, const std::string& path) {
  m_not_kept.push_back(state + " (" + path + ")");
}

void final_saves::store_not_kept(const std::string& path) { m_store_not_kept = path; }

std::string final_saves::closing_line() const {
  std::string line = files_not_kept();
  if (m_store_not_kept.empty()) return line;
  if (!line.empty()) line += " ";
  // The store is written in place, not replaced: what did not reach the disk
  // is missing from it.
  return line + "The node stopped without keeping the chain store (" + m_store_not_kept +
         "): it did not close in order (the errors above say why), and what it stored last may not be on the "
         "disk. See to the disk and to the store's folder before the next start.";
}

std::string final_saves::files_not_kept() const {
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
