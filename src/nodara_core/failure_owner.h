// Whose fault a failure met while adding blocks is, decided in one place for
// every road a block takes (a peer's span, a relayed block, a found one):
// the node's own store charges nobody and refuses nothing as bad; only what
// the block itself is charged to whoever sent it.
#pragma once

#include <exception>
#include <string>

namespace nodara {

class BlockchainDB;
struct block_verification_context;

enum class failure_owner {
  block,   // the block: whoever sent it answers for it
  store,   // the node's store could not write: nobody is charged, a later try may succeed
  damage,  // the node's store is damaged: nobody is charged, and no later try can succeed
  node,    // the node's machine could not do the work otherwise (the memory a hash needs): nobody is charged
};

// Whose is the exception that left `store`'s user while it added a block.
// Damage found in the store is the store's; so is a write the machine
// refused, and whatever fails after one in the same write transaction (LMDB
// answers every later operation in it with MDB_BAD_TXN); a proof-of-work
// hash the machine could not compute is the node's; a duplicate, a missing
// record or a spent key image is the block's.
failure_owner owner_of_failure(const std::exception& e, const BlockchainDB& store);

// Inside a catch block: rethrows the exception being handled when it is the
// store's, so that no block is refused, or filed as invalid, for it.
void rethrow_store_failure(const BlockchainDB& store);

// What a block's context says of a failure that is `owner`'s.
blameless_reason blameless_reason_of(failure_owner owner);

// Leaves the context saying that a failure that is not the block's (`owner`
// is not failure_owner::block) kept the block off the chain, and whose it
// was. What the block's own checks said stays.
void note_not_the_blocks(block_verification_context& bvc, failure_owner owner);

// How a block's handling in an incoming batch ended, judged once: `thrown`
// is the exception that left the chain (null when none did). A failure that
// is the store's or the node's (a refusal after a failed write of the batch
// included) leaves the context saying that the store failed (and, for
// damage, that it is damaged), and nothing against the block; the damage's
// text goes to `damage` when given. Answers whose the failure is.
failure_owner class_block_failure(block_verification_context& bvc, const BlockchainDB& store,
                                  const std::exception* thrown, std::string* damage = nullptr);

}  // namespace nodara
