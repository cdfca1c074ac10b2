#include "blockchain_db/verified_block_ids.h"

namespace nodara {

verified_block_ids::verified_block_ids() : m_chunks(new std::atomic<chunk*>[MAX_CHUNKS]()) {}

verified_block_ids::~verified_block_ids() {
  for (std::uint64_t i = 0; i < MAX_CHUNKS; ++i) delete m_chunks[i].load(std::memory_order_relaxed);
}

void verified_block_ids::remember(std::uint64_t height, std::uint64_t key) {
  if (height >= MAX_HEIGHTS) return;
  std::atomic<chunk*>& slot = m_chunks[height / CHUNK_HEIGHTS];
  chunk* c = slot.load(std::memory_order_acquire);
  if (!c) {
    // Zeroed before it is published; of two readers that race to publish a
    // chunk, the one that loses takes the other's.
    std::unique_ptr<chunk> fresh(new chunk());
    if (slot.compare_exchange_strong(c, fresh.get(), std::memory_order_acq_rel, std::memory_order_acquire))
      c = fresh.release();
  }
  c->keys[height % CHUNK_HEIGHTS].store(key, std::memory_order_relaxed);
}

// Entries are cleared rather than their chunks freed, so that a reader that
// still holds a chunk never reads freed memory.
void verified_block_ids::forget_all() {
  for (std::uint64_t i = 0; i < MAX_CHUNKS; ++i)
    if (chunk* c = m_chunks[i].load(std::memory_order_acquire))
      for (std::atomic<std::uint64_t>& key : c->keys) key.store(0, std::memory_order_relaxed);
}

}  // namespace nodara
