// A fault of the disk under a store's map, said in words before the node ends.
//
// LMDB reads the store through a map of data.mdb (and, in the fastest sync
// mode, writes through it too). A page the disk cannot give (an I/O error)
// or, mapped writable, a page the file system has no block for (a full disk)
// is a SIGBUS at the instruction that touched it: the process cannot go on,
// and by default it dies without a word. A store's guard names its map to
// the process's SIGBUS handler, which for a fault inside a guarded map only
// writes a line prepared beforehand (the file, and why it may be) to the
// standard error and the log file, and ends the process with status 1. What
// the store committed stays as it was. Any other SIGBUS keeps the action it
// had before the first guard was placed.
#pragma once

#include <cstdint>
#include <string>

namespace nodara {
namespace lmdb_map_fault {

class guard {
 public:
  guard() = default;
  ~guard() { clear(); }
  guard(const guard&) = delete;
  guard& operator=(const guard&) = delete;

  // The map of `file` lies at [begin, begin + size); `writable`: it is
  // written through (the fastest sync mode). Replaces what was placed before.
  void place(std::uintptr_t begin, std::uint64_t size, const std::string& file, bool writable);
  // The map is gone (or about to go): a fault there is no longer the store's.
  void clear();

 private:
  int m_slot = -1;  // the handler's slot this guard holds, or -1
};

// The words of the line a fault in the map of `file` writes.
std::string fault_words(const std::string& file, bool writable);

}  // namespace lmdb_map_fault
}  // namespace nodara
