// Whose fault a failure met while adding blocks is, decided in one place for
// every road a block takes (a peer's span, a relayed block, a found one):
// the node's own store charges nobody and refuses nothing as bad; only what
// the block itself is charged to whoever sent it.
#pragma once

#include <exception>

namespace nodara {

enum class failure_owner {
  block,  // the block: whoever sent it answers for it
  store,  // the node's store could not write: nobody is charged, a later try may succeed
};

// Whose is the exception that left the chain while it added a block.
failure_owner owner_of_failure(const std::exception& e);

}  // namespace nodara
