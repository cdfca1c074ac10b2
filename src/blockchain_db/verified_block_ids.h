// The id each main-chain block was last found to hash to, height by height,
// kept in memory for the life of a store object: a reader that copies stored
// blobs without parsing them (the served-blocks walk) hashes each block once
// per run of the node instead of at every request.
//
// Why it is sound. An entry says: in some snapshot of the store, block_info
// recorded this id for this height and the blob stored there hashed to it. A
// reader whose own snapshot records the same id for the height reads a blob
// the store wrote for the block of that id at that height; an id covers its
// block's header and transactions, so it is the block already checked, with
// the same bytes. Pops and reorganisations need nothing forgotten: a block
// that takes another's height has another id, which the entry does not
// match, so it is checked again (and then remembered in its place). Readers
// racing on one height each write an id that held in their own snapshot, so
// whichever write stays is true of its id.
//
// What it lets through: bytes that change on the disk after their block was
// checked, under an unchanged id (also a block popped and stored again: the
// same block, the same bytes written anew). A byte damaged before the block's
// first check since the store opened (the node's start) is caught there;
// damage that arises later on a running node is caught at its next start,
// when nothing is remembered, and by every reader that parses the block.
//
// An entry is the first 8 bytes of the id (a block that replaces another
// shares them only once in 2^64), 0 for none: an id that begins with 8 zero
// bytes is never remembered, and checked every time. Entries live in chunks
// of CHUNK_HEIGHTS heights, each allocated at the first block remembered in
// it, so memory follows the heights served: 8 bytes a height, up to
// MAX_HEIGHTS (past it, blocks are checked every time). Readers take no lock:
// entries are loaded and stored atomically and a chunk is published once by
// a compare-and-swap. The walk runs inside a read snapshot, and a thread
// inside one must take no lock a writer may hold while it waits for the
// store's readers.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

#include "crypto/hash.h"

namespace nodara {

class verified_block_ids {
 public:
  verified_block_ids();
  ~verified_block_ids();
  verified_block_ids(const verified_block_ids&) = delete;
  verified_block_ids& operator=(const verified_block_ids&) = delete;

  // Runs `check` for the block at `height`, recorded as `id`, unless that
  // block was found to hash to `id` before, and remembers it when `check`
  // returns (it throws for a block that does not hash to `id`).
  template <typename Check>
  void check_once(std::uint64_t height, const crypto::hash& id, Check&& check) {
    const std::uint64_t key = key_of(id);
    if (key != 0 && remembered(height) == key) return;
    m_checks.fetch_add(1, std::memory_order_relaxed);
    check();
    if (key != 0) remember(height, key);
  }

  // The checks check_once made (those it did not skip) since construction.
  std::uint64_t checks() const { return m_checks.load(std::memory_order_relaxed); }

  // Forgets every id: a store opened afresh may find its file changed.
  void forget_all();

  static constexpr std::uint64_t CHUNK_HEIGHTS = std::uint64_t(1) << 16;  // 512 KiB of entries
  static constexpr std::uint64_t MAX_CHUNKS = std::uint64_t(1) << 16;     // a directory of 512 KiB
  // 2^32 heights: thousands of years of blocks.
  static constexpr std::uint64_t MAX_HEIGHTS = CHUNK_HEIGHTS * MAX_CHUNKS;

 private:
  struct chunk {
    std::atomic<std::uint64_t> keys[CHUNK_HEIGHTS];
  };
  static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "readers take no lock");
  static_assert(std::atomic<chunk*>::is_always_lock_free, "readers take no lock");

  static std::uint64_t key_of(const crypto::hash& id) {
    std::uint64_t key;
    std::memcpy(&key, id.data, sizeof(key));
    return key;
  }

  // The entry of `height`; 0 when none.
  std::uint64_t remembered(std::uint64_t height) const {
    if (height >= MAX_HEIGHTS) return 0;
    const chunk* c = m_chunks[height / CHUNK_HEIGHTS].load(std::memory_order_acquire);
    return c ? c->keys[height % CHUNK_HEIGHTS].load(std::memory_order_relaxed) : 0;
  }

  void remember(std::uint64_t height, std::uint64_t key);

  std::unique_ptr<std::atomic<chunk*>[]> m_chunks;  // MAX_CHUNKS, each null until its first entry
  std::atomic<std::uint64_t> m_checks{0};
};

}  // namespace nodara
