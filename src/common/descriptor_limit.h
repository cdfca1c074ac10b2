// The process's limit of open files (RLIMIT_NOFILE) and the descriptors it
// holds: what the node reads at start to judge whether it can open what it
// needs, and raises, as servers commonly do, since the soft limit most
// shells and service managers give (1024) is far below the hard one.
#pragma once

#include <cstdint>

namespace tools {

struct descriptor_limit {
  std::uint64_t soft = 0;  // the limit in force: no descriptor numbered at or above it is given
  std::uint64_t hard = 0;  // how far the process may raise the soft one
};

// The limit; throws std::runtime_error when the system does not tell it.
descriptor_limit read_descriptor_limit();

// Raises the soft limit to the hard one, or to `ceiling` when the hard one
// is higher; never lowers it. Returns the limit in force afterwards: the one
// before when the system refuses the change.
descriptor_limit raise_descriptor_limit(std::uint64_t ceiling);

// How many descriptors the process holds with a number below `limit` (one
// above the limit, inherited from a parent that had more, takes no number
// the limit leaves to new ones).
std::uint64_t open_descriptors_below(std::uint64_t limit);

}  // namespace tools
