#include "nodara_core/incoming_batch.h"

#include "log/misc_log_ex.h"
#include "nodara_core/failure_of.h"
#include "nodara_core/refusal.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "nd"

namespace nodara {

// The incoming lock first, then the pool's: the order every writer of the
// chain and the pool keeps.
incoming_batch::incoming_batch(core* node, Blockchain& chain, bool force_sync)
    : m_core(node), m_chain(chain), m_force_sync(force_sync) {
  if (m_core) m_core->m_incoming_lock.lock();
  try {
    m_chain.m_pool.lock();
  } catch (...) {
    if (m_core) m_core->m_incoming_lock.unlock();
    throw;
  }
}

incoming_batch::incoming_batch(core& node, const std::vector<block_complete_entry>& entries, bool force_sync)
    : incoming_batch(&node, node.m_blockchain, force_sync) {
  prepare(entries);
}

incoming_batch::incoming_batch(core& node, one_block size, bool force_sync)
    : incoming_batch(&node, node.m_blockchain, force_sync) {
  prepare(size);
}

incoming_batch::incoming_batch(Blockchain& chain, const std::vector<block_complete_entry>& entries, bool force_sync)
    : incoming_batch(nullptr, chain, force_sync) {
  prepare(entries);
}

incoming_batch::incoming_batch(Blockchain& chain, one_block size, bool force_sync)
    : incoming_batch(nullptr, chain, force_sync) {
  prepare(size);
}

incoming_batch::~incoming_batch() {
  if (m_ended) return;
  require_own_thread();
  m_ended = true;
  m_ending = close(/*force_sync=*/false);
}

// The steps below run with the locks the constructor took: the analysis
// follows a scoped lock only in its user's scope, so they say so.
void incoming_batch::prepare(const std::vector<block_complete_entry>& entries) {
  m_chain.m_pool.assert_held();
  if (refused_for_damage()) return;
  try {
    if (m_chain.prepare_handle_incoming_blocks(entries, m_parsed)) {
      m_prepared = true;
      return;
    }
  } catch (const std::exception& e) {
    MERROR("Failed prepare handle incoming blocks: " << e.what());
    note_store_failure(e, failure_of(e, m_chain.get_db()));
  } catch (...) {
    MERROR("Failed prepare handling incoming blocks");
  }
  close_unprepared();
}

void incoming_batch::note_store_failure(const std::exception& e, failure_kind kind) {
  if (!is_own_failure(kind)) return;
  m_preparation_failure = kind;
  if (kind == failure_kind::store_damaged && m_core) m_core->stop_adding_for_damage(e.what());
}

bool incoming_batch::refused_for_damage() {
  if (!m_core || !m_core->store_damaged()) return false;
  m_preparation_failure = failure_kind::store_damaged;
  close_unprepared();
  return true;
}

void incoming_batch::prepare(one_block size) {
  m_chain.m_pool.assert_held();
  if (refused_for_damage()) return;
  try {
    m_chain.prepare_single_incoming_block(size.bytes);
    m_prepared = true;
    return;
  } catch (const std::exception& e) {
    // The preparation of one block does not look at it: its failure is the store's.
    MERROR("Failed prepare handle incoming blocks: " << e.what());
    const failure_kind kind = failure_of(e, m_chain.get_db());
    note_store_failure(e, kind == failure_kind::sender ? failure_kind::store_failed : kind);
  } catch (...) {
    MERROR("Failed prepare handling incoming blocks");
    m_preparation_failure = failure_kind::store_failed;
  }
  close_unprepared();
}

void incoming_batch::close_unprepared() {
  m_ended = true;
  close(/*force_sync=*/false);
  m_ending = m_preparation_failure;
}

failure_kind incoming_batch::close(bool force_sync) {
  m_chain.m_pool.assert_held();
  failure_kind ended = failure_kind::store_failed;
  try {
    ended = m_chain.cleanup_handle_incoming_blocks(force_sync);
  } catch (...) {
    // The batch is over either way; the store's failure was logged.
  }
  m_chain.m_pool.unlock();
  if (m_core) {
    m_core->m_incoming_lock.assert_held();
    m_core->m_incoming_lock.unlock();
  }
  return ended;
}

void incoming_batch::require_own_thread() const {
  if (std::this_thread::get_id() != m_thread) lattis::lock_not_held();
}

bool incoming_batch::add(const blobdata& blob, const block* parsed, block_verification_context& bvc,
                         pool_supplement& extra) {
  require_own_thread();
  if (!m_core || !prepared() || m_ended) lattis::lock_not_held();
  m_core->m_incoming_lock.assert_held();
  return m_core->handle_incoming_block(blob, parsed, bvc, extra);
}

bool incoming_batch::add(const block& b, block_verification_context& bvc, pool_supplement& extra) {
  require_own_thread();
  if (!prepared() || m_ended) lattis::lock_not_held();
  return m_chain.add_new_block(b, bvc, extra);
}

bool incoming_batch::add(const block& b, block_verification_context& bvc) {
  pool_supplement extra;
  return add(b, bvc, extra);
}

failure_kind incoming_batch::end() {
  if (m_ended) return m_ending;
  require_own_thread();
  m_ended = true;
  m_ending = close(m_force_sync);
  return m_ending;
}

failure_kind incoming_batch::end(block_verification_context& bvc) {
  const bool was_prepared = prepared();
  const failure_kind ended = end();
  if (!was_prepared) {
    bvc = block_verification_context{};
    if (ended == failure_kind::sender)
      refused(bvc);
    else
      bvc.m_failure = ended;
  } else if (is_own_failure(ended)) {
    bvc.m_added_to_main_chain = false;
    if (failure_of(bvc) == failure_kind::none) bvc.m_failure = ended;
  }
  return failure_of(bvc);
}

}  // namespace nodara
