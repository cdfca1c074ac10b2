// What the node could not keep of its state when its parts were taken down
// at the stop. The peer list and the RPC payment state are saved as their
// parts are destroyed, and the chain store is synced and closed with the
// core; each part writes down here the state its final save failed to keep.
// Once every part is gone the daemon reads it: a stop that lost state is no
// clean stop, and the operator is told which files to see to before the next
// start.
#pragma once

#include <string>
#include <vector>

namespace daemonize {

class final_saves final {
 public:
  // `state` names the state as an operator knows it ("the peer list"),
  // `path` the file it was to be saved to.
  void not_kept(const std::string& state, const std::string& path);
  // The chain store in `path` did not close in order: what it stored last
  // may not be on the disk.
  void store_not_kept(const std::string& path);
  bool all_kept() const { return m_not_kept.empty() && m_store_not_kept.empty(); }
  // The closing line, naming each state not kept; empty when all were.
  std::string closing_line() const;

 private:
  std::string files_not_kept() const;

  std::vector<std::string> m_not_kept;  // "<state> (<path>)", in the order of the teardown
  std::string m_store_not_kept;         // the store's path, when it did not close in order
};

}  // namespace daemonize
