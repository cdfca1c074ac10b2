// What the system can tell of the bytes a TCP socket's peer has taken: the
// one place that asks it, whichever call it offers.
#pragma once

#include <cstdint>
#include <optional>

namespace lattis {
namespace net_utils {

// A mark of a connected TCP socket's traffic that moves whenever the peer
// acknowledges bytes we wrote, and stays where it is while the peer takes
// nothing and we give the kernel nothing more (where the system counts the
// bytes not yet acknowledged, our own writes move it too). Only a change
// means something: the value itself is the system's. Nothing when the
// system cannot tell (no such call here, or `socket` is no TCP socket).
std::optional<std::uint64_t> peer_progress_mark(int socket);

}  // namespace net_utils
}  // namespace lattis
