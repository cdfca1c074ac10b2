// Chain constants that are this chain's own choice (the rest of the format's
// numbers are fixed by the format itself and stand beside the code using them).
#pragma once

#include <cstdint>

namespace nodara {
namespace chain_constants {

// The main network's block at height 202612 is known under a block id that its
// hashing blob does not give. A block whose full blob hashes to the first value
// gets the second as its id; any other block claiming that id is refused.
// Both as 64 lowercase hexadecimal characters.
constexpr std::uint64_t HISTORIC_BLOCK_HEIGHT = 202612;
constexpr const char HISTORIC_BLOCK_BLOB_HASH[] = "30116de1f57c18f8af9bb17bc47246363c1e98929d333d41e30fa9fc129b24a9";
constexpr const char HISTORIC_BLOCK_ID[] = "3c6796b1293846d5fa96df245ab1559735aba842f1a66323cdf8a046a7b8d66e";

}  // namespace chain_constants
}  // namespace nodara
