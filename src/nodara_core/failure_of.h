// Whose fault a failure met while adding blocks is, decided in one place for
// every road a block takes (a peer's span, a relayed block, a found one):
// the node's own store charges nobody and refuses nothing as bad; only what
// the block itself is charged to whoever sent it.
#pragma once

#include <exception>

#include "nodara_basic/failure_kind.h"

namespace nodara {

class BlockchainDB;
struct block_verification_context;

// Whose is the exception that left `store`'s user while it added a block:
// the store's when it says so of itself (damage found, a write the machine
// refused), and whatever fails after a refused write in the same write
// transaction (LMDB answers every later operation in it with MDB_BAD_TXN);
// this machine's when it could not compute a proof-of-work hash; otherwise
// the sender's (a duplicate, a missing record, a spent key image). Never
// none.
failure_kind failure_of(const std::exception& e, const BlockchainDB& store);

// Inside a catch block: whose is the exception being handled (the sender's
// for one that is no std::exception).
failure_kind failure_of_handled_exception(const BlockchainDB& store);

// Inside a catch block: rethrows the exception being handled when it is the
// store's, so that no block is refused, or filed as invalid, for it.
void rethrow_store_failure(const BlockchainDB& store);

// How a block's handling in an incoming batch ended, judged once: `thrown`
// is the exception that left the chain (null when none did). A failure that
// is the store's or the node's (a refusal after a failed write of the batch
// included) leaves the context saying so, and nothing against the block.
// Answers whose the failure is: the exception's, or what the context says
// when none was thrown.
failure_kind class_block_failure(block_verification_context& bvc, const BlockchainDB& store,
                                 const std::exception* thrown);

}  // namespace nodara
