// The "db-sync-mode" option: how the chain database is opened and how often
// the chain syncs it, written [safe|fast|fastest]:[sync|async]:[<n>[blocks|bytes]].
#pragma once

#include <cstdint>
#include <string>

namespace nodara {

struct db_sync_settings {
  int db_flags;                   // DBF_SAFE, DBF_FAST or DBF_FASTEST
  std::uint32_t sync_mode;        // a db_sync_mode value: 0 default, 1 sync, 2 async, 3 left to the database
  std::uint64_t sync_threshold;   // blocks or bytes between syncs
  bool sync_on_blocks;            // whether the threshold counts blocks
};

// Reads the option's text (fields split at blanks and colons); `given` is
// false when the option kept its default, which leaves the sync mode at 0
// (the chain then picks its own and remembers that the user did not choose).
// False, with the offending field in `error`, for a first word that is none
// of the three, a second that is neither sync nor async, a third that is not
// a number of 64 bits (no sign) followed by nothing, "blocks" or "bytes", or
// a fourth field: a mistyped mode is refused, never read as another.
bool parse_db_sync_mode(const std::string& option, bool given, db_sync_settings& out, std::string& error);

}  // namespace nodara
