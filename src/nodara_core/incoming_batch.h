// One batch of blocks added to the chain, from a peer or from the miner: the
// one way blocks come in. Built in place by its user, it takes the core's
// incoming lock and the pool's lock and opens the store's batch (the chain's
// preparation), takes each block (add), and ends the store's batch once, on
// the thread that made it (end, or the destructor): a commit, or an abort
// when a block failed in it, then the sync the policy asks for, the caches
// dropped and the locks given back. What the commit says is what its user
// sees: a block the store did not keep is not on the chain, whatever the
// block's own handling said.
//
// Two forms: a peer's span of entries, whose blocks' proof-of-work hashes
// and ring members are prepared in bulk (a found block comes this way too),
// and a single block, which prepares nothing (a relayed block). A chain run
// without a core (its own tests, benchmarks and fuzz targets) is batched the
// same way, without the core's incoming lock.
//
// It cannot be moved: the lock analysis follows a scoped lock only where it
// is built.
#pragma once

#include <cstdint>
#include <thread>
#include <vector>

#include "nodara_basic/failure_kind.h"
#include "nodara_core/core.h"

namespace nodara {

class LATTIS_SCOPED_CAPABILITY incoming_batch {
 public:
  // A batch of one block of this many bytes: its blob and its transactions'.
  struct one_block {
    std::uint64_t bytes = 0;
  };

  // `force_sync`: the end syncs the store whatever the policy (the miner's
  // blocks); the destructor's end never does.
  incoming_batch(core& node, const std::vector<block_complete_entry>& entries, bool force_sync = false)
      LATTIS_ACQUIRE(node.m_incoming_lock, node.m_blockchain.m_pool);
  incoming_batch(core& node, one_block size, bool force_sync = false)
      LATTIS_ACQUIRE(node.m_incoming_lock, node.m_blockchain.m_pool);
  incoming_batch(Blockchain& chain, const std::vector<block_complete_entry>& entries, bool force_sync = false)
      LATTIS_ACQUIRE(chain.m_pool);
  incoming_batch(Blockchain& chain, one_block size, bool force_sync = false) LATTIS_ACQUIRE(chain.m_pool);
  ~incoming_batch() LATTIS_RELEASE();
  incoming_batch(const incoming_batch&) = delete;
  incoming_batch& operator=(const incoming_batch&) = delete;
  incoming_batch(incoming_batch&&) = delete;
  incoming_batch& operator=(incoming_batch&&) = delete;

  // Whether the preparation went through. A batch that is not prepared is
  // over already: nothing is added to it, and its end says why (the
  // sender's failure when the chain refused the blocks).
  bool prepared() const { return m_prepared; }
  // The entries' blocks as the preparation parsed them: none (each blob is
  // parsed as it is added) or one per entry.
  const std::vector<block>& parsed_blocks() const { return m_parsed; }

  // A block of the batch as it arrived from a peer (the core's form only):
  // its blob's size checked, the blob parsed unless `parsed` is given, then
  // added. False when it was refused before the chain or an exception left
  // the chain (logged); the context says how the block fared.
  bool add(const blobdata& blob, const block* parsed, block_verification_context& bvc, pool_supplement& extra);
  // A block of the batch as it is: the chain's own add, whose exceptions
  // leave it for the caller to class.
  bool add(const block& b, block_verification_context& bvc, pool_supplement& extra);
  bool add(const block& b, block_verification_context& bvc);

  // Ends the batch. Answers what kept its blocks out of the store: none when
  // the store holds every block it added (a block refused for its own
  // checks leaves those before it stored); the store's failure when it
  // could not keep the batch; the failure of the block that aborted it
  // otherwise. A batch not prepared answers why its preparation failed.
  failure_kind end() LATTIS_RELEASE();
  // Ends the batch, and leaves `bvc`, the context of its last block, saying
  // what the store made of the block: one whose batch the store did not keep
  // is not on the chain and, unless its own checks failed, the store is why;
  // a batch not prepared says only why its preparation failed. Answers
  // whose failure kept the block off, as the context now says it
  // (failure_of). Every road a block takes (and the tests' own feeding of
  // the chain) reads the end through this.
  failure_kind end(block_verification_context& bvc) LATTIS_RELEASE();

 private:
  incoming_batch(core* node, Blockchain& chain, bool force_sync);
  void prepare(const std::vector<block_complete_entry>& entries);
  void prepare(one_block size);
  // A preparation that failed for the store's (or the node's) sake says so.
  void note_store_failure(const std::exception& e, failure_kind kind);
  // A batch of a core whose store was found damaged is refused unprepared.
  bool refused_for_damage();
  // Ends a batch whose preparation failed, at once.
  void close_unprepared();
  failure_kind close(bool force_sync);
  // Stops the process unless the calling thread made the batch: the store's
  // batch belongs to that thread.
  void require_own_thread() const;

  core* const m_core;  // null for a chain without a core
  Blockchain& m_chain;
  const bool m_force_sync;
  const std::thread::id m_thread = std::this_thread::get_id();
  bool m_prepared = false;
  std::vector<block> m_parsed;
  failure_kind m_preparation_failure = failure_kind::sender;  // why a preparation failed
  bool m_ended = false;
  failure_kind m_ending = failure_kind::store_failed;  // set by the end
};

}  // namespace nodara
