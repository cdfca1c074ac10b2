#include "nodara_core/incoming_batch.h"

#include "log/misc_log_ex.h"
#include "nodara_core/failure_owner.h"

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
      m_preparation = batch_preparation::prepared;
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
  if (kind == failure_kind::sender) return;
  m_preparation_outcome = kind;
  if (kind == failure_kind::store_damaged) m_damage = e.what();
}

bool incoming_batch::refused_for_damage() {
  if (!m_core || !m_core->store_damaged()) return false;
  m_preparation_outcome = failure_kind::store_damaged;
  close_unprepared();
  return true;
}

void incoming_batch::prepare(one_block size) {
  m_chain.m_pool.assert_held();
  if (refused_for_damage()) return;
  try {
    m_chain.prepare_single_incoming_block(size.bytes);
    m_preparation = batch_preparation::prepared;
    return;
  } catch (const std::exception& e) {
    // The preparation of one block does not look at it: its failure is the store's.
    MERROR("Failed prepare handle incoming blocks: " << e.what());
    const failure_kind kind = failure_of(e, m_chain.get_db());
    note_store_failure(e, kind == failure_kind::sender ? failure_kind::store_failed : kind);
  } catch (...) {
    MERROR("Failed prepare handling incoming blocks");
    m_preparation_outcome = failure_kind::store_failed;
  }
  close_unprepared();
}

void incoming_batch::close_unprepared() {
  m_ended = true;
  close(/*force_sync=*/false);
  m_ending = m_preparation_outcome == failure_kind::none ? ending::block_refused : ending::store_failed;
}

incoming_batch::ending incoming_batch::close(bool force_sync) {
  m_chain.m_pool.assert_held();
  Blockchain::incoming_batch_end ended = Blockchain::incoming_batch_end::failed;
  try {
    ended = m_chain.cleanup_handle_incoming_blocks(force_sync);
  } catch (...) {
    // The batch is over either way; the store's failure was logged.
  }
  m_chain.m_pool.unlock();
  if (m_core) {
    m_core->m_incoming_lock.assert_held();
    m_core->m_incoming_lock.unlock();
    if (!m_damage.empty()) m_core->stop_adding_for_damage(m_damage);
  }
  switch (ended) {
    case Blockchain::incoming_batch_end::committed:
      return ending::committed;
    case Blockchain::incoming_batch_end::aborted:
      return ending::block_refused;
    case Blockchain::incoming_batch_end::not_committed:
    case Blockchain::incoming_batch_end::failed:
      break;
  }
  return ending::store_failed;
}

void incoming_batch::require_own_thread() const {
  if (std::this_thread::get_id() != m_thread) lattis::lock_not_held();
}

bool incoming_batch::add(const blobdata& blob, const block* parsed, block_verification_context& bvc,
                         pool_supplement& extra) {
  require_own_thread();
  if (!m_core || !prepared() || m_ended) lattis::lock_not_held();
  m_core->m_incoming_lock.assert_held();
  const bool handled = m_core->handle_incoming_block(blob, parsed, bvc, extra, &m_damage);
  // Damage met without an exception leaving the chain (the pool's store
  // refusing an alternative block's transaction, say) was logged where it
  // was met; the end must say it all the same.
  if (bvc.m_failure == failure_kind::store_damaged && m_damage.empty())
    m_damage = "The database is damaged where the log above says";
  return handled;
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

incoming_batch::ending incoming_batch::end() {
  if (m_ended) return m_ending;
  require_own_thread();
  m_ended = true;
  m_ending = close(m_force_sync);
  return m_ending;
}

failure_kind incoming_batch::end(block_verification_context& bvc) {
  const bool was_prepared = prepared();
  const ending how = end();
  if (!was_prepared) {
    bvc = block_verification_context{};
    bvc.m_failure = m_preparation_outcome;
  } else if (how == ending::store_failed) {
    bvc.m_added_to_main_chain = false;
    if (!bvc.m_verification_failed && bvc.m_failure == failure_kind::none) bvc.m_failure = failure_kind::store_failed;
  }
  return bvc.m_failure;
}

}  // namespace nodara
